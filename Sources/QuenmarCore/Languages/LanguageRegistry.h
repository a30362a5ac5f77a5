#pragma once

#include "QuenmarCore/Languages/LanguageInfo.h"

#include <QList>

namespace quenmar::LanguageRegistry {

// The 62 languages offered as hints, in picker order.
const QList<LanguageInfo> &all();

} // namespace quenmar::LanguageRegistry
