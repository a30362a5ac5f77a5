#include "QuenmarCore/Meetings/MeetingCleanBlock.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QStringList>

#include <algorithm>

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
    // Only the first few characters decide, so a line is measured by its opening alone.
    constexpr qsizetype decisive = 8;
    QList<qsizetype> boundaries;
    qsizetype ascii = 0;
    while (ascii < std::min(line.size(), decisive) && line.at(ascii).unicode() < 0x80)
        ++ascii;
    if (ascii == line.size() || ascii == decisive) {
        // Between two ASCII characters there is always a boundary (a line holds no CR LF); the one
        // after the last may not be, should a combining mark follow.
        for (qsizetype i = 0; i < ascii; ++i)
            boundaries.append(i);
        if (ascii == line.size())
            boundaries.append(ascii);
    } else {
        // Every boundary inside the opening is exact; only the cut at its end may split a character.
        constexpr qsizetype opening = 32;
        boundaries = Text::graphemeBoundaries(QStringView(line).left(opening));
        if (line.size() > opening) {
            boundaries.removeLast();
            if (boundaries.size() < decisive)
                boundaries = Text::graphemeBoundaries(line);
        }
    }
    // A lower bound when the line was cut, and then more than any rule below reads.
    const qsizetype characters = boundaries.last() != line.size() ? boundaries.size() : boundaries.size() - 1;
    // "- " must be two characters of their own, followed by at least one more.
    if (characters > 2 && line.startsWith(u"- ") && boundaries.at(1) == 1 && boundaries.at(2) == 2)
        return Bullet{line.mid(2)};
    // The first full stop decides, and only one among the first four characters can make a number.
    for (qsizetype position = 0; position < std::min<qsizetype>(characters, 4); ++position) {
        const qsizetype at = boundaries.at(position);
        if (boundaries.at(position + 1) - at != 1 || line.at(at) != u'.')
            continue;
        if (position < 1 || position + 2 >= characters)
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
    // One pass, word by word: lines without words drop out, runs of spaces and tabs become one.
    QString out;
    out.reserve(text.size());
    bool lineHasWords = false;
    qsizetype word = -1; // where the word being read starts
    const auto endWord = [&](qsizetype end) {
        if (word < 0)
            return;
        if (lineHasWords)
            out += u' ';
        else if (!out.isEmpty())
            out += u'\n';
        out += text.mid(word, end - word);
        lineHasWords = true;
        word = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (Text::isLineBreak(c)) {
            endWord(i);
            lineHasWords = false;
        } else if (c == u' ' || c == u'\t') {
            endWord(i);
        } else if (word < 0) {
            word = i;
        }
    }
    endWord(text.size());
    return out;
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
