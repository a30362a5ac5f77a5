#include <QuenmarCore/Refinement/LexicalClasses.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quenmar;

namespace {

const QString fixture = QStringLiteral(QUENMAR_REFINEMENT_FIXTURES "/wordnet");

QList<LexicalClass> tagged(const WordNetLexicon &lexicon, const QString &sentence)
{
    return LexicalTagger(lexicon).tag(sentence.split(u' '));
}

constexpr LexicalClass N = LexicalClass::noun;
constexpr LexicalClass V = LexicalClass::verb;
constexpr LexicalClass O = LexicalClass::other;

} // namespace

TEST(WordNetLexicon, ReadsIndexesExceptionsAndCounts)
{
    const WordNetLexicon lexicon(fixture);
    ASSERT_TRUE(lexicon.isAvailable()) << lexicon.status().toStdString();
    EXPECT_TRUE(lexicon.isNoun(u"reports"));
    EXPECT_TRUE(lexicon.isVerb(u"reported"));
    EXPECT_TRUE(lexicon.isVerb(u"stops"));
    EXPECT_FALSE(lexicon.isVerb(u"stopping")); // doubled consonants come from the exception list only
    EXPECT_TRUE(lexicon.isVerb(u"went"));   // the exception list
    EXPECT_TRUE(lexicon.isNoun(u"geese"));
    EXPECT_TRUE(lexicon.isNoun(u"boxes"));
    EXPECT_FALSE(lexicon.isVerb(u"box"));
    EXPECT_FALSE(lexicon.isNoun(u"  1")); // the licence lines are not entries
    EXPECT_EQ(lexicon.verbFrequency(u"calls"), 31);
    EXPECT_EQ(lexicon.nounFrequency(u"calls"), 9);
    EXPECT_EQ(lexicon.nounFrequency(u"stop"), -1);
}

TEST(WordNetLexicon, MissingDatabaseIsReportedUnavailable)
{
    QTemporaryDir empty;
    const WordNetLexicon lexicon(empty.path());
    EXPECT_FALSE(lexicon.isAvailable());
    EXPECT_TRUE(lexicon.status().startsWith(u"Word classes are unavailable")) << lexicon.status().toStdString();
    EXPECT_TRUE(lexicon.status().contains(empty.path()));
    EXPECT_FALSE(lexicon.isNoun(u"call"));
    // Nothing is tagged, so the checks that need word classes stay strict.
    EXPECT_EQ(tagged(lexicon, u"we call jon"_qs), (QList<LexicalClass>{O, O, O}));
}

TEST(LexicalTagger, DecidesFromContextThenFrequency)
{
    const WordNetLexicon lexicon(fixture);
    EXPECT_EQ(tagged(lexicon, u"we call the call"_qs), (QList<LexicalClass>{O, V, O, N}));
    // No deciding neighbour: the corpus counts decide (call is seen more as a verb, report as a noun).
    EXPECT_EQ(tagged(lexicon, u"call report"_qs), (QList<LexicalClass>{V, N}));
    EXPECT_EQ(tagged(lexicon, u"they report to geese"_qs), (QList<LexicalClass>{O, V, O, N}));
    // Unknown words are names or new terms; auxiliaries are verbs; numbers are neither.
    EXPECT_EQ(tagged(lexicon, u"jon does 42"_qs), (QList<LexicalClass>{N, V, O}));
}

TEST(LexicalTagger, InstalledLexicon)
{
    const WordNetLexicon &lexicon = WordNetLexicon::shared();
    if (!lexicon.isAvailable())
        GTEST_SKIP() << lexicon.status().toStdString();
    EXPECT_EQ(tagged(lexicon, u"he never watches the news"_qs), (QList<LexicalClass>{O, O, V, O, N}));
    EXPECT_EQ(tagged(lexicon, u"call jon smyth today"_qs), (QList<LexicalClass>{V, N, N, N}));
}
