/*
 * Decodes the process arguments and environment from the local 8-bit encoding into Qt strings and
 * passes both to the command's entry point, whose result becomes the exit code.
 */
#include <QuenmarMCP/MCPCommand.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <unistd.h>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QMap<QString, QString> environment;
    for (char **entry = environ; *entry; ++entry) {
        const QString variable = QString::fromLocal8Bit(*entry);
        const qsizetype equals = variable.indexOf(u'=');
        // Splits at the first equals sign, so A=b=c gives A and b=c; an entry with nothing before
        // the sign is skipped.
        if (equals > 0)
            environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return quenmar::MCPCommand::main(arguments, environment);
}
