#!/usr/bin/python3
# The applications a GTK desktop offers for an address of the program's scheme, as its "Open
# With" list and application menus show them: each entry's name and the icon its Icon= key names,
# looked up in the icon theme. Prints "icon <file>" for the named entry's icon at 48 px, or
# "icon none", then "ready" once the list is drawn; it stays on screen until its input closes.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk

content_type, entry = sys.argv[1], sys.argv[2]

info = Gio.DesktopAppInfo.new(entry)
theme = Gtk.IconTheme.get_default()
found = None
if info is not None and info.get_icon() is not None:
    looked = theme.lookup_by_gicon(info.get_icon(), 48, 0)
    found = looked.get_filename() if looked is not None else None
print("icon " + (found or "none"), flush=True)

window = Gtk.Window(title="Open With")
window.set_default_size(420, 260)
chooser = Gtk.AppChooserWidget(content_type=content_type)
chooser.set_show_all(True)
window.add(chooser)
window.move(40, 40)
window.show_all()


def quit_on_input(channel, condition):
    Gtk.main_quit()
    return False


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, quit_on_input)


def drawn():
    print("ready", flush=True)
    return False


GLib.timeout_add(300, drawn)
Gtk.main()
