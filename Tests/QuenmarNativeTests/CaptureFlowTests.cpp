// The Dictation page in the workspace window in this process on the private desktop, over the real
// model with the real on-device speech layer and store: every check finds its widget by objectName
// and compares its text whole.
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "InProcessMeeting.h"

#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Window/WorkspaceView.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A dictation of a spoken sentence, then the language banner set through the model as the
// dictation's language check sets it: "Not now" keeps the language, "Switch" saves the suggested
// one, which the on-device recogniser of this computer then turns down in the page's own words.
TEST_F(InProcessMeeting, TheLanguageBannerKeepsOrSwitchesTheLanguageOfTheNextDictation)
{
    ModelRig rig([](Services &s) {
        const QString folder = SpeechAssets::defaultModelFolder();
        s.capture = std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system(folder));
        s.supportedLocales = [engine = pocketSphinxSpeech(folder)]() -> QCoro::Task<QStringList> {
            co_return CaptureCoordinator::supportedLocales(engine);
        };
    });
    AppModel &model = *rig.model;
    model.installTranscriptFinishing();
    rig.load();
    NativeSettings settings = model.settings();
    settings.intelligentCleanup = false;
    model.setSettings(settings);
    ASSERT_EQ(model.display().status, u"Ready · on-device recognition"_s) << model.error().value_or(QString()).toStdString();
    ASSERT_EQ(model.settings().localeIdentifier, u"en-US"_s);

    WorkspaceView view(&model);
    view.resize(1120, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto shown = [&](const QString &name) -> QWidget * {
        QWidget *w = view.findChild<QWidget *>(name);
        return w && w->isVisible() ? w : nullptr;
    };
    const auto text = [&](const QString &name) {
        const auto *label = qobject_cast<QLabel *>(shown(name));
        return label ? label->text() : QString();
    };
    const auto press = [&](const QString &name) {
        auto *button = qobject_cast<QAbstractButton *>(shown(name));
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    };

    press(u"capture.toggle"_s);
    ASSERT_TRUE(running([&] { return model.display().phase == u"listening"; }, 20s))
        << model.display().phase.toStdString() << " / " << model.error().value_or(QString()).toStdString();
    play(mine, u"micfeed"_s);
    ASSERT_TRUE(running([&] { return !model.display().partial.trimmed().isEmpty(); }, 30s));
    press(u"capture.toggle"_s);
    ASSERT_TRUE(running([&] { return model.display().phase == u"idle" && !model.historyState().history.isEmpty(); }, 30s))
        << model.display().phase.toStdString() << " / " << model.error().value_or(QString()).toStdString();

    const LanguageDetection::Suggestion german{u"de"_s, u"de-DE"_s};
    const QString offer = u"This sounded like German. Use German (Germany) for your next dictation? The current recording "
                          u"continues in English (United States)."_s;

    model.setLanguageSuggestion(german);
    ASSERT_TRUE(running([&] { return shown(u"dictation.language-suggestion"_s) != nullptr; }, 5s));
    EXPECT_EQ(text(u"dictation.language-text"_s), offer);
    // The banner's layout settles over a few passes of the event loop before the picture.
    EXPECT_TRUE(running([&] { return shown(u"dictation.language-text"_s)->width() > 200; }, 5s));
    if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty())
        view.grab().save(QString::fromLocal8Bit(shots) + u"/capture-language-banner-desktop.png"_s);
    press(u"dictation.language-dismiss"_s);
    EXPECT_TRUE(running([&] { return !shown(u"dictation.language-suggestion"_s); }, 5s));
    EXPECT_EQ(model.historyState().languageSuggestion, std::nullopt);
    EXPECT_EQ(model.settings().localeIdentifier, u"en-US"_s);

    model.setLanguageSuggestion(german);
    ASSERT_TRUE(running([&] { return shown(u"dictation.language-switch"_s) != nullptr; }, 5s));
    press(u"dictation.language-switch"_s);
    EXPECT_EQ(model.settings().localeIdentifier, u"de-DE"_s);
    EXPECT_TRUE(running([&] { return !shown(u"dictation.language-suggestion"_s); }, 5s));
    // Saved in the profile's store, and checked by the recogniser installed here, which has English only.
    const QString refusal = u"The on-device model does not support the selected language on this computer."_s;
    EXPECT_TRUE(running([&] { return model.error() == refusal; }, 20s)) << model.error().value_or(QString()).toStdString();
    EXPECT_EQ(model.display().status, u"Speech setup needed"_s);
    EXPECT_FALSE(model.canStartRecording(CaptureMode::dictation));
    if (const std::shared_ptr<KeptTask> saving = model.settingsSaveTask())
        runUntilDone(saving->finished(), 20s);
    EXPECT_EQ(runUntilDone(model.store()->snapshot(), 5s).settings.localeIdentifier, u"de-DE"_s);
}

} // namespace
