/*
 * Merges a local and a remote copy of the preferences or of a note, using the base version both
 * came from to tell which side changed. Single values are merged whole and lists row by row under
 * a key; all inputs are validated first and the result last. In a note, transcript turns are
 * merged without their audio channels, which are put back afterwards. The merged turns then decide
 * whether the finished text and the saved summary can stay. A separate path, localChanges, carries
 * the edits between two versions onto a third and lets them win without looking for conflicts.
 */
#include "QuenmarSync/SyncMerge.h"

#include <QHash>

#include <algorithm>

namespace quenmar::SyncMerge {

using namespace Qt::StringLiterals;
using Segment = SyncNoteContent::Segment;
using Speaker = SyncNoteContent::Speaker;

namespace {

// A text with its formatting, merged and compared as one value.
template<typename Text>
struct Formatted
{
    // Held together so that a merge cannot pair the text of one copy with the formatting of the
    // other.
    Text text;
    std::optional<TextFormatting> formatting;

    friend bool operator==(const Formatted &a, const Formatted &b)
    {
        return Json::equivalent(a.text, b.text) && a.formatting == b.formatting;
    }
};

using FormattedNotes = Formatted<QString>;
using FormattedDocument = Formatted<std::optional<QString>>;

FormattedNotes notesOf(const SyncNoteContent &c) { return {c.personalNotes, c.personalNotesFormatting}; }
FormattedDocument documentOf(const SyncNoteContent &c) { return {c.finalText, c.formatting}; }

QString idKey(const QUuid &id) { return Json::uuidText(id); }

bool sameTurns(const QList<Segment> &a, const QList<Segment> &b) { return Json::equivalent(a, b); }

// Voices compared as rows by id, whatever their order.
bool sameSpeakerRows(const QList<Speaker> &a, const QList<Speaker> &b)
{
    if (a.size() != b.size())
        return false;
    QHash<QUuid, const Speaker *> byID;
    // The map points into the second list, which outlives it.
    for (const Speaker &speaker : b)
        byID.insert(speaker.id, &speaker);
    // A repeated ID overwrites its earlier entry and leaves the map smaller than the list, so such
    // lists count as different.
    if (byID.size() != b.size())
        return false;
    return std::all_of(a.begin(), a.end(), [&](const Speaker &speaker) {
        const Speaker *other = byID.value(speaker.id);
        return other && *other == speaker;
    });
}

QList<Segment> mergedTurns(const SyncNoteContent &b, const SyncNoteContent &l, const SyncNoteContent &r)
{
    // Channels are removed before comparing, so a copy that differs only in its channel tags does
    // not count as an edit of the turns.
    const QList<Segment> baseBare = contentOnly(b.segments);
    const QList<Segment> localBare = contentOnly(l.segments);
    const QList<Segment> remoteBare = contentOnly(r.segments);
    QList<Segment> taken;
    // If both sides agree, or only the local one changed, the local turns stand. The next branch
    // covers a change on the remote side alone, and only edits on both sides need the merge by
    // rows.
    if (sameTurns(localBare, remoteBare) || sameTurns(remoteBare, baseBare)) {
        taken = l.segments;
    } else if (sameTurns(localBare, baseBare)) {
        taken = r.segments;
    } else {
        taken = Detail::rows<Segment>(baseBare, localBare, remoteBare,
                                      [](const Segment &s) { return idKey(s.id); }, u"a transcript turn"_s);
        // The rows come out in id order, so a stable sort by start keeps ties in id order.
        std::stable_sort(taken.begin(), taken.end(),
                         [](const Segment &x, const Segment &y) { return x.startMs < y.startMs; });
    }
    // Local tags are applied first and override, then remote tags fill the turns that still have
    // none. A turn tagged differently on the two sides thus keeps the local tag, and one tagged
    // only remotely gets the remote tag.
    return channels(channels(std::move(taken), l.segments, true), r.segments, false);
}

} // namespace

QString Conflict::localizedDescription() const
{
    // The field name is set into the middle of a sentence, so it has to be a phrase such as "the
    // title".
    return u"Both copies changed "_s + m_field + u". Review the two versions before replacing either copy."_s;
}

QList<Segment> contentOnly(QList<Segment> segments)
{
    // The list was passed by value, so the caller's turns keep their channels.
    for (Segment &segment : segments)
        segment.channel.reset();
    return segments;
}

QList<Segment> channels(QList<Segment> segments, const QList<Segment> &source, bool overriding)
{
    QHash<QUuid, AudioChannel> tags;
    for (const Segment &segment : source) {
        // Turns without a channel are skipped, and for a repeated ID the first tag counts.
        if (segment.channel && !tags.contains(segment.id))
            tags.insert(segment.id, *segment.channel);
    }
    for (Segment &segment : segments) {
        const auto found = tags.constFind(segment.id);
        if (found == tags.cend())
            continue;
        // When overriding, a tag found in the source replaces the turn's own; otherwise it only
        // fills a gap. Turns that the source has no tag for stay as they are.
        if (overriding || !segment.channel)
            segment.channel = *found;
    }
    return segments;
}

SyncPreferences preferences(const SyncPreferences &base, const SyncPreferences &local, const SyncPreferences &remote)
{
    base.validate();
    local.validate();
    remote.validate();
    SyncPreferences merged;
    merged.dictionary = Detail::rows<SyncPreferences::DictionaryEntry>(
        base.dictionary, local.dictionary, remote.dictionary,
        [](const SyncPreferences::DictionaryEntry &e) { return idKey(e.id); }, u"a dictionary entry"_s);
    merged.snippets = Detail::rows<SyncPreferences::Snippet>(
        base.snippets, local.snippets, remote.snippets, [](const SyncPreferences::Snippet &s) { return idKey(s.id); },
        u"a snippet"_s);
    // Keyed by app and not by a row ID, so styles set for the same app on both sides meet as one
    // row.
    merged.appStyles = Detail::rows<SyncPreferences::AppStyle>(
        base.appStyles, local.appStyles, remote.appStyles, [](const SyncPreferences::AppStyle &s) { return s.appID; },
        u"an app’s writing style"_s);
    merged.defaultStyle = field(base.defaultStyle, local.defaultStyle, remote.defaultStyle,
                                u"the default writing style"_s);
    merged.silenceTimeoutSeconds = field(base.silenceTimeoutSeconds, local.silenceTimeoutSeconds,
                                         remote.silenceTimeoutSeconds, u"the silence timeout"_s);
    // A hint is its own key, so a changed hint counts as one removed and another added.
    merged.languageHints = Detail::rows<QString>(base.languageHints, local.languageHints, remote.languageHints,
                                                 [](const QString &hint) { return hint; }, u"language hints"_s);
    // The combined rows are a new set that none of the three earlier checks has seen.
    merged.validate();
    return merged;
}

SyncNoteContent note(const SyncNoteContent &base, const SyncNoteContent &local, const SyncNoteContent &remote)
{
    base.validate();
    local.validate();
    remote.validate();

    // Starting from the local copy means that a field not merged below keeps its local value.
    SyncNoteContent merged = local;
    merged.title = field(base.title, local.title, remote.title, u"the title"_s);
    const FormattedNotes notes = field(notesOf(base), notesOf(local), notesOf(remote),
                                       u"personal notes and formatting"_s);
    merged.personalNotes = notes.text;
    merged.personalNotesFormatting = notes.formatting;
    merged.segments = mergedTurns(base, local, remote);
    merged.speakers = Detail::rows<Speaker>(base.speakers, local.speakers, remote.speakers,
                                            [](const Speaker &s) { return idKey(s.id); }, u"a speaker"_s);
    const FormattedDocument document = field(documentOf(base), documentOf(local), documentOf(remote),
                                             u"the final transcript and formatting"_s);
    merged.finalText = document.text;
    merged.formatting = document.formatting;
    merged.rawText = field(base.rawText, local.rawText, remote.rawText, u"the original recognition"_s);
    merged.captureKind = field(base.captureKind, local.captureKind, remote.captureKind, u"the recording type"_s);
    merged.recordedAt = field(base.recordedAt, local.recordedAt, remote.recordedAt, u"the recording date"_s);
    merged.source = field(base.source, local.source, remote.source, u"recording provenance"_s);
    merged.review = field(base.review, local.review, remote.review, u"the saved summary"_s);
    merged.dictationSummary = field(base.dictationSummary, local.dictationSummary, remote.dictationSummary,
                                    u"the dictation summary"_s);

    // Turns that equal neither copy hold edits from both sides, so no finished text was written
    // for them. Channels are left out here as well, since they do not change the wording.
    const QList<Segment> mergedBare = contentOnly(merged.segments);
    if (!sameTurns(mergedBare, contentOnly(local.segments)) && !sameTurns(mergedBare, contentOnly(remote.segments))) {
        // Turn edits from both sides: the finished text no longer matches either copy's turns.
        const FormattedDocument baseDocument = documentOf(base);
        // A finished text edited on either side covers only that side's turns, and rebuilding it
        // would lose the edit, so this is a conflict. The rebuilding below happens only when both
        // copies still have the base text.
        if (!(documentOf(local) == baseDocument) || !(documentOf(remote) == baseDocument))
            throw Conflict(u"the final wording and separate source turns"_s);
        // For a dictation the finished text is the turns joined by blank lines, so "One" and "Two"
        // give two paragraphs. For other recordings it is removed.
        if (merged.captureKind == CaptureMode::dictation) {
            QStringList texts;
            for (const Segment &segment : std::as_const(merged.segments))
                texts.append(segment.text);
            merged.finalText = texts.join(u"\n\n"_s);
        } else {
            merged.finalText.reset();
        }
        // Formatting and summary belonged to the former text and turns, so neither is kept.
        merged.formatting.reset();
        merged.review.reset();
    } else if (merged.review) {
        // A saved summary stays only with the turns and voices it was made from.
        const SyncNoteContent &source = Json::equivalent(merged.review, remote.review) ? remote : local;
        // The source is the copy whose summary was taken, the remote one if both have the same. If
        // the remote side wrote a summary while the local side renamed a speaker, the merged
        // speakers differ from the remote ones and the summary is dropped.
        if (!sameTurns(contentOnly(source.segments), mergedBare) || !sameSpeakerRows(source.speakers, merged.speakers))
            merged.review.reset();
    }

    merged.validate();
    return merged;
}

// Each value that differs between the first two versions replaces the one in the third, even if
// that had changed too. A title edited from A to B turns C into B, while an unedited title leaves
// C in place.
SyncNoteContent localChanges(const SyncNoteContent &from, const SyncNoteContent &to, const SyncNoteContent &onto)
{
    SyncNoteContent result = onto;
    const auto carry = [](const auto &before, const auto &after, auto &target) {
        if (!Json::equivalent(before, after))
            target = after;
    };
    carry(from.title, to.title, result.title);
    // Text and formatting move together, so a change of formatting alone also carries the text.
    if (!(notesOf(from) == notesOf(to))) {
        result.personalNotes = to.personalNotes;
        result.personalNotesFormatting = to.personalNotesFormatting;
    }
    // An edit to any speaker carries the whole list, not single rows.
    carry(from.speakers, to.speakers, result.speakers);
    if (!(documentOf(from) == documentOf(to))) {
        result.finalText = to.finalText;
        result.formatting = to.formatting;
    }
    carry(from.rawText, to.rawText, result.rawText);
    carry(from.captureKind, to.captureKind, result.captureKind);
    carry(from.recordedAt, to.recordedAt, result.recordedAt);
    carry(from.source, to.source, result.source);
    carry(from.review, to.review, result.review);
    carry(from.dictationSummary, to.dictationSummary, result.dictationSummary);

    // Edited turns replace the target's, whose tags then fill only those without a channel. If
    // just the tags differ, the target keeps its own turns and takes the new tags over its old
    // ones.
    if (!sameTurns(contentOnly(to.segments), contentOnly(from.segments)))
        result.segments = channels(to.segments, onto.segments, false);
    else if (!sameTurns(to.segments, from.segments))
        result.segments = channels(onto.segments, to.segments, true);

    result.validate();
    return result;
}

} // namespace quenmar::SyncMerge
