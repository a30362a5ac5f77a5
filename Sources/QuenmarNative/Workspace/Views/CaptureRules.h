#pragma once

#include "QuenmarNative/Kit/WorkspaceKit.h"
#include "QuenmarNative/Base/WorkspacePage.h"
#include "QuenmarNative/Model/SpeechSetupNotice.h"

#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/Languages/LanguageDetection.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarSync/SyncMeetingAllowance.h"

#include <QString>

#include <optional>

namespace quenmar {

class WorkspacePageHost;
class WorkspaceState;

// What the Dictation and Meeting notes pages read of the model and the window, taken once per
// render so that every rule below is a plain function of it.
struct CaptureInputs
{
    CaptureMode mode = CaptureMode::dictation;
    CaptureMode activeMode = CaptureMode::dictation;
    QString phase = QStringLiteral("idle");
    bool meetingPaused = false;
    bool meetingPauseTransition = false;
    bool modelReady = false;
    SpeechProvider speechProvider = SpeechProvider::onDevice;
    bool recoverableMeeting = false;
    bool onlineMeetingTranscription = false;
    bool autoPaste = true;
    // How this desktop delivers the words into other apps.
    DesktopWaysState::Words words = DesktopWaysState::Words::accessibility;
    bool saveHistory = true;
    bool hidden = false;
    bool canStart = false;
    bool isBusy = false;
    bool committingContinuation = false;
    bool hasPartial = false;
    bool hasSegments = false;
    // The mode of the last finished transcript; none while there is none.
    std::optional<CaptureMode> lastTranscriptMode;
    std::optional<ShortcutReadiness> shortcutReason;
    // What on-device speech still needs on this computer.
    SpeechSetupNotice setupNotice;
    // The words are ready and wait for the desktop to allow typing them.
    bool waitingForDesktop = false;

    static CaptureInputs from(const WorkspacePageHost &model, const WorkspaceState &state);

    bool idle() const { return phase == QLatin1String("idle"); }
    bool listening() const { return phase == QLatin1String("listening"); }
    bool hasTranscript() const { return hasPartial || hasSegments; }
    friend bool operator==(const CaptureInputs &, const CaptureInputs &) = default;
};

// The capture pages' texts and conditions, apart from their drawing.
namespace CaptureRules {

struct Chip
{
    QString text;
    QString symbol;
    WorkspaceChipTone tone = WorkspaceChipTone::neutral;
    bool live = false;
    friend bool operator==(const Chip &, const Chip &) = default;
};

// "m:ss", or "h:mm:ss" from an hour on; whole seconds, a value that is not a finite, positive
// number counts as 0.
QString durationLabel(double seconds);

QString phaseTitle(const CaptureInputs &in);
Chip phaseChip(const CaptureInputs &in);
QString captureTitle(const CaptureInputs &in);
QString captureDescription(const CaptureInputs &in);
QString deliveryHelp(const CaptureInputs &in);
// The microphone line of the idle hero: its text and symbol.
std::pair<QString, QString> sourceLabel(CaptureMode mode);

// The running meeting's managed-time line: only while recording, in the warning colour once the
// time is low or gone.
struct CountdownLine
{
    QString text;
    bool warning = false;
    friend bool operator==(const CountdownLine &, const CountdownLine &) = default;
};
std::optional<CountdownLine> countdownLine(const CaptureInputs &in, const std::optional<MeetingCountdown::Reading> &reading);

// The cards of the capture page.
bool showsSetupCard(const CaptureInputs &in);
bool showsTranscriptCard(const CaptureInputs &in);
// The level the meter draws: the input level only while a recording listens unpaused.
double meterLevel(const CaptureInputs &in, double level);

// The capture controls.
bool showsBusyIndicator(const CaptureInputs &in);
bool primaryEnabled(const CaptureInputs &in);
QString primarySymbol(const CaptureInputs &in);
bool showsPause(const CaptureInputs &in);
bool pauseEnabled(const CaptureInputs &in);
QString pauseTitle(bool paused);
QString pauseHelp(bool paused);
bool showsCancel(const CaptureInputs &in);
bool cancelEnabled(const CaptureInputs &in);

// The status strip under the pages.
QString stripMessage(const CaptureInputs &in, const QString &shortcutHint);
bool stripCarriesControls(WorkspacePage page, bool browsingHistory, bool meetingSelected);

// The record-now meeting notice and the set-up card.
QString recoverableSubtitle(bool online);
// On the device: what the notice names as missing, and "Try again"; the sound settings only
// where they help and exist. Nothing is ever downloaded.
QString setupTitle(const CaptureInputs &in);
QString setupSymbol(const CaptureInputs &in);
QString setupSubtitle(const CaptureInputs &in);
bool setupOffersTryAgain(const CaptureInputs &in);
bool setupOffersSoundSettings(const CaptureInputs &in);
QString processingDetailsTitle(bool online);

// The current transcript card's main area, the first rule that matches.
enum class TranscriptArea { document, segments, live, text, placeholder };
TranscriptArea transcriptArea(const CaptureInputs &in);
bool showsCurrentCopy(const CaptureInputs &in);
QString transcriptPlaceholder(const CaptureInputs &in);

// Names in the user's language, from ICU; the code or identifier itself where it has none.
QString languageName(const QString &code);
QString localeName(const QString &identifier);
QString languageSuggestionText(const QString &language, const LanguageDetection::Suggestion &suggestion,
                               const QString &currentLocale);

// Dates in the user's locale, from an ICU skeleton: "MMMdjmm" for rows, "MMMMdyjmm" for titles.
QString rowDate(Date date);
QString titleDate(Date date);

// The recent items and the history page.
struct EmptyText
{
    QString title;
    QString detail;
    friend bool operator==(const EmptyText &, const EmptyText &) = default;
};
EmptyText recentEmpty(CaptureMode mode, bool saveHistory);
bool importEnabled(const CaptureInputs &in);
EmptyText historyEmpty(const QString &query, bool saveHistory);
// A row's title: the saved one, else the kind's name.
QString itemTitle(CaptureMode mode, const QString &title);
QString backTitle(CaptureMode mode);
QString allTitle(CaptureMode mode);

// One segment row's chip symbol and speaker line.
QString segmentSymbol(const std::optional<AudioChannel> &channel);
QString speakerLine(const QString &label, const std::optional<bool> &echo);

} // namespace CaptureRules

} // namespace quenmar
