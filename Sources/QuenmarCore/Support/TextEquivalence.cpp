#include "QuenmarCore/Support/TextEquivalence.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <algorithm>

namespace quenmar::Text {
namespace {

// Below U+0300 every character is its own NFC form and composes with nothing before it, so two
// different texts made only of those are never equivalent.
bool composesNothing(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; });
}

} // namespace

bool canonicallyEquivalent(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    if (composesNothing(a) && composesNothing(b))
        return false;
    return nfc(a) == nfc(b);
}

} // namespace quenmar::Text
