/*
 * Puts words into other applications through the keyboard of a desktop portal session and turns
 * its failures into sentences for the user. probe() has to find the portal before ask() opens the
 * desktop's question. prepare() then waits for the answer, and the keys go out either as whole
 * text through type() or one by one through post(), whose queue drain() empties. The object may be
 * destroyed while a coroutine waits, so each holds a QPointer to it and checks that before
 * touching a member again. addPortalDelivery() offers all this to DesktopIntegration as plain
 * functions.
 */
#include "QuenmarDesktop/Portal/PortalDelivery.h"

#include "QuenmarCore/Support/Errors.h"

#include <QPointer>

#include <utility>

namespace quenmar {

namespace {

constexpr quint32 controlLeft = 0xffe3;

// The delivery went with the program's quit.
QCoro::Task<std::optional<QString>> quitting()
{
    co_return QStringLiteral("Quenmar is quitting.");
}

} // namespace

PortalDelivery::PortalDelivery(std::unique_ptr<PortalKeyboard> keyboard, Road road,
                               std::chrono::milliseconds answerWait, QObject *parent)
    : QObject(parent)
    , m_keyboard(std::move(keyboard))
    , m_road(road)
    , m_answerWait(answerWait)
{
    // Whether a question is open is part of what listeners show, so its opening and its end are
    // passed on as changed().
    connect(m_keyboard.get(), &PortalKeyboard::askingChanged, this, &PortalDelivery::changed);
    // The session is gone but the user refused nothing, so availability() stays as it was. The
    // sentence is kept for prepare(), which returns it if words become ready before a new session
    // opens.
    connect(m_keyboard.get(), &PortalKeyboard::closed, this, [this] {
        m_lastFailure = QStringLiteral("The desktop ended Quenmar's typing; the next dictation asks for it again.");
    });
}

QCoro::Task<> PortalDelivery::probe()
{
    QPointer<PortalDelivery> self(this);
    const std::optional<uint> version = co_await m_keyboard->version();
    if (!self)
        co_return;
    // Until this is set availability() says unknown, so a portal that is slow to answer is not
    // reported as missing.
    m_probed = true;
    m_present = version.has_value();
    Q_EMIT changed();
}

PortalDelivery::Availability PortalDelivery::availability() const
{
    // The order matters: a refusal counts only once the portal is known to be there.
    if (!m_probed)
        return Availability::unknown;
    if (!m_present)
        return Availability::missing;
    return m_keyboard->refused() ? Availability::refused : Availability::available;
}

QString PortalDelivery::unavailableSentence() const
{
    switch (availability()) {
    case Availability::refused:
        return QStringLiteral("you did not allow Quenmar to type into other applications. Choose Copy when ready, "
                              "or Ask again in Settings → Shortcuts.");
    case Availability::unknown:
        return QStringLiteral("the desktop portal has not answered yet. Choose Copy when ready, then paste with Ctrl+V.");
    case Availability::missing:
    case Availability::available:
        break;
    }
    return QStringLiteral("this Wayland desktop lets no app type into another. Choose Copy when ready, then paste "
                          "with Ctrl+V.");
}

void PortalDelivery::askAgain()
{
    if (!m_keyboard->refused())
        return;
    m_keyboard->askAgain();
    Q_EMIT changed();
}

void PortalDelivery::ask()
{
    // Before probe() has its answer the availability is unknown, so a press that early opens no
    // question.
    if (availability() != Availability::available || m_keyboard->started() || m_keyboard->asking())
        return;
    // QCoro runs the coroutine on after its Task object is gone, so the question outlives this
    // call.
    [[maybe_unused]] QCoro::Task<> asking = asked();
}

QCoro::Task<> PortalDelivery::asked()
{
    QPointer<PortalDelivery> self(this);
    // Remembered to compare after the wait: changed() is sent for a new refusal, not for each
    // question that ends.
    const bool refusedBefore = m_keyboard->refused();
    std::optional<QString> failure;
    try {
        QCoro::Task<> starting = m_keyboard->start();
        co_await starting;
    } catch (const Error &error) {
        failure = error.localizedDescription();
    }
    if (!self)
        co_return;
    // A granted question leaves `failure` empty, which also clears the sentence of an earlier one.
    m_lastFailure = failure;
    if (m_keyboard->refused() != refusedBefore)
        Q_EMIT changed();
}

// Waits first if a question is open, then judges by the session as it stands now. An answer that
// was granted can still be followed by a closed session, so started() is checked even after a
// successful wait.
QCoro::Task<std::optional<QString>> PortalDelivery::prepare()
{
    QPointer<PortalDelivery> self(this);
    if (m_keyboard->asking()) {
        // A stop of its own for this wait. It is shared, so stopWaiting() can complete it while
        // the coroutine still reads it.
        const auto stop = std::make_shared<Completion>();
        m_waitStop = stop;
        QCoro::Task<PortalKeyboard::Answer> waiting = m_keyboard->answer(m_answerWait, stop);
        const PortalKeyboard::Answer answer = co_await waiting;
        if (!self)
            co_return QStringLiteral("Quenmar is quitting.");
        // A later prepare() may have put its own stop here, and that one must stay.
        if (m_waitStop == stop)
            m_waitStop.reset();
        // Checked before `answered`: a cancelled wait usually has no answer either and would
        // otherwise be reported as a timeout. With the default wait of 60'000 ms that sentence
        // says 60 seconds.
        if (stop->isDone())
            co_return QStringLiteral("Cancelled. Nothing was typed.");
        if (!answer.answered)
            co_return QStringLiteral("Your desktop did not allow typing within %1 seconds, so nothing was typed.")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_answerWait).count());
        if (answer.failure)
            co_return answer.failure;
    }
    if (m_keyboard->started())
        co_return std::nullopt;
    if (m_keyboard->refused())
        co_return QStringLiteral("The desktop did not allow Quenmar to type into other applications; "
                                 "to be asked again, choose Ask again in Settings → Shortcuts.");
    // No question was asked at the press, or its session has ended since: the next press asks.
    co_return m_lastFailure.value_or(QStringLiteral("The desktop has not allowed Quenmar to type into other "
                                                    "applications yet; the next dictation asks it."));
}

QCoro::Task<std::optional<QString>> PortalDelivery::type(QString text)
{
    QPointer<PortalDelivery> self(this);
    const auto stop = std::make_shared<Completion>();
    m_typeStop = stop;
    std::optional<QString> failure;
    try {
        co_await m_keyboard->type(std::move(text), stop);
    } catch (const Error &error) {
        failure = error.localizedDescription();
    }
    // Cleared once the typing is over, so stopTyping() returns false when nothing is left to stop.
    // The comparison spares the stop of a newer call.
    if (self && m_typeStop == stop)
        m_typeStop.reset();
    co_return failure;
}

bool PortalDelivery::stopTyping()
{
    // Taken out as it is used, so a second stop of the same typing returns false.
    const std::shared_ptr<Completion> stop = std::exchange(m_typeStop, {});
    if (!stop)
        return false;
    stop->complete();
    return true;
}

bool PortalDelivery::stopWaiting()
{
    const std::shared_ptr<Completion> stop = std::exchange(m_waitStop, {});
    if (!stop)
        return false;
    stop->complete();
    return true;
}

// The first key starts drain() and later ones only join the queue. For Ctrl+V, Control goes down
// at once and the other three events wait for the desktop's replies in the order they were posted.
void PortalDelivery::post(quint32 keysym, bool down)
{
    m_keys.append({keysym, down});
    if (m_draining)
        return;
    m_draining = true;
    [[maybe_unused]] QCoro::Task<> draining = drain();
}

QCoro::Task<> PortalDelivery::drain()
{
    QPointer<PortalDelivery> self(this);
    // `self` is tested before the queue on each pass, because the object may have gone during the
    // last key's wait.
    while (self && !m_keys.isEmpty()) {
        const auto [keysym, down] = m_keys.takeFirst();
        try {
            co_await m_keyboard->press(keysym, down);
        } catch (const Error &) {
            // The session ended under the paste: the paste's own wait says the words did not land.
            if (self)
                m_keys.clear();
        }
    }
    if (self)
        m_draining = false;
}

void addPortalDelivery(DesktopIntegration::Operations &o, QPointer<PortalDelivery> delivery)
{
    // Here this answers whether the portal can take keys now, not whether the session is X11.
    o.x11Session = [delivery] {
        return delivery && delivery->availability() == PortalDelivery::Availability::available;
    };
    o.insertionUnavailableSentence = [delivery] {
        return delivery ? delivery->unavailableSentence() : QStringLiteral("Choose Copy when ready.");
    };
    o.askInsertion = [delivery] {
        if (delivery)
            delivery->ask();
    };
    o.insertionQuestionOpen = [delivery] { return delivery && delivery->asking(); };
    o.stopInsertionWait = [delivery] { return delivery && delivery->stopWaiting(); };
    o.stopTyping = [delivery] { return delivery && delivery->stopTyping(); };
    // The lambda is no coroutine itself: it hands on the task of prepare() or quitting(), so no
    // suspended frame depends on its capture.
    o.prepareInsertion = [delivery]() -> QCoro::Task<std::optional<QString>> {
        return delivery ? delivery->prepare() : quitting();
    };
    // The road is read once, here. The typing road sets typeText and leaves pasteShortcut and
    // postEvent as they were; the paste road does the reverse.
    if (delivery && delivery->road() == PortalDelivery::Road::typing) {
        o.typeText = [delivery](QString text) -> QCoro::Task<std::optional<QString>> {
            return delivery ? delivery->type(std::move(text)) : quitting();
        };
        return;
    }
    // Keysyms stand for the keys: the desktop finds them in its own keymap.
    o.pasteShortcut = []() -> std::optional<QList<SyntheticKey>> {
        // The letter's Latin-1 code is also its keysym. Control goes down first and up last, so
        // the v is pressed and released inside it.
        return QList<SyntheticKey>{{controlLeft, true}, {u'v', true}, {u'v', false}, {controlLeft, false}};
    };
    o.postEvent = [delivery](SyntheticKey key) {
        if (delivery)
            delivery->post(key.keycode, key.down);
    };
}

} // namespace quenmar
