// A plain Xlib program for the desktop tests, as Java, Wine and Tk programs often are: one window
// with no accessibility tree, and only the properties asked for. Options:
//   --class NAME,CLASS   its WM_CLASS (none without it)
//   --pid N              its _NET_WM_PID (none without it)
//   --machine HOST       its WM_CLIENT_MACHINE (none without it)
//   --paste MODE         what Ctrl+V does: "text" reads the clipboard's text and adds it to the
//                        window's text, "targets" asks only which formats are offered,
//                        "targets-text" asks that and then reads the text, "none" (the default)
//                        nothing at all.
// Prints "ready" once the window is shown, "targets" after each list of formats it got, and
// "text <base64>" with the whole text after each read.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "HelperOutput.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Asks the clipboard's owner for one target and waits (3 s at most) for its answer.
bool convert(Display *d, Window w, Atom target, std::string *bytes)
{
    const Atom property = XInternAtom(d, "XLIB_WINDOW_PASTE", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), target, property, w, CurrentTime);
    XFlush(d);
    const long deadline = nowMs() + 3000;
    while (nowMs() < deadline) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != SelectionNotify || e.xselection.target != target)
                continue;
            if (e.xselection.property == None)
                return false;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                                   &data)
                != Success)
                return false;
            if (data && format == 8)
                bytes->assign(reinterpret_cast<const char *>(data), count);
            if (data)
                XFree(data);
            return true;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    std::string windowClass, machine, paste = "none";
    long pid = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--class"))
            windowClass = argv[i + 1];
        else if (!std::strcmp(argv[i], "--pid"))
            pid = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--machine"))
            machine = argv[i + 1];
        else if (!std::strcmp(argv[i], "--paste"))
            paste = argv[i + 1];
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 300, 120, 0, 0, 0xFFFFFF);
    XStoreName(d, w, "plain Xlib window");
    if (!windowClass.empty()) {
        const size_t comma = windowClass.find(',');
        std::string name = windowClass.substr(0, comma);
        std::string klass = comma == std::string::npos ? name : windowClass.substr(comma + 1);
        XClassHint hint{name.data(), klass.data()};
        XSetClassHint(d, w, &hint);
    }
    if (pid >= 0) {
        const unsigned long value = (unsigned long)pid;
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&value), 1);
    }
    if (!machine.empty())
        XChangeProperty(d, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(machine.data()), int(machine.size()));
    XSelectInput(d, w, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XMapWindow(d, w);
    XFlush(d);
    std::string text;
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && e.xmap.window == w) {
            std::printf("ready\n");
            std::fflush(stdout);
            continue;
        }
        if (e.type != KeyPress || !(e.xkey.state & ControlMask) || XLookupKeysym(&e.xkey, 0) != XK_v)
            continue;
        if (paste == "targets" || paste == "targets-text") {
            std::string list;
            if (convert(d, w, targets, &list)) {
                std::printf("targets\n");
                std::fflush(stdout);
            }
        }
        if (paste == "text" || paste == "targets-text") {
            std::string got;
            if (convert(d, w, utf8, &got)) {
                text += got;
                std::printf("text %s\n", base64(text).c_str());
                std::fflush(stdout);
            }
        }
    }
}
