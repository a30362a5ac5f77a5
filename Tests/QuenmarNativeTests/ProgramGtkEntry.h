// The GTK 3 target native on a Wayland compositor, as the desktop program tests type into it, and
// how its words are compared with History.
#pragma once

#include "ProgramFixture.h"

#include <QRegularExpression>

#include <chrono>
#include <functional>

namespace quenmar::testing {

class GtkEntry
{
public:
    GtkEntry() : process(QStringLiteral("/usr/bin/python3"), {helperProgram("desktop_gtk_target.py")})
    {
        using namespace std::chrono_literals;
        ready = process.readLine(30s) == QByteArray("ready");
    }
    // Wide enough for a picture of a dictation's words.
    bool resize(int width, int height)
    {
        using namespace std::chrono_literals;
        process.write(QByteArray("size ") + QByteArray::number(width) + ' ' + QByteArray::number(height) + '\n');
        return process.readLine(5s) == QByteArray("ok");
    }
    // The entry takes the focus in its window. A compositor that did not activate the window when
    // it showed (mutter) is switched to with `switchTo` (the user's Alt+Tab), pressed again while
    // the window is not yet the active one (a busy GTK may answer late). The program finds the
    // user's field through the accessibility bus, so the focus counts once the bus says so.
    bool focus(const std::function<bool()> &switchTo = {}, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        using namespace std::chrono_literals;
        process.write("focus entry\n");
        if (process.readLine(5s) != QByteArray("ok"))
            return false;
        const bool switched = eventually([&] {
            return active() || (switchTo && switchTo() && eventually([&] { return active(); }, 2s));
        }, limit);
        return switched && eventually([&] {
            return Accessibility::focused(process.pid(), [](AtspiRole role, const QString &) { return role == ATSPI_ROLE_TEXT; });
        }, 30s);
    }
    QString text()
    {
        using namespace std::chrono_literals;
        process.write("get entry\n");
        const auto line = process.readLine(5s);
        return line && line->startsWith("text ") ? QString::fromUtf8(QByteArray::fromBase64(line->mid(5)))
                                                 : QStringLiteral("<no answer>");
    }
    bool active()
    {
        using namespace std::chrono_literals;
        process.write("active\n");
        return process.readLine(5s) == QByteArray("active yes");
    }
    // Its window as GTK drew it, under QUENMAR_SCREENSHOT_DIR: mutter has no screen grab for grim.
    void picture(const QString &name)
    {
        using namespace std::chrono_literals;
        if (const QString shots = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty()) {
            process.write("shot " + (shots + u'/' + name).toLocal8Bit() + '\n');
            process.readLine(5s);
        }
    }
    ChildProcess process;
    bool ready = false;
};

// The words of a text, lower-cased and without punctuation: how the entry and History are compared
// word for word.
inline QStringList words(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[^\\w']+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

} // namespace quenmar::testing
