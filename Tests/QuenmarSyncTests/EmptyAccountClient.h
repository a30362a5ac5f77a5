/*
 * Stands in for the account service in tests that need a client but care about few of its calls.
 * The overrides are coroutines that await nothing and finish with a default value, and they ignore
 * their arguments, so tokens, revisions and stop requests have no effect. It keeps no state: what
 * a test saves through it cannot be read back.
 */
#pragma once

#include "QuenmarSync/AccountSyncClient.h"

namespace quenmar::testing {

// Every requirement without a default answers an empty value; the defaults stay the interface's,
// and a test overrides what it needs.
struct EmptyAccountClient : AccountSyncClient
{
    QCoro::Task<SyncInsights> insights(QString, QString, std::stop_token) override { co_return {}; }
    QCoro::Task<QList<SyncCalendarEvent>> calendarEvents(QString, std::stop_token) override { co_return {}; }
    QCoro::Task<QList<SyncTeam>> teams(QString, std::stop_token) override { co_return {}; }
    QCoro::Task<SyncNotePage> teamNotes(QUuid, std::optional<QUuid>, QString, std::stop_token) override { co_return {}; }
    QCoro::Task<SyncNoteDocument> teamNote(QUuid, QUuid, QString, std::stop_token) override { co_return {}; }
    // The expected revision is not looked at, so this never reports a conflict; a test about
    // conflicts has to override it.
    QCoro::Task<SyncNoteDocument> saveTeamNote(QUuid, QUuid, SyncNoteContent, qint64, QString, std::stop_token) override
    {
        co_return {};
    }
    QCoro::Task<qint64> unreadInbox(QString, std::stop_token) override { co_return 0; }
    QCoro::Task<SyncInboxPage> inbox(SyncInboxScope, std::optional<QString>, QString, std::stop_token) override
    {
        co_return {};
    }
    // Reports 0 items changed, whatever the action.
    QCoro::Task<qint64> updateInbox(QUuid, SyncInboxAction, QString, std::stop_token) override { co_return 0; }
    QCoro::Task<SyncNoteDocument> setNoteRetention(QUuid, qint64, std::optional<qint64>, QString,
                                                   std::stop_token) override
    {
        co_return {};
    }
    // The bare co_return is needed: it is what makes the empty body a coroutine, and without it no
    // task would be returned.
    QCoro::Task<> eraseNote(QUuid, qint64, QString, std::stop_token) override { co_return; }
    QCoro::Task<SyncRemovedPage> removedNotes(std::optional<QUuid>, QString, std::stop_token) override { co_return {}; }
    // The answer is no bytes at all, which is not valid JSON, so a test whose code parses the
    // reply must supply its own.
    QCoro::Task<QByteArray> cloudAI(CloudAIOperation, QByteArray, QString, std::stop_token) override { co_return {}; }
    QCoro::Task<SyncSession> exchange(QString, QString, std::stop_token) override { co_return {}; }
    QCoro::Task<SyncSession> authenticate(QString, QString, std::optional<QString>, std::stop_token) override
    {
        co_return {};
    }
    // Answers a blank session for any token and does not throw, so a test of an expired sign-in
    // must override it.
    QCoro::Task<SyncSession> session(QString, std::stop_token) override { co_return {}; }
    QCoro::Task<> logout(QString, std::stop_token) override { co_return; }
    QCoro::Task<SyncPreferenceDocument> preferences(QString, std::stop_token) override { co_return {}; }
    QCoro::Task<SyncPreferenceDocument> savePreferences(SyncPreferences, qint64, QString, std::stop_token) override
    {
        co_return {};
    }
    // Here the empty value is an empty optional, meaning no such note, whereas teamNote above
    // answers a blank document.
    QCoro::Task<std::optional<SyncNoteDocument>> note(QUuid, QString, std::stop_token) override { co_return {}; }
    QCoro::Task<SyncNotePage> notes(std::optional<QUuid>, QString, std::stop_token) override { co_return {}; }
    QCoro::Task<SyncNoteDocument> saveNote(QUuid, SyncNoteContent, qint64, QString, std::stop_token) override
    {
        co_return {};
    }
    QCoro::Task<> setNotePinned(QUuid, bool, QString, std::stop_token) override { co_return; }
};

} // namespace quenmar::testing
