/*
 * Decides which call or calendar event is offered for recording, keeping one episode per candidate
 * identifier. update() first ages the episodes whose candidate is absent, then refreshes those
 * present, and only then keeps the standing offer or picks a new one. The `handled` flag ties the
 * methods together: once set, it stays until the episode is erased, and a handled episode is not
 * offered.
 */
#include "QuenmarCore/Meetings/MeetingDetectionPolicy.h"

#include <QSet>

namespace quenmar {

std::optional<MeetingPrompt> MeetingDetectionPolicy::update(const QList<MeetingCandidate> &candidates, double now,
                                                            bool eligible, bool retainMissingApplications)
{
    QSet<QString> present;
    for (const MeetingCandidate &candidate : candidates)
        present.insert(candidate.id);

    for (auto it = m_episodes.begin(); it != m_episodes.end();) {
        Episode &episode = it.value();
        if (present.contains(it.key())) {
            ++it;
        } else if (retainMissingApplications && !episode.prompt.candidate.scheduledStart) {
            // The audio reading failed: a missing call may still be running.
            episode.handled = true;
            episode.since.reset();
            ++it;
        } else if (now - episode.lastSeen >= episodeEndsAfter) {
            // Erasing forgets `handled` too, so the same identifier can be offered again later,
            // under a new prompt identifier.
            it = m_episodes.erase(it);
        } else {
            // The wait starts again on return: a call seen at 0 s, missing at 2 s and back at 4 s
            // is offered at 7 s at the earliest.
            episode.since.reset();
            if (episode.offeredAt)
                episode.handled = true;
            ++it;
        }
    }

    for (const MeetingCandidate &candidate : candidates) {
        auto it = m_episodes.find(candidate.id);
        if (it == m_episodes.end())
            it = m_episodes.insert(candidate.id, Episode{MeetingPrompt{QUuid::createUuid(), candidate}, now, now, {}, false});
        Episode &episode = it.value();
        if (!episode.since)
            episode.since = now;
        episode.lastSeen = now;
        // A call seen while offers are unwanted is silenced for its whole episode, so it does not
        // pop up once they are wanted again.
        if (!eligible || (episode.offeredAt && now - *episode.offeredAt >= offerWithdrawnAfter))
            episode.handled = true;
    }

    if (!eligible) {
        m_prompt.reset();
        return std::nullopt;
    }
    // The standing offer wins over candidates earlier in the list that have become ready since.
    // Coalescing again silences episodes that began after the offer was made.
    if (m_prompt && present.contains(m_prompt->candidate.id)) {
        const auto it = m_episodes.constFind(m_prompt->candidate.id);
        if (it != m_episodes.cend() && !it->handled) {
            coalesce(m_prompt->candidate);
            return m_prompt;
        }
    }
    m_prompt.reset();
    for (const MeetingCandidate &candidate : candidates) {
        // The loop above gave each candidate an episode, so this lookup does not insert an empty
        // one.
        Episode &episode = m_episodes[candidate.id];
        if (episode.handled || !episode.since || now - *episode.since < seenBeforeOffer)
            continue;
        if (!episode.offeredAt)
            episode.offeredAt = now;
        m_prompt = episode.prompt;
        coalesce(candidate);
        break;
    }
    return m_prompt;
}

// A calendar offer silences every other episode; a call offer silences only calendar episodes.
void MeetingDetectionPolicy::coalesce(const MeetingCandidate &candidate)
{
    for (auto it = m_episodes.begin(); it != m_episodes.end(); ++it) {
        // Two calls without a start time leave each other alone, so the second can still be
        // offered after the first is answered.
        if (it.key() != candidate.id && (candidate.scheduledStart || it->prompt.candidate.scheduledStart))
            it->handled = true;
    }
}

void MeetingDetectionPolicy::dismiss(const QUuid &promptID)
{
    // A late answer to an offer already withdrawn or replaced must not silence the current one.
    if (!m_prompt || m_prompt->id != promptID)
        return;
    const auto it = m_episodes.find(m_prompt->candidate.id);
    if (it != m_episodes.end())
        it->handled = true;
    m_prompt.reset();
}

void MeetingDetectionPolicy::suppress()
{
    for (Episode &episode : m_episodes)
        episode.handled = true;
    m_prompt.reset();
}

void MeetingDetectionPolicy::unavailable()
{
    suppress();
}

} // namespace quenmar
