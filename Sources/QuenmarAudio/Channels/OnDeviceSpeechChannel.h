#pragma once

#include "QuenmarAudio/Capture/CaptureSeams.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class PocketSphinxModel;
class SpeechAudioFile;

// Where the on-device recogniser finds its model, and how a language resolves to it.
namespace SpeechAssets {
QString defaultModelFolder();
// The model files are present in `folder`.
bool isAvailable(const QString &folder);
// "en", "en-US", "en_us" … resolve to "en-US"; anything else is unsupported (empty).
QString supportedLocale(const QString &identifier);
// Throws the unavailable, unsupported or could-not-install sentence; nothing is ever downloaded.
QString prepare(const QString &folder, const QString &identifier, bool allowDownload);
} // namespace SpeechAssets

// The engine record of the capture coordinator over the model in `folder`: each language's model
// is loaded once, at its first warm-up or channel, and kept with its decoders for the engine's life.
OnDeviceSpeech pocketSphinxSpeech(QString modelFolder = SpeechAssets::defaultModelFolder());

// Recognises one audio channel on the device: the queued audio, converted to 16 kHz mono, goes
// to a decoder on its own thread; every hypothesis while in speech is a volatile event and every
// utterance ends in a final one. With a final-pass budget each utterance is read again, and a
// different reading comes as a second final event with the utterance's start: at once for an
// utterance the voice detector ends while the user dictates, and for the one the end of input
// ends only within the budget. Main thread, but for receive().
class OnDeviceSpeechChannel final : public FileReadingChannel
{
public:
    // When a dictation's utterance is read again: once it has ended, in one piece on the live
    // pass's decoder; or while it is spoken, on a reader of its own, so that once it ends only
    // its last stretch is new.
    enum class FinalPassTiming { afterUtterance, whileSpoken };
    // What a dictation's final pass may add between the end of its input and its text: the
    // whole utterance read after the release; read as spoken, what a reading from a newer mean,
    // or a pause's whole reading that the release cuts into, may add to the one that ends first.
    static constexpr double dictationFinalPassSeconds = 0.5;
    static constexpr double dictationReadAheadSeconds = 0.25;

    OnDeviceSpeechChannel(std::shared_ptr<PocketSphinxModel> model, AudioChannel channel, ChannelEvents events,
                          double finalPassSeconds = 0, FinalPassTiming timing = FinalPassTiming::afterUtterance);
    ~OnDeviceSpeechChannel() override;

    // Loads the model and its first decoder (off the main thread, bounded by 30 s); throws the
    // unavailable sentence.
    static QCoro::Task<std::shared_ptr<PocketSphinxModel>> load(QString folder, std::stop_token stop);

    void receive(const AudioPacket &packet) noexcept override;
    void start() override;
    // Reads the file on a decoder of its own as fast as it goes: each stretch of speech is read
    // whole, once, into one final event; the long quiet between turns is never decoded.
    void startFile(const QString &path) override;
    FileProgress fileProgress() const override;
    void endInput() override;
    // A file's reading has no time limit: whoever waits watches its progress instead.
    QCoro::Task<> finish(std::stop_token stop) override { return m_readsFile ? finishFile(stop) : finish(15, stop); }
    QCoro::Task<> finish(double deadlineSeconds, std::stop_token stop);
    QCoro::Task<> cancel() override;

    bool isCancelled() const { return m_cancelled; }

private:
    struct Decoder;

    // Which utterances are read again, and when.
    struct FinalPass
    {
        double budgetSeconds = 0; // what a pass at the release may add; 0: no passes
        double maxClipSeconds = 0; // longer utterances keep their live words
        // The passes read each utterance while it is spoken (a dictation's live input).
        bool whileSpoken = false;
    };

    // The decoder thread over a source of 16 kHz packets; none ends the input.
    void startDecoder(std::function<std::optional<AudioPacket>()> nextPacket, FinalPass pass);
    static std::function<std::optional<AudioPacket>()> fileReader(std::shared_ptr<SpeechAudioFile> file);
    void startFileDecoder(std::shared_ptr<SpeechAudioFile> file);
    QCoro::Task<> finishFile(std::stop_token stop);
    QCoro::Task<> feed(std::stop_token stop);
    QCoro::Task<> awaitDecoder(std::stop_token stop);
    // Awaits the decoder's end through `waiting`: a wait that fails (a stop, a deadline) cancels
    // the channel and is rethrown; then a cancel, or the decoder's own failure, is thrown.
    QCoro::Task<> settle(QCoro::Task<> waiting);

    std::shared_ptr<PocketSphinxModel> m_model;
    double m_finalPassSeconds;
    FinalPassTiming m_timing;
    AudioChannel m_channel;
    ChannelEvents m_events;
    std::shared_ptr<Decoder> m_decoder;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    TaskHandle m_feeder;
    bool m_started = false;
    bool m_readsFile = false;
    bool m_cancelled = false;
    std::exception_ptr m_feedFailure;
    bool m_fed = false;
};

// A loaded model and its warm decoders, kept for the next dictation; its channels read each
// utterance again while it is spoken.
class PreparedPocketSphinx final : public PreparedOnDeviceSpeech
{
public:
    using FinalPassTiming = OnDeviceSpeechChannel::FinalPassTiming;

    explicit PreparedPocketSphinx(std::shared_ptr<PocketSphinxModel> model,
                                  double finalPassSeconds = OnDeviceSpeechChannel::dictationReadAheadSeconds,
                                  FinalPassTiming timing = FinalPassTiming::whileSpoken)
        : m_model(std::move(model))
        , m_finalPassSeconds(finalPassSeconds)
        , m_timing(timing)
    {}
    std::shared_ptr<RecognizingChannel> makeChannel(AudioChannel channel, ChannelEvents events) override;

private:
    std::shared_ptr<PocketSphinxModel> m_model;
    double m_finalPassSeconds;
    FinalPassTiming m_timing;
};

} // namespace quenmar
