/*
 * These tests pin the word-level checks that compare a raw text, the reference, with its
 * cleaned-up output. Text is first cut into sentence ranges and lexical tokens. Signatures of
 * negative sentences, tense checks and token similarity then decide whether the wording survived.
 * Vocabulary and context arrive as a CleanupEvidence, which may join split words or respell the
 * reference before the comparison. Results that depend on verb or noun tags need the shared
 * WordNet lexicon, so those tests skip or change their expectation when it cannot be loaded.
 */
#include "RefinementTesting.h"

#include <QuenmarCore/Refinement/LexicalClasses.h>
#include <QuenmarCore/Refinement/TextRefinementPolicy.h>

#include <gtest/gtest.h>

using namespace quenmar;
namespace P = quenmar::TextRefinementPolicy;

namespace {

// Turns UTF-16 literals into a QStringList, so expected values can be written as short u"" lists
// and compared directly with the policy's results.
QStringList words(std::initializer_list<const char16_t *> list)
{
    QStringList result;
    for (const char16_t *w : list)
        result.append(QString::fromUtf16(w));
    return result;
}

// Evidence made of vocabulary terms alone. The second argument is the surrounding context text,
// and nullopt leaves it out, so a join or respelling seen with this helper can come only from the
// terms.
CleanupEvidence vocabulary(QStringList terms)
{
    return CleanupEvidence(std::move(terms), std::nullopt);
}

} // namespace

TEST(SentenceRanges, CutsOnlyOutsideLiteralsAndNumbers)
{
    // A range is a start and a length. The second one starts at 6, on the space, so the ranges
    // cover the text without gaps and the space belongs to the sentence after it.
    EXPECT_EQ(P::sentenceRanges(u"Hello. World"), (QList<TextRange>{{0, 6}, {6, 6}}));
    EXPECT_EQ(P::sentenceRanges(u"No end"), (QList<TextRange>{{0, 6}}));
    // Empty text still gives one range, of length zero, so the list is not empty even here.
    EXPECT_EQ(P::sentenceRanges(u""), (QList<TextRange>{{0, 0}}));
    // The cuts fall after "km." and after the semicolon, which makes three ranges. The points
    // inside 3.5, the web address and the backticks do not cut.
    EXPECT_EQ(P::sentenceRanges(u"Walk 3.5 km. See www.a.org/x.html now; `a.b` ok").size(), 3);
    // A terminator at the very end leaves an empty last range at 5, so the number of ranges can
    // exceed the number of sentences by one.
    EXPECT_EQ(P::sentenceRanges(u"Done."), (QList<TextRange>{{0, 5}, {5, 0}}));
    // Danda and double danda end a sentence as a full stop does, and a newline cuts too. Lengths
    // count UTF-16 units, vowel signs included: the first word has four, and its danda makes five.
    // The newline belongs to the range it closes, hence {13, 3}.
    EXPECT_EQ(P::sentenceRanges(u"नहीं। ठीक है॥ a\nb"), (QList<TextRange>{{0, 5}, {5, 8}, {13, 3}, {16, 1}}));
}

TEST(NegativeSignatures, WordsAndTenseOfNegativeSentences)
{
    // A signature is the lower-cased words in order, then the "|tense|" marker, then one entry for
    // each form of "be". "said" adds no entry, so the marker stands last here.
    EXPECT_EQ(P::negativeSignatures(u"I never said that."),
              (QList<QStringList>{words({u"i", u"never", u"said", u"that", u"|tense|"})}));
    // "The" is dropped, and "is" leaves the word part to come back as "be:present" behind the
    // marker.
    EXPECT_EQ(P::negativeSignatures(u"The door is not open"),
              (QList<QStringList>{words({u"door", u"not", u"open", u"|tense|", u"be:present"})}));
    // Signatures are made per sentence, not per negation: the second sentence has two "not" and
    // still counts once, and the first has none and gives nothing.
    EXPECT_EQ(P::negativeSignatures(u"It was fine. We were not there, and I am not sure.").size(), 1);
    // Seven words remain once "were" and "am" are taken out, so mid(7) starts at the marker. The
    // two verbs then appear as one past and one present entry.
    EXPECT_EQ(P::negativeSignatures(u"We were not there and I am not sure.").first().mid(7),
              words({u"|tense|", u"be:past", u"be:present"}));
    EXPECT_TRUE(P::negativeSignatures(u"All good here.").isEmpty());
}

TEST(NegativeSignatures, TaggedVerbsAreReduced)
{
    // Reducing a verb to its base form depends on the lexicon's tags. Without it the expectations
    // below do not apply, so the test is skipped with the lexicon's own status as the reason.
    if (!WordNetLexicon::shared().isAvailable())
        GTEST_SKIP() << WordNetLexicon::shared().status().toStdString();
    const QList<QStringList> signatures = P::negativeSignatures(u"He never watches it. She never flies. It never passes. He never goes. The bus is not here.");
    // An assertion rather than an expectation, because the at() calls below need all five entries
    // to exist.
    ASSERT_EQ(signatures.size(), 5);
    EXPECT_EQ(signatures.at(0), words({u"he", u"never", u"watch", u"it", u"|tense|"}));
    EXPECT_EQ(signatures.at(1), words({u"she", u"never", u"fly", u"|tense|"}));
    EXPECT_EQ(signatures.at(2), words({u"it", u"never", u"pass", u"|tense|"}));
    EXPECT_EQ(signatures.at(3), words({u"he", u"never", u"go", u"|tense|"}));
    // "bus" keeps its s: the reduction applies to tagged verbs and not to whatever ends in that
    // letter.
    EXPECT_EQ(signatures.at(4), words({u"bus", u"not", u"here", u"|tense|", u"be:present"}));
    // A verb's -s and its base form give one signature: "doesn't send" matches "do not send".
    EXPECT_TRUE(P::negativeSignaturesMatch(P::negativeSignatures(u"He doesn't sends it."),
                                           P::negativeSignatures(u"He does not send it.")));
}

TEST(NegativeSignatures, Matching)
{
    const QList<QStringList> said{words({u"i", u"never", u"said", u"|tense|"})};
    const QList<QStringList> says{words({u"i", u"never", u"says", u"|tense|"})};
    // The order of the arguments matters. A past "said" on the first side accepts "says" on the
    // second, while the swapped call below is refused.
    EXPECT_TRUE(P::negativeSignaturesMatch(said, says));
    EXPECT_FALSE(P::negativeSignaturesMatch(says, said));
    // A negative sentence with no counterpart is a mismatch, whereas two empty lists match.
    EXPECT_FALSE(P::negativeSignaturesMatch(said, {}));
    EXPECT_TRUE(P::negativeSignaturesMatch({}, {}));
    // One extra word, "it", is enough to break the match, so signatures are compared as whole word
    // lists.
    EXPECT_FALSE(P::negativeSignaturesMatch(said, {words({u"i", u"never", u"said", u"it", u"|tense|"})}));
}

TEST(TenseChecks, PresentFormsAndTenseKept)
{
    // The results are candidates built by spelling, not checked words: taking off "ed" gives walk
    // and walks, taking off "d" gives walke and walkes.
    EXPECT_EQ(P::presentForms(u"walked"_qs), words({u"walk", u"walks", u"walke", u"walkes"}));
    // A stem in i also yields the y forms. "carries" is reached by both routes and stays in the
    // list twice, so duplicates are not removed.
    EXPECT_EQ(P::presentForms(u"carried"_qs), words({u"carri", u"carris", u"carrie", u"carries", u"carry", u"carries"}));
    // A doubled final consonant adds the single-letter stem: stopp leads to stop and stops.
    EXPECT_EQ(P::presentForms(u"stopped"_qs), words({u"stopp", u"stopps", u"stoppe", u"stoppes", u"stop", u"stops"}));
    EXPECT_EQ(P::presentForms(u"went"_qs), words({u"go", u"goes"}));
    // With no letter or just one before "ed" there is no usable stem, so "ed" and "bed" give
    // nothing. "Walked" gives nothing either: callers must pass lower-case words.
    EXPECT_TRUE(P::presentForms(u"ed"_qs).isEmpty());
    EXPECT_TRUE(P::presentForms(u"bed"_qs).isEmpty());
    EXPECT_TRUE(P::presentForms(u"Walked"_qs).isEmpty());
    EXPECT_EQ(P::irregularPast().size(), 29);
    // The reverse table goes from a present form, the -s form included, to the list of its past
    // forms.
    EXPECT_EQ(P::irregularPresent().value(u"sends"_qs), words({u"sent"}));

    // "sent" is a free past form and the output has only "send", so the tense is lost. In the next
    // check "did" stands on both sides and nothing changes.
    EXPECT_FALSE(P::tenseKept(words({u"i", u"sent", u"it"}), words({u"i", u"send", u"it"})));
    EXPECT_TRUE(P::tenseKept(words({u"i", u"did", u"not", u"send", u"it"}), words({u"i", u"did", u"not", u"send", u"it"})));
    // After "to" or a modal a verb stands in its base form: no free past occurrence.
    EXPECT_TRUE(P::tenseKept(words({u"want", u"to", u"walked"}), words({u"want", u"to", u"walk"})));
    EXPECT_FALSE(P::tenseKept(words({u"we", u"walked", u"home"}), words({u"we", u"walk", u"home"})));
    // A reference without words has no past form to lose, so it accepts whatever the output says.
    EXPECT_TRUE(P::tenseKept({}, words({u"anything"})));
}

TEST(LexicalTokens, NamesAndCanonicalForms)
{
    // The flag marks a capitalised word inside a sentence as a name. "We" and "Then" open their
    // sentences, so their capitals prove nothing and the flag stays false.
    const QList<P::LexicalToken> tokens = P::lexicalTokens(u"We flew to Lisbon and Porto. Then");
    const QList<P::LexicalToken> expected{{u"we"_qs, false}, {u"flew"_qs, false}, {u"to"_qs, false}, {u"lisbon"_qs, true},
                                          {u"and"_qs, false}, {u"porto"_qs, true}, {u"then"_qs, false}};
    EXPECT_EQ(tokens, expected);
    // "I" is capitalised in mid-sentence but is not taken for a name.
    EXPECT_EQ(P::lexicalTokens(u"so I went"), (QList<P::LexicalToken>{{u"so"_qs, false}, {u"i"_qs, false}, {u"went"_qs, false}}));
    // Accents are folded away, so a text with and one without them give equal tokens.
    EXPECT_EQ(P::lexicalTokens(u"Café"), (QList<P::LexicalToken>{{u"cafe"_qs, false}}));
    EXPECT_EQ(P::lexicalTokens(u"see Lisbon’s"), P::lexicalTokens(u"see Lisbon's"));
    // The possessive ending is cut off and the name flag survives the cut.
    EXPECT_EQ(P::lexicalTokens(u"see Lisbon’s").last(), (P::LexicalToken{u"lisbon"_qs, true}));
    // Contractions lose their ending, so "it's" becomes "it" and "we'll" becomes "we". "can't"
    // splits into "can" and "not", which keeps the negation visible.
    EXPECT_EQ(P::lexicalTokens(u"it's we'll can't"),
              (QList<P::LexicalToken>{{u"it"_qs, false}, {u"we"_qs, false}, {u"can"_qs, false}, {u"not"_qs, false}}));
}

TEST(LexicalTokens, Similarity)
{
    EXPECT_EQ(P::lexicalDistance(u"colour", u"color"), 1);
    EXPECT_EQ(P::lexicalDistance(u"there", u"three"), 1); // one transposition
    EXPECT_EQ(P::lexicalDistance(u"", u"abc"), 3);
    EXPECT_EQ(P::lexicalDistance(u"walk", u"walking"), 3);
    // Distance alone does not decide. "walk" and "walking" are three edits apart and similar,
    // while "cat" and "cut" or "house" and "mouse" are one apart and not. Two empty strings are
    // not similar either.
    const std::vector<std::tuple<const char16_t *, const char16_t *, bool>> cases{
        {u"colour", u"color", true},   {u"there", u"three", true},  {u"walk", u"walking", true},
        {u"running", u"runs", false},  {u"cat", u"cut", false},     {u"house", u"mouse", false},
        {u"", u"", false},             {u"deployment", u"deploymnet", true},
    };
    for (const auto &[a, b, similar] : cases)
        EXPECT_EQ(P::lexicallySimilar(a, b), similar) << QString::fromUtf16(a).toStdString();
}

TEST(LexicalTokens, EvidenceJoinsTokens)
{
    // Tokenises both texts, lets the evidence rewrite the reference tokens, and returns the words
    // without their name flags.
    auto joined = [](const char16_t *reference, const char16_t *output, const CleanupEvidence &evidence) {
        QStringList result;
        for (const P::LexicalToken &t : P::lexicalEvidenceTokens(P::lexicalTokens(reference), P::lexicalTokens(output), evidence))
            result.append(t.word);
        return result;
    };
    EXPECT_EQ(joined(u"we use open ai", u"We use OpenAI.", vocabulary({u"OpenAI"_qs})), words({u"we", u"use", u"openai"}));
    // The joined "tessreact" differs from the term by one swap of neighbouring letters, which a
    // capitalised term tolerates.
    EXPECT_EQ(joined(u"tess react rocks", u"Tesseract rocks.", vocabulary({u"Tesseract"_qs})), words({u"tesseract", u"rocks"}));
    // Context names count as evidence too.
    EXPECT_EQ(joined(u"ask jon athan", u"Ask Jonathan.", CleanupEvidence({}, u"Thanks, Jonathan"_qs)), words({u"ask", u"jonathan"}));
    // Lower-case terms join only exactly; digits and five words never join; absent keys change nothing.
    EXPECT_EQ(joined(u"tess react", u"tesseract", vocabulary({u"tesseract"_qs})), words({u"tess", u"react"}));
    EXPECT_EQ(joined(u"gpt 4", u"gpt4", vocabulary({u"GPT4"_qs})), words({u"gpt", u"4"}));
    EXPECT_EQ(joined(u"a b c d e", u"abcde", vocabulary({u"A B C D E"_qs})), words({u"a", u"b", u"c", u"d", u"e"}));
    // The term is in the vocabulary, but the output still writes two words, so there is no joined
    // token to adopt.
    EXPECT_EQ(joined(u"open ai", u"open ai", vocabulary({u"OpenAI"_qs})), words({u"open", u"ai"}));
    // An exact rewrite of one token clears its name flag.
    EXPECT_FALSE(P::lexicalEvidenceTokens(P::lexicalTokens(u"ask Quenmar"), P::lexicalTokens(u"quenmar"), vocabulary({u"Quenmar"_qs}))
                     .last()
                     .name);
}

TEST(ContentSupport, OrderedContentUnchanged)
{
    // Each row is reference, output and verdict. Dropping "um", the "like" of "should like ship"
    // or a doubled "I" passes, but dropping or adding "really" fails. An empty output passes only
    // for an empty reference.
    const std::vector<std::tuple<const char16_t *, const char16_t *, bool>> cases{
        {u"I will call you", u"I would call you", false},
        {u"I call you", u"I will call you", false},
        {u"I called you", u"I will call you", false},
        {u"Send the report to Lisbon and Porto", u"Send the report to Porto and Lisbon", false},
        {u"I go home", u"I did go home", true},
        {u"Um, I think so", u"I think so", true},
        {u"I really like it", u"I like it", false},
        {u"I like it", u"I really like it", false},
        {u"I like the colour", u"I like the color", true},
        {u"I I think so", u"I think so", true},
        {u"Fly to Lisbon", u"Fly to Boston", false},
        {u"I went home", u"I go home", false},
        {u"we needs a summary feature", u"We need a summary feature.", true},
        {u"so um we should like ship it", u"So we should ship it.", true},
        {u"We ship on Monday", u"", false},
        {u"", u"", true},
    };
    for (const auto &[reference, output, expected] : cases)
        EXPECT_EQ(P::orderedContentUnchanged(reference, output, CleanupEvidence::empty()), expected)
            << QString::fromUtf16(reference).toStdString() << " / " << QString::fromUtf16(output).toStdString();
    // Without the tense step, "go" still pairs with "went" through the irregular table.
    EXPECT_TRUE(P::lexicalContentSupported(u"I went home", u"I go home", CleanupEvidence::empty()));
    // tenseKept refuses this same pair above, so support alone does not show that the tense
    // survived.
    EXPECT_TRUE(P::lexicalContentSupported(u"I sent it", u"I send it", CleanupEvidence::empty()));
}

TEST(SpellingReference, RespellsOnlyWhatTheEvidenceSupports)
{
    // The first row below depends on word tags, so its expected text is chosen by whether the
    // lexicon loaded.
    const bool tagged = WordNetLexicon::shared().isAvailable();
    struct Case
    {
        QStringList vocabulary;
        QString input;
        QString output;
        QString reference;
    };
    // A refused respelling returns the input unchanged. "kube ctl" joins to the term without an
    // edit and is accepted, but "kubectal" stays although it is one letter away.
    const QList<Case> cases{
        // One span, one edit, surplus one; "jon" and "smyth" are unknown words, tagged as nouns.
        {{u"Jon Smythe"_qs}, u"call jon smyth today"_qs, u"Call Jon Smythe today."_qs,
         tagged ? u"call Jon Smythe today"_qs : u"call jon smyth today"_qs},
        {{u"kubectl"_qs}, u"run kube ctl now"_qs, u"Run kubectl now."_qs, u"run kubectl now"_qs},
        {{u"kubectl"_qs}, u"run kubectal now"_qs, u"Run kubectl now."_qs, u"run kubectal now"_qs},
        // Twice more in the output, one span in the input: nothing.
        {{u"Smythe"_qs}, u"ask smyth"_qs, u"Ask Smythe, Smythe."_qs, u"ask smyth"_qs},
        // Overlapping candidates cancel each other.
        {{u"Jon"_qs, u"Jon Smythe"_qs}, u"call jon smyth today"_qs, u"Call Jon Smythe today."_qs, u"call jon smyth today"_qs},
        {{u"not Smith"_qs}, u"call not smith"_qs, u"Call not Smith."_qs, u"call not smith"_qs},
        {{u"Smith2"_qs}, u"call smith2"_qs, u"Call Smith2."_qs, u"call smith2"_qs},
        {{u"A B C D E"_qs}, u"a b c d e"_qs, u"A B C D E"_qs, u"a b c d e"_qs},
        // Inside a link or a quoted string nothing is respelled.
        {{u"Kubectl"_qs}, u"see www.kubectl.io and \"kubectl\""_qs, u"See www.Kubectl.io and \"Kubectl\" Kubectl"_qs,
         u"see www.kubectl.io and \"kubectl\""_qs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(P::spellingReference(c.input, c.output, vocabulary(c.vocabulary)), c.reference) << c.input.toStdString();
    // Without evidence the output's capital J is no reason to respell the input.
    EXPECT_EQ(P::spellingReference(u"call jon"_qs, u"Call Jon"_qs, CleanupEvidence::empty()), u"call jon"_qs);
}

TEST(SpellingReference, OneSpellingEdit)
{
    EXPECT_TRUE(P::oneSpellingEdit(u"smyth", u"smythe"));
    EXPECT_TRUE(P::oneSpellingEdit(u"smith", u"smyth"));
    // Two edits, i to y and an added e, are one too many, although each passes alone above.
    EXPECT_FALSE(P::oneSpellingEdit(u"smith", u"smythe"));
    // Zero edits also count, so the check means at most one edit.
    EXPECT_TRUE(P::oneSpellingEdit(u"same", u"same"));
    EXPECT_TRUE(P::oneSpellingEdit(u"ab", u"b"));
    EXPECT_FALSE(P::oneSpellingEdit(u"a", u"abc"));
    EXPECT_TRUE(P::oneSpellingEdit(u"cafe", u"cafe\u0301")); // é is one character, substituted for e
}
