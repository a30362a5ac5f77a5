#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarCore/Support/Errors.h"
#include "../AudioTesting.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/SpokenMeeting.h"
#include "TestSupport/SpokenWords.h"
#include "QuenmarAudio/PCMConversion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <random>
#include <thread>
#include <vector>

using namespace quenmar;
using quenmar::testing::wordErrorRate;

namespace {

const QString unavailable = QStringLiteral("On-device speech recognition is not available on this computer. "
                                           "Choose Quenmar · online in Settings to use your account.");

// Spoken sentences, 48 kHz mono float, with a second of quiet noise around each: made with the
// speech synthesiser and the deterministic mode of the sound converter.
QByteArray speechFixture(const QTemporaryDir &dir, const QStringList &sentences)
{
    QStringList parts;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const QString wav = dir.filePath(QStringLiteral("s%1.wav").arg(i));
        if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, sentences[i]}) != 0)
            return {};
        parts << wav;
    }
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    QStringList args{QStringLiteral("-R")};
    args << parts << QStringLiteral("-r") << QStringLiteral("16000") << speech << QStringLiteral("pad")
         << QStringLiteral("1") << QStringLiteral("1");
    if (QProcess::execute(QStringLiteral("sox"), args) != 0)
        return {};
    const QString noisy = dir.filePath(QStringLiteral("noisy.raw"));
    // A silent stretch with the noise floor of a real microphone: exact digital silence loses words.
    const QString noise = dir.filePath(QStringLiteral("noise.wav"));
    QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-R"), speech, noise, QStringLiteral("synth"),
                                              QStringLiteral("whitenoise"), QStringLiteral("vol"), QStringLiteral("0.001")});
    if (QProcess::execute(QStringLiteral("sox"),
                          {QStringLiteral("-R"), QStringLiteral("-m"), speech, noise, QStringLiteral("-r"), QStringLiteral("48000"),
                           QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"),
                           QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-t"), QStringLiteral("raw"), noisy})
        != 0)
        return {};
    QFile file(noisy);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The same samples as a 32-bit float WAV file, so the file path reads exactly what was fed live.
QString asWavFile(const QTemporaryDir &dir, const QByteArray &samples)
{
    const QString raw = dir.filePath(QStringLiteral("fixture.raw"));
    const QString wav = dir.filePath(QStringLiteral("fixture.wav"));
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly) || file.write(samples) != samples.size())
        return {};
    file.close();
    if (QProcess::execute(QStringLiteral("sox"),
                          {QStringLiteral("-R"), QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                           QStringLiteral("48000"), QStringLiteral("-e"), QStringLiteral("floating-point"),
                           QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-c"), QStringLiteral("1"), raw,
                           wav})
        != 0)
        return {};
    return wav;
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.localizedDescription();
    } catch (...) {
        return QStringLiteral("?");
    }
}

struct Recognition
{
    std::shared_ptr<AudioPacketQueue> queue = std::make_shared<AudioPacketQueue>(60.0, 4096);
    QList<SpeechTranscript> events;
    QList<std::exception_ptr> failures;
    std::shared_ptr<OnDeviceSpeechChannel> channel;

    using Words = OnDeviceSpeechChannel::Words;

    explicit Recognition(Words words = Words::live)
        : Recognition(loadModel(), words)
    {}

    // A channel of a model that may have heard other channels before.
    Recognition(std::shared_ptr<PocketSphinxModel> model, Words words)
    {
        channel = std::make_shared<OnDeviceSpeechChannel>(std::move(model), AudioChannel::microphone, events_(), words);
    }

    static std::shared_ptr<PocketSphinxModel> loadModel()
    {
        auto task = OnDeviceSpeechChannel::load(SpeechAssets::defaultModelFolder(), {});
        return runUntilDone(task, std::chrono::seconds(30));
    }

    // A dictation's channel from a prepared recogniser; `queueSeconds` of audio may wait for it.
    explicit Recognition(PreparedOnDeviceSpeech &prepared, double queueSeconds = 60)
        : queue(std::make_shared<AudioPacketQueue>(queueSeconds, qsizetype(queueSeconds * 10) + 4096))
    {
        channel = std::dynamic_pointer_cast<OnDeviceSpeechChannel>(prepared.makeChannel(AudioChannel::microphone, events_()));
    }

    ChannelEvents events_()
    {
        return ChannelEvents{queue, [this](const SpeechEvent &e) { events.append(std::get<SpeechTranscript>(e)); },
                             [this](std::exception_ptr e) { failures.append(e); }};
    }

    // The live text (each utterance's first final) and the text the session keeps (each
    // utterance's last final, as the session replaces a final by one with the same start).
    QString text(bool kept) const
    {
        QList<std::pair<double, QString>> finals;
        for (const SpeechTranscript &e : events) {
            if (!e.isFinal)
                continue;
            auto same = std::find_if(finals.begin(), finals.end(),
                                     [&e](const auto &f) { return std::abs(f.first - e.start) < 0.001; });
            if (same == finals.end())
                finals.append({e.start, e.text});
            else if (kept)
                same->second = e.text;
        }
        // An empty final holds no words: it only clears live text the reading has replaced.
        QStringList texts;
        for (const auto &f : finals)
            if (!f.second.isEmpty())
                texts << f.second;
        return texts.join(u' ');
    }

    qsizetype finals() const
    {
        return std::count_if(events.begin(), events.end(), [](const auto &e) { return e.isFinal; });
    }

    // Released at once, or once `pauseFinals` finals have come: the user still holding the key
    // through the pause after the words.
    void dictate(const QByteArray &samples, qsizetype pauseFinals = 0)
    {
        channel->start();
        feed(samples, 0);
        QElapsedTimer waited;
        waited.start();
        while (finals() < pauseFinals && waited.elapsed() < 120'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        channel->endInput();
        runUntilDone(channel->finish(180, {}), std::chrono::seconds(200));
        EXPECT_TRUE(failures.isEmpty());
    }

    // 100 ms packets on a time line that starts at `origin` seconds.
    void feed(const QByteArray &samples, double origin)
    {
        const qint64 total = samples.size() / qint64(sizeof(float));
        const auto *data = reinterpret_cast<const float *>(samples.constData());
        for (qint64 at = 0; at < total; at += 4800) {
            const qint64 frames = std::min<qint64>(4800, total - at);
            PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48000, 1), frames);
            buffer.frameLength = frames;
            std::copy(data + at, data + at + frames, buffer.mutableSamples<float>());
            channel->receive(AudioTesting::packet(std::move(buffer), MediaTime{qint64(origin * 48000) + at, 48000}));
        }
    }
};

TEST(OnDeviceSpeechChannel, GivesPartialsBeforeEachFinalAndTimedWordsInsideTheResult)
{
    QTemporaryDir dir;
    const QByteArray audio = speechFixture(dir, {QStringLiteral("the weather is nice today"),
                                                 QStringLiteral("please open the window in the kitchen")});
    ASSERT_FALSE(audio.isEmpty());
    Recognition r;
    r.channel->start();
    r.feed(audio, 10.0);
    r.channel->endInput();
    // The decoder's pace is the machine's (a sanitizer build under load needs far more than the
    // product's deadline); this test is about what it reports.
    runUntilDone(r.channel->finish(180, {}), std::chrono::seconds(200));

    EXPECT_TRUE(r.failures.isEmpty());
    const qsizetype finals = std::count_if(r.events.begin(), r.events.end(), [](const auto &e) { return e.isFinal; });
    ASSERT_GE(finals, 1);
    ASSERT_FALSE(r.events.last().text.isEmpty());
    EXPECT_TRUE(r.events.last().isFinal);
    bool partialSinceFinal = false;
    double previousEnd = 10.0;
    for (const SpeechTranscript &e : r.events) {
        EXPECT_FALSE(e.text.isEmpty());
        EXPECT_GE(e.start, 10.0);
        if (!e.isFinal) {
            partialSinceFinal = true;
            continue;
        }
        EXPECT_TRUE(partialSinceFinal) << e.text.toStdString();
        partialSinceFinal = false;
        EXPECT_GE(e.start, previousEnd - 1e-6);
        previousEnd = e.start + e.duration;
        ASSERT_TRUE(e.words.has_value()) << e.text.toStdString();
        QStringList spoken;
        double wordEnd = e.start;
        for (const RecognizedWord &w : *e.words) {
            spoken << w.text;
            EXPECT_FALSE(w.text.contains(u'(') || w.text.contains(u'<') || w.text.contains(u'['));
            EXPECT_GE(w.start, wordEnd - 1e-6);
            EXPECT_LE(w.start + w.duration, e.start + e.duration + 1e-6);
            wordEnd = w.start + w.duration;
        }
        EXPECT_EQ(spoken.join(u' '), e.text.simplified());
    }
}

// Where each sentence of a fixture made of `parts` (each with a second of quiet either side) is
// spoken, in seconds of the whole.
QList<std::pair<double, double>> spokenSpans(const QList<QByteArray> &parts)
{
    QList<std::pair<double, double>> spans;
    double at = 0;
    for (const QByteArray &part : parts) {
        const double seconds = double(part.size()) / sizeof(float) / 48000;
        spans.append({at + 1, at + seconds - 1});
        at += seconds;
    }
    return spans;
}

// A word that starts in the speech it was heard in, give or take the synthesiser's own quiet.
bool withinSpeech(const RecognizedWord &w, const QList<std::pair<double, double>> &spans)
{
    return std::any_of(spans.begin(), spans.end(), [&w](const auto &span) {
        return w.start >= span.first - 0.3 && w.start < span.second && w.start + w.duration <= span.second + 0.3;
    });
}

// Two files through one model, as a meeting's two tracks go, each with two stretches of speech:
// every word is timed within its own file's speech, whatever the model's decoders heard before.
TEST(OnDeviceSpeechChannel, EveryFileOfOneModelIsTimedWithinItsOwnAudio)
{
    QTemporaryDir dir, second;
    // Two sentences two seconds apart: two utterances.
    const QByteArray first = speechFixture(dir, {QStringLiteral("the weather is nice today")});
    const QByteArray then = speechFixture(second, {QStringLiteral("please open the window in the kitchen")});
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(then.isEmpty());
    const QByteArray audio = first + then;
    const QString wav = asWavFile(dir, audio);
    ASSERT_FALSE(wav.isEmpty());
    const double seconds = double(audio.size()) / sizeof(float) / 48000;
    const QList<std::pair<double, double>> spans = spokenSpans({first, then});
    const std::shared_ptr<PocketSphinxModel> model = Recognition::loadModel();
    for (const char *run : {"first file", "second file"}) {
        SCOPED_TRACE(run);
        Recognition file(model, Recognition::Words::live);
        file.channel->startFile(wav);
        runUntilDone(file.channel->finish(180, {}), std::chrono::seconds(200));
        EXPECT_TRUE(file.failures.isEmpty());
        ASSERT_GE(file.finals(), 2) << file.text(true).toStdString();
        double lastStart = -1;
        for (const SpeechTranscript &e : file.events) {
            if (!e.isFinal)
                continue;
            EXPECT_GE(e.start, lastStart);
            lastStart = e.start;
            // The voice detector may hear the end a little after the audio.
            EXPECT_LE(e.start + e.duration, seconds + 0.5) << e.text.toStdString();
            ASSERT_TRUE(e.words.has_value());
            for (const RecognizedWord &w : *e.words)
                EXPECT_TRUE(withinSpeech(w, spans)) << w.text.toStdString() << " at " << w.start;
        }
    }
}

// A file is read once: each stretch of speech whole into one final, the quiet between never,
// and its progress reaches its end.
TEST(OnDeviceSpeechChannel, AFileIsReadOncePerStretchOfSpeechToItsEnd)
{
    QTemporaryDir dir, second;
    const QByteArray first = speechFixture(dir, {QStringLiteral("the weather is nice today")});
    const QByteArray then = speechFixture(second, {QStringLiteral("please open the window in the kitchen")});
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(then.isEmpty());
    const QByteArray audio = first + then;
    const QString wav = asWavFile(dir, audio);
    ASSERT_FALSE(wav.isEmpty());
    const double seconds = double(audio.size()) / sizeof(float) / 48000;

    Recognition file;
    file.channel->startFile(wav);
    EXPECT_NEAR(file.channel->fileProgress().totalSeconds, seconds, 0.01);
    runUntilDone(file.channel->finish({}), std::chrono::seconds(200));
    runPendingEvents();
    EXPECT_TRUE(file.failures.isEmpty());
    EXPECT_TRUE(std::all_of(file.events.begin(), file.events.end(), [](const auto &e) { return e.isFinal; }))
        << "nobody waits on a file's words as they come";
    EXPECT_EQ(file.finals(), 2) << file.text(true).toStdString();
    EXPECT_TRUE(file.text(true).endsWith(u"please open the window in the kitchen")) << file.text(true).toStdString();
    const FileProgress progress = file.channel->fileProgress();
    EXPECT_DOUBLE_EQ(progress.doneSeconds, progress.totalSeconds);
}

// 16 kHz mono 16-bit samples as a WAV file.
QString writeWav(const QTemporaryDir &dir, const QString &name, const std::vector<qint16> &samples)
{
    const QString path = dir.filePath(name);
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return {};
    sf_writef_short(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return path;
}

// What a meeting's track may be instead of speech: each is read as far as it holds speech, or
// fails with the reader's sentence.
TEST(OnDeviceSpeechChannel, AFileWithoutSpeechOrCutShortGivesWhatItHolds)
{
    QTemporaryDir dir;
    const QByteArray said = speechFixture(dir, {QStringLiteral("the weather is nice today")});
    ASSERT_FALSE(said.isEmpty());
    std::vector<qint16> speech;
    for (qsizetype i = 0; i < said.size() / qsizetype(sizeof(float)); i += 3) // 48 kHz to 16 kHz
        speech.push_back(qint16(reinterpret_cast<const float *>(said.constData())[i] * 32767));
    std::mt19937 random(3);
    std::uniform_int_distribution<int> loud(-3000, 3000);
    std::vector<qint16> noise(16000 * 20);
    for (qint16 &sample : noise)
        sample = qint16(loud(random));
    // Digital silence with dither (-90 dBFS) and a faint burst (-70 dBFS), as a muted microphone gives.
    std::uniform_int_distribution<int> dither(-1, 1), faint(-18, 18);
    std::vector<qint16> muted(16000 * 20);
    for (size_t i = 0; i < muted.size(); ++i)
        muted[i] = qint16(i >= 16000 * 8 && i < 16000 * 11 ? faint(random) : dither(random));

    const QString spoken = writeWav(dir, QStringLiteral("spoken.wav"), speech);
    QFile whole(spoken);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    auto cut = [&](const QString &name, qsizetype size) {
        const QString path = dir.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes.left(size));
        return path;
    };

    struct Case
    {
        const char *name;
        QString path;
        qsizetype finals; // -1: some
        QString failure;   // the start of the reader's sentence, if any
    };
    const Case cases[] = {
        {"silent throughout", writeWav(dir, QStringLiteral("silent.wav"), std::vector<qint16>(16000 * 20, 0)), 0, {}},
        {"pure noise", writeWav(dir, QStringLiteral("noise.wav"), noise), 0, {}},
        {"a muted microphone", writeWav(dir, QStringLiteral("muted.wav"), muted), 0, {}},
        {"ends early, as a crash leaves it", cut(QStringLiteral("crashed.wav"), bytes.size() * 2 / 3), -1, {}},
        {"a header cut short", cut(QStringLiteral("header.wav"), 30), 0, QStringLiteral("The audio file could not be opened (")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recognition r;
        r.channel->startFile(c.path);
        QString failure;
        try {
            runUntilDone(r.channel->finish({}), std::chrono::seconds(200));
        } catch (const Error &e) {
            failure = e.localizedDescription();
        }
        runPendingEvents();
        if (c.failure.isEmpty()) {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_TRUE(r.failures.isEmpty());
        } else {
            EXPECT_TRUE(failure.startsWith(c.failure)) << failure.toStdString();
        }
        if (c.finals >= 0)
            EXPECT_EQ(r.finals(), c.finals) << r.text(true).toStdString();
        else
            EXPECT_GE(r.finals(), 1);
    }
}

TEST(OnDeviceSpeechChannel, AFileThatIsNoAudioFailsWithTheReadersSentence)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not audio at all\n");
    file.close();
    Recognition r;
    r.channel->startFile(path);
    try {
        runUntilDone(r.channel->finish({}));
        ADD_FAILURE();
    } catch (const NativeIssue &e) {
        EXPECT_TRUE(e.localizedDescription().startsWith(u"The audio file could not be opened (")) << e.localizedDescription().toStdString();
    }
    runPendingEvents();
    ASSERT_EQ(r.failures.size(), 1);
    EXPECT_TRUE(describe(r.failures[0]).startsWith(u"The audio file could not be opened ("));
    EXPECT_TRUE(r.events.isEmpty());
}

TEST(OnDeviceSpeechChannel, CancelMidDecodeReturnsAtOnceAndReportsNothing)
{
    QTemporaryDir dir;
    const QByteArray audio = speechFixture(dir, {QStringLiteral("one two three four five six seven eight nine ten")});
    ASSERT_FALSE(audio.isEmpty());
    const QString wav = asWavFile(dir, audio + audio + audio + audio);
    ASSERT_FALSE(wav.isEmpty());
    for (const bool fromFile : {false, true}) {
        Recognition r;
        if (fromFile) {
            r.channel->startFile(wav);
        } else {
            r.channel->start();
            r.feed(audio + audio + audio, 0);
        }
        // Mid-decode: the model is loaded and words are coming.
        QElapsedTimer waited;
        waited.start();
        while (r.events.isEmpty() && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(r.events.isEmpty()) << fromFile;
        QElapsedTimer timer;
        timer.start();
        runUntilDone(r.channel->cancel(), std::chrono::seconds(3));
        r.channel.reset(); // never waits for the decoder's call under way
        EXPECT_LT(timer.elapsed(), 200) << fromFile;
        runPendingEvents();
        EXPECT_TRUE(r.failures.isEmpty()) << fromFile;
    }
}

// The samples the channel reads: 100 ms packets of the fixture converted to 16 kHz mono.
std::vector<qint16> asDictationSamples(const QByteArray &samples)
{
    std::vector<qint16> out;
    PCMConversion conversion(PcmFormat::standard(SampleFormat::int16, 16000, 1));
    const auto append = [&out](const QList<AudioPacket> &packets) {
        for (const AudioPacket &p : packets)
            out.insert(out.end(), p.buffer->samples<qint16>(), p.buffer->samples<qint16>() + p.buffer->frameLength);
    };
    const qint64 total = samples.size() / qint64(sizeof(float));
    const auto *data = reinterpret_cast<const float *>(samples.constData());
    for (qint64 at = 0; at < total; at += 4800) {
        const qint64 frames = std::min<qint64>(4800, total - at);
        PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48000, 1), frames);
        buffer.frameLength = frames;
        std::copy(data + at, data + at + frames, buffer.mutableSamples<float>());
        append(conversion.convert(AudioTesting::packet(std::move(buffer), MediaTime{at, 48000})));
    }
    append(conversion.finish());
    return out;
}

// A dictation's words are the recogniser's reading of its audio alone, as of a recording of it:
// the same as the model's first dictation, after other dictations, and when the decoder gets
// each packet late (a busy computer), with no failure and no live words standing for them. A
// dictation longer than a whole reading is read stretch by stretch, the same way each time.
TEST(OnDeviceSpeechChannel, ADictationsWordsAreItsRecordingsReadingWhateverCameBeforeAndHoweverSlow)
{
    QTemporaryDir dir, other, long1, long2, long3;
    const QByteArray audio = speechFixture(dir, {QStringLiteral("please send the report by friday")});
    const QByteArray before = speechFixture(other, {QStringLiteral("the weather is nice today")});
    // Three sentences two seconds apart.
    const QByteArray longer = speechFixture(long1, {QStringLiteral("call me back when you land in berlin")})
                              + speechFixture(long2, {QStringLiteral("we need twelve more chairs for the second floor")})
                              + speechFixture(long3, {QStringLiteral("remind me to pay the rent tomorrow morning")});
    ASSERT_FALSE(audio.isEmpty() || before.isEmpty() || longer.isEmpty());
    ASSERT_GT(double(longer.size()) / sizeof(float) / 48000, OnDeviceSpeechChannel::wholeReadingSeconds);
    const QString bare = quenmar::testing::bareReading(asDictationSamples(audio), SpeechAssets::defaultModelFolder());
    ASSERT_FALSE(bare.isEmpty());
    EXPECT_LE(wordErrorRate(QStringLiteral("please send the report by friday"), bare), 0.5) << bare.toStdString();

    PreparedPocketSphinx prepared(Recognition::loadModel());
    QStringList longReadings;
    struct Case { const char *name; bool after; bool slow; };
    for (const Case &c : {Case{"first", false, false}, Case{"after another", true, false}, Case{"slowed", true, true}}) {
        if (c.after) {
            Recognition earlier(prepared);
            earlier.dictate(before);
        }
        for (const bool isLong : {false, true}) {
            Recognition r(prepared);
            if (c.slow) // well behind the audio, which comes at once
                r.channel->setPacketDelay([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
            r.dictate(isLong ? longer : audio);
            EXPECT_TRUE(r.failures.isEmpty()) << c.name;
            if (isLong) {
                EXPECT_GE(r.finals(), 2) << c.name;
                longReadings << r.text(true);
                continue;
            }
            EXPECT_EQ(r.text(true), bare) << c.name;
            EXPECT_EQ(r.finals(), 1) << c.name;
            ASSERT_TRUE(r.events.last().isFinal && r.events.last().words) << c.name << r.text(true).toStdString();
            for (const RecognizedWord &w : *r.events.last().words)
                EXPECT_TRUE(withinSpeech(w, spokenSpans({audio}))) << c.name << ": " << w.text.toStdString() << " at " << w.start;
        }
    }
    {
        // The key held three seconds longer in the quiet after the words, the quiet coming as the
        // microphone gives it: the words read in that quiet are the release's, and the same.
        Recognition r(prepared);
        r.channel->start();
        r.feed(audio, 0);
        const QByteArray quiet = audio.left(48000 * qsizetype(sizeof(float)) / 10); // the fixture's noise floor
        const double length = double(audio.size()) / sizeof(float) / 48000;
        for (int n = 0; n < 30; ++n) {
            r.feed(quiet, length + n * 0.1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            runPendingEvents();
        }
        r.channel->endInput();
        runUntilDone(r.channel->finish(180, {}), std::chrono::seconds(200));
        EXPECT_TRUE(r.failures.isEmpty());
        EXPECT_EQ(r.text(true), bare);
        EXPECT_EQ(r.finals(), 1);
    }
    ASSERT_EQ(longReadings.size(), 3);
    EXPECT_EQ(longReadings.count(longReadings[0]), 3) << longReadings.join(u" / ").toStdString();
    const QString said = QStringLiteral("call me back when you land in berlin we need twelve more chairs for the second "
                                        "floor remind me to pay the rent tomorrow morning");
    const QString bareLong = quenmar::testing::bareReading(asDictationSamples(longer), SpeechAssets::defaultModelFolder());
    EXPECT_LE(wordErrorRate(said, longReadings[0]), wordErrorRate(said, bareLong) + 0.1)
        << bareLong.toStdString() << " / " << longReadings[0].toStdString();
}

// What a microphone gives on a bad day, dictated through the real channel: each gives the words it
// holds or none, without a failure, and never a word where nothing was spoken.
TEST(OnDeviceSpeechChannel, BadInputGivesItsWordsOrNoneAndNoWordWhereNothingWasSpoken)
{
    QTemporaryDir dir, second, third;
    const QByteArray said = speechFixture(dir, {QStringLiteral("please send the report by friday")});
    const QByteArray middle = speechFixture(second, {QStringLiteral("the weather is nice today")});
    const QByteArray last = speechFixture(third, {QStringLiteral("call me back when you land in berlin")});
    ASSERT_FALSE(said.isEmpty() || middle.isEmpty() || last.isEmpty());
    const auto samples = [](const QByteArray &a) { return qsizetype(a.size() / qsizetype(sizeof(float))); };
    const auto seconds = [](double s) { return qsizetype(s * 48000) * qsizetype(sizeof(float)); };

    // The noise floor of a quiet microphone (as the fixtures have), `s` seconds of it.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> floorNoise(-0.001f, 0.001f);
    const auto quiet = [&](double s) {
        QByteArray bytes(seconds(s), Qt::Uninitialized);
        auto *out = reinterpret_cast<float *>(bytes.data());
        for (qsizetype i = 0; i < samples(bytes); ++i)
            out[i] = floorNoise(random);
        return bytes;
    };
    // Overdriven: thirty times too loud, cut flat at full scale.
    QByteArray clipped = said;
    for (qsizetype i = 0; i < samples(clipped); ++i) {
        float &v = reinterpret_cast<float *>(clipped.data())[i];
        v = std::clamp(v * 30.0f, -1.0f, 1.0f);
    }
    // The speech starts one second into each fixture.
    const QByteArray halfSecond = said.mid(seconds(1.0), seconds(0.5));
    // The microphone stops sending in the middle of the sentence's words.
    const QByteArray stopsMidWord = said.left(seconds(1.0) + (samples(said) * qsizetype(sizeof(float)) - seconds(2.0)) / 2);
    // Ten minutes held, three sentences at its start, middle and end with the quiet between.
    const double gap = (600.0 - double(samples(said) + samples(middle) + samples(last)) / 48000) / 2;
    const QList<QByteArray> tenMinuteParts{said, quiet(gap), middle, quiet(gap), last};
    const QList<std::pair<double, double>> allSpans = spokenSpans(tenMinuteParts);

    struct Case
    {
        const char *name;
        QByteArray audio;
        QList<std::pair<double, double>> spans; // where words may be; none: no words at all
        qsizetype leastFinals;
    };
    const Case cases[] = {
        {"digital silence", QByteArray(seconds(3), '\0'), {}, 0},
        {"a quiet microphone", quiet(3), {}, 0},
        {"a clipped microphone", clipped, spokenSpans({said}), 1},
        {"half a second", halfSecond, {{0.0, 0.5}}, 0},
        {"stops mid-word", stopsMidWord, {{1.0, double(samples(stopsMidWord)) / 48000}}, 1},
        {"ten minutes", tenMinuteParts.join(), {allSpans[0], allSpans[2], allSpans[4]}, 3},
    };
    PreparedPocketSphinx prepared(Recognition::loadModel());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recognition r(prepared, 700);
        r.dictate(c.audio);
        EXPECT_TRUE(r.failures.isEmpty());
        EXPECT_GE(r.finals(), c.leastFinals) << r.text(true).toStdString();
        for (const SpeechTranscript &e : r.events) {
            if (!e.isFinal || !e.words)
                continue;
            for (const RecognizedWord &w : *e.words)
                EXPECT_TRUE(withinSpeech(w, c.spans)) << w.text.toStdString() << " at " << w.start;
        }
        if (c.spans.isEmpty()) {
            EXPECT_TRUE(r.text(true).trimmed().isEmpty()) << r.text(true).toStdString();
        }
    }
}

TEST(OnDeviceSpeechChannel, FinishAfterCancelOrBeforeStart)
{
    Recognition r;
    runUntilDone(r.channel->finish({})); // never started: returns at once
    runUntilDone(r.channel->cancel());
    EXPECT_THROW(runUntilDone(r.channel->finish({})), CancellationError);
}

TEST(SpeechAssets, ResolvesEnglishAndRefusesEverythingElse)
{
    struct Case { const char *identifier; const char *locale; };
    for (const Case &c : {Case{"en", "en-US"}, Case{"EN_us", "en-US"}, Case{"en-US", "en-US"}, Case{"de-DE", ""},
                          Case{"en-GB", ""}, Case{"", ""}})
        EXPECT_EQ(SpeechAssets::supportedLocale(QString::fromLatin1(c.identifier)), QString::fromLatin1(c.locale))
            << c.identifier;

    const QString model = SpeechAssets::defaultModelFolder();
    EXPECT_EQ(SpeechAssets::prepare(model, QStringLiteral("en"), true), QStringLiteral("en-US"));
    try {
        SpeechAssets::prepare(model, QStringLiteral("fr"), true);
        ADD_FAILURE();
    } catch (const NativeIssue &e) {
        EXPECT_EQ(e.localizedDescription(),
                  QStringLiteral("The on-device model does not support the selected language on this computer."));
    }
}

TEST(SpeechAssets, EmptyModelFolderIsUnavailable)
{
    QTemporaryDir empty;
    OnDeviceSpeech engine = pocketSphinxSpeech(empty.path());
    EXPECT_FALSE(engine.available());
    for (auto attempt : {0, 1}) {
        try {
            if (attempt == 0)
                runUntilDone(engine.prepare(QStringLiteral("en-US"), true, {}));
            else
                runUntilDone(engine.warm(QStringLiteral("en-US"), {}));
            ADD_FAILURE();
        } catch (const NativeIssue &e) {
            EXPECT_EQ(e.localizedDescription(), unavailable);
        }
    }
}

} // namespace
