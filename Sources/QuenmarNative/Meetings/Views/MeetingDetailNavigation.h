#pragma once

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

class MeetingsPageHost;

// The four views of a saved meeting, in picker order; the stored text is the segment's label.
enum class MeetingDetailTab { summary, transcript, notes, people };

template<>
struct EnumTable<MeetingDetailTab>
{
    static constexpr std::array cases{
        EnumCase<MeetingDetailTab>{MeetingDetailTab::summary, "Summary"},
        EnumCase<MeetingDetailTab>{MeetingDetailTab::transcript, "Transcript"},
        EnumCase<MeetingDetailTab>{MeetingDetailTab::notes, "Your notes"},
        EnumCase<MeetingDetailTab>{MeetingDetailTab::people, "People"},
    };
};

// Where the detail view of one meeting stands.
struct MeetingDetailNavigation
{
    MeetingDetailTab tab = MeetingDetailTab::transcript;
    std::optional<QUuid> sourceID; // a turn to highlight and bring into view
    bool showRaw = false;

    // A meeting with a review opens on its summary; one without, on its transcript.
    static MeetingDetailNavigation initial(const SavedTranscript &meeting);
    friend bool operator==(const MeetingDetailNavigation &, const MeetingDetailNavigation &) = default;
};

// What the busy rules of the meeting views read from the model.
struct MeetingLockInputs
{
    QString phase = QStringLiteral("idle");
    bool hidden = false;
    bool activeMeetingWork = false;
    bool meetingMaintenanceActive = false;
    bool shutdownRequested = false;
    bool updateInstallationPending = false;

    static MeetingLockInputs of(const MeetingsPageHost &model);
    // The detail view and its tabs: a session, hiding, meeting work or maintenance.
    bool reviewLocked() const;
    // The saved-audio card and the settings card also wait for a quit or an update.
    bool maintenanceLocked() const;
    friend bool operator==(const MeetingLockInputs &, const MeetingLockInputs &) = default;
};

namespace MeetingDetailRules {

QString title(const SavedTranscript &meeting);
// The delivery note, unless there is nothing to report.
std::optional<QString> delivery(const SavedTranscript &meeting);

} // namespace MeetingDetailRules

} // namespace quenmar
