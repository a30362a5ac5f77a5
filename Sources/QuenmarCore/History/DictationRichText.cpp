#include "QuenmarCore/History/DictationRichText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <utility>

namespace quenmar::DictationRichText {

namespace {

Style styleOf(const TextFormatting::Run &run)
{
    Style style;
    style.pointSize = run.heading == 1 ? 24 : run.heading == 2 ? 20 : 16;
    style.bold = run.heading > 0 || run.bold;
    style.italic = run.italic;
    return style;
}

int halfPoints(int pointSize)
{
    return pointSize * 2;
}

// The longest a unit becomes: "\u-32768?".
constexpr qsizetype longestEscape = 9;

// What each UTF-16 unit is written as, made once, so that writing a text is one copy per unit:
// printable ASCII as itself; the three RTF characters, line feeds, tabs and control characters as
// their control words; every unit above 0x7F as "\u", its signed 16-bit number and "?", the
// fallback a reader without Unicode shows and one a Unicode reader skips.
struct Escapes
{
    std::array<std::array<char, longestEscape>, 0x10000> text{};
    std::array<quint8, 0x10000> length{};

    Escapes()
    {
        static constexpr char hex[] = "0123456789abcdef";
        for (int unit = 0; unit <= 0xFFFF; ++unit) {
            QByteArray escape;
            if (unit > 0x7F)
                escape = "\\u" + QByteArray::number(int(qint16(quint16(unit)))) + '?';
            else if (unit == '\\' || unit == '{' || unit == '}')
                escape = QByteArray(1, '\\') + char(unit);
            else if (unit == '\n')
                escape = "\\par\n";
            else if (unit == '\t')
                escape = "\\tab ";
            else if (unit < 0x20 || unit == 0x7F)
                escape = QByteArray("\\'") + hex[unit >> 4] + hex[unit & 0xF];
            else
                escape = QByteArray(1, char(unit));
            std::copy(escape.cbegin(), escape.cend(), text[unit].begin());
            length[unit] = quint8(escape.size());
        }
    }
};

void appendText(QByteArray &out, QStringView text)
{
    static const Escapes table;
    const qsizetype before = out.size();
    out.resize(before + text.size() * longestEscape);
    char *at = out.data() + before;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        std::memcpy(at, table.text[unit].data(), longestEscape);
        at += table.length[unit];
    }
    out.truncate(at - out.data());
}

} // namespace

QList<Span> attributed(const QString &text, const std::optional<TextFormatting> &formatting)
{
    const qint64 size = text.size();
    QList<Span> spans;
    if (size == 0)
        return spans;

    // A sweep over the runs' ends: where several runs cover a unit, the one latest in the list
    // gives its size, weight and slant, and any of them underlines.
    struct Edge
    {
        qint64 at;
        qsizetype run;
        bool opens;
    };
    QList<Edge> edges;
    const QList<TextFormatting::Run> runs = formatting ? formatting->runs : QList<TextFormatting::Run>();
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const TextFormatting::Run &run = runs.at(i);
        if (run.start < 0 || run.length < 0 || run.start > size || run.length > size - run.start || run.length == 0)
            continue;
        edges.append({run.start, i, true});
        edges.append({run.start + run.length, i, false});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.at < b.at; });

    std::set<qsizetype> covering;
    qsizetype underlines = 0;
    auto current = [&] {
        Style style = covering.empty() ? Style{} : styleOf(runs.at(*covering.rbegin()));
        style.underline = underlines > 0;
        return style;
    };
    auto add = [&](qint64 from, qint64 to, const Style &style) {
        if (to <= from)
            return;
        if (!spans.isEmpty() && spans.last().style == style)
            spans.last().length += to - from;
        else
            spans.append({qsizetype(from), qsizetype(to - from), style});
    };
    qint64 position = 0;
    for (qsizetype e = 0; e < edges.size();) {
        const qint64 at = edges.at(e).at;
        add(position, at, current());
        position = at;
        for (; e < edges.size() && edges.at(e).at == at; ++e) {
            const Edge &edge = edges.at(e);
            const bool underlined = runs.at(edge.run).underline;
            if (edge.opens) {
                covering.insert(edge.run);
                underlines += underlined;
            } else {
                covering.erase(edge.run);
                underlines -= underlined;
            }
        }
    }
    add(position, size, current());
    return spans;
}

QByteArray rtf(const FormattedText &text, quint32 ink)
{
    QByteArray out;
    out += "{\\rtf1\\ansi\\deff0\n{\\fonttbl{\\f0\\fswiss\\fcharset0 Sans;}}\n";
    out += "{\\colortbl;\\red" + QByteArray::number((ink >> 16) & 0xFF) + "\\green" + QByteArray::number((ink >> 8) & 0xFF)
        + "\\blue" + QByteArray::number(ink & 0xFF) + ";}\n";
    const Style base;
    out += "\\pard\\plain\\f0\\cf1\\fs" + QByteArray::number(halfPoints(base.pointSize)) + ' ';
    Style written = base;
    for (const Span &span : attributed(text.text, text.formatting)) {
        const Style &style = span.style;
        // A style change inside a surrogate pair is written after it: word processors drop
        // the style words written between a pair's halves, and with them the rest of the run.
        QStringView units = QStringView(text.text).mid(span.start, span.length);
        if (span.start > 0 && units.front().isLowSurrogate() && text.text.at(span.start - 1).isHighSurrogate()) {
            appendText(out, units.first(1));
            units = units.sliced(1);
            if (units.isEmpty())
                continue;
        }
        QByteArray words;
        if (style.pointSize != written.pointSize)
            words += "\\fs" + QByteArray::number(halfPoints(style.pointSize));
        if (style.bold != written.bold)
            words += style.bold ? "\\b" : "\\b0";
        if (style.italic != written.italic)
            words += style.italic ? "\\i" : "\\i0";
        if (style.underline != written.underline)
            words += style.underline ? "\\ul" : "\\ulnone";
        if (!words.isEmpty())
            out += words + ' ';
        written = style;
        appendText(out, units);
    }
    out += "\n}";
    return out;
}

} // namespace quenmar::DictationRichText
