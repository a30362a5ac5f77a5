#include "QuenmarDesktop/Pasteboard.h"

#include <QSet>

namespace quenmar {

QStringList PasteboardItem::types() const
{
    QStringList list;
    for (const auto &entry : entries)
        list.append(entry.first);
    return list;
}

namespace PasteboardTypes {

bool isConcealed(const QString &type)
{
    return type == concealed || type == transient || type == passwordManagerHint;
}

bool isMetaTarget(const QString &type)
{
    static const QSet<QString> meta{
        QStringLiteral("TARGETS"),   QStringLiteral("MULTIPLE"),         QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),        QStringLiteral("INCLUDE"),
        QStringLiteral("INSERT_PROPERTY"), QStringLiteral("INSERT_SELECTION"), QStringLiteral("LENGTH"),
        QStringLiteral("ATOM_PAIR"), QStringLiteral("INCR"),
    };
    return meta.contains(type) || type.startsWith(QLatin1StringView("application/x-qt-"));
}

} // namespace PasteboardTypes

} // namespace quenmar
