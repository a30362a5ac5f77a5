#pragma once

#include "QuenmarSync/SyncNoteDocument.h"

#include <QString>
#include <QUuid>

namespace quenmar {

// A member's unsaved edit of a note shared with a team: the title and personal notes being typed
// over the shared copy the edit started from. Kept among the store's editor drafts under `key()`
// so that the edit survives a crash or a quit. `owner` and `teamID` stay as created; `base` is
// replaced when the edit is re-based onto a newer copy.
struct SyncTeamDraft
{
    static constexpr qsizetype maximumTitleUnits = 200;
    static constexpr qsizetype maximumNotesUnits = 100'000;

    QString owner;
    QUuid teamID;
    SyncNoteDocument base;
    QString title;
    QString notes;

    // A draft with no edits.
    static SyncTeamDraft over(QString owner, QUuid teamID, SyncNoteDocument base);

    // The content to upload: the base with the edited title and notes, the notes' formatting
    // carried over when it can be.
    SyncNoteContent value() const;
    // The title or the notes differ from the base (normalisation alone is no change).
    bool changed() const;
    QString key() const;
    // 64 lower-case hexadecimal digits, depending only on account, team and note.
    static QString key(const QString &owner, const QUuid &teamID, const QUuid &noteID);

    // A restored draft counts only for this account, team and note, within the limits, over a
    // base that is not removed and passes its own checks.
    void validate(const QString &owner, const QUuid &teamID, const QUuid &noteID) const;

    void writeJson(Json::Writer &w) const;
    static SyncTeamDraft readJson(const Json::Value &value);
    friend bool operator==(const SyncTeamDraft &, const SyncTeamDraft &);
};

} // namespace quenmar
