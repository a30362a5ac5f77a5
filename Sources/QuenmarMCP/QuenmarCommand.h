#pragma once

#include "QuenmarMCP/HistoryQueries.h"

#include <QuenmarCore/History/SavedTranscript.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// The command line of quenmar-mcp: `history`, `read` and `skill`, as a pure function from the
// arguments, the environment and a history reader to what the process prints and its status.
namespace quenmar::QuenmarCommand {

inline constexpr qsizetype maximumOutputBytes = 524288;

// 0: served; 1: valid but not served (store, record, size); 2: usage or argument error.
struct Output
{
    QString standardOutput;
    QString standardError;
    int status = 0;

    friend bool operator==(const Output &, const Output &) = default;
};

// Reads the retained records of the profile folder, or throws.
using FolderReader = std::function<QList<SavedTranscript>(const QString &folder)>;
// Hands the retained records of the profile folder to `visit` one at a time, or throws.
using FolderVisitor = std::function<void(const QString &folder, const HistoryQueries::Visit &visit)>;

extern const QString usage;

// Never throws: every failure becomes an Output.
Output run(const QStringList &arguments, const QMap<QString, QString> &environment, const QString &executable,
           const FolderVisitor &history);
Output run(const QStringList &arguments, const QMap<QString, QString> &environment, const QString &executable,
           const FolderReader &history);

} // namespace quenmar::QuenmarCommand
