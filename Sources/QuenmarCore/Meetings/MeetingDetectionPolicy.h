#pragma once

#include "QuenmarCore/Meetings/MeetingCandidate.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// One offer to record a call; the same offer stands while its call episode lasts.
struct MeetingPrompt
{
    QUuid id;
    MeetingCandidate candidate; // as it was when the episode began

    friend bool operator==(const MeetingPrompt &, const MeetingPrompt &) = default;
};

// When to offer recording a call. The detection controller polls every two seconds and passes
// the calls it sees with the time on one monotonic clock; the policy answers with the one offer
// to show. A call must be seen for 3 s without a break before it is offered; an unanswered offer
// is withdrawn after 20 s; an offered call that goes missing, even briefly, is not offered again
// in the same episode; an episode ends after 30 s of absence.
class MeetingDetectionPolicy
{
public:
    static constexpr double seenBeforeOffer = 3;
    static constexpr double offerWithdrawnAfter = 20;
    static constexpr double episodeEndsAfter = 30;

    // `eligible` is false while no offer is wanted; `retainMissingApplications` is true when the
    // audio reading failed, so that only calendar candidates are passed and the absence of the
    // audio ones means nothing.
    std::optional<MeetingPrompt> update(const QList<MeetingCandidate> &candidates, double now, bool eligible,
                                        bool retainMissingApplications);
    // The offer with this identifier was answered.
    void dismiss(const QUuid &promptID);
    // No call seen so far is offered again in its episode.
    void suppress();
    void unavailable();

    const std::optional<MeetingPrompt> &prompt() const { return m_prompt; }

private:
    struct Episode
    {
        MeetingPrompt prompt;
        std::optional<double> since; // start of the current unbroken sighting
        double lastSeen = 0;
        std::optional<double> offeredAt;
        bool handled = false; // must not prompt again
    };

    void coalesce(const MeetingCandidate &candidate);

    QHash<QString, Episode> m_episodes;
    std::optional<MeetingPrompt> m_prompt;
};

} // namespace quenmar
