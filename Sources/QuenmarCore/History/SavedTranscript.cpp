#include "QuenmarCore/History/SavedTranscript.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

constexpr auto transcriptFields = Json::record(
    Json::required("id"_L1, &SavedTranscript::id),
    Json::required("createdAt"_L1, &SavedTranscript::createdAt),
    Json::required("mode"_L1, &SavedTranscript::mode),
    Json::required("title"_L1, &SavedTranscript::title),
    Json::required("text"_L1, &SavedTranscript::text),
    Json::required("rawText"_L1, &SavedTranscript::rawText),
    Json::optional("formatting"_L1, &SavedTranscript::formatting),
    Json::optional("dictationSummary"_L1, &SavedTranscript::dictationSummary),
    Json::optional("learningBaseline"_L1, &SavedTranscript::learningBaseline),
    Json::optional("readableSource"_L1, &SavedTranscript::readableSource),
    Json::optional("readableVersion"_L1, &SavedTranscript::readableVersion),
    Json::optional("paragraphCache"_L1, &SavedTranscript::paragraphCache),
    Json::required("duration"_L1, &SavedTranscript::duration),
    Json::required("segments"_L1, &SavedTranscript::segments),
    Json::required("delivery"_L1, &SavedTranscript::delivery),
    Json::optional("cleanupNotice"_L1, &SavedTranscript::cleanupNotice),
    Json::defaulted("sourceRevision"_L1, &SavedTranscript::sourceRevision),
    Json::defaulted("meetingPartIDs"_L1, &SavedTranscript::meetingPartIDs),
    Json::defaulted("speakers"_L1, &SavedTranscript::speakers),
    Json::defaulted("notes"_L1, &SavedTranscript::notes),
    Json::optional("notesFormatting"_L1, &SavedTranscript::notesFormatting),
    Json::optional("meetingReview"_L1, &SavedTranscript::meetingReview),
    Json::defaulted("imported"_L1, &SavedTranscript::imported),
    Json::lenient("pinned"_L1, &SavedTranscript::pinned),
    Json::lenient("pinPending"_L1, &SavedTranscript::pinPending));

} // namespace

void SavedTranscript::writeJson(Json::Writer &w) const
{
    Json::writeRecord<transcriptFields>(w, *this);
}

// Records written before the later fields existed hold only the first nine keys, so every later
// field either defaults or is optional. The checks run once every field is read, the notes overlay
// against `notes` as defaulted.
SavedTranscript SavedTranscript::readJson(const Json::Value &value)
{
    SavedTranscript t = Json::readRecord<transcriptFields>(value);
    if (t.dictationSummary)
        t.dictationSummary->validate();
    if (t.formatting)
        t.formatting->validate(t.text);
    if (t.notesFormatting)
        t.notesFormatting->validate(t.notes);
    return t;
}

QList<Json::KeyRule> SavedTranscript::jsonKeys()
{
    return Json::keyRules<transcriptFields>();
}

bool operator==(const SavedTranscript &a, const SavedTranscript &b)
{
    return Json::sameRecord<transcriptFields>(a, b);
}

// Records written before the later fields existed hold only the first nine keys, so every later
// field either defaults or is optional. The checks run once every field is read, the notes overlay
// against `notes` as defaulted.
} // namespace quenmar
