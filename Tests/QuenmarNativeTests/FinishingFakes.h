#pragma once

#include "QuenmarNative/Base/TextRefining.h"

#include "QuenmarCore/Concurrency/CancellableWait.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace quenmar {

// The account's cloud-AI proxy as the cleanup requests see it. By default it answers every text in
// sentence case with a full stop; `replies` answers given texts with given texts, `failures`
// throws for them, and `hang` never answers until stopped.
struct FakeCloud final : CloudTextRefining
{
    std::exception_ptr error;
    QHash<QString, QString> replies;
    QHash<QString, std::exception_ptr> failures;
    bool hang = false;
    QStringList texts;
    int requests = 0;
    std::stop_source hanging;

    QCoro::Task<QByteArray> send(QByteArray request) override
    {
        ++requests;
        const QJsonObject body = QJsonDocument::fromJson(request).object();
        const QString asked = body.value(QStringLiteral("text")).toString();
        texts.append(asked);
        if (hang) {
            CancellableWait never(hanging.get_token());
            co_await never;
        }
        if (error)
            std::rethrow_exception(error);
        if (auto failure = failures.constFind(asked); failure != failures.cend())
            std::rethrow_exception(*failure);
        QString text = replies.value(asked, asked);
        if (!replies.contains(asked)) {
            if (!text.isEmpty())
                text[0] = text[0].toUpper();
            if (!text.endsWith(u'.'))
                text += u'.';
        }
        co_return reply(text);
    }

    static QByteArray reply(const QString &text)
    {
        const QString proposal = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact));
        const QJsonObject part{{QStringLiteral("type"), QStringLiteral("output_text")}, {QStringLiteral("text"), proposal}};
        return R"({"status":"completed","output":[{"type":"message","role":"assistant","status":"completed","content":[)"
            + QJsonDocument(part).toJson(QJsonDocument::Compact) + "]}]}";
    }
};

} // namespace quenmar
