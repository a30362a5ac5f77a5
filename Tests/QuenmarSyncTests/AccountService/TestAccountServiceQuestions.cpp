// The loopback relay's answer to a question about a meeting: scripted from the request alone, so
// a test can tell which turns the program sent.
#include "TestAccountServiceQuestions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace quenmar::testing {

namespace {

// Splits on anything but word characters and apostrophes, so "don't" stays whole. Words of up to
// three letters are dropped, which keeps "the" or "who" from counting as a match, and the set
// makes a repeated word count once.
QSet<QString> words(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[^\\w']+"));
    QSet<QString> found;
    for (const QString &word : text.toLower().split(separators, Qt::SkipEmptyParts))
        if (word.size() > 3)
            found.insert(word);
    return found;
}

// Nests the answer as output, then message, then content, then text, so a reader has to walk the
// same levels as in a completed model response.
QByteArray envelope(const QString &answer)
{
    const QJsonObject part{{QStringLiteral("type"), QStringLiteral("output_text")}, {QStringLiteral("text"), answer}};
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("message")},
                              {QStringLiteral("status"), QStringLiteral("completed")},
                              {QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), QJsonArray{part}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("completed")},
                                     {QStringLiteral("output"), QJsonArray{message}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

std::optional<QByteArray> meetingQuestionReply(const QByteArray &route, const QByteArray &body)
{
    if (route != "ai/question")
        return std::nullopt;
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    const QString question = request.value(QStringLiteral("question")).toString();
    const QJsonArray turns = request.value(QStringLiteral("turns")).toArray();
    if (question.isEmpty() || turns.isEmpty())
        return std::nullopt; // echoed, which the program cannot read
    const QSet<QString> asked = words(question);
    // The first turn is the fallback when no word is shared, so a request with turns still gets a
    // quotation.
    QJsonObject best = turns.first().toObject();
    qsizetype bestShared = 0;
    for (const QJsonValue &value : turns) {
        const QJsonObject turn = value.toObject();
        // The question "When does the budget ship?" gives when, does, budget and ship; the turn
        // "The budget will ship" gives budget, will and ship, so it shares 2.
        const qsizetype shared = words(turn.value(QStringLiteral("text")).toString()).intersect(asked).size();
        // The strict comparison keeps the earlier turn on a tie.
        if (shared > bestShared) {
            best = turn;
            bestShared = shared;
        }
    }
    // One call with three arguments fills the places in a single pass, so a "%1" inside a spoken
    // text is not replaced in turn.
    return envelope(QStringLiteral("%1 said at %2: \u201C%3\u201D")
                        .arg(best.value(QStringLiteral("speaker")).toString(), best.value(QStringLiteral("time")).toString(),
                             best.value(QStringLiteral("text")).toString()));
}

} // namespace quenmar::testing
