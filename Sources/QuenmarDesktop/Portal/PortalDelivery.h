#pragma once

#include "QuenmarDesktop/Completion.h"
#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarDesktop/Portal/PortalKeyboard.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace quenmar {

// The words into other applications where the compositor offers no keyboard of its own (GNOME,
// KDE): the desktop portal's remote desktop presses the keys. Where the clipboard can be set
// without the focus (data-control, as on KDE) the words are pasted from it with Ctrl+V and the
// user's clipboard comes back; where it cannot (GNOME) they are typed as keysyms. The desktop is
// asked at start and again at a dictation's press where no session is open, never first when the
// words are ready: a dictation whose question is still open then waits for the answer, at most
// `answerWait`. Main thread only.
class PortalDelivery : public QObject
{
    Q_OBJECT
public:
    enum class Road { paste, typing };
    enum class Availability { unknown, available, missing, refused };

    static constexpr std::chrono::milliseconds defaultAnswerWait{60'000};

    PortalDelivery(std::unique_ptr<PortalKeyboard> keyboard, Road road,
                   std::chrono::milliseconds answerWait = defaultAnswerWait, QObject *parent = nullptr);

    // Asks the portal once whether it has a remote desktop.
    QCoro::Task<> probe();
    Road road() const { return m_road; }
    Availability availability() const;
    // Why the words cannot go in now, as capture says it.
    QString unavailableSentence() const;
    // The next dictation asks the desktop again.
    void askAgain();

    // Asks the desktop for the keyboard now unless a session is open, the question is already
    // asked, the user refused it or the portal has no remote desktop; the answer comes later.
    void ask();
    // The desktop's question is open.
    bool asking() const { return m_keyboard->asking(); }
    // The desktop's consent for the words ready now: the open question's answer (waited for at
    // most `answerWait`), or the session already open; none when granted, else the sentence.
    // Never asks first.
    QCoro::Task<std::optional<QString>> prepare();
    // None when every key went to the desktop, else the sentence.
    QCoro::Task<std::optional<QString>> type(QString text);
    // Ends a wait of prepare() at once (the user cancelled); true when one was waiting.
    bool stopWaiting();
    // Stops the words being typed, once the key down goes up; true when some were being typed.
    bool stopTyping();
    // One key of the paste shortcut; the keys go in the order posted.
    void post(quint32 keysym, bool down);
    // Keys posted are still on their way to the desktop.
    bool sending() const { return m_draining; }

    PortalKeyboard &keyboard() { return *m_keyboard; }

Q_SIGNALS:
    // The availability changed (found, refused, asked again).
    void changed();

private:
    QCoro::Task<> drain();

    QCoro::Task<> asked();

    std::unique_ptr<PortalKeyboard> m_keyboard;
    Road m_road;
    std::chrono::milliseconds m_answerWait;
    // Why the last question gave no session, for the words that come after it.
    std::optional<QString> m_lastFailure;
    std::shared_ptr<Completion> m_waitStop;
    std::shared_ptr<Completion> m_typeStop;
    bool m_probed = false;
    bool m_present = false;
    bool m_draining = false;
    QList<std::pair<quint32, bool>> m_keys;
};

// The operations of a Wayland desktop with the words through `delivery`.
void addPortalDelivery(DesktopIntegration::Operations &operations, QPointer<PortalDelivery> delivery);

} // namespace quenmar
