#pragma once

#include "QuenmarCore/History/DictationSummary.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <stop_token>

namespace quenmar {

// Summarises one saved dictation of any length section by section through the account
// service's summary relay: each section goes with the summary of the one before, so the answer to
// the last section has seen the whole text. Holds no state; failures leave the dictation and any
// earlier summary untouched.
class DictationSummarizer
{
public:
    static constexpr qsizetype maximumTextUnits = 1'500'000; // UTF-16
    static constexpr qsizetype maximumSectionUnits = 20'000;
    static constexpr qsizetype preferredCutUnits = 15'000;
    static constexpr qsizetype maximumBodyBytes = 262'144;

    // From a request body to the answer's body; callable from any thread. May throw a
    // RetrySafeFailure to ask for one more attempt.
    using Send = std::function<QCoro::Task<QByteArray>(QByteArray)>;

    // The generation time; the current time unless a test stands in its own.
    std::function<Date()> now = &Date::now;

    QCoro::Task<DictationSummary> summarize(QString text, Send send, std::stop_token stop = {}) const;

    // The text cut into sections, joined they give it back exactly.
    static QList<QString> sections(const QString &text);
    static QByteArray requestBody(qsizetype section, qsizetype total, const QString &text, const QString &previous);
    // The summary text and model of one answer; every defect throws the incomplete-or-invalid
    // sentence.
    static std::pair<QString, QString> readAnswer(const QByteArray &body);
};

} // namespace quenmar
