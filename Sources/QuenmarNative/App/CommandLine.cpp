/*
 * Turns the program's arguments into one Request and builds the help text from the same option
 * table, so that what is accepted and what is listed stay in step. parse first recognises the
 * browser's sign-in return, then otherwise walks the arguments, looks each one up in the table and
 * checks its value. Nothing here prints or exits: a wrong argument comes back as a finished line
 * in the request's problem field, for the caller to act on.
 */
#include "QuenmarNative/App/CommandLine.h"

#include "QuenmarSync/BrowserSignInRequest.h"

using namespace Qt::StringLiterals;

namespace quenmar::CommandLine {

const QList<Option> &options()
{
    // Built at the first call and kept until the program ends, so the pointers that find hands out
    // stay valid.
    static const QList<Option> table{
        {u"--help"_s, u"-h"_s, {}, u"print this help and exit"_s},
        {u"--version"_s, {}, {}, u"print the name and version and exit"_s},
        {u"--dictation"_s, {}, {u"start"_s, u"stop"_s, u"toggle"_s, u"cancel"_s},
         u"hand a command to the running Quenmar's dictation, for a key bound in the desktop's settings: "
         u"start and stop around the words (press and release), toggle, or cancel"_s},
        {u"--hide"_s, {}, {}, u"hide the running Quenmar, or bring it back when hidden, for a key bound in the desktop's settings"_s},
        {u"--rewrite"_s, {}, {},
         u"start or finish a voice rewrite of the selected text in the running Quenmar, for a key bound in the "
         u"desktop's settings"_s},
        // Qt's session management restarts a program with the session it saved.
        {u"-session"_s, {}, {u"<id>"_s}, {}},
    };
    return table;
}

namespace {

const Option *find(const QString &name)
{
    for (const Option &option : options())
        if (option.name == name || (!option.shortName.isEmpty() && option.shortName == name))
            return &option;
    return nullptr;
}

// A single value in angle brackets, such as "<id>" of -session, is a placeholder, and parse
// accepts whatever word is given for it. Literal values such as start or stop have to match
// exactly.
bool takesAnyValue(const Option &option)
{
    return option.values.size() == 1 && option.values.first().startsWith(u'<');
}

// Leaves the other fields empty, so whatever was parsed before the wrong argument is dropped.
Request problem(const QString &line)
{
    return {{}, {}, {}, u"quenmar: "_s + line + u'\n'};
}

} // namespace

Request parse(const QStringList &arguments)
{
    // The desktop entry hands the browser's return over as the one argument.
    if (arguments.size() == 1 && arguments.first().startsWith(BrowserSignInRequest::callbackScheme + u':', Qt::CaseInsensitive))
        return {{}, {}, arguments.first(), {}};

    Request request;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (!argument.startsWith(u'-'))
            return problem(u"unexpected argument '"_s + argument + u'\'');
        // "--dictation=start" is split at index 11 into "--dictation" and "start". The argument
        // begins with a dash here, so an equals sign is never at index 0.
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = equals > 0 ? argument.left(equals) : argument;
        const Option *option = find(name);
        if (!option)
            return problem(u"unknown option '"_s + name + u'\'');
        // The same option given twice also ends here.
        if (!request.option.isEmpty())
            return problem(request.option + u" and "_s + option->name + u" cannot be given together"_s);
        request.option = option->name;
        if (option->values.isEmpty()) {
            if (equals > 0)
                return problem(option->name + u" takes no value"_s);
            continue;
        }
        // The next argument is taken as the value even when it begins with a dash: "--dictation
        // --help" is refused for the value "--help", not read as two options.
        if (equals > 0)
            request.value = argument.mid(equals + 1);
        else if (i + 1 < arguments.size())
            request.value = arguments[++i];
        else
            return problem(option->name + u" needs "_s + option->values.join(u'|'));
        if (!takesAnyValue(*option) && !option->values.contains(request.value))
            return problem(option->name + u" takes "_s + option->values.join(u'|') + u", not '"_s + request.value + u'\'');
    }
    return request;
}

QString usage()
{
    QString line = u"Usage: quenmar"_s;
    for (const Option &option : options()) {
        if (option.description.isEmpty())
            continue;
        line += u" ["_s + option.name;
        if (!option.values.isEmpty())
            line += u' ' + option.values.join(u'|');
        line += u']';
    }
    return line + u'\n';
}

QString optionLines()
{
    QString lines;
    for (const Option &option : options()) {
        if (option.description.isEmpty())
            continue;
        // The four spaces are as wide as "-h, ", which keeps the long names aligned.
        QString names = option.shortName.isEmpty() ? QString(u"    "_s + option.name) : QString(option.shortName + u", "_s + option.name);
        if (!option.values.isEmpty())
            names += u' ' + option.values.join(u'|');
        // Names in a column of their own, the description beside them (or below, when the names
        // are wider), wrapped at the width of a terminal.
        constexpr qsizetype column = 23;
        constexpr qsizetype width = 96;
        const QString indent(column, u' ');
        QString line = u"  "_s + names;
        // "  -h, --help" has 12 characters and is padded to 23. The --dictation names with their
        // values take 42, so they get a line of their own.
        if (line.size() < column) {
            line = line.leftJustified(column);
        } else {
            lines += line + u'\n';
            line = indent;
        }
        for (const QString &word : option.description.split(u' ', Qt::SkipEmptyParts)) {
            // A line of 90 characters still takes a word of 5 (96 in all), while a word of 6 moves
            // to the next. The first test keeps a word too long for the width from leaving an
            // empty line before it.
            if (line.size() > column && line.size() + 1 + word.size() > width) {
                lines += line + u'\n';
                line = indent;
            }
            if (line.size() > column)
                line += u' ';
            line += word;
        }
        lines += line + u'\n';
    }
    return lines;
}

} // namespace quenmar::CommandLine
