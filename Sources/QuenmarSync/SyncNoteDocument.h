#pragma once

#include "QuenmarSync/SyncNoteContent.h"

#include <QMap>

namespace quenmar {

struct SavedTranscript;

// One account note: its content with the service's identity, revision, dates, removal schedule,
// corrected paragraphs and pin.
struct SyncNoteDocument
{
    QUuid id;
    qint64 revision = 0;
    SyncNoteContent value;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> deletedAt;
    std::optional<QString> expiresAt;
    std::optional<QMap<QString, QString>> readable; // paragraph digest -> corrected paragraph
    std::optional<bool> pinned;

    void validate() const;

    // The note as a new local transcript; refuses a removed note.
    SavedTranscript restoredTranscript() const;
    // The note written over the local transcript of the same recording, keeping what only the
    // local record knows; the source revision rises only when the words or voices changed.
    SavedTranscript syncedTranscript(const std::optional<SavedTranscript> &existing) const;

    void writeJson(Json::Writer &w) const;
    static SyncNoteDocument readJson(const Json::Value &value);
    friend bool operator==(const SyncNoteDocument &, const SyncNoteDocument &);
};

// One row of a note list.
struct SyncNoteSummary
{
    QUuid id;
    qint64 revision = 0;
    QString title;
    QString preview;
    QString source;
    QString updatedAt;
    std::optional<bool> pinned;

    static SyncNoteSummary fromDocument(const SyncNoteDocument &document);
    void validate() const;

    void writeJson(Json::Writer &w) const;
    static SyncNoteSummary readJson(const Json::Value &value);
    friend bool operator==(const SyncNoteSummary &, const SyncNoteSummary &);
};

// A page of the note list, walked by identity: items in ascending lower-case id order.
struct SyncNotePage
{
    static constexpr qsizetype maximumItems = 50;

    QList<SyncNoteSummary> items;
    std::optional<QUuid> nextCursor;

    void validate(const std::optional<QUuid> &after) const;

    void writeJson(Json::Writer &w) const;
    static SyncNotePage readJson(const Json::Value &value);
    friend bool operator==(const SyncNotePage &, const SyncNotePage &);
};

// A numbered page of search results, ten to a page.
struct SyncNoteSearchPage
{
    static constexpr qint64 pageSize = 10;

    QList<SyncNoteSummary> items;
    qint64 page = 0;
    qint64 total = 0;

    void validate(qint64 requestedPage) const;

    void writeJson(Json::Writer &w) const;
    static SyncNoteSearchPage readJson(const Json::Value &value);
    friend bool operator==(const SyncNoteSearchPage &, const SyncNoteSearchPage &);
};

} // namespace quenmar
