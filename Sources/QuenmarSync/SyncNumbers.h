#pragma once

#include "QuenmarCore/Support/JsonValue.h"

namespace quenmar::SyncNumbers {

// A count or revision as a whole signed 64-bit number: anything else does not decode. The range
// the document allows is its own check, so that 2^53 reaches that check's sentence.
qint64 wholeNumber(const Json::Value &value);

} // namespace quenmar::SyncNumbers
