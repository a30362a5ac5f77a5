/*
 * Makes meeting audio whose wording is known and reads audio back with a bare PocketSphinx
 * decoder. conversation() plans the turns, spokenTrack() renders one channel of them to float
 * samples through espeak-ng and sox, and writeTrackFile() or saveMeeting() puts tracks on disk. On
 * the reading side, bareDecode() and wholeDecode() share decode() for sound files, while
 * bareReading() takes samples from memory. Rendering reports a failed program by an empty or false
 * result; the reading side throws.
 */
#include "TestSupport/SpokenMeeting.h"

#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "TestSupport/RunUntilDone.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pocketsphinx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace quenmar::testing {

namespace {

// The sox arguments below spell this rate out as text, so a change here has to be made there as
// well.
constexpr double captureRate = 48'000;

// Blocks until the program ends. QProcess::execute gives negative values for a program that can't
// start or crashes, so those count as failure like a non-zero exit.
bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

// An unreadable file gives the same empty array as an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each sentence is synthesised to a file, converted to raw floats at the track's rate and added
// onto the noise from its start, so turns that overlap are summed. One failed program gives up the
// whole track.
QByteArray spokenTrack(const QList<SpokenTurn> &turns, double seconds, const QString &voice)
{
    std::vector<float> track(size_t(std::llround(seconds * captureRate)));
    // Uniform noise of -60 dBFS RMS from a fixed seed: every run hears the same samples.
    std::mt19937 random(20261230);
    // Uniform noise between -a and a has an RMS of a/√3, so a = 0.001·√3 gives 0.001, which is -60
    // dB of full scale.
    std::uniform_real_distribution<float> noise(-0.001f * std::sqrt(3.0f), 0.001f * std::sqrt(3.0f));
    for (float &sample : track)
        sample = noise(random);
    QTemporaryDir dir;
    for (const SpokenTurn &turn : turns) {
        // Both names are reused, so each turn overwrites the files of the one before.
        const QString spoken = dir.filePath(QStringLiteral("turn.wav"));
        const QString raw = dir.filePath(QStringLiteral("turn.raw"));
        QStringList speak{QStringLiteral("-w"), spoken};
        if (!voice.isEmpty())
            speak << QStringLiteral("-v") << voice;
        speak << turn.sentence;
        // -R: the converter's deterministic mode.
        if (!run(QStringLiteral("espeak-ng"), speak)
            || !run(QStringLiteral("sox"), {QStringLiteral("-R"), spoken, QStringLiteral("-r"), QStringLiteral("48000"),
                                            QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                                            QStringLiteral("32"), QStringLiteral("-c"), QStringLiteral("1"),
                                            QStringLiteral("-t"), QStringLiteral("raw"), raw}))
            return {};
        const QByteArray bytes = readAll(raw);
        const auto *samples = reinterpret_cast<const float *>(bytes.constData());
        const size_t count = size_t(bytes.size()) / sizeof(float);
        // A start of 3 s becomes index 144000. Starts must not be negative, as the index is
        // unsigned.
        const size_t at = size_t(std::llround(turn.start * captureRate));
        // Speech that runs past the end of the track is cut off there; the track keeps the length
        // asked for.
        for (size_t i = 0; i < count && at + i < track.size(); ++i)
            track[at + i] += samples[i];
    }
    // This constructor copies the samples, so the result outlives the vector.
    return QByteArray(reinterpret_cast<const char *>(track.data()), qsizetype(track.size() * sizeof(float)));
}

QMap<AudioChannel, QList<SpokenTurn>> conversation(double seconds)
{
    struct Sentence
    {
        const char16_t *spoken;
        const char16_t *reference;
    };
    // References are lower case with numbers in words ("3:30" becomes "three thirty") and no
    // punctuation but some hyphens: "two-day" keeps its own, "front-desk" becomes two words.
    static const Sentence sentences[] = {
        {u"The follow-up call moved to Tuesday at 3:30.", u"the follow-up call moved to tuesday at three thirty"},
        {u"The budget for the two-day workshop is 40 thousand dollars.",
         u"the budget for the two-day workshop is forty thousand dollars"},
        {u"Please send the draft report by Friday morning.", u"please send the draft report by friday morning"},
        {u"Our sales grew by 15 percent in the third quarter.", u"our sales grew by fifteen percent in the third quarter"},
        {u"We need 12 more chairs for the second floor.", u"we need twelve more chairs for the second floor"},
        {u"Ask the front-desk team to book 2 rooms for Monday.", u"ask the front desk team to book two rooms for monday"},
        {u"The new office opens in March next year.", u"the new office opens in march next year"},
        {u"I will review the contract before the meeting.", u"i will review the contract before the meeting"},
        {u"Can you share the slides with the whole group?", u"can you share the slides with the whole group"},
        {u"The customer asked for a lower price.", u"the customer asked for a lower price"},
        {u"Let us schedule the training for next week.", u"let us schedule the training for next week"},
        {u"The server was down for about an hour.", u"the server was down for about an hour"},
        {u"We should hire two more engineers this summer.", u"we should hire two more engineers this summer"},
        {u"Thank you all for joining the call today.", u"thank you all for joining the call today"},
        {u"The project is three weeks behind schedule.", u"the project is three weeks behind schedule"},
        {u"Please write down the action items for everyone.", u"please write down the action items for everyone"},
    };
    constexpr int count = int(std::size(sentences));
    // Both channels get an entry at once, so a conversation too short for a turn still returns two
    // empty lists.
    QMap<AudioChannel, QList<SpokenTurn>> turns{{AudioChannel::microphone, {}}, {AudioChannel::system, {}}};
    int turn = 0;
    // A slot is used only if six seconds from its start end before `seconds`: for 60 s the slots
    // start at 3, 9 and so on up to 51, nine turns in all.
    for (double at = 3; at + 6 < seconds; at += 6, ++turn) {
        // 7 and the 16 sentences share no factor, so the order 0, 7, 14, 5, ... goes through all
        // of them before one repeats.
        const Sentence &sentence = sentences[(turn * 7) % count];
        // Every fifth turn starts late within its slot without moving the later ones: turn 4
        // starts at 28.5 s instead of 27, and turn 5 still at 33.
        const double pause = turn % 5 == 4 ? 1.5 : 0;
        turns[turn % 2 == 0 ? AudioChannel::microphone : AudioChannel::system].append(
            {at + pause, QString::fromUtf16(sentence.spoken), QString::fromUtf16(sentence.reference)});
    }
    return turns;
}

bool writeTrackFile(const QByteArray &track, const QString &path)
{
    // Raw samples carry no header, so sox is told their rate, encoding, width and channels ahead
    // of the input name. The output's format follows from the extension of `path`.
    const QString raw = path + QStringLiteral(".raw");
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly) || file.write(track) != track.size())
        return false;
    // Closing writes out what is still buffered before sox opens the file.
    file.close();
    const bool written = run(QStringLiteral("sox"), {QStringLiteral("-R"), QStringLiteral("-t"), QStringLiteral("raw"),
                                                      QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-e"),
                                                      QStringLiteral("floating-point"), QStringLiteral("-b"),
                                                      QStringLiteral("32"), QStringLiteral("-c"), QStringLiteral("1"), raw,
                                                      path});
    QFile::remove(raw);
    return written;
}

// Words come in list order, not sorted by `start`; a list merged from both channels has to be in
// time order already.
QString referenceText(const QList<SpokenTurn> &turns)
{
    QStringList words;
    for (const SpokenTurn &turn : turns)
        words << turn.reference;
    return words.join(u' ');
}

// Each archive operation is run to its end before the next begins, so the packets are appended
// strictly one after another.
SavedMeeting saveMeeting(const QString &directory, QUuid id, const QMap<AudioChannel, QByteArray> &tracks)
{
    qint64 frames = 0;
    // The longest track sets the length of the meeting; shorter ones simply end earlier.
    for (const QByteArray &track : tracks)
        frames = std::max<qint64>(frames, track.size() / qint64(sizeof(float)));
    const double seconds = double(frames) / captureRate;
    MeetingArchive::Pointer archive =
        runUntilDone(MeetingArchive::create(directory, id, MeetingTranscriptionProvider::onDevice, QStringLiteral("en-US"),
                                            std::ceil(seconds) + 60, std::nullopt, false));
    const qint64 packetFrames = 4'800;
    for (qint64 at = 0; at < frames; at += packetFrames) {
        // Taking one packet of each track per time step keeps start times from going backwards
        // across channels.
        for (auto track = tracks.begin(); track != tracks.end(); ++track) {
            const qint64 total = track.value().size() / qint64(sizeof(float));
            const qint64 count = std::min(packetFrames, total - at);
            // With 10,000 frames, the packet at 9,600 holds the last 400; at 14,400 the count is
            // negative and the track is passed over while longer ones go on.
            if (count <= 0)
                continue;
            PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, captureRate, 1), count);
            buffer.frameLength = count;
            const auto *samples = reinterpret_cast<const float *>(track.value().constData()) + at;
            std::copy(samples, samples + count, buffer.mutableSamples<float>());
            AudioPacket packet;
            // The time is a frame index over the sample rate, so it stays exact: 14,400 over
            // 48,000 is 0.3 s.
            packet.bufferStartTime = MediaTime{at, qint32(captureRate)};
            packet.buffer = std::make_shared<const PcmBuffer>(std::move(buffer));
            runUntilDone(archive->append(std::move(packet), track.key()));
        }
    }
    SavedMeeting saved;
    saved.recording = runUntilDone(archive->finish(false, seconds));
    // The file locations are asked for after finish() and before the archive is closed.
    for (auto track = tracks.begin(); track != tracks.end(); ++track)
        saved.files.insert(track.key(), runUntilDone(archive->sourceURL(track.key())));
    runUntilDone(archive->close());
    return saved;
}

namespace {

// A decoder of the model as the recogniser's own tools make it, and its options.
ps_decoder_t *freshDecoder(const QString &modelFolder, cmd_ln_t *&config)
{
    // argv points into these three arrays, so they must live until the options are parsed.
    const QByteArray hmm = QFile::encodeName(modelFolder + u"/en-us");
    const QByteArray lm = QFile::encodeName(modelFolder + u"/en-us.lm.bin");
    const QByteArray dict = QFile::encodeName(modelFolder + u"/cmudict-en-us.dict");
    const char *argv[] = {"-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(), "-logfn", "/dev/null"};
    config = cmd_ln_parse_r(nullptr, ps_args(), int(std::size(argv)), const_cast<char **>(argv), FALSE);
    ps_decoder_t *ps = config ? ps_init(config) : nullptr;
    if (!ps) {
        if (config)
            cmd_ln_free_r(config);
        throw std::runtime_error("the speech model could not be loaded");
    }
    return ps;
}

// Converts the file to 16 kHz 16-bit mono, picks the sample ranges to read and gives each to one
// decoder as an utterance of its own. `whole` replaces the ranges found by level with a single one
// over everything.
BareDecode decode(const QString &wavFile, const QString &modelFolder, bool whole)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("track.raw"));
    if (!run(QStringLiteral("sox"), {QStringLiteral("-R"), wavFile, QStringLiteral("-r"), QStringLiteral("16000"),
                                     QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-b"),
                                     QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-t"),
                                     QStringLiteral("raw"), raw}))
        throw std::runtime_error("the sound converter could not read the track");
    // `samples` points into this array, which therefore has to stay unchanged until decoding is
    // done.
    const QByteArray bytes = readAll(raw);
    const auto *samples = reinterpret_cast<const int16 *>(bytes.constData());
    const qint64 count = bytes.size() / qint64(sizeof(int16));

    // Voiced stretches: 10 ms frames above -40 dBFS, joined across pauses shorter than 0.4 s,
    // widened by 0.3 s either side (the quiet onsets and ends of words).
    constexpr qint64 frame = 160;
    // 40 frames of 160 samples are 0.4 s at 16 kHz.
    constexpr qint64 joinFrames = 40;
    constexpr qint64 widen = 4'800;
    std::vector<std::pair<qint64, qint64>> stretches;
    // Holds the index of the last voiced frame, whatever the name suggests. The -1 is never
    // compared, since the first voiced frame finds `stretches` empty.
    qint64 quietSince = -1;
    for (qint64 f = 0; f * frame < count; ++f) {
        double energy = 0;
        // The last frame may be shorter than 160 samples, so the energy is divided by its real
        // length.
        const qint64 end = std::min(count, (f + 1) * frame);
        for (qint64 i = f * frame; i < end; ++i)
            energy += double(samples[i]) * samples[i];
        // 0.01 of full scale is -40 dBFS, an RMS of about 328 in 16-bit units.
        const bool voiced = std::sqrt(energy / double(end - f * frame)) / 32768.0 > 0.01;
        if (!voiced)
            continue;
        // After a voiced frame 100, one at 140 extends the stretch, while one at 141 opens a new
        // one.
        if (!stretches.empty() && f - quietSince <= joinFrames)
            stretches.back().second = end;
        else
            stretches.push_back({f * frame, end});
        quietSince = f;
    }
    std::vector<std::pair<qint64, qint64>> widened;
    if (whole)
        stretches = {{0, count}};
    for (const auto &[from, to] : stretches) {
        const qint64 start = std::max<qint64>(0, from - widen);
        const qint64 end = std::min(count, to + widen);
        // Widening can make neighbours meet, and they are merged so that no sample is decoded
        // twice. Speech ending at 16,000 and resuming at 24,000 widens to 20,800 and 19,200, which
        // overlap, so gaps of up to 0.6 s end up inside one utterance.
        if (!widened.empty() && start <= widened.back().second)
            widened.back().second = end;
        else
            widened.push_back({start, end});
    }

    cmd_ln_t *config = nullptr;
    // The model is loaded before the clock starts, which keeps loading out of decodeSeconds.
    ps_decoder_t *ps = freshDecoder(modelFolder, config);
    BareDecode decoded;
    QStringList texts;
    const auto began = std::chrono::steady_clock::now();
    for (const auto &[start, end] : widened) {
        ps_start_utt(ps);
        // The last two arguments ask for the search to run now and say that this block is the full
        // utterance.
        ps_process_raw(ps, samples + start, size_t(end - start), FALSE, TRUE);
        ps_end_utt(ps);
        // A stretch without a hypothesis adds no text but is still counted below.
        if (const char *hyp = ps_get_hyp(ps, nullptr); hyp && *hyp)
            texts << QString::fromUtf8(hyp);
        ++decoded.stretches;
    }
    decoded.decodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    decoded.text = texts.join(u' ');
    ps_free(ps);
    cmd_ln_free_r(config);
    return decoded;
}

} // namespace

BareDecode bareDecode(const QString &wavFile, const QString &modelFolder)
{
    return decode(wavFile, modelFolder, false);
}

BareDecode wholeDecode(const QString &wavFile, const QString &modelFolder)
{
    return decode(wavFile, modelFolder, true);
}

// Unlike decode(), this neither converts nor looks for speech, so the samples must already be at
// the rate the model expects.
QString bareReading(const std::vector<qint16> &samples, const QString &modelFolder)
{
    cmd_ln_t *config = nullptr;
    ps_decoder_t *ps = freshDecoder(modelFolder, config);
    ps_start_utt(ps);
    ps_process_raw(ps, reinterpret_cast<const int16 *>(samples.data()), samples.size(), FALSE, TRUE);
    ps_end_utt(ps);
    const char *hyp = ps_get_hyp(ps, nullptr);
    // The hypothesis string belongs to the decoder, so it is copied before ps_free(); no
    // hypothesis gives an empty text.
    const QString text = QString::fromUtf8(hyp ? hyp : "");
    ps_free(ps);
    cmd_ln_free_r(config);
    return text;
}

} // namespace quenmar::testing
