#pragma once

// The stored bytes of the shared record fixtures, as the golden files under
// Tests/QuenmarCoreTests/Golden hold them: a codec change that alters a record's bytes shows up
// against them byte for byte.

#include <TestSupport/RecordFixtures.h>

#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QList>
#include <utility>

namespace quenmar::GoldenRecords {

inline QList<std::pair<QString, QByteArray>> all()
{
    using namespace RecordFixtures;
    return {
        {QStringLiteral("meetingTranscript"), Json::write(meetingTranscript())},
        {QStringLiteral("dictationTranscript"), Json::write(dictationTranscript())},
        {QStringLiteral("everyFieldTranscript"), Json::write(everyFieldTranscript())},
        {QStringLiteral("everyFieldTranscriptPretty"), Json::write(everyFieldTranscript(), Json::Style::pretty)},
        {QStringLiteral("settings"), Json::write(settings())},
        {QStringLiteral("backupState"), Json::write(backupState())},
        {QStringLiteral("alertState"), Json::write(alertState())},
        {QStringLiteral("scratchpad"), Json::write(scratchpad())},
    };
}

} // namespace quenmar::GoldenRecords
