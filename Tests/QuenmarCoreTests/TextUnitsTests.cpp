/*
 * Checks the text helpers that count, cut, normalise and trim by Unicode rules, and the index that
 * tells whether a range overlaps a set of others. Expected values for text are written out by hand
 * or taken from ICU. The index is compared with a plain search over random ranges.
 */
#include <QuenmarCore/Support/TextRangeIndex.h>
#include <QuenmarCore/Support/TextUnits.h>

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <unicode/uchar.h>

#include <algorithm>

using namespace quenmar;

TEST(TextUnits, CountsEachUnit)
{
    // Three emoji of two UTF-16 units and two joiners of one make 8 units; in UTF-8 they take 3 ×
    // 4 + 2 × 3 = 18 bytes. All of it is one grapheme, so the boundaries jump from 2 to 10.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"); // ZWJ sequence
    const QString text = QStringLiteral("e\u0301") + family + QStringLiteral("a");
    EXPECT_EQ(Text::graphemeCount(text), 3);
    EXPECT_EQ(text.size(), 2 + 8 + 1);
    EXPECT_EQ(Text::utf8Length(text), 3 + 18 + 1);
    EXPECT_EQ(Text::graphemePrefix(text, 2), QStringLiteral("e\u0301") + family);
    // Asking for more graphemes than there are returns the whole text.
    EXPECT_EQ(Text::graphemePrefix(text, 9), text);
    EXPECT_EQ(Text::graphemeBoundaries(text), (QList<qsizetype>{0, 2, 10, 11}));
    EXPECT_EQ(Text::graphemeCount(u""), 0);
}

TEST(TextUnits, NormalisesAndFolds)
{
    EXPECT_EQ(Text::nfc(u"e\u0301"), QStringLiteral("\u00E9"));
    EXPECT_EQ(Text::nfkc(u"\uFB01"), QStringLiteral("fi"));
    EXPECT_EQ(Text::lowercased(u"İSTANBUL Ä"), QStringLiteral("i\u0307stanbul ä"));
    EXPECT_EQ(Text::caseFolded(u"Straße"), QStringLiteral("strasse"));
    EXPECT_EQ(Text::diacriticFolded(u"Crème Brûlée"), QStringLiteral("Creme Brulee"));
}

// ASCII is told apart without ICU: each of its characters lowers, composes and counts as white
// space as it does inside a text that goes through ICU.
TEST(TextUnits, AsciiGoesAsItDoesThroughICU)
{
    QString ascii;
    for (char16_t u = 0; u < 0x80; ++u)
        ascii.append(QChar(u));
    const QString widened = ascii + QStringLiteral("\u00C4"); // not ASCII: the whole text goes through ICU
    // The added letter stays one unit in both operations, so chopping one character leaves just
    // the ASCII part.
    EXPECT_EQ(Text::lowercased(ascii), Text::lowercased(widened).chopped(1));
    EXPECT_EQ(Text::nfc(ascii), Text::nfc(widened).chopped(1));
    EXPECT_EQ(Text::lowercased(u"Mail.Example.COM"), QStringLiteral("mail.example.com"));
    for (char16_t u = 0; u < 0x80; ++u)
        EXPECT_EQ(Text::isBlank(QStringView(&u, 1)), bool(u_hasBinaryProperty(UChar32(u), UCHAR_WHITE_SPACE))) << int(u);
}

TEST(TextUnits, TrimsUnicodeWhiteSpace)
{
    EXPECT_EQ(Text::trimmed(u"\u00A0\u2028 hi there\u0085\n\u3000"), QStringLiteral("hi there"));
    // Spaces and tabs go only up to the first other character: the newlines stay and protect
    // nothing but themselves.
    EXPECT_EQ(Text::trimmedSpacesAndTabs(u" \t\nhi\n\t "), QStringLiteral("\nhi\n"));
    EXPECT_TRUE(Text::isBlank(u" \u2029\t"));
    EXPECT_FALSE(Text::isBlank(u" x"));
    EXPECT_TRUE(Text::isControlOrFormat(U'\u200D'));
    EXPECT_TRUE(Text::isControlOrFormat(U'\t'));
    EXPECT_FALSE(Text::isControlOrFormat(U'a'));
}

// The index answers exactly as asking every range would, empty and nested ranges included.
TEST(TextRangeIndex, AnswersAsEveryRangeWould)
{
    // A fixed seed makes a failing round repeat on the next run.
    QRandomGenerator random(46);
    for (int round = 0; round < 200; ++round) {
        QList<TextRange> ranges;
        // Lengths may be zero, and every fourth range can be much longer, which produces empty and
        // nested ranges.
        for (int i = int(random.bounded(12)); i > 0; --i)
            ranges.append({qsizetype(random.bounded(60)), qsizetype(random.bounded(i % 4 == 0 ? 30 : 5))});
        const TextRangeIndex index(ranges);
        for (qsizetype location = 0; location < 64; ++location) {
            for (const qsizetype length : {0, 1, 3, 9}) {
                const TextRange probe{location, length};
                const bool any = std::any_of(ranges.cbegin(), ranges.cend(), [&](TextRange r) {
                    // Both comparisons are strict, so ranges that only touch do not overlap. An
                    // empty probe counts when it lies strictly inside a range: location 5 hits 3
                    // to 7, location 3 does not.
                    return probe.location < r.end() && r.location < probe.end();
                });
                ASSERT_EQ(index.overlaps(probe), any) << round << ": " << location << " + " << length;
            }
        }
    }
    EXPECT_FALSE(TextRangeIndex({}).overlaps({0, 10}));
}
