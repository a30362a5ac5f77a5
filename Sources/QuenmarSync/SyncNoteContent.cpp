/*
 * Builds the account's copy of a note from local drafts, meetings and transcripts, and holds the
 * rules such a copy must meet. The factories and appendingDictation fill a new value and end in
 * validate(), which throws a NativeIssue with a sentence for the user at the first rule broken, so
 * a returned value has passed the checks. fromTranscript builds on fromMeeting and adds the
 * dictation and review fields afterwards. JSON reading, writing and equality share the field
 * tables; readJson does not validate, so callers have to do that themselves.
 */
#include "QuenmarSync/SyncNoteContent.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/History/ScratchpadDraft.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncValidation.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace quenmar {

using namespace Qt::StringLiterals;
using Segment = SyncNoteContent::Segment;
using Speaker = SyncNoteContent::Speaker;

namespace {

// Each table drives writing, reading and equality of its type. A new member has to be entered here
// as well, or it would be dropped from the JSON and ignored when two copies are compared.
constexpr auto segmentFields = Json::record(Json::required("id"_L1, &Segment::id),
                                            Json::required("startMs"_L1, &Segment::startMs),
                                            Json::required("endMs"_L1, &Segment::endMs),
                                            Json::required("text"_L1, &Segment::text),
                                            Json::optional("speakerID"_L1, &Segment::speakerID),
                                            Json::optional("formatting"_L1, &Segment::formatting),
                                            Json::optional("channel"_L1, &Segment::channel),
                                            Json::optional("echo"_L1, &Segment::echo));

constexpr auto speakerFields = Json::record(Json::required("id"_L1, &Speaker::id),
                                            Json::required("name"_L1, &Speaker::name),
                                            Json::optional("channel"_L1, &Speaker::channel),
                                            Json::optional("confirmed"_L1, &Speaker::confirmed),
                                            Json::optional("suggestion"_L1, &Speaker::suggestion));

// SyncClient::saveNote compares the server's reply with the sent value through this table, so a
// field listed here also has to survive the round trip for a save to be confirmed.
constexpr auto contentFields = Json::record(
    Json::required("title"_L1, &SyncNoteContent::title),
    Json::required("personalNotes"_L1, &SyncNoteContent::personalNotes),
    Json::optional("personalNotesFormatting"_L1, &SyncNoteContent::personalNotesFormatting),
    Json::required("segments"_L1, &SyncNoteContent::segments),
    Json::required("speakers"_L1, &SyncNoteContent::speakers),
    Json::required("source"_L1, &SyncNoteContent::source),
    Json::required("recordedAt"_L1, &SyncNoteContent::recordedAt),
    Json::optional("captureKind"_L1, &SyncNoteContent::captureKind),
    Json::optional("finalText"_L1, &SyncNoteContent::finalText),
    Json::optional("rawText"_L1, &SyncNoteContent::rawText),
    Json::optional("formatting"_L1, &SyncNoteContent::formatting),
    Json::optional("dictationSummary"_L1, &SyncNoteContent::dictationSummary),
    Json::optional("review"_L1, &SyncNoteContent::review));

// The sentence has to be null-terminated, as u"" literals are, because no length is passed. With
// noreturn the compiler knows that control doesn't go on past a refusal.
[[noreturn]] void refuse(const char16_t *sentence)
{
    throw NativeIssue(QString::fromUtf16(sentence));
}

// Counted in UTF-16 units and applied to the finished and the raw text separately.
constexpr qsizetype maximumTranscriptUnits = 1'500'000;

// The match is exact and case-sensitive. The factories below write "desktop"; the other two can
// arrive in copies read from JSON.
bool knownSource(const QString &source)
{
    return source == u"web" || source == u"desktop" || source == u"mobile";
}

// A note's turn or voice ids, sorted: twins stand side by side, and a lookup costs the same
// whatever the ids look like (a hash table of crafted ids degrades to a list).
class IdList
{
public:
    template<class Item>
    explicit IdList(const QList<Item> &items)
    {
        m_keys.reserve(size_t(items.size()));
        for (const Item &item : items)
            m_keys.push_back(keyOf(item.id));
        std::sort(m_keys.begin(), m_keys.end());
    }

    // Comparing neighbours finds duplicates only because the constructor has sorted the keys; the
    // binary search depends on the same order.
    bool hasTwins() const { return std::adjacent_find(m_keys.begin(), m_keys.end()) != m_keys.end(); }
    bool contains(const QUuid &id) const { return std::binary_search(m_keys.begin(), m_keys.end(), keyOf(id)); }

private:
    using Key = std::array<quint64, 2>;
    // keyOf copies the raw bytes of an id, so a size difference would lose part of it or read past
    // it; the build stops instead.
    static_assert(sizeof(QUuid) == sizeof(Key));

    // The resulting order follows the bytes in memory and has no meaning of its own. It serves
    // because sorting and lookup both use it and it doesn't leave this class.
    static Key keyOf(const QUuid &id)
    {
        Key key;
        std::memcpy(key.data(), &id, sizeof key);
        return key;
    }

    std::vector<Key> m_keys;
};

// The review against its own note's turns and voices.
bool reviewFits(const MeetingReview &review, const IdList &segmentIDs, const IdList &speakerIDs)
{
    // The limits on counts come before the walk over the entries, so an oversized list is refused
    // without looking up its evidence.
    if (review.sourceRevision < 0 || !review.generatedAt.isFinite() || !SyncValidation::nonblank(review.model, 200)
        || !MeetingNotesPolicy::validStructure(review) || review.summary.size() > 500 || review.decisions.size() > 500
        || review.actions.size() > 500) {
        return false;
    }
    // A statement needs text and 1 to 64 evidence ids, each naming a turn of this note. The empty
    // list is refused explicitly because all_of is true for it.
    const auto cites = [&](const QString &text, const QList<QUuid> &evidence) {
        return SyncValidation::nonblank(text, 4000) && !evidence.isEmpty() && evidence.size() <= 64
               && std::all_of(evidence.begin(), evidence.end(), [&](const QUuid &id) { return segmentIDs.contains(id); });
    };
    for (const QList<MeetingInsight> *insights : {&review.summary, &review.decisions}) {
        for (const MeetingInsight &insight : *insights) {
            if (!cites(insight.text, insight.segmentIDs))
                return false;
        }
    }
    for (const MeetingAction &action : review.actions) {
        if (!cites(action.text, action.segmentIDs))
            return false;
        // Assignee and due text may be absent, but if present they have to hold up: the assignee
        // must be one of the note's voices, and the due text not blank.
        if (action.assigneeSpeakerID && !speakerIDs.contains(*action.assigneeSpeakerID))
            return false;
        if (action.dueText && !SyncValidation::nonblank(*action.dueText, 120))
            return false;
    }
    return true;
}

// Two texts with a blank line between them, leaving out an empty one.
QString joined(const QString &a, const QString &b)
{
    // "a" and "b" give "a", a blank line, "b"; "a" and an empty text give just "a", with no
    // trailing blank line.
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + u"\n\n"_s + b;
}

} // namespace

void Segment::writeJson(Json::Writer &w) const { Json::writeRecord<segmentFields>(w, *this); }
Segment Segment::readJson(const Json::Value &v) { return Json::readRecord<segmentFields>(v); }
bool operator==(const Segment &a, const Segment &b) { return Json::sameRecord<segmentFields>(a, b); }

void Speaker::writeJson(Json::Writer &w) const { Json::writeRecord<speakerFields>(w, *this); }
Speaker Speaker::readJson(const Json::Value &v) { return Json::readRecord<speakerFields>(v); }
bool operator==(const Speaker &a, const Speaker &b) { return Json::sameRecord<speakerFields>(a, b); }

void SyncNoteContent::writeJson(Json::Writer &w) const { Json::writeRecord<contentFields>(w, *this); }
SyncNoteContent SyncNoteContent::readJson(const Json::Value &v) { return Json::readRecord<contentFields>(v); }
bool operator==(const SyncNoteContent &a, const SyncNoteContent &b) { return Json::sameRecord<contentFields>(a, b); }

// Changes nothing and throws at the first rule broken, so the order decides which sentence the
// user sees when several fail. The whole-note encoding is left to the end because it costs the
// most.
void SyncNoteContent::validate() const
{
    // An absent capture kind compares unequal and so counts as not a dictation; summary and
    // formatted text are then refused.
    const bool dictation = captureKind == CaptureMode::dictation;
    if (dictationSummary) {
        if (!dictation || !finalText)
            refuse(u"A dictation summary requires its source transcript.");
        dictationSummary->validate();
    }
    if (personalNotesFormatting)
        personalNotesFormatting->validate(personalNotes);
    for (const Segment &segment : segments) {
        if (segment.formatting)
            segment.formatting->validate(segment.text);
    }
    if (formatting) {
        if (!finalText || !dictation)
            refuse(u"Formatted text requires a dictation transcript.");
        formatting->validate(*finalText);
    }
    // A dictation may carry neither a review nor voices. That case shares the refusal for
    // over-long texts.
    if ((finalText && finalText->size() > maximumTranscriptUnits) || (rawText && rawText->size() > maximumTranscriptUnits)
        || (dictation && (review || !speakers.isEmpty()))) {
        refuse(u"The saved transcript exceeds the account backup limits. Your local copy is unchanged.");
    }

    // Built once and used for the review's evidence and assignees, the duplicate check and the
    // speaker of each turn. Lookups also work while duplicates are present, so the review can be
    // checked first.
    const IdList segmentIDs(segments);
    const IdList speakerIDs(speakers);

    if (review && !reviewFits(*review, segmentIDs, speakerIDs))
        refuse(u"The saved summary has unsupported evidence or content. Your local copy is unchanged.");

    // Turns and voices are referred to by id, so two with the same id would leave a reference
    // ambiguous. Text lengths are in UTF-16 units.
    if (!SyncValidation::nonblank(title, 200) || personalNotes.size() > 100'000 || segments.size() > 20'000
        || speakers.size() > 100 || !knownSource(source) || segmentIDs.hasTwins()
        || speakerIDs.hasTwins()) {
        refuse(u"This meeting exceeds the supported note limits. The local meeting is unchanged.");
    }

    SyncValidation::date(recordedAt);

    const auto invalidTurns = [] {
        refuse(u"The meeting’s speaker labels, text or timestamps are invalid. The local meeting is unchanged.");
    };
    for (const Speaker &speaker : speakers) {
        if (!SyncValidation::nonblank(speaker.name, 80))
            invalidTurns();
        // A suggested name is only allowed while the voice is unconfirmed; `confirmed` absent or
        // false both pass.
        if (speaker.suggestion && (speaker.confirmed == true || !SyncValidation::nonblank(speaker.suggestion->name, 80)))
            invalidTurns();
    }
    for (const Segment &segment : segments) {
        // A turn of no length passes, since start and end may be equal. Order and overlap between
        // turns are not checked. A turn without a speaker is fine, but a speaker id has to name a
        // listed voice.
        if (segment.startMs < 0 || segment.endMs < segment.startMs || segment.endMs > maximumEndMs
            || !SyncValidation::nonblank(segment.text, 8000)
            || (segment.speakerID && !speakerIDs.contains(*segment.speakerID))) {
            invalidTurns();
        }
    }

    // The separate limits don't bound the total: 20'000 turns of 8'000 units pass them and come to
    // 160 million. So the encoded bytes are measured, with keys and escapes included.
    if (Json::write(*this).size() > maximumEncodedBytes)
        refuse(u"The meeting exceeds the 2 MB note upload limit. Export it locally instead.");
}

// Works on a copy, so a refusal at any step leaves this note as it was. Blank speech is refused
// before anything is joined.
SyncNoteContent SyncNoteContent::appendingDictation(const QString &text, const QString &original) const
{
    if (captureKind != CaptureMode::dictation)
        refuse(u"That note is not a dictation, so a new recording cannot be added to it.");
    const QString added = Text::trimmed(text);
    const QString addedOriginal = Text::trimmed(original);
    if (added.isEmpty())
        refuse(u"No speech was recognized, so the dictation is unchanged.");
    // A dictation without finished text keeps its words in the personal notes. With notes "Milk"
    // and new speech " Eggs ", the finished text becomes "Milk", a blank line, "Eggs", and the
    // notes are emptied so that "Milk" is not held twice.
    const QString base = finalText.value_or(personalNotes);
    SyncNoteContent result = *this;
    result.finalText = joined(base, added);
    // The raw text grows along with the finished one. If there is none yet it starts from the same
    // base, and a blank original is replaced by the added text, so neither part is missing from
    // it.
    result.rawText = joined(rawText.value_or(base), addedOriginal.isEmpty() ? added : addedOriginal);
    if (!finalText)
        result.personalNotes.clear(); // its words moved into the finished text
    // Each piece may be within the limits while the joined text is not, so the result is checked
    // as a whole.
    result.validate();
    return result;
}

QString SyncNoteContent::timestampText(Date date)
{
    // Rounds towards the earlier second, also before 1970: -0.5 becomes -1, which is 23:59:59 on
    // the last day of 1969. The range test has to precede the cast below, because converting a NaN
    // or an out-of-range double to an integer is undefined.
    const double seconds = std::floor(date.unixSeconds());
    // Beyond what a date-time holds the text stays empty, which validation refuses as a timestamp.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
        return {};
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
    // Years outside 1 to 9999 don't fit the four-digit year of the format.
    if (!moment.isValid() || moment.date().year() < 1 || moment.date().year() > 9999)
        return {};
    return moment.toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'");
}

// The draft is checked by its own rules first, then the result by the note's. No capture kind is
// set, so the text stays in the personal notes and is not treated as a dictation.
SyncNoteContent SyncNoteContent::fromScratchpad(const ScratchpadDraft &draft)
{
    draft.validate();
    SyncNoteContent content;
    content.title = u"Notepad"_s;
    content.personalNotes = draft.text;
    content.personalNotesFormatting = draft.formatting;
    content.source = u"desktop"_s;
    content.recordedAt = timestampText(draft.createdAt);
    content.validate();
    return content;
}

SyncNoteContent SyncNoteContent::fromMeeting(const SavedTranscript &meeting)
{
    if (meeting.mode != CaptureMode::meeting)
        refuse(u"Only saved meetings can be uploaded here.");
    // Every time is checked before sorting, so that the order is never asked of a NaN.
    for (const TranscriptSegment &segment : meeting.segments) {
        // Times are in seconds and a turn has to end within 14'400, which is four hours: a start
        // of 14'399.5 with a duration of 1 is refused.
        if (!std::isfinite(segment.start) || segment.start < 0 || !std::isfinite(segment.duration)
            || segment.duration < 0 || segment.start + segment.duration > 14'400) {
            refuse(u"This meeting contains an unsupported timestamp.");
        }
    }
    // Positions are sorted instead of turns, which leaves the const meeting alone and copies no
    // turn. The stable sort keeps turns with equal starts in their saved order: starts 5, 2, 2
    // give positions 1, 2, 0.
    QList<qsizetype> order(meeting.segments.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return meeting.segments[a].start < meeting.segments[b].start; });

    SyncNoteContent content;
    content.title = meeting.title;
    content.personalNotes = meeting.notes;
    content.personalNotesFormatting = meeting.notesFormatting;
    content.source = u"desktop"_s;
    content.recordedAt = timestampText(meeting.createdAt);
    content.speakers.reserve(meeting.speakers.size());
    for (const MeetingSpeaker &speaker : meeting.speakers)
        content.speakers.append({speaker.id, speaker.label, speaker.channel, speaker.confirmed, speaker.suggestion});
    content.segments.reserve(order.size());
    for (const qsizetype index : std::as_const(order)) {
        // The end is rounded from the exact sum, not from two rounded parts: start 1.0004 and
        // duration 1.0004 end at 2001 ms, where the parts would give 2000. As the duration is not
        // negative, the end can't fall before the start.
        const TranscriptSegment &segment = meeting.segments[index];
        // Halves round away from zero: 0.0005 s is 1 ms.
        content.segments.append({segment.id, std::llround(segment.start * 1000),
                                 std::llround((segment.start + segment.duration) * 1000), segment.text,
                                 segment.speakerID, segment.formatting, segment.channel, segment.echo});
    }
    content.validate();
    return content;
}

SyncNoteContent SyncNoteContent::fromTranscript(const SavedTranscript &transcript)
{
    // fromMeeting refuses other modes, so a copy is labelled as a meeting to share its time
    // checks, sorting and conversion. The real mode is put back from the untouched original as the
    // capture kind.
    SavedTranscript asMeeting = transcript;
    asMeeting.mode = CaptureMode::meeting;
    SyncNoteContent content = fromMeeting(asMeeting);
    content.captureKind = transcript.mode;
    content.finalText = transcript.text;
    content.rawText = transcript.rawText;
    content.formatting = transcript.formatting;
    content.dictationSummary = transcript.dictationSummary;
    content.review = transcript.meetingReview;
    // The first validation, inside fromMeeting, saw neither the capture kind nor the fields added
    // here. A dictation that has voices, for instance, passes there and is refused only now.
    content.validate();
    return content;
}

} // namespace quenmar
