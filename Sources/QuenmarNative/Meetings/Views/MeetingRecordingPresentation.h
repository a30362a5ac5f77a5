#pragma once

#include "QuenmarAudio/Recording/MeetingRecording.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarNative/Kit/WorkspaceKit.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace quenmar {

// The texts and decisions of one saved-audio row, from the recording alone. Pure.
namespace MeetingRecordingPresentation {

QString detail(const MeetingRecording &recording, bool hasTranscript);
std::optional<QString> providerJobFailure(const MeetingRecording &recording);
std::optional<QString> action(const MeetingRecording &recording, bool hasTranscript);
QString processingDisclosure(const MeetingRecording &recording);
bool canTrash(const MeetingRecording &recording, bool isLocked);

struct Chip
{
    QString text;
    QString symbol;
    WorkspaceChipTone tone = WorkspaceChipTone::neutral;
    bool live = false;
    friend bool operator==(const Chip &, const Chip &) = default;
};

// Whether a saved transcript of the history holds this recording: its own for a first part, the
// parent's when the parent lists this continuation as joined.
bool hasTranscript(const MeetingRecording &recording, const QList<SavedTranscript> &history);
bool providerReady(const MeetingRecording &recording, bool signedIn);
Chip statusChip(const MeetingRecording &recording, bool hasTranscript);
// Newest first; equal dates keep the archive's order.
QList<MeetingRecording> sorted(QList<MeetingRecording> recordings);

} // namespace MeetingRecordingPresentation

// Everything one row shows and allows, from the recording and the model's state of the moment.
struct MeetingRecordingRowInputs
{
    bool isLocked = false;
    bool signedIn = false;
    bool saveHistory = true;
    const QList<SavedTranscript> *history = nullptr;
    // The recording being processed now, and what its work says ("Transcribing… 40 %").
    std::optional<QUuid> processing;
    std::optional<QString> processingTitle;
    // The recordings found unreadable, with the sentence that says so.
    const QHash<QUuid, QString> *unreadable = nullptr;
};

struct MeetingRecordingRow
{
    bool hasTranscript = false;
    bool transcriptMissing = false;
    bool needsRemoteCleanup = false;
    QString providerSymbol;
    QString summary; // duration and provider
    QString detail;
    MeetingRecordingPresentation::Chip chip;
    bool uncertainWarning = false;
    std::optional<QString> failure;
    std::optional<QString> disclosure;
    std::optional<QString> saveHistoryHint;
    std::optional<QString> signInHint;

    struct Button
    {
        QString identifier;
        QString label;
        QString symbol;
        bool prominent = false;
        bool destructive = false;
        bool enabled = false;
        QString help;
        friend bool operator==(const Button &, const Button &) = default;
    };
    QList<Button> buttons;
    // What the three confirmations allow when they are open.
    bool recoverEnabled = false;
    bool releaseOnlineEnabled = false;
    bool releaseOnDeviceEnabled = false;
    bool trashEnabled = false;
    QString recoverMessage;
    QString trashMessage;

    static MeetingRecordingRow of(const MeetingRecording &recording, const MeetingRecordingRowInputs &in);
    friend bool operator==(const MeetingRecordingRow &, const MeetingRecordingRow &) = default;
};

} // namespace quenmar
