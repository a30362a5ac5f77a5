#include "QuenmarDesktop/Linux/X11Pasteboard.h"

#include "QuenmarDesktop/Linux/X11Connection.h"

#include "QuenmarCore/Concurrency/Clock.h"

#include <QCoreApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace quenmar {

namespace {

double uptimeSeconds()
{
    return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count();
}

bool isTextTarget(const QString &name)
{
    return name == QLatin1StringView("UTF8_STRING") || name == QLatin1StringView("STRING")
           || name == QLatin1StringView("TEXT") || name == QLatin1StringView("COMPOUND_TEXT")
           || name.startsWith(QLatin1StringView("text/plain"));
}

} // namespace

std::shared_ptr<X11Pasteboard> X11Pasteboard::shared()
{
    static std::shared_ptr<X11Pasteboard> pasteboard = std::make_shared<X11Pasteboard>();
    return pasteboard;
}

int X11Pasteboard::changeCount()
{
    X11Connection *x = X11Connection::instance();
    if (!x)
        return 0;
    x->sync();
    return x->clipboardOwnerChanges();
}

X11Pasteboard::X11Pasteboard() = default;

X11Pasteboard::~X11Pasteboard()
{
    if (m_thread.joinable()) {
        m_stop = true;
        wake();
        // An exit from the serving thread itself cannot wait for it.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    if (m_display && !m_broken)
        XCloseDisplay(m_display);
    if (m_wake >= 0)
        ::close(m_wake);
}

namespace {

// Errors on the serving connection are a requester that went away meanwhile: no fault of ours,
// and never the default handler's exit. Other connections keep the handler they had.
Display *s_servingDisplay = nullptr;
XErrorHandler s_previousHandler = nullptr;

int onServingError(Display *display, XErrorEvent *error)
{
    if (display == s_servingDisplay)
        return 0;
    return s_previousHandler ? s_previousHandler(display, error) : 0;
}

} // namespace

bool X11Pasteboard::ensureWindows()
{
    X11Connection *x = X11Connection::instance();
    if (!x)
        return false;
    if (m_window)
        return m_display != nullptr;
    Display *d = x->display();
    m_window = XCreateSimpleWindow(d, x->root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, m_window, PropertyChangeMask);
    XFlush(d);
    m_display = XOpenDisplay(DisplayString(d));
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!m_display || m_wake < 0)
        return false;
    s_servingDisplay = m_display;
    s_previousHandler = XSetErrorHandler(&onServingError);
    // A display that goes away ends the serving, not the program from this thread; the main
    // connection says what happens to the program.
    XSetIOErrorExitHandler(m_display, [](Display *, void *self) {
        auto *board = static_cast<X11Pasteboard *>(self);
        board->m_broken = true;
        board->m_owns = false;
    }, this);
    m_owner = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XFlush(m_display);
    m_thread = std::thread([this] { serveLoop(); });
    return true;
}

void X11Pasteboard::wake()
{
    // A call on the serving connection from the main thread may have read its events into Xlib's
    // queue, where the thread's poll does not see them.
    const quint64 one = 1;
    if (m_wake >= 0)
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void X11Pasteboard::serveLoop()
{
    const int fd = ConnectionNumber(m_display);
    while (!m_stop && !m_broken) {
        while (!m_broken && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            serve(event);
        }
        if (m_broken)
            break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[0].revents & (POLLHUP | POLLERR))
            m_broken = true;
        if (fds[1].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
        }
    }
}

void X11Pasteboard::serve(XEvent &e)
{
    Display *d = m_display;
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    if (e.type == SelectionClear && e.xselectionclear.window == m_owner) {
        // Asked, not assumed: a clear from an earlier ownership may arrive after we took it again.
        m_owns = XGetSelectionOwner(d, clipboard) == m_owner;
        if (QCoreApplication *app = QCoreApplication::instance(); app && !m_owns)
            QMetaObject::invokeMethod(app, [this] {
                if (m_lost && !m_owns)
                    m_lost();
            }, Qt::QueuedConnection);
        return;
    }
    if (e.type != SelectionRequest || e.xselectionrequest.owner != m_owner)
        return;
    const XSelectionRequestEvent &request = e.xselectionrequest;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const QList<Atom> textTargets{utf8, XInternAtom(d, "text/plain;charset=utf-8", False),
                                  XInternAtom(d, "text/plain", False), XA_STRING, XInternAtom(d, "TEXT", False)};
    Offer offer;
    {
        const std::lock_guard guard(m_lock);
        offer = m_offer;
    }
    const bool ours = m_owns && request.selection == clipboard;
    bool fetchedText = false;
    if (ours) {
        if (request.target == XInternAtom(d, "TARGETS", False)) {
            QList<long> atoms{long(XInternAtom(d, "TARGETS", False)), long(XInternAtom(d, "TIMESTAMP", False))};
            if (offer.text) {
                for (Atom a : textTargets)
                    atoms.append(long(a));
            }
            for (const auto &[type, atom, data] : std::as_const(offer.formats))
                atoms.append(long(atom));
            XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(atoms.constData()), int(atoms.size()));
            reply.xselection.property = property;
        } else if (request.target == XInternAtom(d, "TIMESTAMP", False)) {
            const long time = long(offer.time);
            XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&time), 1);
            reply.xselection.property = property;
        } else if (offer.text && textTargets.contains(request.target)) {
            const QByteArray bytes = request.target == XA_STRING ? offer.text->toLatin1() : offer.text->toUtf8();
            XChangeProperty(d, request.requestor, property, request.target == XA_STRING ? XA_STRING : utf8, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(bytes.constData()),
                            int(bytes.size()));
            reply.xselection.property = property;
            fetchedText = true;
            ++m_fetches;
        } else {
            for (const auto &[type, atom, data] : std::as_const(offer.formats)) {
                // Large items would need the incremental protocol; they are refused, not cut.
                if (atom == request.target && data.size() < 256 * 1024) {
                    XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()));
                    reply.xselection.property = property;
                    break;
                }
            }
        }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    XFlush(d);
    if (!ours)
        return;
    // Who asked is looked up after the answer went out, so the requester never waits for it.
    const std::optional<X11Client> client = x11ClientOf(d, request.requestor);
    const PasteboardRequest told{client ? client->pid : std::nullopt,
                                 client ? std::optional<quint32>(client->base) : std::nullopt, fetchedText};
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [this, told] {
            if (m_requested)
                m_requested(told);
        }, Qt::QueuedConnection);
}

std::optional<QList<PasteboardItem>> X11Pasteboard::items()
{
    if (!ensureWindows())
        return std::nullopt;
    X11Connection *x = X11Connection::instance();
    x->sync();
    if (XGetSelectionOwner(x->display(), x->atom("CLIPBOARD")) == m_owner) {
        Offer offer;
        {
            const std::lock_guard guard(m_lock);
            offer = m_offer;
        }
        PasteboardItem item;
        if (offer.text)
            item.entries.append({PasteboardTypes::plainText, offer.text->toUtf8()});
        for (const auto &[type, atom, data] : std::as_const(offer.formats))
            item.entries.append({type, data});
        if (item.entries.isEmpty())
            return QList<PasteboardItem>{};
        return QList<PasteboardItem>{item};
    }
    return readForeign(uptimeSeconds() + 1.0);
}

std::optional<QByteArray> X11Pasteboard::convert(unsigned long target, double deadline, bool *incremental)
{
    X11Connection *x = X11Connection::instance();
    Display *d = x->display();
    const Atom property = x->atom("QUENMAR_CLIPBOARD_SNAPSHOT");
    XConvertSelection(d, x->atom("CLIPBOARD"), target, property, m_window, CurrentTime);
    XEvent notify{};
    const bool answered = x->waitForEvent(
        [&](XEvent &e) {
            if (e.type == SelectionNotify && e.xselection.requestor == m_window && e.xselection.target == target) {
                notify = e;
                return true;
            }
            return false;
        },
        deadline);
    if (!answered || notify.xselection.property == None)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, m_window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data)
        != Success)
        return std::nullopt;
    if (type == x->atom("INCR")) {
        *incremental = true;
        if (data)
            XFree(data);
        return std::nullopt;
    }
    QByteArray bytes;
    if (data) {
        if (format == 32) {
            // Xlib hands 32-bit items as longs.
            for (unsigned long i = 0; i < count; ++i) {
                const quint32 v = quint32(reinterpret_cast<unsigned long *>(data)[i]);
                bytes.append(reinterpret_cast<const char *>(&v), 4);
            }
        } else {
            bytes = QByteArray(reinterpret_cast<const char *>(data), int(count * (format / 8)));
        }
        XFree(data);
    }
    return bytes;
}

std::optional<QList<PasteboardItem>> X11Pasteboard::readForeign(double deadline)
{
    X11Connection *x = X11Connection::instance();
    Display *d = x->display();
    if (XGetSelectionOwner(d, x->atom("CLIPBOARD")) == None)
        return QList<PasteboardItem>{};
    bool incremental = false;
    const std::optional<QByteArray> targets = convert(x->atom("TARGETS"), deadline, &incremental);
    if (!targets)
        return std::nullopt;
    PasteboardItem item;
    const auto *atoms = reinterpret_cast<const quint32 *>(targets->constData());
    for (qsizetype i = 0; i < targets->size() / 4; ++i) {
        char *name = XGetAtomName(d, atoms[i]);
        if (!name)
            continue;
        const QString type = QString::fromLatin1(name);
        XFree(name);
        if (PasteboardTypes::isMetaTarget(type))
            continue;
        item.entries.append({type, convert(atoms[i], deadline, &incremental)});
        if (uptimeSeconds() >= deadline)
            return std::nullopt;
    }
    if (item.entries.isEmpty())
        return QList<PasteboardItem>{};
    return QList<PasteboardItem>{item};
}

unsigned long X11Pasteboard::freshTime()
{
    X11Connection *x = X11Connection::instance();
    Display *d = x->display();
    // A zero-length append to our own window answers with the server's time. Earlier answers
    // still queued are read first, so an old time is never taken for it.
    x->sync();
    XChangeProperty(d, m_window, x->atom("QUENMAR_TIMESTAMP"), XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    unsigned long time = CurrentTime;
    x->waitForEvent(
        [&](XEvent &e) {
            if (e.type == PropertyNotify && e.xproperty.window == m_window) {
                time = e.xproperty.time;
                return true;
            }
            return false;
        },
        uptimeSeconds() + 1.0);
    return time;
}

std::optional<int> X11Pasteboard::take(Offer offer)
{
    if (!ensureWindows() || m_broken)
        return std::nullopt;
    X11Connection *x = X11Connection::instance();
    const Atom clipboard = x->atom("CLIPBOARD");
    offer.time = freshTime();
    const bool empty = !offer.text && offer.formats.isEmpty();
    if (empty && XGetSelectionOwner(x->display(), clipboard) != m_owner) {
        // Nothing to give up: what someone else holds stays.
        return changeCount();
    }
    {
        // The contents first: a request that comes as soon as ownership changes finds them.
        const std::lock_guard guard(m_lock);
        m_offer = empty ? Offer{} : offer;
    }
    XSetSelectionOwner(m_display, clipboard, empty ? None : m_owner, offer.time);
    // A round trip: the server has settled ownership, and its owner event to the main connection
    // is sent before the answer to any later request there.
    const bool owns = XGetSelectionOwner(m_display, clipboard) == m_owner;
    m_owns = owns;
    wake();
    if (empty)
        return changeCount();
    if (!owns) {
        const std::lock_guard guard(m_lock);
        m_offer = Offer{};
        return std::nullopt;
    }
    return changeCount();
}

std::optional<int> X11Pasteboard::writeText(const QString &text, bool marked)
{
    if (!ensureWindows())
        return std::nullopt;
    X11Connection *x = X11Connection::instance();
    Offer offer;
    offer.text = text;
    if (marked) {
        for (const auto &[type, data] : {std::pair{PasteboardTypes::transient, QByteArray()},
                                         std::pair{PasteboardTypes::concealed, QByteArray()},
                                         std::pair{PasteboardTypes::passwordManagerHint, QByteArrayLiteral("secret")}})
            offer.formats.append({type, x->atom(type.toLatin1().constData()), data});
    }
    return take(std::move(offer));
}

std::optional<int> X11Pasteboard::writeItems(const QList<PasteboardItem> &items)
{
    if (!ensureWindows())
        return std::nullopt;
    X11Connection *x = X11Connection::instance();
    Offer offer;
    // The X11 clipboard holds one item; later items add only formats the first lacks.
    for (const PasteboardItem &item : items) {
        for (const auto &[type, data] : item.entries) {
            if (!data)
                continue;
            if (isTextTarget(type)) {
                if (!offer.text)
                    offer.text = type == QLatin1StringView("STRING") ? QString::fromLatin1(*data) : QString::fromUtf8(*data);
                continue;
            }
            const bool known = std::any_of(offer.formats.cbegin(), offer.formats.cend(),
                                           [&](const auto &o) { return std::get<0>(o) == type; });
            if (!known)
                offer.formats.append({type, x->atom(type.toLatin1().constData()), *data});
        }
    }
    return take(std::move(offer));
}

void X11Pasteboard::setRequestHandler(std::function<void(const PasteboardRequest &)> handler)
{
    m_requested = std::move(handler);
}

void X11Pasteboard::setLossHandler(std::function<void()> handler)
{
    m_lost = std::move(handler);
}

} // namespace quenmar
