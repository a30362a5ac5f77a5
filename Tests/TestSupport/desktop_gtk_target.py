#!/usr/bin/python3
# A GTK 3 application for the desktop tests: one entry, driven like the Qt target.
import base64, sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib, Gdk

window = Gtk.Window(title="GTK target")
entry = Gtk.Entry()
window.add(entry)
window.show_all()

def reply(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()

def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if not words:
        return True
    if words[0] == "focus":
        window.present_with_time(Gdk.CURRENT_TIME)
        entry.grab_focus()
        reply("ok")
    elif words[0] == "set":
        entry.set_text(base64.b64decode(words[2]).decode())
        reply("ok")
    elif words[0] == "select":
        # Positions in characters (code points), as GTK counts them.
        start, length = int(words[2]), int(words[3])
        entry.select_region(start, start + length)
        if length == 0:
            entry.set_position(start)
        reply("ok")
    elif words[0] == "get":
        reply("text " + base64.b64encode(entry.get_text().encode()).decode())
    return True

GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
reply("ready")
Gtk.main()
