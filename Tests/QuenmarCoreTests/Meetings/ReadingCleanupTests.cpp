/*
 * Checks the rule-based cleanup of spoken text, cleanForReading, and readableBlocks, which picks
 * for each meeting between that cleanup, cached paragraphs and a stored correction. The block
 * tests start from a meeting whose correction is current and then break one condition at a time.
 * The last test compares cleanForReading and tidy with plain versions of the same rules, written
 * out here, on generated text. A change to a rule therefore has to be made in both places.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/History/DictationSummary.h>
#include <QuenmarCore/Meetings/MeetingNotesPolicy.h>
#include <QuenmarCore/Support/Regex.h>
#include <QuenmarCore/Support/TextUnits.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;

TEST(MeetingReadingCleanup, CleansSpokenParagraphs)
{
    // "uh-huh" and "uh oh" are words, not fillers, so they stay. A cut-off word goes only when the
    // next word begins with the same letters, as "wh-" before "whole" does.
    const struct
    {
        QString input;
        QString cleaned;
    } cases[] = {
        {u"um, so I I think, uh, we should go"_s, u"So I think, we should go."_s},
        {u"uh-huh that works"_s, u"Uh-huh that works."_s},
        {u"uh oh. we lost him"_s, u"Uh oh. We lost him."_s},
        {u"we need the wh- whole budget"_s, u"We need the whole budget."_s},
        {u"i think i'm right"_s, u"I think I'm right."_s},
        {u"the meeting ended at 5"_s, u"The meeting ended at 5."_s},
        {u"see e.g. chapter two. then stop"_s, u"See e.g. chapter two. Then stop."_s},
        // A filler that opened a sentence leaves its next word capitalised.
        {u"Done. uhm let's go"_s, u"Done. Let's go."_s},
        // Stutters of up to three rounds of repeats, with or without commas.
        {u"the, the the plan and and and and and and and and and it"_s, u"The plan and it."_s},
        {u"Okay… um, the plan,, is set ,."_s, u"Okay… The plan, is set."_s},
        {u"ask dr. smith, then mr. jones"_s, u"Ask dr. smith, then mr. jones."_s},
        // um without a comma stays unless the text is English; i stays lower case then too.
        {u"um vamos i"_s, u"Um vamos i."_s},
        {u"um we go um"_s, u"We go."_s},
        // Endings that get no full stop.
        {u"is it ready?"_s, u"Is it ready?"_s},
        {u"and then…"_s, u"And then…"_s},
        {u"c'est fini é"_s, u"C'est fini é"_s},
        {u"他说好"_s, u"他说好"_s},
        // Nothing but fillers and punctuation comes back as it was.
        {u"uh, um, ..."_s, u"uh, um, ..."_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MeetingNotesPolicy::cleanForReading(c.input), c.cleaned) << c.input.toStdString();
}

namespace {

// Two voices, two paragraphs; the stored correction was made from them.
SavedTranscript correctedMeeting()
{
    // The two turns come from different speakers, so they form two paragraphs and the correction
    // needs two pieces.
    SavedTranscript t = meeting({turn(1, u"um, first point"_s, 0, mic, uuid(10)), turn(2, u"second point"_s, 5, room, uuid(11))},
                                {voice(10, micLabel(u"A"_s), mic), voice(11, roomLabel(u"B"_s), room)});
    t.readableVersion = 2;
    // The digest is taken over the tidied paragraphs before cleanup, so "Um" is still in it. Any
    // change to a turn's words changes the digest and makes the correction stale.
    t.readableSource = DictationSummary::digest(u"Um, first point\n\nSecond point"_s);
    t.text = u"First point, polished.\n\nSecond point, polished."_s;
    return t;
}

} // namespace

TEST(MeetingReadableBlocks, RuleCleanedUnlessACurrentCorrectionIsAskedFor)
{
    SavedTranscript t = correctedMeeting();
    const QStringList rules{u"First point."_s, u"Second point."_s};
    // The correction is current, yet it is used only when the second argument asks for it.
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, false), rules);
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), (QStringList{u"First point, polished."_s, u"Second point, polished."_s}));

    t.readableVersion = 1;
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), rules);
    t.readableVersion.reset();
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), rules);

    // Several voices and a different number of pieces: the correction no longer lines up.
    t = correctedMeeting();
    // One piece cannot be matched to two paragraphs of different voices, so the rules take over,
    // although version and digest still fit.
    t.text = u"All in one."_s;
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), rules);
}

TEST(MeetingReadableBlocks, ALiveMeetingsBlocksFollowEveryChangeOfItsTurns)
{
    // As a live meeting grows: the same turns again, a new turn, a revised last turn, a replaced
    // middle turn and a turn changed in place on a copy; each time the blocks are the turns' own.
    const auto fresh = [](const SavedTranscript &t) {
        // Worked out from the turns each time, to serve as the yardstick for results
        // readableBlocks may have kept from an earlier call.
        QStringList blocks;
        for (const MeetingNotesPolicy::ReadableParagraph &p : MeetingNotesPolicy::readableParagraphs(t.segments, 500, true))
            blocks.append(MeetingNotesPolicy::cleanForReading(p.text));
        return blocks;
    };
    SavedTranscript t = correctedMeeting();
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, false), fresh(t));
    // Same turns as the call before: a repeated call must give the same blocks.
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, false), fresh(t));
    TranscriptSegment next = t.segments.last();
    next.id = QUuid::createUuid();
    // Keeps the new turn last in time order. It is copied from the second speaker's turn, so it
    // lengthens the second block instead of opening a third.
    next.start += 10;
    next.text = u"um, and a third point"_s;
    t.segments.append(next);
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, false), fresh(t));
    // The identifier stays the same while the text changes, so recognising turns by identifier
    // alone would give old blocks.
    t.segments.last().text = u"and a third point, revised"_s;
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, false), fresh(t));
    t.segments[1].text = u"the the second point replaced"_s;
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, false), fresh(t));
    SavedTranscript copy = t;
    // The copy shares all identifiers with the original, and only this text differs.
    copy.segments[0].text = u"a first point changed on a copy"_s;
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(copy, false), fresh(copy));
    // Going back to the original must not return the copy's blocks.
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, false), fresh(t));
    // Makes sure the two meetings really read differently; otherwise the two checks above would
    // prove nothing.
    EXPECT_NE(fresh(copy), fresh(t));
}

TEST(MeetingReadableBlocks, EditedTurnsFallBackToTheParagraphCache)
{
    SavedTranscript t = correctedMeeting();
    t.segments[1].text = u"second point, edited"_s; // the correction is stale now
    // Entries are found by the digest of a paragraph before cleanup. The first paragraph has one
    // and the second does not, so the second is cleaned by the rules.
    t.paragraphCache = ParagraphCleanupCache{u"any"_s, {{DictationSummary::digest(u"Um, first point"_s), u"  Cached\n\n first  "_s}}};
    // The cached text is trimmed and its blank line shrinks to a single break, since a blank line
    // is what separates blocks.
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), (QStringList{u"Cached\nfirst"_s, u"Second point, edited."_s}));
}

TEST(MeetingReadableBlocks, OneVoiceKeepsStoredPiecesWhateverTheirNumber)
{
    SavedTranscript t = meeting({turn(1, u"just me talking"_s, 0, mic, uuid(10))}, {voice(10, micLabel(u"A"_s), mic)});
    t.readableVersion = 2;
    t.readableSource = DictationSummary::digest(u"Just me talking"_s);
    // Four line breaks are two separators in a row, which leaves an empty piece in the middle.
    t.text = u"Just me.\n\n\n\nTalking."_s;
    // With a single voice there is nobody to mix up, so three pieces are accepted for one
    // paragraph, the empty one included.
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), (QStringList{u"Just me."_s, QString(), u"Talking."_s}));
    // A correction without text is not used, even though its version and digest still fit.
    t.text.clear();
    EXPECT_EQ(MeetingNotesPolicy::readableBlocks(t, true), QStringList{u"Just me talking."_s});
}

namespace {

// The cleanup rules applied one after another exactly as written, every pattern on every text,
// with none of the shortcuts that skip a rule where it cannot match.
QString removingPlain(const Regex &pattern, const QString &text)
{
    QString result = text;
    // Matches are found in the untouched text and removed from last to first, so the positions of
    // those still to come stay valid.
    const QList<RegexMatch> matches = pattern.allMatches(text);
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const TextRange r = it->range();
        // Steps back over spaces to find what stands before the match. In "Done. uhm let's go" the
        // match starts at 6, i goes back to 5, and "Done." ends a sentence. Removing "uhm " puts
        // "l" at 6, and it becomes "L".
        qsizetype i = r.location;
        while (i > 0 && result[i - 1] == u' ')
            --i;
        const bool starts = i == 0 || MeetingNotesPolicy::endsSentence(QStringView(result).left(i));
        result.remove(r.location, r.length);
        // The character now at the match's place gets a capital when it is a lower-case letter.
        if (starts && r.location < result.size() && result[r.location].isLower())
            result.replace(r.location, 1, Text::uppercased(result.mid(r.location, 1)));
    }
    return result;
}

QString cleanPlain(const QString &text)
{
    // The patterns hold typographic apostrophes and dashes, so their bytes have to be read as
    // UTF-8.
    const auto rx = [](const char *p) { return Regex(QString::fromUtf8(p)); };
    // "uh", "uhm" and "erm" go in any language, but "um" only before a comma or semicolon, because
    // elsewhere it can be a real word. The lookahead for "huh" and "oh" spares "uh-huh" and "uh
    // oh".
    static const Regex fillerAlways = rx("(?i)(?<![\\p{L}\\p{N}_'’-])(?:uh+m*|erm+|um+(?=[,;]))(?![\\p{L}\\p{N}_'’-])(?!\\s*-?\\s*(?:huh|oh)(?![\\p{L}]))[,;]?\\s*");
    // The lookahead leaves the following word in place and removes only the cut-off start, its
    // dash and the space.
    static const Regex wordFragment = rx("(?i)(?<![\\p{L}\\p{N}_'’-])(\\p{L}{1,4})[-–]\\s+(?=\\1)");
    // A closed list of short words, so that deliberate repeats of other words are left alone. The
    // repeat may follow a comma, as in "the, the the".
    static const Regex stutterWord = rx("(?i)(?<![\\p{L}\\p{N}_'’-])((?:i|we|you|he|she|they|it|the|a|an|and|but|so|to|of|in|my|our|your|i['’]m|i['’]ll|i['’]ve|it['’]s|we['’]re|you['’]re|they['’]re|that['’]s|don['’]t))(?:,?\\s+\\1)+(?![\\p{L}\\p{N}_'’-])");
    // One of these common words anywhere is enough to treat the text as English.
    static const Regex englishHint = rx("(?i)\\b(?:the|and|that|you|we|this|with|have|just|but|think|know|yeah|okay|really|would|should|what|they|there|about|because|thing)\\b");
    static const Regex fillerEnglish = rx("(?i)(?<![\\p{L}\\p{N}_'’-])um+(?![\\p{L}\\p{N}_'’-])[,;]?\\s*");
    // A full stop counts as the end of the word only if no letter follows, so "i.e." keeps its
    // small letter.
    static const Regex loneI = rx("(?<![\\p{L}\\p{N}_'’-])i(?=$|\\s|['’,!?]|\\.(?!\\p{L}))");
    // The lookbehinds keep "e.g.", "etc.", "dr." and the like from starting a new sentence. Group
    // 1 is the letter to capitalise.
    static const Regex sentenceBreak = rx("(?i)(?<!\\be\\.g)(?<!\\bi\\.e)(?<!\\betc)(?<!\\bvs)(?<!\\bmrs?)(?<!\\bms)(?<!\\bdr)(?<!\\bst)[.!?]\\s+(\\p{Ll})");
    QString r = removingPlain(fillerAlways, text);
    r = removingPlain(wordFragment, r);
    for (int i = 0; i < 3; ++i)
        r = stutterWord.replacing(r, u"$1");
    // Asked after fillers and stutters are gone. Otherwise "um" without a comma and a lone "i"
    // stay as they are, as in "um vamos i".
    if (englishHint.contains(r)) {
        r = removingPlain(fillerEnglish, r);
        r = loneI.replacing(r, u"I");
    }
    // Comes first so that the patterns after it meet plain single spaces. Then "set ,." loses its
    // comma and becomes "set .", and the next rule closes the gap to "set.".
    r = rx("\\s+").replacing(r, u" ");
    r = rx(",\\s*([.!?;])").replacing(r, u"$1");
    r = rx("\\s+([,;:.!?])(?=\\s|$)").replacing(r, u"$1");
    r = rx("(,\\s*){2,}").replacing(r, u", ");
    // Opening marks and closing commas go last, once the earlier rules have brought them to the
    // edges.
    r = rx("^[\\s.,;:!?…]+|[\\s,;]+$").replacing(r, u"");
    // Reached for "uh, um, ...": the fillers go, then the dots, and nothing is left, so the input
    // is returned untouched.
    if (r.isEmpty())
        return text;
    // The match positions refer to this text, so it is kept apart from r, which receives the
    // result.
    const QString source = r;
    r = sentenceBreak.replacing(source, [&](const RegexMatch &m) -> QString {
        const QString whole = m.captured(source);
        // Where the letter sits inside the match: for ". w" that is 2, so the mark and the space
        // are kept and only "w" is replaced.
        const qsizetype at = m.range(1).location - m.range().location;
        return whole.left(at) + Text::uppercased(m.captured(source, 1)) + whole.mid(at + m.range(1).length);
    });
    // Only an ASCII letter or digit gets a full stop, so endings such as "é", "好", "?" and "…" are
    // left alone.
    const char16_t last = r.back().unicode();
    if ((last >= u'A' && last <= u'Z') || (last >= u'a' && last <= u'z') || (last >= u'0' && last <= u'9'))
        r.append(u'.');
    // Half of a surrogate pair is no letter by itself, and cutting after it would split the
    // character.
    if (r[0].isLower() && !r[0].isSurrogate())
        r = Text::uppercased(r.left(1)) + r.mid(1);
    return r;
}

// Stands for tidy with startsSentence false, so it never capitalises.
QString tidyPlain(const QString &text)
{
    const auto rx = [](const char *p) { return Regex(QString::fromUtf8(p)); };
    QString r = rx("\\s+").replacing(text, u" ");
    r = rx("^[\\s.,;:!?…]+").replacing(r, u"");
    // With the rule after it, "it,, now ." becomes "it, now ." and then "it, now.". A mark
    // followed by a digit, as in "3 .5", keeps its space.
    r = rx("(,\\s*){2,}").replacing(r, u", ");
    r = rx("\\s+([,;:.!?])(?=\\s|$)").replacing(r, u"$1");
    return Text::trimmedSpacesAndTabs(r);
}

} // namespace

TEST(MeetingReadingCleanup, SkippingRulesThatCannotMatchChangesNothing)
{
    // Pieces chosen to sit on the edges of every shortcut: other white space, letters that fold
    // to ASCII, repeats across commas and line breaks, cut-off words, marks before and after.
    const QStringList pieces = {
        u"the"_s, u"The"_s, u"THE,"_s, u"the"_s, u"I"_s, u"i"_s, u"i'm"_s, u"I’m"_s, u"so"_s, u"ſo"_s, u"SO,"_s,
        u"um"_s, u"um,"_s, u"UMM;"_s, u"uh"_s, u"uhm"_s, u"erm"_s, u"uh-huh"_s, u"oh"_s, u"wh-"_s, u"whole"_s,
        u"bu–"_s, u"budget"_s, u"x-the"_s, u"we"_s, u"we're"_s, u"and"_s, u"ok."_s, u"etc."_s, u"e.g."_s, u"dr."_s,
        u"?"_s, u"!"_s, u","_s, u",,"_s, u";"_s, u"…"_s, u"."_s, u"café"_s, u"İ"_s, u"ß"_s, u"émile"_s,
        u"\u00A0"_s, u"\t"_s, u"\n"_s, u"\u2028"_s, u"\u2003"_s, u"\u0085"_s, u"5"_s, u"\U0001F600"_s, u"(the"_s,
    };
    // The plain space is listed three times so that it is drawn more often than the rarer
    // separators.
    const QStringList separators = {u" "_s, u" "_s, u" "_s, u"  "_s, u""_s, u"\u00A0"_s, u", "_s, u"\n"_s};
    // A fixed start gives the same texts on each run of a build, so a failure can be repeated.
    quint32 state = 7;
    const auto next = [&](quint32 n) {
        // Unsigned arithmetic wraps around by definition, which this generator relies on. The
        // shift below drops the lowest bits, which repeat after short cycles in generators of this
        // kind.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const quint32 length = 1 + next(12);
        // The separator goes in front of each piece, so texts also begin with white space or a
        // comma, where the rules for leading marks apply.
        for (quint32 i = 0; i < length; ++i)
            text += separators[next(separators.size())] + pieces[next(pieces.size())];
        // Stops at the first text that differs and prints it.
        ASSERT_EQ(MeetingNotesPolicy::cleanForReading(text), cleanPlain(text)) << text.toStdString();
        // Runs on the raw generated text, not on the cleaned one, so tidy meets the same edge
        // cases.
        ASSERT_EQ(MeetingNotesPolicy::tidy(text, false), tidyPlain(text)) << text.toStdString();
    }
}
