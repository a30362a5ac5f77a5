/*
 * Parses the words of one command, builds the same JSON arguments the MCP tools take and turns the
 * answer into text and an exit status. Checks run in a fixed order: the command name, the options,
 * the profile folder, then the rules of the single command, so the first mistake in that order is
 * the one reported. The history is touched only by the final query. Wrong usage or arguments give
 * status 2; a valid request that could not be served gives 1.
 */
#include "QuenmarMCP/QuenmarCommand.h"

#include "QuenmarMCP/AgentSkill.h"
#include "QuenmarMCP/HistoryQueries.h"
#include "QuenmarMCP/MCPServer.h"

#include <QuenmarCore/Support/JsonWriter.h>

#include <QFileInfo>
#include <QJsonObject>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace quenmar::QuenmarCommand {

const QString usage = u"Usage: quenmar history [query] [--kind dictation|meeting] [--offset N] [--limit N]\n"
                      "       quenmar read <id> [--format final|original|markdown|summary] [--offset N] [--limit N] [--version V]\n"
                      "       quenmar skill\n"
                      "Select the profile with --data-dir <absolute path> or QUENMAR_NATIVE_DATA_DIR.\n"_s;

namespace {

Output failure(const QString &message, int status)
{
    return {QString(), message, status};
}

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<qint64> decimal(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Refuses an empty text and a sign with no digits after it.
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number, which reaches the range's lowest value.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests whether value * 10 - digit would pass the lowest value, without computing it.
        // Division truncates towards zero, which makes the bound exact: at -922337203685477580 a
        // further 8 still fits and gives -9223372036854775808, but for a 9 the bound is
        // -922337203685477579 and the text is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 is refused although
        // the same digits with a minus are accepted.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace

Output run(const QStringList &arguments, const QMap<QString, QString> &environment, const QString &executable,
           const FolderReader &history)
{
    // Adapts a reader that returns a whole list to the visiting form. Capturing it by reference is
    // enough because the inner run finishes before this one returns.
    return run(arguments, environment, executable, FolderVisitor([&history](const QString &folder, const HistoryQueries::Visit &visit) {
        for (SavedTranscript record : history(folder))
            visit(std::move(record));
    }));
}

Output run(const QStringList &arguments, const QMap<QString, QString> &environment, const QString &executable,
           const FolderVisitor &history)
{
    const Output usageError = failure(usage, 2);
    // A wrong word is named on a line of its own before the usage.
    const auto unknown = [&executable](const QString &what, const QString &word) {
        return failure(QFileInfo(executable).fileName() + u": unknown "_s + what + u" '"_s + word + u"'\n"_s + usage, 2);
    };
    if (arguments.isEmpty())
        return usageError;
    const QString command = arguments.first();
    if (command != u"history"_s && command != u"read"_s && command != u"skill"_s)
        return unknown(command.startsWith(u'-') ? u"option"_s : u"command"_s, command);

    static const QStringList optionNames{u"data-dir"_s, u"kind"_s, u"offset"_s, u"limit"_s, u"format"_s, u"version"_s};
    QMap<QString, QString> options;
    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Only two dashes mark an option; a word such as -x after the command counts as
        // positional.
        if (!argument.startsWith(u"--"_s)) {
            positional.append(argument);
            continue;
        }
        const QString name = argument.mid(2);
        if (!optionNames.contains(name))
            return unknown(u"option"_s, argument);
        if (i + 1 >= arguments.size())
            return usageError;
        // The next word is the value whatever it looks like: in `--limit --kind` the limit is the
        // text --kind, which fails later as a number. A repeated option keeps its last value.
        options.insert(name, arguments[++i]);
    }

    QMap<QString, QString> profileEnvironment = environment;
    // Put into a copy of the environment under the variable's name, so --data-dir wins over the
    // variable and passes the same path checks.
    if (options.contains(u"data-dir"_s))
        profileEnvironment.insert(u"QUENMAR_NATIVE_DATA_DIR"_s, options.value(u"data-dir"_s));
    QString folder;
    try {
        folder = MCPServer::configuredDirectory(profileEnvironment);
    } catch (...) {
        return failure(u"Pass --data-dir <absolute path> (the Quenmar skill file includes it) or set QUENMAR_NATIVE_DATA_DIR.\n"_s, 2);
    }

    if (command == u"skill"_s) {
        // The comparison is with 1 when --data-dir was given and 0 otherwise, so any other option
        // is a usage error.
        if (!positional.isEmpty() || options.size() != qsizetype(options.contains(u"data-dir"_s)))
            return usageError;
        return {AgentSkill::render(executable, folder), QString(), 0};
    }

    QJsonObject query;
    // Converted here because the queries accept real numbers only, not digits in a text. Just the
    // form is tested at this point: a limit of -5 is passed on as a number.
    for (const auto &[name, message] : {std::pair{u"offset"_s, u"Invalid offset.\n"_s}, std::pair{u"limit"_s, u"Invalid limit.\n"_s}}) {
        if (!options.contains(name))
            continue;
        const std::optional<qint64> number = decimal(options.value(name));
        if (!number)
            return failure(message, 2);
        query.insert(name, *number);
    }
    for (const QString &name : {u"kind"_s, u"format"_s, u"version"_s}) {
        if (options.contains(name))
            query.insert(name, options.value(name));
    }

    const HistoryQueries queries(HistoryQueries::Reader([&history, folder](const HistoryQueries::Visit &visit) { history(folder, visit); }));
    try {
        QJsonObject result;
        if (command == u"history"_s) {
            // Options that belong to the other command are refused before the query runs, so such
            // a mistake costs no read of the history. Without a positional word the query member
            // is left out.
            if (positional.size() > 1 || options.contains(u"format"_s) || options.contains(u"version"_s))
                return usageError;
            if (!positional.isEmpty())
                query.insert(u"query"_s, positional.first());
            result = queries.search(Json::Value(query));
        } else {
            if (positional.size() != 1 || options.contains(u"kind"_s))
                return usageError;
            query.insert(u"id"_s, positional.first());
            result = queries.read(Json::Value(query));
        }
        const QByteArray json = Json::write(result);
        // The size is measured before the line feed is added, so exactly 524288 bytes of JSON are
        // still printed.
        if (json.size() > maximumOutputBytes)
            return failure(u"Result too large. Use a smaller --limit.\n"_s, 1);
        return {QString::fromUtf8(json) + u'\n', QString(), 0};
    } catch (const HistoryQueries::ArgumentsIssue &issue) {
        return failure(issue.message() + u'\n', 2);
    } catch (const NativeIssue &issue) {
        return failure(issue.message() + u'\n', 1);
    } catch (...) {
        return failure(u"Saved history could not be read. Check Quenmar → Integrations.\n"_s, 1);
    }
}

} // namespace quenmar::QuenmarCommand
