#pragma once

#include "QuenmarCore/History/TranscriptSegment.h"
#include "QuenmarCore/Support/TextMemo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Microphone turns of a meeting that only repeat what the system audio played at about the same
// time (the other participants heard through loudspeakers).
namespace quenmar::EchoTextMatch {

inline constexpr qsizetype minimumTokens = 4;
inline constexpr double windowAfterSeconds = 1.0;  // the microphone turn may start this long after the system turn ends
inline constexpr double windowBeforeSeconds = 0.3; // and end this long before it starts
inline constexpr double echoShare = 0.8;

// The segments in the same order, with `echo` set on every undecided microphone turn whose words
// are for the most part words of the system turns around it.
// `memo` keeps each text's words from one call to the next.
QList<TranscriptSegment> flag(const QList<TranscriptSegment> &segments, TextMemo<QStringList> *memo = nullptr);

// The words of a text as the match compares them: compatibility-composed, case and accent folded,
// contractions spelled out, grouped digits joined and spoken numbers written as digits.
QStringList tokens(QStringView text);

} // namespace quenmar::EchoTextMatch
