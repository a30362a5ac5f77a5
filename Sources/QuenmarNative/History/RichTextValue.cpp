#include "QuenmarNative/History/RichTextValue.h"

#include "QuenmarCore/History/DictationRichText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace quenmar {

namespace {

constexpr int bodySize = 16;

int pixelSizeOf(const QTextCharFormat &format)
{
    if (format.hasProperty(QTextFormat::FontPixelSize))
        return format.intProperty(QTextFormat::FontPixelSize);
    if (format.hasProperty(QTextFormat::FontPointSize))
        return qRound(format.doubleProperty(QTextFormat::FontPointSize));
    return bodySize;
}

void append(QList<RichTextValue::Run> &runs, qsizetype start, qsizetype length, const RichTextAttributes &attributes)
{
    if (length <= 0)
        return;
    if (!runs.isEmpty() && runs.last().attributes == attributes && runs.last().start + runs.last().length == start) {
        runs.last().length += length;
        return;
    }
    runs.append({start, length, attributes});
}

} // namespace

RichTextAttributes RichTextAttributes::of(const QTextCharFormat &format)
{
    RichTextAttributes attributes;
    attributes.pixelSize = pixelSizeOf(format);
    attributes.bold = format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold;
    attributes.italic = format.fontItalic();
    if (format.hasProperty(QTextFormat::TextUnderlineStyle))
        attributes.underline = format.underlineStyle() == QTextCharFormat::NoUnderline ? 0 : 1;
    else if (format.hasProperty(QTextFormat::FontUnderline))
        attributes.underline = format.fontUnderline() ? 1 : 0;
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        attributes.colour = format.foreground().color().rgba();
    return attributes;
}

QTextCharFormat RichTextAttributes::charFormat() const
{
    QTextCharFormat format;
    format.setProperty(QTextFormat::FontPixelSize, pixelSize);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(italic);
    if (underline)
        format.setUnderlineStyle(*underline ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
    if (colour)
        format.setForeground(QColor::fromRgba(*colour));
    return format;
}

RichTextValue::RichTextValue(QString text, const QList<Run> &runs)
    : m_text(std::move(text))
{
    // Normalise to runs that cover the text, so equal texts compare equal however they were built.
    qsizetype at = 0;
    for (const Run &run : runs) {
        const qsizetype start = std::max(run.start, at);
        const qsizetype end = std::min(run.start + run.length, m_text.size());
        if (end <= start)
            continue;
        append(m_runs, at, start - at, {});
        append(m_runs, start, end - start, run.attributes);
        at = end;
    }
    append(m_runs, at, m_text.size() - at, {});
}

RichTextValue RichTextValue::fromFormatting(const QString &text, const std::optional<TextFormatting> &formatting)
{
    QList<Run> runs;
    for (const DictationRichText::Span &span : DictationRichText::attributed(text, formatting)) {
        RichTextAttributes attributes;
        attributes.pixelSize = span.style.pointSize;
        attributes.bold = span.style.bold;
        attributes.italic = span.style.italic;
        if (span.style.underline)
            attributes.underline = 1;
        runs.append({span.start, span.length, attributes});
    }
    return RichTextValue(text, runs);
}

RichTextValue RichTextValue::fromDocument(const QTextDocument &document)
{
    RichTextValue value;
    value.m_text = document.toPlainText();
    QList<Run> &runs = value.m_runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The line end before a block carries that block's character format.
        if (block.position() > 0)
            append(runs, block.position() - 1, 1, RichTextAttributes::of(block.charFormat()));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                append(runs, fragment.position(), fragment.length(), RichTextAttributes::of(fragment.charFormat()));
        }
    }
    return value;
}

void RichTextValue::writeTo(QTextDocument &document) const
{
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // The first block's own format is the body, so an emptied editor types body text.
    cursor.setBlockCharFormat(RichTextAttributes{}.charFormat());
    for (const Run &run : m_runs)
        cursor.insertText(m_text.mid(run.start, run.length), run.attributes.charFormat());
    cursor.endEditBlock();
}

std::optional<TextFormatting> DictationRichText::formatting(const RichTextValue &value)
{
    TextFormatting formatting;
    for (const RichTextValue::Run &run : value.runs()) {
        const RichTextAttributes &a = run.attributes;
        const bool underline = a.underline.value_or(0) != 0;
        const qint64 heading = a.pixelSize >= 24 ? 1 : a.pixelSize >= 20 ? 2 : 0;
        if (!a.bold && !a.italic && !underline && heading == 0)
            continue;
        if (!formatting.runs.isEmpty()) {
            TextFormatting::Run &last = formatting.runs.last();
            if (last.start + last.length == run.start && last.bold == a.bold && last.italic == a.italic
                && last.underline == underline && last.heading == heading) {
                last.length += run.length;
                continue;
            }
        }
        formatting.runs.append({run.start, run.length, a.bold, a.italic, underline, heading});
    }
    if (formatting.runs.isEmpty())
        return std::nullopt;
    return formatting;
}

} // namespace quenmar
