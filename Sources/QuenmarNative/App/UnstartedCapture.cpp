/*
 * Checks for the on-device speech model by looking for its files, and refuses recording and
 * transcription. prepare and supportedLocales share modelInstalled, which reads the disk at each
 * call, so a model installed while the program runs is found at the next check. Failures are
 * thrown inside coroutines and reach the caller when it awaits the task.
 */
#include "QuenmarNative/App/UnstartedCapture.h"

#include "QuenmarCore/Support/Errors.h"

#include <QFileInfo>

namespace quenmar {

namespace {

const QString notYet = QStringLiteral("Recording is not available in this build yet.");

} // namespace

UnstartedCapture::UnstartedCapture(QString modelDirectory)
    : m_modelDirectory(std::move(modelDirectory))
{}

QString UnstartedCapture::defaultModelDirectory()
{
    // An empty variable counts as unset.
    const QByteArray overridden = qgetenv("QUENMAR_SPEECH_MODEL_DIR");
    return overridden.isEmpty() ? QStringLiteral("/usr/share/pocketsphinx/model/en-us")
                                : QString::fromLocal8Bit(overridden);
}

bool UnstartedCapture::modelInstalled() const
{
    // All three must be present; with the default folder the first is
    // /usr/share/pocketsphinx/model/en-us/en-us.
    return QFileInfo(m_modelDirectory + QStringLiteral("/en-us")).isDir()
           && QFileInfo::exists(m_modelDirectory + QStringLiteral("/en-us.lm.bin"))
           && QFileInfo::exists(m_modelDirectory + QStringLiteral("/cmudict-en-us.dict"));
}

QCoro::Task<> UnstartedCapture::prepare(QString localeIdentifier, bool, bool, std::optional<CloudSpeechOptions> cloud,
                                        std::stop_token)
{
    // Cloud speech needs neither the local model nor a supported language, so both checks are
    // skipped.
    if (cloud)
        co_return;
    if (!modelInstalled())
        throw NativeIssue(QStringLiteral("The on-device speech model is not installed. Install pocketsphinx-en-us, "
                                         "then check again."));
    // Only the prefix counts: "en-GB" passes, "de-DE" is refused.
    if (!localeIdentifier.startsWith(QLatin1String("en")))
        throw NativeIssue(QStringLiteral("On-device speech recognition does not support this language on this computer."));
    co_return;
}

QCoro::Task<> UnstartedCapture::start(CaptureMode, QString, bool, AllowPrompt, std::optional<CloudSpeechOptions>, AudioSink,
                                      EventRelay::Callback, std::stop_token)
{
    throw NativeIssue(notYet);
    // Never reached, but it makes the function a coroutine; without it the throw would leave the
    // call itself instead of the task.
    co_return;
}

QCoro::Task<> UnstartedCapture::transcribeFile(QString, QString, std::optional<CloudSpeechOptions>, EventRelay::Callback,
                                               std::stop_token)
{
    throw NativeIssue(notYet);
    co_return;
}

QCoro::Task<QStringList> UnstartedCapture::supportedLocales()
{
    co_return modelInstalled() ? QStringList{QStringLiteral("en-US")} : QStringList{};
}

} // namespace quenmar
