// Writes the golden record files into the folder given as the only argument. Run it only when a
// record's stored form is meant to change, and review the difference.
#include <TestSupport/GoldenRecords.h>

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write-golden-records <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const auto &[name, bytes] : quenmar::GoldenRecords::all()) {
        QFile file(folder.filePath(name + QStringLiteral(".json")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
