/*
 * Runs a practice sheet that is offered at most once per settings store. start() either writes a
 * mark that rules the sheet out or subscribes to the model, whose changes then pass through
 * evaluate() to settle(). The first idle moment shows the sheet, and the first busy moment after
 * that ends it through finish(). Practice words come from a separate EditorDictation, as a preview
 * while it runs and as delivered text afterwards. The readiness rows are worked out afresh on
 * request, and changed() tells listeners when to ask again.
 */
#include "QuenmarNative/Model/FirstRunTryout.h"

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"

#include <QSettings>

namespace quenmar {

using namespace Qt::StringLiterals;

FirstRunTryout::FirstRunTryout(AppModel *model, QSettings *defaults, std::unique_ptr<EditorDictation> dictation,
                               QObject *parent)
    : QObject(parent), m_model(model), m_defaults(defaults), m_dictation(std::move(dictation))
{
    // A null argument is replaced, so the other methods can use m_dictation without a check.
    if (!m_dictation)
        m_dictation = std::make_unique<EditorDictation>();
    connect(m_dictation.get(), &EditorDictation::changed, this, &FirstRunTryout::changed);
}

FirstRunTryout::~FirstRunTryout()
{
    // Harmless if start() never connected, since disconnecting a default Connection does nothing.
    disconnect(m_observation);
}

void FirstRunTryout::start(bool firstInstall)
{
    // Only the presence of the key counts, so "shown" and "skipped" both block the sheet. With no
    // settings store there is nowhere to keep the mark, and nothing is offered.
    if (!m_defaults || m_defaults->contains(shownKey))
        return;
    if (!firstInstall || !m_model) {
        m_defaults->setValue(shownKey, u"skipped"_s);
        return;
    }
    // Has to be set before evaluate() runs, because settle() shows the sheet only while it is
    // true.
    m_pending = true;
    m_observation = connect(m_model, &AppModel::changed, this, &FirstRunTryout::evaluate);
    // The model may already be idle and emit no change for a while, so the state is checked once
    // by hand.
    evaluate();
}

void FirstRunTryout::evaluate()
{
    if (!m_model)
        return;
    const AppModel &m = *m_model;
    settle(m.display().phase == "idle"_L1 && !m.recordingPresentation() && !m.display().hidden);
}

void FirstRunTryout::settle(bool idle)
{
    // Being busy has two meanings. Launched during a recording, the sheet is not visible yet, so
    // m_pending stays set and a later idle moment shows it. Once it is visible, the same busy
    // state closes it.
    if (!idle) {
        if (m_visible)
            finish();
        return;
    }
    if (m_pending && !m_visible) {
        m_pending = false;
        // Marked at the moment it shows, before the user does anything.
        if (m_defaults)
            m_defaults->setValue(shownKey, u"shown"_s);
        m_visible = true;
        Q_EMIT changed();
    }
}

void FirstRunTryout::finish()
{
    // Both flags drop before the dictation is cancelled, so a listener woken during the cancel
    // already finds the sheet closed and practice() empty.
    m_pending = false;
    m_visible = false;
    disconnect(m_observation);
    m_dictation->cancel();
    m_delivered.clear();
    Q_EMIT changed();
}

void FirstRunTryout::startPractice()
{
    // Both the model and the practice dictation have to be idle, so a second press during a
    // practice does nothing.
    if (!m_model || m_model->display().phase != "idle"_L1 || m_dictation->state() != EditorDictation::State::idle)
        return;
    m_delivered.clear();
    // Weak, so words delivered after this object has gone are dropped and do not touch freed
    // memory.
    const QPointer<FirstRunTryout> self(this);
    // Nothing of the practice reaches the history, another app or the cloud.
    m_dictation->start(m_model->settings(), std::nullopt, [] { return true; }, [self](const QString &text) {
        if (self) {
            // Replaces the earlier text and does not append to it, so the last delivery is what
            // practice() shows.
            self->m_delivered = text;
            Q_EMIT self->changed();
        }
    });
    Q_EMIT changed();
}

QString FirstRunTryout::practice() const
{
    if (!m_visible)
        return {};
    return m_dictation->state() != EditorDictation::State::idle ? m_dictation->preview() : m_delivered;
}

bool FirstRunTryout::micProved() const
{
    // Words in the running preview already count as proof. An error overrides them, and closing
    // the sheet takes the proof away because practice() is then empty.
    return !m_dictation->error() && !practice().isEmpty();
}

QString FirstRunTryout::subtitle() const
{
    if (!m_model)
        return {};
    // On Wayland no key is named before the desktop gave one.
    const QString key = m_model->dictationKeyLabel();
    return u"Say a sentence to check the microphone, the accessibility switch and "_s
        + (key.isEmpty() ? u"the dictation key"_s : key) + u" before your first real dictation."_s;
}

QList<TryoutCheck> FirstRunTryout::checks() const
{
    if (!m_model)
        return {};
    const AppModel &m = *m_model;
    const QString label = m.dictationKeyLabel();
    const std::optional<ShortcutReadiness> reason = m.dictationShortcutReason();
    // Where the desktop hears the key (Wayland) the switch does not give it: the shortcut row says
    // how to bind it, and the switch row is about the words alone.
    const bool accessibilityMissing = reason == ShortcutReadiness::accessibilityMissing && !m.keyIsTheDesktops();
    // Without the desktop service the value falls back to accessibility, which leads to the paste
    // sentence in the last branch below.
    const DesktopWaysState::Words words = m.services().desktopWays ? m.services().desktopWays->state().words
                                                                   : DesktopWaysState::Words::accessibility;
    QList<TryoutCheck> out;

    // The error is tested first, so it wins over words heard earlier. An empty passed value means
    // not decided yet.
    if (const std::optional<QString> &error = m_dictation->error())
        out.append({TryoutCheck::Item::microphone, false, *error, microphoneFix});
    else if (micProved())
        out.append({TryoutCheck::Item::microphone, true, u"Quenmar heard you."_s, std::nullopt});
    else
        out.append({TryoutCheck::Item::microphone, std::nullopt, u"Press Start and say a sentence."_s, std::nullopt});

    // The key may be heard without the accessibility switch, but nothing goes into another app's
    // field while it is off (the desktop's own IsEnabled, not whether our window is readable): the
    // row follows the switch as well as the key.
    if (accessibilityMissing)
        out.append({TryoutCheck::Item::accessibility, false, AppModel::dictationShortcutReasonSentence(*reason),
                    u"Set up "_s + label});
    else if (m.accessibilitySwitchNeeded())
        out.append({TryoutCheck::Item::accessibility, false,
                    AppModel::dictationShortcutReasonSentence(ShortcutReadiness::accessibilityMissing),
                    u"Turn on accessibility"_s});
    else if (words == DesktopWaysState::Words::copyOnly)
        out.append({TryoutCheck::Item::accessibility, false,
                    u"Dictation is not put into other apps on this desktop; copy it from History."_s, std::nullopt});
    else if (words == DesktopWaysState::Words::portalTyping)
        out.append({TryoutCheck::Item::accessibility, true, u"Quenmar can type into other apps."_s, std::nullopt});
    else
        out.append({TryoutCheck::Item::accessibility, true, u"Quenmar can paste into other apps."_s, std::nullopt});

    // Starts as failed, and only a key with a label and no reason against it passes. With the
    // label "F9" and the hint "Hold to Talk" the detail reads "F9 is ready: hold to talk."
    TryoutCheck shortcut{TryoutCheck::Item::shortcut, false, {}, std::nullopt};
    if (!reason && !label.isEmpty()) {
        shortcut.passed = true;
        shortcut.detail = label + u" is ready: "_s + m.dictationShortcutHint().toLower() + u'.';
    } else if (accessibilityMissing) {
        shortcut.detail = label + u" needs the accessibility switch first."_s;
    } else {
        // The reason can be empty here when the key has no label, so value_or supplies one;
        // reading an empty optional would be undefined.
        shortcut.detail = m.shortcutReasonSentence(reason.value_or(ShortcutReadiness::accessibilityMissing));
    }
    out.append(shortcut);
    return out;
}

FirstRunTryout &AppModel::firstRun()
{
    if (!m_firstRun) {
        std::shared_ptr<CaptureDriver> capture = firstRunCapture ? firstRunCapture() : nullptr;
        auto dictation = std::make_unique<EditorDictation>(capture.get());
        // The dictation got only a raw pointer, so the model keeps the shared owner to hold the
        // capture driver alive.
        m_firstRunCaptureHeld = std::move(capture);
        m_firstRun = std::make_unique<FirstRunTryout>(this, &defaults(), std::move(dictation));
    }
    return *m_firstRun;
}

} // namespace quenmar
