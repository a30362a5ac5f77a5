/*
 * Turns a sentence into audio samples and scores a recognised text against what was said. The
 * speech passes through espeak-ng and three sox runs as files in a temporary folder, each step
 * reading what an earlier one wrote, and only the last file's bytes reach the caller.
 */
#include "TestSupport/SpokenWords.h"

#include "QuenmarCore/History/DictationBenchmark.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace quenmar::testing {

double wordErrorRate(const QString &reference, const QString &recognised)
{
    // The benchmark takes the recognised text first, the reverse of this function's own order.
    return DictationBenchmark::wordErrors(recognised, reference).normalizedWER().value_or(1.0);
}

QByteArray synthesizedSpeech(const QString &sentence, const QString &voice)
{
    QTemporaryDir dir;
    const QString spoken = dir.filePath(QStringLiteral("spoken.wav"));
    const QString padded = dir.filePath(QStringLiteral("padded.wav"));
    const QString noise = dir.filePath(QStringLiteral("noise.wav"));
    const QString raw = dir.filePath(QStringLiteral("mixed.raw"));
    QStringList speak{QStringLiteral("-w"), spoken};
    if (!voice.isEmpty())
        speak << QStringLiteral("-v") << voice;
    speak << sentence;
    // execute() returns a negative code when a program cannot start, so a missing sox fails like a
    // bad run, and the || chain below skips the remaining steps.
    const auto sox = [](const QStringList &arguments) { return QProcess::execute(QStringLiteral("sox"), arguments) == 0; };
    // -R: the converter's deterministic mode, so every run hears the same samples.
    if (QProcess::execute(QStringLiteral("espeak-ng"), speak) != 0
        || !sox({QStringLiteral("-R"), spoken, QStringLiteral("-r"), QStringLiteral("48000"), padded, QStringLiteral("pad"),
                 QStringLiteral("1"), QStringLiteral("1")})
        || !sox({QStringLiteral("-R"), padded, noise, QStringLiteral("synth"), QStringLiteral("whitenoise"),
                 QStringLiteral("vol"), QStringLiteral("0.001")})
        || !sox({QStringLiteral("-R"), QStringLiteral("-m"), padded, noise, QStringLiteral("-e"),
                 QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-c"),
                 QStringLiteral("1"), QStringLiteral("-t"), QStringLiteral("raw"), raw}))
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Raw samples have no header: one second is 48000 x 4 = 192000 bytes.
    return file.readAll();
}

} // namespace quenmar::testing
