/*
 * Sorts clipboard formats by name and compares clipboard text, which lets a paste decide what to
 * save and whether its words are still in place. PasteTransaction::send drops an item when
 * isConcealed matches one of its types, then skips single formats through isMetaTarget; holdsText
 * later decides whether the saved items may go back.
 */
#include "QuenmarDesktop/Pasteboard.h"

#include <QSet>

#include <algorithm>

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

namespace PasteboardTypes {

bool holdsText(const std::optional<QList<PasteboardItem>> &items, const QString &text)
{
    // Unreadable and empty clipboards both answer false, so SentState::finish then writes nothing
    // back.
    if (!items || items->isEmpty())
        return false;
    const QByteArray utf8 = text.toUtf8();
    // A format without data never matches, even when the text is empty.
    return std::any_of(items->first().entries.cbegin(), items->first().entries.cend(), [&](const auto &entry) {
        return (entry.first == QLatin1StringView("UTF8_STRING") || entry.first.startsWith(QLatin1StringView("text/plain")))
               && entry.second == utf8;
    });
}

} // namespace PasteboardTypes

} // namespace quenmar
