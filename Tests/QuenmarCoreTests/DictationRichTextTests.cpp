#include <QuenmarCore/History/DictationRichText.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using DictationRichText::Span;
using DictationRichText::Style;
using FormatRun = TextFormatting::Run;

namespace {

FormatRun run(qint64 start, qint64 length, bool bold, bool italic, bool underline, qint64 heading)
{
    return {start, length, bold, italic, underline, heading};
}

constexpr Style body{16, false, false, false};

TEST(DictationRichText, RunsApplyInListOrder)
{
    const QString hello = u"Hello world"_s; // 11 units
    struct Case
    {
        const char *name;
        QString text;
        QList<FormatRun> runs;
        QList<Span> spans;
    };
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
    EXPECT_EQ(DictationRichText::attributed(hello, std::nullopt), (QList<Span>{{0, 11, body}}));
}

TEST(DictationRichText, RtfIsAsciiWithStylesEscapesAndUnicode)
{
    const FormattedText text{u"Plan {A}\\B\n\tCafé 😀 done"_s,
                             TextFormatting{{run(0, 4, false, false, false, 1), run(12, 4, false, true, true, 0)}}};
    const QByteArray rtf = DictationRichText::rtf(text, 0x252923);
    EXPECT_EQ(rtf.toStdString(),
              QByteArray("{\\rtf1\\ansi\\deff0\n{\\fonttbl{\\f0\\fswiss\\fcharset0 Sans;}}\n"
                         "{\\colortbl;\\red37\\green41\\blue35;}\n"
                         "\\pard\\plain\\f0\\cf1\\fs32 \\fs48\\b Plan\\fs32\\b0  \\{A\\}\\\\B\\par\n"
                         "\\tab \\i\\ul Caf\\u233?\\i0\\ulnone  \\u-10179?\\u-8704? done\n}").toStdString());
    for (const char c : rtf)
        EXPECT_TRUE(c > 0 && c < 0x7F) << int(c);
    // Control characters and DEL are escaped as bytes, never written raw.
    EXPECT_TRUE(DictationRichText::rtf({u"a\u007Fb\rc"_s, std::nullopt}, 0).endsWith("a\\'7fb\\'0dc\n}"));
}

TEST(DictationRichText, RtfGroupsStayBalancedWhateverTheRuns)
{
    // Runs that overlap, leave the text, or cut a surrogate pair still give one balanced document.
    const QString text = u"{{}} \\ 😀😀 }{"_s;
    QList<FormatRun> runs;
    for (qint64 start = -2; start < text.size() + 2; ++start)
        runs.append(run(start, (start * 7) % 5, start % 2, start % 3 == 0, start % 4 == 0, start % 3));
    const QByteArray rtf = DictationRichText::rtf({text, TextFormatting{runs}}, 0);
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        if (rtf.at(i) == '\\') {
            ++i; // an escaped brace or backslash is text
            continue;
        }
        depth += rtf.at(i) == '{' ? 1 : rtf.at(i) == '}' ? -1 : 0;
        ASSERT_GE(depth, rtf.at(i) == '}' && i + 1 == rtf.size() ? 0 : 1) << i;
    }
    EXPECT_EQ(depth, 0);
}

} // namespace
