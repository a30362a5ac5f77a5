/*
 * Appends diagnostic events to a log file, one JSON object per line, and keeps one previous file
 * when the log reaches its size limit. The event methods gather their values into a field map and
 * hand it to write(), which adds the time, event name and session, then encodes and appends the
 * line. Application identifiers pass through bundleField(), which may replace them with a salted
 * pseudonym. m_lock covers the salt, the paste counts and the file work; write() and bundleField()
 * take it themselves, so callers must not hold it. Failures to log are dropped without telling the
 * caller.
 */
#include "QuenmarCore/Store/DiagnosticsLog.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/SecureRandom.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTimeZone>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// Plain ASCII ranges on purpose of the check in code(): a letter test by Unicode category would
// let accented and non-Latin letters through.
bool identifierCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_'
           || c == u'-';
}

// Error domains that persistence() may log word for word, although they contain no dot and code()
// would refuse them.
const QSet<QString> &errorDomains()
{
    static const QSet<QString> domains{u"NSCocoaErrorDomain"_s, u"NSPOSIXErrorDomain"_s, u"NSURLErrorDomain"_s,
                                       u"NSOSStatusErrorDomain"_s, u"NSMachErrorDomain"_s, u"kCFErrorDomainCFNetwork"_s,
                                       u"kCLErrorDomain"_s, u"AVFoundationErrorDomain"_s, u"NSSQLiteErrorDomain"_s};
    return domains;
}

// Rounds to the nearest millisecond and prints UTC, so 1.2346 seconds after the epoch becomes
// 1970-01-01T00:00:01.235Z. The Z is a quoted literal and is right only because the time zone is
// fixed to UTC.
QString timestamp(Date date)
{
    const qint64 milliseconds = std::llround(date.unixSeconds() * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).toString(u"yyyy-MM-ddTHH:mm:ss.zzz'Z'"_s);
}

} // namespace

// Only builds paths; the directory and files are created when write() or bundleField() first needs
// them.
DiagnosticsLog::DiagnosticsLog(const QString &directory, qint64 maxBytes, std::function<Date()> now)
    : m_directory(directory)
    , m_path(directory + u'/' + fileName)
    , m_previousPath(directory + u'/' + previousFileName)
    , m_saltPath(directory + u'/' + saltFileName)
    , m_maxBytes(maxBytes)
    , m_now(std::move(now))
{}

// Accepts 1 to 96 ASCII letters, digits, dots, underscores and hyphens with at least one dot.
// "org.example.editor" comes back unchanged, while "editor" gives "invalid". That word has no dot
// itself, so it cannot be confused with an accepted identifier.
QString DiagnosticsLog::code(const QString &identifier)
{
    // Every character allowed is one UTF-16 unit, so the unit count is the character count.
    if (identifier.isEmpty() || identifier.size() > 96 || !identifier.contains(u'.')
        || !std::all_of(identifier.cbegin(), identifier.cend(), identifierCharacter))
        return u"invalid"_s;
    return identifier;
}

QString DiagnosticsLog::bundleField(const QString &identifier)
{
    const QString checked = code(identifier);
    if (checked == u"invalid"_s)
        return checked;
    // These identifiers are logged readably. The trailing dot in the prefixes matters: without it,
    // a different identifier that merely begins with the same letters would match as well.
    if (checked.startsWith(u"com.apple."_s) || checked == u"com.halvist.quenmar"_s || checked.startsWith(u"com.halvist.quenmar."_s))
        return checked;
    const std::lock_guard guard(m_lock);
    // The salt is loaded or created on first use and then kept in memory, so one object gives an
    // identifier the same pseudonym throughout.
    if (!m_saltBytes) {
        QFile file(m_saltPath);
        QByteArray stored;
        if (file.open(QIODevice::ReadOnly))
            stored = file.readAll();
        // Any other length, including a missing or unreadable file, leads to a new salt, and
        // pseudonyms no longer match those in earlier log lines.
        if (stored.size() == 32) {
            m_saltBytes = stored;
        } else {
            QByteArray salt = SecureRandom::bytes(32).value_or(QByteArray());
            if (salt.size() != 32) // no secure source: the pseudonyms still hide the identifier for this run
                salt = QCryptographicHash::hash(QByteArray(QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122()),
                                                QCryptographicHash::Sha256);
            QDir().mkpath(m_directory);
            // QSaveFile replaces the target only on commit, so a partly written salt does not land
            // at the path. If saving fails, the salt still serves from memory for this object's
            // lifetime.
            QSaveFile save(m_saltPath);
            if (save.open(QIODevice::WriteOnly) && save.write(salt) == salt.size())
                save.commit();
            ::chmod(m_saltPath.toLocal8Bit().constData(), 0600);
            m_saltBytes = salt;
        }
    }
    const QByteArray digest = QCryptographicHash::hash(QByteArray(*m_saltBytes + checked.toUtf8()), QCryptographicHash::Sha256);
    // Keeps the first 8 of the digest's 32 bytes, giving "h:" and 16 hex digits. The prefix tells
    // a pseudonym from a readable identifier.
    return u"h:"_s + QString::fromLatin1(digest.left(8).toHex());
}

void DiagnosticsLog::write(const QString &event, const std::optional<QUuid> &session, const QMap<QString, Field> &fields)
{
    QMap<QString, Field> record;
    record.insert(u"t"_s, timestamp(m_now()));
    record.insert(u"event"_s, event);
    if (session)
        record.insert(u"session"_s, Json::uuidText(*session));
    // Inserted last, so a field named "t", "event" or "session" would overwrite the entry above;
    // the event methods here use none of those names.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        record.insert(it.key(), it.value());

    // The line is encoded completely before the lock is taken and the file touched, so an encoding
    // error drops the whole record and leaves no fragment in the log.
    QByteArray line;
    try {
        Json::Writer w(line);
        w.beginObject();
        for (auto it = record.cbegin(); it != record.cend(); ++it) { // ASCII keys: QMap order is code-point order
            w.key(QStringView(it.key()));
            std::visit([&](const auto &value) {
                using T = std::decay_t<decltype(value)>;
                // bool needs its own branch, or it would convert and be written as a number.
                // Whatever is neither text nor bool goes to integer(), so a new kind of Field may
                // need a branch here.
                if constexpr (std::is_same_v<T, QString>)
                    w.string(value);
                else if constexpr (std::is_same_v<T, bool>)
                    w.boolean(value);
                else
                    w.integer(value);
            }, it.value());
        }
        w.endObject();
    } catch (const std::exception &) {
        return;
    }
    line.append('\n');

    const std::lock_guard guard(m_lock);
    const QByteArray path = m_path.toLocal8Bit();
    struct stat status {};
    // The size is tested before appending, so the file can pass the limit by one line. With a
    // limit of 1000, a 990-byte file still takes a 50-byte line and is moved aside at the next
    // write.
    if (::stat(path.constData(), &status) == 0 && status.st_size >= m_maxBytes) {
        ::unlink(m_previousPath.toLocal8Bit().constData());
        // If the file cannot be moved aside it is deleted, which gives up its entries to keep the
        // log from growing without bound.
        if (::rename(path.constData(), m_previousPath.toLocal8Bit().constData()) != 0)
            ::unlink(path.constData());
    }
    // True for a first write and right after a rotation. The fchmod sets the mode to exactly 0600,
    // whatever the umask removed at creation.
    if (::stat(path.constData(), &status) != 0) {
        QDir().mkpath(m_directory);
        const int created = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (created >= 0) {
            ::fchmod(created, 0600);
            ::close(created);
        }
    }
    // No O_CREAT here: if the creation above failed, the open fails and the record is dropped.
    // O_APPEND puts the line at the current end of the file, and O_NOFOLLOW refuses a symbolic
    // link at the path.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

void DiagnosticsLog::shortcutReadiness(DiagnosticsShortcutReason reason, bool accessibilityTrusted, qint64 carbonRegistrations,
                                       bool globalMonitor, bool localMonitor, bool screenLocked, bool sessionActive,
                                       bool displayAwake, bool systemAwake, bool secureInput)
{
    // Describes the state of the shortcut and not one dictation, so the record has no session key.
    write(u"shortcut.readiness"_s, std::nullopt,
          {{u"reason"_s, rawValue(reason)}, {u"accessibilityTrusted"_s, accessibilityTrusted},
           {u"carbonRegistrations"_s, carbonRegistrations}, {u"globalMonitor"_s, globalMonitor},
           {u"localMonitor"_s, localMonitor}, {u"screenLocked"_s, screenLocked}, {u"sessionActive"_s, sessionActive},
           {u"displayAwake"_s, displayAwake}, {u"systemAwake"_s, systemAwake}, {u"secureInput"_s, secureInput}});
}

void DiagnosticsLog::dictationStart(const QUuid &session, DiagnosticsTrigger trigger, bool cloud, bool cleanup)
{
    write(u"dictation.start"_s, session, {{u"trigger"_s, rawValue(trigger)}, {u"cloud"_s, cloud}, {u"cleanup"_s, cleanup}});
}

void DiagnosticsLog::release(const QUuid &session, bool tap)
{
    write(u"dictation.release"_s, session, {{u"tap"_s, tap}});
}

void DiagnosticsLog::recognition(const QUuid &session, qint64 partials, qint64 finals, qint64 finalCharacters)
{
    // Carries counts only, not the recognised words.
    write(u"dictation.recognition"_s, session,
          {{u"partials"_s, partials}, {u"finals"_s, finals}, {u"finalCharacters"_s, finalCharacters}});
}

void DiagnosticsLog::finish(const QUuid &session, qint64 finalLength, qint64 elapsedMilliseconds)
{
    write(u"dictation.finish"_s, session, {{u"finalLength"_s, finalLength}, {u"elapsedMs"_s, elapsedMilliseconds}});
}

void DiagnosticsLog::cleanup(const QUuid &session, qint64 inputLength, qint64 outputLength, DiagnosticsCleanupOutcome outcome,
                             qint64 durationMilliseconds)
{
    write(u"dictation.cleanup"_s, session,
          {{u"inputLength"_s, inputLength}, {u"outputLength"_s, outputLength}, {u"outcome"_s, rawValue(outcome)},
           {u"durationMs"_s, durationMilliseconds}});
}

void DiagnosticsLog::paste(const QUuid &session, const std::optional<QString> &bundleID, qint64 insertedLength,
                           DiagnosticsPasteResult result, bool dispatched, std::optional<qint64> dispatchMilliseconds,
                           std::optional<qint64> accessibilityReads)
{
    qint64 count = 0;
    {
        // This lock ends with the inner block, because bundleField() and write() below lock the
        // same mutex.
        const std::lock_guard guard(m_lock);
        // Only real dispatches count, but every call reports the total: dispatched, not
        // dispatched, dispatched logs 1, 1, 2 for one session.
        if (dispatched)
            m_pasteDispatches[session] += 1;
        count = m_pasteDispatches.value(session, 0);
        // Keeps the map at 64 sessions by dropping the first other one in the container's order,
        // which need not be the oldest. The loop must stop after the erase, since that invalidates
        // the iterator. A dropped session would count from zero again.
        if (m_pasteDispatches.size() > 64) {
            for (auto it = m_pasteDispatches.begin(); it != m_pasteDispatches.end(); ++it) {
                if (it.key() != session) {
                    m_pasteDispatches.erase(it);
                    break;
                }
            }
        }
    }
    // "none" means that no identifier was given, "invalid" that code() refused the one given.
    QMap<QString, Field> fields{{u"bundleID"_s, bundleID ? bundleField(*bundleID) : u"none"_s},
                                {u"insertedLength"_s, insertedLength},
                                {u"result"_s, rawValue(result)},
                                {u"sessionPasteDispatches"_s, count}};
    // An absent measurement leaves its key out, so a reader can tell it from a measured 0.
    if (dispatchMilliseconds)
        fields.insert(u"dispatchMs"_s, *dispatchMilliseconds);
    if (accessibilityReads)
        fields.insert(u"axReads"_s, *accessibilityReads);
    write(u"dictation.paste"_s, session, fields);
}

void DiagnosticsLog::pasteRestore(const QUuid &session, bool restored)
{
    write(u"dictation.pasteRestore"_s, session, {{u"restored"_s, restored}});
}

void DiagnosticsLog::persistence(const QUuid &session, bool ok, const std::optional<DiagnosticsError> &error,
                                 const QUuid &entryID, bool persist)
{
    QString errorCode = u"none"_s;
    if (error) {
        QString domain = error->domain;
        // A domain outside the list is logged by name only if it passes code() and has one of the
        // two prefixes; otherwise it becomes "other". Code 4 in NSCocoaErrorDomain gives
        // "NSCocoaErrorDomain.4", and code 7 in "org.example.store" gives "other.7".
        if (!errorDomains().contains(domain)) {
            const QString checked = code(domain);
            domain = checked.startsWith(u"com.apple."_s) || checked.startsWith(u"com.halvist.quenmar"_s) ? checked : u"other"_s;
        }
        errorCode = domain + u'.' + QString::number(error->code);
    }
    write(u"dictation.persistence"_s, session,
          {{u"ok"_s, ok}, {u"errorCode"_s, errorCode}, {u"entryID"_s, Json::uuidText(entryID)}, {u"persist"_s, persist}});
}

void DiagnosticsLog::meetingTranscription(const QUuid &recording, const QString &reason, qint64 elapsedMilliseconds)
{
    // The recording's id goes under the "session" key. The event has a fixed "ok" of false, so it
    // stands for failures only, and the reason is cut to 300 UTF-16 units to bound the line.
    write(u"meeting.transcription"_s, recording,
          {{u"ok"_s, false}, {u"reason"_s, reason.left(300)}, {u"elapsedMilliseconds"_s, elapsedMilliseconds}});
}

} // namespace quenmar
