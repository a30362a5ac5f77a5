#pragma once

#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/MeetingHandOff.h"
#include "QuenmarNative/Finishing/MeetingPolish.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarSync/AccountSyncClient.h"

#include <QStringView>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

namespace quenmar {

namespace TranscriptFinishing {

QString nothingSaidSentence();     // "No speech detected. …"
QString historyOffDelivery();      // "History is off. This transcript remains …"
QString historyOffReadySentence(); // "Not saved to history. …"
QString storeUnavailableSentence();
QString audioNotKeptNotice();
QString recoveryStatus();          // "Recording stopped. Your visible words …"
QString signInSentence();          // "Sign in to Quenmar to use cloud sentence improvement, …"

// The bubble offers "Insert here" only for a one-line text.
bool insertable(QStringView text);
// "Meeting " with the abbreviated date and short time of the user's locale.
QString meetingTitle(const QDateTime &when);
// A store failure for the persistence line: its kind and system code.
DiagnosticsError diagnosticsError(std::exception_ptr error);
QString speakerIdentificationWaiting(); // "Speaker identification is waiting. …"
// Marks in a closed meeting recording where its saved live transcript ends; failures are dropped.
QCoro::Task<> writeArchiveBoundary(QString root, QUuid archive, double liveTurnsEnd);
// The cleanup engines over the on-device refiner and the model's deadlines.
CleanupEngines cleanupEngines(std::shared_ptr<TextRefining> refiner, double refinementDeadlineSeconds,
                              double localCleanupSeconds, const Clock *clock);

} // namespace TranscriptFinishing

// The account's side of a meeting polish. The defaults stand for a signed-out account: the
// account controller has no client of its own yet.
struct PolishAccount
{
    // The cloud-AI requester for sentence cleanup; throws the account's sentence when it cannot serve.
    std::function<std::shared_ptr<CloudTextRefining>()> cleanupRequester;
    // The account's copy of a note; none for any failure.
    std::function<QCoro::Task<std::optional<CloudReadable>>(QUuid id)> cloudReadable;
    // Saves `ours` over the entries of `from` still in `live`; a failure is dropped.
    std::function<QCoro::Task<>(QUuid id, CloudReadable from, QMap<QString, QString> ours, QSet<QString> live)>
        saveCloudReadable;

    static PolishAccount signedOut();
    // Through the account service's client with a session token of the account `owner`.
    static PolishAccount through(std::shared_ptr<AccountSyncClient> client, QString token, QUuid owner);
};

} // namespace quenmar
