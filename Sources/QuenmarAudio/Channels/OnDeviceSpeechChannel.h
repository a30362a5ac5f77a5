#pragma once

#include "QuenmarAudio/Capture/CaptureSeams.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QObject>
#include <QString>

#include <chrono>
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
// is loaded once, at its first warm-up or channel, and makes its decoders as channels need them.
// QUENMAR_SPEECH_PACKET_DELAY_MS makes each dictation's decoder wait that long before each
// packet: how the program tests make the reader fall behind.
OnDeviceSpeech pocketSphinxSpeech(QString modelFolder = SpeechAssets::defaultModelFolder());

// Recognises one audio channel on the device: the queued audio, converted to 16 kHz mono, goes
// to a decoder on its own thread; every hypothesis while in speech is a volatile event. A
// meeting's live utterances each end in a final event. A dictation's final words are the
// recogniser's reading of its audio alone, as of a recording of it: one final event once the
// input ends, or, past `wholeReadingSeconds`, one per stretch of speech as each is known. The same
// audio gives the same words however fast the computer is and whatever came before. Main thread,
// but for receive().
class OnDeviceSpeechChannel final : public FileReadingChannel
{
public:
    enum class Words { live, dictation };
    // A dictation up to this long is read in one piece.
    static constexpr double wholeReadingSeconds = 10;

    OnDeviceSpeechChannel(std::shared_ptr<PocketSphinxModel> model, AudioChannel channel, ChannelEvents events,
                          Words words = Words::live);
    ~OnDeviceSpeechChannel() override;

    // Loads the model and a first decoder off the main thread, once for callers that ask at the
    // same time; fails only when the load makes no progress for 30 s. Throws the unavailable
    // sentence.
    static QCoro::Task<std::shared_ptr<PocketSphinxModel>> load(QString folder, std::stop_token stop);

    void receive(const AudioPacket &packet) noexcept override;
    void start() override;
    // Reads the file on a decoder of its own as fast as it goes: each stretch of speech is read
    // whole, once, into one final event; the long quiet between turns is never decoded.
    void startFile(const QString &path) override;
    FileProgress fileProgress() const override;
    void endInput() override;
    // A file's reading has no time limit: whoever waits watches its progress instead. A live
    // channel's end waits for the reading of what was heard, at worst as long again as the audio.
    QCoro::Task<> finish(std::stop_token stop) override;
    QCoro::Task<> finish(double deadlineSeconds, std::stop_token stop);
    QCoro::Task<> cancel() override;

    bool isCancelled() const { return m_cancelled; }
    // Called on the decoder's thread before each packet: how tests make a computer slow. Before start().
    void setPacketDelay(std::function<void()> delay);

private:
    struct Decoder;
    class LivePass;
    class DecoderLoop;

    static std::function<std::optional<AudioPacket>()> fileReader(std::shared_ptr<SpeechAudioFile> file);
    void startFileDecoder(std::shared_ptr<SpeechAudioFile> file);
    QCoro::Task<> finishFile(std::stop_token stop);
    QCoro::Task<> feed(std::stop_token stop);
    QCoro::Task<> awaitDecoder(std::stop_token stop);
    // Awaits the decoder's end through `waiting`: a wait that fails (a stop, a deadline) cancels
    // the channel and is rethrown; then a cancel, or the decoder's own failure, is thrown.
    QCoro::Task<> settle(QCoro::Task<> waiting);

    std::shared_ptr<PocketSphinxModel> m_model;
    Words m_words;
    AudioChannel m_channel;
    ChannelEvents m_events;
    // Before the decoder: its thread posts here until the channel's destructor closes the way.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    std::shared_ptr<Decoder> m_decoder;
    TaskHandle m_feeder;
    bool m_started = false;
    bool m_readsFile = false;
    bool m_cancelled = false;
    std::exception_ptr m_feedFailure;
    bool m_fed = false;
};

// A loaded model, whose channels are dictations; each waits `packetDelay` before each packet
// (none but in tests of a computer too busy for its reader).
class PreparedPocketSphinx final : public PreparedOnDeviceSpeech
{
public:
    explicit PreparedPocketSphinx(std::shared_ptr<PocketSphinxModel> model,
                                  std::chrono::milliseconds packetDelay = std::chrono::milliseconds(0))
        : m_model(std::move(model))
        , m_packetDelay(packetDelay)
    {}
    std::shared_ptr<RecognizingChannel> makeChannel(AudioChannel channel, ChannelEvents events) override;

private:
    std::shared_ptr<PocketSphinxModel> m_model;
    std::chrono::milliseconds m_packetDelay;
};

} // namespace quenmar
