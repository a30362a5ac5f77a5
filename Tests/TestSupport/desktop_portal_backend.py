#!/usr/bin/python3
# The tests' own desktop portal backend: global shortcuts and keyboard-only remote desktop behind
# the real xdg-desktop-portal frontend, with no dialogs. It owns org.freedesktop.impl.portal.desktop.test
# on the session bus, reports what it is asked on stdout, one line each, and takes commands on stdin:
#   activate ID / deactivate ID      the shortcut ID goes down / up (for the last shortcuts session)
#   close-shortcuts / close-keyboard the desktop ends that session
#   consent allow|refuse|silent|code N   how the next remote desktop Start answers
#   consent hold / release allow|refuse  the next Start waits with its answer until released
#   silent METHOD / answer METHOD    never answer METHOD (CreateSession, BindShortcuts, ...) / answer again
#   rename ID TRIGGER                the user gave shortcut ID another key in the desktop's settings
#                                    ("-": none, its key went to another action)
#   chord KEYSYM...                  (--mutter) the user presses the keys together (hex keysyms)
# Options: --refuse (consent refused), --no-shortcuts (no GlobalShortcuts interface is exported),
# --create-binds (CreateSession binds the shortcuts of its options and answers them, as Plasma
# 5.27's backend does; it owns org.kde.kglobalaccel too, as KWin does, unless --no-kglobalaccel),
# --refuse-create-options (CreateSession fails when it is given an option
# besides the tokens),
# --mutter (the keysyms of a started session go on to mutter's own remote desktop on the same bus,
# as GNOME's backend does).
import sys
from gi.repository import Gio, GLib

NAME = "org.freedesktop.impl.portal.desktop.test"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.impl.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.impl.portal.RemoteDesktop"
XML = """<node>
<interface name="org.freedesktop.impl.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.impl.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
  <property name="version" type="u" access="read"/>
</interface>
</node>"""
SESSION_XML = """<node><interface name="org.freedesktop.impl.portal.Session">
  <method name="Close"/><signal name="Closed"/><property name="version" type="u" access="read"/>
</interface></node>"""

consent = "refuse" if "--refuse" in sys.argv else "allow"
code = 0
silent = set()
held = None  # a remote desktop Start whose answer waits for `release`
connection = None
shortcuts_session = None
keyboard_session = None
bound = {}  # id -> properties
session_ids = []
mutter_session = None  # mutter's own remote desktop session: the seat's keyboard
forwarding = False  # a keyboard session was started: its keysyms go on to mutter
MUTTER = "org.gnome.Mutter.RemoteDesktop"


def mutter_call(path, interface, method, args, reply="()"):
    return connection.call_sync(MUTTER, path, interface, method, args, GLib.VariantType(reply),
                                Gio.DBusCallFlags.NONE, 5000, None).unpack()


def start_mutter():
    global mutter_session
    if mutter_session is None:
        mutter_session = mutter_call("/org/gnome/Mutter/RemoteDesktop", MUTTER, "CreateSession", None, "(o)")[0]
        mutter_call(mutter_session, MUTTER + ".Session", "Start", None)
        # The seat's keyboard comes with the first key; one nobody sees (Shift) brings it.
        for down in (True, False):
            mutter_call(mutter_session, MUTTER + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xffe1, down)))


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def export_session(path):
    info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]

    def call(conn, sender, p, interface, method, params, invocation):
        say("closed-by-client " + p)
        invocation.return_value(None)
        drop_session(p)

    session_ids.append((path, connection.register_object(path, info, call, lambda *a: GLib.Variant("u", 1), None)))


def drop_session(path):
    global shortcuts_session, keyboard_session
    for entry in list(session_ids):
        if entry[0] == path:
            connection.unregister_object(entry[1])
            session_ids.remove(entry)
    if shortcuts_session == path:
        shortcuts_session = None
    if keyboard_session == path:
        keyboard_session = None


def shortcut_list():
    return [(i, {k: v for k, v in props.items()}) for i, props in bound.items()]


def answer(invocation, response, results):
    invocation.return_value(GLib.Variant("(ua{sv})", (response, results)))


def call(conn, sender, path, interface, method, params, invocation):
    global shortcuts_session, keyboard_session, consent, code, forwarding, held
    args = params.unpack()
    key = method if interface == SHORTCUTS or method != "CreateSession" else "RemoteCreateSession"
    if key in silent:
        say("silent " + key)
        return  # never answered: the frontend waits, the client times out
    if interface == SHORTCUTS and method == "CreateSession":
        options = args[3]
        offered = options.get("shortcuts", [])
        say("shortcuts-session app_id=%s token=%s offered=%s" % (args[2], args[1].rsplit("/", 1)[-1],
                                                                 ",".join(sid for sid, _ in offered) or "-"))
        if "--refuse-create-options" in sys.argv and set(options) - {"handle_token", "session_handle_token"}:
            answer(invocation, 2, {})
            return
        shortcuts_session = args[1]
        export_session(args[1])
        if "--create-binds" in sys.argv:
            results = {}
            if offered:
                bound.clear()
                for sid, props in offered:
                    bound[sid] = {"description": GLib.Variant("s", props.get("description", "")),
                                  "trigger_description": GLib.Variant("s", props.get("preferred_trigger", ""))}
                results = {"shortcuts": GLib.Variant("a(sa{sv})", shortcut_list())}
            answer(invocation, 0, results)
        else:
            answer(invocation, 0, {})
    elif method == "BindShortcuts":
        bound.clear()
        for sid, props in args[2]:
            trigger = props.get("preferred_trigger", "")
            bound[sid] = {"description": GLib.Variant("s", props.get("description", "")),
                          "trigger_description": GLib.Variant("s", trigger)}
            say("bind %s trigger=%s description=%s" % (sid, trigger, props.get("description", "")))
        answer(invocation, 0, {"shortcuts": GLib.Variant("a(sa{sv})", shortcut_list())})
    elif method == "ListShortcuts":
        say("list")
        answer(invocation, 0, {"shortcuts": GLib.Variant("a(sa{sv})", shortcut_list())})
    elif method == "CreateSession":
        keyboard_session = args[1]
        export_session(args[1])
        say("keyboard-session app_id=" + args[2])
        answer(invocation, 0, {})
    elif method == "SelectDevices":
        options = args[3]
        say("select types=%s persist=%s restore=%s" % (options.get("types"), options.get("persist_mode"), "restore_data" in options))
        answer(invocation, 0, {})
    elif method == "Start":
        say("start consent=" + consent)
        if consent == "allow":
            forwarding = mutter_session is not None
            answer(invocation, 0, {"devices": GLib.Variant("u", 1)})
        elif consent == "refuse":
            answer(invocation, 1, {})
        elif consent == "code":
            answer(invocation, code, {})
        elif consent == "silent":
            return
        elif consent == "hold":
            held = invocation
    elif method == "NotifyKeyboardKeysym":
        say("keysym %d %d" % (args[2], args[3]))
        if forwarding:
            mutter_call(mutter_session, MUTTER + ".Session", "NotifyKeyboardKeysym",
                        GLib.Variant("(ub)", (args[2], args[3] != 0)))
        invocation.return_value(None)
    elif method == "NotifyKeyboardKeycode":
        say("keycode %d %d" % (args[2], args[3]))
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def prop(conn, sender, path, interface, name):
    if name == "AvailableDeviceTypes":
        return GLib.Variant("u", 1 | 2)
    return GLib.Variant("u", 1)


def acquired(conn, name):
    global connection
    connection = conn
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        if interface.name == SHORTCUTS and "--no-shortcuts" in sys.argv:
            continue
        conn.register_object(PATH, interface, call, prop, None)


def owned(conn, name):
    # A headless mutter has a keyboard on its seat only once a remote desktop session pressed a
    # key: no window has the keyboard before. A real desktop has one from the start.
    if "--mutter" in sys.argv:
        start_mutter()
    say("ready")


def emit(signal, sid):
    if shortcuts_session is None:
        say("no-session")
        return
    connection.emit_signal(None, PATH, SHORTCUTS, signal,
                           GLib.Variant("(osta{sv})", (shortcuts_session, sid, GLib.get_monotonic_time() // 1000, {})))
    connection.flush_sync(None)
    say("ok")


def close(path):
    if path is None:
        say("no-session")
        return
    connection.emit_signal(None, path, "org.freedesktop.impl.portal.Session", "Closed", None)
    connection.flush_sync(None)
    drop_session(path)
    say("ok")


def command(source, condition):
    global consent, code, held, forwarding
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "activate":
        emit("Activated", words[1])
    elif len(words) == 2 and words[0] == "deactivate":
        emit("Deactivated", words[1])
    elif words == ["close-shortcuts"]:
        close(shortcuts_session)
    elif words == ["close-keyboard"]:
        close(keyboard_session)
    elif len(words) >= 2 and words[0] == "consent":
        consent = words[1]
        code = int(words[2]) if len(words) > 2 else 0
        say("ok")
    elif len(words) == 2 and words[0] == "release":
        if held is None:
            say("nothing-held")
            return True
        if words[1] == "allow":
            forwarding = mutter_session is not None
            answer(held, 0, {"devices": GLib.Variant("u", 1)})
        else:
            answer(held, 1, {})
        held = None
        say("ok")
    elif len(words) == 2 and words[0] == "silent":
        silent.add(words[1])
        say("ok")
    elif len(words) == 2 and words[0] == "answer":
        silent.discard(words[1])
        say("ok")
    elif len(words) == 3 and words[0] == "rename" and words[1] in bound:
        bound[words[1]]["trigger_description"] = GLib.Variant("s", "" if words[2] == "-" else words[2])
        if shortcuts_session is not None:
            connection.emit_signal(None, PATH, SHORTCUTS, "ShortcutsChanged",
                                   GLib.Variant("(oa(sa{sv}))", (shortcuts_session, shortcut_list())))
            connection.flush_sync(None)
        say("ok")
    elif len(words) >= 2 and words[0] == "chord" and mutter_session is not None:
        keys = [int(word, 16) for word in words[1:]]
        for keysym, down in [(k, True) for k in keys] + [(k, False) for k in reversed(keys)]:
            mutter_call(mutter_session, MUTTER + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, down)))
        say("ok")
    else:
        say("unknown")
    return True


if "--create-binds" in sys.argv and "--no-kglobalaccel" not in sys.argv:
    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.kglobalaccel", Gio.BusNameOwnerFlags.NONE, None, None, None)
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, acquired, owned, lambda c, n: sys.exit(1))
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
loop = GLib.MainLoop()
loop.run()
