// Notes made from the section's own words, so a client sees real citations come back: every
// earlier point kept, one point for the section citing its turns, and a decision or an action for
// each turn that reads as one. The answer is a Responses envelope around the review's JSON.
#include "MeetingReviewReply.h"

#include "ServiceReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace quenmar::testing {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype citedPerPoint = 64; // the most segment ids one point may cite
constexpr qsizetype pointCharacters = 300;

// The section's input: the request itself on the account route, or the input a key-route request carries.
std::optional<QJsonObject> sectionInput(const QJsonObject &body)
{
    const QJsonObject format = body.value(u"text"_s).toObject().value(u"format"_s).toObject();
    if (format.value(u"name"_s).toString() == u"meeting_review") {
        const QJsonDocument input = QJsonDocument::fromJson(body.value(u"input"_s).toString().toUtf8());
        return input.isObject() ? std::optional(input.object()) : std::nullopt;
    }
    if (body.value(u"segments"_s).isArray() && body.value(u"previousReview"_s).isObject())
        return body;
    return std::nullopt;
}

QString shortened(QString text)
{
    text = text.simplified();
    return text.size() > pointCharacters ? QString(text.left(pointCharacters - 1) + u'…') : text;
}

// A point of the earlier review as the model returns it: without the stored id.
QJsonObject kept(QJsonObject item, bool action)
{
    item.remove(u"id"_s);
    if (action) {
        for (const QString &key : {u"assigneeSpeakerID"_s, u"dueText"_s}) {
            if (!item.contains(key))
                item.insert(key, QJsonValue::Null);
        }
    }
    return item;
}

bool reads(const QString &text, std::initializer_list<QStringView> words)
{
    const QString lower = u' ' + text.toLower() + u' ';
    return std::any_of(words.begin(), words.end(), [&](QStringView word) { return lower.contains(word); });
}

} // namespace

std::optional<QByteArray> meetingReviewReply(const ReceivedRequest &request, const QByteArray &route)
{
    if (route != "ai/summary" || request.method != "POST")
        return std::nullopt;
    const std::optional<QJsonObject> input = sectionInput(QJsonDocument::fromJson(request.body).object());
    if (!input)
        return std::nullopt;
    const bool structured = input->value(u"structured"_s).toBool();
    const QJsonObject previous = input->value(u"previousReview"_s).toObject();

    QJsonArray summary, decisions, actions;
    for (const QJsonValue &item : previous.value(u"summary"_s).toArray())
        summary.append(kept(item.toObject(), false));
    for (const QJsonValue &item : previous.value(u"decisions"_s).toArray())
        decisions.append(kept(item.toObject(), false));
    for (const QJsonValue &item : previous.value(u"actions"_s).toArray())
        actions.append(kept(item.toObject(), true));

    // One long turn comes in several pieces under one id: a point cites it once.
    QStringList said;
    QJsonArray cited;
    QSet<QString> seen;
    for (const QJsonValue &value : input->value(u"segments"_s).toArray()) {
        const QJsonObject piece = value.toObject();
        const QString id = piece.value(u"id"_s).toString();
        const QString text = piece.value(u"text"_s).toString().simplified();
        if (text.isEmpty())
            continue;
        said.append(text);
        if (!seen.contains(id) && cited.size() < citedPerPoint) {
            seen.insert(id);
            cited.append(id);
        }
        const QJsonArray one{id};
        if (reads(text, {u" decided ", u" agreed ", u" we will go with "})) {
            decisions.append(QJsonObject{{u"text"_s, shortened(text)}, {u"segmentIDs"_s, one}});
        } else if (reads(text, {u" will ", u" i'll ", u" to do "})) {
            // Only a turn in the speaker's own first person is that speaker's commitment.
            const QJsonValue speaker = piece.value(u"speakerID"_s);
            const bool own = speaker.isString() && reads(text, {u" i will ", u" i'll "});
            actions.append(QJsonObject{{u"assigneeSpeakerID"_s, own ? speaker : QJsonValue::Null},
                                       {u"dueText"_s, QJsonValue::Null},
                                       {u"segmentIDs"_s, one},
                                       {u"text"_s, shortened(text)}});
        }
    }
    if (!cited.isEmpty()) {
        const int section = input->value(u"section"_s).toInt();
        QJsonObject point{{u"segmentIDs"_s, cited}, {u"text"_s, QString(u"Discussed: "_s + shortened(said.join(u' ')))}};
        if (structured) {
            point.insert(u"kind"_s, u"topic"_s);
            point.insert(u"title"_s, QString(u"Part "_s + QString::number(section)));
        }
        summary.append(point);
    }
    const qsizetype items = summary.size() + decisions.size() + actions.size();
    if (items > 500)
        return ServiceReplies::refusal(413, "too-many-notes");

    const QJsonObject review{{u"actions"_s, actions}, {u"decisions"_s, decisions}, {u"summary"_s, summary}};
    const QJsonObject text{{u"type"_s, u"output_text"_s},
                           {u"text"_s, QString::fromUtf8(QJsonDocument(review).toJson(QJsonDocument::Compact))}};
    const QJsonObject message{{u"type"_s, u"message"_s},
                              {u"role"_s, u"assistant"_s},
                              {u"status"_s, u"completed"_s},
                              {u"content"_s, QJsonArray{text}}};
    return ServiceReplies::reply(200, {{u"model"_s, u"quenmar-relay-notes"_s},
                                       {u"output"_s, QJsonArray{message}},
                                       {u"status"_s, u"completed"_s}});
}

} // namespace quenmar::testing
