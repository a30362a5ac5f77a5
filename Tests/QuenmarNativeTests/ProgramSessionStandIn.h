// What the user sees of the desktop's lock, sleep and switch of user: the dictation command's
// answer, the window's waiting line and what comes back after, the cancelled dictation's record.
#pragma once

#include "ProgramFixture.h"
#include "TestSupport/SessionStandIn.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>

namespace quenmar::testing {

// What the program needs beyond the test's environment to hear the stand-in: the system bus
// where logind stands.
inline QProcessEnvironment programEnvironment(const SessionStandIn &standIn)
{
    QProcessEnvironment environment;
    if (!standIn.systemBusAddress().isEmpty())
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromLatin1(standIn.systemBusAddress()));
    return environment;
}

// `quenmar --dictation <word>` as a desktop's key binding runs it: its exit status and what it
// wrote on its error output.
struct DictationAnswer
{
    int code = -1;
    QByteArray error;
};

inline DictationAnswer askDictation(const QString &word)
{
    QProcess process;
    process.start(QStringLiteral(QUENMAR_PROGRAM), {QStringLiteral("--dictation"), word});
    process.waitForFinished(20000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError()};
}

// The line the window and Settings show while the session takes no dictation.
inline const QString &waitingForUnlock()
{
    static const QString line = QStringLiteral("Waiting for the screen to unlock");
    return line;
}

inline bool showsWaitingForUnlock(qint64 pid)
{
    return Accessibility::showing(pid, [](const QString &name) { return name.contains(waitingForUnlock()); }).has_value();
}

// What the window showed before a lock and no longer shows while it lasts: the lines the lock's
// own took the place of, which come back at the unlock.
inline QStringList replacedByTheLock(const QStringList &before, qint64 pid)
{
    const QStringList locked = Accessibility::shownTexts(pid).value_or(QStringList());
    QStringList replaced;
    for (const QString &text : before)
        if (!locked.contains(text) && !replaced.contains(text))
            replaced.append(text);
    return replaced;
}

inline bool showsAll(qint64 pid, const QStringList &texts)
{
    const std::optional<QStringList> shown = Accessibility::shownTexts(pid);
    return shown && std::all_of(texts.begin(), texts.end(), [&](const QString &text) { return shown->contains(text); });
}

// Recognised words in the bubble's live text: a dictation that heard something.
inline bool captionedWords(qint64 pid)
{
    static const QRegularExpression words(QStringLiteral("[A-Za-z']+"));
    const std::optional<QString> live = Accessibility::description(pid, QStringLiteral("Dictation so far"));
    return live && words.match(*live).hasMatch();
}

// The sentences the dictation command answers while the session takes no dictation.
inline const QString &screenLockedRefusal()
{
    static const QString sentence = QStringLiteral("The screen is locked. Unlock it to dictate.");
    return sentence;
}

// The first words of a dictation's live text, lower-cased: what its row in History starts with.
inline QString firstWords(const QString &text, qsizetype count)
{
    static const QRegularExpression separators(QStringLiteral("\\s+"));
    return text.simplified().toLower().split(separators, Qt::SkipEmptyParts).mid(0, count).join(u' ');
}

// The window shows a line with these words (lower-cased): the cancelled dictation's words kept in
// History, where a cancelled dictation's are kept (until the program quits).
inline bool showsWords(qint64 pid, const QString &words)
{
    return !words.isEmpty()
        && Accessibility::showing(pid, [&](const QString &name) { return name.simplified().toLower().contains(words); }).has_value();
}

} // namespace quenmar::testing
