// Voice rewrite in the real program: signed in to the loopback account service, with online speech
// through its speech relay, the rewrite shortcut takes the selection in the Qt target, the relay
// hears the instruction, the account's rewrite answers, and Replace and Undo change the target
// only through the desktop layer.
#include "ProgramOnlineSpeech.h"
#include "ProgramTargetField.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString listeningStatus =
    u"Listening. Say how to change the selected text, then press the shortcut again or choose Finish."_s;

class ProgramRewrite : public OnlineSpeechProgram
{
protected:
    void adjust(NativeSettings &settings) const override { settings.rewriteShortcut = RewriteShortcut::commandShiftR; }

    void shortcut() { x.chord({XK_Control_L, XK_Shift_L, XK_r}); }

    // The shortcut works once the program has read its settings: pressed until the panel appears,
    // which then listens.
    void startRewrite(Program &quenmar)
    {
        ASSERT_TRUE(eventually([&] {
            shortcut();
            return eventually([&] { return Accessibility::shows(quenmar.pid(), u"Rewrite selection"_s); }, 3s);
        }, 30s)) << says(quenmar.pid());
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), listeningStatus); }, 10s))
            << says(quenmar.pid());
    }

    // The desktop with the target's window raised beside the panel (no window manager here),
    // drawn once a round trip to the target has passed its repaint.
    void screenshot(TargetField &target, const QString &name)
    {
        const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR");
        if (shots.isEmpty())
            return;
        for (const auto &[w, parent] : x.windowsOf(target.pid()))
            if (parent == DefaultRootWindow(x.display()) && x.viewable(w)) {
                XMoveWindow(x.display(), w, 560, 440);
                XRaiseWindow(x.display(), w);
            }
        XSync(x.display(), 0);
        target.text();
        QProcess::execute(u"import"_s, {u"-window"_s, u"root"_s, QString::fromLocal8Bit(shots) + u'/' + name});
    }
};

TEST_F(ProgramRewrite, ASelectionInAQtFieldIsRewrittenReplacedAndUndone)
{
    m_relayScript.hear(u"Make it upper case."_s);
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    ASSERT_TRUE(qt.set("line", u"hello world and more"_s));
    Program quenmar(profile(), m_origin);
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(qt.focus(x)) << "the Qt target did not take the focus";
    ASSERT_TRUE(qt.select("line", 6, 5));

    // The first press reads the selection and listens; the second ends the instruction.
    startRewrite(quenmar);
    screenshot(qt, u"rewrite-panel-program-listening.png"_s);
    EXPECT_TRUE(qt.holdsFocus(x)) << "the panel took the focus from the target";
    shortcut();

    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"WORLD"_s); }, 20s)) << says(quenmar.pid());
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), u"world"_s)) << "the original is not shown beside the new text";
    EXPECT_EQ(m_service.requestCount("/api/v1/quenmar/ai/rewrite"), 1);
    const QJsonObject asked = QJsonDocument::fromJson(m_service.requests().constLast().body).object();
    EXPECT_EQ(asked.value(u"instruction"_s).toString(), u"Make it upper case."_s);
    EXPECT_EQ(asked.value(u"text"_s).toString(), u"world"_s);
    EXPECT_EQ(qt.text(), u"hello world and more"_s) << "changed before Replace";
    screenshot(qt, u"rewrite-panel-program-review.png"_s);

    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Replace"_s));
    EXPECT_TRUE(eventually([&] { return qt.text() == u"hello WORLD and more"_s; }, 10s)) << qt.text().toStdString();
    ASSERT_TRUE(eventually([&] {
        return Accessibility::showing(quenmar.pid(), [](const QString &name) { return name.startsWith(u"Replaced in "); })
            .has_value();
    })) << says(quenmar.pid());
    screenshot(qt, u"rewrite-panel-program-replaced.png"_s);

    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Undo"_s));
    EXPECT_TRUE(eventually([&] { return qt.text() == u"hello world and more"_s; }, 10s)) << qt.text().toStdString();
    EXPECT_TRUE(eventually([&] {
        return !Accessibility::showing(quenmar.pid(), [](const QString &name) { return name.startsWith(u"Replaced in "); });
    })) << "the panel stayed after the undo";
}

// The account refuses the rewrite: the panel says why, and the target keeps its text.
TEST_F(ProgramRewrite, ARefusedRewriteLeavesTheTargetUnchanged)
{
    m_relayScript.hear(u"Make it upper case."_s);
    m_service.rewriteRejection = u"number-change"_s;
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    ASSERT_TRUE(qt.set("line", u"call me at 5"_s));
    Program quenmar(profile(), m_origin);
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(qt.focus(x)) << "the Qt target did not take the focus";
    ASSERT_TRUE(qt.select("line", 0, 12));
    startRewrite(quenmar);
    shortcut();
    const QString refused = u"The rewrite changed a number, so Quenmar did not use it. Name the number in your instruction "
                            "if you meant to change it. Your text is unchanged."_s;
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), refused); }, 20s)) << says(quenmar.pid());
    screenshot(qt, u"rewrite-panel-program-refused.png"_s);
    EXPECT_EQ(qt.text(), u"call me at 5"_s);
    EXPECT_EQ(m_service.requestCount("/api/v1/quenmar/ai/rewrite"), 1);
}

} // namespace
