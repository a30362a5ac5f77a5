/*
 * Drives the settings card for speech recognition: the language picker, model availability and
 * noise reduction. The logic turns settings and availability into a SpeechCardState, and render()
 * applies it when it differs from the last one shown. Online recognition hides the on-device
 * block, while the noise toggle stays in both modes. Edits pass through the logic, which ignores
 * them while the workspace is busy.
 */
#include "QuenmarNative/Settings/Views/SpeechSettings.h"

#include "QuenmarNative/Model/SpeechSetupNotice.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Settings/Views/SettingsLocks.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quenmar {

const QString SpeechSettingsLogic::noiseDetail = QStringLiteral(
    "Use microphone voice processing to reduce background sound. Off by default. Adds a short delay when dictation "
    "starts and can lower other apps' sound while you dictate.");

// Turns a language tag into a name in ICU's default locale, falling back to the tag itself when it
// cannot be parsed or named. With an English default, "en-US" becomes "English (United States)".
QString SpeechSettingsLogic::displayName(const QString &identifier)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier.toStdString(), status);
    // A tag can parse without error and still carry no language, so the empty language code is
    // checked separately.
    if (U_FAILURE(status) || locale.isBogus() || !*locale.getLanguage())
        return identifier;
    // The language is looked up alone first, because a full display name would add region text and
    // hide the fact that the language part was merely echoed.
    icu::UnicodeString language;
    locale.getDisplayLanguage(icu::Locale::getDefault(), language);
    // ICU echoes a language it cannot name.
    if (language.caseCompare(icu::UnicodeString::fromUTF8(locale.getLanguage()), U_FOLD_CASE_DEFAULT) == 0)
        return identifier;
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale::getDefault(), name);
    // Both string types hold UTF-16, and length() counts code units, so the buffer can be read
    // directly. This QString constructor copies the data, so the result outlives the local ICU
    // string.
    return QString(reinterpret_cast<const QChar *>(name.getBuffer()), name.length());
}

// Follows the busy state of the whole workspace, not a lock particular to shortcuts or speech.
bool SpeechSettingsLogic::locked() const
{
    return m_state.isBusy();
}

SpeechCardState SpeechSettingsLogic::state() const
{
    const SettingsPageHost &model = m_state.model;
    const NativeSettings &settings = model.settings();
    const AvailabilityState &availability = model.availability();
    SpeechCardState s;
    s.online = settings.speechProvider == SpeechProvider::openAI;
    s.subtitle = s.online ? QStringLiteral("Quenmar connects when recording starts.")
                          : QStringLiteral("On-device speech recognition on this computer.");
    s.noise = settings.suppressNoise;
    s.locked = locked();
    // Noise and lock are set before this return because their toggle is visible in online mode as
    // well. The language and setup fields keep their defaults, and render() hides the block that
    // would show them.
    if (s.online)
        return s;
    // An empty locale list is taken to mean that it has not loaded. The card then names the saved
    // language in plain text instead of offering an empty picker.
    s.localesLoaded = !availability.locales.isEmpty();
    if (!s.localesLoaded) {
        s.languageLabel = QStringLiteral("Language: ") + displayName(settings.localeIdentifier);
        s.languageDetail = QStringLiteral("Available speech languages have not loaded. Refresh availability to try again.");
    } else {
        s.languageLabel = QStringLiteral("Speech language");
        s.languageDetail = availability.modelReady ? QStringLiteral("Speech model installed for this language.")
                                                   : QStringLiteral("This language is not ready for recording yet.");
        // Keeps a saved language visible when it is no longer offered. With en-US and fr-FR
        // available and de-DE saved, de-DE goes first, marked unavailable, and is selected at
        // index 0. With fr-FR saved nothing is added and the index is 1.
        if (!availability.locales.contains(settings.localeIdentifier))
            s.languages.append({displayName(settings.localeIdentifier) + QStringLiteral(" (unavailable)"), settings.localeIdentifier});
        for (const QString &identifier : availability.locales)
            s.languages.append({displayName(identifier), identifier});
        // A match is certain, because the saved identifier is either in the available list or was
        // added just above.
        for (qsizetype i = 0; i < s.languages.size(); ++i) {
            if (s.languages[i].second == settings.localeIdentifier) {
                s.selected = int(i);
                break;
            }
        }
    }
    // Applies whether or not the locales have loaded. Once the model is ready, both fields keep
    // their defaults.
    if (!availability.modelReady) {
        const SpeechSetupNotice notice = model.speechSetupNotice();
        s.setupSentence = notice.sentence;
        s.showSoundSettings = notice.offersSoundSettings;
    }
    return s;
}

// Expects the language tag stored as item data, not the visible label, which may carry the
// "(unavailable)" suffix.
void SpeechSettingsLogic::chooseLanguage(const QString &identifier)
{
    if (locked())
        return;
    editSettings(m_state.model, [&](NativeSettings &s) { s.localeIdentifier = identifier; });
}

void SpeechSettingsLogic::refresh()
{
    if (!locked())
        m_state.model.refreshAvailability();
}

// Works even while the workspace is busy, and render() likewise leaves this button enabled.
void SpeechSettingsLogic::openSoundSettings()
{
    m_state.model.openSoundSettings();
}

void SpeechSettingsLogic::setNoise(bool on)
{
    if (!locked())
        editSettings(m_state.model, [&](NativeSettings &s) { s.suppressNoise = on; });
}

// Members are initialized in the order the class declares them, so m_onDevice must stay declared
// ahead of the widgets that take it as their parent.
SpeechSettings::SpeechSettings(WorkspaceState &state, QWidget *parent)
    : SettingsCard(state.model, parent), m_logic(state),
      m_header(new WorkspaceSectionHeader(QStringLiteral("Speech & recording"), QStringLiteral("mic"), QString(), this)),
      m_onlineLine(settingsNote(QStringLiteral("Imported audio is limited to 55 minutes."), this)),
      m_onDevice(new QWidget(this)), m_locale(new QComboBox(m_onDevice)),
      m_refresh(new WorkspaceButton(QStringLiteral("Refresh availability"), QStringLiteral("arrow.clockwise"), m_onDevice)),
      m_setupLine(settingsNote(QString(), m_onDevice)),
      m_soundSettings(new WorkspaceButton(QStringLiteral("Sound settings"), QStringLiteral("speaker.wave.2"), m_onDevice)),
      m_noise(settingToggle(QStringLiteral("Reduce background noise"), SpeechSettingsLogic::noiseDetail,
                            [this](bool on) { m_logic.setNoise(on); }, this))
{
    setObjectName(QStringLiteral("settings.speech"));
    setAccessibleName(QStringLiteral("Speech & recording"));
    content()->addWidget(m_header);
    content()->addWidget(m_onlineLine);

    auto *column = new QVBoxLayout(m_onDevice);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Two rows stand in for one another: this one has no control and serves until locales load,
    // the other holds the picker. render() shows one of them at a time.
    m_unloadedRow = new WorkspaceSettingRow(QStringLiteral("Language: "), QString(), nullptr, m_onDevice);
    m_locale->setObjectName(QStringLiteral("settings.locale"));
    m_locale->setAccessibleName(QStringLiteral("Speech language"));
    m_locale->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The activated signal fires only on a user's choice, so filling the picker or setting its
    // index from render() never writes a setting.
    connect(m_locale, &QComboBox::activated, this,
            [this](int index) { m_logic.chooseLanguage(m_locale->itemData(index).toString()); });
    m_languageRow = new WorkspaceSettingRow(QStringLiteral("Speech language"), QString(), m_locale, m_onDevice);
    column->addWidget(m_unloadedRow);
    column->addWidget(m_languageRow);
    m_setupLine->setObjectName(QStringLiteral("settings.speech-setup"));
    column->addWidget(m_setupLine);
    auto *buttons = buttonRow();
    buttons->addWidget(m_refresh);
    m_soundSettings->setObjectName(QStringLiteral("settings.sound-settings"));
    buttons->addWidget(m_soundSettings);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_logic.refresh(); });
    connect(m_soundSettings, &QPushButton::clicked, this, [this] { m_logic.openSoundSettings(); });
    content()->addWidget(m_onDevice);

    content()->addWidget(settingsDivider(this));
    content()->addWidget(settingsNote(QStringLiteral("Pauses never finish dictation. Release your dictation key to finish, or "
                                                     "press Stop when you started from a button or menu."),
                                      this));
    content()->addWidget(settingsDivider(this));
    content()->addWidget(m_noise.row);
    // The first render needs the rows, buttons and toggle to exist already.
    renderNow();
}

void SpeechSettings::render()
{
    const SpeechCardState s = m_logic.state();
    if (m_shown == s)
        return;
    showText(m_header->subtitle(), s.subtitle);
    m_onlineLine->setVisible(s.online);
    m_onDevice->setVisible(!s.online);
    m_unloadedRow->setVisible(!s.localesLoaded);
    m_languageRow->setVisible(s.localesLoaded);
    // The snapshot carries one label and one detail text, which go to whichever row is visible.
    WorkspaceSettingRow *row = s.localesLoaded ? m_languageRow : m_unloadedRow;
    showText(row->label(), s.languageLabel);
    showText(row->detail(), s.languageDetail);
    // Refills the picker only when its entries differ, or on the first render. Other changes, such
    // as the lock or the setup sentence, leave its items alone.
    if (!m_shown || m_shown->languages != s.languages) {
        // Clearing and adding items moves the current index, and the blocker keeps those passing
        // changes from being signaled.
        const QSignalBlocker quiet(m_locale);
        m_locale->clear();
        for (const auto &[label, identifier] : s.languages)
            m_locale->addItem(label, identifier);
    }
    // Must follow the refill, which discards the old selection.
    showIndex(m_locale, s.selected);
    m_setupLine->setVisible(s.setupSentence.has_value());
    showText(m_setupLine, s.setupSentence.value_or(QString()));
    m_soundSettings->setVisible(s.showSoundSettings);
    for (QWidget *control : {static_cast<QWidget *>(m_locale), static_cast<QWidget *>(m_refresh),
                             static_cast<QWidget *>(m_noise.row)})
        control->setEnabled(!s.locked);
    showChecked(m_noise.box, s.noise);
    // Saved last, because the comparisons above need the previous snapshot.
    m_shown = s;
}

} // namespace quenmar
