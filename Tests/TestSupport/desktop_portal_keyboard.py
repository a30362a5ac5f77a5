#!/usr/bin/python3
# A keyboard of the test's own through the desktop portal's remote desktop, as a user's hands:
# one keyboard-only session, started once. Prints "ready" (or "failed WHY") and takes on stdin:
#   down CODE... / up CODE...        evdev key codes pressed in order / released in reverse order
#   shortcuts-of PID TOKEN           what the desktop's backend lists for the shortcuts session
#                                    TOKEN of the process PID: "trigger ID DESCRIPTION" lines,
#                                    then "ok" (asked of the backend, which lists any session)
# Each command is answered "ok" once the portal took it.
import sys
from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
sender = bus.get_unique_name()[1:].replace(".", "_")
loop = GLib.MainLoop()
counter = [0]


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def request(method, args_before, options, limit=20000):
    counter[0] += 1
    token = "keyboard%d" % counter[0]
    options = dict(options)
    options["handle_token"] = GLib.Variant("s", token)
    answer = {}

    def on_response(connection, name, path, interface, signal, params):
        answer["response"] = params.unpack()
        loop.quit()

    subscription = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response",
                                        "%s/request/%s/%s" % (PATH, sender, token), None, 0, on_response)
    signature, values = args_before
    bus.call_sync(PORTAL, PATH, REMOTE, method, GLib.Variant("(" + signature + "a{sv})", tuple(values) + (options,)),
                  None, 0, limit, None)
    timeout = GLib.timeout_add(limit, loop.quit)
    loop.run()
    GLib.source_remove(timeout) if "response" in answer else None
    bus.signal_unsubscribe(subscription)
    return answer.get("response", (2, {}))


def start():
    code, results = request("CreateSession", ("", []), {"session_handle_token": GLib.Variant("s", "keyboard")})
    if code != 0:
        return None, "CreateSession answered %d" % code
    session = results["session_handle"]
    code, _ = request("SelectDevices", ("o", [session]), {"types": GLib.Variant("u", 1)})
    if code != 0:
        return None, "SelectDevices answered %d" % code
    code, results = request("Start", ("os", [session, ""]), {})
    if code != 0:
        return None, "Start answered %d" % code
    return session, None


session, failure = start()
if failure:
    say("failed " + failure)
    sys.exit(1)
say("ready")


def key(code, down):
    bus.call_sync(PORTAL, PATH, REMOTE, "NotifyKeyboardKeycode",
                  GLib.Variant("(oa{sv}iu)", (session, {}, code, 1 if down else 0)), None, 0, 5000, None)


def shortcuts_of(pid, token):
    names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                          None, GLib.VariantType("(as)"), 0, 5000, None).unpack()[0]
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                  GLib.VariantType("(u)"), 0, 5000, None).unpack()[0]
        except GLib.Error:
            continue
        if owner != pid:
            continue
        handle = "%s/session/%s/%s" % (PATH, name[1:].replace(".", "_"), token)
        try:
            code, results = bus.call_sync("org.freedesktop.impl.portal.desktop.kde", PATH,
                                          "org.freedesktop.impl.portal.GlobalShortcuts", "ListShortcuts",
                                          GLib.Variant("(oo)", ("%s/request/test/list" % PATH, handle)),
                                          GLib.VariantType("(ua{sv})"), 0, 5000, None).unpack()
        except GLib.Error:
            continue
        if code == 0:
            for sid, properties in results.get("shortcuts", []):
                say("trigger %s %s" % (sid, properties.get("trigger_description", "")))


for line in sys.stdin:
    words = line.split()
    try:
        if len(words) >= 2 and words[0] in ("down", "up"):
            codes = [int(word) for word in words[1:]]
            for code in (codes if words[0] == "down" else list(reversed(codes))):
                key(code, words[0] == "down")
        elif len(words) == 3 and words[0] == "shortcuts-of":
            shortcuts_of(int(words[1]), words[2])
        else:
            say("unknown")
            continue
        bus.flush_sync(None)
        say("ok")
    except GLib.Error as error:
        say("error " + error.message)
