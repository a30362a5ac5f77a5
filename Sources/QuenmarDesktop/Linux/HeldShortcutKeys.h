#pragma once

#include <QHash>

namespace quenmar {

// The shortcuts' keys as the X server sends them: a key held down repeats its press, with a
// release before each repeat at the same server time unless the server sends detectable
// auto-repeat. Only the press that starts a hold counts: a repeat never starts, finishes or
// cancels anything. Times are the server's milliseconds, which wrap.
class HeldShortcutKeys
{
public:
    // `repeatGapMs`: the longest quiet time within a hold, the server's repeat delay with room to
    // spare. A key heard as held for longer than that without a repeat was let go unheard.
    explicit HeldShortcutKeys(quint32 repeatGapMs = 1500)
        : m_repeatGapMs(repeatGapMs)
    {}

    // Whether this press starts a hold.
    bool press(quint32 key, quint32 time);
    void release(quint32 key, quint32 time);
    // Our grab ended with this key's release: the other keys held meanwhile are let go where the
    // focus is, unheard here.
    void grabEnded(quint32 key);
    // Every key up: the grabs changed.
    void clear() { m_keys.clear(); }
    void setRepeatGap(quint32 ms) { m_repeatGapMs = ms; }
    // The server sends repeats as presses alone: every release is the key going up.
    void setDetectableRepeat(bool detectable) { m_detectable = detectable; }

private:
    struct Key
    {
        quint32 lastPress = 0;
        bool releasePending = false; // a release heard, which a repeat at its time takes back
        quint32 releasedAt = 0;
    };
    QHash<quint32, Key> m_keys;
    quint32 m_repeatGapMs;
    bool m_detectable = false;
};

} // namespace quenmar
