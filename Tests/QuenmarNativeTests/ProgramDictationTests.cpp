// The real program dictating on its private desktop: the key held or tapped, Ctrl+Shift+Space,
// Escape and a sound server that goes away, each read through the program's accessible statuses.
#include "ProgramFixture.h"

#include <iostream>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The default dictation key held through a spoken sentence: the real program captures from the
// private sound server, recognises on this computer and walks its statuses from the audio's start
// to finishing; the next press starts the next dictation.
TEST_F(RealProgram, RightCtrlHeldWhileASentencePlaysDictates)
{
    PulseAudioTestServer *sound = DesktopSession::instance()->soundServer();
    ASSERT_NE(sound, nullptr);
    // A fresh monitor stream may lose its first two seconds: the sentence starts later than that.
    const QString sentence =
        PulseAudioTestServer::spokenSentence(m_folder.path(), QStringLiteral("please open the window in the kitchen"), 2.5);
    ASSERT_FALSE(sentence.isEmpty());
    // Assistive technologies on, as a user of dictation into other programs turns them on.
    ASSERT_TRUE(Accessibility::enable());
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }, 30s));

    QStringList statuses;
    const auto note = [&] {
        const std::optional<QString> status = Accessibility::showing(quenmar.pid(), [](const QString &name) {
            return name == u"Starting audio…" || name.startsWith(u"Dictating for ") || name == u"Finishing transcript…";
        });
        if (status && (statuses.isEmpty() || statuses.last() != *status))
            statuses.append(*status);
        return status;
    };
    const auto listening = [&] { return note() && statuses.last().startsWith(u"Dictating for "); };
    const auto pressed = std::chrono::steady_clock::now();
    x.key(XK_Control_R, true);
    ASSERT_TRUE(eventually(listening, 30s)) << statuses.join(u" → "_s).toStdString();
    const auto heard = std::chrono::steady_clock::now();
    std::cout << "key press to listening: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(heard - pressed).count() << " ms\n";
    std::unique_ptr<ChildProcess> playing = sound->play(sentence);
    if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty()) {
        eventually([] { return false; }, 3s); // into the sentence
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QString::fromLocal8Bit(shots) + u"/dictation-listening.png"_s});
    }
    EXPECT_TRUE(eventually([&] {
        note();
        return playing->waitForExit(0ms);
    }, 30s));
    x.key(XK_Control_R, false);
    EXPECT_TRUE(eventually([&] { return note() && statuses.last() == u"Finishing transcript…"; }, 30s))
        << statuses.join(u" → "_s).toStdString();
    std::cout << "statuses: " << statuses.join(u" → "_s).toStdString() << "\n";
    EXPECT_TRUE(statuses.first() == u"Starting audio…" || statuses.first().startsWith(u"Dictating for "))
        << statuses.join(u" → "_s).toStdString();

    // Once that dictation has ended, the key starts another one.
    EXPECT_TRUE(eventually([&] {
        x.key(XK_Control_R, true);
        const bool again = eventually(listening, 2s);
        x.key(XK_Control_R, false);
        return again;
    }, 60s)) << statuses.join(u" → "_s).toStdString();
}

} // namespace
