#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

// The dictation session driven by commands rather than a key the program hears itself: a
// compositor's key binding running `quenmar --dictation …`, or a desktop portal's shortcut.
// `start` and `stop` are the dictation key's press and release (a short hold is its tap),
// `toggle` is Ctrl+Shift+Space, `cancel` drops the dictation under way. Main thread only.
class DictationCommands
{
public:
    enum class Command { start, stop, toggle, cancel };

    struct Session
    {
        std::function<void()> press;
        std::function<void(bool isTap)> release;
        std::function<void()> pressCancelled;
        std::function<void()> toggle;
        // Drops a dictation started some other way (toggle, button, menu).
        std::function<void()> cancel;
        // Why the command cannot be carried out now; none when it can.
        std::function<std::optional<QString>(Command)> refusal;
        std::function<double()> now; // seconds
        // How many times the session has been paused (the screen locked, the system asleep, another
        // session in front): a press from before the last pause is not held any more, and its
        // release after it stops nothing. Absent: never paused.
        std::function<quint64()> pauses;
    };

    explicit DictationCommands(Session session);

    static std::optional<Command> parse(const QByteArray &word);
    static QByteArray word(Command command);

    // None when the command was taken, else the sentence that says why not.
    std::optional<QString> perform(Command command);
    bool held() const { return m_pressedAt && !pausedSincePress(); }

    // The dictation key's longest tap.
    static constexpr double tapSeconds = 0.3;

private:
    bool pausedSincePress() const;
    void forgetPressBeforePause();

    Session m_session;
    std::optional<double> m_pressedAt;
    quint64 m_pressPauses = 0; // the session's pauses when the press began
};

} // namespace quenmar
