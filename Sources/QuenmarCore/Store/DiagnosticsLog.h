/*
 * Declares a support log that takes one call per step of a dictation, along with the tables that
 * give each enum value its text in the log. Callers pass closed enums, lengths, durations and
 * flags; a session UUID ties together the calls that belong to one dictation. What reaches the
 * private writer is an event name, an optional session and a map of fields, and a field can hold
 * only a string, a bool or a 64-bit integer. The free strings that callers do hand in are
 * identifiers, an error domain and a transcription failure reason.
 */
#pragma once

#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <mutex>
#include <optional>
#include <variant>

namespace quenmar {

enum class DiagnosticsShortcutReason { ready, accessibilityMissing, registrationFailed, screenLocked, secureInput };
enum class DiagnosticsTrigger { modifierHold, buttonOrMenu, continueDictation };
enum class DiagnosticsCleanupOutcome { used, fallback, failed, invalidOutput, verbatimChange, numberChange, negationChange, meaningChange };
// Each value has one row in the matching table below. The order differs, since notConfirmed is
// last here and third there, so a row must name its value and not lean on position.
enum class DiagnosticsPasteResult {
    dispatched, notDispatched, empty, noEditableTarget, accessibilityPermission, unverifiedTarget, protectedTarget,
    manualApplication, editingMetadata, multiline, focusChanged, modifiersHeld, shortcutUnavailable, clipboardChanged,
    clipboardUnavailable, notConfirmed
};

// The error that stopped a save, reduced to what the log keeps of it.
struct DiagnosticsError
{
    // Both fields take part in the defaulted comparison, so equal codes from two domains are
    // different errors.
    QString domain;
    qint64 code = 0;
    friend bool operator==(const DiagnosticsError &, const DiagnosticsError &) = default;
};

// The support log of the dictation road, JSON lines in the profile folder. It never holds dictated
// text, only lengths, counts, durations, outcomes and flags; other applications' identifiers are
// salted pseudonyms. Nothing here fails: a log that cannot be written is skipped. Any thread.
class DiagnosticsLog final
{
public:
    static inline const QString fileName = QStringLiteral("diagnostics.jsonl");
    static inline const QString previousFileName = QStringLiteral("diagnostics.1.jsonl");
    static inline const QString saltFileName = QStringLiteral("diagnostics.salt");

    // The clock is a parameter so that a caller can supply its own time; left out, it is
    // Date::now.
    DiagnosticsLog(const QString &directory, qint64 maxBytes, std::function<Date()> now = &Date::now);

    const QString &path() const { return m_path; }

    // Takes no session, unlike the dictation events, because it describes the state of the
    // shortcut and the computer and not one dictation.
    void shortcutReadiness(DiagnosticsShortcutReason reason, bool accessibilityTrusted, qint64 carbonRegistrations,
                           bool globalMonitor, bool localMonitor, bool screenLocked, bool sessionActive, bool displayAwake,
                           bool systemAwake, bool secureInput);
    void dictationStart(const QUuid &session, DiagnosticsTrigger trigger, bool cloud, bool cleanup);
    void release(const QUuid &session, bool tap);
    void recognition(const QUuid &session, qint64 partials, qint64 finals, qint64 finalCharacters);
    void finish(const QUuid &session, qint64 finalLength, qint64 elapsedMilliseconds);
    void cleanup(const QUuid &session, qint64 inputLength, qint64 outputLength, DiagnosticsCleanupOutcome outcome,
                 qint64 durationMilliseconds);
    // The bundle identifier and the two closing measurements are optional, so a value that was not
    // measured stays apart from a measured zero.
    void paste(const QUuid &session, const std::optional<QString> &bundleID, qint64 insertedLength,
               DiagnosticsPasteResult result, bool dispatched, std::optional<qint64> dispatchMilliseconds = std::nullopt,
               std::optional<qint64> accessibilityReads = std::nullopt);
    void pasteRestore(const QUuid &session, bool restored);
    void persistence(const QUuid &session, bool ok, const std::optional<DiagnosticsError> &error, const QUuid &entryID, bool persist);
    // A meeting recording that could not be transcribed on this computer: the program's own
    // sentence for why, never anything said in it.
    void meetingTranscription(const QUuid &recording, const QString &reason, qint64 elapsedMilliseconds);

    // An identifier kept as it is when it looks like one, else "invalid".
    static QString code(const QString &identifier);
    // Apple's and the product's own identifiers in the clear; others as "h:" and 16 hex digits.
    QString bundleField(const QString &identifier);

private:
    using Field = std::variant<QString, bool, qint64>;
    // An absent session is allowed for events outside a dictation. QMap keeps its keys sorted, so
    // walking the fields gives the same order whatever order they were inserted in.
    void write(const QString &event, const std::optional<QUuid> &session, const QMap<QString, Field> &fields);

    QString m_directory;
    QString m_path;
    QString m_previousPath;
    QString m_saltPath;
    qint64 m_maxBytes;
    std::function<Date()> m_now;
    // A mutex member also makes the class neither copyable nor movable, so one log object has to
    // be shared by reference or pointer.
    std::mutex m_lock;
    QHash<QUuid, qint64> m_pasteDispatches;
    std::optional<QByteArray> m_saltBytes;
};

// The texts are written out by hand, so renaming an enumerator in C++ leaves the words in the log
// as they were. Changing a text makes new lines differ from those already in a file.
template<>
struct EnumTable<DiagnosticsShortcutReason>
{
    using R = DiagnosticsShortcutReason;
    // The array's size is deduced from its rows, so a new value needs a new row here but no count
    // to update.
    static constexpr std::array cases{
        EnumCase<R>{R::ready, "ready"},
        EnumCase<R>{R::accessibilityMissing, "accessibilityMissing"},
        EnumCase<R>{R::registrationFailed, "registrationFailed"},
        EnumCase<R>{R::screenLocked, "screenLocked"},
        EnumCase<R>{R::secureInput, "secureInput"},
    };
};

// The last value is logged as "continue", which is a C++ keyword and so could not be the
// enumerator's own name.
template<>
struct EnumTable<DiagnosticsTrigger>
{
    using R = DiagnosticsTrigger;
    static constexpr std::array cases{
        EnumCase<R>{R::modifierHold, "modifier-hold"},
        EnumCase<R>{R::buttonOrMenu, "button-or-menu"},
        EnumCase<R>{R::continueDictation, "continue"},
    };
};

template<>
struct EnumTable<DiagnosticsCleanupOutcome>
{
    using R = DiagnosticsCleanupOutcome;
    static constexpr std::array cases{
        EnumCase<R>{R::used, "used"},
        EnumCase<R>{R::fallback, "fallback"},
        EnumCase<R>{R::failed, "failed"},
        EnumCase<R>{R::invalidOutput, "invalid-output"},
        EnumCase<R>{R::verbatimChange, "verbatim-change"},
        EnumCase<R>{R::numberChange, "number-change"},
        EnumCase<R>{R::negationChange, "negation-change"},
        EnumCase<R>{R::meaningChange, "meaning-change"},
    };
};

// Spellings are mixed: "not-dispatched" and "not-confirmed" have hyphens while "noEditableTarget"
// is in camel case. The text cannot be derived from the enumerator by one rule, so look it up
// here.
template<>
struct EnumTable<DiagnosticsPasteResult>
{
    using R = DiagnosticsPasteResult;
    static constexpr std::array cases{
        EnumCase<R>{R::dispatched, "dispatched"},
        EnumCase<R>{R::notDispatched, "not-dispatched"},
        EnumCase<R>{R::notConfirmed, "not-confirmed"},
        EnumCase<R>{R::empty, "empty"},
        EnumCase<R>{R::noEditableTarget, "noEditableTarget"},
        EnumCase<R>{R::accessibilityPermission, "accessibilityPermission"},
        EnumCase<R>{R::unverifiedTarget, "unverifiedTarget"},
        EnumCase<R>{R::protectedTarget, "protectedTarget"},
        EnumCase<R>{R::manualApplication, "manualApplication"},
        EnumCase<R>{R::editingMetadata, "editingMetadata"},
        EnumCase<R>{R::multiline, "multiline"},
        EnumCase<R>{R::focusChanged, "focusChanged"},
        EnumCase<R>{R::modifiersHeld, "modifiersHeld"},
        EnumCase<R>{R::shortcutUnavailable, "shortcutUnavailable"},
        EnumCase<R>{R::clipboardChanged, "clipboardChanged"},
        EnumCase<R>{R::clipboardUnavailable, "clipboardUnavailable"},
    };
};

} // namespace quenmar
