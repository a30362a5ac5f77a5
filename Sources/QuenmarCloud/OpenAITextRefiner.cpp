/*
 * Cleans up one dictated text through a remote model. The text is checked and encoded as a small
 * JSON body, a send step carries it, and the answer is read strictly before its text is accepted.
 * Both refine overloads run the same cleanup coroutine and differ in the send: one uses the
 * caller's, the other rebuilds the body as a vendor request and posts it with the key. No state is
 * kept between calls. Failures come back as exceptions, and a stop is noticed at the checks
 * between steps.
 */
#include "QuenmarCloud/OpenAITextRefiner.h"

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCloud/ResponsesReply.h"
#include "QuenmarCloud/ResponsesRequest.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar {

using namespace Qt::StringLiterals;

// An edit that changes the length of either string stops the build until the count here is changed
// with it; an edit of equal length passes.
static_assert(OpenAITextRefiner::instructionsSuffix.size() == 103);
static_assert(OpenAITextRefiner::inputPrefix.size() == 44);

namespace {

NativeIssue tooLarge()
{
    return NativeIssue(u"Sentence cleanup input is too large. The original transcript is unchanged."_s);
}

NativeIssue invalidResponse()
{
    return NativeIssue(u"Cloud sentence cleanup returned an invalid or incomplete response. The original transcript "
                       "is unchanged."_s);
}

// Throws rather than returns, so a stop unwinds the coroutine from wherever it is called. It only
// polls: a send already under way has to watch the token itself.
void checkStop(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

// Every reading error below ends in readResponse's one sentence.
using ResponsesReply::elements;
using ResponsesReply::present;
using ResponsesReply::requiredString;

// "error" and "incomplete_details": objects of strings when present.
bool readStringObject(const Json::Value &object, QLatin1StringView key)
{
    const std::optional<Json::Value> value = present(object, key);
    if (!value)
        return false;
    if (value->kind() != Json::Value::Kind::object)
        throw invalidResponse();
    value->forEachMember([](const QString &, const Json::Value &member) {
        if (member.kind() != Json::Value::Kind::string)
            throw invalidResponse();
    });
    // An empty object counts as present too, so "error": {} is enough to refuse the answer.
    return true;
}

void writeStyle(Json::Writer &w, WritingStyle style)
{
    w.string(rawValue(style));
}

// The shared procedure; `send` is the route's own step.
QCoro::Task<QString> cleanup(QString text, WritingStyle style, bool coding, CleanupEvidence evidence, bool meeting,
                             OpenAITextRefiner::Send send, std::stop_token stop)
{
    // The parameters are taken by value so that they live in the coroutine frame while the send is
    // suspended.
    checkStop(stop);
    // A text that explicitCorrection resolves goes on as its result; validateInput runs only when
    // there is none.
    const std::optional<QString> corrected = TextRefinementPolicy::explicitCorrection(text);
    const QString input = corrected ? *corrected : TextRefinementPolicy::validateInput(text);
    // The limit is in UTF-8 bytes, not QChars: a euro sign is one QChar but counts as three.
    if (Text::utf8Length(input) > OpenAITextRefiner::maximumBytes)
        throw tooLarge();
    // This object outlives the send, because the answer is later accepted or refused against it;
    // the model gets its text, not the input.
    const TextRefinementPolicy::EditingInput editing = TextRefinementPolicy::editingInput(input, coding, evidence);
    QByteArray body = OpenAITextRefiner::refinementInput(editing.text, style, coding, evidence, meeting);
    // Checked again because the JSON adds keys, context, vocabulary and escapes: a quote mark
    // takes two bytes here, so a text that passed above can still be too large. Exactly
    // maximumBytes passes.
    if (body.size() > OpenAITextRefiner::maximumBytes)
        throw tooLarge();

    checkStop(stop);
    QByteArray answer;
    // The failure is held instead of thrown at once, so that the stop check after the block comes
    // first.
    std::exception_ptr failure;
    try {
        answer = co_await send(std::move(body));
    } catch (const CancellationError &) {
        failure = std::current_exception();
    } catch (const DictationCleanupRejectionError &) {
        failure = std::current_exception();
    } catch (const UsageLimitReached &) {
        failure = std::current_exception();
    } catch (const NativeIssue &) {
        failure = std::current_exception();
    } catch (...) {
        // Errors of other types lose their own detail here and reach the caller as this one
        // sentence.
        failure = std::make_exception_ptr(
            NativeIssue(u"Cloud sentence cleanup request failed. The original transcript is unchanged."_s));
    }
    // A stopped caller hears of its stop, whatever else went wrong.
    checkStop(stop);
    if (failure)
        std::rethrow_exception(failure);

    const OpenAITextRefiner::Proposal proposal = OpenAITextRefiner::readResponse(answer);
    // The plain text has to be accepted first; if this throws, a formatted version cannot rescue
    // the answer.
    const QString accepted = editing.acceptedOutput(proposal.text);
    checkStop(stop);
    if (meeting && proposal.formatted) {
        const QString formatted = Text::trimmed(*proposal.formatted);
        // A blank line inside the formatted text rules it out: "a\n\nb" falls back to the plain
        // cleanup, while "a\nb" goes on to acceptedFormatted.
        if (!formatted.isEmpty() && !formatted.contains(u"\n\n")) {
            try {
                co_return editing.acceptedFormatted(formatted);
            } catch (const NativeIssue &) {
                // The plain cleanup still stands.
            }
        }
    }
    co_return accepted;
}

} // namespace

OpenAITextRefiner::OpenAITextRefiner()
    : OpenAITextRefiner(std::make_shared<URLSessionCloudTransport>())
{}

OpenAITextRefiner::OpenAITextRefiner(std::shared_ptr<CloudHTTPTransport> transport)
    : m_transport(std::move(transport))
{}

// Builds the body that is the same for every route. Keys are written in alphabetical order, and
// context, format and vocabulary are left out when they don't apply, never written as null or
// empty. Without them the body holds just coding, style and text.
QByteArray OpenAITextRefiner::refinementInput(const QString &editingText, WritingStyle style, bool coding,
                                              const CleanupEvidence &evidence, bool meeting)
{
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("coding"_L1);
    w.boolean(coding);
    if (evidence.context()) {
        w.key("context"_L1);
        w.string(*evidence.context());
    }
    if (meeting) {
        w.key("format"_L1);
        w.string(u"meeting");
    }
    w.key("style"_L1);
    writeStyle(w, style);
    w.key("text"_L1);
    w.string(editingText);
    if (!evidence.vocabulary().isEmpty()) {
        w.key("vocabulary"_L1);
        w.beginArray();
        for (const QString &term : evidence.vocabulary())
            w.string(term);
        w.endArray();
    }
    w.endObject();
    return body;
}

QByteArray OpenAITextRefiner::refinerRequest(const QString &editingText, WritingStyle style, bool coding,
                                             const CleanupEvidence &evidence)
{
    QByteArray body;
    Json::Writer w(body);
    const QString input = inputPrefix + TextRefinementPolicy::requestData(editingText, evidence);
    const QString instructions = TextRefinementPolicy::instructions(style, coding) + instructionsSuffix;
    ResponsesRequest::begin(w, input, instructions, 4096, model);
    // The schema allows exactly one property, text, and requires it, so this route never asks for
    // a formatted version.
    ResponsesRequest::strictSchemaFormat(w, u"dictation_refinement", [](Json::Writer &schema) {
        schema.beginObject();
        schema.key("additionalProperties"_L1);
        schema.boolean(false);
        schema.key("properties"_L1);
        schema.beginObject();
        schema.key("text"_L1);
        schema.beginObject();
        schema.key("type"_L1);
        schema.string(u"string");
        schema.endObject();
        schema.endObject();
        schema.key("required"_L1);
        schema.beginArray();
        schema.string(u"text");
        schema.endArray();
        schema.key("type"_L1);
        schema.string(u"object");
        schema.endObject();
    });
    // Closes the request object that ResponsesRequest::begin left open for the format to be added.
    w.endObject();
    return body;
}

// Reads two layers of JSON: the service's reply, then the object the model wrote as its output
// text. Either layer failing refuses the whole answer.
OpenAITextRefiner::Proposal OpenAITextRefiner::readResponse(const QByteArray &body)
{
    if (body.isEmpty() || body.size() > maximumBytes)
        throw invalidResponse();
    try {
        const Json::Document document = Json::parse(body);
        const Json::Value &root = document.root();
        if (root.kind() != Json::Value::Kind::object)
            throw invalidResponse();
        const QString status = requiredString(root, "status"_L1);
        const std::optional<Json::Value> output = present(root, "output"_L1);
        if (!output)
            throw invalidResponse();
        const QList<Json::Value> items = elements(*output);
        const bool error = readStringObject(root, "error"_L1);
        const bool incomplete = readStringObject(root, "incomplete_details"_L1);
        // Output alone is not enough: a reply that is unfinished or carries error details is
        // refused before its text is looked at.
        if (status != u"completed" || error || incomplete)
            throw invalidResponse();

        const QString found = ResponsesReply::outputText(items);

        // The output text is itself JSON, such as {"text":"Hello."}, and needs a parse of its own.
        const Json::Document proposal = Json::parse(found.toUtf8());
        const Json::Value &object = proposal.root();
        if (object.kind() != Json::Value::Kind::object)
            throw invalidResponse();
        Proposal result;
        // Tells a missing text from an empty one: {"text":""} passes here and is left to
        // acceptedOutput, {} is refused.
        bool hasText = false;
        object.forEachMember([&](const QString &key, const Json::Value &value) {
            if (value.kind() != Json::Value::Kind::string)
                throw invalidResponse();
            if (key == u"text") {
                result.text = value.toString();
                hasText = true;
            } else if (key == u"formatted") {
                result.formatted = value.toString();
            } else {
                // Unknown keys are refused, not skipped, so {"text":"a","note":"b"} fails as a
                // whole.
                throw invalidResponse();
            }
        });
        if (!hasText)
            throw invalidResponse();
        return result;
    } catch (const DecodingError &) {
        throw invalidResponse();
    }
}

QCoro::Task<QString> OpenAITextRefiner::refine(QString text, WritingStyle style, QString apiKey, bool coding,
                                               CleanupEvidence evidence, std::stop_token stop) const
{
    CloudSpeechOptions::validateAPIKey(apiKey);
    // The send gets its own copies of the transport and address, so it does not reach back into
    // this object while it runs.
    const std::shared_ptr<CloudHTTPTransport> transport = m_transport;
    const QUrl url = responsesURL;
    // The key route's send: the body read back, then the vendor's request made of it.
    Send post = [transport, url, style, coding, evidence, apiKey, stop](QByteArray body) -> QCoro::Task<QByteArray> {
        // Read back as the route-neutral body; a body that does not read fails as a broken request.
        const Json::Document document = Json::parse(body);
        const Json::Value &root = document.root();
        const QString editingText = root.member("text"_L1).value_or(Json::Value()).toString();
        (void)root.member("style"_L1).value_or(Json::Value()).toString();
        (void)root.member("coding"_L1).value_or(Json::Value()).toBool();
        // Only the text is taken from the body; style, coding and evidence come from the captures,
        // the same values cleanup wrote into it.
        QByteArray request = refinerRequest(editingText, style, coding, evidence);
        // Instructions, prefix and schema come on top of the body cleanup measured, so the
        // finished request needs its own check. The error passes through cleanup's handlers
        // unchanged.
        if (request.size() > maximumBytes)
            throw tooLarge();
        co_return co_await transport->post(url, std::move(request), apiKey, stop);
    };
    // The captures of a coroutine lambda live in the lambda, not in its frame, so post is moved
    // into cleanup, whose parameter keeps it alive until the send ends. Moving evidence is fine
    // because post already holds a copy.
    co_return co_await cleanup(std::move(text), style, coding, std::move(evidence), false, std::move(post), stop);
}

// The caller's send receives the neutral JSON body and must return a reply in the shape
// readResponse reads. With meeting set, that reply may also carry a formatted text.
QCoro::Task<QString> OpenAITextRefiner::refine(QString text, WritingStyle style, bool coding, CleanupEvidence evidence,
                                               bool meeting, Send send, std::stop_token stop) const
{
    co_return co_await cleanup(std::move(text), style, coding, std::move(evidence), meeting, std::move(send), stop);
}

} // namespace quenmar
