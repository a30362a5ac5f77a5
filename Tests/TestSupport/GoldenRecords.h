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
        {QStringLiteral("meetingTranscript"), JsonWriter::write(meetingTranscript().toJson())},
        {QStringLiteral("dictationTranscript"), JsonWriter::write(dictationTranscript().toJson())},
        {QStringLiteral("everyFieldTranscript"), JsonWriter::write(everyFieldTranscript().toJson())},
        {QStringLiteral("everyFieldTranscriptPretty"), JsonWriter::write(everyFieldTranscript().toJson(), JsonWriter::Style::pretty)},
        {QStringLiteral("settings"), JsonWriter::write(settings().toJson())},
        {QStringLiteral("backupState"), JsonWriter::write(backupState().toJson())},
        {QStringLiteral("alertState"), JsonWriter::write(alertState().toJson())},
        {QStringLiteral("scratchpad"), JsonWriter::write(scratchpad().toJson())},
    };
}

} // namespace quenmar::GoldenRecords
