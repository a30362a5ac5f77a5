#!/usr/bin/python3
# Whether a focused field that the accessibility bus offers as editable takes words through
# AT-SPI's EditableText.InsertText as a paste (Ctrl+V) would: the words in place, the caret after
# them, the application's own change events, and Ctrl+Z taking them back out. Each field gets both
# roads from the same start ("Start end", caret before "end") and a row per road.
#
#   /usr/bin/python3 Benchmarks/EditableText/probe.py --qt-fields build/ci/bin/EditableTextQtFields
#
# It runs on a desktop of its own (a private session bus, Xvfb, openbox, the accessibility bus);
# a field whose application is missing is left out of the table with a line saying so.
import argparse, base64, ctypes, json, os, shutil, subprocess, sys, tempfile, time, urllib.parse

START, CARET, WORDS = "Start end", 6, "hello world "
EXPECTED = START[:CARET] + WORDS + START[CARET:]
EXPECTED_CARET = CARET + len(WORDS)
# Debian's Python, which has the GObject bindings of GTK and AT-SPI.
PYTHON = "/usr/bin/python3"

GTK_FIELDS = r'''
import base64, sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib, Gdk
window = Gtk.Window(title="GTK fields")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
entry.get_accessible().set_name("entry")
view = Gtk.TextView()
view.set_size_request(300, 120)
view.get_accessible().set_name("view")
box.pack_start(entry, False, False, 0)
box.pack_start(view, True, True, 0)
window.add(box)
window.show_all()
changed = 0
def count(*_):
    global changed
    changed += 1
entry.connect("changed", count)
view.get_buffer().connect("changed", count)
def reply(text):
    sys.stdout.write(text + "\n"); sys.stdout.flush()
def command(source, condition):
    global changed
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit(); return False
    words = line.split()
    if words[0] == "reset":
        text, caret = base64.b64decode(words[2]).decode(), int(words[3])
        window.present_with_time(Gdk.CURRENT_TIME)
        if words[1] == "view":
            buf = view.get_buffer(); buf.set_text(text); buf.place_cursor(buf.get_iter_at_offset(caret)); view.grab_focus()
        else:
            entry.set_text(text); entry.grab_focus(); entry.set_position(caret)
        changed = 0
        reply("ok")
    elif words[0] == "undo":
        reply("none")  # GTK 3's entry and text view keep no undo history
    elif words[0] == "report":
        if words[1] == "view":
            buf = view.get_buffer()
            text = buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
            caret = buf.get_iter_at_mark(buf.get_insert()).get_offset()
        else:
            text, caret = entry.get_text(), entry.get_position()
        reply("text %s caret %d changed %d edited %d active %s" % (base64.b64encode(text.encode()).decode(), caret,
              changed, changed, "yes" if window.is_active() else "no"))
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
reply("ready")
Gtk.main()
'''

# Two textareas and two contenteditables, one of each per road, every one starting as START. The
# page's title tells each field's input events and where its caret is, as the page's script sees them.
PAGE = '''<!doctype html><meta charset=utf-8><title>probe {}</title>
<style>textarea,div{width:380px;height:60px;margin:6px;border:1px solid #888;display:block}</style>
<textarea id=tapaste aria-label=tapaste>Start end</textarea>
<textarea id=tainsert aria-label=tainsert>Start end</textarea>
<div id=cepaste aria-label=cepaste contenteditable>Start end</div>
<div id=ceinsert aria-label=ceinsert contenteditable>Start end</div>
<script>
const ids=['tapaste','tainsert','cepaste','ceinsert'];const inputs={};let focused='';
function caretOf(e){if(e.tagName=='TEXTAREA')return e.selectionStart;const s=getSelection();
  if(!s.rangeCount||!e.contains(s.anchorNode))return -1;const r=document.createRange();r.selectNodeContents(e);
  r.setEnd(s.anchorNode,s.anchorOffset);return r.toString().length;}
function show(){const f={};for(const id of ids){const e=document.getElementById(id);
  f[id]=[inputs[id],caretOf(e),e.tagName=='TEXTAREA'?e.value:e.innerText];}
  document.title='probe '+JSON.stringify({focused,f});}
for(const id of ids){inputs[id]=0;const e=document.getElementById(id);
  e.addEventListener('input',()=>{inputs[id]++;show();});
  e.addEventListener('focus',()=>{setTimeout(()=>{if(e.tagName=='TEXTAREA')e.setSelectionRange(6,6);
    else{const r=document.createRange();r.setStart(e.firstChild,6);r.collapse(true);getSelection().removeAllRanges();
    getSelection().addRange(r);}focused=id;show();},0);});}
document.addEventListener('selectionchange',show);show();
</script>'''


class X:
    """The probe's own hands on the X server: a pointer and a keyboard through XTest."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.t = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("no X display")

    def code(self, name):
        return self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(name.encode()))

    def chord(self, *names):
        for n in names:
            self.t.XTestFakeKeyEvent(self.d, self.code(n), 1, 0)
        for n in reversed(names):
            self.t.XTestFakeKeyEvent(self.d, self.code(n), 0, 0)
        self.x.XFlush(self.d)

    def click(self, x, y):
        self.t.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.x.XFlush(self.d)
        time.sleep(0.1)
        self.t.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.x.XFlush(self.d)
        time.sleep(0.06)
        self.t.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self.x.XFlush(self.d)


def start_desktop(work):
    """Xvfb, openbox and the accessibility switch on, inside the private session bus."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        display += chunk
    display = display.decode().strip()
    os.close(r)
    os.environ["DISPLAY"] = ":" + display
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    wm = subprocess.Popen(["openbox", "--sm-disable"], stderr=subprocess.DEVNULL)
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"],
                   check=True, stdout=subprocess.DEVNULL)
    time.sleep(1)
    return [wm, xvfb]


def start_wayland(work):
    """A headless mutter, GNOME's compositor, and the accessibility switch on."""
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ.pop("DISPLAY", None)
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    mutter = subprocess.Popen(["mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=wayland-probe",
                               "--virtual-monitor", "1280x800"], stderr=subprocess.DEVNULL)
    for _ in range(500):
        if os.path.exists(os.path.join(runtime, "wayland-probe")):
            break
        time.sleep(0.02)
    else:
        raise RuntimeError("mutter did not start")
    os.environ["WAYLAND_DISPLAY"] = "wayland-probe"
    os.environ["GDK_BACKEND"] = "wayland"
    os.environ["QT_QPA_PLATFORM"] = "wayland"
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"],
                   check=True, stdout=subprocess.DEVNULL)
    time.sleep(1)
    return [mutter]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qt-fields", help="the built EditableTextQtFields program")
    parser.add_argument("--only", help="a comma-separated list of gtk,qt,chromium,firefox")
    parser.add_argument("--wayland", action="store_true",
                        help="GTK and Qt native on a headless mutter: InsertText only, the fields' own undo")
    args = parser.parse_args()
    if "QUENMAR_PROBE_SESSION" not in os.environ:
        os.environ["QUENMAR_PROBE_SESSION"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", PYTHON] + sys.argv)

    work = tempfile.mkdtemp(prefix="editable-text-probe-")
    keep = start_wayland(work) if args.wayland else start_desktop(work)
    try:
        measure(args, work)
    finally:
        for p in keep:
            p.terminate()
            p.wait(10)
        shutil.rmtree(work, ignore_errors=True)


def measure(args, work):
    import gi
    gi.require_version('Atspi', '2.0')
    gi.require_version('Gtk', '3.0')
    from gi.repository import Atspi, Gtk, Gdk, GLib
    Atspi.set_timeout(4000, 15000)
    # On Wayland no client has a keyboard of its own: no paste road, and the fields undo themselves.
    hands = None if args.wayland else X()
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    clipboard.set_text(WORDS, -1)

    def pump(seconds):
        end = time.monotonic() + seconds
        ctx = GLib.MainContext.default()
        while time.monotonic() < end:
            while ctx.pending():
                ctx.iteration(False)
            time.sleep(0.01)

    def until(test, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                value = test()
            except GLib.Error:
                value = None
            if value:
                return value
            pump(0.1)
        return None

    def application(match):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app and match(app):
                    return app
            except GLib.Error:
                pass
        return None

    def find(node, test, depth=0):
        if node is None or depth > 40:
            return None
        try:
            if test(node):
                return node
            for i in range(node.get_child_count()):
                found = find(node.get_child_at_index(i), test, depth + 1)
                if found:
                    return found
        except GLib.Error:
            pass
        return None

    def named(name):
        return lambda n: n.get_name() == name and "Text" in n.get_interfaces()

    def text_of(field):
        return Atspi.Text.get_text(field, 0, -1)

    def centre(field):
        e = Atspi.Component.get_extents(field, Atspi.CoordType.SCREEN)
        return e.x + e.width // 2, e.y + e.height // 2

    def focused(field):
        return field.get_state_set().contains(Atspi.StateType.FOCUSED)

    def road(field, how):
        """One road from a fresh START with the caret at CARET; what AT-SPI sees after it."""
        if how == "paste":
            clipboard.set_text(WORDS, -1)
            pump(0.2)
            hands.chord("Control_L", "v")
            # A first paste can go before the toolkit has read the keymap: one more press, as a user would.
            if not until(lambda: text_of(field) != START, 4):
                hands.chord("Control_L", "v")
        else:
            caret = Atspi.Text.get_caret_offset(field)
            if caret != CARET:
                return {"error": "caret at %d before the insert" % caret}
            if not Atspi.EditableText.insert_text(field, caret, WORDS, len(WORDS.encode())):
                return {"error": "InsertText refused"}
        landed = until(lambda: text_of(field) != START, 5)
        pump(0.5)
        return {"text": text_of(field), "caret": Atspi.Text.get_caret_offset(field), "landed": bool(landed)}

    def undo(field, fields=None, name=None):
        if hands:
            hands.chord("Control_L", "z")
        else:
            fields.ask("undo " + name)
        pump(1.0)
        return text_of(field)

    rows = []

    def record(target, how, seen, app, undone, note=""):
        rows.append({
            "field": target, "road": how,
            "words": seen.get("text") == EXPECTED,
            "caret": seen.get("caret") == EXPECTED_CARET,
            "app_caret": app.get("caret") == EXPECTED_CARET if app else None,
            "change_events": app.get("changed") if app else None,
            "user_edit_events": app.get("edited") if app else None,
            # Only words that landed can be taken back out.
            "undo": undone == START if undone is not None and seen.get("text") == EXPECTED else None,
            "seen": seen, "app": app, "after_undo": undone, "note": note,
        })

    only = set(args.only.split(",")) if args.only else {"gtk", "qt", "chromium", "firefox"}

    # The toolkits' fields: a program that resets and reports each field on its commands.
    class Fields:
        def __init__(self, argv, env):
            self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
            self.ready = self.p.stdout.readline().strip() == "ready"

        def ask(self, line):
            self.p.stdin.write(line + "\n")
            self.p.stdin.flush()
            return self.p.stdout.readline().strip()

        def report(self, name):
            w = self.ask("report " + name).split()
            d = dict(zip(w[0::2], w[1::2]))
            return {"text": base64.b64decode(d["text"]).decode(), "caret": int(d["caret"]),
                    "changed": int(d["changed"]), "edited": int(d["edited"]), "active": d["active"]}

        def stop(self):
            self.p.stdin.close()
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                self.p.kill()

    def toolkit(label, argv, env, fields):
        f = Fields(argv, env)
        if not f.ready:
            print("%s: the fields' program did not start" % label, file=sys.stderr)
            return
        app = until(lambda: application(lambda a: a.get_process_id() == f.p.pid), 20)
        if not app:
            print("%s: not on the accessibility bus" % label, file=sys.stderr)
            f.stop()
            return
        for name, title in fields:
            field = until(lambda: find(app, named(name)), 10)
            if not field:
                print("%s: no field %s" % (label, name), file=sys.stderr)
                continue
            for how in ("paste", "insert") if hands else ("insert",):
                if hands:
                    hands.click(*centre(field))
                pump(0.3)
                f.ask("reset %s %s %d" % (name, base64.b64encode(START.encode()).decode(), CARET))
                if not until(lambda: (focused(field) or not hands) and text_of(field) == START and
                             Atspi.Text.get_caret_offset(field) == CARET, 10):
                    record(title, how, {"error": "no fresh focused field"}, None, None)
                    continue
                try:
                    seen = road(field, how)
                except GLib.Error as e:
                    seen = {"error": e.message}
                if f.p.poll() is not None:
                    record(title, how, {"error": "the application ended (%d)" % f.p.returncode}, None, None)
                    f = Fields(argv, env)
                    app = until(lambda: application(lambda a: a.get_process_id() == f.p.pid), 20)
                    field = app and until(lambda: find(app, named(name)), 10)
                    if not field:
                        break
                    continue
                report = f.report(name)
                undone = undo(field, f, name) if "error" not in seen else None
                record(title, how, seen, report, undone)
        f.stop()

    env = dict(os.environ)
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env["GNOME_ACCESSIBILITY"] = "1"
    env["NO_AT_BRIDGE"] = "0"
    if "gtk" in only:
        toolkit("GTK 3", [PYTHON, "-c", GTK_FIELDS], env,
                [("entry", "GTK 3 GtkEntry"), ("view", "GTK 3 GtkTextView")])
    if "qt" in only:
        if args.qt_fields and os.access(args.qt_fields, os.X_OK):
            toolkit("Qt 6", [args.qt_fields], env, [("line", "Qt 6 QLineEdit"), ("area", "Qt 6 QTextEdit")])
        else:
            print("Qt 6: give --qt-fields", file=sys.stderr)

    def browser(label, argv, match):
        page = os.path.join(work, "page.html")
        with open(page, "w") as out:
            out.write(PAGE)
        profile = os.path.join(work, label + "-profile")
        os.makedirs(profile, exist_ok=True)
        url = "file://" + urllib.parse.quote(page)
        p = subprocess.Popen(argv(profile) + [url], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        try:
            app = until(lambda: application(match), 60)
            doc = app and until(lambda: find(app, lambda n: n.get_role() == Atspi.Role.DOCUMENT_WEB and
                                             n.get_name().startswith("probe ")), 60)
            if not doc:
                print("%s: the page never showed on the accessibility bus" % label, file=sys.stderr)
                return

            def state():
                name = doc.get_name()
                return json.loads(name[len("probe "):]) if name.startswith("probe {") else None

            for kind, title in (("ta", "textarea"), ("ce", "contenteditable")):
                for how in ("paste", "insert"):
                    fid = kind + how
                    field = until(lambda: find(doc, named(fid)), 20)
                    if not field:
                        record("%s %s" % (label, title), how, {"error": "no field"}, None, None)
                        continue
                    ok = until(lambda: (hands.click(*centre(field)) or True) and
                               until(lambda: (state() or {}).get("focused") == fid and focused(field) and
                                     Atspi.Text.get_caret_offset(field) == CARET, 3), 20)
                    if not ok:
                        record("%s %s" % (label, title), how, {"error": "no fresh focused field"}, None, None)
                        continue
                    seen = road(field, how)
                    s = state() or {"f": {}}
                    inputs, caret, value = s["f"].get(fid, [None, None, None])
                    report = {"text": value, "caret": caret, "changed": inputs, "edited": inputs}
                    undone = undo(field) if "error" not in seen else None
                    record("%s %s" % (label, title), how, seen, report, undone)
        finally:
            try:
                os.killpg(p.pid, 15)
                p.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(p.pid, 9)

    if args.wayland:
        only -= {"chromium", "firefox"}
    if "chromium" in only and shutil.which("chromium"):
        flags = ["--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--password-store=basic",
                 "--force-renderer-accessibility", "--disable-gpu", "--new-window"]
        if os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")
        browser("Chromium", lambda profile: ["chromium", "--user-data-dir=" + profile] + flags,
                lambda a: "chrom" in (a.get_name() or "").lower())
    if "firefox" in only and shutil.which("firefox-esr"):
        def firefox(profile):
            with open(os.path.join(profile, "user.js"), "w") as prefs:
                prefs.write('user_pref("browser.shell.checkDefaultBrowser", false);\n'
                            'user_pref("browser.aboutwelcome.enabled", false);\n'
                            'user_pref("datareporting.policy.dataSubmissionEnabled", false);\n'
                            'user_pref("browser.startup.homepage_override.mstone", "ignore");\n'
                            'user_pref("app.update.enabled", false);\n')
            return ["firefox-esr", "--no-remote", "--new-instance", "--profile", profile]
        browser("Firefox ESR", firefox, lambda a: "firefox" in (a.get_name() or "").lower())

    print(json.dumps(rows, indent=1), file=sys.stderr)
    yes = lambda v: "—" if v is None else ("yes" if v else "no")
    print("| field | road | words in place | caret after words (AT-SPI) | app's change events | undo (Ctrl+Z) takes them out |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        if "error" in r["seen"]:
            print("| %s | %s | %s | | | |" % (r["field"], r["road"], r["seen"]["error"]))
            continue
        events = "—" if r["change_events"] is None else str(r["change_events"])
        if r["user_edit_events"] is not None and r["user_edit_events"] != r["change_events"]:
            events += " (user-edit %d)" % r["user_edit_events"]
        print("| %s | %s | %s | %s (%s) | %s | %s |" % (r["field"], r["road"], yes(r["words"]), yes(r["caret"]),
              r["seen"].get("caret"), events, yes(r["undo"])))


if __name__ == "__main__":
    main()
