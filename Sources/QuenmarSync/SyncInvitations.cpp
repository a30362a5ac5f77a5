/*
 * Turns typed text into invitation addresses, submits them as one batch, and follows or retries
 * that batch by its ID. Sending checks the addresses and the note but changes neither, so
 * splitting, lower-casing and trimming have to happen before the call. Each reply that carries a
 * batch is validated before the caller gets it, so the counters can be shown without comparing
 * them with the recipients again. The ID in such a reply has passed the same check that the status
 * and retry calls apply before they put it in a path.
 */
#include "QuenmarSync/SyncInvitations.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncNumbers.h"
#include "QuenmarSync/SyncValidation.h"

#include <QSet>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// One table serves both reading and writing, so a field added here appears in both directions.
constexpr auto recipientFields = Json::record(Json::required("id"_L1, &SyncInviteRecipient::id),
                                              Json::required("email"_L1, &SyncInviteRecipient::email),
                                              Json::required("state"_L1, &SyncInviteRecipient::state));

constexpr auto batchFields = Json::record(Json::required("id"_L1, &SyncInviteBatch::id),
                                          Json::required("createdAt"_L1, &SyncInviteBatch::createdAt),
                                          Json::required("counts"_L1, &SyncInviteBatch::counts),
                                          Json::required("recipients"_L1, &SyncInviteBatch::recipients));

// Reads a whole number and adds the key to a decoding error, so that the error tells which counter
// was bad. A missing member and a null one are both reported as a missing key.
qint64 wholeAt(const Json::Value &object, QLatin1StringView key)
{
    const std::optional<Json::Value> member = object.member(key);
    if (!member || member->isNull())
        throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
    try {
        return SyncNumbers::wholeNumber(*member);
    } catch (const DecodingError &error) {
        throw error.nested(QString(key));
    }
}

struct Enabled
{
    bool enabled = false;
    static Enabled readJson(const Json::Value &value)
    {
        return {Json::ObjectReader(value).required<bool>("enabled"_L1)};
    }
};

// The ID becomes part of a request path. Allowing only letters, digits and hyphens means that it
// stays one path segment; an ID with a slash throws before a request is made.
QString checkedBatchID(const QString &id)
{
    if (!SyncInvitations::validBatchID(id))
        throw NativeIssue(u"The invitation ID is invalid."_s);
    return id;
}

} // namespace

qint64 SyncInviteCounts::of(SyncInviteState state) const
{
    // There is no default label, so compilers that check enum switches can warn when a state is
    // added. The 0 at the end is reached only by a value outside the enum.
    switch (state) {
    case SyncInviteState::queued: return queued;
    case SyncInviteState::sending: return sending;
    case SyncInviteState::sent: return sent;
    case SyncInviteState::failed: return failed;
    case SyncInviteState::unconfirmed: return unconfirmed;
    case SyncInviteState::skipped: return skipped;
    }
    return 0;
}

void SyncInviteCounts::writeJson(Json::Writer &w) const
{
    const auto count = [&](QLatin1StringView key, qint64 n) {
        w.key(key);
        w.integer(n);
    };
    w.beginObject();
    count("failed"_L1, failed);
    count("queued"_L1, queued);
    count("sending"_L1, sending);
    count("sent"_L1, sent);
    count("skipped"_L1, skipped);
    count("unconfirmed"_L1, unconfirmed);
    w.endObject();
}

SyncInviteCounts SyncInviteCounts::readJson(const Json::Value &v)
{
    const Json::ObjectReader reader(v);
    // The values fill the struct by position, so this order must match the declaration of the
    // fields. Two swapped calls would still compile and would mix up the counters.
    return {wholeAt(v, "queued"_L1), wholeAt(v, "sending"_L1),     wholeAt(v, "sent"_L1),
            wholeAt(v, "failed"_L1), wholeAt(v, "unconfirmed"_L1), wholeAt(v, "skipped"_L1)};
}

void SyncInviteRecipient::writeJson(Json::Writer &w) const { Json::writeRecord<recipientFields>(w, *this); }
SyncInviteRecipient SyncInviteRecipient::readJson(const Json::Value &v) { return Json::readRecord<recipientFields>(v); }
void SyncInviteBatch::writeJson(Json::Writer &w) const { Json::writeRecord<batchFields>(w, *this); }
SyncInviteBatch SyncInviteBatch::readJson(const Json::Value &v) { return Json::readRecord<batchFields>(v); }

bool SyncInviteBatch::waiting() const
{
    // Queued and sending are the states still in progress, and resultLine adds up the same two as
    // "sending".
    return counts.queued + counts.sending > 0;
}

QString SyncInviteBatch::resultLine() const
{
    // The sent part appears even at 0, while the others are left out when empty. With 3 sent, 1
    // queued, 1 sending, 2 failed and nothing else, the line reads "3 sent · 2 sending · 2 need
    // attention".
    QStringList parts{QString::number(counts.sent) + u" sent"_s};
    const auto add = [&](qint64 n, const QString &what) {
        if (n >= 1)
            parts.append(QString::number(n) + what);
    };
    add(counts.queued + counts.sending, u" sending"_s);
    add(counts.failed + counts.unconfirmed, u" need attention"_s);
    add(counts.skipped, u" not sent"_s);
    return parts.join(u" · "_s);
}

void SyncInviteBatch::validate() const
{
    const QString invalid = u"The invitation response is invalid."_s;
    // An empty recipient list passes this check; the counters must then all be 0.
    if (!SyncInvitations::validBatchID(id) || recipients.size() > SyncInvitations::perRequest)
        throw NativeIssue(invalid);
    QSet<QString> ids;
    for (const SyncInviteRecipient &recipient : recipients)
        ids.insert(recipient.id);
    // The set keeps one copy of each ID, so three recipients of which two share an ID give a set
    // of 2 and the batch is refused.
    if (ids.size() != recipients.size())
        throw NativeIssue(invalid);
    SyncValidation::date(createdAt);
    // Each state is counted afresh from the recipients. Two recipients marked sent with a sent
    // counter of 3 make the batch inconsistent, and a negative counter can never match.
    for (const SyncInviteState state : allCases<SyncInviteState>()) {
        const auto inState = std::count_if(recipients.begin(), recipients.end(),
                                           [&](const SyncInviteRecipient &r) { return r.state == state; });
        if (counts.of(state) != qint64(inState))
            throw NativeIssue(u"The invitation response is inconsistent."_s);
    }
}

namespace SyncInvitations {

QStringList parse(const QString &text)
{
    QStringList addresses;
    QString piece;
    // Ends the current piece. Empty pieces are dropped, so separators in a row add nothing: "x,,
    // y;" gives "x" and "y".
    const auto flush = [&] {
        if (!piece.isEmpty())
            addresses.append(Text::lowercased(piece));
        piece.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        // The walk goes by whole code points, so a character stored as two UTF-16 units is tested
        // and copied in one piece.
        const char32_t scalar = Text::scalarAt(text, i);
        const qsizetype length = Text::scalarLength(scalar);
        if (Text::isWhiteSpace(scalar) || Text::isLineBreak(scalar) || scalar == U',' || scalar == U';')
            flush();
        else
            piece += QStringView(text).mid(i, length);
        i += length;
    }
    // The text need not end with a separator; without this call the last address would be lost.
    flush();
    return addresses;
}

bool isValid(const QString &address)
{
    // The pattern asks for 1 to 64 characters before a single "@", then a domain whose last label
    // has at least two characters. It would accept two dots in a row, which is why they are tested
    // separately. The total length is counted in UTF-8 bytes, so an accented letter can count as
    // two.
    static const Regex shape(uR"(^[^\s@,;<>"]{1,64}@[^\s@,;<>"]+\.[^\s@,;<>".]{2,}$)"_s);
    return Text::utf8Length(address) <= 254 && !address.contains(u".."_s) && shape.matchesWhole(address);
}

QString trimmedNote(const QString &note)
{
    QString text = note;
    // Pairs must go first. If single carriage returns were replaced before them, each "\r\n" would
    // become two line feeds and show as an empty line.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return Text::trimmed(text);
}

bool validBatchID(const QString &id)
{
    static const Regex shape(u"^[A-Za-z0-9-]+$"_s);
    // The pattern admits only ASCII, so for a valid ID the bytes and the characters are the same
    // number.
    const qsizetype bytes = Text::utf8Length(id);
    return bytes >= 1 && bytes <= 64 && shape.matchesWhole(id);
}

} // namespace SyncInvitations

QCoro::Task<bool> SyncClient::invitationsEnabled(QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    const Enabled reply = co_await self.decoded<Enabled>(u"invitations/config"_s, u"GET"_s, std::nullopt, token, {},
                                                         stop);
    co_return reply.enabled;
}

QCoro::Task<SyncInviteBatch> SyncClient::sendInvitations(QUuid requestID, QStringList recipients,
                                                         std::optional<QString> note, QString token,
                                                         std::stop_token stop)
{
    const SyncClient self = *this;
    // One bad address refuses the whole batch before anything is sent. Repeated addresses are not
    // looked for here and go out as given.
    if (recipients.isEmpty() || recipients.size() > SyncInvitations::perRequest
        || !std::all_of(recipients.begin(), recipients.end(), SyncInvitations::isValid)) {
        throw NativeIssue(u"Check the email addresses before sending."_s);
    }
    // The limit counts characters as the reader sees them, so an emoji made of several code points
    // counts once. A note of exactly 280 passes.
    if (note && Text::graphemeCount(*note) > SyncInvitations::noteMax)
        throw NativeIssue(u"Keep the note to %1 characters."_s.arg(SyncInvitations::noteMax));
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    // Without a note the key is left out, but an empty note would be written as an empty string.
    if (note) {
        w.key("note"_L1);
        w.string(*note);
    }
    w.key("recipients"_L1);
    w.beginArray();
    for (const QString &recipient : std::as_const(recipients))
        w.string(recipient);
    w.endArray();
    w.key("requestId"_L1);
    // By default QUuid puts braces around its text, so the plain form has to be asked for.
    w.string(requestID.toString(QUuid::WithoutBraces));
    w.endObject();
    SyncInviteBatch batch = co_await self.decoded<SyncInviteBatch>(u"invitations"_s, u"POST"_s, body, token, {}, stop);
    batch.validate();
    co_return batch;
}

QCoro::Task<SyncInviteBatch> SyncClient::invitationStatus(QString id, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    const QString path = u"invitations/"_s + checkedBatchID(id);
    SyncInviteBatch batch = co_await self.decoded<SyncInviteBatch>(path, u"GET"_s, std::nullopt, token, {}, stop);
    batch.validate();
    co_return batch;
}

QCoro::Task<SyncInviteBatch> SyncClient::retryInvitations(QString id, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    const QString path = u"invitations/"_s + checkedBatchID(id) + u"/retry"_s;
    SyncInviteBatch batch = co_await self.decoded<SyncInviteBatch>(path, u"POST"_s, std::nullopt, token, {}, stop);
    batch.validate();
    co_return batch;
}

} // namespace quenmar
