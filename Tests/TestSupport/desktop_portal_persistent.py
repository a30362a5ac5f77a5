#!/usr/bin/python3
# A desktop portal frontend of the tests' own with the remote desktop's version 2 (the one that
# keeps the user's consent as a restore token), which Debian 12's portal does not have. It owns
# org.freedesktop.portal.Desktop on the session bus, reports on stdout, one line each:
#   select restore=TOKEN|none   the token SelectDevices brought
#   start                       Start was asked
# and takes commands on stdin, each answered "ok":
#   give TOKEN|none             the token the next Start answers with ("none": no token)
import sys
from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
XML = """<node>
<interface name="org.freedesktop.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="version" type="u" access="read"/>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
</interface>
</node>"""

connection = None
give = "none"
refused = set()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def respond(sender, options, code, results):
    # The request's path as the real frontend names it, its Response once the call returned.
    path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), options.get("handle_token", "t"))

    def later():
        connection.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (code, results)))
        return False

    GLib.idle_add(later)
    return GLib.Variant("(o)", (path,))


def call(conn, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "CreateSession":
        options = args[0]
        session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options.get("session_handle_token", "s"))
        invocation.return_value(respond(sender, options, 0, {"session_handle": GLib.Variant("s", session)}))
    elif method == "SelectDevices":
        options = args[1]
        token = options.get("restore_token")
        say("select restore=%s" % (token if token is not None else "none"))
        # A portal that no longer knows a token asks the user again and gives another.
        invocation.return_value(respond(sender, options, 0, {}))
    elif method == "Start":
        say("start")
        results = {"devices": GLib.Variant("u", 1)}
        if give != "none":
            results["restore_token"] = GLib.Variant("s", give)
        invocation.return_value(respond(sender, args[2], 0, results))
    elif method == "NotifyKeyboardKeysym":
        say("keysym %d %d" % (args[2], args[3]))
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def prop(conn, sender, path, interface, name):
    return GLib.Variant("u", 2 if name == "version" else 1)


def acquired(conn, name):
    global connection
    connection = conn
    conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, prop, None)


def command(source, condition):
    global give
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "give":
        give = words[1]
        say("ok")
    else:
        say("unknown")
    return True


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lambda c, n: say("ready"),
                 lambda c, n: sys.exit(1))
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
loop = GLib.MainLoop()
loop.run()
