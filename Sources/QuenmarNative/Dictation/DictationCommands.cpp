#include "QuenmarNative/Dictation/DictationCommands.h"

#include <array>
#include <utility>

namespace quenmar {

namespace {

constexpr std::array<std::pair<DictationCommands::Command, const char *>, 4> words{{
    {DictationCommands::Command::start, "start"},
    {DictationCommands::Command::stop, "stop"},
    {DictationCommands::Command::toggle, "toggle"},
    {DictationCommands::Command::cancel, "cancel"},
}};

} // namespace

DictationCommands::DictationCommands(Session session) : m_session(std::move(session)) {}

std::optional<DictationCommands::Command> DictationCommands::parse(const QByteArray &word)
{
    for (const auto &[command, name] : words)
        if (word == name)
            return command;
    return std::nullopt;
}

QByteArray DictationCommands::word(Command command)
{
    for (const auto &[c, name] : words)
        if (c == command)
            return QByteArray(name);
    return {};
}

bool DictationCommands::pausedSincePress() const
{
    return m_session.pauses && m_session.pauses() != m_pressPauses;
}

// The pause cancelled the dictation that press started; only the press is let go here, without a
// word to the session.
void DictationCommands::forgetPressBeforePause()
{
    if (m_pressedAt && pausedSincePress())
        m_pressedAt.reset();
}

std::optional<QString> DictationCommands::perform(Command command)
{
    forgetPressBeforePause();
    switch (command) {
    case Command::start:
        // A binding's repeats while the key stays down are one press, as the held key's are.
        if (m_pressedAt)
            return std::nullopt;
        if (auto refused = m_session.refusal(command))
            return refused;
        m_pressedAt = m_session.now();
        m_pressPauses = m_session.pauses ? m_session.pauses() : 0;
        m_session.press();
        return std::nullopt;
    case Command::stop:
        if (const auto pressed = std::exchange(m_pressedAt, std::nullopt))
            m_session.release(m_session.now() - *pressed < tapSeconds);
        return std::nullopt;
    case Command::toggle:
        if (auto refused = m_session.refusal(command))
            return refused;
        // A press still down ends with the toggle, as any other key ends the held key's press.
        if (std::exchange(m_pressedAt, std::nullopt))
            m_session.pressCancelled();
        m_session.toggle();
        return std::nullopt;
    case Command::cancel:
        if (std::exchange(m_pressedAt, std::nullopt))
            m_session.pressCancelled();
        else
            m_session.cancel();
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace quenmar
