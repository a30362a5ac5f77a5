#pragma once

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/StringEnum.h"
#include "QuenmarSync/AccountSyncClient.h"
#include "QuenmarSync/SyncMobilePush.h"
#include "QuenmarSync/SyncOrigin.h"
#include "QuenmarSync/SyncTransport.h"

#include <QUuid>

#include <exception>
#include <functional>
#include <memory>

namespace quenmar {

// The one client of the account service: an immutable value (origin, transport, client kind,
// expected account) whose calls each build one request under "api/v1/quenmar/", send it through
// the transport and check the reply. It keeps no state and retries nothing. Each call works on its
// own copy of the value, so a running call does not need the client it was started on.
class SyncClient : public AccountSyncClient
{
public:
    enum class Client { desktop, mobile };

    struct QueryItem
    {
        QString name;
        QString value;
    };

    static constexpr qsizetype maximumBodyBytes = 2'100'000;
    static constexpr qsizetype maximumAIBytes = 262'144;
    static const QString registrationNotice;

    // `now` is the clock that session expiries and HTTP-date retry advice are read against.
    SyncClient(SyncOrigin origin, std::shared_ptr<SyncTransport> transport, Client client,
               std::optional<QUuid> expectedAccountID, std::function<Date()> now = &Date::now);

    const SyncOrigin &origin() const { return m_origin; }
    Client client() const { return m_client; }
    const std::optional<QUuid> &expectedAccountID() const { return m_expectedAccountID; }

    // The request of one call, checked and finished but not sent; throws NativeIssue for a body
    // over the cap, a mobile token call without an expected account and a malformed token.
    SyncRequest request(const QString &path, const QString &method, const std::optional<QByteArray> &body,
                        const std::optional<QString> &token, const QList<QueryItem> &query = {}) const;

    // Sends one request and decodes its reply as T; a reply that does not decode is the
    // invalid-response sentence, whatever the decoder said.
    template<class T>
    QCoro::Task<T> decoded(QString path, QString method, std::optional<QByteArray> body, std::optional<QString> token,
                           QList<QueryItem> query, std::stop_token stop) const
    {
        SyncRequest prepared = request(path, method, body, token, query);
        const std::shared_ptr<SyncTransport> transport = m_transport; // the client may go first
        const QByteArray reply = co_await transport->send(std::move(prepared), stop);
        co_return decodeReply<T>(reply);
    }

    template<class T>
    static T decodeReply(const QByteArray &reply)
    {
        try {
            return T::readJson(Json::parse(reply).root());
        } catch (const std::exception &) {
            throw invalidResponse();
        }
    }

    QCoro::Task<bool> invitationsEnabled(QString token, std::stop_token stop) override;
    QCoro::Task<SyncInviteBatch> sendInvitations(QUuid requestID, QStringList recipients, std::optional<QString> note,
                                                 QString token, std::stop_token stop) override;
    QCoro::Task<SyncInviteBatch> invitationStatus(QString id, QString token, std::stop_token stop) override;
    QCoro::Task<SyncInviteBatch> retryInvitations(QString id, QString token, std::stop_token stop) override;
    QCoro::Task<SyncInsights> insights(QString timeZone, QString token, std::stop_token stop) override;
    QCoro::Task<SyncMeetingAllowance> meetingAllowance(QString token, std::stop_token stop) override;
    QCoro::Task<SyncNoteDocument> setNoteRetention(QUuid id, qint64 expectedRevision, std::optional<qint64> days,
                                                   QString token, std::stop_token stop) override;
    QCoro::Task<> eraseNote(QUuid id, qint64 expectedRevision, QString token, std::stop_token stop) override;
    QCoro::Task<SyncRemovedPage> removedNotes(std::optional<QUuid> after, QString token, std::stop_token stop) override;
    QCoro::Task<qint64> unreadInbox(QString token, std::stop_token stop) override;
    QCoro::Task<SyncInboxPage> inbox(SyncInboxScope scope, std::optional<QString> after, QString token,
                                     std::stop_token stop) override;
    QCoro::Task<qint64> updateInbox(QUuid id, SyncInboxAction action, QString token, std::stop_token stop) override;
    QCoro::Task<QList<SyncCalendarEvent>> calendarEvents(QString token, std::stop_token stop) override;
    QCoro::Task<QList<SyncTeam>> teams(QString token, std::stop_token stop) override;
    QCoro::Task<SyncNotePage> teamNotes(QUuid teamID, std::optional<QUuid> after, QString token,
                                        std::stop_token stop) override;
    QCoro::Task<SyncNoteDocument> teamNote(QUuid teamID, QUuid id, QString token, std::stop_token stop) override;
    QCoro::Task<SyncTeamSharedNote> teamSharedNote(QUuid teamID, QUuid id, QString token,
                                                   std::stop_token stop) override;
    QCoro::Task<SyncNoteDocument> saveTeamNote(QUuid teamID, QUuid id, SyncNoteContent value, qint64 expectedRevision,
                                               QString token, std::stop_token stop) override;
    QCoro::Task<SyncTeam> createTeam(QString name, QString token, std::stop_token stop) override;
    QCoro::Task<SyncTeam> joinTeam(QString code, QString token, std::stop_token stop) override;
    QCoro::Task<SyncTeamInviteResult> inviteToTeam(QUuid teamID, QString email, QString token,
                                                   std::stop_token stop) override;
    QCoro::Task<SyncTeam> revokeTeamInvite(QUuid teamID, QUuid inviteID, QString token, std::stop_token stop) override;
    QCoro::Task<std::optional<SyncTeam>> removeTeamMember(QUuid teamID, QUuid memberID, QString token,
                                                          std::stop_token stop) override;
    QCoro::Task<> closeTeam(QUuid teamID, QString token, std::stop_token stop) override;
    QCoro::Task<SyncNoteDocument> shareTeamNote(QUuid teamID, QUuid noteID, qint64 expectedRevision, QUuid sharedID,
                                                bool includePersonalNotes, QString token,
                                                std::stop_token stop) override;
    QCoro::Task<> unshareTeamNote(QUuid teamID, QUuid noteID, qint64 expectedRevision, QString token,
                                  std::stop_token stop) override;
    QCoro::Task<QByteArray> cloudAI(CloudAIOperation operation, QByteArray body, QString token,
                                    std::stop_token stop) override;
    QCoro::Task<SyncInstructionsDocument> instructions(QString token, std::stop_token stop) override;
    QCoro::Task<SyncInstructionsDocument> saveInstructions(SyncInstructions value, qint64 expectedRevision,
                                                           QString token, std::stop_token stop) override;
    QCoro::Task<SyncSession> exchange(QString code, QString verifier, std::stop_token stop) override;
    QCoro::Task<SyncSession> authenticate(QString email, QString password, std::optional<QString> displayName,
                                          std::stop_token stop) override;
    QCoro::Task<SyncSession> session(QString token, std::stop_token stop) override;
    QCoro::Task<> logout(QString token, std::stop_token stop) override;

    QCoro::Task<SyncPreferenceDocument> preferences(QString token, std::stop_token stop) override;
    QCoro::Task<SyncPreferenceDocument> savePreferences(SyncPreferences value, qint64 expectedRevision, QString token,
                                                        std::stop_token stop) override;
    QCoro::Task<std::optional<SyncNoteDocument>> note(QUuid id, QString token, std::stop_token stop) override;
    QCoro::Task<SyncNotePage> notes(std::optional<QUuid> after, QString token, std::stop_token stop) override;
    QCoro::Task<SyncNoteDocument> saveNote(QUuid id, SyncNoteContent value, qint64 expectedRevision, QString token,
                                           std::stop_token stop) override;
    QCoro::Task<> setNotePinned(QUuid id, bool pinned, QString token, std::stop_token stop) override;
    QCoro::Task<> saveNoteReadable(QUuid id, qint64 expectedRevision, QMap<QString, QString> readable, QString token,
                                   std::stop_token stop) override;
    QCoro::Task<SyncNoteSearchPage> searchNotes(CaptureMode kind, qint64 page, QString query, QString token,
                                                std::stop_token stop);
    QCoro::Task<> deleteNote(QUuid id, qint64 expectedRevision, QString token, std::stop_token stop);

    // The activity e-mail preference; no desktop caller.
    QCoro::Task<SyncActivityEmail> activityEmail(QString token, std::stop_token stop);
    QCoro::Task<SyncActivityEmail> changeActivityEmail(SyncActivityEmail current, bool enabled, QString token,
                                                       std::stop_token stop);
    // Push registration of a phone; no desktop caller.
    QCoro::Task<SyncMobilePushConfig> mobilePushConfig(QString token, std::stop_token stop);
    QCoro::Task<SyncMobilePushStatus> mobilePushStatus(QString token, std::stop_token stop);
    QCoro::Task<SyncMobilePushStatus> subscribeMobilePush(QUuid id, std::optional<QUuid> previousID,
                                                          SyncAPNsRegistration registration, QString token,
                                                          std::stop_token stop);
    QCoro::Task<> unsubscribeMobilePush(QUuid id, QString token, std::stop_token stop);

    QCoro::Task<> requestPasswordReset(QString email, std::stop_token stop);
    QCoro::Task<> requestEmailVerification(QString email, std::stop_token stop);
    QCoro::Task<> deleteAccount(QString password, QString token, std::stop_token stop);

    // The failure a caller may retry after a pause, wrapped in RetrySafeFailure: a 429, 502 or 503
    // with retry advice, or a service that was never reached. Any other error comes back as it is.
    static std::exception_ptr retrySafe(std::exception_ptr error);

    // One path segment from a value, escaped so that "/" and "?" stay inside it; no value for "",
    // "." and "..", which would change which resource the path names.
    static std::optional<QString> pathSegment(const QString &value);

    static NativeIssue invalidResponse();

    // A team join code: exactly 43 bytes of the URL-safe Base64 alphabet, without padding.
    static bool validInviteCode(const QString &code);

private:
    struct TeamCommand;
    // Posts one team command and decodes its reply as T; the caller checks the reply.
    template<class T>
    QCoro::Task<T> teamPost(const TeamCommand &command, QString token, std::stop_token stop) const;

    SyncOrigin m_origin;
    std::shared_ptr<SyncTransport> m_transport;
    Client m_client;
    std::optional<QUuid> m_expectedAccountID;
    std::function<Date()> m_now;
};

template<>
struct EnumTable<SyncClient::Client>
{
    static constexpr std::array cases{
        EnumCase<SyncClient::Client>{SyncClient::Client::desktop, "desktop"},
        EnumCase<SyncClient::Client>{SyncClient::Client::mobile, "mobile"},
    };
};

} // namespace quenmar
