#!/usr/bin/python3
# What the desktop says about the login session, for the program tests, in one of three roles:
#   gnome   GNOME Shell's lock screen: owns org.gnome.ScreenSaver on the session bus
#   kde     KDE Plasma's screen locker: owns org.freedesktop.ScreenSaver on the session bus, and
#           announces on both of its paths as Plasma's does
#   logind  systemd-logind: owns org.freedesktop.login1 on the system bus (DBUS_SYSTEM_BUS_ADDRESS),
#           with one session that every process belongs to
# It says "ready" once it owns its name. Lines on stdin, each answered "ok" once its signals are
# on the bus: "lock", "unlock" (every role; logind sets the session's LockedHint), "sleep", "wake"
# (PrepareForSleep), "deactivate", "activate" (the session's Active: another user's in front, and
# back), "forge lock" / "forge unlock" (the screen saver's signal sent by a second connection that
# owns no name, as any program on the bus could).
import os
import sys
from gi.repository import Gio, GLib

ROLE = sys.argv[1] if len(sys.argv) > 1 else "gnome"

SCREENSAVER = """<node><interface name="%s">
  <method name="GetActive"><arg type="b" direction="out"/></method>
  <method name="SetActive"><arg type="b" direction="in"/><arg type="b" direction="out"/></method>
  <method name="Lock"/>
  <method name="GetActiveTime"><arg type="u" direction="out"/></method>
  <signal name="ActiveChanged"><arg type="b"/></signal>
</interface></node>"""

MANAGER = """<node><interface name="org.freedesktop.login1.Manager">
  <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  <method name="ListSessions"><arg type="a(susso)" direction="out"/></method>
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="h" direction="out"/></method>
  <signal name="PrepareForSleep"><arg type="b"/></signal>
  <property name="PreparingForSleep" type="b" access="read"/>
</interface></node>"""

SESSION = """<node><interface name="org.freedesktop.login1.Session">
  <method name="Lock"/>
  <method name="Unlock"/>
  <method name="SetLockedHint"><arg type="b" direction="in"/></method>
  <signal name="Lock"/>
  <signal name="Unlock"/>
  <property name="Id" type="s" access="read"/>
  <property name="Name" type="s" access="read"/>
  <property name="Type" type="s" access="read"/>
  <property name="Class" type="s" access="read"/>
  <property name="State" type="s" access="read"/>
  <property name="Active" type="b" access="read"/>
  <property name="LockedHint" type="b" access="read"/>
</interface></node>"""

SESSION_ID = "c1"
SESSION_PATH = "/org/freedesktop/login1/session/" + SESSION_ID
MANAGER_PATH = "/org/freedesktop/login1"

if ROLE == "gnome":
    BUS, NAME = Gio.BusType.SESSION, "org.gnome.ScreenSaver"
    SAVER_INTERFACE, SAVER_PATHS = "org.gnome.ScreenSaver", ["/org/gnome/ScreenSaver"]
elif ROLE == "kde":
    BUS, NAME = Gio.BusType.SESSION, "org.freedesktop.ScreenSaver"
    SAVER_INTERFACE, SAVER_PATHS = "org.freedesktop.ScreenSaver", ["/ScreenSaver", "/org/freedesktop/ScreenSaver"]
elif ROLE == "logind":
    BUS, NAME = Gio.BusType.SYSTEM, "org.freedesktop.login1"
else:
    sys.exit("unknown role " + ROLE)

state = {"locked": False, "active": True, "sleeping": False}
connection = None
inhibitors = []  # the write ends of the inhibitor pipes handed out, kept open as logind keeps them


def reply(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def saver_call(conn, sender, path, interface, method, params, invocation):
    if method == "GetActive":
        invocation.return_value(GLib.Variant("(b)", (state["locked"],)))
    elif method == "GetActiveTime":
        invocation.return_value(GLib.Variant("(u)", (0,)))
    elif method == "Lock":
        set_locked(True)
        invocation.return_value(None)
    elif method == "SetActive":
        set_locked(params.unpack()[0])
        invocation.return_value(GLib.Variant("(b)", (True,)))


def session_properties():
    return {
        "Id": GLib.Variant("s", SESSION_ID),
        "Name": GLib.Variant("s", "user"),
        "Type": GLib.Variant("s", "wayland"),
        "Class": GLib.Variant("s", "user"),
        "State": GLib.Variant("s", "active" if state["active"] else "online"),
        "Active": GLib.Variant("b", state["active"]),
        "LockedHint": GLib.Variant("b", state["locked"]),
    }


def manager_call(conn, sender, path, interface, method, params, invocation):
    if method in ("GetSession", "GetSessionByPID"):
        invocation.return_value(GLib.Variant("(o)", (SESSION_PATH,)))
    elif method == "ListSessions":
        invocation.return_value(GLib.Variant("(a(susso))", ([(SESSION_ID, 0, "user", "seat0", SESSION_PATH)],)))
    elif method == "Inhibit":
        read, write = os.pipe()
        inhibitors.append(write)
        fds = Gio.UnixFDList.new()
        index = fds.append(read)
        os.close(read)
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)


def session_call(conn, sender, path, interface, method, params, invocation):
    if method == "Lock":
        emit(SESSION_PATH, "org.freedesktop.login1.Session", "Lock", None)
    elif method == "Unlock":
        emit(SESSION_PATH, "org.freedesktop.login1.Session", "Unlock", None)
    elif method == "SetLockedHint":
        set_locked(params.unpack()[0])
    invocation.return_value(None)


def get_property(conn, sender, path, interface, name):
    if interface == "org.freedesktop.login1.Manager":
        return GLib.Variant("b", state["sleeping"])
    return session_properties()[name]


def emit(path, interface, member, parameters, conn=None):
    (conn or connection).emit_signal(None, path, interface, member, parameters)


def session_changed(*names):
    props = session_properties()
    emit(SESSION_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         GLib.Variant("(sa{sv}as)", ("org.freedesktop.login1.Session", {n: props[n] for n in names}, [])))


def announce(locked, conn=None):
    for path in SAVER_PATHS:
        emit(path, SAVER_INTERFACE, "ActiveChanged", GLib.Variant("(b)", (locked,)), conn)


def set_locked(locked):
    state["locked"] = locked
    if ROLE == "logind":
        session_changed("LockedHint")
    else:
        announce(locked)


def acquired(conn, name):
    global connection
    connection = conn
    if ROLE == "logind":
        conn.register_object(MANAGER_PATH, Gio.DBusNodeInfo.new_for_xml(MANAGER).interfaces[0], manager_call,
                             get_property, None)
        conn.register_object(SESSION_PATH, Gio.DBusNodeInfo.new_for_xml(SESSION).interfaces[0], session_call,
                             get_property, None)
    else:
        for path in SAVER_PATHS:
            conn.register_object(path, Gio.DBusNodeInfo.new_for_xml(SCREENSAVER % SAVER_INTERFACE).interfaces[0],
                                 saver_call, None, None)


def forge(locked):
    # A client of the bus of its own: its signal comes from a unique name that owns nothing, and
    # the lock screen's own state stays as it was.
    address = Gio.dbus_address_get_for_bus_sync(BUS, None)
    other = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    announce(locked, other)
    other.flush_sync(None)
    other.close_sync(None)


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words in (["lock"], ["unlock"]):
        set_locked(words[0] == "lock")
    elif words in (["forge", "lock"], ["forge", "unlock"]) and ROLE != "logind":
        forge(words[1] == "lock")
    elif words in (["sleep"], ["wake"]) and ROLE == "logind":
        state["sleeping"] = words[0] == "sleep"
        emit(MANAGER_PATH, "org.freedesktop.login1.Manager", "PrepareForSleep", GLib.Variant("(b)", (state["sleeping"],)))
    elif words in (["deactivate"], ["activate"]) and ROLE == "logind":
        state["active"] = words[0] == "activate"
        session_changed("Active", "State")
    else:
        reply("unknown " + line.strip())
        return True
    connection.flush_sync(None)
    reply("ok")
    return True


def owned(conn, name):
    # Commands only once the name is ours: what they announce comes from its owner.
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    reply("ready")


Gio.bus_own_name(BUS, NAME, Gio.BusNameOwnerFlags.NONE, acquired, owned, lambda c, n: sys.exit(1))
loop = GLib.MainLoop()
loop.run()
