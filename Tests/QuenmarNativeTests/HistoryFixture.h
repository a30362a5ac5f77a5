#pragma once

#include "NativeFakes.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarNative/Base/KeptTask.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quenmar::testing {

// A capture whose file transcription delivers scripted events; it may run a step while it
// transcribes, fail, or wait until it is stopped.
class FileCapture final : public CaptureDriver
{
public:
    const ManualClock *clock = nullptr;
    QList<SpeechEvent> events;
    std::optional<QString> failure;
    std::function<void()> during; // after the events, before it returns
    bool holdUntilStopped = false;
    QStringList paths;
    int calls = 0;

    QCoro::Task<> prepare(QString, bool, bool, std::optional<CloudSpeechOptions>, std::stop_token) override { co_return; }
    QCoro::Task<> start(CaptureMode, QString, bool, AllowPrompt, std::optional<CloudSpeechOptions>, AudioSink,
                        EventRelay::Callback, std::stop_token) override
    {
        co_return;
    }
    QCoro::Task<> stop(std::stop_token) override { co_return; }
    QCoro::Task<> cancel() override { co_return; }
    QCoro::Task<> pauseMeeting(std::stop_token) override { co_return; }
    QCoro::Task<> resumeMeeting(AllowPrompt, std::stop_token) override { co_return; }
    QCoro::Task<> transcribeFile(QString path, QString, std::optional<CloudSpeechOptions>, EventRelay::Callback onEvent,
                                 std::stop_token stop) override
    {
        ++calls;
        paths.append(path);
        const QList<SpeechEvent> script = events;
        const std::function<void()> step = during;
        const std::optional<QString> fails = failure;
        for (const SpeechEvent &event : script)
            onEvent(event);
        if (step)
            step();
        if (holdUntilStopped) {
            auto waiting = clock->sleep(std::chrono::hours(1), stop);
            co_await waiting;
        }
        if (fails)
            throw NativeIssue(*fails);
    }
    std::optional<double> liveSegmentStart() const override { return std::nullopt; }
    void setRecordingLimitHandler(std::function<void()>) override {}
    void setSegmentInterruptedHandler(std::function<void()>) override {}
};

// A store task awaited with room for a loaded machine: every write is flushed to the disk.
template<class T>
T finish(QCoro::Task<T> &task)
{
    return runUntilDone(task, std::chrono::seconds(20));
}
template<class T>
T finish(QCoro::Task<T> &&task)
{
    return finish(task);
}

// Runs the event loop until the condition holds; the store and the zip answer from other threads.
inline bool settle(const std::function<bool()> &condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline SpeechEvent finalWords(const QString &text, double start, double duration = 0.5)
{
    return SpeechTranscript{text, true, start, duration, AudioChannel::microphone, std::nullopt};
}

// A loaded model over a real profile, with saved records and kept clips put in place.
struct HistoryRig
{
    std::shared_ptr<FileCapture> capture = std::make_shared<FileCapture>();
    ModelRig rig;

    explicit HistoryRig(const std::function<void(Services &)> &adjust = {})
        : rig([this, &adjust](Services &s) {
            s.capture = capture;
            if (adjust)
                adjust(s);
        })
    {
        capture->clock = &rig.clock;
        rig.load();
    }

    AppModel &model() const { return *rig.model; }

    static SavedTranscript dictation(const QString &text)
    {
        SavedTranscript record;
        record.id = QUuid::createUuid();
        record.mode = CaptureMode::dictation;
        record.createdAt = Date::now();
        record.title = text.left(20);
        record.text = text;
        record.rawText = text;
        record.learningBaseline = text;
        return record;
    }
    static SavedTranscript meeting(const QString &text)
    {
        SavedTranscript record = dictation(text);
        record.mode = CaptureMode::meeting;
        record.learningBaseline.reset();
        return record;
    }
    // Saves the record and shows the store's history in the model.
    SavedTranscript seed(const SavedTranscript &record) const
    {
        finish(model().store()->append(record, true));
        applySnapshot();
        return current(record.id).value_or(record);
    }
    void applySnapshot() const { model().applyStoreSnapshot(finish(model().store()->snapshot()), false); }
    std::optional<SavedTranscript> current(const QUuid &id) const
    {
        for (const SavedTranscript &record : model().historyState().history)
            if (record.id == id)
                return record;
        return std::nullopt;
    }
    // A kept clip of `bytes` bytes for the record, listed by the model.
    void keepClip(const QUuid &id, qsizetype bytes = 64) const
    {
        const DictationAudioStore clips(model().keptAudioDirectory());
        QDir().mkpath(clips.directory);
        QFile file(clips.url(id));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'f'));
        file.close();
        model().refreshDictationClipIDs();
    }
};

} // namespace quenmar::testing
