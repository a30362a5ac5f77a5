/*
 * Runs the card for dictation writing options: sentence improvement and its provider, nearby text,
 * coding dictation, filler words and automatic paste. The logic turns the stored settings into one
 * comparable state, and render() copies that state into the controls when it differs from the last
 * one shown. User changes go back through the logic's setters, which drop them while the card is
 * locked and otherwise edit the settings. The provider picker has one entry more than there are
 * providers, and the index arithmetic in state() and setProvider() depends on that.
 */
#include "QuenmarNative/Settings/Views/WritingSettings.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Base/TextRefining.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarCore/Refinement/TextRefiner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>

namespace quenmar {

namespace {

// The 2,000 characters are wording only; nothing in this card enforces the limit, so the text must
// be kept in step with the code that reads the context.
const QString contextDetail = QStringLiteral(
    "Use up to 2,000 characters around the cursor in supported apps to spell names and terms. With online sentence "
    "improvement, this text is sent to Quenmar's AI service. It is not saved. Secure fields are excluded.");
const QString codingDetail = QStringLiteral(
    "Preserve technical names and every instruction. Say ‘identifier camel case user id end identifier’ for userId, or "
    "‘symbol double equals end symbol’ for ==. Use your dictionary for project names.");

} // namespace

// Entry 0 stands for having no provider of its own, and the rest follow allCases order. state()
// and setProvider() convert with an offset of one, so the order here must not change alone.
QStringList WritingSettingsLogic::providerLabels()
{
    QStringList labels{QStringLiteral("Same as speech")};
    for (const SpeechProvider provider : allCases<SpeechProvider>())
        labels.append(provider == SpeechProvider::openAI ? QStringLiteral("Quenmar · online") : QStringLiteral("On this computer"));
    return labels;
}

// A LocalTextRefiner can report its own detailed status. For any other refiner only a yes or no is
// known, so it is mapped to one of two availability values and their standard sentences.
QString WritingSettingsLogic::onDeviceStatus(const SettingsPageHost &model)
{
    if (const auto *local = dynamic_cast<const LocalTextRefiner *>(&model.refiner()))
        return local->refiner().status();
    using A = OnDeviceLanguageModel::Availability;
    return TextRefiner::statusSentence(model.refiner().isAvailable() ? A::available : A::unsupportedSystem);
}

// Account work locks the card only if the host asked for that at construction; a busy workspace
// locks it in either case.
bool WritingSettingsLogic::locked() const
{
    return m_state.isBusy() || (m_accountLocks && m_state.model.account().busy());
}

WritingCardState WritingSettingsLogic::state() const
{
    const NativeSettings &settings = m_state.model.settings();
    // The texts follow the provider in effect, while the picker below shows the stored choice. The
    // two can differ in kind: the picker may stand at "Same as speech" while the texts describe
    // online improvement.
    const bool online = settings.effectiveCleanupProvider() == SpeechProvider::openAI;
    WritingCardState s;
    s.subtitle = online ? QStringLiteral("Online sentence improvement is included through your Quenmar account. Sign in to use it.")
                        : onDeviceStatus(m_state.model);
    s.cleanupDetail = online ? QStringLiteral("Quenmar processes dictation text using its cloud AI service. No API key is "
                                              "needed; the original transcript is kept for review.")
                             : QStringLiteral("Use the on-device language model when available. The original transcript "
                                              "is kept for review.");
    s.closingNote = online ? QStringLiteral("Sentence improvement applies to dictation only. Review important wording before "
                                            "using it.")
                           : QStringLiteral("Sentence improvement applies to dictation only. On-device speech recognition "
                                            "supplies punctuation. Review important wording before using it.");
    // Shifted by one to leave 0 for "Same as speech": no stored provider gives 0, the first case
    // gives 1 and the second gives 2.
    s.provider = settings.cleanupProvider ? caseIndex(*settings.cleanupProvider) + 1 : 0;
    s.cleanup = settings.intelligentCleanup;
    s.context = settings.destinationContextEnabled;
    s.coding = settings.codingDictation;
    s.fillers = settings.removeFillers;
    s.autoPaste = settings.autoPaste;
    s.locked = locked();
    return s;
}

void WritingSettingsLogic::setProvider(int index)
{
    // The upper bound is inclusive because the picker has one entry more than there are cases:
    // with two cases, 0 to 2 are accepted and 3 is ignored. A negative index, which a combo box
    // reports when nothing is selected, is ignored too.
    if (locked() || index < 0 || index > int(allCases<SpeechProvider>().size()))
        return;
    // Index 0 stores an empty optional rather than a copy of the current speech provider, so the
    // setting keeps meaning "same as speech" if that provider changes later.
    const std::optional<SpeechProvider> provider = index == 0 ? std::nullopt : caseAt<SpeechProvider>(index - 1);
    editSettings(m_state.model, [&](NativeSettings &s) { s.cleanupProvider = provider; });
}

// Takes the setting as a pointer to member, so the lock check is written once for all the
// switches. The check is needed besides the disabled card because logic() exposes the setters to
// direct calls.
void WritingSettingsLogic::setSwitch(bool NativeSettings::*field, bool on)
{
    if (!locked())
        editSettings(m_state.model, [&](NativeSettings &s) { s.*field = on; });
}

// A new switch needs a setter like these, a field in WritingCardState, and a line each in state()
// and render().
void WritingSettingsLogic::setCleanup(bool on) { setSwitch(&NativeSettings::intelligentCleanup, on); }
void WritingSettingsLogic::setContext(bool on) { setSwitch(&NativeSettings::destinationContextEnabled, on); }
void WritingSettingsLogic::setCoding(bool on) { setSwitch(&NativeSettings::codingDictation, on); }
void WritingSettingsLogic::setFillers(bool on) { setSwitch(&NativeSettings::removeFillers, on); }
void WritingSettingsLogic::setAutoPaste(bool on) { setSwitch(&NativeSettings::autoPaste, on); }

// The controls are created here as children of the card and placed in the body below. The sentence
// switch's detail, the header's subtitle and the closing note start empty because their wording
// depends on the provider; render() supplies it.
WritingSettings::WritingSettings(WorkspaceState &state, bool accountLocks, QWidget *parent)
    : SettingsCard(state.model, parent), m_logic(state, accountLocks),
      m_header(new WorkspaceSectionHeader(QStringLiteral("Writing"), QStringLiteral("text.cursor"), QString(), this)),
      m_cleanup(settingToggle(QStringLiteral("Improve sentences"), QString(), [this](bool on) { m_logic.setCleanup(on); }, this)),
      m_provider(settingPicker(QStringLiteral("Improve sentences with"), WritingSettingsLogic::providerLabels(),
                               [this](int i) { m_logic.setProvider(i); }, this)),
      m_context(settingToggle(QStringLiteral("Use nearby text for spelling"), contextDetail,
                              [this](bool on) { m_logic.setContext(on); }, this)),
      m_coding(settingToggle(QStringLiteral("Coding dictation"), codingDetail, [this](bool on) { m_logic.setCoding(on); }, this)),
      m_fillers(settingToggle(QStringLiteral("Remove filler words"),
                              QStringLiteral("Conservatively remove supported filler words from the transcript."),
                              [this](bool on) { m_logic.setFillers(on); }, this)),
      m_autoPaste(settingToggle(QStringLiteral("Paste dictation into the active app"),
                                QStringLiteral("Requires the desktop's accessibility switch. Meeting notes are never pasted automatically."),
                                [this](bool on) { m_logic.setAutoPaste(on); }, this)),
      m_closing(settingsNote({}, this))
{
    setObjectName(QStringLiteral("settings.writing"));
    setAccessibleName(QStringLiteral("Writing"));
    content()->addWidget(m_header);
    m_cleanup.row->setObjectName(QStringLiteral("settings.intelligent-cleanup"));
    content()->addWidget(m_cleanup.row);
    m_provider->setObjectName(QStringLiteral("settings.cleanup-provider"));
    content()->addWidget(new WorkspaceSettingRow(
        QStringLiteral("Improve sentences with"),
        QStringLiteral("Cleanup starts while you speak. If the connection is slow or unavailable, Quenmar uses on-device "
                       "cleanup when ready. Only text is sent when speech recognition runs on this computer."),
        m_provider, this));
    m_context.row->setObjectName(QStringLiteral("settings.destination-context"));
    m_coding.row->setObjectName(QStringLiteral("settings.coding-dictation"));
    // Each divider goes in before its row, which also separates the first of these from the
    // provider row above.
    for (QWidget *row : {m_context.row, m_coding.row, m_fillers.row, m_autoPaste.row}) {
        content()->addWidget(settingsDivider(this));
        content()->addWidget(row);
    }
    content()->addWidget(m_closing);
    // Comes last because render() writes to the controls and labels built above.
    renderNow();
}

void WritingSettings::render()
{
    const WritingCardState s = m_logic.state();
    // Nothing has been shown before the first call, so m_shown is empty, the comparison fails and
    // all controls are filled.
    if (m_shown == s)
        return;
    showText(m_header->subtitle(), s.subtitle);
    showText(m_cleanup.row->detail(), s.cleanupDetail);
    showText(m_closing, s.closingNote);
    showIndex(m_provider, s.provider);
    showChecked(m_cleanup.box, s.cleanup);
    showChecked(m_context.box, s.context);
    showChecked(m_coding.box, s.coding);
    showChecked(m_fillers.box, s.fillers);
    showChecked(m_autoPaste.box, s.autoPaste);
    // Disabling the card disables its child controls with it, so the switches need no lock
    // handling of their own.
    setEnabled(!s.locked);
    m_shown = s;
}

} // namespace quenmar
