/*
 * Tells new key holds from auto-repeats by comparing server times stored per keycode; press()
 * judges by what release() recorded, so events must come in the order the server sent them.
 */
#include "QuenmarDesktop/Linux/HeldShortcutKeys.h"

namespace quenmar {

bool HeldShortcutKeys::press(quint32 key, quint32 time)
{
    const auto found = m_keys.find(key);
    if (found == m_keys.end()) {
        m_keys.insert(key, Key{time, false, 0});
        return true;
    }
    // The unsigned subtraction survives the clock's wrap: a last press at 4294967000 and a new one
    // at 200 are 496 ms apart.
    Key &k = *found;
    // Without detectable auto-repeat a repeat is a release and a press at one server time.
    const bool repeat = k.releasePending ? !m_detectable && time == k.releasedAt
                                         : quint32(time - k.lastPress) <= m_repeatGapMs;
    k.lastPress = time;
    k.releasePending = false;
    return !repeat;
}

void HeldShortcutKeys::release(quint32 key, quint32 time)
{
    const auto found = m_keys.find(key);
    if (found == m_keys.end())
        return;
    found->releasePending = true;
    found->releasedAt = time;
}

void HeldShortcutKeys::grabEnded(quint32 key)
{
    m_keys.removeIf([key](const auto &entry) { return entry.key() != key; });
}

} // namespace quenmar
