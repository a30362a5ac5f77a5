/*
 * Condenses a long text through a chain of requests, one after the other. The text is cut into
 * sections, and each section is sent together with the summary that came back for the one before.
 * Every answer is decoded and validated before it feeds the next request, and only the last one is
 * returned. An error or a stop anywhere therefore ends the chain without a partial summary.
 */
#include "QuenmarCloud/DictationSummarizer.h"

#include "QuenmarCore/Concurrency/RetryRule.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

NativeIssue invalidAnswer()
{
    return NativeIssue(
        u"The summary was incomplete or invalid. Your transcript and previous summary are unchanged."_s);
}

// Null counts as missing. The kind is tested first, so a value that is not an object gives the
// same sentence as a missing key.
Json::Value member(const Json::Value &object, QLatin1StringView key)
{
    if (object.kind() != Json::Value::Kind::object)
        throw invalidAnswer();
    std::optional<Json::Value> value = object.member(key);
    if (!value || value->isNull())
        throw invalidAnswer();
    return *value;
}

QString string(const Json::Value &object, QLatin1StringView key)
{
    const Json::Value value = member(object, key);
    if (value.kind() != Json::Value::Kind::string)
        throw invalidAnswer();
    return value.toString();
}

QList<Json::Value> array(const Json::Value &object, QLatin1StringView key)
{
    const Json::Value value = member(object, key);
    if (value.kind() != Json::Value::Kind::array)
        throw invalidAnswer();
    QList<Json::Value> elements;
    value.forEachElement([&elements](qsizetype, const Json::Value &element) { elements.append(element); });
    return elements;
}

// Absence is a normal outcome here, unlike in member. The object's kind is not tested, so callers
// first read a required key from the same object, which does test it.
bool present(const Json::Value &object, QLatin1StringView key)
{
    const std::optional<Json::Value> value = object.member(key);
    return value && !value->isNull();
}

} // namespace

// Fills a section up to 20,000 units and then cuts after the last white space found at or beyond
// 15,000. In a text of 25,000 units whose only space is at index 17,999, the cut is 18,000 and the
// sections hold 18,000 and 7,000 units. Without such a space the cut falls at the limit. An empty
// text gives no sections.
QList<QString> DictationSummarizer::sections(const QString &text)
{
    QList<QString> result;
    QString open;
    std::optional<qsizetype> cut;
    for (qsizetype i = 0; i < text.size();) {
        // Surrogate pairs are read and appended whole, so a cut never splits one. A lone surrogate
        // counts as one unit.
        const char32_t scalar = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
            : text.at(i).unicode();
        const qsizetype width = scalar > 0xFFFF ? 2 : 1;
        if (open.size() + width > maximumSectionUnits) {
            if (cut) {
                result.append(open.left(*cut));
                open = open.mid(*cut);
                // The offset belonged to the section just closed and would point to the wrong
                // place in the remainder.
                cut.reset();
            } else {
                result.append(open);
                open.clear();
            }
        }
        open.append(QStringView(text).mid(i, width));
        i += width;
        // The offset lies after the white space, which therefore stays in the earlier section and
        // is not lost when the sections are joined.
        if (open.size() >= preferredCutUnits && Text::isWhiteSpace(scalar))
            cut = open.size();
    }
    if (!open.isEmpty())
        result.append(open);
    return result;
}

// The section number counts from 1, and the previous summary is empty for the first section.
QByteArray DictationSummarizer::requestBody(qsizetype section, qsizetype total, const QString &text,
                                            const QString &previous)
{
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("kind"_L1);
    w.string(u"dictation");
    w.key("previousSummary"_L1);
    w.string(previous);
    w.key("section"_L1);
    w.integer(section);
    w.key("text"_L1);
    w.string(text);
    w.key("totalSections"_L1);
    w.integer(total);
    w.endObject();
    return body;
}

std::pair<QString, QString> DictationSummarizer::readAnswer(const QByteArray &body)
{
    if (body.isEmpty() || body.size() > maximumBodyBytes)
        throw invalidAnswer();
    try {
        const Json::Document document = Json::parse(body);
        const Json::Value &envelope = document.root();
        const QString status = string(envelope, "status"_L1);
        const QString model = string(envelope, "model"_L1);
        const QList<Json::Value> output = array(envelope, "output"_L1);
        // Every item and part is decoded before any is judged: a malformed one fails the answer.
        struct Part
        {
            QString type, text;
            bool refused;
        };
        struct Item
        {
            QString type, status, role;
            QList<Part> content;
        };
        QList<Item> items;
        for (const Json::Value &element : output) {
            Item item{string(element, "type"_L1), string(element, "status"_L1), string(element, "role"_L1), {}};
            for (const Json::Value &part : array(element, "content"_L1)) {
                Part read{string(part, "type"_L1), string(part, "text"_L1), present(part, "refusal"_L1)};
                // A refusal of another type is malformed. A string, even an empty one, decodes
                // here and is turned down below.
                if (read.refused && part.member("refusal"_L1)->kind() != Json::Value::Kind::string)
                    throw invalidAnswer();
                item.content.append(read);
            }
            items.append(item);
        }
        if (status != u"complete" || present(envelope, "error"_L1) || present(envelope, "incomplete_details"_L1))
            throw invalidAnswer();
        if (items.size() != 1 || items[0].type != u"message" || items[0].status != u"complete"
            || items[0].role != u"assistant" || items[0].content.size() != 1)
            throw invalidAnswer();
        const Part &part = items[0].content[0];
        if (part.type != u"output_text" || part.refused)
            throw invalidAnswer();
        // The part's text is itself a JSON document, so it is parsed a second time: {"text":"Met
        // at noon"} yields Met at noon.
        const Json::Document result = Json::parse(part.text.toUtf8());
        return {string(result.root(), "text"_L1), model};
    } catch (const DecodingError &) {
        throw invalidAnswer();
    }
}

QCoro::Task<DictationSummary> DictationSummarizer::summarize(QString text, Send send, std::stop_token stop) const
{
    // Copied before the first suspension, so the summarizer need not outlive the running task.
    const std::function<Date()> clock = now;
    if (Text::isBlank(text) || text.size() > maximumTextUnits)
        throw NativeIssue(u"The transcript is empty or exceeds the summary limit. No text was omitted."_s);
    const QList<QString> parts = sections(text);
    // Taken over the whole text, not over a section, so the returned summary can be matched to the
    // full transcript.
    const QString hash = DictationSummary::digest(text);
    QString previous;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        if (stop.stop_requested())
            throw CancellationError();
        QByteArray body = requestBody(k + 1, parts.size(), parts[k], previous);
        // The section limit does not bound the body by itself: UTF-8 encoding, JSON escaping and
        // the previous summary all add bytes.
        if (body.size() > maximumBodyBytes)
            throw NativeIssue(u"The summary request exceeds its size limit. Your transcript is unchanged."_s);
        // The captured references stay valid because this frame is suspended during the call. Send
        // takes its body by value, so a second attempt still has the same bytes to send.
        const QByteArray answer =
            co_await retryingOnce(std::nullopt, {}, [&send, &body]() { return send(body); }, stop);
        if (stop.stop_requested())
            throw CancellationError();
        const auto [summary, model] = readAnswer(answer);
        DictationSummary checked{summary, hash, model, clock()};
        checked.validate();
        if (k + 1 == parts.size()) {
            checked.generatedAt = clock();
            co_return checked;
        }
        previous = summary;
    }
    // Reached only if there were no sections, since the last pass of the loop returns or throws.
    throw NativeIssue(u"The transcript is empty or exceeds the summary limit. No text was omitted."_s);
}

} // namespace quenmar
