/*
 * Writes preferences as a small JSON document and reads such a document back onto a copy of
 * existing settings. Both settings() and review() go through read(), which checks the size, the
 * header and the version before the body, so a preview and the real import accept and refuse the
 * same bytes. readChosenFile() is the step before them: it fetches the bytes from disk and reports
 * failures as sentences instead of throwing.
 */
#include "QuenmarNative/Settings/SettingsFile.h"

#include "QuenmarCore/Store/StoreDocument.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarSync/SyncPreferences.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmar::SettingsFile {

using namespace Qt::StringLiterals;

namespace {

constexpr auto formatName = "quenmar-settings"_L1;
constexpr qint64 currentVersion = 1;

[[noreturn]] void notSettingsFile()
{
    throw NativeIssue(notSettingsFileSentence);
}

// The header alone first, so a newer file is told apart from a broken one before its body is read.
qint64 headerVersion(const Json::Value &root)
{
    const std::optional<Json::Value> format = root.member("format"_L1);
    const std::optional<Json::Value> version = root.member("version"_L1);
    if (!format || !version || format->kind() != Json::Value::Kind::string)
        notSettingsFile();
    const qint64 number = version->toInteger(); // a string or a fraction fails the header
    if (format->toString() != formatName)
        notSettingsFile();
    return number;
}

QString systemSentence(const QString &path, int code)
{
    return u"Quenmar could not read “%1”: %2."_s.arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

// The keys are written in alphabetical order by hand here, so a new one has to go in at its sorted
// place.
QByteArray data(const NativeSettings &settings)
{
    QByteArray out;
    Json::Writer w(out, Json::Style::pretty);
    w.beginObject();
    w.key("format"_L1);
    w.string(QString(formatName));
    w.key("preferences"_L1);
    SyncPreferences::fromSettings(settings).writeJson(w);
    w.key("version"_L1);
    w.integer(currentVersion);
    w.endObject();
    out.append('\n');
    return out;
}

namespace {

NativeSettings read(const QByteArray &fromFile, const NativeSettings &applyingTo, Personalization::TriggerKeys *keys)
{
    // Callers may pass bytes that never went through readChosenFile(), so the limit is checked
    // again before parsing.
    if (fromFile.size() > maximumBytes)
        notSettingsFile();
    SyncPreferences preferences;
    QList<Json::MeasuredText> measuredBodies;
    try {
        const Json::Document document = Json::parse(fromFile);
        if (document.root().kind() != Json::Value::Kind::object)
            notSettingsFile();
        const qint64 version = headerVersion(document.root());
        // With currentVersion at 1, a file marked 2 gets the sentence about updating, while one
        // marked 0 is refused as no settings file.
        if (version > currentVersion)
            throw NativeIssue(newerSentence);
        if (version < currentVersion)
            notSettingsFile();
        const std::optional<Json::Value> body = document.root().member("preferences"_L1);
        if (!body)
            notSettingsFile();
        preferences = SyncPreferences::readJson(*body, measuredBodies, applyingTo.snippets, applyingTo.dictionary);
    } catch (const NativeIssue &) {
        // This handler comes first so that the sentence about a newer version reaches the user
        // unchanged; other parsing errors become the general sentence below.
        throw;
    } catch (const Error &) {
        notSettingsFile();
    }
    return std::move(preferences).applying(applyingTo, measuredBodies, keys);
}

} // namespace

NativeSettings settings(const QByteArray &fromFile, const NativeSettings &applyingTo)
{
    return read(fromFile, applyingTo, nullptr);
}

// The trigger keys collected while the file is applied go into the plan together with the current
// and the incoming settings; `current` itself is not changed.
SettingsFileMerge::Plan review(const QByteArray &fromFile, const NativeSettings &current)
{
    Personalization::TriggerKeys keys;
    const NativeSettings incoming = read(fromFile, current, &keys);
    return SettingsFileMerge::plan(current, incoming, keys);
}

Read readChosenFile(const QString &path)
{
    // Without O_NONBLOCK a FIFO would wait for a writer forever; only a regular file is read,
    // and only up to one byte past the limit, so a huge file or a device costs no memory.
    const QByteArray name = QFile::encodeName(path);
    int fd;
    // A signal can interrupt the open before it finishes, so EINTR means try again, not failure.
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {{}, systemSentence(path, errno)};
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    // The sentence is built before the guard closes the descriptor, so close() cannot overwrite
    // errno first.
    if (::fstat(fd, &status) != 0)
        return {{}, systemSentence(path, errno)};
    if (!S_ISREG(status.st_mode) || status.st_size > maximumBytes)
        return {{}, notSettingsFileSentence};
    Read read;
    try {
        // The size from fstat can be out of date if the file is still growing, so the read
        // enforces the limit once more.
        if (!StoreFile::readAtMost(fd, maximumBytes, read.data))
            return {{}, notSettingsFileSentence};
    } catch (const SystemError &failure) {
        return {{}, systemSentence(path, failure.code())};
    }
    return read;
}

} // namespace quenmar::SettingsFile
