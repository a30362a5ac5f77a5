#pragma once

#include "QuenmarCloud/CloudHTTPTransport.h"
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Meetings/MeetingReview.h"
#include "QuenmarCore/Meetings/SpeakerNameSuggestions.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

// One transcript piece as the model sees it; several pieces of one long turn share its id.
struct SummarySegment
{
    QUuid id;
    std::optional<QUuid> speakerID;
    QString text;

    void writeJson(Json::Writer &w) const;
    friend bool operator==(const SummarySegment &, const SummarySegment &) = default;
};

// The notes a model wrote for one section, read strictly.
struct GeneratedReview
{
    struct Insight
    {
        QString text;
        QList<QUuid> segmentIDs;
        std::optional<SummaryNoteKind> kind;
        std::optional<QString> title;
    };
    struct Action
    {
        QString text;
        QList<QUuid> segmentIDs;
        std::optional<QUuid> assigneeSpeakerID;
        std::optional<QString> dueText;
    };
    struct SpeakerName
    {
        QUuid speakerID;
        QString name;
        QUuid segmentID;
    };

    QList<Insight> summary;
    QList<Insight> decisions;
    QList<Action> actions;
    QList<SpeakerName> speakerNames;
};

// The meeting-review schema the key route asks the model to follow.
struct SummarySchema
{
    enum class Kind { object, array, string, nullableString };

    Kind kind = Kind::string;
    QList<std::pair<QString, SummarySchema>> properties; // an object's
    std::shared_ptr<const SummarySchema> items;          // an array's

    static SummarySchema object(QList<std::pair<QString, SummarySchema>> properties);
    static SummarySchema array(SummarySchema items);
    static SummarySchema string() { return {}; }
    static SummarySchema nullableString();

    // Properties in code-point order, "required" listing all of them sorted.
    void writeJson(Json::Writer &w) const;
    static SummarySchema meetingReview();
};

struct MeetingSummaryOutcome
{
    MeetingReview review;
    QList<SpeakerNameHint> speakerNames;
};

// Meeting notes from a saved meeting, section by section: each section goes with the notes so far
// and the earlier text they rest on, and the model's complete updated notes replace them once
// their citations hold against what the model was shown. Nothing is dropped to fit: a meeting or
// request that does not fit is refused with its sentence.
class OpenAIMeetingSummarizer
{
public:
    static constexpr qsizetype maximumBytes = 262'144;
    static constexpr qsizetype sectionCharacters = 20'000;
    static constexpr qsizetype sectionPieces = 200;
    static constexpr qsizetype maximumTurns = 50'000;
    static constexpr qsizetype maximumCharacters = 1'000'000;
    static constexpr qsizetype compactEvidenceScalars = 1'000;
    static constexpr QStringView model = u"gpt-5.6-luna";
    static const QString instructions; // 2,437 characters

    using Send = std::function<QCoro::Task<QByteArray>(QByteArray)>;

    // The production transport to the vendor, 600 s for a whole summarisation.
    OpenAIMeetingSummarizer();
    OpenAIMeetingSummarizer(std::shared_ptr<CloudHTTPTransport> transport, Clock::Duration timeout);

    QUrl responsesURL = QUrl(QStringLiteral("https://api.openai.com/v1/responses"));
    // The deadline's clock and the notes' generation time; a test stands in its own.
    const Clock *clock = &Clock::continuous();
    std::function<Date()> now = &Date::now;

    QCoro::Task<MeetingReview> summarize(SavedTranscript transcript, QString apiKey, std::stop_token stop = {}) const;
    QCoro::Task<MeetingReview> summarize(SavedTranscript transcript, Send sendSection, std::stop_token stop = {}) const;
    QCoro::Task<MeetingSummaryOutcome> summarize(SavedTranscript transcript, QList<QUuid> suggestFor, Send sendSection,
                                                 std::stop_token stop = {}) const;

    // The chosen turns cut into sections of at most 20,000 characters and 200 pieces.
    static QList<QList<SummarySegment>> sections(const QList<TranscriptSegment> &turns);
    // The key route's request around one section's input.
    static QByteArray summaryRequest(const QString &input);
    // The one output text of an answer as notes, and the answering model's name.
    static std::pair<GeneratedReview, std::optional<QString>> parse(const QByteArray &answer);
    // Every point cites only allowed evidence; owners and deadlines come from the cited turns.
    static void validate(const GeneratedReview &review, const QList<SummarySegment> &section, bool structured);

private:
    QCoro::Task<MeetingSummaryOutcome> run(SavedTranscript transcript, bool compactEvidence, QList<QUuid> suggestFor,
                                           Send send, std::stop_token stop) const;

    std::shared_ptr<CloudHTTPTransport> m_transport;
    Clock::Duration m_timeout;
};

} // namespace quenmar
