#!/usr/bin/python3
# The desktop portal's settings for the program tests: owns org.freedesktop.portal.Desktop on the
# session bus and answers the colour scheme; "scheme N" on stdin changes it and signals the change.
import sys
from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
scheme = int(sys.argv[1]) if len(sys.argv) > 1 else 0
connection = None


def call(conn, sender, path, interface, method, params, invocation):
    group, key = (params.unpack() + ("", ""))[:2] if method == "Read" else ("", "")
    if method == "Read" and group == "org.freedesktop.appearance" and key == "color-scheme":
        # Version 1 of the interface wraps the value's variant in another.
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", scheme)),)))
    elif method == "ReadAll":
        invocation.return_value(GLib.Variant("(a{sa{sv}})", ({"org.freedesktop.appearance": {"color-scheme": GLib.Variant("u", scheme)}},)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")


def prop(conn, sender, path, interface, name):
    return GLib.Variant("u", 1)


def acquired(conn, name):
    global connection
    connection = conn
    conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, prop, None)


def owned(conn, name):
    sys.stdout.write("ready\n")
    sys.stdout.flush()


def command(source, condition):
    global scheme
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "scheme":
        scheme = int(words[1])
        connection.emit_signal(None, PATH, INTERFACE, "SettingChanged",
                               GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", scheme))))
        connection.flush_sync(None)
        sys.stdout.write("ok\n")
        sys.stdout.flush()
    return True


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, acquired, owned, lambda c, n: sys.exit(1))
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
loop = GLib.MainLoop()
loop.run()
