#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct zwp_virtual_keyboard_v1;

namespace quenmar {

class WaylandConnection;

// A virtual keyboard of our own on the compositor's seat, with a keymap we upload: Ctrl, Shift, V
// and Insert for the paste shortcut, and any text typed through keys the keymap gives its
// characters. The compositor takes a new keymap before the first key that uses it (a roundtrip,
// then a short settle for the focused client to receive it). The compositor applies a virtual
// keyboard's modifiers only from its own request, never from its modifier keys, so the shortcut's
// Ctrl goes out both ways.
class WaylandKeyboard
{
public:
    // Linux input key codes of the paste keymap.
    static constexpr quint32 leftControl = 29;
    static constexpr quint32 leftShift = 42;
    static constexpr quint32 v = 47;
    static constexpr quint32 insert = 110;

    explicit WaylandKeyboard(WaylandConnection *connection);
    ~WaylandKeyboard();

    // The shared one on this compositor, on a connection of its own; none where it offers no
    // virtual keyboard. After the compositor refused a keymap (it then closes that connection) the
    // next call makes a new one.
    static WaylandKeyboard *shared();

    // Gives the compositor this keymap; false when it refused it or went away.
    bool upload(const QByteArray &keymap);

    // One key of the paste keymap, down or up; a modifier key also sets the modifiers.
    bool key(quint32 code, bool down);
    // Types the text through a keymap that holds its characters; false when the compositor went
    // away or refused the keymap.
    bool type(const QString &text);

    // The keymap text holding these keysyms on the typing keys, from key code 8 + `firstTypingKey`.
    static QByteArray keymap(const QList<quint32> &typingKeysyms);
    // The keysym that types one character (a code point): Latin-1 and ASCII by their own, the
    // rest through the Unicode range; line feed and tab by their keys.
    static quint32 keysym(char32_t character);
    static constexpr quint32 firstTypingKey = 120;
    static constexpr int typingKeys = 255 - 8 - int(firstTypingKey);

private:
    void send(quint32 code, bool down);
    void modifiers(quint32 depressed);

    WaylandConnection *m_connection;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    QByteArray m_keymap;
    quint32 m_modifiers = 0;
};

} // namespace quenmar
