#pragma once

#include "QuenmarCloud/MeetingUpload.h" // header-only record; the audio module does not link the cloud one
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/MeetingContinuation.h"
#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

enum class MeetingRecordingState { recording, recorded, interrupted };
template<>
struct EnumTable<MeetingRecordingState>
{
    static constexpr std::array cases{
        EnumCase<MeetingRecordingState>{MeetingRecordingState::recording, "recording"},
        EnumCase<MeetingRecordingState>{MeetingRecordingState::recorded, "recorded"},
        EnumCase<MeetingRecordingState>{MeetingRecordingState::interrupted, "interrupted"},
    };
};

// One track of a meeting recording and which server job owns its audio.
struct MeetingRecordingSource
{
    static constexpr int sampleRate = 24000;

    AudioChannel channel = AudioChannel::microphone;
    QString fileName;
    qint64 frameCount = 0;
    std::optional<QString> providerJobID;
    bool remoteCleanupCompleted = false;
    bool submissionUncertain = false;
    std::optional<QString> providerJobFailure;
    std::optional<qint64> uploadBytes;
    std::optional<QString> uploadSHA256;

    // A fresh track of `channel` named as the folder names it.
    static MeetingRecordingSource standard(AudioChannel channel);

    void writeJson(Json::Writer &w) const;
    static MeetingRecordingSource readJson(const Json::Value &value);
    friend bool operator==(const MeetingRecordingSource &, const MeetingRecordingSource &) = default;
};

// The metadata of one recoverable meeting recording, kept in its folder's recording.json.
struct MeetingRecording
{
    QUuid id;
    Date createdAt;
    std::optional<MeetingContinuation> continuation;
    double duration = 0;
    MeetingTranscriptionProvider provider = MeetingTranscriptionProvider::onDevice;
    QString localeIdentifier;
    double maximumDurationSeconds = 0;
    MeetingRecordingState state = MeetingRecordingState::recording;
    QList<MeetingRecordingSource> sources;
    bool transcriptionCompleted = false;
    bool replacesLiveTurns = false;
    std::optional<double> liveTurnsEnd;

    // The saved meeting this recording's transcript belongs to.
    QUuid transcriptID() const { return continuation ? continuation->transcriptID() : id; }
    const MeetingRecordingSource *source(AudioChannel channel) const;
    MeetingRecordingSource *source(AudioChannel channel);

    void writeJson(Json::Writer &w) const;
    static MeetingRecording readJson(const Json::Value &value);
    friend bool operator==(const MeetingRecording &, const MeetingRecording &) = default;
};

namespace MeetingRecordingRules {
// Throws NativeIssue with the first rule the record breaks.
void validate(const MeetingRecording &recording);
// A server job identifier we accept: 1 to 256 UTF-8 bytes of letters, marks, digits, "-" and "_".
bool validJob(const QString &identifier);
} // namespace MeetingRecordingRules

} // namespace quenmar
