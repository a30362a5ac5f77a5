#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What `quenmar` is asked to do by its arguments, read before any display, profile or window.
namespace quenmar::CommandLine {

// One option: its names, the values it takes and its line in --help.
struct Option
{
    QString name;        // "--version"
    QString shortName;   // "-h", or empty
    QStringList values;  // the words it takes after it (one of them), empty when it takes none
    QString description; // empty: accepted but not listed (the session manager's restart option)
};

// Every option, in the order --help lists them. A new option is one entry here and one case where
// QuenmarApplication::main serves the request.
const QList<Option> &options();

struct Request
{
    QString option;       // the option's long name, empty: start the application
    QString value;        // the option's value
    QString signInReturn; // the browser's return from sign-in, when that is the one argument
    QString problem;      // not empty: the line naming a wrong argument; the program exits 2
};

// `arguments` without the program's name.
Request parse(const QStringList &arguments);

// "Usage: quenmar [--help] ..." and a line feed.
QString usage();

// The option lines of --help, each with a line feed.
QString optionLines();

inline constexpr int usageStatus = 2;

} // namespace quenmar::CommandLine
