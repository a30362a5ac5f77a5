// The loopback relay's answer to a question about a meeting.
#pragma once

#include <QByteArray>

#include <optional>

namespace quenmar::testing {

// For "ai/question": the turn that shares the most words with the question, quoted with its
// speaker and time in a completed response envelope; nothing for other routes or a request
// without a question and turns.
std::optional<QByteArray> meetingQuestionReply(const QByteArray &route, const QByteArray &body);

} // namespace quenmar::testing
