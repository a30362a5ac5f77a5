#pragma once

#include <QString>
#include <QStringView>

// The skill file that teaches a command-running assistant the read-only command line.
namespace quenmar::AgentSkill {

// The Markdown skill text naming the program and the profile folder by their absolute paths.
QString render(QStringView executable, QStringView dataDirectory);

// One word for a POSIX shell: single quotes, each ' written as '\''.
QString shellQuote(QStringView text);

} // namespace quenmar::AgentSkill
