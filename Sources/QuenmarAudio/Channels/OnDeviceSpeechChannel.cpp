#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarAudio/Channels/SpeechAudioFile.h"
#include "QuenmarAudio/Channels/SpeechStretches.h"
#include "QuenmarAudio/PCMConversion.h"
#include "QuenmarAudio/SpeechSetupIssue.h"
#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Support/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QMetaObject>

#include <pocketsphinx.h>
#include <cmn.h>
#include <feat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quenmar {

namespace {

constexpr double sampleRate = 16'000;
constexpr double framesPerSecond = 100; // the decoder's feature frames
// The final pass over an utterance costs about what the live pass spent on it, a little more
// when the live pass had little to search: what it is expected to cost.
constexpr double wholePassCost = 1.25;
// A dictation's utterance longer than this has no final pass: its samples are not kept for one,
// and no pass holds the live words back for long.
constexpr double maxFinalPassSeconds = 10;
// The speech package is missing or its model cannot be read.
SpeechSetupIssue unavailableIssue()
{
    return SpeechSetupIssue(SpeechSetupGap::speechPackage,
                            QStringLiteral("On-device speech recognition is not available on this computer. "
                                           "Choose Quenmar · online in Settings to use your account."));
}

QStringList modelFiles(const QString &folder)
{
    return {folder + u"/en-us/mdef", folder + u"/en-us.lm.bin", folder + u"/cmudict-en-us.dict"};
}

} // namespace

// One loaded acoustic model, language model and dictionary, and the decoders made over them.
// A decoder learns the microphone's level and colour as it hears speech (its running cepstral
// mean starts from the model's prior, which a fresh decoder keeps for its whole first utterance
// and mishears); so a finished channel hands its decoder back, and the next channel of the same
// model starts with what it learnt.
class PocketSphinxModel
{
public:
    explicit PocketSphinxModel(const QString &folder)
    {
        const QByteArray hmm = QFile::encodeName(folder + u"/en-us");
        const QByteArray lm = QFile::encodeName(folder + u"/en-us.lm.bin");
        const QByteArray dict = QFile::encodeName(folder + u"/cmudict-en-us.dict");
        // Options go through the parser: booleans set directly crash the decoder.
        const char *argv[] = {"-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(),
                              "-logfn", "/dev/null"};
        m_config = cmd_ln_parse_r(nullptr, ps_args(), int(std::size(argv)), const_cast<char **>(argv), FALSE);
        // A decoder given whole stretches keeps their quiet frames, so that its words' frames count
        // from the stretch's first sample.
        const char *whole[] = {"-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(),
                               "-logfn", "/dev/null", "-remove_silence", "no"};
        m_wholeConfig = cmd_ln_parse_r(nullptr, ps_args(), int(std::size(whole)), const_cast<char **>(whole), FALSE);
        if (!m_config || !m_wholeConfig)
            throw unavailableIssue();
    }
    ~PocketSphinxModel()
    {
        for (const Idle &idle : m_idle)
            ps_free(idle.held.decoder);
        for (const Held &reader : m_readers)
            ps_free(reader.decoder);
        cmd_ln_free_r(m_config);
        cmd_ln_free_r(m_wholeConfig);
    }
    PocketSphinxModel(const PocketSphinxModel &) = delete;
    PocketSphinxModel &operator=(const PocketSphinxModel &) = delete;

    // The kept decoder, or a new one while it is in use (a meeting's two channels, a dictation
    // started while the last one still finishes). Slow when it makes one: never on the main
    // thread. Null when the model cannot be loaded.
    // A decoder with the samples it has taken since it was made: its segments' frames count from
    // there, across utterances and across the channels that used it before.
    struct Held
    {
        ps_decoder_t *decoder = nullptr;
        qint64 samples = 0;
        // A reader handed back in an utterance, to be ended before its next: ending one is
        // slow, and the end of a dictation does not wait for it.
        bool open = false;
    };

    Held acquire()
    {
        {
            std::lock_guard lock(m_lock);
            if (!m_idle.empty()) {
                const Held held = m_idle.back().held;
                m_idle.pop_back();
                return held;
            }
        }
        std::lock_guard making(m_making);
        return {ps_init(m_config), 0};
    }

    // Takes back a decoder between utterances. A decoder holds about 100 MB: one is kept, the
    // one that heard the microphone before another.
    void release(Held held, AudioChannel channel)
    {
        ps_decoder_t *spare = held.decoder;
        {
            std::lock_guard lock(m_lock);
            if (m_idle.empty()) {
                m_idle.push_back({held, channel});
                spare = nullptr;
            } else if (channel == AudioChannel::microphone || m_idle.front().channel != AudioChannel::microphone) {
                spare = m_idle.front().held.decoder;
                m_idle.front() = {held, channel};
            }
        }
        if (spare)
            ps_free(spare);
    }

    // A decoder of one file's own for its utterances read whole, never kept (a file's live pass
    // takes the kept one): what it learns of the track stays with the track. Slow, never on the
    // main thread; null when it cannot be made.
    ps_decoder_t *makeWholeDecoder()
    {
        std::lock_guard making(m_making);
        return ps_init(m_wholeConfig);
    }

    // The decoder that reads a dictation's utterances again while they are spoken, with the
    // samples it has taken: kept between dictations, or a new one while it is in use. Slow when it
    // makes one: never on the main thread. Null when it cannot be made.
    Held acquireReader()
    {
        {
            std::lock_guard lock(m_lock);
            if (!m_readers.empty()) {
                const Held reader = m_readers.back();
                m_readers.pop_back();
                return reader;
            }
        }
        return {makeWholeDecoder(), 0};
    }

    // A dictation's reading uses two readers at most: both are kept.
    void releaseReader(Held reader)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_readers.size() < 2) {
                m_readers.push_back(reader);
                return;
            }
        }
        ps_free(reader.decoder);
    }

    // Makes the first decoders ahead of the first dictation.
    void warmUp()
    {
        const Held held = acquire();
        if (!held.decoder)
            throw unavailableIssue();
        release(held, AudioChannel::microphone);
        // Both of a dictation's readers: making one while the user speaks puts its reading behind.
        const Held first = acquireReader();
        const Held second = acquireReader();
        for (const Held &reader : {first, second})
            if (reader.decoder)
                releaseReader(reader);
    }

private:
    cmd_ln_t *m_config = nullptr;
    cmd_ln_t *m_wholeConfig = nullptr;
    std::mutex m_lock;
    std::mutex m_making;
    struct Idle
    {
        Held held;
        AudioChannel channel; // what it heard last
    };
    std::vector<Idle> m_idle; // at most one
    std::vector<Held> m_readers; // the idle readers of utterances as they are spoken
};

namespace {

// Reads a dictation's utterance again while the user still speaks it, on decoders of its own and
// a thread of its own, so that at the release only the utterance's last stretch is new. The live
// pass hears an utterance with the running mean it had before it; the same audio reads better
// with the mean of the utterance itself, which the live pass learns as it goes. So a pass starts
// from the live pass's mean once the voice detector has heard some speech, and each time it has
// caught up and the utterance has grown by half, a second pass starts from the newer mean on a
// second reader and takes over once it has caught up. When the utterance ends, the pass that
// ends first (the newer one when it ends within the budget) is finished on what is left of the
// audio, however far behind a busy computer has left it.
class ReadAhead
{
public:
    using Steady = std::chrono::steady_clock;
    using Reading = PocketSphinxModel::Held;

    explicit ReadAhead(std::shared_ptr<PocketSphinxModel> model)
        : m_model(std::move(model))
        , m_thread([this] { run(); })
    {}

    ~ReadAhead()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // The utterance's next samples, whether the live pass's voice detector hears speech in them,
    // and the live pass's running mean once it has heard them.
    void hear(const int16 *samples, qint64 count, bool speech, const cmn_t *cmn)
    {
        {
            std::lock_guard lock(m_lock);
            if (speech && m_speechAt < 0)
                m_speechAt = qint64(m_audio.size());
            m_audio.insert(m_audio.end(), samples, samples + count);
            if (cmn && cmn->nframe > 0) {
                m_mean.resize(size_t(cmn->veclen));
                for (int32 i = 0; i < cmn->veclen; ++i)
                    m_mean[size_t(i)] = cmn->sum[i] / mfcc_t(cmn->nframe);
            }
        }
        m_wake.notify_all();
    }

    // The utterance's audio has all been heard: the reader ends its reading, while the live pass
    // ends its own.
    void close()
    {
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
        }
        m_wake.notify_all();
    }

    // The reader once it has read all of the ended utterance, its utterance ended, with the
    // samples it had taken before this reading (its frames count from its first sample); none
    // when the reader is stuck, none can be made or `stopped` is set first. The reader is the
    // caller's to read until next().
    std::optional<Reading> finish(const std::atomic<bool> &stopped)
    {
        std::unique_lock lock(m_lock);
        quint64 progress = m_progress;
        auto stuckAt = Steady::now() + stuckSeconds;
        // In short waits, so that a stopped channel is not held.
        while (!m_result && !m_failed && !stopped && Steady::now() < stuckAt) {
            m_wake.wait_until(lock, std::min(stuckAt, Steady::now() + std::chrono::milliseconds(20)));
            if (m_progress != progress) {
                progress = m_progress;
                stuckAt = Steady::now() + stuckSeconds;
            }
        }
        if (stopped)
            return std::nullopt;
        return m_result;
    }

    // The next utterance begins: what is left of the last one's reading is dropped.
    void next()
    {
        {
            std::lock_guard lock(m_lock);
            m_audio.clear();
            m_speechAt = -1;
            m_closed = false;
            m_result.reset();
            m_failed = false;
            ++m_generation;
        }
        m_wake.notify_all();
    }

private:
    // A first pass waits for this much of the utterance from where it begins, once the voice
    // detector has heard speech, unless the utterance ends first: the live mean has learnt a
    // little of this utterance's voice by then.
    static constexpr qint64 firstPassSamples = qint64(0.6 * sampleRate);
    // A pass starts this long before the speech, never in the quiet before it: a pass given
    // seconds of quiet misreads (its own running mean learns the quiet).
    static constexpr qint64 speechLeadSamples = qint64(0.5 * sampleRate);
    // What one call gives a reader: a new pass, the next utterance or the end is noticed between
    // calls, a short wait on a busy computer.
    static constexpr qint64 chunkSamples = qint64(0.1 * sampleRate);
    // A newer pass starts only while the readers read this many times faster than speech.
    static constexpr double startOverPace = 3 * sampleRate;
    // A reader that has read nothing for this long is stuck: the live words stay.
    static constexpr std::chrono::seconds stuckSeconds{5};
    // Ending an utterance (the decoder's second search) takes about this share of its reading.
    static constexpr double endShare = 0.25;

    // One reading of the utterance, from a little before its speech.
    struct Pass
    {
        Reading reader;      // its decoder, made or taken at its first pass
        qint64 origin = 0;   // the reader's samples when this pass began, less where it began
        qint64 fed = 0;      // the utterance's samples up to where it has read
        qint64 from = 0;     // where in the utterance it began
        qint64 heard = 0;    // the samples from there the mean it began with knew of
        bool reading = false;
    };

    // Where a pass begins: a little before the speech, or at the start when none was heard.
    qint64 passStart() const { return m_speechAt >= 0 ? std::max<qint64>(0, m_speechAt - speechLeadSamples) : 0; }

    void run()
    {
        std::unique_lock lock(m_lock);
        const auto unlocked = [&](auto step) {
            lock.unlock();
            step();
            lock.lock();
        };
        Pass current; // the pass that has caught up, or is catching up
        Pass newer;   // one started from a newer mean, until it has caught up
        quint64 generation = m_generation;
        bool chosen = false; // the ended utterance's pass is chosen
        // The readers' pace on this computer now, in samples per second of reading.
        double readSamples = 0;
        double readSeconds = 0;
        // What a pass still has to do, in seconds at that pace.
        const auto pace = [&] { return readSeconds > 0 ? readSamples / readSeconds : sampleRate * 4; };
        const auto left = [&](const Pass &pass) {
            const qint64 have = qint64(m_audio.size());
            return (double(have - pass.fed) + endShare * double(have - pass.from)) / pace();
        };
        // Ends a pass's utterance; slow (the decoder's second search): unlocked.
        const auto drop = [&](Pass &pass) {
            if (std::exchange(pass.reading, false))
                unlocked([&] { ps_end_utt(pass.reader.decoder); });
        };
        // Starts a pass from the live pass's mean so far, making its reader if need be.
        const auto begin = [&](Pass &pass) {
            const std::vector<mfcc_t> mean = m_mean;
            const qint64 heard = qint64(m_audio.size());
            const qint64 from = passStart();
            bool made = true;
            unlocked([&] {
                if (!pass.reader.decoder)
                    pass.reader = m_model->acquireReader(); // slow when it makes one: here
                made = pass.reader.decoder != nullptr;
                if (!made)
                    return;
                if (std::exchange(pass.reader.open, false))
                    ps_end_utt(pass.reader.decoder);
                if (!mean.empty())
                    cmn_live_set(ps_get_feat(pass.reader.decoder)->cmn_struct, mean.data());
                ps_start_utt(pass.reader.decoder);
            });
            pass.origin = pass.reader.samples - from;
            pass.fed = from;
            pass.from = from;
            pass.heard = heard - from;
            pass.reading = made;
            return made;
        };
        // Gives a pass its next chunk of the utterance.
        const auto read = [&](Pass &pass) {
            const qint64 count = std::min(qint64(m_audio.size()) - pass.fed, chunkSamples);
            const std::vector<int16> chunk(m_audio.begin() + pass.fed, m_audio.begin() + pass.fed + count);
            const quint64 reads = m_generation;
            const auto began = Steady::now();
            unlocked([&] { ps_process_raw(pass.reader.decoder, chunk.data(), chunk.size(), FALSE, FALSE); });
            readSamples += double(count);
            readSeconds += std::chrono::duration<double>(Steady::now() - began).count();
            pass.reader.samples += count;
            ++m_progress;
            if (reads == m_generation)
                pass.fed += count;
        };
        while (!m_stopping) {
            if (generation != m_generation) {
                generation = m_generation;
                chosen = false;
                drop(current);
                drop(newer);
                continue;
            }
            const qint64 have = qint64(m_audio.size());
            if (m_closed) {
                if (m_result || m_failed) {
                    m_wake.wait(lock);
                    continue;
                }
                if (!chosen) {
                    // The newer pass, from the better mean, when it ends within the budget or no
                    // later than the other; the other is dropped with the next utterance. An
                    // utterance that ended before a first pass is read now.
                    chosen = true;
                    if (newer.reading && (!current.reading || left(newer) <= std::max(releaseBudget, left(current))))
                        std::swap(current, newer);
                    if (m_speechAt < 0 || !(current.reading || begin(current))) {
                        m_failed = true; // no speech to read better (the detector calibrating), or no reader
                        m_wake.notify_all();
                    }
                    continue;
                }
                if (current.fed < have) {
                    read(current);
                    continue;
                }
                current.reading = false;
                unlocked([&] { ps_end_utt(current.reader.decoder); });
                ++m_progress;
                if (generation == m_generation)
                    m_result = Reading{current.reader.decoder, current.origin};
                m_wake.notify_all();
                continue;
            }
            if (current.reading && current.fed < have) { // first: the one a release takes
                read(current);
                continue;
            }
            if (newer.reading && newer.fed < have) {
                read(newer);
                continue;
            }
            if (newer.reading) { // caught up: it takes over
                std::swap(current, newer);
                drop(newer);
                continue;
            }
            if (!current.reading && m_speechAt >= 0 && have - passStart() >= firstPassSamples) {
                if (!begin(current)) {
                    m_failed = true;
                    m_wake.notify_all();
                }
                continue;
            }
            // A reader slower than this would not catch up with a newer pass before the release,
            // and would slow the live pass: the one pass goes on alone.
            if (current.reading && have - current.from >= current.heard * 3 / 2 && pace() >= startOverPace) {
                begin(newer);
                continue;
            }
            m_wake.wait(lock);
        }
        lock.unlock();
        for (Pass *pass : {&current, &newer}) {
            pass->reader.open = pass->reading;
            if (pass->reader.decoder)
                m_model->releaseReader(pass->reader);
        }
    }

    // What a newer pass may add to the release to end the reading instead of an older one.
    static constexpr double releaseBudget = OnDeviceSpeechChannel::dictationReadAheadSeconds;

    std::shared_ptr<PocketSphinxModel> m_model;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<int16> m_audio; // the utterance so far
    qint64 m_speechAt = -1;     // where in it the voice detector heard speech begin
    std::vector<mfcc_t> m_mean; // the live pass's running mean after it
    quint64 m_generation = 0;   // one per utterance
    bool m_closed = false;      // the utterance has ended
    std::optional<Reading> m_result; // its reading, once ended
    bool m_failed = false;      // nothing can read it: the live words stay
    quint64 m_progress = 0;     // one per chunk read or utterance ended
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once the rest is made
};

} // namespace

QString SpeechAssets::defaultModelFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

bool SpeechAssets::isAvailable(const QString &folder)
{
    const QStringList files = modelFiles(folder);
    return std::all_of(files.begin(), files.end(), [](const QString &file) { return QFileInfo(file).isFile(); });
}

QString SpeechAssets::supportedLocale(const QString &identifier)
{
    QString id = identifier.trimmed().toLower();
    id.replace(u'_', u'-');
    if (id == u"en" || id == u"en-us")
        return QStringLiteral("en-US");
    return {};
}

QString SpeechAssets::prepare(const QString &folder, const QString &identifier, bool allowDownload)
{
    if (!isAvailable(folder))
        throw unavailableIssue();
    const QString locale = supportedLocale(identifier);
    if (locale.isEmpty())
        throw NativeIssue(QStringLiteral("The on-device model does not support the selected language on this computer."));
    // The model comes with the system's package: it is installed or absent, never downloaded.
    if (!allowDownload && !isAvailable(folder))
        throw NativeIssue(QStringLiteral("This language's on-device speech model is not installed. "
                                         "Open Quenmar and choose Prepare language first."));
    return locale;
}

// The decoder thread and what it shares with the channel.
struct OnDeviceSpeechChannel::Decoder
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<AudioPacket> pending;
    bool ended = false;
    std::atomic<bool> stopped = false;
    bool done = false;
    std::exception_ptr failure; // written by the thread before it posts its end
    CancellableWait *waiter = nullptr;
    std::thread thread;
    // A file's reading: 16 kHz samples decided so far, and of the whole file.
    std::atomic<qint64> settledSamples = 0;
    std::atomic<qint64> fileSamples = 0;
};

OnDeviceSpeechChannel::OnDeviceSpeechChannel(std::shared_ptr<PocketSphinxModel> model, AudioChannel channel,
                                             ChannelEvents events, double finalPassSeconds, FinalPassTiming timing)
    : m_model(std::move(model))
    , m_finalPassSeconds(finalPassSeconds)
    , m_timing(timing)
    , m_channel(channel)
    , m_events(std::move(events))
    , m_decoder(std::make_shared<Decoder>())
{
}

OnDeviceSpeechChannel::~OnDeviceSpeechChannel()
{
    m_decoder->stopped = true;
    m_decoder->wake.notify_all();
    if (m_decoder->thread.joinable())
        m_decoder->thread.join();
}

QCoro::Task<std::shared_ptr<PocketSphinxModel>> OnDeviceSpeechChannel::load(QString folder, std::stop_token stop)
{
    if (!SpeechAssets::isAvailable(folder))
        throw unavailableIssue();
    auto operation = [folder](std::stop_token) -> QCoro::Task<std::shared_ptr<PocketSphinxModel>> {
        // Reading the acoustic model takes a while: on a thread of its own, never the main one.
        auto loader = std::make_shared<Actor>(QStringLiteral("speech-model-loader"));
        auto loading = loader->run([folder] {
            auto model = std::make_shared<PocketSphinxModel>(folder);
            model->warmUp();
            return model;
        });
        std::shared_ptr<PocketSphinxModel> model = co_await loading;
        co_return model;
    };
    auto bounded = withAudioDeadline(30, operation, stop);
    std::shared_ptr<PocketSphinxModel> model = co_await bounded;
    co_return model;
}

void OnDeviceSpeechChannel::receive(const AudioPacket &packet) noexcept
{
    try {
        m_events.input->offer(packet, packet.durationSeconds());
    } catch (const AudioQueueError &e) {
        if (e.kind() == AudioQueueError::Kind::closed)
            return;
        // Reported even after a cancel: an overflow is a real loss of audio.
        auto failure = m_events.failure;
        QMetaObject::invokeMethod(m_context.get(), [failure, error = std::current_exception()] { failure(error); },
                                  Qt::QueuedConnection);
    } catch (...) {
    }
}

void OnDeviceSpeechChannel::start()
{
    if (m_started)
        std::abort();
    m_started = true;
    auto decoder = m_decoder;
    startDecoder([decoder]() -> std::optional<AudioPacket> {
        std::unique_lock lock(decoder->lock);
        decoder->wake.wait(lock, [&] { return decoder->stopped || decoder->ended || !decoder->pending.empty(); });
        if (decoder->stopped || decoder->pending.empty())
            return std::nullopt;
        AudioPacket packet = std::move(decoder->pending.front());
        decoder->pending.pop_front();
        return packet;
    }, FinalPass{m_finalPassSeconds, maxFinalPassSeconds, m_timing == FinalPassTiming::whileSpoken});
    m_feeder = TaskHandle([this](std::stop_token stop) { return feed(stop); });
}

void OnDeviceSpeechChannel::startDecoder(std::function<std::optional<AudioPacket>()> nextPacket, FinalPass pass)
{
    auto decoder = m_decoder;
    // Lives until the destructor has joined the thread.
    QObject *context = m_context.get();
    const AudioChannel channel = m_channel;
    auto emitEvent = [context, onEvent = m_events.event](SpeechTranscript transcript) {
        QMetaObject::invokeMethod(context, [onEvent, transcript] { onEvent(transcript); }, Qt::QueuedConnection);
    };
    decoder->thread = std::thread([decoder, model = m_model, channel, emitEvent, context, onFailure = m_events.failure,
                                   nextPacket = std::move(nextPacket), pass] {
        auto ended = [&] {
            QMetaObject::invokeMethod(context, [decoder, onFailure] {
                decoder->done = true;
                if (decoder->failure && !decoder->stopped)
                    onFailure(decoder->failure);
                if (decoder->waiter)
                    decoder->waiter->wake();
            }, Qt::QueuedConnection);
        };
        // The prepared decoder, or a new one (slow: here, never on the main thread). Audio that
        // arrives meanwhile waits in the queue.
        PocketSphinxModel::Held held = model->acquire();
        ps_decoder_t *ps = held.decoder;
        if (!ps) {
            decoder->failure = std::make_exception_ptr(unavailableIssue());
            ended();
            return;
        }
        using Steady = std::chrono::steady_clock;
        const auto since = [](Steady::time_point began) {
            return std::chrono::duration<double>(Steady::now() - began).count();
        };
        double origin = 0;      // the time line's seconds of the first sample fed
        qint64 fed = 0;         // samples fed
        // The decoder's samples ahead of this channel's: what it took before, and every final
        // pass. A live segment's frame less this is its place in this channel's audio.
        qint64 ahead = held.samples;
        qint64 uttStart = 0;    // samples fed when the utterance began
        double uttSeconds = 0;  // the decoder's time on this utterance so far
        bool haveOrigin = false;
        bool inSpeech = false;
        bool inUtterance = false;
        QString lastPartial;
        // The utterance's samples, kept for its final pass while it stays short enough for one.
        const bool finalPasses = pass.budgetSeconds > 0;
        bool keepClip = finalPasses;
        std::vector<int16> clip;
        // A dictation's reader of each utterance as it is spoken; gone before the channel ends,
        // so that the next dictation finds it idle.
        std::unique_ptr<ReadAhead> rereading;
        if (finalPasses && pass.whileSpoken)
            rereading = std::make_unique<ReadAhead>(model);
        ps_start_utt(ps);
        inUtterance = true;
        // `heardFrom`: the decoder's sample that was this channel's sample 0 when the words were
        // heard. A final pass numbers its frames as the live pass of the same audio did, so it
        // takes the live pass's value, not the count the pass itself adds.
        auto transcript = [&](ps_decoder_t *reader, const char *hyp, bool isFinal, qint64 from, qint64 to,
                              qint64 heardFrom) {
            SpeechTranscript t;
            t.text = QString::fromUtf8(hyp);
            t.isFinal = isFinal;
            t.channel = channel;
            const double uttOrigin = origin + double(from) / sampleRate;
            t.start = uttOrigin;
            t.duration = double(to - from) / sampleRate;
            const double framesOrigin = origin - double(heardFrom) / sampleRate;
            QList<RecognizedWord> words;
            for (ps_seg_t *seg = ps_seg_iter(reader); seg; seg = ps_seg_next(seg)) {
                QString word = QString::fromUtf8(ps_seg_word(seg));
                if (word.startsWith(u'<') || word.startsWith(u'[') || word.isEmpty())
                    continue; // sentence markers, silence and fillers
                if (const qsizetype alt = word.indexOf(u'('); alt > 0)
                    word.truncate(alt);
                int sf = 0, ef = 0;
                ps_seg_frames(seg, &sf, &ef);
                // Within the utterance: rounding at its ends does not move a word outside it.
                const double wordStart = std::clamp(framesOrigin + sf / framesPerSecond, uttOrigin,
                                                    origin + double(to) / sampleRate);
                words.append({word, wordStart, (ef - sf + 1) / framesPerSecond});
            }
            if (!words.isEmpty()) {
                // The voice detector hears the end of speech a little after the words end.
                t.duration = std::max(t.duration, words.last().start + words.last().duration - t.start);
                t.words = words;
            }
            return t;
        };
        // Ends the live utterance with its final event; true when it had words.
        auto endUtterance = [&]() -> bool {
            const auto began = Steady::now();
            ps_end_utt(ps);
            inUtterance = false;
            uttSeconds += since(began);
            lastPartial.clear();
            const char *hyp = ps_get_hyp(ps, nullptr);
            if (!hyp || !*hyp) // an empty utterance (the detector calibrating) is no result
                return false;
            emitEvent(transcript(ps, hyp, true, uttStart, fed, ahead));
            return true;
        };
        // The ended utterance decoded again in one piece. The live pass heard it with the running
        // mean the decoder had before it (a fresh decoder: the model's prior); ending it taught
        // the decoder this utterance's mean, with which the same audio reads better. A different
        // reading is a second final with the utterance's start.
        auto decodeWhole = [&] {
            const QString live = QString::fromUtf8(ps_get_hyp(ps, nullptr));
            // The clip is this channel's audio from `uttStart`. On the live pass's decoder the
            // pass's frames come numbered as the live pass numbered the same audio, so its words
            // are placed as the live final's were.
            const qint64 heardFrom = ahead;
            ps_start_utt(ps);
            ps_process_raw(ps, clip.data(), clip.size(), FALSE, TRUE);
            ps_end_utt(ps);
            ahead += qint64(clip.size());
            const char *hyp = ps_get_hyp(ps, nullptr);
            if (hyp && *hyp && QString::fromUtf8(hyp) != live)
                emitEvent(transcript(ps, hyp, true, uttStart, fed, heardFrom));
        };
        // The input has ended: the user let go, and the text is awaited.
        auto released = [&] {
            std::lock_guard lock(decoder->lock);
            return decoder->ended;
        };
        // The ended utterance decoded again whole on the live pass's decoder while the user still
        // dictates, as decodeWhole does, but in chunks: once the release has come, it goes on only
        // while what is left is expected to end within the budget. True when it ended.
        auto decodeWholeInPause = [&]() -> bool {
            const QString live = QString::fromUtf8(ps_get_hyp(ps, nullptr));
            const qint64 heardFrom = ahead;
            const qint64 total = qint64(clip.size());
            constexpr qint64 chunk = qint64(0.1 * sampleRate);
            const auto began = Steady::now();
            qint64 done = 0;
            ps_start_utt(ps);
            while (done < total && !decoder->stopped) {
                if (done > 0 && released()) {
                    const double pace = double(done) / std::max(since(began), 1e-6);
                    if (double(total - done) * wholePassCost / pace > pass.budgetSeconds)
                        break;
                }
                const qint64 count = std::min(chunk, total - done);
                ps_process_raw(ps, clip.data() + done, size_t(count), FALSE, FALSE);
                done += count;
            }
            ps_end_utt(ps);
            ahead += done;
            if (done < total)
                return false;
            const char *hyp = ps_get_hyp(ps, nullptr);
            if (hyp && *hyp && QString::fromUtf8(hyp) != live)
                emitEvent(transcript(ps, hyp, true, uttStart, fed, heardFrom));
            return true;
        };
        // The ended utterance as it was read while spoken, once its last stretch is read. On a
        // reader of its own, whose frames count from the first sample it took.
        auto readAgain = [&] {
            const QString live = QString::fromUtf8(ps_get_hyp(ps, nullptr));
            const std::optional<ReadAhead::Reading> reading = rereading->finish(decoder->stopped);
            const char *hyp = reading ? ps_get_hyp(reading->decoder, nullptr) : nullptr;
            if (hyp && *hyp && QString::fromUtf8(hyp) != live)
                emitEvent(transcript(reading->decoder, hyp, true, uttStart, fed, reading->samples - uttStart));
        };
        // The pass of the utterance just ended, expected to end within the budget from `from`.
        auto fits = [&](Steady::time_point from) {
            return since(from) + uttSeconds * wholePassCost <= pass.budgetSeconds;
        };
        auto nextUtterance = [&] {
            uttStart = fed;
            uttSeconds = 0;
            clip.clear();
            keepClip = finalPasses;
            if (rereading)
                rereading->next();
        };
        try {
            while (!decoder->stopped) {
                std::optional<AudioPacket> packet = nextPacket();
                if (!packet)
                    break;
                if (!haveOrigin) {
                    origin = packet->bufferStartTime ? packet->bufferStartTime->seconds() : 0;
                    haveOrigin = true;
                }
                const qint64 frames = packet->buffer->frameLength;
                const auto *samples = reinterpret_cast<const int16 *>(packet->buffer->samples<qint16>());
                if (keepClip && qint64(clip.size()) + frames <= qint64(pass.maxClipSeconds * sampleRate)) {
                    clip.insert(clip.end(), samples, samples + frames);
                } else if (keepClip) {
                    keepClip = false;
                    std::vector<int16>().swap(clip);
                }
                const auto began = Steady::now();
                ps_process_raw(ps, samples, size_t(frames), FALSE, FALSE);
                uttSeconds += since(began);
                fed += frames;
                const bool speech = ps_get_in_speech(ps);
                if (rereading && keepClip)
                    rereading->hear(samples, frames, speech, ps_get_feat(ps)->cmn_struct);
                if (speech) {
                    const char *hyp = ps_get_hyp(ps, nullptr);
                    if (hyp && *hyp && lastPartial != QString::fromUtf8(hyp)) {
                        lastPartial = QString::fromUtf8(hyp);
                        emitEvent(transcript(ps, hyp, false, uttStart, fed, ahead));
                    }
                } else if (inSpeech) {
                    if (rereading)
                        rereading->close();
                    // An utterance that ends while the user still dictates has its final pass at
                    // once, the audio waiting in the queue meanwhile: nothing is left of it for
                    // the release. Once the release has come, the pass must end within the budget.
                    if (endUtterance() && keepClip && !decoder->stopped) {
                        // Read as spoken, in the pause the whole utterance is still read again on
                        // the live decoder from the mean that ending it taught it (it reads better
                        // than the reading as spoken, whose readers keep the quiet), unless the
                        // release cuts that short.
                        if (rereading) {
                            if (released() || !decodeWholeInPause())
                                readAgain();
                        } else if (!released() || fits(Steady::now())) {
                            decodeWhole();
                        }
                    }
                    nextUtterance();
                    ps_start_utt(ps);
                    inUtterance = true;
                }
                inSpeech = speech;
            }
            if (!decoder->stopped) {
                // The last utterance's pass only within the budget (expected to fit it, or its
                // reading as spoken ending in it); otherwise it keeps its live words.
                const auto endedAt = Steady::now();
                if (rereading)
                    rereading->close();
                if (endUtterance() && keepClip) {
                    if (rereading)
                        readAgain();
                    else if (fits(endedAt))
                        decodeWhole();
                }
            }
        } catch (...) {
            // A file that cannot be read further: what was recognised so far has gone out.
            decoder->failure = std::current_exception();
        }
        if (inUtterance)
            ps_end_utt(ps);
        rereading.reset();
        held.samples = ahead + fed;
        model->release(held, channel);
        ended();
    });
}

QCoro::Task<> OnDeviceSpeechChannel::feed(std::stop_token stop)
{
    auto decoder = m_decoder;
    std::exception_ptr failure;
    try {
        ConvertedAudio converted(m_events.input, PcmFormat::standard(SampleFormat::int16, sampleRate, 1));
        auto packets = converted.makeIterator();
        while (true) {
            auto next = packets.next(stop);
            std::optional<AudioPacket> packet = co_await next;
            if (!packet)
                break;
            std::lock_guard lock(decoder->lock);
            decoder->pending.push_back(std::move(*packet));
            decoder->wake.notify_one();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(decoder->lock);
        decoder->ended = true;
    }
    decoder->wake.notify_one();
    // A cancel or the channel's destruction stopped the feed: the channel may be gone by now, so
    // only the decoder's shared state is touched.
    if (stop.stop_requested())
        co_return;
    m_feedFailure = failure;
    m_fed = true;
    if (m_feedFailure && !m_cancelled) {
        try {
            std::rethrow_exception(m_feedFailure);
        } catch (const CancellationError &) {
        } catch (...) {
            m_events.failure(m_feedFailure);
        }
    }
}

void OnDeviceSpeechChannel::startFile(const QString &path)
{
    if (m_started)
        std::abort();
    m_started = true;
    std::shared_ptr<SpeechAudioFile> file;
    try {
        file = SpeechAudioFile::open(path);
    } catch (...) {
        m_feedFailure = std::current_exception();
        auto failure = m_events.failure;
        QMetaObject::invokeMethod(m_context.get(), [failure, error = m_feedFailure] { failure(error); },
                                  Qt::QueuedConnection);
        return;
    }
    m_readsFile = true;
    startFileDecoder(std::move(file));
}

FileProgress OnDeviceSpeechChannel::fileProgress() const
{
    return {double(m_decoder->settledSamples.load()) / sampleRate, double(m_decoder->fileSamples.load()) / sampleRate};
}

void OnDeviceSpeechChannel::startFileDecoder(std::shared_ptr<SpeechAudioFile> file)
{
    auto decoder = m_decoder;
    const PcmFormat format = file->processingFormat();
    decoder->fileSamples = format.sampleRate > 0 ? qint64(std::llround(double(file->length()) / format.sampleRate * sampleRate)) : 0;
    // Lives until the destructor has joined the thread.
    QObject *context = m_context.get();
    auto emitEvent = [context, onEvent = m_events.event](SpeechTranscript transcript) {
        QMetaObject::invokeMethod(context, [onEvent, transcript] { onEvent(transcript); }, Qt::QueuedConnection);
    };
    decoder->thread = std::thread([decoder, model = m_model, channel = m_channel, emitEvent, context,
                                   onFailure = m_events.failure, nextPacket = fileReader(std::move(file))] {
        // Nobody waits on a file's words as they come, and a track's voice and room stay what they
        // are: a decoder of the file's own reads each stretch of speech once, in one piece, with
        // that stretch's own cepstral mean, as the bare recogniser reads it best.
        ps_decoder_t *ps = model->makeWholeDecoder();
        if (ps) {
            SpeechStretches stretches;
            std::vector<int16> kept; // this channel's samples from `keptFrom` on
            qint64 keptFrom = 0;
            double origin = 0;
            bool haveOrigin = false;
            auto read = [&](const SpeechStretches::Stretch &stretch) {
                ps_start_utt(ps);
                ps_process_raw(ps, kept.data() + (stretch.from - keptFrom), size_t(stretch.to - stretch.from), FALSE, TRUE);
                ps_end_utt(ps);
                const char *hyp = ps_get_hyp(ps, nullptr);
                if (!hyp || !*hyp)
                    return;
                SpeechTranscript t;
                t.text = QString::fromUtf8(hyp);
                t.isFinal = true;
                t.channel = channel;
                t.start = origin + double(stretch.from) / sampleRate;
                t.duration = double(stretch.to - stretch.from) / sampleRate;
                const double end = t.start + t.duration;
                QList<RecognizedWord> words;
                for (ps_seg_t *seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
                    QString word = QString::fromUtf8(ps_seg_word(seg));
                    if (word.startsWith(u'<') || word.startsWith(u'[') || word.isEmpty())
                        continue; // sentence markers, silence and fillers
                    if (const qsizetype alt = word.indexOf(u'('); alt > 0)
                        word.truncate(alt);
                    int sf = 0, ef = 0;
                    ps_seg_frames(seg, &sf, &ef);
                    // The decoder keeps the stretch's quiet frames: its frames count from its first sample.
                    const double wordStart = std::clamp(t.start + sf / framesPerSecond, t.start, end);
                    words.append({word, wordStart, (ef - sf + 1) / framesPerSecond});
                }
                if (!words.isEmpty())
                    t.words = words;
                emitEvent(std::move(t));
            };
            try {
                while (!decoder->stopped) {
                    std::optional<AudioPacket> packet = nextPacket();
                    if (!packet)
                        break;
                    if (!haveOrigin) {
                        origin = packet->bufferStartTime ? packet->bufferStartTime->seconds() : 0;
                        haveOrigin = true;
                    }
                    const qint64 frames = packet->buffer->frameLength;
                    const auto *samples = reinterpret_cast<const int16 *>(packet->buffer->samples<qint16>());
                    kept.insert(kept.end(), samples, samples + frames);
                    for (const SpeechStretches::Stretch &stretch : stretches.add(samples, frames)) {
                        if (decoder->stopped)
                            break;
                        read(stretch);
                    }
                    // Only what a stretch still to come may hold is kept: a long track's memory stays flat.
                    const qint64 needed = stretches.earliestNeeded();
                    if (needed - keptFrom >= qint64(sampleRate)) {
                        kept.erase(kept.begin(), kept.begin() + (needed - keptFrom));
                        keptFrom = needed;
                    }
                    decoder->settledSamples = std::max(decoder->settledSamples.load(), stretches.settled());
                }
                if (!decoder->stopped) {
                    for (const SpeechStretches::Stretch &stretch : stretches.finish())
                        if (!decoder->stopped)
                            read(stretch);
                    decoder->settledSamples = std::max(decoder->settledSamples.load(), keptFrom + qint64(kept.size()));
                }
            } catch (...) {
                // A file that cannot be read further: what was recognised so far has gone out.
                decoder->failure = std::current_exception();
            }
            ps_free(ps);
        } else {
            decoder->failure = std::make_exception_ptr(unavailableIssue());
        }
        QMetaObject::invokeMethod(context, [decoder, onFailure] {
            decoder->done = true;
            if (decoder->failure && !decoder->stopped)
                onFailure(decoder->failure);
            if (decoder->waiter)
                decoder->waiter->wake();
        }, Qt::QueuedConnection);
    });
}

QCoro::Task<> OnDeviceSpeechChannel::finishFile(std::stop_token stop)
{
    if (m_cancelled)
        throw CancellationError();
    if (!m_decoder->thread.joinable()) {
        if (m_feedFailure) // the file could not be opened
            std::rethrow_exception(m_feedFailure);
        co_return;
    }
    auto settling = settle(awaitDecoder(stop));
    co_await settling;
}

std::function<std::optional<AudioPacket>()> OnDeviceSpeechChannel::fileReader(std::shared_ptr<SpeechAudioFile> opened)
{
    struct Reading
    {
        std::shared_ptr<SpeechAudioFile> file;
        PCMConversion conversion{PcmFormat::standard(SampleFormat::int16, sampleRate, 1)};
        std::deque<AudioPacket> ready;
        bool flushed = false;
    };
    auto reading = std::make_shared<Reading>();
    reading->file = std::move(opened);
    // Read on the decoder's thread in 100 ms chunks, the size the live path's packets have, so
    // a file gives what the same audio spoken live gives.
    return [reading]() -> std::optional<AudioPacket> {
        SpeechAudioFile &file = *reading->file;
        const PcmFormat format = file.processingFormat();
        const qint64 chunkFrames = std::max<qint64>(1, qint64(format.sampleRate / 10));
        while (reading->ready.empty() && !reading->flushed) {
            if (file.framePosition() >= file.length()) {
                for (AudioPacket &packet : reading->conversion.finish())
                    reading->ready.push_back(std::move(packet));
                reading->flushed = true;
                break;
            }
            auto chunk = PcmBuffer::allocate(format, chunkFrames);
            if (!chunk)
                throw NativeIssue(QStringLiteral("Unable to allocate an audio file chunk."));
            const qint64 position = file.framePosition();
            file.read(*chunk, chunkFrames);
            if (chunk->frameLength == 0)
                throw NativeIssue(QStringLiteral("The audio file ended before all declared frames could be read."));
            AudioPacket packet;
            packet.bufferStartTime =
                MediaTime{qint64(std::llround(double(position) / format.sampleRate * 48'000)), 48'000};
            packet.buffer = std::make_shared<const PcmBuffer>(std::move(*chunk));
            for (AudioPacket &converted : reading->conversion.convert(packet))
                reading->ready.push_back(std::move(converted));
        }
        if (reading->ready.empty())
            return std::nullopt;
        AudioPacket packet = std::move(reading->ready.front());
        reading->ready.pop_front();
        return packet;
    };
}

void OnDeviceSpeechChannel::endInput()
{
    m_events.input->finish();
}

QCoro::Task<> OnDeviceSpeechChannel::awaitDecoder(std::stop_token stop)
{
    if (m_decoder->done)
        co_return;
    CancellableWait wait(stop);
    m_decoder->waiter = &wait;
    try {
        co_await wait;
    } catch (...) {
        m_decoder->waiter = nullptr;
        throw;
    }
    m_decoder->waiter = nullptr;
}

QCoro::Task<> OnDeviceSpeechChannel::settle(QCoro::Task<> waiting)
{
    std::exception_ptr failure;
    try {
        co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto cancelling = cancel();
        co_await cancelling;
        std::rethrow_exception(failure);
    }
    if (m_cancelled)
        throw CancellationError();
    if (m_decoder->failure)
        std::rethrow_exception(m_decoder->failure);
}

QCoro::Task<> OnDeviceSpeechChannel::finish(double deadlineSeconds, std::stop_token stop)
{
    if (m_cancelled)
        throw CancellationError();
    m_events.input->finish();
    if (!m_started || !m_decoder->thread.joinable()) {
        if (m_feedFailure) // the file could not be opened
            std::rethrow_exception(m_feedFailure);
        co_return;
    }
    auto settling =
        settle(withAudioDeadline(deadlineSeconds, [this](std::stop_token s) { return awaitDecoder(s); }, stop));
    co_await settling;
    if (m_feedFailure)
        std::rethrow_exception(m_feedFailure);
}

QCoro::Task<> OnDeviceSpeechChannel::cancel()
{
    m_cancelled = true;
    m_events.input->fail(CancellationError());
    m_feeder.cancel();
    m_decoder->stopped = true;
    m_decoder->wake.notify_all();
    // The decoder stops between two packets, well inside its 3 s.
    co_return;
}

std::shared_ptr<RecognizingChannel> PreparedPocketSphinx::makeChannel(AudioChannel channel, ChannelEvents events)
{
    return std::make_shared<OnDeviceSpeechChannel>(m_model, channel, std::move(events), m_finalPassSeconds, m_timing);
}

namespace {

// One loaded model per language for an engine's life, shared with every other engine of the
// program over the same folder (each capture role has its own): every dictation after the first
// starts with a decoder that has heard the user before. Main thread only.
struct LoadedModels
{
    QMap<QString, std::shared_ptr<PocketSphinxModel>> models;
};

QCoro::Task<std::shared_ptr<PocketSphinxModel>> loadedModel(QString folder, std::shared_ptr<LoadedModels> loaded,
                                                             QString locale, std::stop_token stop)
{
    static QMap<QString, std::weak_ptr<PocketSphinxModel>> shared;
    const QString key = folder + u'\n' + locale;
    std::shared_ptr<PocketSphinxModel> kept = loaded->models.value(locale);
    if (!kept)
        kept = shared.value(key).lock();
    if (!kept) {
        auto loading = OnDeviceSpeechChannel::load(folder, stop);
        kept = co_await loading;
        // Two first uses at once: the one loaded first is kept.
        if (auto first = shared.value(key).lock())
            kept = first;
        shared.insert(key, kept);
    }
    loaded->models.insert(locale, kept);
    co_return kept;
}

} // namespace

OnDeviceSpeech pocketSphinxSpeech(QString folder)
{
    auto loaded = std::make_shared<LoadedModels>();
    auto model = [folder, loaded](QString locale, std::stop_token stop) {
        return loadedModel(folder, loaded, std::move(locale), stop);
    };
    OnDeviceSpeech engine;
    engine.available = [folder] { return SpeechAssets::isAvailable(folder); };
    engine.supportedLocales = [] { return QStringList{QStringLiteral("en-US")}; };
    engine.prepare = [folder](QString identifier, bool allowDownload, std::stop_token) -> QCoro::Task<QString> {
        co_return SpeechAssets::prepare(folder, identifier, allowDownload);
    };
    engine.warm = [model](QString locale, std::stop_token stop) -> QCoro::Task<std::shared_ptr<PreparedOnDeviceSpeech>> {
        auto loading = model(locale, stop);
        std::shared_ptr<PocketSphinxModel> made = co_await loading;
        co_return std::make_shared<PreparedPocketSphinx>(made);
    };
    engine.makeChannel = [model](QString locale, AudioChannel channel, ChannelEvents events,
                                 std::stop_token stop) -> QCoro::Task<std::shared_ptr<FileReadingChannel>> {
        auto loading = model(locale, stop);
        std::shared_ptr<PocketSphinxModel> made = co_await loading;
        co_return std::make_shared<OnDeviceSpeechChannel>(made, channel, std::move(events));
    };
    return engine;
}

} // namespace quenmar
