// A minimal clipboard manager for the desktop tests: it reads CLIPBOARD each time its owner
// changes (and every --poll milliseconds), prints each text it read as "read <base64>" ("refused"
// when the owner answered without it), and with
// --take keeps the clipboard itself at once with what it read, as some managers do. "ready" once
// it watches.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "HelperOutput.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    bool take = false;
    // Zero means no polling, which is also what atol gives for a word that is not a number.
    long pollMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--take"))
            take = true;
        else if (!std::strcmp(argv[i], "--poll") && i + 1 < argc)
            pollMs = std::atol(argv[++i]);
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    // Never mapped, so nothing shows on screen: the window only receives answers and, with --take,
    // owns the clipboard.
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    // Both answers of a read, the formats and then the text, land in this one property, so two
    // reads must not overlap.
    const Atom property = XInternAtom(d, "WATCHER_READ", False);
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(d, &eventBase, &errorBase))
        return 1;
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, XFixesSetSelectionOwnerNotifyMask);

    std::string kept;
    bool reading = false;
    // Starts a read unless one is under way, the clipboard is this program's own, or nobody owns
    // it. The answers arrive later as SelectionNotify events in the loop below, which clears the
    // flag when the read ends.
    const auto read = [&] {
        if (reading || XGetSelectionOwner(d, clipboard) == window || XGetSelectionOwner(d, clipboard) == None)
            return;
        reading = true;
        // The list of formats first, as managers ask, then the text.
        XConvertSelection(d, clipboard, targets, property, window, CurrentTime);
    };
    std::printf("ready\n");
    std::fflush(stdout);
    long nextPoll = pollMs > 0 ? nowMs() + pollMs : 0;
    for (;;) {
        // Xlib may already hold events it took from the socket, and poll() would not report those,
        // so the queue is emptied before waiting.
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            // The server assigns extension event numbers at run time, hence the offset from
            // eventBase.
            if (e.type == eventBase + XFixesSelectionNotify) {
                read();
            } else if (e.type == SelectionNotify && e.xselection.requestor == window) {
                // First answer: the list itself is not looked at, only whether the owner gave one.
                // If it did, the text is asked for and the read goes on; if not, the read ends and
                // nothing is printed.
                if (e.xselection.target == targets) {
                    XDeleteProperty(d, window, property);
                    if (e.xselection.property != None)
                        XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
                    else
                        reading = false;
                    continue;
                }
                // Cleared before the exits below, so a refused or unreadable answer does not block
                // later reads.
                reading = false;
                if (e.xselection.property == None) {
                    // The owner had nothing to give: a clipboard taken before its contents were there.
                    std::printf("refused\n");
                    std::fflush(stdout);
                    continue;
                }
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char *data = nullptr;
                // The length is counted in 32-bit units, so 1 << 20 allows up to 4 MiB. True
                // deletes the property once it has been read to its end.
                if (XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                       &after, &data)
                        != Success
                    || !data)
                    continue;
                const std::string text(reinterpret_cast<char *>(data), count);
                XFree(data);
                std::printf("read %s\n", base64(text).c_str());
                std::fflush(stdout);
                if (take) {
                    kept = text;
                    // This brings another owner notification, which read() ignores because the
                    // owner is now this window.
                    XSetSelectionOwner(d, clipboard, window, e.xselection.time);
                }
            } else if (e.type == SelectionRequest && e.xselectionrequest.owner == window) {
                const XSelectionRequestEvent &r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                // None tells the requestor it was refused. It stays so unless a branch below has
                // stored the data, so an unknown format still gets an answer.
                reply.xselection.property = None;
                // Older clients may name no property; by convention the target's name then serves
                // as one.
                const Atom into = r.property != None ? r.property : r.target;
                if (r.target == targets) {
                    // Xlib takes 32-bit format data as an array of long, even where long has 64
                    // bits.
                    const long offered[] = {long(targets), long(utf8), long(XA_STRING)};
                    XChangeProperty(d, r.requestor, into, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(offered), 3);
                    reply.xselection.property = into;
                } else if (r.target == utf8 || r.target == XA_STRING) {
                    XChangeProperty(d, r.requestor, into, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(kept.data()), int(kept.size()));
                    reply.xselection.property = into;
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            }
        }
        XFlush(d);
        if (nextPoll && nowMs() >= nextPoll) {
            read();
            nextPoll = nowMs() + pollMs;
            XFlush(d);
            continue;
        }
        // Waits until the next poll is due, or without limit (-1) when there is no polling. The
        // floor of 1 ms matters if the due time passes after the check above: a negative timeout
        // would wait forever.
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, nextPoll ? int(std::max(1L, nextPoll - nowMs())) : -1);
    }
}
