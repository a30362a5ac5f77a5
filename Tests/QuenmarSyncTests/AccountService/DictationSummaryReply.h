#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace quenmar::testing {

// The relay's answer to one section of a dictation summary: the section's first sentence, after
// the summary of the sections before it, in the language model's answer envelope.
QByteArray dictationSummaryReply(const QJsonObject &request);

} // namespace quenmar::testing
