#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quenmar {

// The desktop's own place for choosing a microphone: its settings page where the desktop has one,
// else a mixer that is installed. None where no such program is installed.
namespace SoundSettings {

struct Command
{
    QString program; // an absolute path
    QStringList arguments;
    friend bool operator==(const Command &, const Command &) = default;
};

// `currentDesktop` is XDG_CURRENT_DESKTOP; `find` resolves a program name to its path, empty
// when it is not installed.
std::optional<Command> command(const QString &currentDesktop, const std::function<QString(const QString &)> &find);
// The command on this computer.
std::optional<Command> installed();
// Starts it, detached; false when there is none or it cannot start.
bool open();

} // namespace SoundSettings

} // namespace quenmar
