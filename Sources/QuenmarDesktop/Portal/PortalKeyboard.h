#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class Completion;

// The words through the desktop portal's remote desktop, keyboard only: the desktop asks the user
// once, the session stays for the program's life, and where the portal can keep the permission
// (version 2 and later) its restore token goes to the keyring so that the next start asks no
// more. A refusal is remembered until the user asks again from Settings. One question is open at
// a time, whoever asks; the keyboard's going (the quit) or the portal's ends it, and nothing of
// it runs on after the keyboard is gone. Main thread only.
class PortalKeyboard : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        std::chrono::milliseconds answer{10'000};
        std::chrono::milliseconds consent{120'000}; // the user reads the desktop's question
    };
    // The keyring item that holds the restore token.
    struct TokenStore
    {
        std::function<std::optional<QString>()> load;
        std::function<void(const QString &token)> save; // empty: forget it
    };

    PortalKeyboard(QDBusConnection bus, TokenStore tokens, QObject *parent = nullptr)
        : PortalKeyboard(bus, std::move(tokens), Limits{}, parent)
    {}
    PortalKeyboard(QDBusConnection bus, TokenStore tokens, Limits limits, QObject *parent = nullptr);
    ~PortalKeyboard() override;

    // The portal's remote desktop version; none where the portal has no remote desktop.
    QCoro::Task<std::optional<uint>> version();
    bool started() const { return !m_session.isEmpty() && m_started; }
    bool refused() const { return m_refused; }
    // The next dictation asks the desktop again (the user's choice in Settings).
    void askAgain() { m_refused = false; }

    // Asks for the keyboard unless the session already has it, or waits for the question already
    // open; a refusal, a portal without remote desktop or one that does not answer is a
    // NativeIssue with its sentence.
    QCoro::Task<> start();
    // The desktop's question is open: asked and not answered yet.
    bool asking() const { return bool(m_question); }
    struct Answer
    {
        bool answered = true;              // false: still open after the limit
        std::optional<QString> failure;    // the question's sentence where it did not start the session
    };
    // Waits at most `limit` for the question open now (none open: answered at once), or until
    // `stop` completes.
    QCoro::Task<Answer> answer(std::chrono::milliseconds limit, std::shared_ptr<Completion> stop = {});
    // Types the text as keysyms (Unicode keysyms beyond Latin-1), or presses Ctrl+V. Once `stop`
    // completes no further key goes down (none is left held) and it throws.
    QCoro::Task<> type(QString text, std::shared_ptr<Completion> stop = {});
    QCoro::Task<> paste();
    // One key of a paste shortcut, in a session already started.
    QCoro::Task<> press(quint32 keysym, bool down);
    void close();

Q_SIGNALS:
    // The desktop ended the session (the user revoked it, or the portal went away).
    void closed();
    // A question was asked or answered.
    void askingChanged();

private Q_SLOTS:
    void sessionClosed();

private:
    struct Question;
    QCoro::Task<> ask(std::shared_ptr<Question> question);
    QCoro::Task<> open(std::shared_ptr<Question> question);
    void portalGone();
    struct KeyEvent
    {
        quint32 keysym = 0;
        bool down = false;
    };
    QCoro::Task<> send(QList<KeyEvent> events, QString what, std::shared_ptr<Completion> stop = {});
    void forget();

    QDBusConnection m_bus;
    TokenStore m_tokens;
    Limits m_limits;
    QString m_session;
    bool m_started = false;
    bool m_refused = false;
    std::shared_ptr<Question> m_question;
};

// The key presses that type `text`: Latin-1 keysyms as they are, Return and Tab for line ends and
// tabs, the Unicode keysym (0x1000000 + code point) for everything else.
QList<quint32> keysymsForText(const QString &text);
// A restore token fit to hand back to the portal: the portals write UUIDs; anything else the
// keyring holds is left unused.
bool usableRestoreToken(const QString &token);
// SelectDevices' options: the keyboard only, and the persistence the portal's version knows.
QVariantMap keyboardDeviceOptions(uint version, const QString &handleToken, const std::optional<QString> &restoreToken);

} // namespace quenmar
