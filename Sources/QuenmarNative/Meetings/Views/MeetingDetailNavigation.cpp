/*
 * Chooses the tab a saved meeting opens on, condenses the model's state into two lock answers for
 * the meeting views, and supplies fallback rules for the title and the delivery note.
 */
#include "QuenmarNative/Meetings/Views/MeetingDetailNavigation.h"

#include "QuenmarNative/Meetings/MeetingsPageHost.h"

using namespace Qt::StringLiterals;

namespace quenmar {

MeetingDetailNavigation MeetingDetailNavigation::initial(const SavedTranscript &meeting)
{
    MeetingDetailNavigation navigation;
    navigation.tab = meeting.meetingReview ? MeetingDetailTab::summary : MeetingDetailTab::transcript;
    return navigation;
}

MeetingLockInputs MeetingLockInputs::of(const MeetingsPageHost &model)
{
    // The values are copied, so a later change in the model shows only after another call.
    MeetingLockInputs in;
    in.phase = model.display().phase;
    in.hidden = model.display().hidden;
    in.activeMeetingWork = model.meetingWork().activeMeetingWork;
    in.meetingMaintenanceActive = model.meetingWork().meetingMaintenanceActive;
    in.shutdownRequested = model.quitState().shutdownRequested;
    in.updateInstallationPending = model.quitState().updateInstallationPending;
    return in;
}

bool MeetingLockInputs::reviewLocked() const
{
    return phase != u"idle"_s || hidden || activeMeetingWork || meetingMaintenanceActive;
}

bool MeetingLockInputs::maintenanceLocked() const
{
    // Builds on reviewLocked(), so this lock is the stricter one: with the phase idle and just
    // shutdownRequested set, reviewLocked() is false and this is true.
    return reviewLocked() || shutdownRequested || updateInstallationPending;
}

namespace MeetingDetailRules {

QString title(const SavedTranscript &meeting)
{
    return meeting.title.isEmpty() ? u"Meeting notes"_s : meeting.title;
}

std::optional<QString> delivery(const SavedTranscript &meeting)
{
    if (meeting.delivery.isEmpty() || meeting.delivery == u"Saved"_s)
        return std::nullopt;
    return meeting.delivery;
}

} // namespace MeetingDetailRules

} // namespace quenmar
