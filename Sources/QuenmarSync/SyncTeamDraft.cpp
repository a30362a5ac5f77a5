/*
 * Builds, stores and checks an unsaved edit of a shared note. The title and notes are copied out
 * of the base and edited apart from it, so the base stays available for telling whether anything
 * changed and for merging the edit into uploadable content. A restored draft has to pass
 * validate() before it is used.
 */
#include "QuenmarSync/SyncTeamDraft.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextEquivalence.h"

#include <QCryptographicHash>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// One table drives writing, reading and comparison, so a new field must be added here or it is
// lost on saving and ignored by equality.
constexpr auto draftFields = Json::record(Json::required("owner"_L1, &SyncTeamDraft::owner),
                                          Json::required("teamID"_L1, &SyncTeamDraft::teamID),
                                          Json::required("base"_L1, &SyncTeamDraft::base),
                                          Json::required("title"_L1, &SyncTeamDraft::title),
                                          Json::required("notes"_L1, &SyncTeamDraft::notes));

} // namespace

SyncTeamDraft SyncTeamDraft::over(QString owner, QUuid teamID, SyncNoteDocument base)
{
    // Both texts are copied before `base` is moved from below.
    QString title = base.value.title;
    QString notes = base.value.personalNotes;
    return {std::move(owner), teamID, std::move(base), std::move(title), std::move(notes)};
}

SyncNoteContent SyncTeamDraft::value() const
{
    SyncNoteContent content = base.value;
    content.title = title;
    // The formatting belongs to the base's notes, so it is refitted from the old text to the
    // edited one.
    if (content.personalNotesFormatting)
        content.personalNotesFormatting = content.personalNotesFormatting->replacingText(base.value.personalNotes, notes);
    content.personalNotes = notes;
    return content;
}

bool SyncTeamDraft::changed() const
{
    return !Text::canonicallyEquivalent(title, base.value.title)
        || !Text::canonicallyEquivalent(notes, base.value.personalNotes);
}

QString SyncTeamDraft::key() const
{
    return key(owner, teamID, base.id);
}

QString SyncTeamDraft::key(const QString &owner, const QUuid &teamID, const QUuid &noteID)
{
    // Upper-case identifiers: drafts already stored under this key must still be found.
    const QString text = u"team-editor\n"_s + owner + u'\n' + Json::uuidText(teamID) + u'\n' + Json::uuidText(noteID);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void SyncTeamDraft::validate(const QString &expectedOwner, const QUuid &expectedTeam, const QUuid &noteID) const
{
    // The owner is compared by canonical equivalence, so the same name in another Unicode
    // normalisation still matches.
    if (!Text::canonicallyEquivalent(owner, expectedOwner) || teamID != expectedTeam || base.id != noteID
        || base.deletedAt || title.size() > maximumTitleUnits || notes.size() > maximumNotesUnits) {
        throw NativeIssue(u"This editor draft belongs to a different account or note, or exceeds its limits."_s);
    }
    base.validate();
}

void SyncTeamDraft::writeJson(Json::Writer &w) const { Json::writeRecord<draftFields>(w, *this); }
SyncTeamDraft SyncTeamDraft::readJson(const Json::Value &v) { return Json::readRecord<draftFields>(v); }
bool operator==(const SyncTeamDraft &a, const SyncTeamDraft &b) { return Json::sameRecord<draftFields>(a, b); }

} // namespace quenmar
