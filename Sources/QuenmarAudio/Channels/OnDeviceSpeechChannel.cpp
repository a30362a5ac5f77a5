#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarAudio/Channels/DictationEnd.h"
#include "QuenmarAudio/Channels/SpeechAudioFile.h"
#include "QuenmarAudio/Channels/SpeechStretches.h"
#include "QuenmarAudio/Channels/StretchReaders.h"
#include "QuenmarAudio/PCMConversion.h"
#include "QuenmarAudio/SpeechSetupIssue.h"
#include "QuenmarAudio/WorkProgress.h"
#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Support/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QMetaObject>
#include <QThread>

#include <pocketsphinx.h>
#include <cmn.h>
#include <fe.h>
#include <feat.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quenmar {

static_assert(std::is_same_v<mfcc_t, float>, "a stretch's features are handed over as floats");

namespace {

constexpr double sampleRate = 16'000;
constexpr double framesPerSecond = 100; // the decoder's feature frames
// A decoder holds about 100 MB: one left idle this long after its last use is given back.
constexpr auto idleDecoderLife = std::chrono::seconds(60);
// How much less a dictation's live text weighs than its reading when both want the processor.
constexpr int livePriorityDrop = 5;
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

// Joins the threads of channels that are gone once their last call into the recogniser returns,
// so that stopping a channel never waits for a stretch being read; the last ones are joined when
// the program ends.
class ThreadReaper
{
public:
    static void hand(std::thread thread)
    {
        static ThreadReaper reaper;
        {
            std::lock_guard lock(reaper.m_lock);
            reaper.m_threads.push_back(std::move(thread));
        }
        reaper.m_wake.notify_one();
    }

    ~ThreadReaper()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_joiner.join();
    }

private:
    ThreadReaper() = default;

    void run()
    {
        std::unique_lock lock(m_lock);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_threads.empty(); });
            if (m_threads.empty())
                return;
            std::thread next = std::move(m_threads.front());
            m_threads.pop_front();
            lock.unlock();
            next.join();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::thread> m_threads;
    bool m_stopping = false;
    std::thread m_joiner{[this] { run(); }}; // last: it starts once the rest is made
};

} // namespace

// One loaded acoustic model, language model and dictionary, and the decoders made over them.
// PocketSphinx shares nothing between decoders (each loads its own acoustic and language model),
// so each decoder is made when a channel needs one and given back a while after its last use.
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
        // A dictation's reader keeps fewer hypotheses a frame and takes its lattice straight from
        // the first pass: the user waits on its reading, which these make about half as long for
        // words as close to what was said.
        const char *reader[] = {"-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(),
                                "-logfn", "/dev/null", "-maxhmmpf", "3000", "-fwdflat", "no"};
        m_readerConfig = cmd_ln_parse_r(nullptr, ps_args(), int(std::size(reader)), const_cast<char **>(reader), FALSE);
        if (!m_config || !m_wholeConfig || !m_readerConfig)
            throw unavailableIssue();
    }
    ~PocketSphinxModel()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_trimmer.joinable())
            m_trimmer.join();
        for (const Idle &idle : m_idle)
            ps_free(idle.held.decoder);
        cmd_ln_free_r(m_config);
        cmd_ln_free_r(m_wholeConfig);
        cmd_ln_free_r(m_readerConfig);
    }
    PocketSphinxModel(const PocketSphinxModel &) = delete;
    PocketSphinxModel &operator=(const PocketSphinxModel &) = delete;

    // A decoder with the samples it has taken since it was made: its segments' frames count from
    // there, across utterances and across the channels that used it before.
    struct Held
    {
        ps_decoder_t *decoder = nullptr;
        qint64 samples = 0;
        // Handed back in an utterance, to be ended before its next: ending one is slow, and the
        // end of a dictation does not wait for it.
        bool open = false;
    };
    // A live pass's decoder, or the one that reads a dictation's audio whole. The two are never
    // swapped: a decoder fed audio as it comes normalises it as it goes from then on.
    enum class Role { live, reader };

    // An idle decoder of the role, or a new one. Slow when it makes one: never on the main
    // thread. Null when the model cannot be loaded. A decoder of the role on its way back is
    // waited for rather than made again.
    Held acquire(Role role)
    {
        Held taken;
        {
            std::unique_lock lock(m_lock);
            const auto idleOne = [this, role] {
                return std::find_if(m_idle.begin(), m_idle.end(), [role](const Idle &i) { return i.role == role; });
            };
            m_wake.wait(lock, [&] { return m_stopping || idleOne() != m_idle.end() || m_returning[size_t(role)] == 0; });
            const auto idle = idleOne();
            if (idle != m_idle.end()) {
                taken = idle->held;
                m_idle.erase(idle);
            }
        }
        if (taken.decoder) {
            if (std::exchange(taken.open, false))
                ps_end_utt(taken.decoder);
            return taken;
        }
        std::lock_guard making(m_making);
        return {ps_init(role == Role::reader ? m_readerConfig : m_config), 0};
    }

    // A decoder of the role whose channel has ended comes back in a moment (its thread finishing
    // the packet it is decoding): the next channel waits for it.
    void expectBack(Role role)
    {
        std::lock_guard lock(m_lock);
        ++m_returning[size_t(role)];
    }

    // Takes back a decoder between channels: kept for the next one, and given back once idle for
    // a while. `expected`: it was announced by expectBack().
    void release(Held held, Role role, bool expected = false)
    {
        {
            std::lock_guard lock(m_lock);
            if (expected)
                --m_returning[size_t(role)];
            m_idle.push_back({held, role, std::chrono::steady_clock::now() + idleDecoderLife});
            if (!m_trimmer.joinable())
                m_trimmer = std::thread([this] { trim(); });
        }
        m_wake.notify_all();
    }

    // A decoder of one file's own for its utterances read whole, never kept (a file's live pass
    // takes the kept one): what it learns of the track stays with the track. Slow, never on the
    // main thread; null when it cannot be made.
    ps_decoder_t *makeWholeDecoder()
    {
        std::lock_guard making(m_making);
        return ps_init(m_wholeConfig);
    }
    // Frees one made by makeWholeDecoder: the decoders share their options, which making and
    // freeing one change.
    void freeWholeDecoder(ps_decoder_t *decoder)
    {
        std::lock_guard making(m_making);
        ps_free(decoder);
    }
    // A front end as the decoder's own: for the features of a track's stretches in its order, and
    // of each dictation's reading. It shares the decoder's options, as freeing it does.
    fe_t *makeWholeFrontEnd(ps_decoder_t *decoder)
    {
        std::lock_guard making(m_making);
        return fe_init_auto_r(ps_get_config(decoder));
    }
    void freeWholeFrontEnd(fe_t *fe)
    {
        std::lock_guard making(m_making);
        fe_free(fe);
    }

    // Makes the reader of the first dictation, so that its words come as fast as any other's.
    void warmUp()
    {
        const Held reader = acquire(Role::reader);
        if (!reader.decoder)
            throw unavailableIssue();
        release(reader, Role::reader);
    }

private:
    // Gives back the decoders idle past their life.
    void trim()
    {
        std::unique_lock lock(m_lock);
        while (!m_stopping) {
            if (m_idle.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto oldest = std::min_element(m_idle.begin(), m_idle.end(),
                                                 [](const Idle &a, const Idle &b) { return a.until < b.until; });
            // A copy: the wait lets go of the lock, and a decoder given back meanwhile may move
            // the list's entries.
            const std::chrono::steady_clock::time_point until = oldest->until;
            if (std::chrono::steady_clock::now() < until) {
                m_wake.wait_until(lock, until);
                continue;
            }
            const Held expired = oldest->held;
            m_idle.erase(oldest);
            lock.unlock();
            {
                std::lock_guard making(m_making);
                ps_free(expired.decoder);
            }
            malloc_trim(0); // the model's tables go back to the system, not to the heap
            lock.lock();
        }
    }

    cmd_ln_t *m_config = nullptr;
    cmd_ln_t *m_wholeConfig = nullptr;
    cmd_ln_t *m_readerConfig = nullptr;
    std::mutex m_lock;
    std::mutex m_making;
    std::condition_variable m_wake;
    struct Idle
    {
        Held held;
        Role role;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<Idle> m_idle;
    std::array<int, 2> m_returning{}; // by role
    bool m_stopping = false;
    std::thread m_trimmer;
};

namespace {

// The words of a decoder's reading, without sentence markers, silence and fillers, each placed
// at `framesOrigin` seconds plus its frames and kept within [from, to].
QList<RecognizedWord> wordsOf(ps_decoder_t *ps, double framesOrigin, double from, double to)
{
    QList<RecognizedWord> words;
    for (ps_seg_t *seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        QString word = QString::fromUtf8(ps_seg_word(seg));
        if (word.startsWith(u'<') || word.startsWith(u'[') || word.isEmpty())
            continue;
        if (const qsizetype alt = word.indexOf(u'('); alt > 0)
            word.truncate(alt);
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        // Rounding at the ends does not move a word outside its audio.
        const double start = std::clamp(framesOrigin + sf / framesPerSecond, from, to);
        words.append({word, start, (ef - sf + 1) / framesPerSecond});
    }
    return words;
}

// The features of `count` samples as one utterance, as a decoder makes them of an utterance given
// whole: what `fe` learned of the noise before stays with it.
std::vector<mfcc_t> cepstraOf(fe_t *fe, const int16 *samples, qint64 count)
{
    const int width = fe_get_output_size(fe);
    std::vector<mfcc_t> cepstra;
    std::vector<mfcc_t> block(size_t(width) * 64);
    std::vector<mfcc_t *> rows(64);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = block.data() + i * size_t(width);
    fe_start_utt(fe);
    const int16 *next = samples;
    size_t left = size_t(count);
    while (left > 0) {
        int32 frames = int32(rows.size());
        if (fe_process_frames(fe, &next, &left, rows.data(), &frames, nullptr) < 0)
            break;
        cepstra.insert(cepstra.end(), block.begin(), block.begin() + ptrdiff_t(frames) * width);
    }
    int32 tail = 0;
    fe_end_utt(fe, rows[0], &tail);
    cepstra.insert(cepstra.end(), block.begin(), block.begin() + ptrdiff_t(tail) * width);
    return cepstra;
}

// Reads features of `width` a frame as one utterance, normalised by the mean of the whole of them.
void readCepstra(ps_decoder_t *reader, std::vector<mfcc_t> &cepstra, int width)
{
    std::vector<mfcc_t *> frames(cepstra.size() / size_t(width));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = cepstra.data() + i * size_t(width);
    ps_start_utt(reader);
    if (!frames.empty())
        ps_process_cep(reader, frames.data(), int(frames.size()), FALSE, TRUE);
    ps_end_utt(reader);
}

// The reader's reading of `count` samples as one utterance, as the recogniser reads a recording
// alone: features from a front end of this reading's own (the decoder's own learns the noise of
// whatever it heard before), normalised by the mean of the whole of them. Null when it heard no
// words. The same samples give the same words on any reader, whatever it read before.
const char *readWhole(PocketSphinxModel &model, ps_decoder_t *reader, const int16 *samples, qint64 count)
{
    fe_t *fe = model.makeWholeFrontEnd(reader);
    if (!fe)
        return nullptr;
    const int width = fe_get_output_size(fe);
    std::vector<mfcc_t> cepstra = cepstraOf(fe, samples, count);
    model.freeWholeFrontEnd(fe);
    readCepstra(reader, cepstra, width);
    const char *hyp = ps_get_hyp(reader, nullptr);
    return hyp && *hyp ? hyp : nullptr;
}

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
    std::function<void()> beforePacket;
    double fedSeconds = 0; // the audio handed to the thread; main thread


    // Hands `call` to the channel's main thread, unless the channel is gone: the thread may
    // outlive it by the recogniser call it is in.
    void post(std::function<void()> call)
    {
        std::lock_guard guard(outletLock);
        if (context)
            QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    }
    void postEvent(const std::function<void(const SpeechEvent &)> &onEvent, SpeechTranscript transcript)
    {
        post([onEvent, transcript = std::move(transcript)] { onEvent(transcript); });
    }
    // The thread's last word: the channel's end is no longer awaited.
    static void postEnd(const std::shared_ptr<Decoder> &decoder, std::function<void(std::exception_ptr)> onFailure)
    {
        decoder->post([decoder, onFailure] {
            decoder->done = true;
            if (decoder->failure && !decoder->stopped)
                onFailure(decoder->failure);
            if (decoder->waiter)
                decoder->waiter->wake();
        });
    }
    void closeOutlet()
    {
        std::lock_guard guard(outletLock);
        context = nullptr;
    }
    std::mutex outletLock;
    QObject *context = nullptr;
};

// The live pass of a channel: the packets decoded as they come, every hypothesis while in speech
// a volatile event, and a meeting's utterances each ending in a final event. A dictation's live
// text is only shown while the key is held: its pass runs on a thread of its own at a lower
// priority than the reading the user waits for, waits while that reading runs, and stops at the
// release.
class OnDeviceSpeechChannel::LivePass
{
public:
    using Role = PocketSphinxModel::Role;

    LivePass(std::shared_ptr<Decoder> decoder, std::shared_ptr<PocketSphinxModel> model, AudioChannel channel,
             std::function<void(const SpeechEvent &)> onEvent, bool dictation)
        : m_decoder(std::move(decoder))
        , m_model(std::move(model))
        , m_channel(channel)
        , m_onEvent(std::move(onEvent))
        , m_dictation(dictation)
    {}
    LivePass(const LivePass &) = delete;
    LivePass &operator=(const LivePass &) = delete;
    ~LivePass()
    {
        stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The decoder, on the caller's thread. False when it cannot be made.
    bool acquire()
    {
        m_live = m_model->acquire(Role::live);
        if (!m_live.decoder)
            return false;
        m_ahead = m_live.samples;
        ps_start_utt(m_live.decoder);
        m_inUtterance = true;
        return true;
    }

    // A meeting's last live utterance ends with the input.
    void endUtterance() { endUtterance(m_liveFed); }

    // The decoder goes back to the model; an utterance cut short is ended by its next user.
    void giveBack(bool expected = false)
    {
        if (!m_live.decoder)
            return;
        m_live.open = m_inUtterance;
        m_live.samples = m_ahead + m_liveFed;
        m_model->release(std::exchange(m_live, {}), Role::live, expected);
    }

    // The next packet, decoded at once.
    void hear(const AudioPacket &packet)
    {
        if (!m_haveOrigin) {
            m_origin = packet.bufferStartTime ? packet.bufferStartTime->seconds() : 0;
            m_haveOrigin = true;
        }
        const auto *samples = reinterpret_cast<const int16 *>(packet.buffer->samples<qint16>());
        hear(samples, packet.buffer->frameLength);
    }

    // A dictation's pass: its thread makes or takes its decoder and decodes what is offered.
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void offer(const AudioPacket &packet)
    {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(packet);
        }
        m_wake.notify_one();
    }
    // While the dictation is read, its live pass waits.
    void pause(bool reading)
    {
        {
            std::lock_guard lock(m_lock);
            m_paused = reading;
        }
        m_wake.notify_one();
    }
    // Before the dictation's words go out: no live text comes after them. Its thread ends once
    // the packet it decodes is done, and the next dictation waits for its decoder.
    void stop()
    {
        {
            std::lock_guard lock(m_lock);
            if (m_stopped)
                return;
            m_stopped = true;
            m_queue.clear();
            if (m_acquired) {
                m_model->expectBack(Role::live);
                m_expected = true;
            }
        }
        m_wake.notify_one();
    }

    // The audio up to sample `to` has been read into the final `post` sends: in order with the
    // live text, which no longer shows that audio.
    void read(qint64 to, const std::function<void()> &post)
    {
        std::lock_guard lock(m_lock);
        post();
        std::erase_if(m_heard, [to](const Heard &heard) { return heard.to <= to; });
    }

    // Where the live text not yet read begins, and whether there is any.
    std::optional<qint64> unreadFrom()
    {
        std::lock_guard lock(m_lock);
        if (m_heard.empty() && m_lastPartial.isEmpty())
            return std::nullopt;
        return m_heard.empty() ? m_uttStart : m_heard.front().from;
    }

private:
    struct Heard
    {
        qint64 from = 0;
        qint64 to = 0;
        QString text;
    };

    void run()
    {
        // The decoder is made at the program's priority, as the reader is: a busy computer still
        // shows the first dictation's text while it is spoken.
        bool made = acquire();
        // Unprivileged, a thread may only lower its own priority: the reading keeps the program's.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
        if (errno == 0)
            setpriority(PRIO_PROCESS, id_t(gettid()), std::min(19, nice + livePriorityDrop));
        {
            std::lock_guard lock(m_lock);
            made = made && !m_stopped;
            m_acquired = made;
        }
        if (!made) {
            giveBack();
            return;
        }
        while (std::optional<AudioPacket> packet = next())
            hear(*packet);
        bool expected = false;
        {
            std::lock_guard lock(m_lock);
            expected = m_expected;
        }
        giveBack(expected);
    }

    std::optional<AudioPacket> next()
    {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [this] { return m_stopped || (!m_queue.empty() && !m_paused); });
        if (m_stopped)
            return std::nullopt;
        AudioPacket packet = std::move(m_queue.front());
        m_queue.pop_front();
        return packet;
    }

    // The decoder's work is done outside the lock: a reading's final never waits for it.
    void hear(const int16 *samples, qint64 count)
    {
        ps_decoder_t *ps = m_live.decoder;
        ps_process_raw(ps, samples, size_t(count), FALSE, FALSE);
        const qint64 fed = m_liveFed + count;
        const bool speech = ps_get_in_speech(ps);
        if (speech) {
            const char *hyp = ps_get_hyp(ps, nullptr);
            const QString partial = hyp ? QString::fromUtf8(hyp) : QString();
            std::optional<SpeechTranscript> meeting;
            if (!m_dictation && !partial.isEmpty() && m_lastPartial != partial)
                meeting = liveTranscript(hyp, fed, false);
            std::lock_guard lock(m_lock);
            m_liveFed = fed;
            if (!m_stopped && !partial.isEmpty() && m_lastPartial != partial) {
                m_lastPartial = partial;
                if (meeting)
                    emitEvent(std::move(*meeting));
                else
                    showLive();
            }
        } else if (m_inSpeech) {
            endUtterance(fed);
            ps_start_utt(ps);
            m_inUtterance = true;
        } else {
            std::lock_guard lock(m_lock);
            m_liveFed = fed;
        }
        m_inSpeech = speech;
    }

    // Ends the live utterance at sample `to`: a meeting's final, or a dictation's live text so far.
    void endUtterance(qint64 to)
    {
        ps_end_utt(m_live.decoder);
        m_inUtterance = false;
        const char *hyp = ps_get_hyp(m_live.decoder, nullptr);
        std::optional<SpeechTranscript> final;
        if (hyp && *hyp && !m_dictation) // an empty utterance (the detector calibrating) is no result
            final = liveTranscript(hyp, to, true);
        std::lock_guard lock(m_lock);
        const qint64 from = m_uttStart;
        m_liveFed = to;
        m_uttStart = to;
        m_lastPartial.clear();
        if (m_stopped || !hyp || !*hyp)
            return;
        if (final) {
            emitEvent(std::move(*final));
            return;
        }
        m_heard.push_back({from, to, QString::fromUtf8(hyp)});
        showLive();
    }

    // A dictation's live text: what the live pass has heard since the last words read, as one
    // partial. Under the lock.
    void showLive()
    {
        SpeechTranscript t;
        t.channel = m_channel;
        QStringList texts;
        for (const Heard &heard : m_heard)
            texts << heard.text;
        if (!m_lastPartial.isEmpty())
            texts << m_lastPartial;
        t.text = texts.join(u' ');
        const qint64 from = m_heard.empty() ? m_uttStart : m_heard.front().from;
        t.start = m_origin + double(from) / sampleRate;
        t.duration = double(m_liveFed - from) / sampleRate;
        emitEvent(std::move(t));
    }

    // A meeting's hypothesis of the utterance up to sample `to`.
    SpeechTranscript liveTranscript(const char *hyp, qint64 to, bool isFinal) const
    {
        SpeechTranscript t;
        t.text = QString::fromUtf8(hyp);
        t.isFinal = isFinal;
        t.channel = m_channel;
        t.start = m_origin + double(m_uttStart) / sampleRate;
        t.duration = double(to - m_uttStart) / sampleRate;
        // The decoder's frames count from its first sample, across the channels it served.
        const QList<RecognizedWord> words =
            wordsOf(m_live.decoder, m_origin - double(m_ahead) / sampleRate, t.start, t.start + t.duration);
        if (!words.isEmpty()) {
            // The voice detector hears the end of speech a little after the words end.
            t.duration = std::max(t.duration, words.last().start + words.last().duration - t.start);
            t.words = words;
        }
        return t;
    }

    void emitEvent(SpeechTranscript transcript) { m_decoder->postEvent(m_onEvent, std::move(transcript)); }

    std::shared_ptr<Decoder> m_decoder;
    std::shared_ptr<PocketSphinxModel> m_model;
    AudioChannel m_channel;
    std::function<void(const SpeechEvent &)> m_onEvent;
    bool m_dictation;

    // The pass's own, on the thread that decodes.
    PocketSphinxModel::Held m_live;
    double m_origin = 0; // the time line's seconds of the first sample
    bool m_haveOrigin = false;
    qint64 m_ahead = 0; // the decoder's samples before this channel's
    bool m_inSpeech = false;
    bool m_inUtterance = false;

    // Under the lock: written by the decoding thread, read by the dictation's reading.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<AudioPacket> m_queue;
    bool m_paused = false;
    bool m_stopped = false;
    bool m_acquired = false; // by the pass's own thread
    bool m_expected = false; // the model waits for the decoder's return
    qint64 m_liveFed = 0;    // samples heard
    qint64 m_uttStart = 0;
    QString m_lastPartial;
    std::vector<Heard> m_heard; // ended utterances' text not read yet
    std::thread m_thread;       // last: joined before the rest goes
};

// A live channel's decoder thread. A meeting's channel is its live pass. A dictation's words are
// not the live pass's (those depend on how the packets came and on what the decoder heard
// before): its audio is read on a reader of its own as the recogniser reads a recording alone,
// whole once the input ends, or once longer than `wholeSamples` stretch by stretch at its
// silences, each stretch as soon as it is known, from its own audio alone. The live pass only
// shows text while the key is held.
class OnDeviceSpeechChannel::DecoderLoop
{
public:
    using Packets = std::function<std::optional<AudioPacket>()>;
    using Role = PocketSphinxModel::Role;

    // A dictation read whole up to this length, as a recording of it is.
    static constexpr qint64 wholeSamples = qint64(OnDeviceSpeechChannel::wholeReadingSeconds * sampleRate);

    DecoderLoop(std::shared_ptr<Decoder> decoder, std::shared_ptr<PocketSphinxModel> model, AudioChannel channel,
                ChannelEvents events, Packets next, bool dictation)
        : m_decoder(decoder)
        , m_model(model)
        , m_channel(channel)
        , m_onEvent(events.event)
        , m_onFailure(std::move(events.failure))
        , m_next(std::move(next))
        , m_dictation(dictation)
        , m_live(std::move(decoder), std::move(model), channel, std::move(events.event), dictation)
    {}

    void run()
    {
        if (acquire()) {
            try {
                while (!m_decoder->stopped) {
                    std::optional<AudioPacket> packet = m_next();
                    if (!packet)
                        break;
                    if (m_decoder->beforePacket)
                        m_decoder->beforePacket();
                    take(*packet);
                }
                if (!m_decoder->stopped)
                    endOfInput();
            } catch (...) {
                // What was recognised so far has gone out.
                m_decoder->failure = std::current_exception();
            }
        }
        m_live.stop();
        if (!m_dictation)
            m_live.giveBack();
        if (m_reader.decoder)
            m_model->release(m_reader, Role::reader);
        Decoder::postEnd(m_decoder, m_onFailure);
    }

private:
    using Stretch = SpeechStretches::Stretch;

    // A dictation's reader, whose reading is waited for; a meeting's live decoder. Slow when one
    // is made; the audio waits in the queue meanwhile.
    bool acquire()
    {
        if (m_dictation) {
            m_reader = m_model->acquire(Role::reader);
            if (!m_reader.decoder) {
                m_decoder->failure = std::make_exception_ptr(unavailableIssue());
                return false;
            }
            m_live.start();
            return true;
        }
        if (!m_live.acquire()) {
            m_decoder->failure = std::make_exception_ptr(unavailableIssue());
            return false;
        }
        return true;
    }

    void take(const AudioPacket &packet)
    {
        if (!m_dictation) {
            m_live.hear(packet);
            return;
        }
        if (!m_haveOrigin) {
            m_origin = packet.bufferStartTime ? packet.bufferStartTime->seconds() : 0;
            m_haveOrigin = true;
        }
        const qint64 count = packet.buffer->frameLength;
        keep(reinterpret_cast<const int16 *>(packet.buffer->samples<qint16>()), count);
        m_fed += count;
        // Once the user has let go, nothing shows the live text any more.
        if (!released())
            m_live.offer(packet);
        if (!m_long)
            readInTheQuiet();
    }

    // While the key is still held in the quiet after the words, the dictation is read to its
    // reading end: a release before more voice finds its words already read.
    void readInTheQuiet()
    {
        if (!m_end.quietSinceVoice() || released())
            return;
        const qint64 to = m_end.readingEnd();
        if (m_earlyReading && m_earlyReading->to == to)
            return;
        m_earlyReading = EarlyReading{to, reading(0, to)};
    }

    // A dictation keeps its audio for its reading, and once it is long, reads each stretch as
    // soon as its end is known.
    void keep(const int16 *samples, qint64 count)
    {
        m_kept.insert(m_kept.end(), samples, samples + count);
        m_end.add(samples, count);
        for (const Stretch &stretch : m_stretches.add(samples, count))
            m_decided.push_back(stretch);
        if (!m_long && m_fed + count > wholeSamples) {
            m_long = true;
            m_earlyReading.reset();
        }
        if (m_long)
            readDecided();
    }

    void readDecided()
    {
        for (const Stretch &stretch : std::exchange(m_decided, {})) {
            if (m_decoder->stopped)
                return;
            read(stretch.from, stretch.to);
        }
        // Only what a stretch still to come may hold is kept: a long dictation's memory stays flat.
        const qint64 needed = m_stretches.earliestNeeded();
        if (needed - m_keptFrom >= qint64(sampleRate)) {
            m_kept.erase(m_kept.begin(), m_kept.begin() + ptrdiff_t(needed - m_keptFrom));
            m_keptFrom = needed;
        }
    }

    // The user let go: a meeting's last live utterance ends; a dictation's audio is read.
    void endOfInput()
    {
        if (!m_dictation) {
            m_live.endUtterance();
            return;
        }
        m_live.stop();
        if (!m_long) {
            // Read to where the voice ended: the same end, and so the same words, whenever the
            // key was let go in the quiet after them.
            const qint64 to = m_end.readingEnd();
            std::optional<SpeechTranscript> words =
                m_earlyReading && m_earlyReading->to == to ? std::move(m_earlyReading->words) : reading(0, to);
            if (words)
                emitEvent(std::move(*words));
            return;
        }
        for (const Stretch &stretch : m_stretches.finish())
            m_decided.push_back(stretch);
        readDecided();
        if (const std::optional<qint64> unread = m_live.unreadFrom())
            clearLive(*unread, m_fed);
    }

    // Reads a dictation's samples [from, to) into a final event with their start, empty when no
    // words were heard, so that no live text stands for them.
    void read(qint64 from, qint64 to)
    {
        std::optional<SpeechTranscript> words = reading(from, to);
        m_live.read(to, [&] {
            if (words)
                emitEvent(std::move(*words));
        });
    }

    // The final event of samples [from, to): none when no words were heard after the start.
    std::optional<SpeechTranscript> reading(qint64 from, qint64 to)
    {
        m_live.pause(true);
        const char *hyp = readWhole(*m_model, m_reader.decoder, m_kept.data() + (from - m_keptFrom), to - from);
        m_live.pause(false);
        SpeechTranscript t;
        t.text = hyp ? QString::fromUtf8(hyp) : QString();
        t.isFinal = true;
        t.channel = m_channel;
        t.start = m_origin + double(from) / sampleRate;
        t.duration = double(to - from) / sampleRate;
        if (hyp) {
            // The reading keeps its quiet frames' count: its frames count from its first sample.
            const QList<RecognizedWord> words = wordsOf(m_reader.decoder, t.start, t.start, t.start + t.duration);
            if (!words.isEmpty())
                t.words = words;
        }
        if (!hyp && from != 0)
            return std::nullopt;
        return t;
    }

    // The live text of audio [from, to), all read, is dropped with an empty final.
    void clearLive(qint64 from, qint64 to)
    {
        SpeechTranscript t;
        t.isFinal = true;
        t.channel = m_channel;
        t.start = m_origin + double(from) / sampleRate;
        t.duration = double(to - from) / sampleRate;
        emitEvent(std::move(t));
    }

    bool released() const
    {
        std::lock_guard lock(m_decoder->lock);
        return m_decoder->ended;
    }

    void emitEvent(SpeechTranscript transcript) { m_decoder->postEvent(m_onEvent, std::move(transcript)); }

    std::shared_ptr<Decoder> m_decoder;
    std::shared_ptr<PocketSphinxModel> m_model;
    AudioChannel m_channel;
    std::function<void(const SpeechEvent &)> m_onEvent;
    std::function<void(std::exception_ptr)> m_onFailure;
    Packets m_next;
    bool m_dictation;

    PocketSphinxModel::Held m_reader;
    double m_origin = 0; // the time line's seconds of the first sample
    bool m_haveOrigin = false;
    qint64 m_fed = 0; // samples taken

    // A dictation's audio from `m_keptFrom` on, where it holds speech.
    std::vector<int16> m_kept;
    qint64 m_keptFrom = 0;
    SpeechStretches m_stretches;
    std::vector<Stretch> m_decided; // ended, not read yet
    bool m_long = false;
    // A short dictation's reading made in the quiet after its words, and where it ended.
    DictationEnd m_end;
    struct EarlyReading
    {
        qint64 to = 0;
        std::optional<SpeechTranscript> words;
    };
    std::optional<EarlyReading> m_earlyReading;
    LivePass m_live; // last: its thread goes first
};

OnDeviceSpeechChannel::OnDeviceSpeechChannel(std::shared_ptr<PocketSphinxModel> model, AudioChannel channel,
                                             ChannelEvents events, Words words)
    : m_model(std::move(model))
    , m_words(words)
    , m_channel(channel)
    , m_events(std::move(events))
    , m_decoder(std::make_shared<Decoder>())
{
    m_decoder->context = m_context.get();
}

OnDeviceSpeechChannel::~OnDeviceSpeechChannel()
{
    m_decoder->stopped = true;
    m_decoder->wake.notify_all();
    m_decoder->closeOutlet();
    // Never waited for here: the thread ends once its recogniser call returns.
    if (m_decoder->thread.joinable())
        ThreadReaper::hand(std::move(m_decoder->thread));
}

void OnDeviceSpeechChannel::setPacketDelay(std::function<void()> delay)
{
    m_decoder->beforePacket = std::move(delay);
}

namespace {

// What one load of a model folder gives, and how far its thread has come.
struct ModelLoadResult
{
    WorkProgress progress;
    std::shared_ptr<PocketSphinxModel> model;
    std::exception_ptr failure;
};

QCoro::Task<> runModelLoad(QString folder, std::shared_ptr<ModelLoadResult> result)
{
    // Reading the acoustic model takes a while: on a thread of its own, never the main one.
    auto loader = std::make_shared<Actor>(QStringLiteral("speech-model-loader"));
    try {
        auto loading = loader->run([folder, result] {
            WorkProgress::Working working(result->progress);
            auto model = std::make_shared<PocketSphinxModel>(folder);
            model->warmUp();
            return model;
        });
        result->model = co_await loading;
    } catch (...) {
        result->failure = std::current_exception();
    }
}

// A load under way, which every caller for its folder waits for.
struct ModelLoad
{
    std::shared_ptr<ModelLoadResult> result;
    std::shared_ptr<QCoro::Task<>> task;
};

} // namespace

QCoro::Task<std::shared_ptr<PocketSphinxModel>> OnDeviceSpeechChannel::load(QString folder, std::stop_token stop)
{
    if (!SpeechAssets::isAvailable(folder))
        throw unavailableIssue();
    // Main thread only. Two loads at once would each take twice as long.
    static QMap<QString, std::weak_ptr<ModelLoad>> underWay;
    std::shared_ptr<ModelLoad> load = underWay.value(folder).lock();
    if (!load || load->task->isReady()) {
        auto result = std::make_shared<ModelLoadResult>();
        load = std::make_shared<ModelLoad>(ModelLoad{result, std::make_shared<QCoro::Task<>>(runModelLoad(folder, result))});
        underWay.insert(folder, load);
    }
    // A busy computer slows the load, which is no failure: only a load whose thread has had no
    // processor time for this long has stopped.
    constexpr double stallSeconds = 30;
    std::shared_ptr<ModelLoadResult> result = load->result;
    auto waiting = withProgressDeadline(
        stallSeconds, [result] { return result->progress.used(); },
        [task = load->task](std::stop_token) -> QCoro::Task<> { co_await *task; }, stop, Clock::uptime(),
        QStringLiteral("The on-device speech model stopped loading: it made no progress for 30 s."));
    co_await waiting;
    if (result->failure)
        std::rethrow_exception(result->failure);
    co_return result->model;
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
    auto loop = std::make_shared<DecoderLoop>(decoder, m_model, m_channel, m_events, [decoder]() -> std::optional<AudioPacket> {
        std::unique_lock lock(decoder->lock);
        decoder->wake.wait(lock, [&] { return decoder->stopped || decoder->ended || !decoder->pending.empty(); });
        if (decoder->stopped || decoder->pending.empty())
            return std::nullopt;
        AudioPacket packet = std::move(decoder->pending.front());
        decoder->pending.pop_front();
        return packet;
    }, m_words == Words::dictation);
    decoder->thread = std::thread([loop] { loop->run(); });
    m_feeder = TaskHandle([this](std::stop_token stop) { return feed(stop); });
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
            decoder->fedSeconds += packet->durationSeconds();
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
    auto emitEvent = [decoder, onEvent = m_events.event](SpeechTranscript transcript) {
        decoder->post([onEvent, transcript = std::move(transcript)] { onEvent(transcript); });
    };
    decoder->thread = std::thread([decoder, model = m_model, channel = m_channel, emitEvent,
                                   onFailure = m_events.failure, nextPacket = fileReader(std::move(file))] {
        // Nobody waits on a file's words as they come, and a track's voice and room stay what they
        // are: each stretch of speech is read once, in one piece, with that stretch's own cepstral
        // mean, as the bare recogniser reads it best, on a decoder of the file's own. The features
        // are made here, on one front end in the track's order as a decoder's own makes them; the
        // reading of them depends on nothing else, so a long track's stretches are shared among a
        // few such decoders, their words published in the track's order.
        double origin = 0; // set before the first stretch is handed out
        auto reader = [&origin, model, channel](ps_decoder_t *made) -> StretchReaders::Reading {
            if (!made)
                return {};
            std::shared_ptr<ps_decoder_t> ps(made, [model](ps_decoder_t *held) { model->freeWholeDecoder(held); });
            const int width = fe_get_output_size(ps_get_fe(made));
            return [ps, width, &origin, channel](const StretchReaders::Stretch &stretch) -> std::optional<SpeechTranscript> {
                std::vector<mfcc_t> cepstra = stretch.features;
                readCepstra(ps.get(), cepstra, width);
                const char *hyp = ps_get_hyp(ps.get(), nullptr);
                if (!hyp || !*hyp)
                    return std::nullopt;
                SpeechTranscript t;
                t.text = QString::fromUtf8(hyp);
                t.isFinal = true;
                t.channel = channel;
                t.start = origin + double(stretch.from) / sampleRate;
                t.duration = double(stretch.to - stretch.from) / sampleRate;
                // The decoder keeps the stretch's quiet frames: its frames count from its first sample.
                const QList<RecognizedWord> words = wordsOf(ps.get(), t.start, t.start, t.start + t.duration);
                if (!words.isEmpty())
                    t.words = words;
                return t;
            };
        };
        ps_decoder_t *firstDecoder = model->makeWholeDecoder();
        fe_t *fe = firstDecoder ? model->makeWholeFrontEnd(firstDecoder) : nullptr;
        StretchReaders::Reading first = reader(firstDecoder);
        if (!fe) {
            first = {};
            decoder->failure = std::make_exception_ptr(unavailableIssue());
            Decoder::postEnd(decoder, onFailure);
            return;
        }
        try {
            StretchReaders readers(
                std::move(first), [&reader, model] { return reader(model->makeWholeDecoder()); },
                StretchReaders::readersFor(QThread::idealThreadCount()), emitEvent,
                [decoder](qint64 settled) { decoder->settledSamples = settled; }, decoder->stopped);
            SpeechStretches stretches;
            std::vector<qint16> kept; // this channel's samples from `keptFrom` on
            qint64 keptFrom = 0;
            bool haveOrigin = false;
            auto handOut = [&](const SpeechStretches::Stretch &stretch) {
                readers.add({stretch.from, stretch.to,
                             cepstraOf(fe, reinterpret_cast<const int16 *>(kept.data()) + (stretch.from - keptFrom),
                                       stretch.to - stretch.from)});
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
                    const qint16 *samples = packet->buffer->samples<qint16>();
                    kept.insert(kept.end(), samples, samples + frames);
                    for (const SpeechStretches::Stretch &stretch : stretches.add(samples, frames))
                        handOut(stretch);
                    // Only what a stretch still to come may hold is kept: a long track's memory stays flat.
                    const qint64 needed = stretches.earliestNeeded();
                    if (needed - keptFrom >= qint64(sampleRate)) {
                        kept.erase(kept.begin(), kept.begin() + ptrdiff_t(needed - keptFrom));
                        keptFrom = needed;
                    }
                    readers.settle(stretches.settled());
                }
                if (!decoder->stopped) {
                    for (const SpeechStretches::Stretch &stretch : stretches.finish())
                        handOut(stretch);
                    readers.settle(keptFrom + qint64(kept.size()));
                }
            } catch (...) {
                // A file that cannot be read further: what was found in it so far is still read.
                decoder->failure = std::current_exception();
            }
            readers.finish();
        } catch (...) {
            if (!decoder->failure)
                decoder->failure = std::current_exception();
        }
        model->freeWholeFrontEnd(fe);
        // The readers' decoders are gone: their tables go back to the system, not to the heap.
        malloc_trim(0);
        Decoder::postEnd(decoder, onFailure);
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

QCoro::Task<> OnDeviceSpeechChannel::finish(std::stop_token stop)
{
    return m_readsFile ? finishFile(stop) : finish(15 + m_decoder->fedSeconds, stop);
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
    // The decoder stops between two packets or stretches; a recogniser call under way ends on
    // its own, unwaited.
    co_return;
}

std::shared_ptr<RecognizingChannel> PreparedPocketSphinx::makeChannel(AudioChannel channel, ChannelEvents events)
{
    auto made = std::make_shared<OnDeviceSpeechChannel>(m_model, channel, std::move(events),
                                                        OnDeviceSpeechChannel::Words::dictation);
    if (m_packetDelay.count() > 0)
        made->setPacketDelay([delay = m_packetDelay] { std::this_thread::sleep_for(delay); });
    return made;
}

namespace {

// One loaded model per language for an engine's life, shared with every other engine of the
// program over the same folder (each capture role has its own), so that its idle decoders serve
// them all. Main thread only.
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
    const std::chrono::milliseconds packetDelay(qEnvironmentVariableIntValue("QUENMAR_SPEECH_PACKET_DELAY_MS"));
    engine.warm = [model, packetDelay](QString locale,
                                       std::stop_token stop) -> QCoro::Task<std::shared_ptr<PreparedOnDeviceSpeech>> {
        auto loading = model(locale, stop);
        std::shared_ptr<PocketSphinxModel> made = co_await loading;
        co_return std::make_shared<PreparedPocketSphinx>(made, packetDelay);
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
