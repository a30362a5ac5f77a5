/*
 * Presses keys in other applications through the portal's RemoteDesktop interface over D-Bus.
 * start() opens one question that its callers share; ask() runs it, and open() makes the session
 * in three requests: CreateSession, SelectDevices and Start. type(), paste() and press() then pass
 * their key events to send(), which needs the open session. A session ends through close() from
 * this side or sessionClosed() from the desktop's. A refusal is remembered, and start() then fails
 * without asking.
 */
#include "QuenmarDesktop/Portal/PortalKeyboard.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarDesktop/Completion.h"
#include "QuenmarDesktop/Portal/PortalRequest.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorodbuspendingcall.h>

namespace quenmar {

namespace {

const QString remoteInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// One bit of the portal's device mask: asked for in `types` and tested in the `devices` that Start
// answers.
constexpr uint keyboardDevice = 1;
constexpr uint persistUntilRevoked = 2;
constexpr quint32 controlLeft = 0xffe3;
constexpr quint32 returnKey = 0xff0d;
constexpr quint32 tabKey = 0xff09;

QDBusMessage portalCall(const QString &method)
{
    return QDBusMessage::createMethodCall(Portal::service(), Portal::path(), remoteInterface, method);
}

const QString subject = QStringLiteral("typing the dictated words");

// Words a response that is not a success. It is also given a made-up cancelled response, so a
// remembered refusal and an answer without the keyboard read like a fresh refusal.
NativeIssue refusal(const PortalResponse &response)
{
    if (response.code == PortalResponse::cancelled)
        return NativeIssue(QStringLiteral("The desktop did not allow Quenmar to type into other applications; "
                                          "to be asked again, choose Ask again in Settings → Shortcuts."));
    if (response.code == PortalResponse::ended)
        return NativeIssue(QStringLiteral("The desktop could not let Quenmar type into other applications."));
    return NativeIssue(
        QStringLiteral("The desktop portal answered with a code Quenmar does not know (%1).").arg(response.code));
}

} // namespace

// Printable Latin-1 characters are their own keysyms, and other characters get 0x1000000 plus
// their code point, the X11 rule for Unicode. So "é" gives 0xe9 and "€" (U+20AC) gives 0x10020ac.
// A carriage return is dropped, which makes "\r\n" a single Return.
QList<quint32> keysymsForText(const QString &text)
{
    QList<quint32> keysyms;
    // UCS-4 joins surrogate pairs, so a character such as U+1F600 is one key, 0x101f600, and not
    // two halves.
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\n')
            keysyms.append(returnKey);
        else if (c == U'\t')
            keysyms.append(tabKey);
        else if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
            keysyms.append(quint32(c));
        else if (c == U'\r' || c < 0x20 || (c >= 0x7f && c < 0xa0))
            continue; // control characters type nothing
        else
            keysyms.append(0x1000000 + quint32(c));
    }
    return keysyms;
}

bool usableRestoreToken(const QString &token)
{
    if (token.isEmpty() || token.size() > 128)
        return false;
    for (const QChar c : token) {
        // isLetterOrNumber() accepts letters of all scripts; the 0x80 limit leaves only the ASCII
        // ones.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'_')
            return false;
    }
    return true;
}

QVariantMap keyboardDeviceOptions(uint version, const QString &handleToken, const std::optional<QString> &restoreToken)
{
    QVariantMap options{{QStringLiteral("handle_token"), handleToken}, {QStringLiteral("types"), keyboardDevice}};
    // The persist and restore options came with version 2 of the interface, so an older portal is
    // not sent them.
    if (version >= 2) {
        options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (restoreToken && usableRestoreToken(*restoreToken))
            options.insert(QStringLiteral("restore_token"), *restoreToken);
    }
    return options;
}

// One question of the desktop, however many wait for it. Its requests stop when the keyboard
// goes or the portal does.
struct PortalKeyboard::Question
{
    // Completed when the question ends, whether granted or failed. Waiters read `failure` after
    // it, and an empty `failure` means granted.
    std::unique_ptr<Completion> done = std::make_unique<Completion>();
    std::exception_ptr failure;
    std::stop_source stop;
    // Tells the two reasons for a stop apart: the portal left the bus, or the keyboard is being
    // destroyed.
    bool portalGone = false;
};

PortalKeyboard::PortalKeyboard(QDBusConnection bus, TokenStore tokens, Limits limits, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_tokens(std::move(tokens))
    , m_limits(limits)
{
    auto *watcher = new QDBusServiceWatcher(Portal::service(), m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalKeyboard::portalGone);
}

PortalKeyboard::~PortalKeyboard()
{
    // Its requests close and its waiters are told on a later turn of the event loop.
    if (m_question)
        m_question->stop.request_stop();
    close();
}

QCoro::Task<std::optional<uint>> PortalKeyboard::version()
{
    return portalVersion(m_bus, remoteInterface, m_limits.answer);
}

QCoro::Task<> PortalKeyboard::start()
{
    if (started())
        co_return;
    // A remembered refusal fails at once, so dictations do not bring the question back until the
    // user wants it.
    if (m_refused)
        throw refusal(PortalResponse{PortalResponse::cancelled, {}});
    // A caller that comes while a question is open waits for that one. The local pointer keeps it
    // alive after ask() has cleared the member.
    std::shared_ptr<Question> question = m_question;
    if (!question) {
        question = std::make_shared<Question>();
        // Stored before the signal and before ask() runs: a listener that calls start() joins this
        // question, and ask() finds it to clear even if it ends at once.
        m_question = question;
        Q_EMIT askingChanged();
        [[maybe_unused]] QCoro::Task<> asking = ask(question);
    }
    // Nothing of this object is touched after the wait: it may be gone by then.
    co_await question->done->wait();
    if (question->failure)
        std::rethrow_exception(question->failure);
}

// Waits for an open question without opening one. The answer, the caller's stop or the time limit
// wakes it, whichever is first; the caller tells a stop from a timeout by looking at its own
// `stop`.
QCoro::Task<PortalKeyboard::Answer> PortalKeyboard::answer(std::chrono::milliseconds limit, std::shared_ptr<Completion> stop)
{
    const std::shared_ptr<Question> question = m_question;
    if (!question)
        co_return Answer{};
    // A completion for this wait alone. `done` is shared with the other waiters, so a timeout here
    // must not complete it.
    const auto woken = std::make_unique<Completion>();
    connect(question->done.get(), &Completion::completed, woken.get(), &Completion::complete);
    if (stop)
        connect(stop.get(), &Completion::completed, woken.get(), &Completion::complete);
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, woken.get(), &Completion::complete);
    timer.start(limit);
    co_await woken->wait();
    // Asks the question itself, not what caused the waking: an answer that is in by now counts
    // even if the timer fired too.
    if (!question->done->isDone())
        co_return Answer{false, std::nullopt};
    Answer answer;
    if (question->failure) {
        try {
            std::rethrow_exception(question->failure);
        } catch (const Error &error) {
            answer.failure = error.localizedDescription();
        } catch (...) {
            answer.failure = QStringLiteral("The desktop could not let Quenmar type into other applications.");
        }
    }
    co_return answer;
}

QCoro::Task<> PortalKeyboard::ask(std::shared_ptr<Question> question)
{
    QPointer<PortalKeyboard> self(this);
    try {
        QCoro::Task<> opening = open(question);
        co_await opening;
    } catch (const CancellationError &) {
        // A cancellation says nothing to the user, so it is replaced with the reason for the stop.
        question->failure = std::make_exception_ptr(
            question->portalGone ? NativeIssue(QStringLiteral("The desktop portal went away before Quenmar could type "
                                                              "into other applications."))
                                 : NativeIssue(QStringLiteral("Quenmar is quitting.")));
    } catch (...) {
        question->failure = std::current_exception();
    }
    // Cleared before the waiters are told, so one that calls start() again opens a new question
    // instead of joining the finished one.
    if (self && m_question == question) {
        m_question.reset();
        Q_EMIT askingChanged();
    }
    // Outside the check of `self`: the waiters hold the question themselves and must be woken even
    // when the keyboard is gone.
    question->done->complete();
}

// The session's three requests; after each wait the object may be gone (the quit), and then
// nothing more is asked.
QCoro::Task<> PortalKeyboard::open(std::shared_ptr<Question> question)
{
    QPointer<PortalKeyboard> self(this);
    const std::stop_token stop = question->stop.get_token();
    const auto gone = [&] {
        if (!self || stop.stop_requested())
            throw CancellationError();
    };
    // Copies, because the close calls further down must work when the object no longer exists.
    const QDBusConnection bus = m_bus;
    const Limits limits = m_limits;
    std::optional<uint> portalVersion;
    {
        QCoro::Task<std::optional<uint>> reading = version();
        portalVersion = co_await reading;
    }
    gone();
    if (!portalVersion)
        throw NativeIssue(QStringLiteral("This desktop's portal cannot type into other applications."));
    {
        QCoro::Task<> registering = registerPortalHost(bus, limits.answer);
        co_await registering;
    }
    gone();

    const QString token = portalToken();
    // Two tokens: the first names the request, the second the session. The second also gives the
    // session's path when the answer carries no handle.
    const QString sessionToken = portalToken();
    QDBusMessage create = portalCall(QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), sessionToken}};
    PortalResponse created;
    {
        QCoro::Task<PortalResponse> creating = portalRequest(bus, create, token, limits.answer, subject, stop);
        created = co_await creating;
    }
    const QString session = created.results.value(QStringLiteral("session_handle")).toString();
    const QString sessionPath = session.isEmpty() ? portalSessionPath(bus, sessionToken) : session;
    // Not gone() here, which would leave the new session open. If only a stop was requested, the
    // check at the top of the try block throws and the handler closes the session.
    if (!self) {
        // The quit came while the session was made: it goes with it.
        if (created.code == PortalResponse::success)
            bus.asyncCall(QDBusMessage::createMethodCall(Portal::service(), sessionPath, sessionInterface, QStringLiteral("Close")));
        throw CancellationError();
    }
    // Even a cancelled answer does not set m_refused here: the user's decision is read from Start.
    if (created.code != PortalResponse::success)
        throw refusal(created);
    // Set before the try block, because its handler closes whatever session is stored here.
    m_session = sessionPath;
    m_started = false;
    m_bus.connect(Portal::service(), m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));

    try {
        gone();
        std::optional<QString> restoreToken = *portalVersion >= 2 && m_tokens.load ? m_tokens.load() : std::nullopt;
        // Without a save function a bad token stays in the variable, but keyboardDeviceOptions()
        // checks it again and leaves it out.
        if (restoreToken && !usableRestoreToken(*restoreToken) && m_tokens.save) {
            m_tokens.save(QString()); // a damaged keyring item: ask the user, then keep the new token
            restoreToken.reset();
        }
        const QString selectToken = portalToken();
        QDBusMessage select = portalCall(QStringLiteral("SelectDevices"));
        select << QVariant::fromValue(QDBusObjectPath(m_session)) << keyboardDeviceOptions(*portalVersion, selectToken, restoreToken);
        PortalResponse selected;
        {
            QCoro::Task<PortalResponse> selecting = portalRequest(bus, select, selectToken, limits.answer, subject, stop);
            selected = co_await selecting;
        }
        gone();
        if (selected.code != PortalResponse::success)
            throw refusal(selected);

        const QString startToken = portalToken();
        QDBusMessage startCall = portalCall(QStringLiteral("Start"));
        startCall << QVariant::fromValue(QDBusObjectPath(m_session)) << QString()
                  << QVariantMap{{QStringLiteral("handle_token"), startToken}};
        PortalResponse answer;
        {
            // This is the step where the user is asked, so it gets the consent limit instead of
            // the shorter wait for a plain reply.
            QCoro::Task<PortalResponse> starting = portalRequest(bus, startCall, startToken, limits.consent, subject, stop);
            answer = co_await starting;
        }
        gone();
        if (answer.code != PortalResponse::success) {
            if (answer.code == PortalResponse::cancelled)
                m_refused = true;
            throw refusal(answer);
        }
        const uint devices = answer.results.value(QStringLiteral("devices")).toUInt();
        // Start can succeed without the keyboard. An answer of 1 or 3 passes, while 2, the pointer
        // alone, gives 2 & 1 = 0 and counts as a refusal.
        if (!(devices & keyboardDevice)) {
            m_refused = true;
            throw refusal(PortalResponse{PortalResponse::cancelled, {}});
        }
        // A token the portal refused comes back as a new one, or as none: keep what it gives,
        // and nothing where what it gives could not go back to it.
        const QString newToken = answer.results.value(QStringLiteral("restore_token")).toString();
        if (*portalVersion >= 2 && m_tokens.save)
            m_tokens.save(usableRestoreToken(newToken) ? newToken : QString());
        // Set last, so start() takes its early return only for a session that has been through all
        // its steps.
        m_started = true;
    } catch (...) {
        // close() also forgets the session, and does nothing if the portal's end has cleared it
        // already. Without the object only the local copies are left to close it with.
        if (self)
            close();
        else
            bus.asyncCall(QDBusMessage::createMethodCall(Portal::service(), sessionPath, sessionInterface, QStringLiteral("Close")));
        throw;
    }
}

// The portal's frontend left the bus: its sessions and questions went with it.
void PortalKeyboard::portalGone()
{
    if (m_question) {
        // Set before the stop: callbacks of a stop token run inside request_stop(), and ask()
        // reads this flag to choose its sentence.
        m_question->portalGone = true;
        m_question->stop.request_stop();
    }
    if (!m_session.isEmpty())
        sessionClosed();
}

QCoro::Task<> PortalKeyboard::send(QList<KeyEvent> events, QString what, std::shared_ptr<Completion> stop)
{
    // One key at a time: the frontend serves its calls on a pool of threads, so keys sent without
    // waiting reach the desktop out of order.
    QPointer<PortalKeyboard> self(this);
    // Keys now held. If a stop comes while "a" of "ab" is down, its release is still sent, the
    // count returns to 0, and the next pass throws before "b" goes down.
    int down = 0;
    for (const KeyEvent &event : events) {
        if (!self)
            throw NativeIssue(QStringLiteral("Quenmar is quitting."));
        // Stopped only between keys: a key sent down goes up first.
        if (stop && stop->isDone() && down == 0)
            throw NativeIssue(QStringLiteral("Quenmar stopped its %1.").arg(what));
        down += event.down ? 1 : -1;
        // The session can close between two keys, so this is checked for each one.
        if (m_session.isEmpty())
            throw NativeIssue(QStringLiteral("The desktop ended Quenmar's %1.").arg(what));
        QDBusMessage call = portalCall(QStringLiteral("NotifyKeyboardKeysym"));
        // D-Bus checks the argument types, so the casts matter: a signed keysym and an unsigned
        // state, 1 for down and 0 for up.
        call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << int(event.keysym) << uint(event.down ? 1 : 0);
        QDBusPendingCall pending = m_bus.asyncCall(call, int(m_limits.answer.count()));
        co_await pending;
        // `pending` is local, so its error can be read even if the object went during the wait;
        // the next pass checks `self`.
        if (pending.isError())
            throw NativeIssue(QStringLiteral("The desktop stopped Quenmar's %1 (%2).").arg(what, pending.error().message()));
    }
}

QCoro::Task<> PortalKeyboard::type(QString text, std::shared_ptr<Completion> stop)
{
    QPointer<PortalKeyboard> self(this);
    // Returns at once with a session open; otherwise it asks or joins the open question, and a
    // refusal leaves this method as an exception.
    co_await start();
    if (!self)
        throw NativeIssue(QStringLiteral("Quenmar is quitting."));
    QList<KeyEvent> events;
    for (const quint32 keysym : keysymsForText(text))
        events << KeyEvent{keysym, true} << KeyEvent{keysym, false};
    co_await send(events, QStringLiteral("typing"), std::move(stop));
}

QCoro::Task<> PortalKeyboard::paste()
{
    QPointer<PortalKeyboard> self(this);
    co_await start();
    if (!self)
        throw NativeIssue(QStringLiteral("Quenmar is quitting."));
    // The whole chord goes in one send() without a stop, so it is not cut off with Control still
    // down.
    const QList<KeyEvent> events{{controlLeft, true}, {u'v', true}, {u'v', false}, {controlLeft, false}};
    co_await send(events, QStringLiteral("paste"));
}

// Unlike type() and paste() it does not call start(): with no session send() throws, and no
// question appears in the middle of a paste.
QCoro::Task<> PortalKeyboard::press(quint32 keysym, bool down)
{
    QList<KeyEvent> events;
    events.append(KeyEvent{keysym, down});
    co_await send(std::move(events), QStringLiteral("paste"));
}

void PortalKeyboard::close()
{
    if (m_session.isEmpty())
        return;
    // The reply is not awaited. forget() drops the Closed subscription right after, so a close
    // from this side does not emit closed().
    m_bus.asyncCall(QDBusMessage::createMethodCall(Portal::service(), m_session, sessionInterface, QStringLiteral("Close")));
    forget();
}

void PortalKeyboard::forget()
{
    // Needs the session's path, so it comes before the path is cleared.
    m_bus.disconnect(Portal::service(), m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
    m_session.clear();
    m_started = false;
}

void PortalKeyboard::sessionClosed()
{
    // Forgotten before the signal, so a listener that reacts by starting again gets a new session
    // and not the dead one.
    forget();
    Q_EMIT closed();
}

} // namespace quenmar
