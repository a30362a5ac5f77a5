#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class DictationClipWriter;

struct QuitState
{
    bool updateInstallationPending = false;
    bool updatePrivateReviewNeeded = false;
    bool shutdownRequested = false;
    bool rewriteShortcutUnavailable = false;
};

// The pieces of running work a quit ends that the dictation session, finishing, meetings and
// history own. Each default is what this build runs; their owners and tests replace them.
struct ShutdownWork
{
    std::function<bool()> teamBusy;
    std::function<QCoro::Task<bool>()> flushTeam;
    std::function<QCoro::Task<bool>()> flushScratchpad;
    std::function<QCoro::Task<>()> cancelRetranscription;
    // Awaits the meeting-thoughts save once; answers its error.
    std::function<QCoro::Task<std::optional<QString>>()> awaitThoughtsSave;
    std::function<void()> cancelMeetingQuestion;
    // The session clock, both cleanup schedulers, the document cleanups and a meeting polish.
    std::function<void()> stopFinishing;
    std::function<QCoro::Task<bool>()> shutdownMeeting;
    std::function<void()> cancelMeetingOperation;
    // Saves a stopped dictation without pasting; throws when it cannot be saved.
    std::function<QCoro::Task<>(QUuid session)> saveTranscript;
    // Starts the session's recovery with the failure's sentence and awaits it.
    std::function<QCoro::Task<>(QUuid session, QString reason)> beginRecovery;
    std::function<void()> cancelDictationOperation;
    std::function<QCoro::Task<>()> awaitDictationOperation;
    std::function<void()> discardLiveClip;
    std::function<std::optional<QUuid>()> liveArchiveID;
    std::function<QCoro::Task<>(QUuid archive)> discardLiveArchive;
    std::function<QList<std::shared_ptr<DictationClipWriter>>()> committingClips;
    std::function<QCoro::Task<>()> waitForMeetingMaintenance;
    // Seconds since the session began listening.
    std::function<double()> elapsed;
};

} // namespace quenmar
