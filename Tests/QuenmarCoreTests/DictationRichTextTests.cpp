/*
 * Checks how formatting runs over a text become styled spans, and how those spans are written as
 * RTF. The first test fixes the rules by which runs combine, the next two fix the exact bytes and
 * the brace structure of the document, and the last has LibreOffice read documents back and
 * compares them with the spans. Offsets and lengths count UTF-16 units throughout, so an emoji
 * takes two and a run may cut it in half.
 */
#include <Fuzz/RichTextInput.h>
#include <QuenmarCore/History/DictationRichText.h>
#include <TestSupport/RichTextReadBack.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using DictationRichText::Span;
using DictationRichText::Style;
using FormatRun = TextFormatting::Run;

namespace {

// Builds a run from positional values to keep the tables short. Heading 0 leaves the body size,
// while 1, 2 and 3 give bold text at 24, 20 and 16 points.
FormatRun run(qint64 start, qint64 length, bool bold, bool italic, bool underline, qint64 heading)
{
    return {start, length, bold, italic, underline, heading};
}

// The style of text that no run touches. A third heading has the same 16 points, so only its
// weight sets it apart.
constexpr Style body{16, false, false, false};

TEST(DictationRichText, RunsApplyInListOrder)
{
    const QString hello = u"Hello world"_s; // 11 units
    // The expected spans cover the whole text in order, without gaps, and neighbouring spans
    // differ in style.
    struct Case
    {
        const char *name;
        QString text;
        QList<FormatRun> runs;
        QList<Span> spans;
    };
    // A run that does not fit the text is skipped whole, not clipped: units 6 to 12 of an 11-unit
    // text change nothing. The end must be checked without overflow, as 2 plus the largest qint64
    // would wrap to a negative number and seem to fit. Where runs overlap, the later one sets bold
    // and italic even to off, so runs over 0 to 7 in bold and 4 to 11 in italic leave units 4 to 7
    // italic only. Underline is different: a later run without it does not remove it.
    const Case cases[] = {
        {"empty text", QString(), {}, {}},
        {"no runs", hello, {}, {{0, 11, body}}},
        {"second heading is bold at 20", hello, {run(0, 5, false, false, false, 2)},
         {{0, 5, {20, true, false, false}}, {5, 6, body}}},
        {"third heading is bold at 16", hello, {run(0, 5, false, false, false, 3)},
         {{0, 5, {16, true, false, false}}, {5, 6, body}}},
        {"first heading italic", hello, {run(6, 5, false, true, false, 1)},
         {{0, 6, body}, {6, 5, {24, true, true, false}}}},
        {"a run ending at the end applies", hello, {run(6, 5, true, false, false, 0)},
         {{0, 6, body}, {6, 5, {16, true, false, false}}}},
        {"one unit past the end is skipped", hello, {run(6, 6, true, false, false, 0)}, {{0, 11, body}}},
        {"negative start is skipped", hello, {run(-1, 3, true, false, false, 0)}, {{0, 11, body}}},
        {"negative length is skipped", hello, {run(2, -1, true, false, false, 0)}, {{0, 11, body}}},
        {"an overflowing end is skipped", hello, {run(2, std::numeric_limits<qint64>::max(), true, false, false, 0)},
         {{0, 11, body}}},
        {"the later run replaces weight in the overlap", hello,
         {run(0, 7, true, false, false, 0), run(4, 7, false, true, false, 0)},
         {{0, 4, {16, true, false, false}}, {4, 7, {16, false, true, false}}}},
        {"underline adds to what a later run sets", hello,
         {run(0, 11, false, false, true, 0), run(2, 3, true, false, false, 0)},
         {{0, 2, {16, false, false, true}}, {2, 3, {16, true, false, true}}, {5, 6, {16, false, false, true}}}},
        {"an emoji counts two units", u"a😀b"_s, {run(1, 2, true, false, false, 0)},
         {{0, 1, body}, {1, 2, {16, true, false, false}}, {3, 1, body}}},
        {"equal neighbours merge", hello, {run(0, 3, true, false, false, 0), run(3, 3, true, false, false, 0)},
         {{0, 6, {16, true, false, false}}, {6, 5, body}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DictationRichText::attributed(c.text, TextFormatting{c.runs}), c.spans);
    }
    // No formatting at all gives the same single span as an empty list of runs.
    EXPECT_EQ(DictationRichText::attributed(hello, std::nullopt), (QList<Span>{{0, 11, body}}));
}

TEST(DictationRichText, RtfIsAsciiWithStylesEscapesAndUnicode)
{
    // The second run starts at unit 12, just after the line feed at 10 and the tab at 11, and
    // covers the four letters of Café.
    const FormattedText text{u"Plan {A}\\B\n\tCafé 😀 done"_s,
                             TextFormatting{{run(0, 4, false, false, false, 1), run(12, 4, false, true, true, 0)}}};
    const QByteArray rtf = DictationRichText::rtf(text, 0x252923);
    // RTF sizes are half points, so 16 points is fs32 and 24 is fs48. The colour 0x252923 splits
    // into 37, 41 and 35. Characters beyond ASCII are written as signed 16-bit numbers with a
    // question mark as fallback, one for each UTF-16 unit: the first half of the emoji, 0xD83D, is
    // 55357 - 65536 = -10179.
    EXPECT_EQ(rtf.toStdString(),
              QByteArray("{\\rtf1\\ansi\\deff0\n{\\fonttbl{\\f0\\fswiss\\fcharset0 Sans;}}\n"
                         "{\\colortbl;\\red37\\green41\\blue35;}\n"
                         "\\pard\\plain\\f0\\cf1\\fs32 \\fs48\\b Plan\\fs32\\b0  \\{A\\}\\\\B\\par\n"
                         "\\tab \\i\\ul Caf\\u233?\\i0\\ulnone  \\u-10179?\\u-8704? done\n}").toStdString());
    // The lower bound rules out NUL, and also bytes from 0x80 up where char is signed, since those
    // are negative there.
    for (const char c : rtf)
        EXPECT_TRUE(c > 0 && c < 0x7F) << int(c);
    // A run that cuts an emoji starts after it: the style words never come between its halves.
    EXPECT_TRUE(DictationRichText::rtf({u"a\U0001F600bc"_s, TextFormatting{{run(2, 2, true, false, false, 0)}}}, 0)
                    .endsWith("a\\u-10179?\\u-8704?\\b b\\b0 c\n}"));
    // Control characters and DEL are escaped as bytes, never written raw.
    EXPECT_TRUE(DictationRichText::rtf({u"a\u007Fb\rc"_s, std::nullopt}, 0).endsWith("a\\'7fb\\'0dc\n}"));
}

TEST(DictationRichText, RtfGroupsStayBalancedWhateverTheRuns)
{
    // Runs that overlap, leave the text, or cut a surrogate pair still give one balanced document.
    const QString text = u"{{}} \\ 😀😀 }{"_s;
    QList<FormatRun> runs;
    // Starts run from two units before the text to one past its last valid offset. The remainder
    // gives lengths from 0 to 4, and negative ones for the two negative starts. Start 8 gets
    // length 1, which is just the second half of the first emoji.
    for (qint64 start = -2; start < text.size() + 2; ++start)
        runs.append(run(start, (start * 7) % 5, start % 2, start % 3 == 0, start % 4 == 0, start % 3));
    const QByteArray rtf = DictationRichText::rtf({text, TextFormatting{runs}}, 0);
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        // Control words start with a backslash too, but skipping their first letter does no harm,
        // as it is never a brace.
        if (rtf.at(i) == '\\') {
            ++i; // an escaped brace or backslash is text
            continue;
        }
        depth += rtf.at(i) == '{' ? 1 : rtf.at(i) == '}' ? -1 : 0;
        // The depth may return to 0 only at the closing brace that is the last byte. An earlier 0
        // would end the document while text still follows, which the final depth alone would not
        // reveal.
        ASSERT_GE(depth, rtf.at(i) == '}' && i + 1 == rtf.size() ? 0 : 1) << i;
    }
    EXPECT_EQ(depth, 0);
}

// What a reader can show of styled text, as one string: the text with the style written before
// each character whose style differs from the last one shown. A character has one style, so the
// second half of a surrogate pair shows its first half's; a line feed ends a paragraph and has none.
std::string shown(const QString &text, const QList<Span> &spans)
{
    QList<Style> units(text.size());
    // Spreads the spans out to one style per unit, so that two lists which divide the text
    // differently but look the same give the same string. The bound on k keeps a span that reaches
    // past the text from writing outside the list.
    for (const Span &span : spans)
        for (qsizetype k = span.start; k < span.start + span.length && k < units.size(); ++k)
            units[k] = span.style;
    QString out;
    std::optional<Style> last;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const QChar c = text.at(k);
        if (c.isLowSurrogate() && k > 0 && text.at(k - 1).isHighSurrogate())
            units[k] = units[k - 1];
        // Nothing has been shown at first, so the first character that is not a line feed always
        // gets its style written. A line feed leaves the last style as it is, so equal styles on
        // both sides of it are written once.
        if (c != u'\n' && units[k] != last) {
            const Style &style = units[k];
            out += u"\u00AB%1%2%3%4\u00BB"_s.arg(style.pointSize)
                       .arg(style.bold ? u" b"_s : QString(), style.italic ? u" i"_s : QString(),
                            style.underline ? u" u"_s : QString());
            last = style;
        }
        out += c;
    }
    return out.toStdString();
}

// The written documents as LibreOffice reads them: the same text, and each character in the size
// and styles `attributed` gives it. All samples go through one run of the office.
TEST(DictationRichText, LibreOfficeReadsTheSameTextAndStylesBack)
{
    struct Sample
    {
        std::string name;
        FormattedText text;
    };
    // The samples with emoji place run edges where they are easy to get wrong. In "Party" the runs
    // 6 to 8 and 8 to 10 meet exactly between two emoji, and the last run spans a joined family of
    // 8 units. In the final two an edge falls between surrogate halves: the bold starts only at b,
    // while the italic takes in the whole emoji.
    QList<Sample> samples{
        {"headings, escapes, a tab and a line feed",
         {u"Plan {A}\\B\n\tCaf\u00e9 \U0001F600 done"_s,
          TextFormatting{{run(0, 4, false, false, false, 1), run(12, 4, false, true, true, 0)}}}},
        {"mixed scripts under overlapping runs",
         {u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440 \u2014 \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 und Gr\u00fc\u00dfe: na\u00efve \u00fcber"_s,
          TextFormatting{{run(0, 12, true, false, false, 0), run(8, 10, false, true, false, 0),
                          run(4, 20, false, false, true, 0), run(15, 6, false, false, false, 2)}}}},
        {"emoji whole and side by side, a run ending between two",
         {u"Party \U0001F389\U0001F389 then \U0001D11E and \U0001F468\u200D\U0001F469\u200D\U0001F467 home"_s,
          TextFormatting{{run(6, 2, true, false, false, 0), run(8, 2, false, true, true, 0),
                          run(16, 2, false, false, false, 1), run(23, 8, false, false, true, 0)}}}},
        {"every size, spaces at run edges, lines and tabs",
         {u"Title\nSection\nSmall print\nItem\tQty\n{tea}\t2  cups\nC:\\temp\\new\n\nEnd"_s,
          TextFormatting{{run(0, 5, false, false, false, 1), run(6, 7, false, false, false, 2),
                          run(14, 11, false, false, false, 3), run(26, 12, false, false, true, 0),
                          run(44, 3, true, true, false, 0), run(51, 8, false, true, false, 0)}}}},
        {"a run starting inside an emoji", {u"a\U0001F600bc"_s, TextFormatting{{run(2, 2, true, false, false, 0)}}}},
        {"a run ending inside an emoji", {u"ab\U0001F600c"_s, TextFormatting{{run(0, 3, false, true, false, 0)}}}},
    };
    // The fuzz target's seeds, read as it reads them.
    const QDir seeds(QStringLiteral(QUENMAR_FUZZ_SEEDS) + u"/rich-text"_s);
    const QStringList seedNames = seeds.entryList(QDir::Files, QDir::Name);
    // An empty or missing folder must fail here, or the seeds would silently drop out of the test.
    ASSERT_FALSE(seedNames.isEmpty()) << seeds.path().toStdString();
    for (const QString &name : seedNames) {
        QFile file(seeds.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        samples.append({"fuzz seed " + name.toStdString(),
                        richTextFuzzInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()))});
    }

    QList<QByteArray> documents;
    for (const Sample &sample : samples)
        documents.append(DictationRichText::rtf(sample.text, 0x252923));
    const quenmar::testing::RichTextReadBackRun read = quenmar::testing::readBackWithLibreOffice(documents);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    // Documents and samples are paired by index below, so a missing result has to stop the test
    // before the loop reads past the end.
    ASSERT_EQ(read.documents.size(), samples.size());
    // The time goes into the test report only; no limit is set on it.
    RecordProperty("libreoffice_ms", int(read.took.count()));
    for (qsizetype n = 0; n < samples.size(); ++n) {
        SCOPED_TRACE(samples.at(n).name);
        const FormattedText &text = samples.at(n).text;
        const quenmar::testing::RichTextReadBack &back = read.documents.at(n);
        // Both sides go through shown, because a reader may split its spans elsewhere and cannot
        // give the halves of an emoji different styles.
        EXPECT_EQ(shown(back.text, back.spans), shown(text.text, DictationRichText::attributed(text.text, text.formatting)))
            << back.html.toStdString();
    }
}

} // namespace
