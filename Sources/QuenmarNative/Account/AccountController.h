#pragma once

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCore/Account/AccountBackupState.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarSync/AccountSyncClient.h"
#include "QuenmarSync/InstructionsStore.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/SyncMeetingAllowance.h"
#include "QuenmarSync/SyncOrigin.h"
#include "QuenmarSync/SyncSession.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

class BrowserAuthenticating;
class CloudCredentialStore;
class NativeStore;
struct CloudReadable;
struct SavedTranscript;
struct StoreSnapshot;

// The signed-in account lent to another controller for one operation. `validate` throws once the
// account binding it was lent under has ended, and CancellationError once the controller is gone;
// call it on the main thread before each request and before applying each result.
struct AccountBackupConnection
{
    QString owner; // origin + "/" + the user's id in upper case
    std::shared_ptr<AccountSyncClient> client;
    QString token;
    std::function<void()> validate;
};

// The application's one owner of the user's account: the service origin, the client, the keyring
// store of the session token, the session and the token itself. Lives on the main thread; the
// token leaves it only inside a connection, a requester or speech options.
class AccountController : public QObject
{
    Q_OBJECT
public:
    using CredentialFactory = std::function<std::shared_ptr<CloudCredentialStore>(const SyncOrigin &)>;
    using ClientFactory = std::function<std::shared_ptr<AccountSyncClient>(const SyncOrigin &)>;
    using SaveOrigin = std::function<void(const QString &)>;
    // Sends one request body to the account's AI relay and returns the response body.
    using CloudAIRequester = std::function<QCoro::Task<QByteArray>(QByteArray body, std::stop_token stop)>;

    enum class ConflictChoice { keepLocal, useAccount };

    // What the controller is made with; every member left empty takes its default: the account
    // token in the keyring of the default profile, the real client over HTTPS, nothing persisted,
    // the user's own browser, the web pages on the service origin, the host clock for expiries.
    struct Dependencies
    {
        CredentialFactory credentialFactory;
        ClientFactory clientFactory;
        SaveOrigin saveOrigin;
        std::shared_ptr<BrowserAuthenticating> browser;
        std::optional<QString> webOriginText;
        std::function<Date()> now;
        const Clock *clock = nullptr; // the instructions' waits
    };

    static const QString unavailableSentence;
    static const QString accountChangedSentence;

    explicit AccountController(QString originText, QObject *parent = nullptr);
    AccountController(QString originText, Dependencies dependencies, QObject *parent = nullptr);
    ~AccountController() override;

    BrowserAuthenticating &browser() const { return *m_browser; }
    // A callback address that reached the program; true when it ended the pending sign-in.
    bool receiveBrowserCallback(const QString &callback);

    // Published state.
    const std::optional<SyncSession> &session() const { return m_session; }
    bool busy() const { return m_busy; }
    bool waitingForBrowser() const { return m_waitingForBrowser; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<QString> &error() const { return m_error; }
    const QString &originText() const { return m_originText; }
    const std::optional<SyncPreferenceDocument> &reviewedPreferences() const { return m_reviewedPreferences; }
    const std::optional<SyncNoteDocument> &reviewedNote() const { return m_reviewedNote; }
    const std::optional<QString> &noteMessage() const { return m_noteMessage; }
    const std::optional<QUuid> &noteID() const { return m_noteID; }
    const QList<SyncNoteSummary> &cloudNotes() const { return m_cloudNotes; }
    const std::optional<QUuid> &cloudNextCursor() const { return m_cloudNextCursor; }
    bool cloudLibraryLoaded() const { return m_cloudLibraryLoaded; }
    const QList<SyncRemovedNote> &cloudRemovedNotes() const { return m_cloudRemovedNotes; }
    const std::optional<QUuid> &cloudRemovedCursor() const { return m_cloudRemovedCursor; }
    bool showingRemovedNotes() const { return m_showingRemovedNotes; }
    const std::optional<SyncNoteDocument> &reviewedCloudNote() const { return m_reviewedCloudNote; }
    const std::optional<QString> &cloudLibraryMessage() const { return m_cloudLibraryMessage; }

    const QString &webOriginText() const { return m_webOriginText; }
    // True when account requests may start now.
    bool canSync() const;
    // The web page on which the user connects a calendar; none without a valid web origin.
    std::optional<QUrl> calendarConnectionURL() const;
    InstructionsStore &instructions();
    const QHash<QUuid, qint64> &noteRevisions() const { return m_noteRevisions; }
    // The account's client and the present session's token, for the model's installed services.
    const std::shared_ptr<AccountSyncClient> &client() const { return m_client; }

    void configure(const QString &text, bool persist);
    AccountBackupConnection backupConnection() const;

    // Sign-in, restore and sign-out.
    QCoro::Task<> signInWithBrowser();
    QCoro::Task<> cancelBrowserSignIn();
    QCoro::Task<> restore(bool quiet);
    QCoro::Task<> signOut();

    // The account notes library: one page of saved or removed notes at a time, and one note under
    // review. Refused silently unless `canSync`.
    QCoro::Task<> loadCloudNotes(bool next);
    QCoro::Task<> reviewCloudNote(QUuid id);
    QCoro::Task<> loadRemovedNotes(bool next);

    // One note of the library, acted on at the revision the user reviewed. Retention and erase
    // name the account that was signed in when the user confirmed and do nothing for another.
    // `allowed` says whether local history may change now; `apply` adopts the store's snapshot.
    using LocalChangesAllowed = std::function<bool()>;
    using ApplySnapshot = std::function<void(const StoreSnapshot &)>;
    QCoro::Task<> setCloudRetention(QUuid id, qint64 revision, std::optional<qint64> days, QUuid expectedAccount);
    QCoro::Task<> eraseCloudNote(QUuid id, qint64 revision, QUuid expectedAccount);
    QCoro::Task<> restoreCloudNote(std::shared_ptr<NativeStore> store, LocalChangesAllowed allowed, ApplySnapshot apply);
    // The winner of a note that changed on both sides, written only over what was reviewed.
    QCoro::Task<> resolveCloudNote(ConflictChoice choice, std::shared_ptr<NativeStore> store,
                                   LocalChangesAllowed allowed, ApplySnapshot apply);

    // A saved meeting copied to the account for the web, never over a web copy the user has not
    // reviewed. `retained` reads the meeting as written to disk; it is called twice.
    using RetainedMeeting = std::function<QCoro::Task<std::optional<SavedTranscript>>()>;
    QCoro::Task<> uploadMeeting(QUuid id, RetainedMeeting retained);
    // The reviewed web copy may be replaced by the next upload.
    void acceptReviewedNote(QUuid id);

    // The account's shared preferences: shown for review, applied here through `apply(updated,
    // current)`, or replaced by this computer's; a save goes against the copy the user saw.
    using ApplyPreferences = std::function<QCoro::Task<>(NativeSettings updated, NativeSettings current)>;
    QCoro::Task<> reviewPreferences();
    QCoro::Task<> downloadPreferences(NativeSettings current, ApplyPreferences apply);
    QCoro::Task<> uploadPreferences(NativeSettings settings, std::function<bool()> unchanged);

    // Lent for one request at a time.
    CloudAIRequester cloudAIRequester(CloudAIOperation operation, std::optional<WritingStyle> style = std::nullopt);
    CloudSpeechOptions speechOptions(const QStringList &languages, const QStringList &vocabulary) const;
    QCoro::Task<std::optional<MeetingCountdown>> meetingCountdown();
    QCoro::Task<SyncInsights> insights(QString timeZone);
    // The account note's readable paragraphs for the polish of a saved meeting; nothing when they
    // cannot be read. Saving keeps the account's entries still in `live` and adds `ours`; it sends
    // nothing once the account has changed since the read, and reports nothing.
    QCoro::Task<std::optional<CloudReadable>> cloudReadable(QUuid id);
    QCoro::Task<> saveCloudReadable(QUuid id, CloudReadable from, QMap<QString, QString> ours, QSet<QString> live);
    // Sends again, over the account's current copy, the corrected paragraphs a save could not
    // deliver (refused as stale, or the service away); the backup pass calls it. Never throws.
    QCoro::Task<> resendCloudReadable();
    qsizetype unsentReadable() const { return m_unsentReadable.size(); }
    // The sentence a failed AI relay request shows, by its HTTP status.
    static NativeIssue friendly(const SyncHTTPFailure &failure, CloudAIOperation operation);

    // Adopts a session as sign-in would (token kept apart, a new account binding); the model's
    // tests sign in with it.
    void setSession(std::optional<SyncSession> session);
    void setBusy(bool busy);

Q_SIGNALS:
    void changed();
    void sessionChanged();
    // The browser handed a sign-in back.
    void browserReturned();

private:
    struct Lent;
    // Corrected paragraphs still to reach the account: the account content they were made for,
    // this computer's paragraphs and the keys of the transcript they belong to.
    struct UnsentReadable
    {
        QUuid id;
        QUuid owner; // the account binding they were made under
        SyncNoteContent value;
        QMap<QString, QString> ours;
        QSet<QString> live;
    };

    QUuid begin(bool lock);
    void report(std::exception_ptr error, const QUuid &owner);
    void clearCloudLibrary();
    void requireCloudAccount(const QUuid &accountEpoch) const;
    // Logs a failed save of corrected paragraphs and keeps them for the next backup pass when
    // another try may pass; `newest` replaces a map already waiting for the note.
    void keepUnsent(UnsentReadable unsent, const std::exception_ptr &failure, bool newest);
    bool signedIn() const;
    void publishSession(std::optional<SyncSession> session);
    void finish(const QUuid &owner);
    QString ownerKey() const;
    QCoro::Task<> completeBrowserSignIn(std::shared_ptr<AccountSyncClient> client,
                                        std::shared_ptr<CloudCredentialStore> credentials, QUuid owner,
                                        std::stop_token stop);

    // Published.
    std::optional<SyncSession> m_session;
    bool m_busy = false;
    bool m_waitingForBrowser = false;
    std::optional<QString> m_message;
    std::optional<QString> m_error;
    QString m_originText;
    std::optional<SyncPreferenceDocument> m_reviewedPreferences;
    std::optional<SyncNoteDocument> m_reviewedNote;
    std::optional<QString> m_noteMessage;
    std::optional<QUuid> m_noteID;
    QList<SyncNoteSummary> m_cloudNotes;
    std::optional<QUuid> m_cloudNextCursor;
    bool m_cloudLibraryLoaded = false;
    QList<SyncRemovedNote> m_cloudRemovedNotes;
    std::optional<QUuid> m_cloudRemovedCursor;
    bool m_showingRemovedNotes = false;
    std::optional<SyncNoteDocument> m_reviewedCloudNote;
    std::optional<QString> m_cloudLibraryMessage;

    // Private.
    std::unique_ptr<InstructionsStore> m_instructions;
    std::optional<QString> m_token;
    std::shared_ptr<AccountSyncClient> m_client;
    std::shared_ptr<CloudCredentialStore> m_credentials;
    QUuid m_epoch = QUuid::createUuid();
    QUuid m_accountEpoch = QUuid::createUuid();
    bool m_revoked = false;
    QHash<QUuid, qint64> m_noteRevisions;
    QList<UnsentReadable> m_unsentReadable; // at most one per note, the newest
    TaskHandle m_browserTask; // the running browser sign-in
    CredentialFactory m_credentialFactory;
    ClientFactory m_clientFactory;
    SaveOrigin m_saveOrigin;
    std::shared_ptr<BrowserAuthenticating> m_browser;
    QString m_webOriginText;
    bool m_webFollowsAPI = true;
    std::function<Date()> m_now;
    const Clock *m_clock;
};

} // namespace quenmar
