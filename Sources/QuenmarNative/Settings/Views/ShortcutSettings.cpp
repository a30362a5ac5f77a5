/*
 * Drives the settings card for dictation and voice rewrite keys. Data runs one way: the logic
 * condenses settings, session readiness and desktop key bindings into a plain ShortcutCardState,
 * and render() copies that snapshot into widgets built once by the constructor. User input goes
 * back through the logic's setters, which drop a change while the card is locked and otherwise
 * edit the host's settings. The desktop ways service is optional, so each use of it is guarded by
 * a null test. Its change signal schedules a fresh render.
 */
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

#include <functional>

namespace quenmar {

using namespace Qt::StringLiterals;

// Names a fixed key, so state() uses it only where hotkeys are available. Elsewhere the sentence
// is built from the key the desktop reports.
const QString ShortcutSettingsLogic::alternativeText = QStringLiteral(
    "Alternative shortcut: Ctrl+Shift+Space starts or finishes dictation. Choose a different key from other dictation "
    "apps. This choice stays on this computer.");
// The fallback accessibility sentence, for when only inserting words needs the switch. If the
// dictation key needs it too, the host's own description is shown instead.
const QString ShortcutSettingsLogic::switchNeededText = QStringLiteral(
    "Insertion into other apps needs the desktop's accessibility switch. Turn it on?");
const QString ShortcutSettingsLogic::rewriteText = QStringLiteral(
    "Off until you choose a key. Select text in any app, press the key, say how to change it, then review the result "
    "before it replaces your text. The selected text is sent to Quenmar only when you press this key, and only with "
    "online speech and a signed-in account. Nothing is saved to history. This key works in every app while Quenmar "
    "runs, so Ctrl+Shift+R no longer reloads a browser page.");
// Replaces rewriteText where the picker only asks the desktop for a key. showRewriteWays() appends
// a sentence about the key actually given, so this text has to end as a complete sentence.
const QString ShortcutSettingsLogic::rewriteAskText = QStringLiteral(
    "Off until you choose a key to ask your desktop for. Select text in any app, press the key, say how to change "
    "it, then review the result before it replaces your text. The selected text is sent to Quenmar only when you "
    "press this key, and only with online speech and a signed-in account. Nothing is saved to history.");
// Used where the desktop binds only commands. The picker is hidden there, so the text points to
// the command row below it.
const QString ShortcutSettingsLogic::rewriteCommandText = QStringLiteral(
    "Voice rewrite: select text in any app, press the key you bound to the command below, say how to change it, "
    "then review the result before it replaces your text. The selected text is sent to Quenmar only when you press "
    "that key, and only with online speech and a signed-in account. Nothing is saved to history.");
const QString ShortcutSettingsLogic::rewriteWarning =
    QStringLiteral("The system could not reserve this key because another app uses it. Choose a different key.");
const QString ShortcutSettingsLogic::pauseMediaDetail = QStringLiteral(
    "Pauses music or video that is playing when dictation starts and resumes it when you stop, only if Quenmar paused "
    "it. Meetings are not affected. This choice stays on this computer.");

// Picker positions are case indexes: state() finds them with caseIndex and the setters turn them
// back with caseAt. The order of these titles must therefore match the order of the enum cases, or
// a click would store a different choice from the one shown.
QStringList ShortcutSettingsLogic::modifierLabels() { return caseTitles<DictationModifier>(); }
QStringList ShortcutSettingsLogic::modeLabels() { return caseTitles<ShortcutMode>(); }
QStringList ShortcutSettingsLogic::rewriteLabels() { return caseTitles<RewriteShortcut>(); }

// Read afresh on each call. The setters ask again even though render() disables the controls, so a
// change arriving after the lock began is still dropped.
bool ShortcutSettingsLogic::locked() const
{
    return SettingsLocks::of(m_state).shortcut;
}

// Builds the whole snapshot from scratch and changes nothing. Later steps overrule earlier ones,
// so their order matters: the rewrite and desktop command steps take back rows that were switched
// on above them.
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
    // Shortcut behavior has no meaning without a dictation key. The alternative shortcut below
    // depends on this flag too, so choosing the disabled modifier hides both.
    s.showMode = settings.dictationModifier != DictationModifier::disabled;
    // While the session is paused that is what the card says first; its instructions come back after.
    s.instructions = model.dictationShortcutReason() == ShortcutReadiness::screenLocked
        ? model.dictationShortcutDescription()
        : model.dictationShortcutInstructions();
    // A sentence saying that hotkeys are unavailable is what counts as Wayland here; the session
    // type itself is not queried.
    const bool wayland = model.services().hotkeysUnavailableSentence().has_value();
    if (!wayland) {
        s.showAlternative = s.showMode;
        s.alternative = alternativeText;
    } else if (const auto &ways = model.services().desktopWays; ways && s.showMode) {
        // Only the start-or-finish key the desktop gave is an alternative; none is heard otherwise.
        const QString toggle = givenTrigger(ways->state(), PortalDictationKeys::toggleID);
        // An empty trigger means the desktop gave no such key, and the line stays hidden. With a
        // trigger of Ctrl+Alt+D it reads "Alternative shortcut: Ctrl+Alt+D starts or finishes
        // dictation."
        s.showAlternative = !toggle.isEmpty();
        if (s.showAlternative)
            s.alternative = u"Alternative shortcut: "_s + toggle + u" starts or finishes dictation."_s;
    }
    // With the shortcut off there is no key to reserve, so a leftover unavailable flag raises no
    // warning. This must be set before showRewriteWays(), which clears it again where the desktop
    // takes only commands.
    s.showRewriteWarning = model.quitState().rewriteShortcutUnavailable && settings.rewriteShortcut != RewriteShortcut::off;
    showRewriteWays(s, settings.rewriteShortcut, wayland);
    // The switch is offered wherever the words need it. On X11 the key's own sentence says it;
    // where the desktop hears the key, the ways below say how to bind it and the switch is for the words.
    const bool keyNeedsSwitch = model.dictationShortcutReason() == ShortcutReadiness::accessibilityMissing && !wayland;
    // Either need is enough to show the block: the key cannot be heard, or words cannot be
    // inserted.
    s.showAccessibility = keyNeedsSwitch || model.accessibilitySwitchNeeded();
    // The key's sentence wins when both needs exist, because the general text speaks only of
    // insertion.
    if (keyNeedsSwitch)
        s.accessibilityText = model.dictationShortcutDescription();
    else if (s.showAccessibility)
        s.accessibilityText = switchNeededText;
    if (const auto &ways = model.services().desktopWays) {
        const DesktopWaysState &w = ways->state();
        // Without global shortcuts the keys are the command's, bound in the desktop: no wish of
        // ours reaches it, so no key is offered to choose.
        if (wayland && w.key == DesktopWaysState::Key::desktopCommand) {
            // Only visibility changes. The stored modifier and mode stay in the settings and in
            // the snapshot's indexes.
            s.showModifier = false;
            s.showMode = false;
        }
        // Depends on the service alone, so both sentences about the desktop's ways also appear
        // outside Wayland when the service exists.
        s.showWays = true;
        s.keyWay = keyWaySentence(w);
        s.givenShortcuts = givenShortcutLines(w);
        // The dictation command is offered in two cases: the desktop knows nothing but commands,
        // or it supports portal shortcuts and has not given a key yet. Once a portal key is given,
        // the row goes away.
        s.showCommand = w.key == DesktopWaysState::Key::desktopCommand
            || (w.key == DesktopWaysState::Key::portalShortcut && !desktopGaveKey(w));
        s.wordsWay = wordsWaySentence(w);
        s.showAskAgain = w.canAskAgain;
    }
    return s;
}

// The voice rewrite row and the hide and rewrite commands as this desktop hears those keys: ours
// on X11; on Wayland the key the desktop gave, or the command to bind where it gave none.
void ShortcutSettingsLogic::showRewriteWays(ShortcutCardState &s, RewriteShortcut chosen, bool wayland) const
{
    // These defaults stand when the method returns early, either because hotkeys work or because
    // there is no service to ask. The labels are copied into the snapshot, so the prefixes added
    // below do not affect later calls.
    s.rewriteLabels = rewriteLabels();
    s.rewriteNote = rewriteText;
    const auto &ways = m_state.model.services().desktopWays;
    if (!wayland || !ways)
        return;
    const DesktopWaysState &w = ways->state();
    const QString rewriteKey = givenTrigger(w, PortalDictationKeys::rewriteID);
    // Decided before the branch on the kind of key, so the hide command is offered in both cases
    // whenever the desktop reports no trigger for it.
    s.showHideCommand = givenTrigger(w, PortalDictationKeys::hideID).isEmpty();
    if (w.key == DesktopWaysState::Key::desktopCommand) {
        // No key of ours is asked for: the command works whatever the picker would say.
        s.showRewrite = false;
        // Takes back what state() set just before this call: a warning about a reserved key would
        // make no sense beside a hidden picker.
        s.showRewriteWarning = false;
        s.rewriteNote = rewriteCommandText;
        s.showRewriteCommand = true;
        return;
    }
    // The picker is a wish: the desktop gives the key, and may give another.
    for (qsizetype i = 0; i < s.rewriteLabels.size(); ++i)
        if (caseAt<RewriteShortcut>(int(i)) != RewriteShortcut::off)
            s.rewriteLabels[i] = u"Ask for "_s + s.rewriteLabels[i];
    s.rewriteNote = rewriteAskText;
    // Nothing is asked for while the choice is off, so the note gains no sentence about a given
    // key and no command row appears.
    if (chosen == RewriteShortcut::off)
        return;
    if (rewriteKey.isEmpty()) {
        s.rewriteNote += u" Your desktop has given voice rewrite no key yet; give it one in its shortcut settings, or "
                         u"bind a key to the command below."_s;
        // The command is a second way in while the portal request has produced no key. Choosing
        // "off" or receiving a trigger hides it at the next render.
        s.showRewriteCommand = true;
    } else {
        // With a trigger of Ctrl+Alt+R the note ends in "Your desktop gave it Ctrl+Alt+R." The key
        // is shown as reported, even if it differs from the picker's choice.
        s.rewriteNote += u" Your desktop gave it "_s + rewriteKey + u'.';
    }
}

void ShortcutSettingsLogic::setModifier(int index)
{
    // An index that matches no case yields an empty value, which is tested before it is
    // dereferenced. The other two picker setters follow the same pattern.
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

// Unlike the setters, this does not consult locked(), so the button keeps working while the
// pickers are disabled.
void ShortcutSettingsLogic::openAccessibility()
{
    openAccessibilitySettings(m_state.model);
}

// A const method can return a mutable host because m_state is a reference, and constness does not
// carry through it. The card uses this to reach the desktop ways service.
SettingsPageHost &ShortcutSettingsLogic::model() const
{
    return m_state.model;
}

// Serves the dictation, hide and rewrite command rows alike; each row's callback passes its own
// command.
void ShortcutSettingsLogic::copyCommand(const QString &command)
{
    m_state.model.desktop().copy(command);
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

// The identifier goes on the combo box, not on the row, so looking up the object name finds the
// control itself.
WorkspaceSettingRow *pickerRow(const QString &title, QComboBox *picker, const QString &identifier, QWidget *parent)
{
    picker->setObjectName(identifier);
    return new WorkspaceSettingRow(title, std::nullopt, picker, parent);
}

// A command to bind in the desktop's keyboard settings, selectable, with a button that copies it.
QWidget *commandRow(const QString &command, const QString &identifier, std::function<void()> copied, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *line = settingsNote(command, row);
    line->setObjectName(u"settings."_s + identifier);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(line, 1);
    auto *copy = new WorkspaceButton(QStringLiteral("Copy command"), QStringLiteral("doc.on.doc"), row);
    // Builds the button's name from the row's identifier by raising its first letter:
    // "rewriteCommand" gives "settings.copyRewriteCommand". The identifier must not be empty,
    // since at(0) needs a character.
    copy->setObjectName(u"settings.copy"_s + identifier.at(0).toUpper() + identifier.mid(1));
    // The row is the connection's context object, so the callback is disconnected when the row is
    // destroyed.
    QObject::connect(copy, &QPushButton::clicked, row, std::move(copied));
    layout->addWidget(copy);
    return row;
}

} // namespace

// The picker and toggle callbacks capture this and go through m_logic, which the header declares
// ahead of the widgets and which is therefore constructed before them. Widgets whose text depends
// on state start empty and are filled by the first render.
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
    m_rewriteRow = pickerRow(QStringLiteral("Voice rewrite shortcut"), m_rewrite, QStringLiteral("settings.rewriteShortcut"), this);
    content()->addWidget(m_rewriteRow);
    m_rewriteNote = settingsNote(ShortcutSettingsLogic::rewriteText, this);
    m_rewriteNote->setObjectName(QStringLiteral("settings.rewriteNote"));
    content()->addWidget(m_rewriteNote);
    // The label's text is fixed here, while the copy callback asks for the command again at each
    // click. render() only shows or hides the row.
    m_rewriteCommand = commandRow(desktopRewriteCommand(), QStringLiteral("rewriteCommand"),
                                  [this] { m_logic.copyCommand(desktopRewriteCommand()); }, this);
    content()->addWidget(m_rewriteCommand);
    m_rewriteWarning = symbolLabel(QStringLiteral("exclamationmark.triangle"),
                                   settingsNote(ShortcutSettingsLogic::rewriteWarning, this, true), this);
    content()->addWidget(m_rewriteWarning);
    m_pause.row->setObjectName(QStringLiteral("settings.pauseMedia"));
    content()->addWidget(m_pause.row);

    // Warning text and button share one container, so a single setVisible() call in render()
    // controls both.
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
    // Adding the row hands ownership of the nested layout to the column. The stretch before it
    // keeps the button from filling the width.
    column->addLayout(row);
    content()->addWidget(m_accessibility);

    m_keyWay = settingsNote({}, this);
    m_keyWay->setObjectName(QStringLiteral("settings.keyWay"));
    content()->addWidget(m_keyWay);
    m_givenShortcuts = settingsNote({}, this);
    m_givenShortcuts->setObjectName(QStringLiteral("settings.givenShortcuts"));
    content()->addWidget(m_givenShortcuts);
    m_command = commandRow(desktopDictationCommand(), QStringLiteral("dictationCommand"),
                           [this] { m_logic.copyCommand(desktopDictationCommand()); }, this);
    content()->addWidget(m_command);
    m_hideCommand = commandRow(desktopHideCommand(), QStringLiteral("hideCommand"),
                               [this] { m_logic.copyCommand(desktopHideCommand()); }, this);
    content()->addWidget(m_hideCommand);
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
    // Key bindings can change outside the settings, so the card listens to the service directly.
    // Using this as receiver ends the connection when the card is destroyed.
    if (const auto &ways = state.model.services().desktopWays)
        connect(ways.get(), &DesktopWays::changed, this, &ShortcutSettings::scheduleRender);
    // Comes last because render() writes to widgets created throughout the constructor.
    renderNow();
}

// Bindings may have been edited in the desktop's own settings while the card was out of sight, so
// each show event requests fresh ones. Changes the service then reports arrive through its changed
// signal.
void ShortcutSettings::showEvent(QShowEvent *event)
{
    SettingsCard::showEvent(event);
    if (const auto &ways = m_logic.model().services().desktopWays)
        ways->requestRefresh();
}

void ShortcutSettings::render()
{
    const ShortcutCardState s = m_logic.state();
    // m_shown is empty before the first render and so equals no snapshot, which forces a full
    // fill. A field added to ShortcutCardState joins this comparison automatically, but still
    // needs its own line below to reach a widget.
    if (m_shown == s)
        return;
    showIndex(m_modifier, s.modifier);
    showIndex(m_mode, s.mode);
    // Labels are replaced in place instead of refilling the picker, which keeps its items and
    // current index. The double bound protects both lists should their lengths differ.
    for (int i = 0; i < m_rewrite->count() && i < s.rewriteLabels.size(); ++i)
        if (m_rewrite->itemText(i) != s.rewriteLabels[i])
            m_rewrite->setItemText(i, s.rewriteLabels[i]);
    showIndex(m_rewrite, s.rewrite);
    m_rewriteRow->setVisible(s.showRewrite);
    showText(m_rewriteNote, s.rewriteNote);
    m_rewriteCommand->setVisible(s.showRewriteCommand);
    showChecked(m_pause.box, s.pauseMedia);
    // The casts give the braced list one element type, which the loop needs. Copy and
    // accessibility buttons are left out because they edit no settings.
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
    // An empty list hides the label entirely. Two entries become two lines of one label.
    m_givenShortcuts->setVisible(!s.givenShortcuts.isEmpty());
    showText(m_givenShortcuts, s.givenShortcuts.join(u'\n'));
    m_command->setVisible(s.showCommand);
    m_hideCommand->setVisible(s.showHideCommand);
    m_wordsWay->setVisible(s.showWays);
    showText(m_wordsWay, s.wordsWay);
    m_askAgain->setVisible(s.showAskAgain);
    // Stored only after the widgets have been updated, since this is what the next call takes to
    // be on screen.
    m_shown = s;
}

} // namespace quenmar
