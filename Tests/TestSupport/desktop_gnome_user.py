#!/usr/bin/python3
# The user at a headless mutter that runs GNOME's own portal backend: headless mutter has no
# keyboard of its own, so a session of mutter's remote desktop is the user's keyboard. The user
# answers GNOME's "Remote desktop" question with that keyboard as a person would (the dialog opens
# with its "Allow remote interaction" row focused and Share greyed out until that box is checked:
# Tab, Space, Tab, Tab, Return), each key once the dialog shows what the last one did.
#
# Reports on stdout, one line each:
#   ready                             the keyboard is on the seat
#   asked                             the frontend put the question to GNOME's backend (its Start)
#   dialog shown | dialog gone        GNOME's dialog appeared on the accessibility bus / went
#   answered share|cancel             the user's last key went to the dialog
#   answer-failed WHY                 the dialog did not follow the keys
#   keysym K D | keycode K D          a key the portal passed to GNOME's backend (the program's typing)
#   ok | unknown                      a command's answer
# Commands on stdin:
#   chord KEYSYM...                   the user presses the keys together (hex keysyms), e.g. Alt+Tab
#   consent share|cancel|ignore       how the user answers the next questions (ignore: leaves them open)
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib

MUTTER = "org.gnome.Mutter.RemoteDesktop"
IMPL = "org.freedesktop.impl.portal.RemoteDesktop"
DIALOG_TITLE = "Remote desktop"
ROW = "Allow remote interaction"
STEP_LIMIT_MS = 20000  # a busy machine's GTK may take long to show what a key did

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
consent = "share"
session = None
dialog_up = False
answering = False


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def mutter(path, interface, method, args, reply="()"):
    return bus.call_sync(MUTTER, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def key(keysym, down):
    mutter(session, MUTTER + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, down)))


def tap(keysym):
    key(keysym, True)
    key(keysym, False)


# The accessibility bus's view of GNOME's dialog.
def dialog():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_name() != "xdg-desktop-portal-gnome":
                continue
            for j in range(app.get_child_count()):
                frame = app.get_child_at_index(j)
                if frame is not None and frame.get_name() == DIALOG_TITLE:
                    return frame
        except GLib.Error:
            continue
    return None


def find(node, test, depth=0):
    if node is None or depth > 30:
        return None
    try:
        if test(node):
            return node
        for i in range(node.get_child_count()):
            hit = find(node.get_child_at_index(i), test, depth + 1)
            if hit is not None:
                return hit
    except GLib.Error:
        return None
    return None


def has(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def focused(frame):
    return find(frame, lambda n: has(n, Atspi.StateType.FOCUSED))


def named(node):
    try:
        return "%s '%s'" % (node.get_role_name(), node.get_name()) if node is not None else "nothing"
    except GLib.Error:
        return "gone"


def wait_for(test, limit_ms=STEP_LIMIT_MS):
    # Runs the loop meanwhile, so that the bus's messages (the question, the keys) are still heard.
    context = GLib.MainContext.default()
    deadline = GLib.get_monotonic_time() + limit_ms * 1000
    while not test():
        if GLib.get_monotonic_time() >= deadline:
            return False
        woken = []
        GLib.timeout_add(50, lambda: woken.append(True) and False)
        while not woken:
            context.iteration(True)
    return True


def answer(choice):
    """The user's keys, each once the dialog shows the last one's effect."""
    frame = dialog()
    if frame is None:
        return "no dialog"
    # The dialog has the keyboard once its row is focused.
    if not wait_for(lambda: (lambda f: f is not None and f.get_name() == ROW)(focused(frame))):
        return "the dialog's row never had the focus (focus on %s)" % named(focused(frame))
    checkbox = find(frame, lambda n: n.get_role() == Atspi.Role.CHECK_BOX)
    buttons = {}
    for name in ("Cancel", "Share"):
        buttons[name] = find(frame, lambda n, name=name: n.get_role() == Atspi.Role.PUSH_BUTTON
                             and name in n.get_name().split())
    if checkbox is None or None in buttons.values():
        return "the dialog has no box or no buttons"
    steps = [(0xff09, lambda: has(checkbox, Atspi.StateType.FOCUSED), "Tab to the box")]
    if choice == "share":
        steps += [(0x20, lambda: has(checkbox, Atspi.StateType.CHECKED), "Space checks the box"),
                  (0xff09, lambda: has(buttons["Cancel"], Atspi.StateType.FOCUSED), "Tab to Cancel"),
                  (0xff09, lambda: has(buttons["Share"], Atspi.StateType.FOCUSED), "Tab to Share")]
    else:
        steps += [(0xff09, lambda: has(buttons["Cancel"], Atspi.StateType.FOCUSED), "Tab to Cancel")]
    for keysym, shown, what in steps:
        tap(keysym)
        if not wait_for(shown):
            return "%s: the focus is on %s" % (what, named(focused(frame)))
    if choice == "share" and not has(buttons["Share"], Atspi.StateType.SENSITIVE):
        return "Share is still greyed out"
    tap(0xff0d)
    return None


def look():
    """Notices the dialog coming and going, and answers it as the user was told to."""
    global dialog_up, answering
    if answering:
        return True
    up = dialog() is not None
    if up != dialog_up:
        dialog_up = up
        say("dialog shown" if up else "dialog gone")
        if up and consent != "ignore":
            answering = True
            choice = consent
            failure = answer(choice)
            answering = False
            say("answer-failed " + failure if failure else "answered " + choice)
    return True


def heard(connection, message, incoming):
    if message.get_interface() == IMPL and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        member = message.get_member()
        if member == "Start":
            GLib.idle_add(lambda: say("asked") or False)
        elif member in ("NotifyKeyboardKeysym", "NotifyKeyboardKeycode"):
            body = message.get_body().unpack()
            line = "%s %d %d" % ("keysym" if member.endswith("Keysym") else "keycode", body[2], body[3])
            GLib.idle_add(lambda: say(line) or False)
        return None  # a copy: nothing for this connection to answer
    return message


def command(source, condition):
    global consent
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) >= 2 and words[0] == "chord":
        keys = [int(word, 16) for word in words[1:]]
        for k in keys:
            key(k, True)
        for k in reversed(keys):
            key(k, False)
        say("ok")
    elif len(words) == 2 and words[0] == "consent" and words[1] in ("share", "cancel", "ignore"):
        consent = words[1]
        say("ok")
    else:
        say("unknown")
    return True


# A connection of its own watches what the frontend asks GNOME's backend: a monitor only listens.
monitor = Gio.DBusConnection.new_for_address_sync(
    Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
monitor.add_filter(heard)
monitor.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                  GLib.Variant("(asu)", (["type='method_call',interface='%s'" % IMPL], 0)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
session = mutter("/org/gnome/Mutter/RemoteDesktop", MUTTER, "CreateSession", None, "(o)")[0]
mutter(session, MUTTER + ".Session", "Start", None)
# The seat's keyboard comes with the first key; one nobody sees (Shift) brings it.
tap(0xffe1)
Atspi.init()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
GLib.timeout_add(100, look)
say("ready")
loop = GLib.MainLoop()
loop.run()
