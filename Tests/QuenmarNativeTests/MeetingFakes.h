/*
 * Stands in for the recorder and the speaker-identification service in tests of meetings, and
 * makes sample data for them. The scripted calls share one pattern: a call is counted or its
 * arguments are kept, then it may wait at a Gate, then it fails or answers as the test has set. A
 * test therefore closes a gate before the call, looks at the state while the call hangs, and opens
 * the gate to let it go on. QCoro tasks run at once up to their first real wait, so counts are
 * right as soon as the call returns.
 */
#pragma once

#include "NativeFakes.h"

#include "QuenmarNative/Meetings/MeetingServices.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoroFuture>
#include <QFile>
#include <QtEndian>
#include <QPromise>

#include <cmath>
#include <memory>

namespace quenmar::testing {

// A quiet tone as a 16-bit mono WAV file at 48 kHz, like a call recorded elsewhere.
inline bool writeToneWav(const QString &path, int seconds = 1)
{
    const int rate = 48000;
    QByteArray samples;
    for (int i = 0; i < rate * seconds; ++i) {
        // A swing of 3000 out of 32767 is about a tenth of full scale, and 0.05 radians a sample
        // at 48000 samples a second is a tone of about 382 Hz.
        const qint16 v = qToLittleEndian(qint16(3000 * std::sin(i * 0.05)));
        samples.append(reinterpret_cast<const char *>(&v), 2);
    }
    QByteArray out;
    const auto u32 = [&out](quint32 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&out](quint16 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char *>(&v), 2); };
    out.append("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36. One second has 96000 bytes of samples, so 96036 is written and the file
    // is 96044 bytes long.
    u32(quint32(36 + samples.size()));
    out.append("WAVEfmt ");
    // The format chunk has 16 bytes: PCM, one channel, the sample rate, 96000 bytes a second, 2
    // bytes a frame and 16 bits a sample. A change of rate or sample width has to be made here and
    // in the loop above.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(quint32(samples.size()));
    out.append(samples);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// Holds a call until the test opens it.
class Gate
{
public:
    void close()
    {
        // Meant for an open gate. Closing again puts a new promise in place of the old one, which
        // open() could then no longer finish.
        m_held = std::make_shared<QPromise<void>>();
        m_held->start();
    }
    void open()
    {
        // Releases every call waiting on this promise. Opening a gate that is already open does
        // nothing.
        if (m_held)
            m_held->finish();
        m_held.reset();
    }
    bool closed() const { return m_held != nullptr; }
    QCoro::Task<> pass()
    {
        if (!m_held)
            co_return;
        // The waiting call keeps its own share of the promise, because a QPromise destroyed
        // unfinished cancels its future, and m_held may change during the wait.
        const std::shared_ptr<QPromise<void>> held = m_held;
        co_await held->future();
    }

private:
    std::shared_ptr<QPromise<void>> m_held;
};

// A recorder whose calls the test scripts: each may be held at a gate or made to fail, and each
// call's arguments are kept.
class FakeMeetingRecorder final : public MeetingRecordingDriving
{
public:
    struct Start
    {
        QString directory;
        QUuid id;
        MeetingTranscriptionProvider provider;
        QString locale;
        double maximum;
        std::optional<MeetingContinuation> continuation;
    };
    Gate startGate, stopGate, cancelGate;
    std::optional<QString> startFailure, stopFailure;
    QList<Start> starts;
    int stops = 0;
    int cancels = 0;
    int pauses = 0;
    int resumes = 0;
    // Both handlers come from the latest start() and are empty before it. Through them a test can
    // raise events as the recorder would.
    MeetingRecorder::EventHandler onEvent;
    MeetingRecorder::AllowPrompt allowPrompt;
    // What stop answers; its id follows the started recording.
    MeetingRecording stopped;

    QCoro::Task<> start(QString directory, QUuid id, MeetingTranscriptionProvider provider, QString locale,
                        double maximum, bool, std::optional<MeetingContinuation> continuation,
                        MeetingRecorder::AllowPrompt allow, MeetingRecorder::EventHandler events) override
    {
        // Kept before the gate and the failure, so starts counts attempts, including one that is
        // still held or that fails.
        starts.append({directory, id, provider, locale, maximum, continuation});
        onEvent = std::move(events);
        allowPrompt = std::move(allow);
        auto passing = startGate.pass();
        co_await passing;
        if (startFailure)
            throw NativeIssue(*startFailure);
    }
    QCoro::Task<MeetingRecorder::Sink> startExternal(QString, QUuid, MeetingTranscriptionProvider, QString, double,
                                                    std::optional<MeetingContinuation>, bool,
                                                    MeetingRecorder::EventHandler) override
    {
        throw NativeIssue(QStringLiteral("This recorder keeps no live archive."));
        // Never reached, but a co_return makes this a coroutine, so the exception is raised where
        // the task is awaited and not at the call.
        co_return MeetingRecorder::Sink();
    }
    QCoro::Task<MeetingRecording> stop() override
    {
        ++stops;
        auto passing = stopGate.pass();
        co_await passing;
        if (stopFailure)
            throw NativeIssue(*stopFailure);
        // Works on a copy, so the scripted answer stays as the test set it. Without any start the
        // answer keeps its own id.
        MeetingRecording recording = stopped;
        if (!starts.isEmpty())
            recording.id = starts.last().id;
        co_return recording;
    }
    QCoro::Task<> cancel() override
    {
        ++cancels;
        startGate.open(); // as the recorder does, a cancel ends a start still waiting
        auto passing = cancelGate.pass();
        co_await passing;
    }
    // A pause may be held, refused or cancelled.
    Gate pauseGate;
    std::optional<QString> pauseFailure;
    bool pauseCancels = false;
    QCoro::Task<> pause() override
    {
        ++pauses;
        auto passing = pauseGate.pass();
        co_await passing;
        // Checked first, so a cancelled pause wins if a failure is set as well.
        if (pauseCancels)
            throw CancellationError();
        if (pauseFailure)
            throw NativeIssue(*pauseFailure);
    }
    QCoro::Task<> resume() override
    {
        ++resumes;
        co_return;
    }
};

// The speaker-identification service, scripted.
class FakeDiarizer final : public MeetingDiarizing
{
public:
    std::optional<QString> unavailable;
    int availabilityChecks = 0;

    QCoro::Task<> available(Authorization, std::stop_token) override
    {
        ++availabilityChecks;
        if (unavailable)
            throw NativeIssue(*unavailable);
        co_return;
    }
    QCoro::Task<DiarizationResult> transcribe(MeetingUpload, Authorization, std::optional<QString>,
                                              ManagedMeetingClient::Refresh, ManagedMeetingClient::JobIDHandler,
                                              std::stop_token) override
    {
        throw NativeIssue(QStringLiteral("No job was scripted."));
        co_return DiarizationResult();
    }
    QCoro::Task<> remove(QString, Authorization, std::stop_token) override { co_return; }
};

// A saved meeting of two voices, one on each source.
inline SavedTranscript twoVoiceMeeting()
{
    using namespace Qt::StringLiterals;
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.createdAt = Date::fromUnixSeconds(1767225600); // 2026-01-01 00:00 UTC
    t.mode = CaptureMode::meeting;
    t.title = u"Launch review"_s;
    MeetingSpeaker a{QUuid::createUuid(), u"Microphone · Speaker 0"_s, AudioChannel::microphone, std::nullopt,
                     std::nullopt, std::nullopt};
    MeetingSpeaker b{QUuid::createUuid(), u"Meeting audio · Speaker 1"_s, AudioChannel::system, std::nullopt,
                     std::nullopt, std::nullopt};
    t.speakers = {a, b};
    // The segments run from 0 to 4 s and from 5 to 9 s, and each takes the channel and id of its
    // own speaker, so the two stay in step.
    for (int i = 0; i < 2; ++i) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.text = i == 0 ? u"The launch moves to 2026-03-02."_s : u"Budget stays at 4,200 euros."_s;
        s.start = i * 5;
        s.duration = 4;
        s.channel = i == 0 ? AudioChannel::microphone : AudioChannel::system;
        s.speakerID = i == 0 ? a.id : b.id;
        t.segments.append(s);
    }
    t.text = t.segments[0].text + u"\n\n"_s + t.segments[1].text;
    t.rawText = t.text;
    t.delivery = u"Saved"_s;
    return t;
}

} // namespace quenmar::testing
