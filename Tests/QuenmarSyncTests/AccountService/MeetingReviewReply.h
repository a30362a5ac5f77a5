#pragma once

// The relay's meeting notes: a review of the section asked about, in the shape the model answers.
#include "TestAccountService.h"

namespace quenmar::testing {

// The answer to an `ai/summary` request for meeting notes (a section's input, or the same input
// wrapped in a "meeting_review" request); none for any other request.
std::optional<QByteArray> meetingReviewReply(const ReceivedRequest &request, const QByteArray &route);

} // namespace quenmar::testing
