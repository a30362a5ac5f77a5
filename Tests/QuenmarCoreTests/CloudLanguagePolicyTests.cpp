/*
 * Checks the rules for language hints and for the dictionary terms chosen as vocabulary, plus the
 * JSON form of a dictionary entry. Hints are checked first for count and repeats, then for their
 * form, each with its own sentence. vocabulary() drops unusable terms and repeats, ranks the rest
 * by whether they occur in the text or the context, and cuts the list at 100. The tests compare
 * whole ordered lists, so a change in ranking shows as well as a lost term.
 */
#include <QuenmarCore/Languages/CloudLanguagePolicy.h>
#include <QuenmarCore/Support/JsonCoding.h>

#include <TestSupport/CodecTesting.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Without a spoken form the written one serves as both, so the entry is matched by its own
// spelling.
PhraseCorrection entry(const QString &written, const QString &spoken = {})
{
    return {QUuid::createUuid(), spoken.isEmpty() ? written : spoken, written};
}

// An empty result means the hints passed; validate() itself returns nothing to compare.
QString validationMessage(const QStringList &hints)
{
    try {
        CloudLanguagePolicy::validate(hints);
    } catch (const NativeIssue &issue) {
        EXPECT_FALSE(issue.unreachable());
        return issue.message();
    }
    return {};
}

} // namespace

TEST(CloudLanguagePolicy, ValidatesLanguageHints)
{
    QStringList sixteen;
    // Builds aa, bb and so on to pp: 16 different hints, each of a valid form, so only the count
    // can matter.
    for (char16_t a = u'a'; sixteen.size() < 16; ++a)
        sixteen.append(QString(2, QChar(a)));
    const QString tooMany = CloudLanguagePolicy::tooManyHintsMessage();
    const QString invalid = CloudLanguagePolicy::invalidHintMessage();
    EXPECT_EQ(tooMany, u"Use up to 16 different language hints, or leave them empty for automatic recognition."_s);
    EXPECT_EQ(invalid, u"Use lowercase language codes such as en, hi or fr. Supported Chinese regional codes are zh-cn, zh-hk and zh-tw."_s);

    struct Case { QStringList hints; QString message; };
    // A repeated hint gets the same sentence as too many. "en" and "EN" are not repeats, because
    // the comparison heeds case, so that row fails on form instead. Two or three lower-case
    // letters pass, and a region passes only for the listed Chinese codes.
    const Case cases[] = {
        {{}, {}},
        {sixteen, {}},
        {sixteen + QStringList{u"zz"_s}, tooMany},
        {{u"en"_s, u"en"_s}, tooMany},
        {{u"EN"_s, u"en"_s, u"en"_s}, tooMany}, // the count is checked before the form
        {{u"en"_s, u"fil"_s, u"zh-hk"_s}, {}},
        {{u"en"_s, u"EN"_s}, invalid},
        {{u"e"_s}, invalid},
        {{u"engl"_s}, invalid},
        {{u"pt-br"_s}, invalid},
        {{u"zh-sg"_s}, invalid},
        {{u"zh-CN"_s}, invalid},
        {{u"é"_s}, invalid},
    };
    for (const auto &c : cases)
        EXPECT_EQ(validationMessage(c.hints), c.message) << c.hints.join(u',').toStdString();
}

TEST(CloudLanguagePolicy, RanksTermsHeardInTheTextFirst)
{
    const QList<PhraseCorrection> dictionary{
        entry(u"Nowhere"_s),
        entry(u"ContextOnly"_s),
        entry(u"QuenmarSync"_s, u"quenmar sync"_s), // present through its spoken form
        entry(u"New York"_s, u"new york"_s),
        entry(u"Also Nowhere"_s),
        entry(u"contextonly"_s), // same term in another case: the earlier one stays
    };
    // Case and punctuation are ignored, so "New-York!" matches "new york" and "Quenmar, sync"
    // matches "quenmar sync". Terms in the text come first, then those in the context, then the
    // rest, each group in dictionary order.
    const auto terms = CloudLanguagePolicy::vocabulary(dictionary, u"Meet me in New-York! Then Quenmar, sync."_s,
                                                       u"about contextonly things"_s);
    EXPECT_EQ(terms, (QStringList{u"QuenmarSync"_s, u"New York"_s, u"ContextOnly"_s, u"Nowhere"_s, u"Also Nowhere"_s}));

    // Whole words only: "new york" is not in "newyorker" nor in "renew yorkshire".
    for (const QString &text : {u"a newyorker"_s, u"renew yorkshire"_s})
        EXPECT_EQ(CloudLanguagePolicy::vocabulary({entry(u"A"_s), entry(u"New York"_s)}, text, std::nullopt),
                  (QStringList{u"A"_s, u"New York"_s}));
    // Combining marks and underscores belong to words; canonically equal spellings match.
    EXPECT_EQ(CloudLanguagePolicy::vocabulary({entry(u"x"_s), entry(u"café_bar"_s)}, u"CAFE\u0301_BAR!"_s, std::nullopt),
              (QStringList{u"café_bar"_s, u"x"_s}));
}

TEST(CloudLanguagePolicy, IgnoresOversizedTextAndContext)
{
    const QList<PhraseCorrection> dictionary{entry(u"first"_s), entry(u"word"_s)};
    // "word " is 5 characters, so this text is exactly 64,000 long. One more and the text is
    // ignored as a whole: had it been cut to size, "word" at its start would still match and rank
    // first.
    const QString longText = u"word "_s + QString(64000 - 5, u'x');
    EXPECT_EQ(CloudLanguagePolicy::vocabulary(dictionary, longText, std::nullopt), (QStringList{u"word"_s, u"first"_s}));
    EXPECT_EQ(CloudLanguagePolicy::vocabulary(dictionary, longText + u'x', std::nullopt), (QStringList{u"first"_s, u"word"_s}));

    // The same rule for the context, at 2,000 characters.
    const QString longContext = u"word "_s + QString(2000 - 5, u'x');
    EXPECT_EQ(CloudLanguagePolicy::vocabulary(dictionary, {}, longContext), (QStringList{u"word"_s, u"first"_s}));
    EXPECT_EQ(CloudLanguagePolicy::vocabulary(dictionary, {}, longContext + u'x'), (QStringList{u"first"_s, u"word"_s}));
}

TEST(CloudLanguagePolicy, SendsOnlyUsableTerms)
{
    const QList<PhraseCorrection> dictionary{
        entry(QString(201, u'a')), entry(QString(200, u'b')), entry(u"a<b"_s), entry(u"a>b"_s), entry(u"two\nlines"_s),
        entry(u"para\u2029graph"_s), entry(u"zero\u200Bwidth"_s), entry(u" \t "_s), entry(u"  padded\u00A0"_s),
    };
    // A term of 200 characters is kept and one of 201 is dropped, not shortened. Angle brackets,
    // line or paragraph breaks and zero-width characters also drop a term, while outer spaces, the
    // no-break space included, are only trimmed.
    EXPECT_EQ(CloudLanguagePolicy::vocabulary(dictionary, {}, std::nullopt), (QStringList{QString(200, u'b'), u"padded"_s}));

    QList<PhraseCorrection> many;
    for (int i = 0; i < 150; ++i)
        many.append(entry(u"term%1"_s.arg(i)));
    const auto terms = CloudLanguagePolicy::vocabulary(many, u"term120 and term149"_s, std::nullopt);
    ASSERT_EQ(terms.size(), 100);
    // Ranking comes before the cut, or term120 and term149 would be lost. Only whole words count:
    // were "term1" found inside "term120", it would stand before term0.
    EXPECT_EQ(terms.mid(0, 3), (QStringList{u"term120"_s, u"term149"_s, u"term0"_s}));
    // The two heard terms and term0 to term97 make up the 100.
    EXPECT_EQ(terms.last(), u"term97"_s);
}

TEST(PhraseCorrection, CodesAllThreeKeys)
{
    const PhraseCorrection correction{QUuid::fromString(u"6f1c2b4e-9a7d-4c3b-8e2f-1a2b3c4d5e6f"_s), u"quen mar"_s, u"Quenmar"_s};
    const QJsonObject json = CodecTesting::recordTree(correction);
    EXPECT_EQ(json, (QJsonObject{{u"id"_s, u"6F1C2B4E-9A7D-4C3B-8E2F-1A2B3C4D5E6F"_s}, {u"spoken"_s, u"quen mar"_s}, {u"written"_s, u"Quenmar"_s}}));
    EXPECT_EQ(Json::decode<PhraseCorrection>(json), correction);
    EXPECT_EQ(Json::decode<QList<PhraseCorrection>>(QJsonArray{json}), QList<PhraseCorrection>{correction});
    // An entry with empty strings still writes all three keys, so it can be read back.
    EXPECT_EQ(Json::decode<PhraseCorrection>(CodecTesting::recordTree(PhraseCorrection{})), PhraseCorrection{});
    for (const QString &key : {u"id"_s, u"spoken"_s, u"written"_s}) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW(Json::decode<PhraseCorrection>(missing), DecodingError) << key.toStdString();
        // Puts the key back with a null value, so this checks that null is refused as well as
        // absence.
        missing.insert(key, QJsonValue::Null);
        EXPECT_THROW(Json::decode<PhraseCorrection>(missing), DecodingError) << key.toStdString();
    }
}
