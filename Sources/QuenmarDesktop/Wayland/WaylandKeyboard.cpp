#include "QuenmarDesktop/Wayland/WaylandKeyboard.h"

#include "QuenmarDesktop/Wayland/WaylandConnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QThread>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace quenmar {

namespace {

constexpr quint32 shiftMask = 1;
constexpr quint32 controlMask = 4;
constexpr quint32 keymapFormatXkbV1 = 1;
constexpr quint32 keyPressed = 1, keyReleased = 0;

quint32 milliseconds()
{
    return quint32(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

} // namespace

WaylandKeyboard::WaylandKeyboard(WaylandConnection *connection) : m_connection(connection)
{
    std::lock_guard guard(connection->lock());
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection->virtualKeyboards(),
                                                                         connection->seat());
}

WaylandKeyboard::~WaylandKeyboard()
{
    if (m_keyboard) {
        std::lock_guard guard(m_connection->lock());
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    }
}

WaylandKeyboard *WaylandKeyboard::shared()
{
    static std::unique_ptr<WaylandConnection> connection;
    static std::unique_ptr<WaylandKeyboard> keyboard;
    static bool offered = true;
    if (keyboard && !connection->broken())
        return keyboard.get();
    // The first time, or again after the compositor refused a keymap and closed the last one.
    keyboard.reset();
    connection.reset();
    if (!offered)
        return nullptr;
    connection = WaylandConnection::keyboardConnection();
    if (!connection)
        return nullptr;
    if (!connection->virtualKeyboards() || !connection->seat()) {
        offered = false; // this compositor offers none, now or later
        connection.reset();
        return nullptr;
    }
    keyboard = std::make_unique<WaylandKeyboard>(connection.get());
    return keyboard.get();
}

quint32 WaylandKeyboard::keysym(char32_t c)
{
    if (c == U'\n')
        return 0xff0d; // Return
    if (c == U'\t')
        return 0xff09; // Tab
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return quint32(c);
    return 0x01000000 + quint32(c);
}

QByteArray WaylandKeyboard::keymap(const QList<quint32> &typingKeysyms)
{
    QByteArray codes, symbols;
    for (qsizetype i = 0; i < typingKeysyms.size(); ++i) {
        const QByteArray name = "<T" + QByteArray::number(i) + '>';
        codes += "  " + name + " = " + QByteArray::number(8 + firstTypingKey + i) + ";\n";
        symbols += "  key " + name + " { [ 0x" + QByteArray::number(typingKeysyms.at(i), 16) + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"quenmar\" {\n"
           "  minimum = 8;\n  maximum = 255;\n"
           "  <LCTL> = " + QByteArray::number(8 + leftControl) + ";\n"
           "  <LFSH> = " + QByteArray::number(8 + leftShift) + ";\n"
           "  <AB04> = " + QByteArray::number(8 + v) + ";\n"
           "  <INS> = " + QByteArray::number(8 + insert) + ";\n"
           + codes +
           "};\n"
           "xkb_types \"quenmar\" { include \"complete\" };\n"
           "xkb_compatibility \"quenmar\" { include \"complete\" };\n"
           "xkb_symbols \"quenmar\" {\n"
           "  key <LCTL> { [ Control_L ] };\n"
           "  key <LFSH> { [ Shift_L ] };\n"
           "  key <AB04> { [ v, V ] };\n"
           "  key <INS> { [ Insert ] };\n"
           + symbols +
           "  modifier_map Control { <LCTL> };\n"
           "  modifier_map Shift { <LFSH> };\n"
           "};\n"
           "};\n";
}

bool WaylandKeyboard::upload(const QByteArray &text)
{
    if (!m_keyboard || m_connection->broken())
        return false;
    if (text == m_keymap)
        return true;
    const int fd = ::memfd_create("quenmar-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // The compositor maps it: the text and its terminating zero.
    const QByteArray bytes = text + '\0';
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
        ::close(fd);
        return false;
    }
    {
        std::lock_guard guard(m_connection->lock());
        zwp_virtual_keyboard_v1_keymap(m_keyboard, keymapFormatXkbV1, fd, quint32(bytes.size()));
    }
    ::close(fd);
    // The compositor has compiled it once it answers; the focused client gets it with the first
    // key, and a first key sent at once was seen lost: a moment for both to settle.
    if (!m_connection->roundtrip())
        return false;
    QThread::msleep(60);
    m_keymap = text;
    return !m_connection->broken();
}

void WaylandKeyboard::send(quint32 code, bool down)
{
    std::lock_guard guard(m_connection->lock());
    zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), code, down ? keyPressed : keyReleased);
}

void WaylandKeyboard::modifiers(quint32 depressed)
{
    m_modifiers = depressed;
    std::lock_guard guard(m_connection->lock());
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, depressed, 0, 0, 0);
}

bool WaylandKeyboard::key(quint32 code, bool down)
{
    // The paste keys live in every keymap we upload.
    if (m_keymap.isEmpty() && !upload(keymap({})))
        return false;
    const quint32 mask = code == leftControl ? controlMask : code == leftShift ? shiftMask : 0;
    if (mask && down)
        modifiers(m_modifiers | mask);
    send(code, down);
    if (mask && !down)
        modifiers(m_modifiers & ~mask);
    return m_connection->flush();
}

bool WaylandKeyboard::type(const QString &text)
{
    const QList<uint> points = text.toUcs4();
    qsizetype start = 0;
    while (start < points.size()) {
        // As many characters as the typing keys hold distinct keysyms, one keymap each.
        QList<quint32> keysyms;
        qsizetype end = start;
        while (end < points.size()) {
            const quint32 k = keysym(char32_t(points.at(end)));
            if (!keysyms.contains(k)) {
                if (keysyms.size() == typingKeys)
                    break;
                keysyms.append(k);
            }
            ++end;
        }
        if (!upload(keymap(keysyms)))
            return false;
        if (m_modifiers)
            modifiers(0);
        for (qsizetype i = start; i < end; ++i) {
            const quint32 code = firstTypingKey + quint32(keysyms.indexOf(keysym(char32_t(points.at(i)))));
            send(code, true);
            send(code, false);
            if (!m_connection->flush())
                return false;
        }
        start = end;
    }
    return m_connection->roundtrip();
}

} // namespace quenmar
