#pragma once

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/CloudAIOperation.h"
#include "QuenmarSync/SyncCalendarEvent.h"
#include "QuenmarSync/SyncInbox.h"
#include "QuenmarSync/SyncInsights.h"
#include "QuenmarSync/SyncInstructions.h"
#include "QuenmarSync/SyncInvitations.h"
#include "QuenmarSync/SyncMeetingAllowance.h"
#include "QuenmarSync/SyncNoteDocument.h"
#include "QuenmarSync/SyncPreferences.h"
#include "QuenmarSync/SyncRetention.h"
#include "QuenmarSync/SyncSession.h"
#include "QuenmarSync/SyncTeam.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace quenmar {

// How the application reaches the account service. Requirements without a default are pure; those
// with one are virtual with it, so that a conformer lacking a feature gets its sentence. SyncClient
// overrides every requirement. Every call ends with CancellationError once `stop` is requested.
class AccountSyncClient
{
public:
    virtual ~AccountSyncClient() = default;

    static NativeIssue teamManagementUnavailable()
    {
        return NativeIssue(QStringLiteral("Team management is unavailable."));
    }

    // An account server without e-mail invitations says so, without any traffic.
    virtual QCoro::Task<bool> invitationsEnabled(QString /*token*/, std::stop_token /*stop*/)
    {
        throw NativeIssue(QStringLiteral("Invitations are not available."));
        co_return false;
    }
    virtual QCoro::Task<SyncInviteBatch> sendInvitations(QUuid /*requestID*/, QStringList /*recipients*/,
                                                         std::optional<QString> /*note*/, QString /*token*/,
                                                         std::stop_token /*stop*/)
    {
        throw NativeIssue(QStringLiteral("Invitations are not available."));
        co_return {};
    }
    virtual QCoro::Task<SyncInviteBatch> invitationStatus(QString /*id*/, QString /*token*/, std::stop_token /*stop*/)
    {
        throw NativeIssue(QStringLiteral("Invitations are not available."));
        co_return {};
    }
    virtual QCoro::Task<SyncInviteBatch> retryInvitations(QString /*id*/, QString /*token*/, std::stop_token /*stop*/)
    {
        throw NativeIssue(QStringLiteral("Invitations are not available."));
        co_return {};
    }
    virtual QCoro::Task<SyncInsights> insights(QString timeZone, QString token, std::stop_token stop) = 0;
    // An account server without managed meeting time says so.
    virtual QCoro::Task<SyncMeetingAllowance> meetingAllowance(QString /*token*/, std::stop_token /*stop*/)
    {
        throw NativeIssue(QStringLiteral("Meeting allowance is unavailable."));
        co_return {};
    }
    virtual QCoro::Task<SyncNoteDocument> setNoteRetention(QUuid id, qint64 expectedRevision,
                                                           std::optional<qint64> days, QString token,
                                                           std::stop_token stop) = 0;
    virtual QCoro::Task<> eraseNote(QUuid id, qint64 expectedRevision, QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<SyncRemovedPage> removedNotes(std::optional<QUuid> after, QString token,
                                                      std::stop_token stop) = 0;
    virtual QCoro::Task<qint64> unreadInbox(QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<SyncInboxPage> inbox(SyncInboxScope scope, std::optional<QString> after, QString token,
                                             std::stop_token stop) = 0;
    virtual QCoro::Task<qint64> updateInbox(QUuid id, SyncInboxAction action, QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<QList<SyncCalendarEvent>> calendarEvents(QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<QList<SyncTeam>> teams(QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<SyncNotePage> teamNotes(QUuid teamID, std::optional<QUuid> after, QString token,
                                                std::stop_token stop) = 0;
    virtual QCoro::Task<SyncNoteDocument> teamNote(QUuid teamID, QUuid id, QString token, std::stop_token stop) = 0;
    // A server that does not say who shared a note: the note alone.
    virtual QCoro::Task<SyncTeamSharedNote> teamSharedNote(QUuid teamID, QUuid id, QString token, std::stop_token stop)
    {
        SyncNoteDocument note = co_await teamNote(teamID, id, std::move(token), std::move(stop));
        co_return SyncTeamSharedNote{std::move(note), std::nullopt};
    }
    virtual QCoro::Task<SyncNoteDocument> saveTeamNote(QUuid teamID, QUuid id, SyncNoteContent value,
                                                       qint64 expectedRevision, QString token,
                                                       std::stop_token stop) = 0;
    // An account server without team management says so, without any traffic.
    virtual QCoro::Task<SyncTeam> createTeam(QString /*name*/, QString /*token*/, std::stop_token /*stop*/)
    {
        throw teamManagementUnavailable();
        co_return {};
    }
    virtual QCoro::Task<SyncTeam> joinTeam(QString /*code*/, QString /*token*/, std::stop_token /*stop*/)
    {
        throw teamManagementUnavailable();
        co_return {};
    }
    virtual QCoro::Task<SyncTeamInviteResult> inviteToTeam(QUuid /*teamID*/, QString /*email*/, QString /*token*/,
                                                           std::stop_token /*stop*/)
    {
        throw teamManagementUnavailable();
        co_return {};
    }
    virtual QCoro::Task<SyncTeam> revokeTeamInvite(QUuid /*teamID*/, QUuid /*inviteID*/, QString /*token*/,
                                                   std::stop_token /*stop*/)
    {
        throw teamManagementUnavailable();
        co_return {};
    }
    // No team when the member is gone from it (the user left).
    virtual QCoro::Task<std::optional<SyncTeam>> removeTeamMember(QUuid /*teamID*/, QUuid /*memberID*/,
                                                                  QString /*token*/, std::stop_token /*stop*/)
    {
        throw teamManagementUnavailable();
        co_return {};
    }
    virtual QCoro::Task<> closeTeam(QUuid /*teamID*/, QString /*token*/, std::stop_token /*stop*/)
    {
        throw teamManagementUnavailable();
        co_return;
    }
    virtual QCoro::Task<SyncNoteDocument> shareTeamNote(QUuid /*teamID*/, QUuid /*noteID*/, qint64 /*expectedRevision*/,
                                                        QUuid /*sharedID*/, bool /*includePersonalNotes*/,
                                                        QString /*token*/, std::stop_token /*stop*/)
    {
        throw teamManagementUnavailable();
        co_return {};
    }
    virtual QCoro::Task<> unshareTeamNote(QUuid /*teamID*/, QUuid /*noteID*/, qint64 /*expectedRevision*/,
                                          QString /*token*/, std::stop_token /*stop*/)
    {
        throw teamManagementUnavailable();
        co_return;
    }
    virtual QCoro::Task<QByteArray> cloudAI(CloudAIOperation operation, QByteArray body, QString token,
                                            std::stop_token stop) = 0;
    // An account server without custom instructions says so.
    virtual QCoro::Task<SyncInstructionsDocument> instructions(QString /*token*/, std::stop_token /*stop*/)
    {
        throw NativeIssue(QStringLiteral("This account server does not support custom instructions."));
        co_return {};
    }
    virtual QCoro::Task<SyncInstructionsDocument> saveInstructions(SyncInstructions /*value*/,
                                                                   qint64 /*expectedRevision*/, QString /*token*/,
                                                                   std::stop_token /*stop*/)
    {
        throw NativeIssue(QStringLiteral("This account server does not support custom instructions."));
        co_return {};
    }
    virtual QCoro::Task<SyncSession> exchange(QString code, QString verifier, std::stop_token stop) = 0;
    virtual QCoro::Task<SyncSession> authenticate(QString email, QString password, std::optional<QString> displayName,
                                                  std::stop_token stop) = 0;
    virtual QCoro::Task<SyncSession> session(QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<> logout(QString token, std::stop_token stop) = 0;

    virtual QCoro::Task<SyncPreferenceDocument> preferences(QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<SyncPreferenceDocument> savePreferences(SyncPreferences value, qint64 expectedRevision,
                                                                QString token, std::stop_token stop) = 0;
    // No value when the account has no such note.
    virtual QCoro::Task<std::optional<SyncNoteDocument>> note(QUuid id, QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<SyncNotePage> notes(std::optional<QUuid> after, QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<SyncNoteDocument> saveNote(QUuid id, SyncNoteContent value, qint64 expectedRevision,
                                                   QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<> setNotePinned(QUuid id, bool pinned, QString token, std::stop_token stop) = 0;
    // An account server without corrected paragraphs says so.
    virtual QCoro::Task<> saveNoteReadable(QUuid /*id*/, qint64 /*expectedRevision*/,
                                           QMap<QString, QString> /*readable*/, QString /*token*/,
                                           std::stop_token /*stop*/)
    {
        throw NativeIssue(QStringLiteral("Corrected paragraphs cannot be saved to this account server."));
        co_return;
    }
};

} // namespace quenmar
