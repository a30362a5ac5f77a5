/*
 * Checks how languages are listed, chosen, searched and detected. The registry is a fixed table,
 * and choices are lists of its codes that are sent whole or not at all. Detection runs in two
 * stages: hypotheses gives probabilities for a text, and suggestion weighs them against the
 * selected locale and the available ones. Most cases hand suggestion made-up probabilities, so its
 * rules are tested apart from the detector; the last test joins the two stages.
 */
#include <QuenmarCore/Languages/LanguageChoice.h>
#include <QuenmarCore/Languages/LanguageDetection.h>
#include <QuenmarCore/Languages/LanguageRegistry.h>

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the matches, so the comparisons below also check how results are sorted.
QStringList codes(const QList<LanguageInfo> &languages)
{
    QStringList list;
    for (const auto &language : languages)
        list.append(language.code);
    return list;
}

// The white space at both ends is there to be trimmed, and the rest is long enough for a
// suggestion to be made.
QString germanDictation()
{
    return QStringLiteral("  Ich möchte heute Abend gern ins Kino gehen.\n"); // 43 characters once trimmed
}

} // namespace

TEST(LanguageRegistry, HoldsTheFixedTable)
{
    const auto &all = LanguageRegistry::all();
    // Stops here on a wrong size, because the fixed positions read below would then be meaningless
    // or out of range.
    ASSERT_EQ(all.size(), 62);
    EXPECT_EQ(all.first(), (LanguageInfo{QStringLiteral("af"), QStringLiteral("Afrikaans"), QStringLiteral("Afrikaans")}));
    EXPECT_EQ(all.last(), (LanguageInfo{QStringLiteral("vi"), QStringLiteral("Vietnamese"), QStringLiteral("Tiếng Việt")}));
    EXPECT_EQ(all.at(9).name, QStringLiteral("Chinese (Mandarin)"));
    EXPECT_EQ(all.at(11), (LanguageInfo{QStringLiteral("zh-hk"), QStringLiteral("Chinese (Cantonese, Hong Kong)"), QStringLiteral("粵語")}));

    QStringList rightToLeft;
    QSet<QString> unique;
    for (const auto &language : all) {
        if (language.rtl)
            rightToLeft.append(language.code);
        EXPECT_TRUE(language.deepgram && !language.measured) << language.code.toStdString();
        unique.insert(language.code);
    }
    EXPECT_EQ(rightToLeft, (QStringList{u"ar"_s, u"he"_s, u"ps"_s, u"fa"_s, u"ur"_s}));
    // A set as large as the table proves that no code occurs twice.
    EXPECT_EQ(unique.size(), 62);
}

TEST(LanguageChoice, LooksUpCodesExactly)
{
    EXPECT_EQ(LanguageChoice::info(u"he")->native, QStringLiteral("עברית"));
    // The lookup minds case, unlike the search further down. An unknown code has no info, but its
    // name falls back to the code itself.
    EXPECT_FALSE(LanguageChoice::info(u"HE").has_value());
    EXPECT_EQ(LanguageChoice::name(u"zh-tw"_s), QStringLiteral("Chinese (Traditional)"));
    EXPECT_EQ(LanguageChoice::name(u"xx"_s), QStringLiteral("xx"));
}

TEST(LanguageChoice, AddsAndRemovesWithinTheLimit)
{
    const QStringList three{u"en"_s, u"de"_s, u"es"_s};
    // Three is the limit, so a fourth code leaves the list as it was. Unknown and repeated codes
    // are likewise dropped without an error.
    EXPECT_EQ(LanguageChoice::adding(u"fr"_s, three), three);
    EXPECT_EQ(LanguageChoice::adding(u"xx"_s, {}), QStringList());
    EXPECT_EQ(LanguageChoice::adding(u"en"_s, {u"en"_s}), QStringList{u"en"_s});
    EXPECT_EQ(LanguageChoice::adding(u"fr"_s, {u"en"_s}), (QStringList{u"en"_s, u"fr"_s}));
    // Each occurrence goes, not just the first.
    EXPECT_EQ(LanguageChoice::removing(u"en"_s, {u"en"_s, u"fr"_s, u"en"_s}), QStringList{u"fr"_s});
}

TEST(LanguageChoice, SendsOnlyAUsableChoice)
{
    struct Case { QStringList chosen; bool sent; };
    // One bad entry voids the whole choice: "en" with "fil" sends nothing, not "en" alone.
    const Case cases[] = {
        {{u"ar"_s, u"he"_s, u"zh-tw"_s}, true},
        {{}, true},
        {{u"en"_s, u"de"_s, u"fr"_s, u"es"_s}, false}, // more than three
        {{u"en"_s, u"en"_s}, false},
        {{u"en"_s, u"fil"_s}, false}, // not in the table
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LanguageChoice::sent(c.chosen), c.sent ? c.chosen : QStringList()) << c.chosen.join(u',').toStdString();
        // An empty choice also sends nothing, but nothing was ignored, so the two cases must be
        // told apart.
        EXPECT_EQ(LanguageChoice::hasIgnored(c.chosen), !c.sent && !c.chosen.isEmpty());
    }
}

// The query is trimmed and its case dropped. Results keep the table's order, which runs by English
// name, so Portuguese (pt) comes before Spanish (es).
TEST(LanguageChoice, SearchesNamesNativeNamesAndCodePrefixes)
{
    // "es": Spanish by code; Assamese, Chinese, Estonian, Japanese, Portuguese... by name; Indonesian also natively.
    EXPECT_EQ(codes(LanguageChoice::matches(u" ES\n", {})),
              (QStringList{u"as"_s, u"zh"_s, u"zh-cn"_s, u"zh-hk"_s, u"zh-tw"_s, u"et"_s, u"id"_s, u"ja"_s,
                           u"pt"_s, u"es"_s, u"vi"_s}));
    EXPECT_EQ(codes(LanguageChoice::matches(u"español", {})), QStringList{u"es"_s});
    EXPECT_EQ(codes(LanguageChoice::matches(u"ČEŠ", {})), QStringList{u"cs"_s});
    // Codes already chosen are left out, and plain "zh" does not start with "zh-".
    EXPECT_EQ(codes(LanguageChoice::matches(u"zh-", {u"zh-cn"_s})), (QStringList{u"zh-hk"_s, u"zh-tw"_s}));
    // A blank query matches everything, less the chosen two: 62 - 2 = 60.
    EXPECT_EQ(LanguageChoice::matches(u"  ", {u"en"_s, u"de"_s}).size(), 60);
    EXPECT_TRUE(LanguageChoice::matches(u"klingon", {}).isEmpty());
}

TEST(LanguageChoice, WritingDirectionFollowsTheFirstLetter)
{
    struct Case { QString text; bool rtl; };
    // Digits, punctuation and spaces are passed over until a letter decides; without one the text
    // counts as left to right. The Phoenician letter is a surrogate pair and has to be read as one
    // code point.
    const Case cases[] = {
        {QStringLiteral("2024, שלום"), true},
        {QStringLiteral("«مرحبا»"), true},
        {QString::fromUtf8("\xF0\x90\xA4\x80"), true}, // U+10900, Phoenician
        {QStringLiteral("hello שלום"), false},
        {QStringLiteral("٣ abc"), false}, // an Arabic digit does not decide
        {QStringLiteral("12 — !?"), false},
        {QString(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LanguageChoice::isRightToLeft(c.text), c.rtl) << c.text.toStdString();
}

TEST(LanguageDetection, SuggestsASupportedLocaleOfTheDetectedLanguage)
{
    // The order matters: de_DE stands first but de_AT sorts first, so the expected results show
    // which of the two decides.
    const QStringList german{u"de_DE"_s, u"de_CH"_s, u"en_US"_s, u"de_AT"_s};
    const QMap<QString, double> sure{{u"de"_s, 0.9}, {u"en"_s, 0.05}};
    const auto suggest = [&](const QString &text, const QString &selected, const QMap<QString, double> &hypotheses) {
        return LanguageDetection::suggestion(text, selected, german, hypotheses);
    };
    const QString text = germanDictation();
    // No German locale has the region US, so the one that sorts first is taken. With en_CH
    // selected the region carries over to de_CH. A region in the hypothesis itself, as in "de-CH",
    // has no influence.
    EXPECT_EQ(suggest(text, u"en_US"_s, sure), (LanguageDetection::Suggestion{u"de"_s, u"de_AT"_s}));
    EXPECT_EQ(suggest(text, u"en_CH"_s, sure)->suggestedLocale, u"de_CH"_s);
    EXPECT_EQ(suggest(text, u"en"_s, {{u"de-CH"_s, 0.9}}), (LanguageDetection::Suggestion{u"de-CH"_s, u"de_AT"_s}));

    // The threshold of 0.85 is itself enough.
    EXPECT_TRUE(suggest(text, u"en_US"_s, {{u"de"_s, 0.85}}).has_value());
    EXPECT_FALSE(suggest(text, u"en_US"_s, {{u"de"_s, 0.849}}).has_value());
    // NaN compares false with everything, so a check that only rejects values below the threshold
    // would let it pass.
    EXPECT_FALSE(suggest(text, u"en_US"_s, {{u"de"_s, std::nan("")}}).has_value());
    EXPECT_FALSE(suggest(text, u"en_US"_s, {}).has_value());
    EXPECT_FALSE(suggest(text, u"de_DE"_s, sure).has_value());                 // already German
    EXPECT_FALSE(suggest(text, u"en_US"_s, {{u"fr"_s, 0.99}}).has_value());    // no French recogniser
    EXPECT_FALSE(suggest(text, u"en_US"_s, {{u"und"_s, 0.99}}).has_value());   // no language code
    // Equal probabilities: the identifier that sorts first wins.
    EXPECT_EQ(suggest(text, u"de_DE"_s, {{u"en"_s, 0.9}, {u"de"_s, 0.9}}), std::nullopt);
    // Both languages have a locale on offer here, so the detected language shows which one won the
    // tie. Above, the win of "de" meets a German selection and ends in no suggestion.
    EXPECT_EQ(suggest(text, u"fr_FR"_s, {{u"en"_s, 0.9}, {u"de"_s, 0.9}})->detectedLanguage, u"de"_s);

    // Together with its white space this is 42 units, so counting before trimming would let it
    // through.
    const QString thirtyNine = QStringLiteral("\t") + QString(39, u'ä') + QStringLiteral("  ");
    EXPECT_FALSE(suggest(thirtyNine, u"en_US"_s, sure).has_value());
    // The two spaces are now inside the text, so trimming leaves 39 + 2 + 1 = 42 characters.
    EXPECT_TRUE(suggest(thirtyNine + u'ä', u"en_US"_s, sure).has_value());
    // Characters, not UTF-16 units: 39 accented letters written with combining marks are still 39.
    EXPECT_FALSE(suggest(QString(39, u'a').replace(u"a"_s, u"a\u0308"_s), u"en_US"_s, sure).has_value());
}

TEST(LanguageDetection, ReadsLanguageCodesFromLocaleIdentifiers)
{
    struct Case { const char *identifier; const char *code; };
    // The code is what stands before the first hyphen or underscore, which is nothing for "_US".
    const Case cases[] = {{"de_CH", "de"}, {"zh-Hans", "zh"}, {"zh_Hant_TW", "zh"}, {"en-US", "en"}, {"fil", "fil"}, {"", ""}, {"_US", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(LanguageDetection::languageCode(QString::fromLatin1(c.identifier)), QString::fromLatin1(c.code)) << c.identifier;
}

TEST(LanguageDetection, HypothesesNameLanguagesWithProbabilities)
{
    // Wraps each call so that the shared promises are checked every time: at most three entries,
    // each above 0 and up to 1. The checks are non-fatal because a lambda that returns a value
    // cannot use the ASSERT forms.
    const auto top = [](const QString &text) {
        const auto hypotheses = LanguageDetection::hypotheses(text);
        EXPECT_LE(hypotheses.size(), 3);
        for (double p : hypotheses)
            EXPECT_TRUE(p > 0 && p <= 1);
        return hypotheses;
    };
    // A missing key gives 0.0, so an undetected language fails the comparison.
    EXPECT_GE(top(germanDictation()).value(u"de"_s), LanguageDetection::confidenceThreshold);
    EXPECT_GE(top(QStringLiteral("שלום לכולם, מה שלומכם היום? אני מקווה שהכל בסדר")).value(u"he"_s), 0.85);
    EXPECT_TRUE(top(QStringLiteral("这是一个中文句子，我们今天去公园散步吧。")).contains(u"zh-Hans"_s));
    // The detector's legacy "no" is named as the platform names Bokmål.
    const auto norwegian = top(QStringLiteral("Jeg gikk til butikken i går for å kjøpe melk og brød, men de hadde "
                                              "dessverre ikke noe igjen. Hva skal vi spise til middag i kveld?"));
    EXPECT_TRUE(norwegian.contains(u"nb"_s)) << norwegian.keys().join(u' ').toStdString();
    EXPECT_FALSE(norwegian.contains(u"no"_s));
    // Text without letters yields no guess at all.
    EXPECT_TRUE(top(QStringLiteral("12345 !!! 678")).isEmpty());
    EXPECT_TRUE(top(QString()).isEmpty());

    // Only the first 500 characters are read.
    QString english;
    // The sentence has 57 characters, so the loop stops at 570 and the first 500 are purely
    // English.
    while (english.size() < 520)
        english += QStringLiteral("The weather is lovely today and we are going for a walk. ");
    // The German part is 20 * 46 = 920 characters, more than the English, and would show up if it
    // were read.
    const QString mixed = english + germanDictation().repeated(20);
    EXPECT_FALSE(top(mixed).contains(u"de"_s));
    EXPECT_TRUE(top(mixed).contains(u"en"_s));

    const auto suggestion = LanguageDetection::suggestion(germanDictation(), u"en_US"_s, {u"de_DE"_s},
                                                          LanguageDetection::hypotheses(germanDictation()));
    EXPECT_EQ(suggestion, (LanguageDetection::Suggestion{u"de"_s, u"de_DE"_s}));
}
