/*
 * Finds voices in a meeting that appear to be the same person, judging by how they introduce
 * themselves. Names are first collected from the openings of turns, and a voice keeps its name
 * only if it gave just one. Speakers whose label agrees with that name are then grouped, and a
 * group is returned only if its members come from different audio channels. The transcript is only
 * read, so linking the voices is left to the caller.
 */
#include "QuenmarCore/Meetings/MeetingSpeakerIdentity.h"

#include "QuenmarCore/Meetings/MeetingText.h"
#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace quenmar::MeetingSpeakerIdentity {
namespace {

constexpr qsizetype searchedCharacters = 200;
constexpr qsizetype longestName = 80;

// Compiled once, on first use; a failure is remembered as an empty value. The phrase may be in any
// case and must open the turn, but each of the one to four name words needs a capital, and a mark
// or the end must follow. "my name is Ann Lee, hello" gives "Ann Lee", while "my name is ann"
// gives nothing.
const std::optional<Regex> &introduction()
{
    static const std::optional<Regex> pattern = []() -> std::optional<Regex> {
        try {
            return Regex(QStringLiteral(
                "^\\s*(?i:my name is)\\s+([\\p{Lu}][\\p{L}'’\\-]{1,39}(?: [\\p{Lu}][\\p{L}'’\\-]{1,39}){0,3})(?:[.!?,]|$)"));
        } catch (const RegexError &) {
            return std::nullopt;
        }
    }();
    return pattern;
}

// Case folding only: accents and widths still tell names apart.
QString nameKey(QStringView name)
{
    return Text::caseFolded(Text::nfc(name));
}

// Empty parts are skipped, so "Ann " counts as one word despite its trailing space.
bool hasTwoWords(QStringView label)
{
    qsizetype words = 0;
    for (const QStringView word : label.split(u' ', Qt::SkipEmptyParts)) {
        Q_UNUSED(word);
        if (++words >= 2)
            return true;
    }
    return false;
}

} // namespace

QHash<QUuid, QString> introducedNames(const SavedTranscript &transcript)
{
    QHash<QUuid, QString> result;
    const std::optional<Regex> &pattern = introduction();
    if (!pattern)
        return result;
    // Turns that name a speaker missing from the list are passed over, so the result holds only
    // listed speakers.
    QSet<QUuid> known;
    for (const MeetingSpeaker &speaker : transcript.speakers)
        known.insert(speaker.id);

    QHash<QUuid, QMap<QString, QString>> names; // speaker → name key → latest spelling
    for (const TranscriptSegment &segment : transcript.segments) {
        if (!segment.speakerID || !known.contains(*segment.speakerID))
            continue;
        const QString opening = Text::graphemePrefix(segment.text, searchedCharacters);
        std::optional<RegexMatch> match;
        try {
            match = pattern->firstMatch(opening);
        } catch (const RegexFailure &) {
            continue; // an abandoned search finds no introduction in this turn
        }
        if (!match)
            continue;
        const QString name = match->captured(opening, 1);
        // Four words of 40 letters with three spaces would make 163 characters, so the pattern
        // alone does not keep a name within 80.
        if (Text::graphemeCount(name) <= longestName)
            names[*segment.speakerID].insert(nameKey(name), name);
    }
    // A voice that introduced itself as both "Ann Lee" and "Bob Ray" has two keys and gets no
    // name. "ANN LEE" followed by "Ann Lee" share one key, and the later spelling is given.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it->size() == 1)
            result.insert(it.key(), it->first());
    }
    return result;
}

QList<QList<MeetingSpeaker>> matchingGroups(const SavedTranscript &transcript)
{
    const QHash<QUuid, QString> introduced = introducedNames(transcript);
    QList<QString> order;
    QHash<QString, QList<MeetingSpeaker>> byName;
    for (const MeetingSpeaker &speaker : transcript.speakers) {
        // Voices already linked to a participant are left out, and so are one-word labels, since a
        // first name alone is weak evidence of the same person.
        if (speaker.participantID || !hasTwoWords(speaker.label))
            continue;
        const auto name = introduced.constFind(speaker.id);
        if (name == introduced.cend() || nameKey(speaker.label) != nameKey(*name))
            continue;
        const QString key = nameKey(speaker.label);
        auto &members = byName[key];
        if (members.isEmpty())
            order.append(key);
        members.append(speaker);
    }

    QList<QList<MeetingSpeaker>> groups;
    for (const QString &key : order) {
        QList<MeetingSpeaker> members = byName.value(key);
        // One voice per source: two on the same source are different people, or one person twice.
        QList<std::optional<AudioChannel>> channels;
        bool distinct = true;
        for (const MeetingSpeaker &member : members) {
            // A missing channel counts as a value here, so two members without a channel are not
            // distinct and the group is dropped.
            distinct = distinct && !channels.contains(member.channel);
            channels.append(member.channel);
        }
        if (members.size() < 2 || !distinct)
            continue;
        // Ordering by id text makes the members' order independent of their order in the
        // transcript, and fixes whose label the group sort below uses.
        std::sort(members.begin(), members.end(), [](const MeetingSpeaker &a, const MeetingSpeaker &b) {
            return MeetingText::uuidText(a.id) < MeetingText::uuidText(b.id);
        });
        groups.append(members);
    }
    // Each group has at least two members here, so first() is valid. Groups with equal labels keep
    // the order in which their names first appeared.
    std::stable_sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) {
        return codePointLess(Text::nfc(a.first().label), Text::nfc(b.first().label));
    });
    return groups;
}

} // namespace quenmar::MeetingSpeakerIdentity
