/*
 * Follows a dictation through its life in the store: continued by further parts, recognized again,
 * corrected by hand, mined for vocabulary and summarised. Each of these calls names the
 * sourceRevision it was based on and is refused when the stored one has moved on; joins,
 * replacements and corrections raise it, a summary does not. Records appended without persistence
 * stay in memory, so the tests compare file bytes and the store revision as well as the returned
 * record. Learning rests on the difference between a record's learningBaseline and its corrected
 * text, and needs two separate dictations.
 */
#include "StoreTesting.h"

#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/TextUnits.h>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

SavedTranscript dictation(int n, const QString &text)
{
    SavedTranscript record = RecordFixtures::dictationTranscript();
    // The id depends on n alone, so later code can write dictation(3, {}).id to name a record
    // without caring about its text.
    record.id = RecordFixtures::uuid(0x1000 + n);
    record.text = text;
    record.rawText = text.toLower();
    // Matches the title the store derives from the text, which makes it count as automatic; a test
    // that needs a typed title overwrites it.
    record.title = text.left(70);
    record.formatting.reset();
    record.dictationSummary.reset();
    // The baseline equals the text, as for a fresh recognition nobody has edited, so a later
    // correction has something to be compared with.
    record.learningBaseline = text;
    record.segments = {TranscriptSegment{RecordFixtures::uuid(0x4000 + n), record.rawText, 0, 2, AudioChannel::microphone,
                                         std::nullopt, std::nullopt, std::nullopt}};
    record.duration = 2;
    return record;
}

quint64 revision(const std::shared_ptr<NativeStore> &store)
{
    return wait(store->snapshot()).revision;
}

const QString recognized = u"We deploy with cube cuddle every day."_s;
// Differs from the recognized sentence in one place only, cube cuddle against Kubernetes, so
// exactly one vocabulary candidate can come out of it.
const QString corrected = u"We deploy with Kubernetes every day."_s;

TEST(StoreDictation, AppendJoinsTextsFormattingAndTimes)
{
    Profile profile;
    const auto store = openStore(profile.path);
    SavedTranscript target = dictation(1, u"A"_s);
    target.rawText.clear();
    target.title = u"My letter"_s;
    // Deliberately shorter than the end of the last segment, which is 10 + 2.5 = 12.5, so the two
    // possible offsets for the new part give different results.
    target.duration = 10;
    target.segments = {TranscriptSegment{RecordFixtures::uuid(0x4100), u"a"_s, 10, 2.5, AudioChannel::microphone,
                                         std::nullopt, std::nullopt, std::nullopt}};
    target.cleanupNotice = u"Cleanup was skipped."_s;
    wait(store->append(target, true));
    SavedTranscript part = dictation(2, u"B"_s);
    // The run covers the single letter B at position 0. After the join B follows A and two line
    // breaks, so the run has to start at 1 + 2 = 3.
    part.formatting = TextFormatting{{RecordFixtures::run(0, 1, true, false)}};
    part.segments.first().start = 0.5;
    part.duration = 3;
    part.cleanupNotice = u"Words were kept."_s;
    const quint64 before = revision(store);

    const SavedTranscript joined = wait(store->appendDictationPart(part, target.id, target.sourceRevision, true));
    EXPECT_EQ(joined.text, u"A\n\nB"_s);
    EXPECT_EQ(joined.rawText, u"b"_s) << "an empty raw text adds no separator";
    ASSERT_TRUE(joined.formatting.has_value());
    EXPECT_EQ(joined.formatting->runs, QList{RecordFixtures::run(3, 1, true, false)});
    ASSERT_EQ(joined.segments.size(), 2);
    // 12.5 + 0.5 = 13.0; counting from the stored duration of 10 would give 10.5 and overlap the
    // earlier speech.
    EXPECT_EQ(joined.segments[1].start, 13.0) << "moved by the last segment's end, not the duration";
    // The same offset applies to the length: 12.5 + 3 = 15.5.
    EXPECT_EQ(joined.duration, 15.5);
    EXPECT_EQ(joined.sourceRevision, target.sourceRevision + 1);
    // The joined text is no longer what one recognition produced, so it must not serve as evidence
    // for learning.
    EXPECT_EQ(joined.learningBaseline, std::nullopt);
    EXPECT_EQ(joined.delivery, u"Saved"_s);
    EXPECT_EQ(joined.cleanupNotice, u"Cleanup was skipped. Words were kept."_s);
    EXPECT_EQ(joined.title, u"My letter"_s);
    EXPECT_EQ(revision(store), before + 2);
    EXPECT_EQ(wait(openStore(profile.path)->snapshot()).history, QList{joined});
}

TEST(StoreDictation, JoinedNoticesKeepTheNewestThatFit)
{
    // Builds a one-sentence notice of an exact length in graphemes. The loop stops one short to
    // leave room for the full stop, and n keeps the notices distinguishable.
    const auto sized = [](int n, qsizetype graphemes) -> QString {
        QString text = u"Notice %1 cleanup was limited"_s.arg(n);
        while (Text::graphemeCount(text) < graphemes - 1)
            text += u"e\u0301"_s;
        return text + u'.';
    };
    const QString s150 = sized(1, 150), s149 = sized(2, 149), s150b = sized(3, 150);
    const QString s100 = sized(4, 100), s120 = sized(5, 120);
    const struct
    {
        // In the third case the saved pair has 221 characters and the new notice would make it
        // 322, so the first sentence goes and 120 + 1 + 100 = 221 remain.
        std::optional<QString> saved, added, joined;
    } cases[] = {
        {s150, s149, s150 + u' ' + s149},                    // exactly 300 characters
        {s150, s150b, s150b},                                // 301: the saved notice gives way
        {s100 + u' ' + s120, s100, s120 + u' ' + s100},      // its oldest sentence first
        {s100 + u' ' + s120, std::nullopt, s100 + u' ' + s120},
        {std::nullopt, s150, s150},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        Profile profile;
        const auto store = openStore(profile.path);
        SavedTranscript target = dictation(1, u"First part."_s);
        target.cleanupNotice = c.saved;
        wait(store->append(target, true));
        SavedTranscript part = dictation(2, u"Second part."_s);
        part.cleanupNotice = c.added;
        const SavedTranscript joined = wait(store->appendDictationPart(part, target.id, target.sourceRevision, true));
        // The placeholder keeps a missing notice apart from an empty one, and std::string makes a
        // failed comparison readable.
        EXPECT_EQ(joined.cleanupNotice.value_or(u"(none)"_s).toStdString(), c.joined.value_or(u"(none)"_s).toStdString());
        // Checked for every case: dropping an old notice must never cost any of the spoken words.
        EXPECT_EQ(joined.text, u"First part.\n\nSecond part."_s);
    }

    // Ten continued dictations, each with its notice of 70 characters: every save keeps the
    // words, and the record ends with the newest four notices (4 x 70 + 3 spaces).
    Profile profile;
    const auto store = openStore(profile.path);
    SavedTranscript current = dictation(0, u"Part 0."_s);
    current.cleanupNotice = sized(0, 70);
    wait(store->append(current, true));
    for (int n = 1; n <= 10; ++n) {
        SavedTranscript part = dictation(n, u"Part %1."_s.arg(n));
        part.cleanupNotice = sized(n, 70);
        // The next join needs the revision this one produced, so the result replaces current on
        // every turn; reusing the first revision would be refused from the second part on.
        ASSERT_NO_THROW(current = wait(store->appendDictationPart(part, current.id, current.sourceRevision, true))) << n;
    }
    // A fifth notice would make 5 x 70 + 4 = 354 characters, over the limit of 300, so the notices
    // numbered 0 to 6 have been dropped by now.
    EXPECT_EQ(current.cleanupNotice.value_or(QString()).toStdString(),
              QStringList({sized(7, 70), sized(8, 70), sized(9, 70), sized(10, 70)}).join(u' ').toStdString());
    EXPECT_TRUE(current.text.endsWith(u"Part 9.\n\nPart 10."_s));
    EXPECT_EQ(wait(openStore(profile.path)->snapshot()).history, QList{current});
}

TEST(StoreDictation, AppendRefusalsAndTemporaryTargets)
{
    Profile profile;
    const auto store = openStore(profile.path);
    const SavedTranscript saved = dictation(1, u"Saved words."_s);
    const SavedTranscript temporary = dictation(2, u"Temporary words."_s);
    SavedTranscript meeting;
    meeting.id = RecordFixtures::uuid(0x90);
    meeting.mode = CaptureMode::meeting;
    wait(store->append(saved, true));
    wait(store->append(temporary, false));
    wait(store->append(meeting, true));
    // Bytes and revision are taken once all three records are in, so each refusal below can be
    // shown to change neither the file nor the store.
    const QByteArray file = readFile(profile.file());
    const quint64 before = revision(store);

    const QString gone = u"This dictation is no longer available. Your new words are kept separately."_s;
    SavedTranscript meetingPart = meeting;
    // A fresh id rules out a clash with the stored meeting, so the part is refused for being a
    // meeting.
    meetingPart.id = QUuid::createUuid();
    const struct
    {
        SavedTranscript part;
        QUuid target;
        // The saved dictation is at revision 1. Expecting 0 stands for an edit made during the
        // recording, while the other cases on that record pass 1 so that their own fault decides.
        qint64 expected;
        bool persist;
        QString sentence;
    } cases[] = {
        {dictation(3, u"More."_s), dictation(9, u"x"_s).id, 1, true, gone},
        {dictation(3, u"More."_s), meeting.id, 0, true, gone},
        {meetingPart, saved.id, 1, true, gone},
        {dictation(1, u"More."_s), saved.id, 1, true, gone},
        {dictation(3, u"More."_s), saved.id, 0, true,
         u"This dictation changed during recording. Your new words are kept separately so no edits are overwritten."_s},
        {dictation(3, u"More."_s), saved.id, 1, false, u"History is off. Your new words were not added to the saved dictation."_s},
    };
    // One sentence covers an unknown target, a meeting on either side and a part that reuses its
    // target's id. With persist false, a saved dictation must not grow while history is off.
    for (const auto &c : cases)
        EXPECT_EQ(refusal(store->appendDictationPart(c.part, c.target, c.expected, c.persist)), c.sentence) << c.sentence.toStdString();
    EXPECT_EQ(revision(store), before);
    EXPECT_EQ(readFile(profile.file()), file);

    // Persistence is asked for, but the target was never saved, so the joined record stays in
    // memory as well and its delivery text warns the user.
    const SavedTranscript joined = wait(store->appendDictationPart(dictation(3, u"More."_s), temporary.id, 1, true));
    EXPECT_EQ(joined.delivery, u"Temporary dictation. Copy or export before quitting."_s);
    // A join onto a saved record moves the revision by 2, as the first test shows; without the
    // write it moves by 1.
    EXPECT_EQ(revision(store), before + 1) << "a temporary join is not written";
    EXPECT_EQ(readFile(profile.file()), file);
}

TEST(StoreDictation, ReplaceRecognition)
{
    Profile profile;
    const auto store = openStore(profile.path);
    const SavedTranscript automatic = dictation(1, u"Old words."_s);
    SavedTranscript typed = dictation(2, u"Other words."_s);
    // Differs from the start of the text, so the store has to take it for the user's own title and
    // keep it.
    typed.title = u"Typed title"_s;
    wait(store->append(automatic, true));
    wait(store->append(typed, true));
    // This record exists in the store but not in the file, which is enough for the replacement
    // further down to be refused.
    wait(store->append(dictation(3, u"Only in memory."_s), false));
    const quint64 before = revision(store);

    const QList<TranscriptSegment> segments = {TranscriptSegment{QUuid::createUuid(), u"new"_s, 0, 1, AudioChannel::microphone,
                                                                 std::nullopt, std::nullopt, std::nullopt}};
    // Without formatting the new text is trimmed at both ends before it is stored, and the title
    // is derived from the trimmed text.
    const RecognitionReplacement trimmed = wait(store->replaceRecognition(automatic.id, 1, u"  New words.\n"_s, u"new"_s, segments, std::nullopt));
    EXPECT_EQ(trimmed.previous, automatic);
    EXPECT_EQ(trimmed.current.text, u"New words."_s);
    EXPECT_EQ(trimmed.current.title, u"New words."_s) << "an automatic title follows the text";
    EXPECT_EQ(trimmed.current.segments, segments);
    EXPECT_EQ(trimmed.current.sourceRevision, 2);
    EXPECT_EQ(trimmed.current.learningBaseline, std::nullopt);
    EXPECT_EQ(revision(store), before + 2);

    // The run covers New at positions 1 to 3 of the untrimmed text. Trimming would move the word
    // to 0 and leave the run one character off.
    const TextFormatting bold{{RecordFixtures::run(1, 3, true, false)}};
    const SavedTranscript formatted = wait(store->replaceRecognition(typed.id, 1, u" New "_s, u"new"_s, segments, bold)).current;
    EXPECT_EQ(formatted.text, u" New "_s) << "formatted text is kept as passed";
    EXPECT_EQ(formatted.title, u"Typed title"_s);
    EXPECT_EQ(formatted.formatting, bold);
    // Newest first: the typed record was saved after the automatic one, and the third was never
    // written, so it comes first in the file.
    EXPECT_EQ(wait(openStore(profile.path)->snapshot()).history.first(), formatted);

    const QString empty = u"The new transcript is empty. Your current text was kept."_s;
    EXPECT_EQ(refusal(store->replaceRecognition(dictation(3, {}).id, 1, u"x"_s, {}, {}, std::nullopt)),
              u"This dictation is no longer saved in history."_s);
    // The first replacement raised the revision to 2, so a caller still holding 1 is working from
    // outdated text.
    EXPECT_EQ(refusal(store->replaceRecognition(automatic.id, 1, u"x"_s, {}, {}, std::nullopt)),
              u"This transcript changed while it was being re-transcribed. Review the current text and try again."_s);
    EXPECT_EQ(refusal(store->replaceRecognition(automatic.id, 2, u" \n "_s, {}, {}, std::nullopt)), empty);
    // Formatted text is not trimmed when it is stored, but text made only of spaces still counts
    // as empty.
    EXPECT_EQ(refusal(store->replaceRecognition(automatic.id, 2, u"   "_s, {}, {}, TextFormatting{})), empty);
    // The limit is one million characters; one more is refused with the same sentence as an empty
    // text.
    EXPECT_EQ(refusal(store->replaceRecognition(automatic.id, 2, QString(1'000'001, u'a'), {}, {}, std::nullopt)), empty);
}

TEST(StoreDictation, CorrectionsTeachOnlyFromSavedRecognitions)
{
    Profile profile;
    const auto store = openStore(profile.path);
    const SavedTranscript first = dictation(1, recognized);
    SavedTranscript second = dictation(2, recognized);
    // Text and revision match the first record; only the missing baseline differs, so any
    // difference in what is learned comes from that.
    second.learningBaseline.reset();
    const SavedTranscript temporary = dictation(3, recognized);
    for (const SavedTranscript &record : {first, second})
        wait(store->append(record, true));
    wait(store->append(temporary, false));

    quint64 before = revision(store);
    // The comparison happens after trimming, so a leading space is no edit: the revision stays at
    // 1 and the store counter does not move.
    EXPECT_EQ(wait(store->correctDictation(first.id, 1, u" "_s + recognized, std::nullopt, Date{800000000})), first)
        << "trimmed to the same text: nothing changes";
    EXPECT_EQ(revision(store), before);

    const SavedTranscript fixed = wait(store->correctDictation(first.id, 1, corrected, std::nullopt, Date{800000000}));
    EXPECT_EQ(fixed.text, corrected);
    EXPECT_EQ(fixed.title, corrected);
    EXPECT_EQ(fixed.sourceRevision, 2);
    // Joining and re-recognizing clear the baseline, a correction by hand keeps it. Otherwise a
    // second correction would be compared with the first one and not with what was heard.
    EXPECT_EQ(fixed.learningBaseline, recognized) << "later corrections still compare with the recognition";
    EXPECT_EQ(revision(store), before + 3);
    VocabularyLearning learning = wait(store->snapshot()).learning;
    ASSERT_EQ(learning.candidates.size(), 1);
    EXPECT_EQ(learning.candidates[0].corrected, u"Kubernetes"_s);
    EXPECT_EQ(learning.candidates[0].sessionIDs, QList{first.id});

    // Formatting alone is written but teaches nothing new.
    const TextFormatting bold{{RecordFixtures::run(0, 2, true, false)}};
    const QByteArray file = readFile(profile.file());
    // The words are unchanged, but the record still moves to revision 3, which the refusal checks
    // at the end rely on.
    const SavedTranscript styled = wait(store->correctDictation(first.id, 2, corrected, bold, Date{800000100}));
    EXPECT_EQ(styled.formatting, bold);
    EXPECT_NE(readFile(profile.file()), file);
    EXPECT_EQ(wait(store->snapshot()).learning, learning);

    // Without a baseline the dictation contributes an empty list.
    wait(store->correctDictation(second.id, 1, corrected, std::nullopt, Date{800000200}));
    // The same correction made in the second dictation would otherwise have added its id here and
    // turned the candidate into a recurring one.
    EXPECT_EQ(wait(store->snapshot()).learning.candidates[0].sessionIDs, QList{first.id});

    before = revision(store);
    const QByteArray written = readFile(profile.file());
    const SavedTranscript inMemory = wait(store->correctDictation(temporary.id, 1, corrected, std::nullopt, Date{800000300}));
    EXPECT_EQ(inMemory.text, corrected);
    // The correction reaches the record in memory only: the counter moves by 1 instead of 3, and
    // the file keeps its bytes.
    EXPECT_EQ(revision(store), before + 1);
    EXPECT_EQ(readFile(profile.file()), written);
    EXPECT_EQ(wait(openStore(profile.path)->snapshot()).history[1].formatting, bold) << "the first dictation, now last";

    // Formatting the record took it to revision 3, so 2 is outdated even though the words have not
    // changed since.
    EXPECT_EQ(refusal(store->correctDictation(first.id, 2, u"x"_s, std::nullopt, Date{})),
              u"This transcript changed while you were editing. Review the current text and try again."_s);
    EXPECT_EQ(refusal(store->correctDictation(first.id, 3, u"\n"_s, std::nullopt, Date{})),
              u"Enter the corrected text, up to one million characters."_s);
    EXPECT_EQ(refusal(store->correctDictation(QUuid::createUuid(), 1, u"x"_s, std::nullopt, Date{})),
              u"This dictation is no longer available in history."_s);
    // The run starts at 1 and is 5 long, so it would end at 6 in a text of two characters.
    EXPECT_FALSE(refusal(store->correctDictation(first.id, 3, u"ab"_s, TextFormatting{{RecordFixtures::run(1, 5, true, false)}}, Date{})).isEmpty())
        << "an overlay that does not fit is refused";
}

TEST(StoreDictation, AutomaticLearningMovesARecurringCorrectionIntoTheDictionary)
{
    Profile profile;
    const auto store = openStore(profile.path);
    NativeSettings settings = wait(store->snapshot()).settings;
    settings.learnWordsAutomatically = true;
    wait(store->saveSettings(settings));
    // Both dictations are saved uncorrected first, so each correction below is compared with its
    // own recognized baseline.
    for (int n : {1, 2})
        wait(store->append(dictation(n, recognized), true));
    wait(store->correctDictation(dictation(1, recognized).id, 1, corrected, std::nullopt, Date{800000000}));
    // One dictation is not enough evidence, so the word stays a candidate until the second
    // correction, made in a different record, moves it into the dictionary.
    EXPECT_TRUE(wait(store->snapshot()).settings.dictionary.isEmpty()) << "seen once";
    wait(store->correctDictation(dictation(2, recognized).id, 1, corrected, std::nullopt, Date{800000100}));
    const StoreSnapshot learned = wait(openStore(profile.path)->snapshot());
    ASSERT_EQ(learned.settings.dictionary.size(), 1);
    EXPECT_EQ(learned.settings.dictionary[0].written, u"Kubernetes"_s);
    // The candidate must leave the list when its word enters the dictionary, or it would be
    // offered a second time.
    EXPECT_TRUE(learned.learning.candidates.isEmpty());
}

// A profile whose learning offers one suggestion seen in the first two dictations.
StoreDocument suggestingDocument(qsizetype dictionaryEntries)
{
    StoreDocument d = StoreDocument::makeDefault(Date{790000000});
    // With automatic learning off, a recurring correction stays a suggestion and waits for
    // acceptVocabularyCandidate.
    d.settings.learnWordsAutomatically = false;
    for (qsizetype i = 0; i < dictionaryEntries; ++i)
        d.settings.dictionary.append({QUuid::createUuid(), u"spoken %1"_s.arg(i), u"written %1"_s.arg(i)});
    for (int n : {1, 2, 3}) {
        SavedTranscript record = dictation(n, corrected);
        // The text is already corrected and the baseline still holds what was heard, so each
        // record supports the suggestion by itself.
        record.learningBaseline = recognized;
        d.history.append(record);
    }
    // Lists only the first two of the three dictations, which is the minimum, so spoiling either
    // one is enough to make acceptance fail.
    d.learning.candidates = {VocabularyCandidate{RecordFixtures::uuid(0x77), u"cube cuddle"_s, u"Kubernetes"_s,
                                                 {dictation(1, {}).id, dictation(2, {}).id}, Date{790000000}}};
    return d;
}

// Loads the document into a store of its own, accepts the suggestion and passes the refusal out
// through refusedWith. An empty sentence means success; the settings are then read back from disk,
// and after a refusal they are just defaults.
NativeSettings accepted(const StoreDocument &document, QString *refusedWith)
{
    Profile profile;
    makeFolder(profile.path);
    writeFile(profile.file(), document.encode());
    const auto store = openStore(profile.path);
    const quint64 before = revision(store);
    *refusedWith = refusal(store->acceptVocabularyCandidate(RecordFixtures::uuid(0x77)));
    if (refusedWith->isEmpty()) {
        EXPECT_EQ(revision(store), before + 2);
        const StoreSnapshot reopened = wait(openStore(profile.path)->snapshot());
        EXPECT_TRUE(reopened.learning.candidates.isEmpty());
        return reopened.settings;
    }
    // A refused acceptance must not write at all, not even to drop a suggestion that has lost its
    // support.
    EXPECT_EQ(readFile(profile.file()), document.encode());
    return {};
}

TEST(StoreDictation, AcceptingAVocabularySuggestion)
{
    QString sentence;
    // The dictionary holds at most 500 entries: 499 leave room for one more, added at the end,
    // while 500 leave none.
    const NativeSettings settings = accepted(suggestingDocument(499), &sentence);
    EXPECT_EQ(sentence, QString());
    ASSERT_EQ(settings.dictionary.size(), 500);
    EXPECT_EQ(settings.dictionary.last().spoken, u"cube cuddle"_s);
    EXPECT_EQ(settings.dictionary.last().written, u"Kubernetes"_s);

    accepted(suggestingDocument(500), &sentence);
    EXPECT_EQ(sentence, u"Your dictionary is full. Remove an entry before adding this spelling."_s);

    StoreDocument known = suggestingDocument(0);
    // Differs from the suggested phrase in capitals and in a doubled space and still counts as the
    // same phrase, whatever its written form is.
    known.settings.dictionary = {{QUuid::createUuid(), u"Cube  Cuddle"_s, u"cube cuddle"_s}};
    accepted(known, &sentence);
    EXPECT_EQ(sentence, u"Your dictionary already has this phrase. Review its existing entry before adding another spelling."_s);

    StoreDocument unsupported = suggestingDocument(0);
    unsupported.history[1].sourceRevision = 0; // never edited: no evidence
    accepted(unsupported, &sentence);
    EXPECT_EQ(sentence, u"This suggestion is no longer supported by two current dictations. Review your corrections before adding it to the dictionary."_s);

    StoreDocument once = suggestingDocument(0);
    // Only one session is left, so the suggestion no longer counts as recurring. That gives
    // another sentence than two listed sessions of which one has lost its evidence.
    once.learning.candidates[0].sessionIDs.removeLast();
    accepted(once, &sentence);
    EXPECT_EQ(sentence, u"This suggestion is no longer available. Corrections must recur in two separate dictations."_s);
}

TEST(StoreDictation, SummariesBelongToTheCurrentText)
{
    Profile profile;
    const auto store = openStore(profile.path);
    const SavedTranscript record = dictation(1, recognized);
    wait(store->append(record, true));
    SavedTranscript meeting;
    meeting.id = RecordFixtures::uuid(0x90);
    meeting.mode = CaptureMode::meeting;
    wait(store->append(meeting, false));
    // Moves the record to revision 2 with new words, so revision 1 and the digest of the
    // recognized text both belong to the past.
    wait(store->correctDictation(record.id, 1, corrected, std::nullopt, Date{800000000}));

    // The digest ties a summary to the exact text it was made from; this one was made before the
    // correction.
    const DictationSummary stale{u"Deploys daily."_s, DictationSummary::digest(recognized), u"model"_s, Date{800000010}};
    const DictationSummary current{u"Deploys daily."_s, DictationSummary::digest(corrected), u"model"_s, Date{800000010}};
    const QString changed = u"The transcript changed. Generate a summary of the current text."_s;
    EXPECT_EQ(refusal(store->saveDictationSummary(record.id, 2, stale)), changed);
    // Digest and revision are checked separately: the call before has the right revision with an
    // old digest, this one the right digest with an old revision.
    EXPECT_EQ(refusal(store->saveDictationSummary(record.id, 1, current)), changed);
    EXPECT_EQ(refusal(store->saveDictationSummary(meeting.id, 0, current)), u"This dictation is no longer available."_s);

    const quint64 before = revision(store);
    const SavedTranscript summarised = wait(store->saveDictationSummary(record.id, 2, current));
    EXPECT_EQ(summarised.dictationSummary, current);
    // A summary does not change the words, so the revision stays at 2 and an editor open on this
    // text can still save.
    EXPECT_EQ(summarised.sourceRevision, 2);
    EXPECT_EQ(revision(store), before + 1);
    EXPECT_EQ(wait(openStore(profile.path)->snapshot()).history.first().dictationSummary, current);
}

} // namespace
