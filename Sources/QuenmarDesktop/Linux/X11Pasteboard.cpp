#include "QuenmarDesktop/Linux/X11Pasteboard.h"

#include "QuenmarDesktop/Linux/X11Connection.h"

#include "QuenmarCore/Concurrency/Clock.h"

#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    if (X11Connection *x = X11Connection::instance(); x && m_handler)
        x->removeHandler(m_handler);
}

bool X11Pasteboard::ensureWindow()
{
    X11Connection *x = X11Connection::instance();
    if (!x)
        return false;
    if (m_window)
        return true;
    Display *d = x->display();
    m_window = XCreateSimpleWindow(d, x->root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, m_window, PropertyChangeMask);
    m_handler = x->addHandler([this](XEvent &e) { serve(&e); });
    return true;
}

void X11Pasteboard::serve(void *raw)
{
    XEvent &e = *static_cast<XEvent *>(raw);
    X11Connection *x = X11Connection::instance();
    Display *d = x->display();
    if (e.type == SelectionClear && e.xselectionclear.window == m_window) {
        m_owns = false;
        return;
    }
    if (e.type != SelectionRequest || e.xselectionrequest.owner != m_window)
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
    const Atom utf8 = x->atom("UTF8_STRING");
    const QList<Atom> textTargets{utf8, x->atom("text/plain;charset=utf-8"), x->atom("text/plain"), XA_STRING,
                                  x->atom("TEXT")};
    if (m_owns && request.selection == x->atom("CLIPBOARD")) {
        if (m_requested && m_text)
            m_requested();
        if (request.target == x->atom("TARGETS")) {
            QList<long> atoms{long(x->atom("TARGETS")), long(x->atom("TIMESTAMP"))};
            if (m_text) {
                for (Atom a : textTargets)
                    atoms.append(long(a));
            }
            for (const auto &[type, data] : std::as_const(m_offer))
                atoms.append(long(x->atom(type.toLatin1().constData())));
            XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(atoms.constData()), int(atoms.size()));
            reply.xselection.property = property;
        } else if (request.target == x->atom("TIMESTAMP")) {
            const long time = long(m_time);
            XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&time), 1);
            reply.xselection.property = property;
        } else if (m_text && textTargets.contains(request.target)) {
            const QByteArray bytes = request.target == XA_STRING ? m_text->toLatin1() : m_text->toUtf8();
            XChangeProperty(d, request.requestor, property, request.target == XA_STRING ? XA_STRING : utf8, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(bytes.constData()),
                            int(bytes.size()));
            reply.xselection.property = property;
            ++m_fetches;
            if (m_fetched) {
                // Told from the event loop: the handler may restore the clipboard at once.
                auto notify = m_fetched;
                QTimer::singleShot(0, [notify] { notify(); });
            }
        } else {
            char *name = XGetAtomName(d, request.target);
            const QString type = name ? QString::fromLatin1(name) : QString();
            if (name)
                XFree(name);
            for (const auto &[offered, data] : std::as_const(m_offer)) {
                // Large items would need the incremental protocol; they are refused, not cut.
                if (offered == type && data.size() < 256 * 1024) {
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
}

std::optional<QList<PasteboardItem>> X11Pasteboard::items()
{
    if (!ensureWindow())
        return std::nullopt;
    X11Connection::instance()->sync();
    if (m_owns) {
        PasteboardItem item;
        if (m_text)
            item.entries.append({PasteboardTypes::plainText, m_text->toUtf8()});
        for (const auto &[type, data] : std::as_const(m_offer))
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

int X11Pasteboard::clear()
{
    if (!ensureWindow())
        return changeCount();
    X11Connection *x = X11Connection::instance();
    Display *d = x->display();
    m_offer.clear();
    m_text.reset();
    // A fresh server time: a zero-length append to our own window answers with its time. Earlier
    // answers still queued are read first, so an old time is never taken for it.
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
    m_time = time;
    XSetSelectionOwner(d, x->atom("CLIPBOARD"), m_window, time);
    m_owns = XGetSelectionOwner(d, x->atom("CLIPBOARD")) == m_window;
    return changeCount();
}

bool X11Pasteboard::writeText(const QString &text, bool marked)
{
    if (!m_owns)
        return false;
    m_text = text;
    if (marked) {
        m_offer.append({PasteboardTypes::transient, QByteArray()});
        m_offer.append({PasteboardTypes::concealed, QByteArray()});
        m_offer.append({PasteboardTypes::passwordManagerHint, QByteArrayLiteral("secret")});
    }
    return true;
}

bool X11Pasteboard::writeItems(const QList<PasteboardItem> &items)
{
    if (!m_owns)
        return false;
    // The X11 clipboard holds one item; later items add only formats the first lacks.
    for (const PasteboardItem &item : items) {
        for (const auto &[type, data] : item.entries) {
            if (!data)
                continue;
            if (isTextTarget(type)) {
                if (!m_text)
                    m_text = type == QLatin1StringView("STRING") ? QString::fromLatin1(*data) : QString::fromUtf8(*data);
                continue;
            }
            const bool known = std::any_of(m_offer.cbegin(), m_offer.cend(), [&](const auto &o) { return o.first == type; });
            if (!known)
                m_offer.append({type, *data});
        }
    }
    return true;
}

void X11Pasteboard::setFetchHandler(std::function<void()> handler)
{
    m_fetched = std::move(handler);
}

void X11Pasteboard::setRequestHandler(std::function<void()> handler)
{
    m_requested = std::move(handler);
}

} // namespace quenmar
