/*
 * Turns failures into comparable text and builds valid sample notes for the sync tests. A check
 * runs inside issueOf, which maps what it throws to one sentence, so a table can hold the expected
 * text of success and failure alike. The note builders share id, so segments, speakers and
 * insights refer to one another by small integers, and a test can start from a valid note and
 * spoil one field.
 */
#pragma once

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/SyncMerge.h"
#include "QuenmarSync/SyncNoteDocument.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quenmar::testing {

// The sentence a check fails with, or "" when it passes; any other kind of failure is named so.
template<typename F>
QString issueOf(F &&check)
{
    try {
        check();
    } catch (const NativeIssue &issue) {
        // An issue marked unreachable fails the test even when its sentence matches; EXPECT_FALSE
        // records that and lets the return go on.
        EXPECT_FALSE(issue.unreachable());
        return issue.message();
    } catch (const SyncMerge::Conflict &conflict) {
        return QStringLiteral("conflict: ") + conflict.field();
    } catch (const SyncHTTPFailure &failure) {
        return failure.localizedDescription();
    } catch (const DecodingError &) {
        return QStringLiteral("decoding error");
    } catch (const std::exception &error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return {};
}

inline QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(SYNC_FIXTURES "/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    // EXPECT_TRUE does not leave the function, so a file that failed to open gives empty bytes
    // here.
    return file.readAll();
}

// Decodes after a parse, as every reply is read.
template<typename T>
T decoded(const QByteArray &bytes)
{
    return T::readJson(Json::parse(bytes).root());
}

inline QUuid id(int n)
{
    // Pads n to twelve decimal digits: id(9) ends in 000000000009 and id(101) in 000000000101.
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

inline SyncNoteContent::Segment turn(int n, qint64 startMs, QString text)
{
    SyncNoteContent::Segment segment;
    segment.id = id(n);
    segment.startMs = startMs;
    // A turn lasts one second, so turn(1, 0) ends at 1000 ms, before turn(2, 2000) begins.
    segment.endMs = startMs + 1000;
    segment.text = std::move(text);
    return segment;
}

inline SyncNoteContent::Speaker voice(int n, QString name)
{
    return {id(n), std::move(name), std::nullopt, std::nullopt, std::nullopt};
}

// A valid meeting note of two turns and two voices.
inline SyncNoteContent meetingNote()
{
    SyncNoteContent content;
    content.title = QStringLiteral("Weekly sync");
    content.personalNotes = QStringLiteral("Bring the numbers.");
    content.segments = {turn(1, 0, QStringLiteral("Hello all.")), turn(2, 2000, QStringLiteral("Hi Ada."))};
    // Speaker ids must match the voices listed below; segments use 1 and 2, so no id is shared.
    content.segments[0].speakerID = id(101);
    content.segments[1].speakerID = id(102);
    content.speakers = {voice(101, QStringLiteral("Ada")), voice(102, QStringLiteral("Grace"))};
    content.source = QStringLiteral("desktop");
    content.recordedAt = QStringLiteral("2026-01-12T10:00:00Z");
    content.captureKind = CaptureMode::meeting;
    return content;
}

inline MeetingReview reviewOf(const SyncNoteContent &content)
{
    MeetingReview review;
    review.sourceRevision = 1;
    review.generatedAt = Date{789912400};
    review.model = QStringLiteral("notes-model");
    // The insight cites the first segment by id, so content must hold at least one segment.
    review.summary = {MeetingInsight{id(900), QStringLiteral("They said hello."), {content.segments[0].id},
                                     SummaryNoteKind::recap, std::nullopt}};
    return review;
}

// A valid dictation note of one turn.
inline SyncNoteContent dictationNote()
{
    SyncNoteContent content;
    content.title = QStringLiteral("Status");
    content.segments = {turn(1, 0, QStringLiteral("The draft is ready."))};
    content.source = QStringLiteral("desktop");
    content.recordedAt = QStringLiteral("2026-01-12T10:00:00.250Z");
    content.captureKind = CaptureMode::dictation;
    content.finalText = QStringLiteral("The draft is ready.");
    content.rawText = QStringLiteral("the draft is ready");
    return content;
}

} // namespace quenmar::testing
