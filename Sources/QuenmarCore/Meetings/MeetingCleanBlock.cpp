#include "QuenmarCore/Meetings/MeetingCleanBlock.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QStringList>

namespace quenmar::MeetingCleanBlock {
namespace {

// One to three characters that read as a decimal integer with an optional sign.
std::optional<qint64> leadingNumber(QStringView prefix)
{
    QStringView digits = prefix;
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qint64 value = digits.toLongLong();
    return prefix.startsWith(u'-') ? -value : value;
}

Row row(const QString &line)
{
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(line);
    const qsizetype characters = boundaries.size() - 1;
    // "- " must be two characters of their own, followed by at least one more.
    if (characters > 2 && line.startsWith(u"- ") && boundaries.at(1) == 1 && boundaries.at(2) == 2)
        return Bullet{line.mid(2)};
    for (qsizetype position = 0; position < characters; ++position) {
        const qsizetype at = boundaries.at(position);
        if (boundaries.at(position + 1) - at != 1 || line.at(at) != u'.')
            continue;
        // The first full stop decides.
        if (position < 1 || position > 3 || position + 2 >= characters)
            break;
        const qsizetype space = boundaries.at(position + 1);
        if (boundaries.at(position + 2) - space != 1 || line.at(space) != u' ')
            break;
        if (const auto number = leadingNumber(QStringView(line).left(at)))
            return Number{*number, line.mid(space + 1)};
        break;
    }
    return Paragraph{line};
}

} // namespace

QString normalize(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    const auto flush = [&](qsizetype end) {
        const QStringView line = text.mid(start, end - start);
        QStringList words;
        qsizetype wordStart = 0;
        for (qsizetype i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == u' ' || line[i] == u'\t') {
                if (i > wordStart)
                    words.append(line.mid(wordStart, i - wordStart).toString());
                wordStart = i + 1;
            }
        }
        if (!words.isEmpty())
            lines.append(words.join(u' '));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (Text::isLineBreak(text[i].unicode())) {
            flush(i);
            start = i + 1;
        }
    }
    flush(text.size());
    return lines.join(u'\n');
}

QList<Row> rows(QStringView text)
{
    QList<Row> result;
    const QString normalized = normalize(text);
    if (normalized.isEmpty())
        return result;
    for (const QString &line : normalized.split(u'\n'))
        result.append(row(line));
    return result;
}

} // namespace quenmar::MeetingCleanBlock
