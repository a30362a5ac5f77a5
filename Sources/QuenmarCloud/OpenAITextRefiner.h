#pragma once

#include "QuenmarCloud/CloudHTTPTransport.h"
#include "QuenmarCore/Refinement/CleanupEvidence.h"
#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

// Cloud sentence cleanup: asks a language model for a corrected dictation and returns it only
// when the cleanup guard accepts it. Every failure is thrown, so the caller keeps the text it has.
// Two routes share one procedure: the user's own key, posting a Responses request to the vendor,
// and the account, handing a smaller body to the caller's send operation. No state, no retry, no
// time-out of its own.
class OpenAITextRefiner
{
public:
    static constexpr qsizetype maximumBytes = 262'144;
    static constexpr QStringView model = u"gpt-5.6-luna";
    // After the cleanup instructions, and before the request data.
    static constexpr QStringView instructionsSuffix =
        u"\nReturn a JSON object matching the required schema. Put only the corrected dictation in the text field.";
    static constexpr QStringView inputPrefix = u"Edit only the text field in this JSON data:\n";

    using Send = std::function<QCoro::Task<QByteArray>(QByteArray)>;

    // The production transport to the vendor.
    OpenAITextRefiner();
    explicit OpenAITextRefiner(std::shared_ptr<CloudHTTPTransport> transport);

    // The vendor's Responses endpoint; its host and port must be the transport's.
    QUrl responsesURL = QUrl(QStringLiteral("https://api.openai.com/v1/responses"));

    // The key route.
    QCoro::Task<QString> refine(QString text, WritingStyle style, QString apiKey, bool coding,
                                CleanupEvidence evidence, std::stop_token stop = {}) const;
    // The account route; `send` is called at most once. A meeting passage may come back formatted.
    QCoro::Task<QString> refine(QString text, WritingStyle style, bool coding, CleanupEvidence evidence, bool meeting,
                                Send send, std::stop_token stop = {}) const;

    // The route-neutral body: sorted keys, the optional ones left out when empty.
    static QByteArray refinementInput(const QString &editingText, WritingStyle style, bool coding,
                                      const CleanupEvidence &evidence, bool meeting);
    // The key route's Responses request for the editing text.
    static QByteArray refinerRequest(const QString &editingText, WritingStyle style, bool coding,
                                     const CleanupEvidence &evidence);

    struct Proposal
    {
        QString text;
        std::optional<QString> formatted;
    };
    // The one output text of a Responses answer; every defect throws the invalid-response sentence.
    static Proposal readResponse(const QByteArray &body);

private:
    std::shared_ptr<CloudHTTPTransport> m_transport;
};

} // namespace quenmar
