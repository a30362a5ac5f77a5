#pragma once

#include "QuenmarCore/Settings/KnownApplication.h"

#include <QString>

#include <optional>

namespace quenmar {

// Pure rules on what the focused control of another application must be before text goes into it.
namespace TargetPolicy {

// An application offered for per-application writing styles: both values present, non-blank and
// of bounded length; the result keeps them as given.
std::optional<KnownApplication> application(const std::optional<QString> &identifier,
                                            const std::optional<QString> &name);

// Why a control cannot take text (a lower-case sentence fragment), or none when it can.
std::optional<QString> refusal(const std::optional<QString> &role, const std::optional<QString> &subrole,
                               bool isProtected, bool enabled, bool secureInput);
bool editable(const std::optional<QString> &role, const std::optional<QString> &subrole, bool isProtected,
              bool enabled, bool secureInput);

// The role of a terminal's screen (AT-SPI's terminal): what is pasted there runs as commands.
inline const QString terminalRole = QStringLiteral("AXTerminal");

bool isAcceptedRole(const std::optional<QString> &role);
QString roleSentence(const QString &role);

// Terminals and remote-desktop clients, where pasted lines may run as commands: text is never
// pasted into them automatically. They are known by executable, Flatpak application id or Snap
// name; no identifier at all is none of them.
bool requiresManualDelivery(const std::optional<QString> &identifier);

// The identifier an application is known by, from the file name of its executable: the table
// maps the programs the product knows onto their usual identifiers; any other program is known by
// its file name.
QString applicationIdentifier(const QString &executableName);

} // namespace TargetPolicy

} // namespace quenmar
