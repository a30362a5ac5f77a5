// The loopback relay's dictation summaries: derived from the words sent, so a test can tell that
// every section went through and in which order.
#include "DictationSummaryReply.h"

#include "ServiceReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace quenmar::testing {

using namespace Qt::StringLiterals;

namespace {

// Up to the first full stop, question or exclamation mark that ends a word; the whole text
// when it has none.
QString firstSentence(const QString &text)
{
    static const QRegularExpression end(u"[.!?](\\s|$)"_s);
    const QString trimmed = text.simplified();
    const QRegularExpressionMatch match = end.match(trimmed);
    return match.hasMatch() ? trimmed.left(match.capturedStart() + 1) : trimmed;
}

} // namespace

QByteArray dictationSummaryReply(const QJsonObject &request)
{
    const QString previous = request.value(u"previousSummary"_s).toString();
    const QString sentence = firstSentence(request.value(u"text"_s).toString());
    if (sentence.isEmpty() && previous.isEmpty())
        return ServiceReplies::refusal(400, "empty-text");
    const QString summary = previous.isEmpty() ? sentence : sentence.isEmpty() ? previous : previous + u' ' + sentence;
    const QByteArray result = QJsonDocument(QJsonObject{{u"text"_s, summary}}).toJson(QJsonDocument::Compact);
    const QJsonObject part{{u"type"_s, u"output_text"_s}, {u"text"_s, QString::fromUtf8(result)}};
    const QJsonObject message{{u"type"_s, u"message"_s},
                              {u"status"_s, u"complete"_s},
                              {u"role"_s, u"assistant"_s},
                              {u"content"_s, QJsonArray{part}}};
    return ServiceReplies::reply(200, {{u"status"_s, u"complete"_s},
                                       {u"model"_s, u"loopback-summary"_s},
                                       {u"output"_s, QJsonArray{message}}});
}

} // namespace quenmar::testing
