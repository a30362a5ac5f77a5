/*
 * Puts one question about a meeting to a Responses endpoint and returns the plain text of the
 * reply. Both answer overloads end in the one that takes a Send: it checks the question, builds
 * the JSON body, awaits the send and reads the reply. The API key overload only supplies a Send
 * that wraps that body in a full request and posts it. Nothing is stored between calls, and text
 * over a limit ends the call with an exception instead of being shortened.
 */
#include "QuenmarCloud/OpenAIMeetingAnswerer.h"

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCloud/ResponsesRequest.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Meetings/MeetingVoices.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;

// The length is pinned, so an edit to the instructions that changes their length stops the build
// until the number is changed with it.
static_assert(OpenAIMeetingAnswerer::instructions.size() == 549);

namespace {

NativeIssue tooLarge()
{
    return NativeIssue(u"This meeting exceeds the question size limit. No transcript was silently omitted."_s);
}

NativeIssue unreadable()
{
    return NativeIssue(u"The meeting answer could not be read. Try again."_s);
}

NativeIssue unavailable()
{
    return NativeIssue(u"The meeting answer was unavailable. Try again."_s);
}

void checkStop(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

// A listed key of another type makes the whole answer unreadable.
std::optional<Json::Value> typed(const Json::Value &object, QLatin1StringView key, Json::Value::Kind kind)
{
    // A missing key and a null value both come back as nullopt, and the caller decides whether it
    // can do without the value.
    std::optional<Json::Value> value = object.member(key);
    if (!value || value->isNull())
        return std::nullopt;
    if (value->kind() != kind)
        throw unreadable();
    return value;
}

std::optional<QString> text(const Json::Value &object, QLatin1StringView key)
{
    const std::optional<Json::Value> value = typed(object, key, Json::Value::Kind::string);
    return value ? std::optional(value->toString()) : std::nullopt;
}

QList<Json::Value> list(const Json::Value &array)
{
    QList<Json::Value> elements;
    array.forEachElement([&elements](qsizetype, const Json::Value &element) { elements.append(element); });
    return elements;
}

} // namespace

OpenAIMeetingAnswerer::OpenAIMeetingAnswerer(std::shared_ptr<CloudHTTPTransport> transport)
    : m_transport(std::move(transport))
{}

QByteArray OpenAIMeetingAnswerer::questionBody(const QString &question, const SavedTranscript &transcript)
{
    // The voices are built from all segments, echoes included, although only the other turns are
    // sent.
    const MeetingVoices voices(transcript.segments, transcript.speakers);
    QList<const TranscriptSegment *> turns;
    for (const TranscriptSegment &segment : transcript.segments) {
        if (segment.echo != true)
            turns.append(&segment);
    }
    // The sort moves pointers into transcript, and turns with the same start keep their stored
    // order.
    std::stable_sort(turns.begin(), turns.end(),
                     [](const TranscriptSegment *a, const TranscriptSegment *b) { return a->start < b->start; });
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("question"_L1);
    w.string(question);
    w.key("turns"_L1);
    w.beginArray();
    for (const TranscriptSegment *turn : turns) {
        w.beginObject();
        w.key("speaker"_L1);
        w.string(voices.label(*turn));
        w.key("text"_L1);
        w.string(turn->text);
        w.key("time"_L1);
        w.string(MeetingNotesPolicy::timestamp(turn->start));
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return body;
}

QString OpenAIMeetingAnswerer::readAnswer(const QByteArray &body)
{
    if (body.size() > maximumBytes)
        throw NativeIssue(u"The meeting answer exceeded its size limit."_s);
    QStringList texts;
    try {
        const Json::Document document = Json::parse(body);
        const Json::Value &envelope = document.root();
        if (envelope.kind() != Json::Value::Kind::object)
            throw unreadable();
        const std::optional<QString> status = text(envelope, "status"_L1);
        const std::optional<Json::Value> output = typed(envelope, "output"_L1, Json::Value::Kind::array);
        if (!status || !output)
            throw unreadable();
        // The whole envelope is read before it is judged.
        struct Item
        {
            QString type;
            std::optional<QString> status, role;
            std::optional<QList<std::pair<QString, std::optional<QString>>>> content;
        };
        QList<Item> items;
        for (const Json::Value &element : list(*output)) {
            if (element.kind() != Json::Value::Kind::object)
                throw unreadable();
            const std::optional<QString> type = text(element, "type"_L1);
            if (!type)
                throw unreadable();
            Item item{*type, text(element, "status"_L1), text(element, "role"_L1), std::nullopt};
            if (const auto content = typed(element, "content"_L1, Json::Value::Kind::array)) {
                item.content.emplace();
                for (const Json::Value &part : list(*content)) {
                    if (part.kind() != Json::Value::Kind::object)
                        throw unreadable();
                    const std::optional<QString> partType = text(part, "type"_L1);
                    if (!partType)
                        throw unreadable();
                    item.content->append({*partType, text(part, "text"_L1)});
                }
            }
            items.append(std::move(item));
        }
        // The status is judged only here, so a reply that is both malformed and incomplete is
        // reported as unreadable.
        if (*status != u"completed")
            throw NativeIssue(u"The meeting answer was incomplete. Try again."_s);
        for (const Item &item : items) {
            // Reasoning items add no text and may lack a status, but a status that is given must
            // be completed.
            if (item.type == u"reasoning") {
                if (item.status && *item.status != u"completed")
                    throw unavailable();
                continue;
            }
            // An empty optional compares unequal to the text, so a message without a status or
            // role is refused too.
            if (item.type != u"message" || item.status != u"completed" || item.role != u"assistant" || !item.content)
                throw unavailable();
            for (const auto &[type, partText] : *item.content) {
                // One part of another type refuses the whole reply, even when text parts came
                // before it.
                if (type != u"output_text" || !partText)
                    throw NativeIssue(u"The meeting question could not be answered."_s);
                texts.append(*partText);
            }
        }
    } catch (const DecodingError &) {
        throw unreadable();
    }
    // The parts of all messages are joined by line feeds, so "Yes." and "See [02:10]." become two
    // lines. No parts at all give an empty answer, which the next check refuses.
    const QString answer = Text::trimmed(texts.join(u'\n'));
    if (answer.isEmpty() || Text::graphemeCount(answer) > maximumAnswerCharacters)
        throw NativeIssue(u"The meeting answer was empty or too long. Try a more specific question."_s);
    return answer;
}

QCoro::Task<QString> OpenAIMeetingAnswerer::answer(QString question, SavedTranscript transcript, Send send,
                                                   std::stop_token stop) const
{
    checkStop(stop);
    const QString asked = Text::trimmed(question);
    // The length is counted in graphemes after trimming, so surrounding spaces do not use up the
    // limit. The 2,000 in the sentence repeats maximumQuestionCharacters and has to change with
    // it.
    if (asked.isEmpty() || Text::graphemeCount(asked) > maximumQuestionCharacters
        || transcript.mode != CaptureMode::meeting || transcript.segments.isEmpty())
        throw NativeIssue(
            u"Ask a question after the meeting has some transcript. Questions can contain up to 2,000 characters."_s);
    QByteArray body = questionBody(asked, transcript);
    if (body.size() > maximumBytes)
        throw tooLarge();
    const QByteArray response = co_await send(std::move(body));
    // A stop that arrives during the request ends in cancellation here, and the reply is not read.
    checkStop(stop);
    co_return readAnswer(response);
}

QCoro::Task<QString> OpenAIMeetingAnswerer::answer(QString question, SavedTranscript transcript, QString apiKey,
                                                   std::stop_token stop) const
{
    checkStop(stop);
    CloudSpeechOptions::validateAPIKey(apiKey);
    const std::shared_ptr<CloudHTTPTransport> transport = m_transport;
    const QUrl url = responsesURL;
    // A lambda coroutine reads its captures from the closure, not from its own frame. The closure
    // must therefore live until the post is done, which holds because the awaited overload owns it
    // as its send parameter.
    Send post = [transport, url, apiKey, stop](QByteArray body) -> QCoro::Task<QByteArray> {
        QByteArray request;
        Json::Writer w(request);
        ResponsesRequest::begin(w, QString::fromUtf8(body), instructions, 4096, u"gpt-5.6-luna");
        w.endObject();
        // The limit is checked again because the body becomes an escaped string beside the
        // instructions, so a body just under the limit can give a request over it.
        if (request.size() > maximumBytes)
            throw tooLarge();
        co_return co_await transport->post(url, std::move(request), apiKey, stop);
    };
    // The copy lives in this coroutine's frame, so the awaited call does not depend on the
    // caller's object still being there.
    const OpenAIMeetingAnswerer self = *this;
    co_return co_await self.answer(std::move(question), std::move(transcript), std::move(post), stop);
}

} // namespace quenmar
