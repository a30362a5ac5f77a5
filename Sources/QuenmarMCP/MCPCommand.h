#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The entry of quenmar-mcp: the MCP server over standard input and output when started without
// arguments, otherwise (or when named `quenmar`) the command line.
namespace quenmar::MCPCommand {

// What --help prints.
QString help();

// Runs the whole program and returns its exit status. `arguments` holds the program name first.
int main(const QStringList &arguments, const QMap<QString, QString> &environment);

// Whether these arguments (program name first) select the command line.
bool isCommandLine(const QStringList &arguments);

// The absolute path the program was started by, links left as they are. A bare name was found
// through PATH, so it is looked up there.
QString executablePath(const QString &programName, const QMap<QString, QString> &environment);

// Serves one assistant connection from `input` to `output` until input ends. 0 when input ended,
// 1 when reading input or writing a reply failed (after a line on `error`).
int serve(const QString &folder, int input, int output, int error);

} // namespace quenmar::MCPCommand
