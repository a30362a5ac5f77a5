/*
 * Checks how corrections made to dictated text become vocabulary suggestions. Word alignment finds
 * what changed, tokens and the vocabulary test decide which changes are worth learning, and the
 * resulting pairs are gathered as candidates per dictation session. A candidate turns into a
 * suggestion once two sessions support it, and a dismissal keeps it from returning. The remaining
 * tests cover the list limits, what happens when a dictionary entry disappears, the validity rules
 * and the JSON form.
 */
#include "QuenmarCore/History/DictationBenchmark.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/TextRules/VocabularyLearning.h"

#include "TestSupport/CodecTesting.h"
#include "TextRulesTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using Pair = VocabularyLearning::Pair;
using Edit = DictationBenchmark::WordEdit;

namespace {
// Runs of spaces yield no empty words, so indices in the expected edits count real words only.
QStringList split(const char *text)
{
    return u8(text).split(u' ', Qt::SkipEmptyParts);
}
} // namespace

// A match or substitution carries an index into the first list and then one into the second. An
// insertion carries only the first-list index of a surplus word, a deletion only the second-list
// index of an absent one. For "a b b c" against "a b c" either b could be the surplus one; the
// expected answer names the earlier, at index 1, and matches the later.
TEST(WordAlignment, editsInReadingOrder)
{
    using DictationBenchmark::wordAlignment;
    EXPECT_EQ(wordAlignment(split("a x c"), split("a b c")), QList<Edit>({Edit::match(0, 0), Edit::substitution(1, 1), Edit::match(2, 2)}));
    EXPECT_EQ(wordAlignment(split("a c"), split("a b c")), QList<Edit>({Edit::match(0, 0), Edit::deletion(1), Edit::match(1, 2)}));
    EXPECT_EQ(wordAlignment(split("a b b c"), split("a b c")),
              QList<Edit>({Edit::match(0, 0), Edit::insertion(1), Edit::match(2, 1), Edit::match(3, 2)}));
    EXPECT_EQ(wordAlignment({}, split("a b")), QList<Edit>({Edit::deletion(0), Edit::deletion(1)}));
    EXPECT_EQ(wordAlignment(split("a"), {}), QList<Edit>({Edit::insertion(0)}));
    EXPECT_EQ(wordAlignment({}, {}), QList<Edit>());
    // 3163 times 3163 is 10,004,569 pairs, just past the limit of ten million, whereas 3162
    // squared would be 9,998,244.
    EXPECT_EQ(issueOf([] { wordAlignment(QStringList(3163, u"a"_qs), QStringList(3163, u"b"_qs)); }),
              u"Benchmark alignment exceeds 10 million token pairs. Evaluate shorter aligned reference sections.");
    // One character more than 1,048,576 bytes. The other list is empty, so the pair limit cannot
    // be what stops this call.
    EXPECT_EQ(issueOf([] { wordAlignment({QString(1'048'577, u'a')}, {}); }), u"Benchmark text exceeds the 1 MiB input limit.");
}

TEST(VocabularyLearning, tokensAndVocabularyLooks)
{
    const auto tokens = VocabularyLearning::tokens(u"\u201CHello,\u201D she said. ... Then (O\u2019Brien) left!\u201D -");
    ASSERT_EQ(tokens.size(), 6);
    EXPECT_EQ(tokens[0], (VocabularyLearning::Token{u"\u201CHello,\u201D"_qs, u"Hello"_qs, u"hello"_qs, false}));
    EXPECT_TRUE(tokens[2].endsSentence) << "said. ends the sentence and the dots after it add nothing";
    EXPECT_EQ(tokens[4].core, u"O\u2019Brien");
    EXPECT_TRUE(tokens[5].endsSentence);
    // Long input is cut, not refused: 600 words come back as 513 tokens.
    EXPECT_EQ(VocabularyLearning::tokens(QStringList(600, u"w"_qs).join(u' ')).size(), 513);

    // The flag says whether the word starts a sentence. A leading capital means something only
    // when it does not, which is why "John" appears twice with opposite answers. A capital, hyphen
    // or dot inside the word counts in either position, but a leading hyphen or digits alone do
    // not.
    const std::tuple<const char *, bool, bool> looks[] = {
        {"iPhone", true, true}, {"John", false, true}, {"John", true, false}, {"co-op", true, true},
        {"node.js", true, true}, {"-ab", false, false}, {"123", false, false}, {"hello", false, false},
    };
    for (const auto &[word, start, expected] : looks)
        EXPECT_EQ(VocabularyLearning::looksLikeVocabulary(u8(word), start), expected) << word;
}

TEST(VocabularyLearning, pairsFromOneCorrection)
{
    const auto pairs = [](const char *before, const char *after, const QList<PhraseCorrection> &dict = {}) {
        return VocabularyLearning::pairs(u8(before), u8(after), dict);
    };
    // Two words change here, but "I" opens the sentence and its capital is no evidence of
    // vocabulary, so one pair is left.
    EXPECT_EQ(pairs("i use iphone daily", "I use iPhone daily"), QList<Pair>({{u"iphone"_qs, u"iPhone"_qs}}));
    EXPECT_EQ(pairs("hello, world", "hello world"), QList<Pair>());
    EXPECT_EQ(pairs("we met john yesterday", "we met John yesterday"), QList<Pair>({{u"john"_qs, u"John"_qs}}));
    EXPECT_EQ(pairs("john said hi", "John said hi"), QList<Pair>());
    EXPECT_EQ(pairs("it ends. john said hi", "it ends. John said hi"), QList<Pair>());
    // Digits and the signs @, /, _ and . mark a word as code, and such a word is not learned
    // although each of these has a capital.
    for (const char *code : {"Version2", "Me@Home", "Src/Main", "Snake_Case", "Node.Js"})
        EXPECT_EQ(pairs("we use thing today", qPrintable(u"we use " + u8(code) + u" today")), QList<Pair>()) << code;
    // One word may become two: the run between the matching "a" and "c" is taken as a single pair.
    // In the next case a run of five changed words gives nothing.
    EXPECT_EQ(pairs("a b c d e f", "a X Y c d e f"), QList<Pair>({{u"b"_qs, u"X Y"_qs}}));
    EXPECT_EQ(pairs("we saw one two three four five here", "we saw Alpha Beta Gamma Delta Epsilon here"), QList<Pair>());
    EXPECT_EQ(pairs("we saw the Thing here", "we saw here"), QList<Pair>()) << "deleted words";
    EXPECT_EQ(pairs("we saw here", "we saw Thing here"), QList<Pair>()) << "added words";
    // The dictionary entry is compared without regard to case or punctuation, so "John!" is enough
    // to stop the pair for "john".
    EXPECT_EQ(pairs("we met john", "we met John", corrections({{"John!", "Jon"}})), QList<Pair>());
    EXPECT_EQ(pairs("we met john and john", "we met John and John"), QList<Pair>({{u"john"_qs, u"John"_qs}}))
        << "the same pair once";

    // Sixty different corrections, each fenced by an unchanged "x" so that neighbours do not merge
    // into one long run. The names differ by letters, since digits would have them refused as
    // code; i = 27 gives "namebb". Only 50 pairs may come out.
    QStringList before, after;
    for (int i = 0; i < 60; ++i) {
        before << u"x"_qs << QString(u"name" + QString(QChar(u'a' + i % 26)) + QString(QChar(u'a' + i / 26)));
        after << u"x"_qs << QString(u"Name" + QString(QChar(u'a' + i % 26)) + QString(QChar(u'a' + i / 26)));
    }
    EXPECT_EQ(VocabularyLearning::pairs(before.join(u' '), after.join(u' '), {}).size(), 50);
}

TEST(VocabularyLearning, candidatesAcrossDictations)
{
    VocabularyLearning v;
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    const QList<Pair> pair{{u"iphone"_qs, u"iPhone"_qs}};
    v.replace(pair, first, Date{10});
    // The same dictation corrected again must not count as a second witness, so the session list
    // stays at one and nothing is suggested yet.
    v.replace(pair, first, Date{11});
    ASSERT_EQ(v.candidates.size(), 1);
    EXPECT_EQ(v.candidates[0].sessionIDs, QList<QUuid>{first});
    EXPECT_TRUE(v.suggestions().isEmpty());
    // A second session reaches the threshold, and the candidate takes over the newer date.
    v.replace(pair, second, Date{12});
    ASSERT_EQ(v.suggestions().size(), 1);
    EXPECT_EQ(v.suggestions()[0].lastSeenAt, Date{12});

    // Ten sessions have now seen the pair, yet only eight ids are kept. The date still moves on,
    // to 20 + 7 = 27.
    for (int i = 0; i < 8; ++i)
        v.replace(pair, QUuid::createUuid(), Date{20.0 + i});
    EXPECT_EQ(v.candidates[0].sessionIDs.size(), 8);
    EXPECT_EQ(v.candidates[0].lastSeenAt, Date{27});

    // Re-correcting a dictation withdraws what it contributed.
    VocabularyLearning w;
    w.replace(pair, first, Date{1});
    // An empty list for a known session first withdraws that session's support; a candidate left
    // with no session is removed.
    w.replace({}, first, Date{2});
    EXPECT_TRUE(w.candidates.isEmpty());

    // Dismissed pairs never come back.
    w.replace(pair, first, Date{3});
    w.replace(pair, second, Date{4});
    const QUuid id = w.candidates[0].id;
    // Dismissing removes the candidate and remembers its key. The second call therefore finds no
    // such id and throws, and a later sighting in a fresh session is ignored.
    w.dismiss(id);
    EXPECT_EQ(issueOf([&] { w.dismiss(id); }), u"This suggestion is no longer available.");
    w.replace(pair, QUuid::createUuid(), Date{5});
    EXPECT_TRUE(w.candidates.isEmpty());
    EXPECT_EQ(w.dismissed, QStringList{VocabularyLearning::key(u"iphone", u"iPhone")});
}

TEST(VocabularyLearning, boundedLists)
{
    VocabularyLearning v;
    // Sixty pairs from sixty sessions exceed the limit of 50, so the ten oldest, w0 to w9, drop
    // out and the newest comes first.
    for (int i = 0; i < 60; ++i)
        v.observe({{QString(u"w" + QString::number(i)), QString(u"W" + QString::number(i))}}, QUuid::createUuid(), Date{double(i)});
    ASSERT_EQ(v.candidates.size(), 50);
    EXPECT_EQ(v.candidates.first().recognized, u"w59") << "most recent first";
    EXPECT_EQ(v.candidates.last().recognized, u"w10");

    // The 201st key pushes out k0. Dismissing k5 again moves it to the end instead of adding a
    // copy, so the size stays 200 and k1 remains the oldest.
    for (int i = 0; i < 201; ++i)
        v.dismissSnippet(QString(u"k" + QString::number(i)));
    v.dismissSnippet(u"k5"_qs);
    EXPECT_EQ(v.dismissedSnippets.size(), 200);
    EXPECT_EQ(v.dismissedSnippets.first(), u"k1");
    EXPECT_EQ(v.dismissedSnippets.last(), u"k5");

    const QUuid keep = QUuid::createUuid(), drop = QUuid::createUuid();
    VocabularyLearning r;
    r.observe({{u"a"_qs, u"A"_qs}}, keep, Date{1});
    r.observe({{u"a"_qs, u"A"_qs}, {u"b"_qs, u"B"_qs}}, drop, Date{2});
    // Sessions outside the given list lose their say: "b" came only from the dropped one and
    // vanishes, while "a" survives with its remaining session.
    r.retainSessions({keep});
    ASSERT_EQ(r.candidates.size(), 1);
    EXPECT_EQ(r.candidates[0].sessionIDs, QList<QUuid>{keep});
}

TEST(VocabularyLearning, forgetLearnedEntries)
{
    const auto dictionary = corrections({{"iphone", "iPhone"}});
    VocabularyLearning v;
    v.learned.insert(Json::uuidText(dictionary[0].id), VocabularyLearning::key(u"iphone", u"iPhone"));
    // This id belongs to no dictionary entry, as if the user had deleted a learned word. Its key
    // must move to the dismissed list so that it is not suggested again. That key is already
    // there, so it shifts to the end and is not doubled.
    v.learned.insert(Json::uuidText(QUuid::createUuid()), u"gone\u001FGone"_qs);
    v.dismissed = {u"gone\u001FGone"_qs, u"other"_qs};
    v.forgetLearned(dictionary);
    EXPECT_EQ(v.learned.size(), 1);
    EXPECT_EQ(v.dismissed, QStringList({u"other"_qs, u"gone\u001FGone"_qs}));
}

TEST(VocabularyLearning, validation)
{
    VocabularyLearning valid;
    // The candidate made here is needed by the entries below that change candidates[0].
    valid.observe({{u"a"_qs, u"A"_qs}}, QUuid::createUuid(), Date{1});
    valid.learned.insert(Json::uuidText(QUuid::createUuid()), u"a\u001FA"_qs);
    EXPECT_NO_THROW(valid.validate());

    const QString invalid = QStringLiteral("Vocabulary suggestions are invalid.");
    // Each function spoils one rule: a learned id that is no UUID, a repeated candidate, missing
    // or repeated sessions, an overlong text or key, a repeated dismissal, an empty snippet key.
    const std::function<void(VocabularyLearning &)> breaks[] = {
        [](VocabularyLearning &v) { v.learned.insert(u"not-a-uuid"_qs, u"x"_qs); },
        [](VocabularyLearning &v) { v.candidates.append(v.candidates[0]); },
        [](VocabularyLearning &v) { v.candidates[0].sessionIDs.clear(); },
        [](VocabularyLearning &v) { v.candidates[0].sessionIDs.append(v.candidates[0].sessionIDs[0]); },
        [](VocabularyLearning &v) { v.candidates[0].corrected = QString(201, u'x'); },
        [](VocabularyLearning &v) { v.dismissed = {u"x"_qs, u"x"_qs}; },
        [](VocabularyLearning &v) { v.dismissed = {QString(402, u'x')}; },
        [](VocabularyLearning &v) { v.dismissedSnippets = {QString()}; },
    };
    for (const auto &brk : breaks) {
        // Every case starts from a new copy, so a failure comes from one fault alone and not from
        // those before it.
        VocabularyLearning broken = valid;
        brk(broken);
        EXPECT_EQ(issueOf([&] { broken.validate(); }), invalid);
    }
}

TEST(VocabularyLearning, jsonForm)
{
    VocabularyLearning v;
    v.observe({{u"a"_qs, u"A"_qs}}, QUuid::createUuid(), Date{1.5});
    v.dismissed = {u"x"_qs};
    v.learned.insert(Json::uuidText(QUuid::createUuid()), u"a\u001FA"_qs);
    v.dismissedSnippets = {u"hello there"_qs};
    const QByteArray bytes = CodecTesting::expectRoundTrip(v);
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical and say nothing
    // about the order in the bytes.
    EXPECT_EQ(CodecTesting::tree(bytes).toObject().keys(),
              QStringList({u"candidates"_qs, u"dismissed"_qs, u"dismissedSnippets"_qs, u"learned"_qs}));
    EXPECT_EQ(CodecTesting::tree(bytes)[u"candidates"][0].toObject().keys(),
              QStringList({u"corrected"_qs, u"id"_qs, u"lastSeenAt"_qs, u"recognized"_qs, u"sessionIDs"_qs}));

    // Data without "learned" and "dismissedSnippets" still loads, with both empty. That tolerance
    // covers absence only: an explicit null is refused below, as are a missing "dismissed" and a
    // candidate without "lastSeenAt".
    const auto decoded = Json::decode<VocabularyLearning>(QByteArray(R"({"candidates":[],"dismissed":[]})"));
    EXPECT_TRUE(decoded.learned.isEmpty());
    EXPECT_TRUE(decoded.dismissedSnippets.isEmpty());
    for (const char *broken : {R"({"candidates":[]})", R"({"candidates":[],"dismissed":[],"learned":null})",
                               R"({"candidates":[{"id":"6F3B3E52-8C1B-4B7E-9C8E-1D2A3B4C5D6E","recognized":"a","corrected":"A","sessionIDs":[]}],"dismissed":[]})"})
        EXPECT_THROW(Json::decode<VocabularyLearning>(QByteArray(broken)), DecodingError) << broken;
}
