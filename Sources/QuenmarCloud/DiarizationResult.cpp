/*
 * Turns the JSON transcript of a meeting job into a checked result with times in seconds. The work
 * has two stages: readJson decodes keys and types and raises DecodingError for a bad shape, then
 * result judges the decoded values against the expected job, the size limits and the order of
 * turns. Rows are collected in a local list and handed out only after the last check, so a defect
 * late in the transcript yields no partial result.
 */
#include "QuenmarCloud/DiarizationResult.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <cmath>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// Counted in UTF-8 bytes and applied twice: to the full text, and to the sum of the utterance
// texts.
constexpr qsizetype maximumTextBytes = 4'000'000;
constexpr qsizetype maximumUtterances = 100'000;
// Also the length limit of identifiers in validateMeetingID, so a change made for model names
// moves that limit too.
constexpr qsizetype maximumModelBytes = 128;
constexpr double maximumDurationSeconds = 14'400;

NativeIssue invalidTranscript()
{
    return NativeIssue(QStringLiteral(
        "The transcription service returned an invalid meeting transcript. Your original recording is preserved."));
}

// A null member counts as missing. The type of the returned value is still unchecked.
Json::Value requiredMember(const Json::Value &object, QLatin1StringView key)
{
    std::optional<Json::Value> member = object.member(key);
    if (!member || member->isNull())
        throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
    return *member;
}

// Absent and null read alike.
std::optional<Json::Value> optionalMember(const Json::Value &object, QLatin1StringView key)
{
    std::optional<Json::Value> member = object.member(key);
    if (member && member->isNull())
        return std::nullopt;
    return member;
}

void requireObject(const Json::Value &value)
{
    if (value.kind() != Json::Value::Kind::object)
        Json::failType("object");
}

double number(const Json::Value &value)
{
    return value.toDouble();
}

} // namespace

MeetingTranscriptResponse MeetingTranscriptResponse::readJson(const Json::Value &value)
{
    requireObject(value);
    MeetingTranscriptResponse response;
    response.id = requiredMember(value, "id"_L1).toString();
    response.status = requiredMember(value, "status"_L1).toString();
    if (auto text = optionalMember(value, "text"_L1))
        response.text = text->toString();
    if (auto duration = optionalMember(value, "audio_duration"_L1))
        response.audio_duration = number(*duration);
    if (auto model = optionalMember(value, "speech_model_used"_L1))
        response.speech_model_used = model->toString();
    // A missing list stays unset, while an empty array becomes an empty list. The difference
    // matters in result, which refuses the first but accepts the second when the text is blank as
    // well.
    if (auto utterances = optionalMember(value, "utterances"_L1)) {
        if (utterances->kind() != Json::Value::Kind::array)
            Json::failType("array");
        QList<Utterance> rows;
        utterances->forEachElement([&rows](qsizetype, const Json::Value &element) {
            requireObject(element);
            Utterance row;
            if (auto speaker = optionalMember(element, "speaker"_L1))
                row.speaker = speaker->toString();
            row.text = requiredMember(element, "text"_L1).toString();
            row.start = number(requiredMember(element, "start"_L1));
            row.end = number(requiredMember(element, "end"_L1));
            if (auto confidence = optionalMember(element, "speaker_confidence"_L1))
                row.speaker_confidence = number(*confidence);
            rows.append(std::move(row));
        });
        response.utterances = std::move(rows);
    }
    return response;
}

DiarizationResult MeetingTranscriptResponse::result(const QString &expectedID) const
{
    if (id != expectedID || status != u"completed")
        throw invalidTranscript();
    if (!text || Text::utf8Length(*text) > maximumTextBytes)
        throw invalidTranscript();
    // Finiteness is tested apart from the range because NaN compares false with both bounds and
    // would pass them.
    if (!audio_duration || !std::isfinite(*audio_duration) || *audio_duration < 0
        || *audio_duration > maximumDurationSeconds)
        throw invalidTranscript();
    if (!speech_model_used || speech_model_used->isEmpty() || Text::utf8Length(*speech_model_used) > maximumModelBytes)
        throw invalidTranscript();
    if (!utterances || utterances->size() > maximumUtterances)
        throw invalidTranscript();

    // One second of slack past the stated duration.
    const double limit = (*audio_duration + 1) * 1000;
    qsizetype totalBytes = 0;
    // Turns may overlap or share a start, but a start may not go back: 500, 500, 900 passes, while
    // 500, 400 fails.
    double previousStart = -1.0;
    QList<DiarizedUtterance> rows;
    rows.reserve(utterances->size());
    for (qsizetype i = 0; i < utterances->size(); ++i) {
        const Utterance &row = utterances->at(i);
        totalBytes += Text::utf8Length(row.text);
        if (totalBytes > maximumTextBytes || Text::trimmed(row.text).isEmpty())
            throw invalidTranscript();
        // Times are still in milliseconds here. With an audio_duration of 10 the limit is 11000,
        // so a turn ending at 11000 passes and one ending at 11001 fails. A turn of zero length is
        // refused.
        if (!std::isfinite(row.start) || !std::isfinite(row.end) || row.start < 0 || row.start < previousStart
            || !(row.end > row.start) || row.end > limit)
            throw invalidTranscript();
        if (row.speaker)
            validateMeetingID(*row.speaker);
        if (row.speaker_confidence
            && (!std::isfinite(*row.speaker_confidence) || *row.speaker_confidence < 0 || *row.speaker_confidence > 1))
            throw invalidTranscript();
        // The index keeps row identifiers distinct within a job. For job "a1", a first turn from
        // 1500 to 4000 becomes "a1-0" with start 1.5 and duration 2.5.
        rows.append(DiarizedUtterance{id + u'-' + QString::number(i), row.speaker, row.text, row.start / 1000,
                                      (row.end - row.start) / 1000, row.speaker_confidence});
        previousStart = row.start;
    }
    // Text without turns, or turns without text, is not a transcript.
    if (Text::trimmed(*text).isEmpty() != rows.isEmpty())
        throw invalidTranscript();
    return DiarizationResult{id, *speech_model_used, *text, *audio_duration, std::move(rows)};
}

// The empty identifier needs its own test, because all_of is true for an empty range.
void validateMeetingID(const QString &identifier)
{
    const auto allowed = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_'
            || u == u'-';
    };
    // Only ASCII is allowed, so UTF-16 units and bytes count alike.
    if (identifier.isEmpty() || identifier.size() > maximumModelBytes
        || !std::all_of(identifier.begin(), identifier.end(), allowed))
        throw NativeIssue(QStringLiteral("Invalid meeting job or speaker identifier."));
}

} // namespace quenmar
