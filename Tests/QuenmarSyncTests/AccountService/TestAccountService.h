#pragma once

#include "MeetingJobRoutes.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QList>
#include <QObject>
#include <QSet>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUuid>

#include <functional>
#include <optional>

class QSslServer;
class QTcpSocket;
class QUrlQuery;

namespace quenmar::testing {

// A request exactly as it reached the service.
struct ReceivedRequest
{
    QByteArray method;
    QByteArray target; // path and query, still percent-encoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const;
    QByteArray path() const { return target.contains('?') ? target.left(target.indexOf('?')) : target; }
};

// What the service writes for one request instead of answering it from memory: raw bytes (a head,
// possibly broken, and a body), then `stream` more filler bytes at the pace the client reads, then
// either a hang-up or silence.
struct ScriptedReply
{
    QByteArray raw;
    qint64 stream = 0;
    bool hangUp = true;

    // A well-formed reply; `declaredLength` < 0 writes the body's own length, and absent declares
    // none (the body is sent in chunks).
    static ScriptedReply status(int code, QByteArray body = {}, QList<QPair<QByteArray, QByteArray>> headers = {},
                                std::optional<qint64> declaredLength = -1);
    // A reply that declares no length and streams `bytes` filler bytes, ended by the connection.
    static ScriptedReply endless(int code, qint64 bytes);
};

// The account service the client is tested against, on 127.0.0.1 only: HTTP/1.1 by hand over
// QTcpServer (or TLS with a certificate of the test's own), serving sign-in, sessions, logout,
// e-mail links, deletion and the AI relay from memory, plus scripted raw replies per path and
// "/test/echo", outside the service's own paths, which answers with the request's body. The
// preference, note, instructions, team, calendar and usage routes keep their documents in memory.
class TestAccountService : public QObject
{
public:
    struct Account
    {
        QUuid id;
        QString email;
        QString password;
        QString displayName;
    };

    TestAccountService();
    ~TestAccountService() override;

    // Listens on 127.0.0.1 at a free port; with a certificate and key (PEM), speaks TLS.
    bool listen(const QByteArray &certificatePem = {}, const QByteArray &keyPem = {});
    quint16 port() const;
    QString origin() const;

    // The next request to `path` (e.g. "/api/v1/quenmar/auth/session") gets this reply; several
    // scripts for one path are used in turn.
    void script(const QByteArray &path, ScriptedReply reply);

    Account addAccount(const QString &email, const QString &password, const QString &displayName);
    // A one-time browser code for the account, bound to a PKCE S256 challenge.
    void registerCode(const QString &code, const QString &challenge, const QUuid &accountID);
    // The browser's sign-in page ("/desktop-sign-in?challenge=…&state=…"): signs the account in
    // with a one-time code for the page's challenge, or misbehaves as scripted. Until set, 404.
    enum class SignInPage { signsIn, accessDenied, noRedirect, wrongState };
    void setSignInPage(const QUuid &accountID, SignInPage page = SignInPage::signsIn);
    // A valid session token for the account.
    QString issueToken(const QUuid &accountID);

    // Preferences and notes kept per account. A write whose expectedRevision is not the stored one
    // gets 409; an accepted one stores the value under revision + 1 (corrected paragraphs keep it).
    struct StoredNote
    {
        qint64 revision = 0;
        QJsonObject value;
        QString createdAt;
        QString updatedAt;
        QJsonObject readable;
        bool pinned = false;
        std::optional<QString> expiresAt = std::nullopt; // set by a retention of 7, 30 or 90 days
        std::optional<QString> deletedAt = std::nullopt; // removed: listed among the removed notes until erased
    };
    struct Library
    {
        qint64 preferencesRevision = 0;
        QJsonObject preferences;
        QMap<QString, StoredNote> notes; // by lower-case id, the order pages walk
        qint64 instructionsRevision = 0; // the custom instructions, written like the preferences
        QJsonObject instructions{{QStringLiteral("styles"), QJsonObject()}};
    };
    Library &library(const QUuid &accountID) { return m_libraries[accountID]; }
    qsizetype notesPageSize = 50; // notes per page of the library, at most the client's 50
    // Removes a note as the web does: it keeps its content, leaves the note list for the removed
    // one and its revision rises. Retention ("notes/<id>/retention") and erasure ("notes/<id>/erase")
    // go against the stored revision like every write.
    void removeNote(const QUuid &accountID, const QUuid &id);
    // Every write the service accepted, in order: the route, the account and the revision expected.
    struct Write
    {
        QByteArray route;
        QUuid account;
        qint64 expectedRevision = 0;
    };
    const QList<Write> &writes() const { return m_writes; }
    // Teams served at "teams/commands": members are accounts, a join code stands for each pending
    // invitation, shared copies keep their own revisions (a stale expectedRevision gets 409).
    struct SharedNote
    {
        qint64 revision = 0;
        QJsonObject value;
        QString createdAt;
        QString updatedAt;
        QUuid sharedBy;
    };
    struct Team
    {
        struct Invite
        {
            QString id;
            QString email;
            QString code;
        };
        QString name;
        QUuid ownerID;
        QList<QUuid> members;
        QList<Invite> invites;
        QMap<QString, SharedNote> notes; // by lower-case id, the order pages walk
    };
    QMap<QString, Team> &teams() { return m_teams; } // by lower-case id
    // Each account's notifications, oldest first: team activity of the others ("member-joined",
    // "note-shared", "note-updated", "note-removed", "team-closed") lands here, served at "inbox".
    QList<QJsonObject> &inbox(const QUuid &accountID) { return m_inboxes[accountID]; }
    qsizetype inboxPageSize = 50; // items per inbox page, at most the client's 50
    // E-mail invitations at "invitations": a submission's requestId names its batch, so a repeated
    // one gets the same batch and sends nothing twice. Each status read moves one queued recipient
    // on: to "failed" when its address is in `undeliverable`, else to "sent"; a retry queues the
    // failed ones again, now deliverable.
    bool invitationsEnabled = true;
    QSet<QString> undeliverable;
    struct Invitation
    {
        QString id;
        QString requestID;
        QString createdAt;
        QStringList emails;
        QStringList states;
        int deliveries = 0; // e-mails the service has sent for the batch
    };
    QMap<QString, Invitation> &invitations() { return m_invitations; } // by batch id
    // Each account's connected calendar at "connections/google/events" (its events as listed, and
    // whether more exist) and its meeting meter at "usage" (none: a usage document without meters).
    struct Calendar
    {
        QList<QJsonObject> events;
        bool more = false;
    };
    Calendar &calendar(const QUuid &accountID) { return m_calendars[accountID]; }
    struct MeetingMeter
    {
        qint64 used = 0; // seconds
        qint64 limit = 0;
        QString resetsAt;
        std::optional<qint64> warnBelow;
    };
    std::optional<MeetingMeter> &meetingMeter(const QUuid &accountID) { return m_meters[accountID]; }
    MeetingJobRoutes meetingJobs;
    // Rewrites the next JSON reply the preference, note and team routes give from memory, after the
    // write is stored: a lying service.
    std::function<void(QJsonObject &)> tamper;

    // Requests to these paths (e.g. "/api/v1/quenmar/notes/<id>") are answered from memory, so a
    // write is stored, and then the connection is cut before the reply: an answer lost on the way.
    // Each entry counts down one request.
    QHash<QByteArray, int> lostReplies;

    // "ai/rewrite" answers the selection with the instruction's rule applied ("upper case", "lower
    // case", "reverse" the words); an instruction it has no rule for is refused as "refusal-text".
    // Set, every rewrite is refused with this reason (x-quenmar-rewrite-rejection) instead.
    std::optional<QString> rewriteRejection;

    // Set, the speech relay's WebSocket ("speech/stream") is handed over byte for byte to the relay
    // peer listening on this 127.0.0.1 port, handshake included; unset, it is refused with 404.
    std::optional<quint16> speechRelayPort;

    // Answers a request by what it holds (the AI relay's model, say) before the scripts and the
    // memory; none leaves it to them.
    std::function<std::optional<ScriptedReply>(const ReceivedRequest &)> responder;

    const QList<ReceivedRequest> &requests() const { return m_requests; }
    // Called with each request as it arrives, before it is answered.
    std::function<void(const ReceivedRequest &)> onRequest;
    qsizetype requestCount(const QByteArray &path) const;

private:
    struct Connection;

    void accept(QTcpSocket *socket);
    void readFrom(Connection &connection);
    void answer(Connection &connection, const ReceivedRequest &request);
    void pump(Connection &connection);
    void splice(Connection &connection, const ReceivedRequest &request, quint16 port);
    QByteArray fromMemory(const ReceivedRequest &request);
    QByteArray signInPage(const ReceivedRequest &request);
    QByteArray rewriteReply(const ReceivedRequest &request);
    std::optional<QUuid> bearer(const ReceivedRequest &request) const;
    QByteArray sessionReply(const QUuid &accountID, bool withToken);
    std::optional<QByteArray> libraryReply(const ReceivedRequest &request, const QUuid &accountID,
                                           const QByteArray &route);
    QByteArray told(QJsonObject reply);
    static QJsonObject walk(const Library &library, const QUrlQuery &query, bool removedOnes, qsizetype pageSize);
    std::optional<QByteArray> teamReply(const ReceivedRequest &request, const QUuid &accountID,
                                        const QByteArray &route);
    QJsonObject teamObject(const QString &id, const Team &team) const;
    std::optional<QByteArray> inboxReply(const ReceivedRequest &request, const QUuid &accountID,
                                         const QByteArray &route);
    std::optional<QByteArray> invitationReply(const ReceivedRequest &request, const QUuid &accountID,
                                              const QByteArray &route);
    std::optional<QByteArray> meetingReply(const ReceivedRequest &request, const QUuid &accountID,
                                           const QByteArray &route);
    void notify(const Team &team, const QUuid &actor, const QString &kind, const QString &teamID,
                const std::optional<QString> &noteID);

    QTcpServer *m_server = nullptr;
    QList<ReceivedRequest> m_requests;
    QHash<QByteArray, QList<ScriptedReply>> m_scripts;
    QHash<QUuid, Account> m_accounts;
    QHash<QString, QPair<QString, QUuid>> m_codes; // code -> challenge, account
    QHash<QString, QUuid> m_tokens;
    std::optional<QPair<QUuid, SignInPage>> m_signInPage;
    QHash<QUuid, Library> m_libraries;
    QMap<QString, Team> m_teams;
    QList<Write> m_writes;
    QHash<QUuid, QList<QJsonObject>> m_inboxes;
    QMap<QString, Invitation> m_invitations;
    QHash<QUuid, Calendar> m_calendars;
    QHash<QUuid, std::optional<MeetingMeter>> m_meters;
    QHash<QTcpSocket *, Connection *> m_connections;
};

} // namespace quenmar::testing
