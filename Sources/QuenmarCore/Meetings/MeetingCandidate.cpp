/*
 * Turns per-process audio readings into calls that could be recorded. from() walks a fixed table
 * of bundle identifiers and, for each entry, combines the flags of the processes that belongsTo()
 * assigns to it. An entry with both input and output becomes one candidate. Nothing is kept
 * between calls.
 */
#include "QuenmarCore/Meetings/MeetingCandidate.h"

#include <array>

namespace quenmar {
namespace {

struct CallApplication
{
    const char *bundleID;
    const char *appName;
};

// Browsers are here because calls held in a web page use the browser's processes.
constexpr std::array applications{
    CallApplication{"us.zoom.xos", "Zoom"},
    CallApplication{"com.microsoft.teams2", "Microsoft Teams"},
    CallApplication{"com.microsoft.teams", "Microsoft Teams"},
    CallApplication{"com.cisco.webexmeetingsapp", "Webex"},
    CallApplication{"Cisco-Systems.Spark", "Webex"},
    CallApplication{"com.apple.FaceTime", "FaceTime"},
    CallApplication{"com.tinyspeck.slackmacgap", "Slack"},
    CallApplication{"com.hnc.Discord", "Discord"},
    CallApplication{"com.google.Chrome", "Chrome"},
    CallApplication{"com.microsoft.edgemac", "Microsoft Edge"},
    CallApplication{"com.brave.Browser", "Brave"},
    CallApplication{"company.thebrowser.Browser", "Arc"},
    CallApplication{"org.mozilla.firefox", "Firefox"},
    CallApplication{"com.apple.Safari", "Safari"},
    CallApplication{"ai.perplexity.comet", "Comet"},
};

// The application itself or one of its helper processes ("….helper", "….Helper.renderer").
bool belongsTo(const QString &bundleID, QLatin1StringView application)
{
    if (!bundleID.startsWith(application))
        return false;
    // A shared prefix is not enough: "com.microsoft.teams2" begins with "com.microsoft.teams", but
    // the rest, "2", is neither empty nor a helper suffix, so the two entries stay apart.
    const QStringView rest = QStringView(bundleID).mid(application.size());
    for (const QStringView helper : {QStringView(u".helper"), QStringView(u".Helper")}) {
        // The suffix must end here or go on with a dot: ".helper.renderer" passes, ".helpers" does
        // not.
        if (rest == helper || (rest.startsWith(helper) && rest.mid(helper.size()).startsWith(u'.')))
            return true;
    }
    return rest.isEmpty();
}

} // namespace

QList<MeetingCandidate> MeetingCandidate::from(const QList<MeetingAudioActivity> &activities)
{
    QList<MeetingCandidate> candidates;
    for (const CallApplication &application : applications) {
        const QLatin1StringView id(application.bundleID);
        // Gathered over all matching processes, so input in one helper and output in another still
        // make one call.
        bool input = false;
        bool output = false;
        for (const MeetingAudioActivity &activity : activities) {
            if (belongsTo(activity.bundleID, id)) {
                input = input || activity.input;
                output = output || activity.output;
            }
        }
        // The start time stays empty, which is how MeetingDetectionPolicy tells a call from a
        // calendar event.
        if (input && output)
            candidates.append({QString(id), QString::fromUtf8(application.appName), std::nullopt});
    }
    return candidates;
}

} // namespace quenmar
