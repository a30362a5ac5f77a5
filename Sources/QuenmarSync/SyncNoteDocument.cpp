/*
 * Reads, writes, compares and checks the account note and its list rows, list pages and search
 * pages. One constexpr field table per type drives all three JSON operations, so the key names and
 * required flags stand in one place. Decoding does not check limits, so validate must run on a
 * decoded value before it is relied on. The validators throw a NativeIssue at the first fault, and
 * a page checks its own shape before it checks its rows.
 */
#include "QuenmarSync/SyncNoteDocument.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncValidation.h"

#include <QSet>

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// A member missing from this table would be neither written, read nor compared, so a new field of
// the struct needs a line here as well.
constexpr auto documentFields = Json::record(Json::required("id"_L1, &SyncNoteDocument::id),
                                             Json::required("revision"_L1, &SyncNoteDocument::revision),
                                             Json::required("value"_L1, &SyncNoteDocument::value),
                                             Json::required("createdAt"_L1, &SyncNoteDocument::createdAt),
                                             Json::required("updatedAt"_L1, &SyncNoteDocument::updatedAt),
                                             Json::optional("deletedAt"_L1, &SyncNoteDocument::deletedAt),
                                             Json::optional("expiresAt"_L1, &SyncNoteDocument::expiresAt),
                                             Json::optional("readable"_L1, &SyncNoteDocument::readable),
                                             Json::optional("pinned"_L1, &SyncNoteDocument::pinned));

constexpr auto summaryFields = Json::record(Json::required("id"_L1, &SyncNoteSummary::id),
                                            Json::required("revision"_L1, &SyncNoteSummary::revision),
                                            Json::required("title"_L1, &SyncNoteSummary::title),
                                            Json::required("preview"_L1, &SyncNoteSummary::preview),
                                            Json::required("source"_L1, &SyncNoteSummary::source),
                                            Json::required("updatedAt"_L1, &SyncNoteSummary::updatedAt),
                                            Json::optional("pinned"_L1, &SyncNoteSummary::pinned));

constexpr auto pageFields = Json::record(Json::required("items"_L1, &SyncNotePage::items),
                                         Json::optional("nextCursor"_L1, &SyncNotePage::nextCursor));

constexpr auto searchFields = Json::record(Json::required("items"_L1, &SyncNoteSearchPage::items),
                                           Json::required("page"_L1, &SyncNoteSearchPage::page),
                                           Json::required("total"_L1, &SyncNoteSearchPage::total));

[[noreturn]] void refuse(const char16_t *sentence)
{
    throw NativeIssue(QString::fromUtf16(sentence));
}

[[noreturn]] void invalidPage()
{
    refuse(u"The account library page is invalid.");
}

[[noreturn]] void invalidCursor()
{
    refuse(u"The account library cursor is invalid.");
}

// Accepts exactly 64 characters of 0-9 and a-f. An upper-case digit is refused, so one digest
// cannot appear under two spellings.
bool paragraphKey(const QString &key)
{
    return key.size() == 64
           && std::all_of(key.begin(), key.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// Pages are ordered by the identity's lower-case text.
QString lowerText(const QUuid &id)
{
    // QUuid prints its hexadecimal digits in lower case, and fixed positions make plain string
    // comparison give the page order.
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

void SyncNoteDocument::writeJson(Json::Writer &w) const { Json::writeRecord<documentFields>(w, *this); }
SyncNoteDocument SyncNoteDocument::readJson(const Json::Value &v) { return Json::readRecord<documentFields>(v); }
bool operator==(const SyncNoteDocument &a, const SyncNoteDocument &b) { return Json::sameRecord<documentFields>(a, b); }

void SyncNoteSummary::writeJson(Json::Writer &w) const { Json::writeRecord<summaryFields>(w, *this); }
SyncNoteSummary SyncNoteSummary::readJson(const Json::Value &v) { return Json::readRecord<summaryFields>(v); }
bool operator==(const SyncNoteSummary &a, const SyncNoteSummary &b) { return Json::sameRecord<summaryFields>(a, b); }

void SyncNotePage::writeJson(Json::Writer &w) const { Json::writeRecord<pageFields>(w, *this); }
SyncNotePage SyncNotePage::readJson(const Json::Value &v) { return Json::readRecord<pageFields>(v); }
bool operator==(const SyncNotePage &a, const SyncNotePage &b) { return Json::sameRecord<pageFields>(a, b); }

void SyncNoteSearchPage::writeJson(Json::Writer &w) const { Json::writeRecord<searchFields>(w, *this); }
SyncNoteSearchPage SyncNoteSearchPage::readJson(const Json::Value &v) { return Json::readRecord<searchFields>(v); }
bool operator==(const SyncNoteSearchPage &a, const SyncNoteSearchPage &b)
{
    return Json::sameRecord<searchFields>(a, b);
}

void SyncNoteDocument::validate() const
{
    SyncValidation::revision(revision);
    value.validate();
    // An absent map is accepted, and so is an empty one. The length limit counts UTF-16 units, so
    // a character outside the basic plane uses two of the 100,000.
    if (readable) {
        for (auto it = readable->cbegin(); it != readable->cend(); ++it) {
            if (!paragraphKey(it.key()) || it.value().size() > 100'000)
                refuse(u"The account server returned invalid corrected paragraphs.");
        }
    }
    SyncValidation::date(createdAt);
    SyncValidation::date(updatedAt);
    // The two schedule dates are checked only when present. A removed note still passes here; it
    // is restoredTranscript that refuses it.
    if (deletedAt)
        SyncValidation::date(*deletedAt);
    if (expiresAt)
        SyncValidation::date(*expiresAt);
}

SyncNoteSummary SyncNoteSummary::fromDocument(const SyncNoteDocument &document)
{
    // The fields are listed in declaration order, which aggregate initialization depends on. The
    // preview is cut from the personal notes, not from the transcript, so a note without personal
    // notes has an empty preview.
    return {document.id,           document.revision,
            document.value.title,  Text::graphemePrefix(document.value.personalNotes, 240),
            document.value.source, document.updatedAt,
            document.pinned};
}

void SyncNoteSummary::validate() const
{
    SyncValidation::revision(revision);
    // The source comparison is exact and case-sensitive, so "Web" is refused.
    if (!SyncValidation::nonblank(title, 200) || preview.size() > 480
        || (source != u"web" && source != u"desktop" && source != u"mobile")) {
        refuse(u"The account library returned an invalid note.");
    }
    SyncValidation::date(updatedAt);
}

void SyncNotePage::validate(const std::optional<QUuid> &after) const
{
    if (items.size() > maximumItems)
        invalidPage();
    // The strict order below would also catch a repeated id, but counting distinct ids first
    // reports it as an invalid page and not as an invalid cursor.
    QSet<QUuid> ids;
    for (const SyncNoteSummary &item : items)
        ids.insert(item.id);
    if (ids.size() != items.size())
        invalidPage();
    QString previous = after ? lowerText(*after) : QString();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString current = lowerText(items[i].id);
        if (i > 0 && !(previous < current))
            invalidCursor();
        // The cursor is exclusive: when a page is asked for after id X, its first item must sort
        // above X. A page that starts with X again is refused, which stops a walk from looping.
        if (i == 0 && after && !(previous < current))
            invalidCursor();
        previous = current;
    }
    // The cursor has to be the id of the last row, so an empty page cannot carry one. Without a
    // cursor there is nothing to check here.
    if (nextCursor && (items.isEmpty() || items.last().id != *nextCursor))
        invalidCursor();
    for (const SyncNoteSummary &item : items)
        item.validate();
}

void SyncNoteSearchPage::validate(qint64 requestedPage) const
{
    if (page != requestedPage || total < 0 || total > 1'000'000)
        invalidPage();
    // A page number whose first result lies beyond any integer cannot match a count this small.
    qint64 first = 0;
    if (__builtin_mul_overflow(page, pageSize, &first))
        invalidPage();
    // As total is between 0 and 1,000,000, this subtraction can overflow only for a hugely
    // negative first.
    qint64 remaining = 0;
    if (__builtin_sub_overflow(total, first, &remaining))
        invalidPage();
    // Pages count from zero. With a total of 23, page 0 must hold 10 rows, page 2 must hold 23 -
    // 20 = 3, and page 3 has -3 - 4 = -7 remaining and must be empty.
    const qint64 expected = remaining < 0 ? 0 : std::min(remaining, pageSize);
    if (items.size() != expected)
        invalidPage();
    QSet<QUuid> ids;
    for (const SyncNoteSummary &item : items)
        ids.insert(item.id);
    if (ids.size() != items.size())
        invalidPage();
    for (const SyncNoteSummary &item : items)
        item.validate();
}

} // namespace quenmar
