/*
 * Draws the card that chooses between on-device and online speech, with sign-in, removal of a
 * saved key and the language hints. The logic class reads the model into one snapshot, and
 * render() compares it with the last one drawn and returns early when they are equal. Clicks go
 * through the logic into the model's settings or its account. The language query is kept in the
 * logic, not in the settings, so the handlers that change it call renderNow() themselves.
 */
#include "QuenmarNative/Settings/Views/CloudSettingsView.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarCore/Languages/LanguageChoice.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quenmar {

// Settings are held still while a dictation is in any phase but idle, and also while the display
// is hidden. The setters for the provider and the key ask again at the moment of the click, since
// the drawn state may be behind.
bool CloudSettingsLogic::locked() const
{
    return m_state.model.display().phase != QLatin1String("idle") || m_state.model.display().hidden;
}

// Gathers what the card shows into a value that can be compared, without touching a widget. A new
// visible detail belongs in this snapshot, or render() will not notice when it changes.
CloudCardState CloudSettingsLogic::state() const
{
    const SettingsPageHost &model = m_state.model;
    const NativeSettings &settings = model.settings();
    CloudCardState s;
    s.online = settings.speechProvider == SpeechProvider::openAI;
    s.locked = locked();
    // This matters only when speech is on-device. On-device speech with cleanup turned on and an
    // effective online cleanup provider gets the second subtitle, which says that sentences still
    // go online; online speech takes the first whatever the cleanup setting is.
    const bool cloudCleanup = settings.intelligentCleanup && settings.effectiveCleanupProvider() == SpeechProvider::openAI;
    s.subtitle = s.online ? QStringLiteral("Quenmar transcribes your audio online through your account. No personal API key is "
                                           "needed. Audio and language hints are processed by our speech provider, OpenAI.")
                 : cloudCleanup ? QStringLiteral("Speech recognition stays on this computer. Online sentence improvement uses "
                                                 "your Quenmar account; no personal API key is needed.")
                                : QStringLiteral("Speech stays on this computer and uses the installed on-device speech model. "
                                                 "Optional sentence improvement uses the on-device language model when available.");
    s.signedIn = model.account().session().has_value();
    s.signInEnabled = !model.account().busy();
    const QStringList &chosen = settings.cloudLanguageHints;
    s.languageState = chosen.isEmpty() ? QStringLiteral("Auto-detect (default)") : QStringLiteral("Preferred languages, in order");
    // The codes keep their saved order, which the card presents as the order of preference.
    for (const QString &code : chosen)
        s.chosen.append({code, LanguageChoice::name(code)});
    s.showAuto = !chosen.isEmpty();
    s.showIgnored = LanguageChoice::hasIgnored(chosen);
    s.canAdd = chosen.size() < LanguageChoice::maximum;
    // At the limit the matches stay empty, so render() also clears the old result rows while the
    // search area is hidden.
    if (s.canAdd)
        s.matches = LanguageChoice::matches(m_query, chosen);
    // The number 3 is written out in these hints and in the note about ignored languages, while
    // the test uses LanguageChoice::maximum; a change to that limit has to reach the texts too.
    s.hint = s.canAdd ? QStringLiteral("Choose up to 3, or leave empty to auto-detect.")
                      : QStringLiteral("You can choose up to 3. Remove one to add another.");
    return s;
}

// The picker's index is turned into a provider by position, so its labels must keep the order of
// the SpeechProvider cases. An index with no case changes nothing.
void CloudSettingsLogic::setProvider(int index)
{
    const auto provider = caseAt<SpeechProvider>(index);
    if (provider && !locked())
        editSettings(m_state.model, [&](NativeSettings &s) { s.speechProvider = *provider; });
}

void CloudSettingsLogic::signIn()
{
    // A second click while the account is busy would start another sign-in beside the first.
    if (m_state.model.account().busy())
        return;
    // QCoro starts the task at the call and lets it run on after this handle is gone. Nothing
    // waits for it here, so the method returns before the sign-in has finished.
    [[maybe_unused]] QCoro::Task<> signing = m_state.model.account().signInWithBrowser();
}

void CloudSettingsLogic::removeKey()
{
    if (!locked())
        m_state.model.removeCloudKey();
}

void CloudSettingsLogic::addLanguage(const QString &code)
{
    // The list is read from the settings at the time of the click, not from the drawn snapshot, so
    // a row drawn earlier cannot bring back an old list.
    const QStringList live = m_state.model.settings().cloudLanguageHints;
    editSettings(m_state.model, [&](NativeSettings &s) { s.cloudLanguageHints = LanguageChoice::adding(code, live); });
    // With the query empty, the next render also empties the search field.
    m_query.clear();
}

void CloudSettingsLogic::removeLanguage(const QString &code)
{
    const QStringList live = m_state.model.settings().cloudLanguageHints;
    editSettings(m_state.model, [&](NativeSettings &s) { s.cloudLanguageHints = LanguageChoice::removing(code, live); });
}

void CloudSettingsLogic::useAutoDetect()
{
    editSettings(m_state.model, [](NativeSettings &s) { s.cloudLanguageHints.clear(); });
}

void CloudSettingsLogic::submitQuery()
{
    // This is the same lookup that fills the list, so Return picks its top row. When nothing
    // matches, the query stays as typed.
    const QList<LanguageInfo> found = LanguageChoice::matches(m_query, m_state.model.settings().cloudLanguageHints);
    if (!found.isEmpty())
        addLanguage(found.front().code);
}

// Builds the widgets once; later changes only show, hide or relabel them, apart from the language
// rows, which render() creates. Everything that concerns online speech sits inside m_online, so
// one visibility switch covers it.
CloudSettingsView::CloudSettingsView(WorkspaceState &state, QWidget *parent)
    : SettingsCard(state.model, parent), m_logic(state),
      m_header(new WorkspaceSectionHeader(QStringLiteral("Speech provider"), QStringLiteral("waveform"), QString(), this)),
      m_provider(settingPicker(QStringLiteral("Transcribe with"), {QStringLiteral("On this computer"), QStringLiteral("Quenmar · online")},
                               [this](int i) { m_logic.setProvider(i); }, this)),
      m_online(new QWidget(this))
{
    setObjectName(QStringLiteral("settings.cloud"));
    setAccessibleName(QStringLiteral("Speech provider"));
    content()->addWidget(m_header);
    m_provider->setObjectName(QStringLiteral("cloud.provider"));
    m_providerRow = new WorkspaceSettingRow(QStringLiteral("Transcribe with"),
                                            QStringLiteral("Internet required. Quenmar connects when recording starts; imported "
                                                           "audio is limited to 55 minutes."),
                                            m_provider, this);
    content()->addWidget(m_providerRow);

    auto *column = new QVBoxLayout(m_online);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(settingsDivider(m_online));
    auto *status = buttonRow();
    status->addWidget(new WorkspaceLabel(QStringLiteral("Quenmar account"), WorkspaceTextStyle::headline, {WorkspaceColor::ink}, m_online));
    m_signedIn = new WorkspaceChip(QStringLiteral("Signed in"), QStringLiteral("person.crop.circle"), WorkspaceChipTone::accent, false, m_online);
    m_signedOut = new WorkspaceChip(QStringLiteral("Sign in to use online speech"), QStringLiteral("person.crop.circle"),
                                    WorkspaceChipTone::neutral, false, m_online);
    // Both chips carry the same object name because they stand for one status; render() shows
    // exactly one of them.
    m_signedIn->setObjectName(QStringLiteral("cloud.account-status"));
    m_signedOut->setObjectName(QStringLiteral("cloud.account-status"));
    status->addWidget(m_signedIn);
    status->addWidget(m_signedOut);
    status->addStretch(1);
    column->addLayout(status);
    m_signIn = new WorkspaceButton(QStringLiteral("Sign in"), QStringLiteral("person.crop.circle"), m_online);
    m_signIn->setObjectName(QStringLiteral("cloud.sign-in"));
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_logic.signIn(); });
    auto *signInRow = buttonRow();
    signInRow->addWidget(m_signIn);
    signInRow->addStretch(1);
    column->addLayout(signInRow);
    column->addWidget(settingsNote(QStringLiteral("Online transcription is available during the free preview. A connection is "
                                                  "required; on-device speech remains available without an account."),
                                   m_online));

    auto *disclosure = new QToolButton(m_online);
    disclosure->setText(QStringLiteral("Previously saved speech key"));
    disclosure->setCheckable(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setAutoRaise(true);
    column->addWidget(disclosure);
    m_key = new QWidget(m_online);
    auto *keyColumn = new QVBoxLayout(m_key);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->addWidget(settingsNote(QStringLiteral("If you saved a personal speech key in an earlier version, you can remove "
                                                     "it. Online speech now uses your Quenmar account."),
                                      m_key));
    auto *remove = new WorkspaceButton(QStringLiteral("Remove saved key"), QStringLiteral("trash"), m_key);
    remove->setDestructive(true);
    remove->setObjectName(QStringLiteral("cloud.remove-key"));
    connect(remove, &QPushButton::clicked, this, [this] { m_logic.removeKey(); });
    auto *removeRow = buttonRow();
    removeRow->addWidget(remove);
    removeRow->addStretch(1);
    keyColumn->addLayout(removeRow);
    // The button starts unchecked and toggled fires only on a change, so the section is hidden by
    // hand to match. Whether it is open is not in the snapshot, and a render leaves it as the user
    // set it.
    m_key->hide();
    connect(disclosure, &QToolButton::toggled, this, [this, disclosure](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_key->setVisible(open);
    });
    column->addWidget(m_key);

    column->addWidget(settingsDivider(m_online));
    column->addWidget(new WorkspaceLabel(QStringLiteral("Languages"), WorkspaceTextStyle::headline, {WorkspaceColor::ink}, m_online));
    m_languageState = new WorkspaceLabel({}, WorkspaceTextStyle::callout, {WorkspaceColor::ink}, m_online);
    m_languageState->setTextStyle(WorkspaceTextStyle::callout, QFont::Medium);
    m_languageState->setObjectName(QStringLiteral("cloud.language-state"));
    column->addWidget(m_languageState);
    // This layout has no widget of its own, so render() gives its rows m_online as their parent.
    m_chosen = new QVBoxLayout;
    column->addLayout(m_chosen);
    m_auto = new WorkspaceButton(QStringLiteral("Use auto-detect"), m_online);
    m_auto->setObjectName(QStringLiteral("cloud.language-auto"));
    connect(m_auto, &QPushButton::clicked, this, [this] { m_logic.useAutoDetect(); });
    auto *autoRow = buttonRow();
    autoRow->addWidget(m_auto);
    autoRow->addStretch(1);
    column->addLayout(autoRow);
    m_ignored = settingsNote(QStringLiteral("Some saved languages are not on the supported list or exceed 3, so dictation uses "
                                            "auto-detect. Remove them to choose again."),
                             m_online, true);
    column->addWidget(m_ignored);
    m_adding = new QWidget(m_online);
    auto *adding = new QVBoxLayout(m_adding);
    adding->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit(m_adding);
    m_search->setPlaceholderText(QStringLiteral("Search by name"));
    m_search->setAccessibleName(QStringLiteral("Add a language"));
    m_search->setObjectName(QStringLiteral("cloud.language-search"));
    m_search->setMinimumHeight(36);
    // textEdited reports only what the user types. The setText call in render() does not raise it,
    // so the two cannot call each other in a loop.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_logic.setLanguageQuery(text);
        renderNow();
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        m_logic.submitQuery();
        renderNow();
    });
    adding->addWidget(m_search);
    auto *scroll = new QScrollArea(m_adding);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(180);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    // The layout is installed on `list`, and render() finds that widget again through
    // parentWidget() when it adds rows.
    m_matches = new QVBoxLayout(list);
    m_matches->setContentsMargins(0, 0, 0, 0);
    m_matches->setSpacing(0);
    scroll->setWidget(list);
    adding->addWidget(scroll);
    column->addWidget(m_adding);
    m_hint = settingsNote({}, m_online);
    column->addWidget(m_hint);
    column->addWidget(settingsNote(QStringLiteral("Used by online dictation. Meetings always detect the language automatically, "
                                                  "and on-device speech uses the language set under Dictation."),
                                   m_online));
    content()->addWidget(m_online);
    // The first render comes last because it uses nearly every widget made above.
    renderNow();
}

void CloudSettingsView::render()
{
    CloudCardState s = m_logic.state();
    // The query is not part of the snapshot, so the field is brought into line before the early
    // return; two queries with no matches can give equal snapshots. Equal text is left alone,
    // since setting it would move the cursor to the end.
    if (m_search->text() != m_logic.languageQuery())
        m_search->setText(m_logic.languageQuery());
    // m_shown is empty before the first render and an empty optional equals no value, so the first
    // pass always draws.
    if (m_shown == s)
        return;
    // Disabling the card disables its children too, so the language buttons need no lock test of
    // their own.
    setEnabled(!s.locked);
    showText(m_header->subtitle(), s.subtitle);
    showIndex(m_provider, s.online ? 1 : 0);
    m_providerRow->detail()->setVisible(s.online);
    m_online->setVisible(s.online);
    m_signedIn->setVisible(s.signedIn);
    m_signedOut->setVisible(!s.signedIn);
    m_signIn->setVisible(!s.signedIn);
    m_signIn->setEnabled(s.signInEnabled);
    showText(m_languageState, s.languageState);
    m_auto->setVisible(s.showAuto);
    m_ignored->setVisible(s.showIgnored);
    m_adding->setVisible(s.canAdd);
    showText(m_hint, s.hint);
    const auto clear = [](QVBoxLayout *layout) {
        // takeAt hands over the layout item but not the widget inside it, so each is disposed of
        // separately.
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                // Deferred deletion waits for the event loop; until then a removed row would stay
                // visible among the new ones.
                w->hide();
                w->deleteLater(); // its own button may have asked for this change
            }
            delete item;
        }
    };
    // The rows are rebuilt only when the languages differ. Signing in, for example, changes the
    // snapshot but leaves these buttons, and any keyboard focus on them, in place.
    if (!m_shown || m_shown->chosen != s.chosen) {
        clear(m_chosen);
        for (const auto &[code, name] : std::as_const(s.chosen)) {
            auto *row = new QWidget(m_online);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto *label = new WorkspaceLabel(name, WorkspaceTextStyle::body, {WorkspaceColor::ink}, row);
            label->setLayoutDirection(Qt::LeftToRight);
            line->addWidget(label, 1);
            auto *remove = WorkspaceButton::iconOnly(QStringLiteral("xmark.circle"), QStringLiteral("Remove ") + name, row);
            // The handler keeps its own copy of the code, because the list it came from is moved
            // away at the end of this method.
            connect(remove, &QPushButton::clicked, this, [this, code] { m_logic.removeLanguage(code); });
            line->addWidget(remove);
            m_chosen->addWidget(row);
        }
    }
    if (!m_shown || m_shown->matches != s.matches) {
        clear(m_matches);
        QWidget *list = m_matches->parentWidget();
        for (const LanguageInfo &info : std::as_const(s.matches)) {
            // The whole row is one button with labels laid inside it. It has no text of its own,
            // so the accessible name is set separately.
            auto *row = new HistoryButton(list);
            row->setAccessibleName(info.name);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(8, 6, 8, 6);
            line->addWidget(new WorkspaceLabel(info.name, WorkspaceTextStyle::body, {WorkspaceColor::ink}, row), 1);
            line->addWidget(new WorkspaceLabel(info.native, WorkspaceTextStyle::body, {WorkspaceColor::secondary}, row));
            // Without this the labels would lie over the button and could take the mouse events
            // meant for it.
            for (QWidget *child : row->findChildren<QWidget *>())
                child->setAttribute(Qt::WA_TransparentForMouseEvents);
            connect(row, &QAbstractButton::clicked, this, [this, code = info.code] {
                m_logic.addLanguage(code);
                // Adding a language also clears the query, which the settings do not hold, so the
                // redraw is asked for here.
                renderNow();
            });
            m_matches->addWidget(row);
        }
    }
    // Kept for the next comparison, and moved only now because the row loops above still read from
    // it.
    m_shown = std::move(s);
}

} // namespace quenmar
