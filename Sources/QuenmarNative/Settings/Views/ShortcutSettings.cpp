#include "QuenmarNative/Settings/Views/ShortcutSettings.h"

#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Portal/PortalDictationKeys.h"
#include "QuenmarNative/Settings/Views/SettingsLocks.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>
#include <QHBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;

const QString ShortcutSettingsLogic::alternativeText = QStringLiteral(
    "Alternative shortcut: Ctrl+Shift+Space starts or finishes dictation. Choose a different key from other dictation "
    "apps. This choice stays on this computer.");
const QString ShortcutSettingsLogic::switchNeededText = QStringLiteral(
    "Insertion into other apps needs the desktop's accessibility switch. Turn it on?");
const QString ShortcutSettingsLogic::rewriteText = QStringLiteral(
    "Off until you choose a key. Select text in any app, press the key, say how to change it, then review the result "
    "before it replaces your text. The selected text is sent to Quenmar only when you press this key, and only with "
    "online speech and a signed-in account. Nothing is saved to history. This key works in every app while Quenmar "
    "runs, so Ctrl+Shift+R no longer reloads a browser page.");
const QString ShortcutSettingsLogic::rewriteWarning =
    QStringLiteral("The system could not reserve this key because another app uses it. Choose a different key.");
const QString ShortcutSettingsLogic::pauseMediaDetail = QStringLiteral(
    "Pauses music or video that is playing when dictation starts and resumes it when you stop, only if Quenmar paused "
    "it. Meetings are not affected. This choice stays on this computer.");

QStringList ShortcutSettingsLogic::modifierLabels() { return caseTitles<DictationModifier>(); }
QStringList ShortcutSettingsLogic::modeLabels() { return caseTitles<ShortcutMode>(); }
QStringList ShortcutSettingsLogic::rewriteLabels() { return caseTitles<RewriteShortcut>(); }

bool ShortcutSettingsLogic::locked() const
{
    return SettingsLocks::of(m_state).shortcut;
}

ShortcutCardState ShortcutSettingsLogic::state() const
{
    const SettingsPageHost &model = m_state.model;
    const NativeSettings &settings = model.settings();
    ShortcutCardState s;
    s.modifier = caseIndex(settings.dictationModifier);
    s.mode = caseIndex(settings.dictationShortcutMode);
    s.rewrite = caseIndex(settings.rewriteShortcut);
    s.pauseMedia = settings.pauseMediaWhileDictating;
    s.locked = locked();
    s.showMode = settings.dictationModifier != DictationModifier::disabled;
    // While the session is paused that is what the card says first; its instructions come back after.
    s.instructions = model.dictationShortcutReason() == ShortcutReadiness::screenLocked
        ? model.dictationShortcutDescription()
        : model.dictationShortcutInstructions();
    const bool wayland = model.services().hotkeysUnavailableSentence().has_value();
    if (!wayland) {
        s.showAlternative = s.showMode;
        s.alternative = alternativeText;
    } else if (const auto &ways = model.services().desktopWays; ways && s.showMode) {
        // Only the start-or-finish key the desktop gave is an alternative; none is heard otherwise.
        const QString toggle = givenTrigger(ways->state(), PortalDictationKeys::toggleID);
        s.showAlternative = !toggle.isEmpty();
        if (s.showAlternative)
            s.alternative = u"Alternative shortcut: "_s + toggle + u" starts or finishes dictation."_s;
    }
    s.showRewriteWarning = model.quitState().rewriteShortcutUnavailable && settings.rewriteShortcut != RewriteShortcut::off;
    // The switch is offered wherever the words need it. On X11 the key's own sentence says it;
    // where the desktop hears the key, the ways below say how to bind it and the switch is for the words.
    const bool keyNeedsSwitch = model.dictationShortcutReason() == ShortcutReadiness::accessibilityMissing && !wayland;
    s.showAccessibility = keyNeedsSwitch || model.accessibilitySwitchNeeded();
    if (keyNeedsSwitch)
        s.accessibilityText = model.dictationShortcutDescription();
    else if (s.showAccessibility)
        s.accessibilityText = switchNeededText;
    if (const auto &ways = model.services().desktopWays) {
        const DesktopWaysState &w = ways->state();
        // Without global shortcuts the keys are the command's, bound in the desktop: no wish of
        // ours reaches it, so no key is offered to choose.
        if (wayland && w.key == DesktopWaysState::Key::desktopCommand) {
            s.showModifier = false;
            s.showMode = false;
        }
        s.showWays = true;
        s.keyWay = keyWaySentence(w);
        s.givenShortcuts = givenShortcutLines(w);
        s.showCommand = w.key == DesktopWaysState::Key::desktopCommand
            || (w.key == DesktopWaysState::Key::portalShortcut && !desktopGaveKey(w));
        s.wordsWay = wordsWaySentence(w);
        s.showAskAgain = w.canAskAgain;
    }
    return s;
}

void ShortcutSettingsLogic::setModifier(int index)
{
    const auto value = caseAt<DictationModifier>(index);
    if (!value || locked())
        return;
    editSettings(m_state.model, [&](NativeSettings &s) { s.dictationModifier = *value; });
}

void ShortcutSettingsLogic::setMode(int index)
{
    const auto value = caseAt<ShortcutMode>(index);
    if (!value || locked())
        return;
    editSettings(m_state.model, [&](NativeSettings &s) { s.dictationShortcutMode = *value; });
}

void ShortcutSettingsLogic::setRewrite(int index)
{
    const auto value = caseAt<RewriteShortcut>(index);
    if (!value || locked())
        return;
    editSettings(m_state.model, [&](NativeSettings &s) { s.rewriteShortcut = *value; });
}

void ShortcutSettingsLogic::setPauseMedia(bool on)
{
    if (locked())
        return;
    editSettings(m_state.model, [&](NativeSettings &s) { s.pauseMediaWhileDictating = on; });
}

void ShortcutSettingsLogic::openAccessibility()
{
    openAccessibilitySettings(m_state.model);
}

SettingsPageHost &ShortcutSettingsLogic::model() const
{
    return m_state.model;
}

void ShortcutSettingsLogic::copyCommand()
{
    m_state.model.desktop().copy(desktopDictationCommand());
}

void ShortcutSettingsLogic::askAgain()
{
    if (const auto &ways = m_state.model.services().desktopWays)
        ways->askAgain();
}

void openAccessibilitySettings(SettingsPageHost &model)
{
    if (model.display().hidden)
        return;
    // Through the model where the words need it, so that the window's notice follows.
    if (model.accessibilitySwitchNeeded())
        model.turnOnAccessibility();
    else
        model.desktop().openAccessibilitySettings();
}

namespace {

WorkspaceSettingRow *pickerRow(const QString &title, QComboBox *picker, const QString &identifier, QWidget *parent)
{
    picker->setObjectName(identifier);
    return new WorkspaceSettingRow(title, std::nullopt, picker, parent);
}

} // namespace

ShortcutSettings::ShortcutSettings(WorkspaceState &state, QWidget *parent)
    : SettingsCard(state.model, parent), m_logic(state),
      m_modifier(settingPicker(QStringLiteral("Single-key dictation shortcut"), ShortcutSettingsLogic::modifierLabels(),
                               [this](int i) { m_logic.setModifier(i); }, this)),
      m_mode(settingPicker(QStringLiteral("Shortcut behavior"), ShortcutSettingsLogic::modeLabels(),
                           [this](int i) { m_logic.setMode(i); }, this)),
      m_instructions(settingsNote({}, this)), m_alternative(settingsNote(ShortcutSettingsLogic::alternativeText, this)),
      m_rewrite(settingPicker(QStringLiteral("Voice rewrite shortcut"), ShortcutSettingsLogic::rewriteLabels(),
                              [this](int i) { m_logic.setRewrite(i); }, this)),
      m_pause(settingToggle(QStringLiteral("Pause media while dictating"), ShortcutSettingsLogic::pauseMediaDetail,
                            [this](bool on) { m_logic.setPauseMedia(on); }, this)),
      m_accessibilityText(settingsNote({}, this, true))
{
    setObjectName(QStringLiteral("settings.shortcuts"));
    setAccessibleName(QStringLiteral("Shortcuts"));
    content()->setSpacing(12);
    m_modifierRow = pickerRow(QStringLiteral("Single-key dictation shortcut"), m_modifier,
                              QStringLiteral("settings.dictationShortcut"), this);
    content()->addWidget(m_modifierRow);
    m_modeRow = pickerRow(QStringLiteral("Shortcut behavior"), m_mode, QStringLiteral("settings.dictationShortcutMode"), this);
    content()->addWidget(m_modeRow);
    content()->addWidget(m_instructions);
    content()->addWidget(m_alternative);
    content()->addWidget(pickerRow(QStringLiteral("Voice rewrite shortcut"), m_rewrite, QStringLiteral("settings.rewriteShortcut"), this));
    content()->addWidget(settingsNote(ShortcutSettingsLogic::rewriteText, this));
    m_rewriteWarning = symbolLabel(QStringLiteral("exclamationmark.triangle"),
                                   settingsNote(ShortcutSettingsLogic::rewriteWarning, this, true), this);
    content()->addWidget(m_rewriteWarning);
    m_pause.row->setObjectName(QStringLiteral("settings.pauseMedia"));
    content()->addWidget(m_pause.row);

    m_accessibility = new QWidget(this);
    auto *column = new QVBoxLayout(m_accessibility);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), m_accessibilityText, m_accessibility));
    auto *open = new WorkspaceButton(QStringLiteral("Turn on accessibility"), QStringLiteral("lock.shield"), m_accessibility);
    open->setObjectName(QStringLiteral("settings.shortcut-permissions"));
    connect(open, &QPushButton::clicked, this, [this] { m_logic.openAccessibility(); });
    auto *row = buttonRow();
    row->addWidget(open);
    row->addStretch(1);
    column->addLayout(row);
    content()->addWidget(m_accessibility);

    m_keyWay = settingsNote({}, this);
    m_keyWay->setObjectName(QStringLiteral("settings.keyWay"));
    content()->addWidget(m_keyWay);
    m_givenShortcuts = settingsNote({}, this);
    m_givenShortcuts->setObjectName(QStringLiteral("settings.givenShortcuts"));
    content()->addWidget(m_givenShortcuts);
    m_command = new QWidget(this);
    auto *commandRow = new QHBoxLayout(m_command);
    commandRow->setContentsMargins(0, 0, 0, 0);
    auto *line = settingsNote(desktopDictationCommand(), m_command);
    line->setObjectName(QStringLiteral("settings.dictationCommand"));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    commandRow->addWidget(line, 1);
    auto *copy = new WorkspaceButton(QStringLiteral("Copy command"), QStringLiteral("doc.on.doc"), m_command);
    copy->setObjectName(QStringLiteral("settings.copyDictationCommand"));
    connect(copy, &QPushButton::clicked, this, [this] { m_logic.copyCommand(); });
    commandRow->addWidget(copy);
    content()->addWidget(m_command);
    m_wordsWay = settingsNote({}, this);
    m_wordsWay->setObjectName(QStringLiteral("settings.wordsWay"));
    content()->addWidget(m_wordsWay);
    m_askAgain = new WorkspaceButton(QStringLiteral("Ask again"), QStringLiteral("arrow.clockwise"), this);
    m_askAgain->setObjectName(QStringLiteral("settings.askAgainToType"));
    m_askAgain->setAccessibleDescription(QStringLiteral("The next dictation asks your desktop again to let Quenmar type"));
    connect(m_askAgain, &QPushButton::clicked, this, [this] { m_logic.askAgain(); });
    auto *askRow = buttonRow();
    askRow->addWidget(m_askAgain);
    askRow->addStretch(1);
    content()->addLayout(askRow);
    if (const auto &ways = state.model.services().desktopWays)
        connect(ways.get(), &DesktopWays::changed, this, &ShortcutSettings::scheduleRender);
    renderNow();
}

void ShortcutSettings::showEvent(QShowEvent *event)
{
    SettingsCard::showEvent(event);
    if (const auto &ways = m_logic.model().services().desktopWays)
        ways->requestRefresh();
}

void ShortcutSettings::render()
{
    const ShortcutCardState s = m_logic.state();
    if (m_shown == s)
        return;
    showIndex(m_modifier, s.modifier);
    showIndex(m_mode, s.mode);
    showIndex(m_rewrite, s.rewrite);
    showChecked(m_pause.box, s.pauseMedia);
    for (QWidget *control : {static_cast<QWidget *>(m_modifier), static_cast<QWidget *>(m_mode),
                             static_cast<QWidget *>(m_rewrite), static_cast<QWidget *>(m_pause.row)})
        control->setEnabled(!s.locked);
    m_modifierRow->setVisible(s.showModifier);
    m_modeRow->setVisible(s.showMode);
    showText(m_instructions, s.instructions);
    m_alternative->setVisible(s.showAlternative);
    showText(m_alternative, s.alternative);
    m_rewriteWarning->setVisible(s.showRewriteWarning);
    m_accessibility->setVisible(s.showAccessibility);
    showText(m_accessibilityText, s.accessibilityText);
    m_keyWay->setVisible(s.showWays);
    showText(m_keyWay, s.keyWay);
    m_givenShortcuts->setVisible(!s.givenShortcuts.isEmpty());
    showText(m_givenShortcuts, s.givenShortcuts.join(u'\n'));
    m_command->setVisible(s.showCommand);
    m_wordsWay->setVisible(s.showWays);
    showText(m_wordsWay, s.wordsWay);
    m_askAgain->setVisible(s.showAskAgain);
    m_shown = s;
}

} // namespace quenmar
