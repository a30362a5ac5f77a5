#pragma once

#include <QLoggingCategory>

namespace quenmar {

// The core's own messages: broken invariants, failures that were handled but must not go unseen.
// Turned on and off like any Qt category (QT_LOGGING_RULES="quenmar.core.debug=true").
Q_DECLARE_LOGGING_CATEGORY(coreLog)

} // namespace quenmar
