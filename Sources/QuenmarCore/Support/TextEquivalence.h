#pragma once

#include <QStringView>

namespace quenmar::Text {

// True when the two texts are canonically equivalent (equal after NFC): "Café" typed with U+00E9
// and with "e" + U+0301. Identical texts are compared unit by unit only.
bool canonicallyEquivalent(QStringView a, QStringView b);

} // namespace quenmar::Text
