#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/TextFormatting.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// One timed stretch of a transcript. Unlike the record's own overlays, a segment's formatting is
// carried as is: reading does not check it against `text`.
struct TranscriptSegment
{
    QUuid id;
    QString text;
    double start = 0;    // seconds from the start of the recording
    double duration = 0; // seconds
    std::optional<AudioChannel> channel;
    std::optional<QUuid> speakerID;
    std::optional<TextFormatting> formatting;
    // true: system audio picked up again by the microphone; false: the user said it is not an
    // echo; absent: never flagged.
    std::optional<bool> echo;

    // Echoes stay in the record; whoever shows or exports text decides what to do with them.
    bool audible() const { return echo != true; }
    double end() const { return start + duration; }

    void writeJson(Json::Writer &w) const;
    static TranscriptSegment readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const TranscriptSegment &, const TranscriptSegment &); // texts by canonical equivalence
};

} // namespace quenmar
