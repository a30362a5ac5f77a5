// The loopback relay's voice rewrite: a plain rule per instruction, so a test knows the answer it
// waits for, and the service's 422 refusals when asked for one or when no rule fits.
#include "TestAccountService.h"

#include "ServiceReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace quenmar::testing {

namespace {

QByteArray rejected(const QString &reason)
{
    return ScriptedReply::status(422, R"({"code":"rewrite-rejected"})",
                                 {{"x-quenmar-rewrite-rejection", reason.toLatin1()}})
        .raw;
}

// The rule an instruction names; none when the relay would not know what was meant.
std::optional<QString> rewritten(const QString &instruction, const QString &text)
{
    const QString asked = instruction.toLower();
    if (asked.contains(u"upper case") || asked.contains(u"uppercase") || asked.contains(u"capital"))
        return text.toUpper();
    if (asked.contains(u"lower case") || asked.contains(u"lowercase"))
        return text.toLower();
    if (asked.contains(u"reverse")) {
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        QStringList words = text.split(spaces, Qt::SkipEmptyParts);
        std::reverse(words.begin(), words.end());
        return words.join(u' ');
    }
    return std::nullopt;
}

} // namespace

QByteArray TestAccountService::rewriteReply(const ReceivedRequest &request)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    const QJsonObject body = document.object();
    if (error.error != QJsonParseError::NoError || !body.value(u"instruction").isString()
        || !body.value(u"text").isString())
        return ServiceReplies::refusal(400, "invalid-request");
    if (rewriteRejection)
        return rejected(*rewriteRejection);
    const QString text = body.value(u"text").toString();
    if (text.trimmed().isEmpty())
        return rejected(QStringLiteral("empty"));
    const std::optional<QString> answer = rewritten(body.value(u"instruction").toString(), text);
    if (!answer)
        return rejected(QStringLiteral("refusal-text"));
    // The model's words are themselves a JSON object, inside the relay's response.
    const QByteArray inner = QJsonDocument(QJsonObject{{QStringLiteral("text"), *answer}}).toJson(QJsonDocument::Compact);
    const QJsonObject part{{QStringLiteral("type"), QStringLiteral("output_text")},
                           {QStringLiteral("text"), QString::fromUtf8(inner)}};
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("message")},
                              {QStringLiteral("content"), QJsonArray{part}}};
    return ServiceReplies::reply(200, {{QStringLiteral("status"), QStringLiteral("complete")},
                                       {QStringLiteral("output"), QJsonArray{message}}});
}

} // namespace quenmar::testing
