/*
 * Keeps the user's custom instructions, exchanges them with the server and adds the fitting one to
 * the body of a cloud request. A fetched document is validated after decoding, while a save
 * validates the value before sending it and the reply after. Saving rests on a revision number:
 * the caller names the revision it edited, and the reply must show the next one with an equal
 * value. CloudInstructions::apply makes no request of its own; it works on a body that is already
 * built and hands back the same bytes when no instruction applies.
 */
#include "QuenmarSync/SyncInstructions.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncNumbers.h"
#include "QuenmarSync/SyncValidation.h"

#include <QJsonObject>

namespace quenmar {

using namespace Qt::StringLiterals;

const QString SyncInstructions::tooLong = u"Each instruction can be up to 500 characters."_s;

namespace {

// The map is keyed by text, so a key counts as known when it converts to a WritingStyle. Decoding
// drops other keys and validate refuses them.
bool styleKey(const QString &key)
{
    return fromRawValue<WritingStyle>(key).has_value();
}

} // namespace

std::optional<QString> SyncInstructions::instruction(WritingStyle style) const
{
    const auto found = styles.constFind(rawValue(style));
    return found == styles.cend() ? std::nullopt : std::optional<QString>(*found);
}

QString SyncInstructions::text(const InstructionTarget &target) const
{
    // An absent instruction reads as an empty string here. Callers that must tell the two apart
    // use instruction or the summary member.
    return (target.style ? instruction(*target.style) : summary).value_or(QString());
}

void SyncInstructions::set(const QString &text, const InstructionTarget &target)
{
    // Trimming only decides whether the text is blank. Spaces around real words are stored as
    // typed, while a text of three spaces removes the entry, because validate would refuse a blank
    // one.
    const bool blank = Text::trimmed(text).isEmpty();
    if (target.style) {
        if (blank)
            styles.remove(rawValue(*target.style));
        else
            styles.insert(rawValue(*target.style), text);
    } else {
        summary = blank ? std::nullopt : std::optional<QString>(text);
    }
}

void SyncInstructions::validate() const
{
    for (auto it = styles.cbegin(); it != styles.cend(); ++it) {
        // Decoding and set both leave only known keys behind, so this catches a map that was
        // filled directly.
        if (!styleKey(it.key()))
            throw NativeIssue(tooLong);
    }
    const auto fits = [](const QString &text) { return SyncValidation::nonblank(text, maximumLength); };
    for (const QString &text : styles) {
        if (!fits(text))
            throw NativeIssue(tooLong);
    }
    // No summary is valid, but one that is present must be non-blank and within the limit.
    if (summary && !fits(*summary))
        throw NativeIssue(tooLong);
}

void SyncInstructions::writeJson(Json::Writer &w) const
{
    w.beginObject();
    w.key("styles"_L1);
    JsonCodec<QMap<QString, QString>>::write(w, styles);
    // An absent summary leaves its key out instead of writing null.
    if (summary) {
        w.key("summary"_L1);
        w.string(*summary);
    }
    w.endObject();
}

SyncInstructions SyncInstructions::readJson(const Json::Value &value)
{
    const Json::ObjectReader reader(value);
    SyncInstructions instructions;
    for (const auto &[key, text] : reader.required<QMap<QString, QString>>("styles"_L1).asKeyValueRange()) {
        // Skipping an unknown key keeps the rest of the document usable, as validate would
        // otherwise throw for all of it. Saving the decoded value then sends the styles without
        // that key.
        if (styleKey(key))
            instructions.styles.insert(key, text);
    }
    instructions.summary = reader.optional<QString>("summary"_L1);
    return instructions;
}

bool operator==(const SyncInstructions &a, const SyncInstructions &b)
{
    return Json::equivalent(a.styles, b.styles) && Json::equivalent(a.summary, b.summary);
}

void SyncInstructionsDocument::writeJson(Json::Writer &w) const
{
    w.beginObject();
    w.key("revision"_L1);
    w.integer(revision);
    w.key("value"_L1);
    value.writeJson(w);
    w.endObject();
}

SyncInstructionsDocument SyncInstructionsDocument::readJson(const Json::Value &v)
{
    const Json::ObjectReader reader(v);
    const std::optional<Json::Value> revision = v.member("revision"_L1);
    // A missing revision and a null one are reported alike, before the number is read.
    if (!revision || revision->isNull())
        throw DecodingError(DecodingError::Kind::keyNotFound, u"revision"_s);
    return {SyncNumbers::wholeNumber(*revision), reader.required<SyncInstructions>("value"_L1)};
}

bool operator==(const SyncInstructionsDocument &a, const SyncInstructionsDocument &b)
{
    return a.revision == b.revision && a.value == b.value;
}

void SyncInstructionsDocument::validate() const
{
    SyncValidation::revision(revision);
    value.validate();
}

QByteArray CloudInstructions::apply(const QByteArray &body, const std::optional<SyncInstructions> &instructions,
                                    CloudAIOperation operation)
{
    // Questions and rewrites take no instruction. A summary uses the summary's, and the other
    // operations use that of the style named in the body.
    if (!instructions || operation == CloudAIOperation::question || operation == CloudAIOperation::rewrite)
        return body;
    try {
        const Json::Document parsed = Json::parse(body);
        // Only a JSON object can take another member.
        if (parsed.root().kind() != Json::Value::Kind::object)
            return body;
        QJsonObject object = parsed.root().toTree().toObject();
        std::optional<QString> picked;
        if (operation == CloudAIOperation::summary) {
            picked = instructions->summary;
        } else {
            const QJsonValue style = object.value(u"style"_s);
            const auto parsedStyle = style.isString() ? fromRawValue<WritingStyle>(style.toString()) : std::nullopt;
            // A style that is missing, not a string or unknown selects no instruction, so the
            // request goes out as it was.
            if (!parsedStyle)
                return body;
            picked = instructions->instruction(*parsedStyle);
        }
        if (!picked)
            return body;
        // Inserting replaces an "instructions" member that the body already has. Only this path
        // writes the JSON anew, so its bytes may differ from the input in more than the added
        // member.
        object.insert(u"instructions"_s, *picked);
        return Json::write(QJsonValue(object));
    } catch (const std::exception &) {
        return body; // a request is never refused on account of instructions
    }
}

QCoro::Task<SyncInstructionsDocument> SyncClient::instructions(QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    SyncInstructionsDocument document = co_await self.decoded<SyncInstructionsDocument>(
        u"instructions"_s, u"GET"_s, std::nullopt, token, {}, stop);
    document.validate();
    co_return document;
}

QCoro::Task<SyncInstructionsDocument> SyncClient::saveInstructions(SyncInstructions value, qint64 expectedRevision,
                                                                   QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    // Both checks come before the request, so a bad value or revision throws without anything
    // being sent.
    value.validate();
    SyncValidation::revision(expectedRevision);
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("expectedRevision"_L1);
    w.integer(expectedRevision);
    w.key("value"_L1);
    value.writeJson(w);
    w.endObject();
    SyncInstructionsDocument document = co_await self.decoded<SyncInstructionsDocument>(u"instructions"_s, u"PUT"_s,
                                                                                        body, token, {}, stop);
    document.validate();
    // A save based on revision 7 is confirmed only by revision 8 with an equal value. A reply with
    // 7 or 9, or with other text, throws, so the caller does not go on with a state it did not
    // save.
    if (document.revision != expectedRevision + 1 || !(document.value == value))
        throw NativeIssue(u"The server did not confirm the expected instructions. Reload them before saving again."_s);
    co_return document;
}

} // namespace quenmar
