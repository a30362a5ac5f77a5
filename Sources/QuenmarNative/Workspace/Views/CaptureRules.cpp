/*
 * Turns the app's current state into the words, symbols, colours and show-or-enable answers of the
 * capture screens. CaptureInputs::from copies what is needed from the model and the window's state
 * into one struct; the rules then answer from that struct and a few plain arguments, so answers
 * drawn from the same snapshot agree with each other. Several rules share a base: the chip and the
 * strip take their words from phaseTitle, and the language sentence goes through localeName and
 * languageName. Only the date formats are kept between calls; the language and date functions also
 * read ICU's default locale.
 */
#include "QuenmarNative/Workspace/Views/CaptureRules.h"

#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarNative/Model/Services.h"

#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <map>
#include <string>
#include <memory>

namespace quenmar {

// Reads everything in one go, so the result is a snapshot: a later change in the model is not seen
// until from() is called again.
CaptureInputs CaptureInputs::from(const WorkspacePageHost &model, const WorkspaceState &state)
{
    const SessionDisplayState &display = model.display();
    const NativeSettings &settings = model.settings();
    CaptureInputs in;
    in.mode = display.mode;
    // Kept apart from mode, which is the displayed one: showsPause asks about the session's mode,
    // while titles and descriptions follow the displayed mode.
    in.activeMode = model.session().activeMode;
    in.phase = display.phase;
    in.meetingPaused = model.meetingWork().meetingPaused;
    in.meetingPauseTransition = model.meetingWork().meetingPauseTransition;
    in.modelReady = model.availability().modelReady;
    in.speechProvider = settings.speechProvider;
    in.recoverableMeeting = state.recoverableMeeting();
    in.onlineMeetingTranscription = settings.meetingTranscriptionProvider == MeetingTranscriptionProvider::online;
    in.autoPaste = settings.autoPaste;
    // desktopWays can be null; words then keeps the default of the struct, and deliveryHelp
    // answers from that.
    if (const auto &ways = model.services().desktopWays)
        in.words = ways->state().words;
    in.saveHistory = settings.saveHistory;
    in.hidden = display.hidden;
    in.canStart = state.canStart();
    in.isBusy = state.isBusy();
    in.committingContinuation = model.historyState().committingDictationContinuation;
    in.hasPartial = !display.partial.isEmpty();
    in.hasSegments = !model.availability().segments.isEmpty();
    // Stays empty when there is no last transcript. The rules below treat that emptiness as a case
    // of its own, in transcriptArea and showsTranscriptCard for example.
    if (const auto &last = model.notebook().lastTranscript)
        in.lastTranscriptMode = last->mode;
    in.shortcutReason = model.dictationShortcutReason();
    in.setupNotice = model.speechSetupNotice();
    // Recognised by comparing the status text with the shared constant, so whoever sets the status
    // must use that same constant. Outside the processing phase the same text has no effect.
    in.waitingForDesktop = display.phase == QLatin1String("processing")
        && display.status == DesktopIntegration::waitingForDesktopSentence;
    return in;
}

namespace CaptureRules {

namespace {

// Splits the providers in two: openAI is online, and any other value gets the on-device wording.
bool online(const CaptureInputs &in)
{
    return in.speechProvider == SpeechProvider::openAI;
}

// Both sides hold UTF-16, so the units are copied without conversion. The length is passed because
// getBuffer() does not promise a terminating zero.
QString fromUnicode(const icu::UnicodeString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

// Accepts both "en-US" and "en_US": hyphens become the underscores of ICU's own identifiers before
// the locale is made.
icu::Locale icuLocale(const QString &identifier)
{
    QString id = identifier;
    id.replace(u'-', u'_');
    return icu::Locale(id.toUtf8().constData());
}

// Formats a date from an ICU skeleton, which names the wanted fields and leaves their order and
// punctuation to the locale. A date that is not finite, or a failure in ICU, gives an empty
// string.
QString formatted(Date date, const char *skeleton)
{
    if (!date.isFinite())
        return {};
    // Making a pattern generator costs far more than a page of rows: one format per skeleton and
    // locale is kept.
    struct Kept
    {
        std::string locale;
        std::unique_ptr<icu::SimpleDateFormat> format;
    };
    // Shared by all callers and held without a lock, and one SimpleDateFormat must not be used by
    // two threads at once: call this from a single thread.
    static std::map<std::string, Kept> kept;
    const icu::Locale &locale = icu::Locale::getDefault();
    // The first use of a skeleton creates an entry with a null format, which the next test takes
    // as "not built yet". A changed default locale rebuilds the entry in place, so the map holds
    // one format per skeleton, not one per locale.
    Kept &entry = kept[skeleton];
    if (!entry.format || entry.locale != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status))
            return {};
        // The status is not tested right here: ICU calls do nothing once it holds a failure, so
        // the check after the SimpleDateFormat is made catches an error from either step.
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status))
            return {};
        // Stored only after both steps succeeded. After a failure the old entry stays as it was,
        // and the next call tries again.
        entry = Kept{locale.getName(), std::move(format)};
    }
    icu::UnicodeString out;
    // ICU counts dates in milliseconds since 1970, hence the factor of 1000.
    entry.format->format(date.unixSeconds() * 1000.0, out);
    return fromUnicode(out);
}

} // namespace

// Drops fractions rather than rounding, and shows hours only from 3600 seconds on: 59.9 gives
// "0:59", 75 gives "1:15", and 3725 gives "1:02:05" (3725 / 3600 = 1, 62 % 60 = 2, 3725 % 60 = 5).
QString durationLabel(double seconds)
{
    // NaN, infinities and negative values all count as zero.
    double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    // Converting a double beyond the range of qint64 is undefined behaviour; 2^62 is exact as a
    // double and still fits.
    value = std::min(value, std::ldexp(1.0, 62));
    const auto whole = qint64(std::trunc(value));
    if (whole >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

// The running phases are tested first, so readiness matters only when none of them applies. A
// recoverable meeting comes before modelReady because it can record without a speech model, and so
// never reads "Model needed".
QString phaseTitle(const CaptureInputs &in)
{
    if (in.phase == QLatin1String("preparing"))
        return QStringLiteral("Preparing");
    if (in.listening())
        return in.meetingPaused ? QStringLiteral("Paused") : QStringLiteral("Recording");
    if (in.phase == QLatin1String("processing"))
        return in.waitingForDesktop ? QStringLiteral("Waiting for your desktop") : QStringLiteral("Finishing transcript");
    if (in.recoverableMeeting)
        return QStringLiteral("Ready to record");
    if (in.modelReady)
        return online(in) ? QStringLiteral("Ready to connect") : QStringLiteral("Ready to record");
    if (online(in))
        return QStringLiteral("Cloud setup needed");
    // The model comes with the system's package: when it is the microphone that is missing, the
    // chip says so rather than asking for a model that is there.
    return in.setupNotice.microphoneMissing ? QStringLiteral("Microphone needed") : QStringLiteral("Model needed");
}

// The tests run in the same order as in phaseTitle, so symbol and words describe the same state;
// change both together. The last flag is true only while recording runs unpaused.
Chip phaseChip(const CaptureInputs &in)
{
    using T = WorkspaceChipTone;
    Chip chip{phaseTitle(in), {}, T::neutral, in.listening() && !in.meetingPaused};
    if (in.phase == QLatin1String("preparing"))
        chip.symbol = QStringLiteral("ellipsis.circle");
    else if (in.listening() && in.meetingPaused)
        chip.symbol = QStringLiteral("pause.circle");
    else if (in.listening()) {
        chip.symbol = QStringLiteral("record.circle");
        chip.tone = T::accent;
    } else if (in.phase == QLatin1String("processing"))
        chip.symbol = QStringLiteral("text.badge.checkmark");
    else if (in.recoverableMeeting || in.modelReady)
        chip.symbol = QStringLiteral("checkmark.circle");
    else {
        chip.symbol = QStringLiteral("exclamationmark.circle");
        chip.tone = T::warning;
    }
    return chip;
}

// Outside the running phases the title depends on the mode alone; a missing model is told by the
// chip and the set-up card instead.
QString captureTitle(const CaptureInputs &in)
{
    const bool meeting = in.mode == CaptureMode::meeting;
    if (in.phase == QLatin1String("preparing"))
        return QStringLiteral("Preparing your recording");
    if (in.listening()) {
        if (in.meetingPaused)
            return QStringLiteral("Recording paused");
        return meeting ? QStringLiteral("Capturing the conversation") : QStringLiteral("Listening to you");
    }
    if (in.phase == QLatin1String("processing"))
        return in.waitingForDesktop ? QStringLiteral("Your transcript is ready") : QStringLiteral("Finishing your transcript");
    return meeting ? QStringLiteral("Be present. Keep the conversation.") : QStringLiteral("Turn your voice into text.");
}

// Does not look at the phase, so the text stays put while a recording runs. A recoverable meeting
// is tested first, as its audio is transcribed only after the end, whatever the provider.
QString captureDescription(const CaptureInputs &in)
{
    if (in.recoverableMeeting)
        return QStringLiteral("Record now, transcribe after you finish. Original audio stays on this computer.");
    if (in.mode == CaptureMode::meeting)
        return online(in) ? QStringLiteral("Capture both sides of the conversation with Quenmar online transcription.")
                          : QStringLiteral("Capture your microphone and meeting audio with on-device transcription.");
    return online(in) ? QStringLiteral("Speak naturally. Your microphone audio is sent to OpenAI for transcription.")
                      : QStringLiteral("Speak naturally. Your speech is transcribed on this computer.");
}

// Goes from the strongest condition to the weakest: the way words reach other apps matters only
// for a dictation with automatic paste on.
QString deliveryHelp(const CaptureInputs &in)
{
    if (in.recoverableMeeting)
        return QStringLiteral("Audio is saved until you finish. Transcription starts after Stop; original recordings remain "
                              "available in Saved audio.");
    if (in.mode == CaptureMode::meeting)
        return QStringLiteral("Review, copy, or export your meeting transcript here.");
    if (!in.autoPaste)
        return QStringLiteral("Automatic paste is off. Review or copy your transcript here.");
    // The three pasting ways share the sentence after the switch. With no default label, a
    // compiler that warns about unhandled enumerators points here when a new way is added.
    switch (in.words) {
    case DesktopWaysState::Words::portalTyping:
        return QStringLiteral("Dictation is typed into the focused app. Keep your cursor in its text field.");
    case DesktopWaysState::Words::copyOnly:
        return QStringLiteral("Dictation is not put into other apps on this desktop. Copy your transcript here or "
                              "from History.");
    case DesktopWaysState::Words::accessibility:
    case DesktopWaysState::Words::clipboardPaste:
    case DesktopWaysState::Words::portalPaste:
        break;
    }
    return QStringLiteral("Dictation is pasted into the focused app. Keep your cursor in its text field.");
}

std::pair<QString, QString> sourceLabel(CaptureMode mode)
{
    if (mode == CaptureMode::meeting)
        return {QStringLiteral("Microphone + meeting audio"), QStringLiteral("person.2")};
    return {QStringLiteral("Microphone"), QStringLiteral("mic")};
}

// Empty when idle even if a reading is still at hand. The second value is true for every notice
// other than none.
std::optional<CountdownLine> countdownLine(const CaptureInputs &in, const std::optional<MeetingCountdown::Reading> &reading)
{
    if (in.idle() || !reading)
        return std::nullopt;
    return CountdownLine{reading->line, reading->notice != MeetingCountdown::Notice::none};
}

// A recoverable meeting needs no speech model to begin, so a missing model must not bring up this
// card.
bool showsSetupCard(const CaptureInputs &in)
{
    return !in.modelReady && !in.recoverableMeeting;
}

// Hidden for a recoverable meeting in every phase, since no words arrive while it records;
// otherwise shown whenever a capture is under way.
bool showsTranscriptCard(const CaptureInputs &in)
{
    if (in.recoverableMeeting)
        return false;
    if (!in.idle())
        return true;
    const bool dictation = in.mode == CaptureMode::dictation;
    // When idle with a transcript, dictation shows it unless the last one came from a meeting. The
    // meeting mode shows it only if there is no last transcript or history is off: with history on
    // and a last transcript present, the card stays away.
    return in.hasTranscript() && (dictation || !in.lastTranscriptMode || !in.saveHistory)
        && !(dictation && in.lastTranscriptMode == CaptureMode::meeting);
}

// Forces zero outside active recording, so a level left over from before a pause does not keep the
// meter up.
double meterLevel(const CaptureInputs &in, double level)
{
    return in.listening() && !in.meetingPaused ? level : 0;
}

bool showsBusyIndicator(const CaptureInputs &in)
{
    return in.phase == QLatin1String("preparing") || in.phase == QLatin1String("processing");
}

// The same button starts and stops. While listening it must stay enabled whatever canStart says,
// or the recording could not be stopped with it.
bool primaryEnabled(const CaptureInputs &in)
{
    return in.listening() || in.canStart;
}

QString primarySymbol(const CaptureInputs &in)
{
    return in.listening() ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill");
}

// Asks for the running session's mode, not the displayed one, because pausing acts on the session.
bool showsPause(const CaptureInputs &in)
{
    return in.activeMode == CaptureMode::meeting && in.listening();
}

// Off while a pause or resume is still being carried out, so a second press cannot cut into the
// change.
bool pauseEnabled(const CaptureInputs &in)
{
    return !in.hidden && !in.meetingPauseTransition;
}

QString pauseTitle(bool paused)
{
    return paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
}

QString pauseHelp(bool paused)
{
    return paused ? QStringLiteral("Resume microphone and meeting audio recording")
                  : QStringLiteral("Pause microphone and meeting audio recording");
}

bool showsCancel(const CaptureInputs &in)
{
    return !in.idle();
}

// A dictation continuation that is being committed must finish first; until then the button is
// visible but disabled.
bool cancelEnabled(const CaptureInputs &in)
{
    return !in.committingContinuation;
}

// A running phase comes first, then the meeting line, so a shortcut problem is mentioned only for
// an idle dictation. The hint must come without a final full stop: "No shortcut" becomes "No
// shortcut. Use Start dictation."
QString stripMessage(const CaptureInputs &in, const QString &shortcutHint)
{
    if (!in.idle())
        return phaseTitle(in);
    if (in.mode == CaptureMode::meeting)
        return QStringLiteral("Silence never ends a meeting");
    if (!in.shortcutReason)
        return QStringLiteral("Ready when you are");
    return shortcutHint + QStringLiteral(". Use Start dictation.");
}

// False only on the dictation page, or on the meeting page with no meeting selected, and in both
// cases only while history is not being browsed. A selected meeting has no effect on the dictation
// page.
bool stripCarriesControls(WorkspacePage page, bool browsingHistory, bool meetingSelected)
{
    return browsingHistory || (page != WorkspacePage::dictation && page != WorkspacePage::meeting)
        || (page == WorkspacePage::meeting && meetingSelected);
}

QString recoverableSubtitle(bool onlineTranscription)
{
    if (onlineTranscription)
        return QStringLiteral("After recording, audio is sent to Deepgram in the EU for transcription and speaker labels through "
                              "your Quenmar account. Your original audio is retained on this computer.");
    return QStringLiteral("After recording, on-device speech recognition transcribes the saved audio on this computer. "
                          "Microphone and meeting audio keep separate source labels. Your local audio is retained.");
}

// Title, symbol and subtitle split on online() in the same way: fixed wording for online speech,
// the model's setupNotice otherwise. Keep the three in step, or the card mixes two messages.
QString setupTitle(const CaptureInputs &in)
{
    return online(in) ? QStringLiteral("Set up online speech") : in.setupNotice.title;
}

QString setupSymbol(const CaptureInputs &in)
{
    return online(in) ? QStringLiteral("network") : in.setupNotice.symbol;
}

QString setupSubtitle(const CaptureInputs &in)
{
    if (online(in))
        return QStringLiteral("Sign in to your Quenmar account to use online transcription. No personal API key is needed.");
    return in.setupNotice.sentence;
}

bool setupOffersTryAgain(const CaptureInputs &in)
{
    return !online(in);
}

bool setupOffersSoundSettings(const CaptureInputs &in)
{
    return !online(in) && in.setupNotice.offersSoundSettings;
}

QString processingDetailsTitle(bool onlineTranscription)
{
    return onlineTranscription ? QStringLiteral("After recording: Deepgram transcription")
                               : QStringLiteral("After recording: on-device transcription");
}

// The order decides. An idle dictation with a last transcript shows the document even if a partial
// remains. A meeting with segments or a partial stops at the second test, so live and text are not
// reached by a meeting: a dictation's partial is live while listening and plain text in
// processing.
TranscriptArea transcriptArea(const CaptureInputs &in)
{
    if (in.mode == CaptureMode::dictation && in.idle() && in.lastTranscriptMode)
        return TranscriptArea::document;
    if (in.mode == CaptureMode::meeting && (in.hasSegments || in.hasPartial))
        return TranscriptArea::segments;
    if (in.hasPartial)
        return in.listening() ? TranscriptArea::live : TranscriptArea::text;
    return TranscriptArea::placeholder;
}

// Does not look at the phase: in dictation, a last transcript turns this off during a new
// recording too.
bool showsCurrentCopy(const CaptureInputs &in)
{
    return in.mode == CaptureMode::meeting || !in.lastTranscriptMode;
}

QString transcriptPlaceholder(const CaptureInputs &in)
{
    return in.listening() ? QStringLiteral("Your words will appear here as you speak.")
                          : QStringLiteral("Start recording to see your words here. Nothing is recorded until you start.");
}

// Gives the language's name in the default locale's language, or the code exactly as passed when
// ICU has no name for it.
QString languageName(const QString &code)
{
    const icu::Locale locale = icuLocale(code);
    icu::UnicodeString name;
    locale.getDisplayLanguage(icu::Locale::getDefault(), name);
    const QString out = fromUnicode(name);
    // ICU echoes a language it cannot name: the code itself is shown then.
    if (out.isEmpty() || out.compare(QString::fromLatin1(locale.getLanguage()), Qt::CaseInsensitive) == 0)
        return code;
    return out;
}

// Tests the bare language first, because ICU builds a name around an unknown language as well,
// such as the code followed by a country in brackets. languageName returns its input when it finds
// no name, so equality here means "unknown" and the identifier is shown untouched.
QString localeName(const QString &identifier)
{
    const icu::Locale locale = icuLocale(identifier);
    if (languageName(QString::fromLatin1(locale.getLanguage())) == QString::fromLatin1(locale.getLanguage()))
        return identifier;
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale::getDefault(), name);
    const QString out = fromUnicode(name);
    return out.isEmpty() ? identifier : out;
}

QString languageSuggestionText(const QString &language, const LanguageDetection::Suggestion &suggestion,
                               const QString &currentLocale)
{
    return QStringLiteral("This sounded like ") + language + QStringLiteral(". Use ") + localeName(suggestion.suggestedLocale)
        + QStringLiteral(" for your next dictation? The current recording continues in ") + localeName(currentLocale)
        + u'.';
}

QString rowDate(Date date)
{
    // The skeleton asks for short month, day, hour and minutes; "j" stands for the hour in the
    // locale's preferred 12 or 24 hour form. The year is left out here, while titleDate asks for
    // it and for the full month name.
    return formatted(date, "MMMdjmm");
}

QString titleDate(Date date)
{
    return formatted(date, "MMMMdyjmm");
}

// The title follows the mode alone, but history being off overrides the detail for both modes,
// because it tells how long new transcripts last.
EmptyText recentEmpty(CaptureMode mode, bool saveHistory)
{
    const bool meeting = mode == CaptureMode::meeting;
    EmptyText text{meeting ? QStringLiteral("Your next meeting starts here") : QStringLiteral("Make room for your next thought"), {}};
    if (!saveHistory)
        text.detail = QStringLiteral("History is off. New transcripts are available only until you quit Quenmar.");
    else if (meeting)
        text.detail = QStringLiteral("Record a conversation or import audio. Revisit transcripts and create summaries here.");
    else
        text.detail = QStringLiteral("Your recent dictations will appear here, ready to review or copy.");
    return text;
}

// Each mode has its own condition: dictation needs a ready model, a meeting needs history on but
// no ready model. Being busy or hidden blocks both.
bool importEnabled(const CaptureInputs &in)
{
    if (in.mode == CaptureMode::dictation && !in.modelReady)
        return false;
    if (in.mode == CaptureMode::meeting && !in.saveHistory)
        return false;
    return !in.isBusy && !in.hidden;
}

// A search without matches is answered first, so the history setting is mentioned only when the
// query is empty.
EmptyText historyEmpty(const QString &query, bool saveHistory)
{
    if (!query.isEmpty())
        return {QStringLiteral("No matching transcripts."), QStringLiteral("Try another word, or clear your search.")};
    return {QStringLiteral("A place for your words."),
            saveHistory ? QStringLiteral("Finished recordings appear here when local history is on.")
                        : QStringLiteral("Local history is off. Turn it on in Settings to save future recordings.")};
}

QString itemTitle(CaptureMode mode, const QString &title)
{
    if (!title.isEmpty())
        return title;
    return mode == CaptureMode::meeting ? QStringLiteral("Meeting notes") : QStringLiteral("Dictation");
}

QString backTitle(CaptureMode mode)
{
    return mode == CaptureMode::meeting ? QStringLiteral("Back to meeting notes") : QStringLiteral("Back to dictation");
}

QString allTitle(CaptureMode mode)
{
    return mode == CaptureMode::meeting ? QStringLiteral("All meetings") : QStringLiteral("All dictations");
}

// A missing channel gets the neutral waveform; a channel other than the microphone counts as the
// computer's sound.
QString segmentSymbol(const std::optional<AudioChannel> &channel)
{
    if (!channel)
        return QStringLiteral("waveform");
    return *channel == AudioChannel::microphone ? QStringLiteral("mic") : QStringLiteral("speaker.wave.2");
}

QString speakerLine(const QString &label, const std::optional<bool> &echo)
{
    // Compares the value inside the optional, not its presence: unknown and false both leave the
    // label plain, whereas testing echo alone would mark false as an echo.
    return echo == true ? label + QStringLiteral(" · Echo") : label;
}

} // namespace CaptureRules

} // namespace quenmar
