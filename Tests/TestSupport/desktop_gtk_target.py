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

# How the entry answers Ctrl+V: after `paste_delay` ms (none: never), reading the clipboard
# `paste_reads` times before the paste itself.
paste_delay = 0
paste_reads = 1

def paste_late():
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    for _ in range(paste_reads - 1):
        clipboard.wait_for_text()
    entry.emit("paste-clipboard")
    return False

def on_key(widget, event):
    ctrl = event.state & Gdk.ModifierType.CONTROL_MASK
    if not ctrl or event.keyval not in (Gdk.KEY_v, Gdk.KEY_V):
        return False
    if paste_delay == 0 and paste_reads == 1:
        return False
    if paste_delay is not None:
        GLib.timeout_add(paste_delay, paste_late)
    return True

entry.connect("key-press-event", on_key)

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
        # "set entry <base64>", nothing after the name empties it
        entry.set_text(base64.b64decode(words[2]).decode() if len(words) > 2 else "")
        reply("ok")
    elif words[0] == "select":
        # Positions in characters (code points), as GTK counts them.
        start, length = int(words[2]), int(words[3])
        entry.select_region(start, start + length)
        if length == 0:
            entry.set_position(start)
        reply("ok")
    elif words[0] == "paste":
        # "paste <delay ms|never> <reads>"
        global paste_delay, paste_reads
        paste_delay = None if words[1] == "never" else int(words[1])
        paste_reads = int(words[2])
        reply("ok")
    elif words[0] == "shot":
        # "shot <path>": the window as GTK drew it, where the compositor offers no screen grab
        own = window.get_window()
        picture = Gdk.pixbuf_get_from_window(own, 0, 0, own.get_width(), own.get_height())
        reply("ok" if picture and picture.savev(words[1], "png", [], []) else "no picture")
    elif words[0] == "size":
        # "size <width> <height>": the window as wide as a picture of its words needs
        window.resize(int(words[1]), int(words[2]))
        reply("ok")
    elif words[0] == "active":
        # whether the compositor gave the window the keyboard
        reply("active " + ("yes" if window.is_active() else "no"))
    elif words[0] == "get":
        reply("text " + base64.b64encode(entry.get_text().encode()).decode())
    return True

GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
reply("ready")
Gtk.main()
