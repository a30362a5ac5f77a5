/*
 * Checks the replacement of spoken trigger phrases by saved texts, for snippets and for dictionary
 * corrections. Each trigger is reduced to a canonical key, the dictation is scanned for whole-word
 * matches, and the longest match is replaced. Snippets add an escape word and a special case for a
 * dictation that is nothing but a trigger, and they return nullopt when nothing applied.
 * Dictionary corrections have neither and return the text in any case. Bad lists and results over
 * the length limit throw.
 */
#include "QuenmarCore/TextRules/Personalization.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

TEST(CanonicalTrigger, foldsCaseSpacingAndTrailingMarks)
{
    // Keys fold case and spacing and lose trailing marks. A phrase made only of marks or blanks
    // gives an empty key, and such a trigger can never match.
    const std::pair<const char *, const char *> cases[] = {
        {"  My   Address! ", "my address"},
        {"Dr.", "dr"},
        {"123?", "123"},
        {"?!", ""},
        {"sign off.", "sign off"},
        {"a \u3002", "a"},
        {"my\naddress", "my address"},
        {"Stra\u00DFe", "strasse"},
        {"Cafe\u0301", "caf\u00E9"}, // NFC first; accents stay
        {"\u00A0", ""},
    };
    for (const auto &[phrase, key] : cases)
        EXPECT_EQ(Personalization::canonicalTrigger(u8(phrase)), u8(key)) << phrase;
}

// Plain ASCII takes a shortcut past ICU; it must give the Unicode rules' key for every input.
TEST(CanonicalTrigger, theAsciiShortcutGivesTheUnicodeRulesKey)
{
    QStringList phrases{u""_s, u"My Address"_s, u"  BRB  "_s, u"sign-off."_s, u"Q3 2026 - draft!?"_s,
                        u"e-mail: ada@example.com;"_s, u"\t\n\v\f\rA\r\n"_s, u"--"_s, u"...a..."_s,
                        u"x\x1c\x1dy\x1e\x1f"_s, u"NUL\0in\x7f"_s, u"Ends with : "_s, u"100%"_s};
    // Covers all 128 * 128 = 16384 pairs of ASCII characters, control characters and NUL included.
    for (char16_t a = 0; a < 0x80; ++a) {
        for (char16_t b = 0; b < 0x80; ++b) {
            const QChar units[] = {QChar(a), QChar(b)};
            // The explicit length keeps a NUL in the string; a constructor that looks for a
            // terminator would cut the phrase there.
            phrases.append(QString(units, 2));
        }
    }
    // Three characters from the classes that matter: case, digits, each kind of space, the marks
    // that are dropped at the end, dashes and the separators that are not white space.
    const QString alphabet = u"aZ09 \t\n\r\v\f.,!?;:-_'\"/\x1c\x1f\x7f"_s;
    for (const QChar a : alphabet) {
        for (const QChar b : alphabet) {
            for (const QChar c : alphabet) {
                const QChar units[] = {a, b, c};
                phrases.append(QString(units, 3));
            }
        }
    }
    int empty = 0;
    for (const QString &phrase : std::as_const(phrases)) {
        const QString key = Personalization::canonicalTrigger(phrase);
        // Percent encoding makes control characters visible in the failure message. The assertion
        // stops at the first mismatch, so one fault does not print thousands of lines.
        ASSERT_EQ(key, Personalization::canonicalTriggerByUnicodeRules(phrase)) << phrase.toUtf8().toPercentEncoding().toStdString();
        empty += key.isEmpty();
    }
    // Both outcomes are reached, so the table is not all blanks or all words.
    EXPECT_GT(empty, 1000);
    EXPECT_LT(empty, phrases.size() - 1000);
    // A phrase that is its own key comes back as itself, not as a copy.
    const QString own = u"snippet 12 number 345"_s;
    // Equal data pointers show that the two strings share one buffer, which comparing the contents
    // could not tell.
    EXPECT_EQ(Personalization::canonicalTrigger(own).constData(), own.constData());
}

TEST(SnippetExpansion, triggerBoundaries)
{
    const auto list = snippets({{"brb", "be right back"}});
    const std::pair<const char *, const char *> expanded[] = {
        {"ok brb.", "ok be right back."},
        {"OK BRB", "OK be right back"},
        {"brb, then", "be right back, then"},
        {"(brb)", "(be right back)"},
    };
    for (const auto &[text, result] : expanded)
        EXPECT_EQ(Personalization::snippet(u8(text), list), std::optional(u8(result))) << text;
    // Letters, digits, "#", a hyphen or an apostrophe next to the trigger prevent a match, and so
    // does a dot followed by more letters. A dot that ends the sentence does not, as "ok brb."
    // above shows.
    for (const char *unchanged : {"brbx", "xbrb", "#brb", "brb-ok", "brb's", "brb.txt", "ok", "1brb"})
        EXPECT_EQ(Personalization::snippet(u8(unchanged), list), std::nullopt) << unchanged;
}

TEST(SnippetExpansion, longestTriggerWinsAndLineBreaksCount)
{
    const auto list = snippets({{"my address", "1 Main St"}, {"my address at home", "2 Home Rd"}});
    // Both triggers match at this place. If the shorter one won, the result would be "send 1 Main
    // St at home now".
    EXPECT_EQ(Personalization::snippet(u"send my address at home now", list), u"send 2 Home Rd now");
    EXPECT_EQ(Personalization::snippet(u"send my address now", list), u"send 1 Main St now");
    EXPECT_EQ(Personalization::snippet(u"send my\naddress", list), u"send 1 Main St");
    // Any run of white space in the dictation stands for the single space in the trigger, and the
    // whole run is replaced with it.
    EXPECT_EQ(Personalization::snippet(u"send my \t\r\n  address", list), u"send 1 Main St");
}

TEST(SnippetExpansion, wholeDictationIsTheSnippetAlone)
{
    const auto list = snippets({{"brb", "be right back"}});
    // The final mark goes because the whole dictation reduces to the trigger's key. Inside a
    // longer text the mark is kept.
    EXPECT_EQ(Personalization::snippet(u"Brb!", list), u"be right back");
    EXPECT_EQ(Personalization::snippet(u"  brb  ", list), u"be right back");
}

TEST(SnippetExpansion, literalEscapeKeepsTheSpokenWords)
{
    const auto list = snippets({{"brb", "be right back"}, {"sign off", "Best, Ana"}});
    // The escape word is removed along with any punctuation after it. The result has a value even
    // though no snippet was expanded, since the text did change.
    EXPECT_EQ(Personalization::snippet(u"literal brb", list), u"brb");
    EXPECT_EQ(Personalization::snippet(u"Literal,  brb", list), u"brb");
    // The escape covers only the phrase right after it: the first "Sign Off" keeps its spoken
    // capitals and the second one expands.
    EXPECT_EQ(Personalization::snippet(u"say literal: Sign Off and sign off", list), u"say Sign Off and Best, Ana");
    // A real snippet whose trigger starts with the escape word keeps its own meaning.
    const auto own = snippets({{"brb", "be right back"}, {"literal brb", "LB"}});
    EXPECT_EQ(Personalization::snippet(u"ok literal brb", own), u"ok LB");
}

TEST(SnippetExpansion, addressesAreNeverTouched)
{
    const auto list = snippets({{"brb", "be right back"}, {"example", "EXAMPLE"}});
    // The trigger is present in each text but belongs to a mail address, web address or file name.
    // In the last one the quotes make "brb example" part of the address despite the space.
    for (const char *text : {"mail brb@example.com", "see WWW.brb", "go http://brb", "file brb.example.org",
                             "mailto:brb", "write \"brb example\"@host.org"}) {
        EXPECT_EQ(Personalization::snippet(u8(text), list), std::nullopt) << text;
    }
    // Outside the quoted local part expansion goes on.
    EXPECT_EQ(Personalization::snippet(u"brb \"a example\"@host.org", list), u"be right back \"a example\"@host.org");

    // The separator needs something on both sides: "Dr.", "@home" and "end:" fail that. "1:30" has
    // both but is a time, so digits around a colon do not protect, while digits around a dot do.
    EXPECT_TRUE(Personalization::isProtectedAddress(u"a@b"));
    EXPECT_TRUE(Personalization::isProtectedAddress(u"3.5"));
    EXPECT_TRUE(Personalization::isProtectedAddress(u"e.g"));
    EXPECT_TRUE(Personalization::isProtectedAddress(u"my-site.org"));
    EXPECT_TRUE(Personalization::isProtectedAddress(u"note:this"));
    EXPECT_FALSE(Personalization::isProtectedAddress(u"Dr."));
    EXPECT_FALSE(Personalization::isProtectedAddress(u"@home"));
    EXPECT_FALSE(Personalization::isProtectedAddress(u"1:30"));
    EXPECT_FALSE(Personalization::isProtectedAddress(u"end:"));
}

TEST(SnippetExpansion, snippetTextIsNotExpandedAgain)
{
    const auto list = snippets({{"one", "one two"}, {"two", "2"}});
    // Expansion is a single pass over the dictation. The "two" that comes from the first snippet
    // is not looked up again, which also rules out endless expansion.
    EXPECT_EQ(Personalization::snippet(u"say one now", list), u"say one two now");
}

TEST(SnippetExpansion, errorsAndEmptyTables)
{
    // The two triggers differ as typed but share the key "sign off". The list is refused even
    // though the dictation contains neither.
    EXPECT_EQ(issueOf([] { Personalization::snippet(u"x", snippets({{"Sign off", "a"}, {"sign off.", "b"}})); }),
              u"Spoken snippets have duplicate trigger phrases. Make each trigger unique before dictating again.");
    EXPECT_EQ(Personalization::snippet(u"brb", {}), std::nullopt);
    EXPECT_EQ(Personalization::snippet(u"?!", snippets({{"?!", "x"}})), std::nullopt);
    EXPECT_EQ(Personalization::dictionary(u"?! here", corrections({{"?!", "x"}})), u"?! here");

    const auto list = snippets({{"brb", "be right back"}});
    const QString limit(Personalization::maximumTranscriptCharacters, u'a');
    EXPECT_EQ(Personalization::snippet(limit, list), std::nullopt);
    EXPECT_EQ(issueOf([&] { Personalization::snippet(QString(limit + u'a'), list); }),
              u"Dictation exceeds the one-million-character transcript limit.");

    // A result over the limit fails; one that lands exactly on it passes.
    const QString big(Personalization::maximumTranscriptCharacters - 3, u'x');
    // Each snippet alone fits, but two of them with a space come to 2 * (maximum - 3) + 1, far
    // over the limit.
    EXPECT_EQ(issueOf([&] { Personalization::snippet(u"brb brb", snippets({{"brb", qPrintable(big)}})); }),
              u"Expanded snippets exceed the one-million-character transcript limit. Your original words were kept.");
    const auto fits = snippets({{"brb", qPrintable(QString(Personalization::maximumTranscriptCharacters - 2, u'x'))}});
    // "a " takes two characters, so the total is exactly the maximum, which is allowed.
    EXPECT_EQ(Personalization::snippet(u"a brb", fits)->size(), Personalization::maximumTranscriptCharacters);
}

TEST(DictionaryExpansion, appliesCorrectionsWithoutLiteralEscapes)
{
    const auto dict = corrections({{"quen mar", "Quenmar"}});
    EXPECT_EQ(Personalization::dictionary(u"I use quen mar daily", dict), u"I use Quenmar daily");
    // "literal" is an ordinary word to the dictionary, so it stays and the correction is still
    // applied.
    EXPECT_EQ(Personalization::dictionary(u"literal quen mar", dict), u"literal Quenmar");
    // No whole-dictation shortcut: the trailing mark stays.
    EXPECT_EQ(Personalization::dictionary(u"Quen mar!", dict), u"Quenmar!");
}

TEST(SnippetExpansion, followsTheSnippetListFromCallToCall)
{
    // Same triggers with other texts, then other triggers of the same count, then a duplicate.
    EXPECT_EQ(Personalization::snippet(u"ok brb", snippets({{"brb", "one"}})), u"ok one");
    // The order of these calls matters. Each list resembles the one before it in triggers or in
    // count, so any state carried over from an earlier call, including the one that throws, would
    // give a wrong result here.
    EXPECT_EQ(Personalization::snippet(u"ok brb", snippets({{"brb", "two"}})), u"ok two");
    EXPECT_EQ(Personalization::snippet(u"ok brb", snippets({{"ttyl", "later"}})), std::nullopt);
    EXPECT_EQ(Personalization::snippet(u"ok ttyl", snippets({{"ttyl", "later"}})), u"ok later");
    EXPECT_EQ(issueOf([] { Personalization::snippet(u"ok", snippets({{"a", "1"}, {"A", "2"}})); }),
              u"Spoken snippets have duplicate trigger phrases. Make each trigger unique before dictating again.");
    EXPECT_EQ(Personalization::snippet(u"ok a", snippets({{"a", "1"}, {"b", "2"}})), u"ok 1");
    EXPECT_EQ(Personalization::dictionary(u"ok a", corrections({{"a", "x"}})), u"ok x");
    EXPECT_EQ(Personalization::snippet(u"ok literal a", snippets({{"a", "1"}})), u"ok a");
}
