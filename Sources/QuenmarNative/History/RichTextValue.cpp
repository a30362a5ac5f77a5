/*
 * Converts edited text between a QTextDocument, the stored formatting and a value made of plain
 * text plus runs. Runs are built through one helper that joins equal neighbours, which is what
 * lets two values be compared directly. A document is read whole, or, after a reported change, a
 * new value is spliced from the old one and the touched paragraphs. On the way to storage the runs
 * are reduced to bold, italic, underline and a heading level.
 */
#include "QuenmarNative/History/RichTextValue.h"

#include "QuenmarCore/History/DictationRichText.h"

#include <QTextBlock>
#include <QTextFrame>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace quenmar {

namespace {

constexpr int bodySize = 16;

// A point size is taken as the same number of pixels, so 20 points reads as 20; a format that sets
// neither size counts as body text.
int pixelSizeOf(const QTextCharFormat &format)
{
    if (format.hasProperty(QTextFormat::FontPixelSize))
        return format.intProperty(QTextFormat::FontPixelSize);
    if (format.hasProperty(QTextFormat::FontPointSize))
        return qRound(format.doubleProperty(QTextFormat::FontPointSize));
    return bodySize;
}

// Runs must arrive in text order. Empty ones are dropped, and one that touches the last run with
// equal attributes lengthens it, so {0, 3} followed by {3, 2} becomes {0, 5}.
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
    // Any weight from DemiBold up counts as bold, and charFormat() writes it back as Bold, so
    // in-between weights are not preserved.
    attributes.bold = format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold;
    attributes.italic = format.fontItalic();
    // The underline style is asked before the older on/off property. With neither set the value
    // stays absent, which compares as different from an explicit 0.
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
    // An absent underline or colour leaves the property unset, so of() reads it back as absent
    // rather than as 0 or black.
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
        // Clipping to the end of the previous run means the earlier of two overlapping runs wins.
        // With ten characters and a single bold run {3, 4}, the result is body 0 to 3, bold 3 to 7
        // and body 7 to 10.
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
        // Plain text leaves the underline absent instead of 0, matching the default attributes
        // that fill gaps.
        if (span.style.underline)
            attributes.underline = 1;
        runs.append({span.start, span.length, attributes});
    }
    return RichTextValue(text, runs);
}

// Document positions serve directly as text offsets, because each paragraph end takes one position
// and one newline. In "ab\ncd" the second block starts at 3 and its line end is character 2.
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

// Finds the touched paragraphs in the new document, works out which stretch of the old text they
// replace, and joins the old runs before it, the fresh runs and the old runs after it. For
// "ab\ncd" with X typed at 4, the new length is 6 and the shift is 1; characters 2 to 6 are read
// again and replace 2 to 5 of the old text.
std::optional<RichTextValue> RichTextValue::patched(RichTextValue before, const QTextDocument &document, int position,
                                                   int removed, int added)
{
    Q_UNUSED(removed);
    // Frames and tables put characters outside the paragraphs' fragments: those are read whole.
    if (!document.rootFrame()->childFrames().isEmpty())
        return std::nullopt;
    // The character count includes the final paragraph separator, which the plain text does not
    // have.
    const qsizetype length = document.characterCount() - 1;
    const qsizetype oldLength = before.m_text.size();
    // Qt counts the closing paragraph separator in some reports; the lengths say what changed.
    const qsizetype changedEnd = std::min<qsizetype>(qsizetype(position) + std::max(added, 0), length);
    if (position < 0 || changedEnd < position)
        return std::nullopt;
    const qsizetype delta = length - oldLength;
    // Taking the shift off the changed end gives where the change ended in the old text. It must
    // lie between the position and the old end; in the example it is 5 - 1 = 4.
    if (changedEnd - delta > oldLength || changedEnd - delta < position)
        return std::nullopt;

    // Whole paragraphs, with the line end before the first and after the last: a line end carries
    // the format of the paragraph it opens.
    const QTextBlock first = document.findBlock(position);
    const QTextBlock last = document.findBlock(int(changedEnd));
    if (!first.isValid() || !last.isValid())
        return std::nullopt;
    const qsizetype from = first.position() > 0 ? first.position() - 1 : 0;
    // A block's length includes its separator. That is a real line end when another block follows,
    // but for the last block it lies beyond the text and is taken off.
    const qsizetype to = std::min<qsizetype>(last.position() + last.length() - (last.next().isValid() ? 0 : 1), length);
    const qsizetype oldTo = to - delta;
    if (oldTo < from || oldTo > oldLength)
        return std::nullopt;

    QList<Run> middle;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block.position() > 0 && block.position() - 1 >= from)
            append(middle, block.position() - 1, 1, RichTextAttributes::of(block.charFormat()));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                append(middle, fragment.position(), fragment.length(), RichTextAttributes::of(fragment.charFormat()));
        }
        if (block == last) {
            // The line end after the last touched paragraph takes its format from the next block,
            // so it is read here although that block is otherwise left alone.
            if (const QTextBlock next = block.next(); next.isValid())
                append(middle, next.position() - 1, 1, RichTextAttributes::of(next.charFormat()));
            break;
        }
    }

    // The cursor needs a non-const document, but it is used only to select and read the range.
    QTextCursor range(const_cast<QTextDocument *>(&document));
    range.setPosition(int(from));
    range.setPosition(int(to), QTextCursor::KeepAnchor);
    QString piece = range.selectedText();
    // The runs are placed by offset, so a piece of another length would shift every later run
    // against its text.
    if (piece.size() != to - from)
        return std::nullopt;
    // As `toPlainText` writes them.
    for (QChar &c : piece) {
        switch (c.unicode()) {
        case 0xfdd0:
        case 0xfdd1:
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }

    const QList<Run> &old = before.m_runs;
    QList<Run> runs;
    runs.reserve(old.size() + middle.size() + 2);
    // The runs wholly before the change, the one it cuts ending where it starts.
    const auto firstAffected = std::partition_point(old.cbegin(), old.cend(), [&](const Run &run) { return run.start + run.length <= from; });
    for (auto it = old.cbegin(); it != firstAffected; ++it)
        runs.append(*it);
    if (firstAffected != old.cend() && firstAffected->start < from)
        append(runs, firstAffected->start, from - firstAffected->start, firstAffected->attributes);
    // Going through the helper again joins the fresh runs to the kept ones at the seams, so the
    // result equals one read from the whole document.
    for (const Run &run : std::as_const(middle))
        append(runs, run.start, run.length, run.attributes);
    // The runs after it, moved by what it added or removed.
    auto after = std::partition_point(firstAffected, old.cend(), [&](const Run &run) { return run.start + run.length <= oldTo; });
    if (after != old.cend() && after->start < oldTo) {
        append(runs, oldTo + delta, after->start + after->length - oldTo, after->attributes);
        ++after;
    }
    for (; after != old.cend(); ++after)
        append(runs, after->start + delta, after->length, after->attributes);

    RichTextValue value;
    value.m_text = std::move(before.m_text);
    // The text is replaced over the same old range the runs were cut at, which keeps the two in
    // step.
    value.m_text.replace(from, oldTo - from, piece);
    value.m_runs = std::move(runs);
    return value;
}

void RichTextValue::writeTo(QTextDocument &document) const
{
    document.clear();
    QTextCursor cursor(&document);
    // One edit block groups the insertions, so the document treats them as a single edit.
    cursor.beginEditBlock();
    // The first block's own format is the body, so an emptied editor types body text.
    cursor.setBlockCharFormat(RichTextAttributes{}.charFormat());
    for (const Run &run : m_runs)
        cursor.insertText(m_text.mid(run.start, run.length), run.attributes.charFormat());
    cursor.endEditBlock();
}

// Colour is not stored, and an underline that was removed is stored like one never set, so runs
// that differ only in these are joined again here.
std::optional<TextFormatting> DictationRichText::formatting(const RichTextValue &value)
{
    TextFormatting formatting;
    for (const RichTextValue::Run &run : value.runs()) {
        const RichTextAttributes &a = run.attributes;
        const bool underline = a.underline.value_or(0) != 0;
        // From 24 pixels up is heading 1, 20 to 23 is heading 2, and anything smaller is body
        // text: a plain 18-pixel run leaves no trace.
        const qint64 heading = a.pixelSize >= 24 ? 1 : a.pixelSize >= 20 ? 2 : 0;
        if (!a.bold && !a.italic && !underline && heading == 0)
            continue;
        if (!formatting.runs.isEmpty()) {
            TextFormatting::Run &last = formatting.runs.last();
            // Body runs are skipped, so equal formatting on both sides of one must stay two runs;
            // the position test keeps them apart.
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
