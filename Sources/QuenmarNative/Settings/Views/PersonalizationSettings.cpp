/*
 * Builds and refreshes the cards for spoken snippets and writing styles; the section given to the
 * constructor decides which are made. Controls write text and choices into the logic's state or
 * call one of its actions, and render() copies that state and the model's settings back into the
 * widgets. Changes in the model arrive through scheduleRender(), which folds a burst of them into
 * one redraw. The lists of snippets, suggestions, apps and rules are rebuilt only when they differ
 * from the copies last drawn. m_trigger and m_notice tell render() which card exists.
 */
#include "QuenmarNative/Settings/Views/PersonalizationSettings.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Settings/Views/InstructionsSettings.h"
#include "QuenmarNative/Kit/MenuPicker.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"
#include "QuenmarSync/SyncPreferences.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace C = WorkspaceColor;

namespace {

// Plain text is forced because some callers pass in user text, such as a suggested trigger, where
// a character like < must be shown and not read as markup.
WorkspaceLabel *help(const QString &text, QWidget *parent)
{
    auto *label = (new WorkspaceLabel(text, WorkspaceTextStyle::callout, {C::secondary}, parent))->wrapping();
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Starts hidden and empty, so it takes no room until showMessage() gives it something to say.
WorkspaceLabel *validationMessage(QWidget *parent)
{
    auto *label = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::warning}, parent))->wrapping();
    label->setTextFormat(Qt::PlainText);
    label->hide();
    return label;
}

// No message both empties and hides the label. The accessible name follows the text, so a screen
// reader hears the same words as are shown.
void showMessage(WorkspaceLabel *label, const std::optional<QString> &message)
{
    label->setText(message.value_or(QString()));
    label->setAccessibleName(message.value_or(QString()));
    label->setVisible(message.has_value());
}

// A hairline in the kit's line colour.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    // The colour is resolved at each paint, so a repaint after a change of light or dark scheme
    // uses the right one.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), C::line.resolve(workspaceScheme(this))); }
};

QWidget *divider(QWidget *parent)
{
    return new Divider(parent);
}

WorkspaceLabel *fieldTitle(const QString &text, QWidget *parent)
{
    auto *label = new WorkspaceLabel(text, WorkspaceTextStyle::body, {C::ink}, parent);
    label->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
    return label;
}

// Each entry carries the style's raw value as its data, which selectStyle() uses to select and
// styleOf() to convert back. A new case in the enum appears here by itself.
MenuPicker *stylePicker(const QString &title, QWidget *parent)
{
    auto *picker = new MenuPicker(title, parent);
    QList<std::pair<QString, QVariant>> entries;
    // The parameter called title hides the function of that name, hence the qualified call.
    for (WritingStyle style : allCases<WritingStyle>())
        entries.append({quenmar::title(style), rawValue(style)});
    picker->setEntries(entries);
    return picker;
}

void selectStyle(MenuPicker *picker, WritingStyle style)
{
    picker->setCurrent(rawValue(style));
}

// A value that names no known style becomes natural, so callers get a usable style in every case.
WritingStyle styleOf(const QVariant &value)
{
    return fromRawValue<WritingStyle>(value.toString()).value_or(WritingStyle::natural);
}

// Empties a list before it is rebuilt. It frees the widgets placed directly in the layout, and
// each row's inner layouts go with the row.
void clear(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deletion is deferred because a rebuild can start inside a click on a button in one of
        // these rows. Remove, for instance, leads through render() to here, and deleting at once
        // would destroy the button while it is still sending its signal.
        if (QWidget *w = item->widget())
            w->deleteLater();
        // takeAt() hands over the item, which does not own its widget, so the two are freed
        // separately.
        delete item;
    }
}

// The buttons are made with another parent and moved into the row, so they are deleted together
// with it. The stretch at the end keeps them at the leading edge.
QWidget *buttonRow(QWidget *parent, std::initializer_list<QWidget *> buttons)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (QWidget *b : buttons) {
        b->setParent(row);
        layout->addWidget(b);
    }
    layout->addStretch();
    return row;
}

} // namespace

SnippetSuggestionSource PersonalizationSettings::modelSuggestions(AppModel *model)
{
    // The callbacks may outlive the model. Once it is gone, they return an empty list and ignore a
    // dismissal.
    const QPointer<AppModel> held(model);
    return {[held] { return held ? held->snippetSuggestions() : QList<SnippetSuggestion>{}; },
            [held](const QString &key) {
                if (held)
                    held->dismissSnippetSuggestion(key);
            }};
}

// The model must not be null, as it is dereferenced while the members are set up. Suggestions come
// from the given source, or from the model when none is passed.
PersonalizationSettings::PersonalizationSettings(AppModel *model, Section section,
                                                 std::optional<SnippetSuggestionSource> suggestions, QWidget *parent)
    : QWidget(parent), m_model(model), m_section(section),
      m_logic(*model, suggestions ? std::move(*suggestions) : modelSuggestions(model))
{
    setObjectName(section == Section::style ? u"page.style"_s : u"page.snippets"_s);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(24);
    // Both tests exclude one section, so a section value that is neither of the two gets both
    // cards, snippets first.
    if (section != Section::style)
        page->addWidget(buildSnippetCard());
    if (section != Section::snippets)
        page->addWidget(buildStyleCard());
    // Set before the first render(), so that opening the page during a dictation does not count as
    // work that has just started.
    m_shownPhase = model->display().phase;
    connect(model, &AppModel::changed, this, &PersonalizationSettings::scheduleRender);
    // A change of account drops the snippet test.
    connect(&model->account(), &AccountController::sessionChanged, this, [this] {
        // The redraw is needed to take a visible test result off the page as well.
        m_logic.clearTest();
        scheduleRender();
    });
    render();
}

// Each showing starts without an old test. render() comes last, so the widgets pick up what the
// two calls before it changed.
void PersonalizationSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_logic.clearTest();
    m_logic.appeared();
    render();
}

void PersonalizationSettings::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nothing is redrawn here because the page is out of sight; showEvent() renders before it is
    // used again.
    m_logic.clearTest();
}

// Three change signals in a row set one timer and give one render(). The timer runs from the event
// loop, so an editor's own change handling has finished by then.
void PersonalizationSettings::scheduleRender()
{
    if (m_renderPending)
        return;
    m_renderPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so that a change raised by render() itself can schedule another
        // pass. The timer is tied to this widget and does not fire after its destruction.
        m_renderPending = false;
        render();
    });
}

// Creates the test widgets and stores them in members for render(). The phrase and the result live
// in the logic's state, so the panel can be closed without losing them.
QWidget *PersonalizationSettings::buildTestPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(u"snippets.test-panel"_s);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(12);
    column->addWidget(help(u"Type a phrase to preview its snippet expansion before sentence improvement."_s, panel));
    auto *label = new WorkspaceLabel(u"Phrase to test"_s, WorkspaceTextStyle::callout, {C::ink}, panel);
    label->setTextStyle(WorkspaceTextStyle::callout, QFont::Medium);
    column->addWidget(label);
    m_testPhrase = new QPlainTextEdit(panel);
    m_testPhrase->setObjectName(u"snippets.test-phrase"_s);
    m_testPhrase->setAccessibleName(u"Phrase to test"_s);
    m_testPhrase->setFixedHeight(86);
    // Tab moves to the next control and puts no tab character into the phrase, which keeps the
    // page usable by keyboard.
    m_testPhrase->setTabChangesFocus(true);
    column->addWidget(m_testPhrase);
    auto *run = new WorkspaceButton(u"Preview expansion"_s, panel);
    run->setObjectName(u"snippets.test-preview"_s);
    column->addWidget(buttonRow(panel, {run}));
    m_testError = validationMessage(panel);
    m_testError->setObjectName(u"snippets.test-error"_s);
    column->addWidget(m_testError);
    // Status, heading and output share this parent, so render() shows or hides the whole result
    // with one call.
    m_testResult = new QWidget(panel);
    auto *result = new QVBoxLayout(m_testResult);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(12);
    m_testStatus = help(QString(), m_testResult);
    m_testStatus->setObjectName(u"snippets.test-status"_s);
    result->addWidget(m_testStatus);
    auto *expanded = new WorkspaceLabel(u"Expanded text"_s, WorkspaceTextStyle::callout, {C::ink}, m_testResult);
    expanded->setTextStyle(WorkspaceTextStyle::callout, QFont::Medium);
    result->addWidget(expanded);
    auto *scroll = new QScrollArea(m_testResult);
    scroll->setObjectName(u"snippets.test-output"_s);
    scroll->setAccessibleName(u"Expanded text"_s);
    // The label takes the width of the scroll area and wraps to it. A long expansion therefore
    // grows downwards and scrolls once it passes the maximum height.
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(180);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_testOutput = (new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::ink}, scroll))->wrapping()->selectable();
    // The expansion is the user's own text and has to appear exactly, markup characters included.
    m_testOutput->setTextFormat(Qt::PlainText);
    m_testOutput->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    scroll->setWidget(m_testOutput);
    result->addWidget(scroll);
    column->addWidget(m_testResult);
    m_testResult->hide();

    connect(m_testPhrase, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged can also come without new text, for example from formatting. The comparison
        // lets through only a real difference from the stored phrase.
        if (m_testPhrase->toPlainText() != m_logic.state().testPhrase) {
            m_logic.setTestPhrase(m_testPhrase->toPlainText());
            scheduleRender();
        }
    });
    connect(run, &QPushButton::clicked, this, [this] {
        m_logic.runTest();
        render();
    });
    return panel;
}

// Builds the whole card once, with empty counters, errors and lists that render() fills. Setting
// m_trigger here is what makes render() and focusTrigger() treat the snippet card as present.
QWidget *PersonalizationSettings::buildSnippetCard()
{
    auto *card = new WorkspaceCard(24, this);
    card->setObjectName(u"snippets.card"_s);
    QVBoxLayout *column = card->content();
    column->setSpacing(18);
    column->addWidget(new WorkspaceSectionHeader(
        u"Spoken snippets"_s, u"text.badge.plus"_s,
        u"Say a complete trigger phrase anywhere in your dictation, then finish. Every matching phrase expands to your exact saved text, including ordinary mentions."_s,
        card));
    column->addWidget(help(u"Snippets expand during live dictation. Sentence improvement can polish surrounding speech while preserving saved snippet text exactly. Say ‘literal’ before a trigger to keep its words: ‘literal my signature’ types ‘my signature’."_s,
                           card));

    auto *test = new QWidget(card);
    auto *testColumn = new QVBoxLayout(test);
    testColumn->setContentsMargins(0, 0, 0, 0);
    testColumn->setSpacing(0);
    // Works as a disclosure arrow. Whether the panel is open is kept by this button alone and not
    // in the logic, so render() leaves it as the user set it.
    m_testToggle = new QToolButton(test);
    m_testToggle->setObjectName(u"snippets.test-toggle"_s);
    m_testToggle->setText(u"Test snippets"_s);
    m_testToggle->setAccessibleName(u"Test snippets"_s);
    m_testToggle->setCheckable(true);
    m_testToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_testToggle->setArrowType(Qt::RightArrow);
    m_testToggle->setAutoRaise(true);
    testColumn->addWidget(m_testToggle);
    m_testPanel = buildTestPanel(test);
    m_testPanel->hide();
    testColumn->addWidget(m_testPanel);
    connect(m_testToggle, &QToolButton::toggled, this, [this](bool open) {
        m_testToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_testPanel->setVisible(open);
    });
    column->addWidget(test);

    auto *triggerGroup = new QVBoxLayout;
    triggerGroup->setSpacing(8);
    triggerGroup->addWidget(fieldTitle(u"Trigger phrase"_s, card));
    m_trigger = new QLineEdit(card);
    m_trigger->setObjectName(u"snippets.trigger"_s);
    m_trigger->setAccessibleName(u"Snippet trigger phrase"_s);
    m_trigger->setPlaceholderText(u"For example, my sign-off"_s);
    m_trigger->setMinimumHeight(36);
    triggerGroup->addWidget(m_trigger);
    triggerGroup->addWidget(help(u"Up to 60 characters. Case, extra spaces, and ending punctuation do not distinguish triggers."_s, card));
    column->addLayout(triggerGroup);

    auto *textGroup = new QVBoxLayout;
    textGroup->setSpacing(8);
    textGroup->addWidget(fieldTitle(u"Text to insert"_s, card));
    m_snippetText = new QPlainTextEdit(card);
    m_snippetText->setObjectName(u"snippets.text"_s);
    m_snippetText->setAccessibleName(u"Snippet text to insert"_s);
    m_snippetText->setFixedHeight(120);
    m_snippetText->setTabChangesFocus(true);
    textGroup->addWidget(m_snippetText);
    // Left empty here; render() writes the count and picks the colour.
    m_counter = new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, card);
    m_counter->setObjectName(u"snippets.counter"_s);
    textGroup->addWidget(m_counter);
    column->addLayout(textGroup);

    m_snippetError = validationMessage(card);
    m_snippetError->setObjectName(u"snippets.error"_s);
    column->addWidget(m_snippetError);
    // The same button adds and updates: render() changes its caption while a saved snippet is
    // being edited and shows Cancel edit beside it.
    m_save = new WorkspaceButton(u"Add snippet"_s, card);
    m_save->setObjectName(u"snippets.save"_s);
    m_cancelEdit = new WorkspaceButton(u"Cancel edit"_s, card);
    m_cancelEdit->setObjectName(u"snippets.cancel-edit"_s);
    column->addWidget(buttonRow(card, {m_save, m_cancelEdit}));

    column->addWidget(divider(card));
    m_suggestionsBlock = new QWidget(card);
    m_suggestionsBlock->setObjectName(u"snippets.suggestions"_s);
    auto *suggestions = new QVBoxLayout(m_suggestionsBlock);
    suggestions->setContentsMargins(0, 0, 0, 0);
    suggestions->setSpacing(12);
    suggestions->addWidget(new WorkspaceLabel(u"Suggested from your dictations"_s, WorkspaceTextStyle::headline, {C::ink}, m_suggestionsBlock));
    suggestions->addWidget(help(u"Something you dictated word for word in at least three saved dictations can become a snippet. Nothing is saved until you choose Save snippet; Edit lets you change the trigger first."_s,
                                m_suggestionsBlock));
    // Separate from the heading and help text above, because clear() removes everything in the
    // layout it is given.
    m_suggestionRows = new QVBoxLayout;
    m_suggestionRows->setSpacing(12);
    suggestions->addLayout(m_suggestionRows);
    column->addWidget(m_suggestionsBlock);
    column->addWidget(divider(card));

    // renderSnippetList() also uses this label's parent as the parent for the rows, so it has to
    // stay a direct child of the card.
    m_savedCount = help(QString(), card);
    m_savedCount->setObjectName(u"snippets.count"_s);
    column->addWidget(m_savedCount);
    m_snippetRows = new QVBoxLayout;
    m_snippetRows->setSpacing(16);
    column->addLayout(m_snippetRows);

    // textEdited reports typing but not setText(), so render() cannot echo back into this handler.
    // No redraw is needed, since nothing else on the page depends on the trigger.
    connect(m_trigger, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_logic.state().trigger = text;
    });
    // This signal does fire for text set in code, so the text is compared first. A real edit
    // schedules a redraw because the counter below depends on it.
    connect(m_snippetText, &QPlainTextEdit::textChanged, this, [this] {
        if (m_snippetText->toPlainText() != m_logic.state().snippetText) {
            m_logic.state().snippetText = m_snippetText->toPlainText();
            scheduleRender();
        }
    });
    // Drawn at once, so the editor shows what the logic left in it, including an error message.
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_logic.saveSnippet();
        render();
    });
    connect(m_cancelEdit, &QPushButton::clicked, this, [this] {
        m_logic.resetSnippetEditor();
        render();
    });
    return card;
}

// Builds the card for the default style, punctuation, custom instructions, app preferences and
// website rules. As with the snippet card, values and lists come from render(), and m_notice being
// set marks the card as present.
QWidget *PersonalizationSettings::buildStyleCard()
{
    auto *card = new WorkspaceCard(24, this);
    card->setObjectName(u"styles.card"_s);
    QVBoxLayout *column = card->content();
    column->setSpacing(18);
    column->addWidget(new WorkspaceSectionHeader(
        u"Writing styles"_s, u"textformat"_s,
        u"One default for dictation, Notepad, Text actions and generated summaries and answers. App and website preferences apply when dictating into those destinations. Each operation keeps the style it started with."_s,
        card));
    m_notice = help(QString(), card);
    m_notice->setObjectName(u"styles.notice"_s);
    column->addWidget(m_notice);
    auto *defaultRow = new QHBoxLayout;
    defaultRow->addWidget(fieldTitle(u"Default style"_s, card));
    m_defaultStyle = stylePicker(u"Default style"_s, card);
    m_defaultStyle->setObjectName(u"styles.default"_s);
    defaultRow->addWidget(m_defaultStyle);
    defaultRow->addStretch();
    column->addLayout(defaultRow);
    column->addWidget(divider(card));
    m_spokenPunctuation = new QCheckBox(card);
    m_spokenPunctuation->setAccessibleName(u"Spoken punctuation"_s);
    auto *punctuation = new WorkspaceSettingRow(
        u"Spoken punctuation"_s,
        u"Say comma, period, question mark, new line or new paragraph to type it, when online cleanup is off. Text with a line break stays in Quenmar to copy. Say literal period to keep the word. This choice stays on this computer."_s,
        m_spokenPunctuation, card);
    punctuation->setObjectName(u"styles.spoken-punctuation"_s);
    column->addWidget(punctuation);
    column->addWidget(divider(card));
    // Follows the account's instruction store by itself, so render() has nothing to update in it.
    column->addWidget(new InstructionsSettings(&m_model->account().instructions(), card));
    column->addWidget(divider(card));

    column->addWidget(new WorkspaceLabel(u"App preferences"_s, WorkspaceTextStyle::headline, {C::ink}, card));
    column->addWidget(help(u"Open an app, then refresh this list to add it. Apps use the default unless listed here. Website rules below can override a browser's app preference."_s, card));
    m_noApps = help(u"No other running apps are available to add. Open the app you want and refresh."_s, card);
    column->addWidget(m_noApps);
    auto *pickers = new QHBoxLayout;
    pickers->setSpacing(12);
    // Created empty. render() fills it with the known apps, using each app's id as the entry's
    // data.
    m_appPicker = new MenuPicker(u"Open app"_s, card);
    m_appPicker->setObjectName(u"styles.app"_s);
    pickers->addWidget(fieldTitle(u"Open app"_s, card));
    pickers->addWidget(m_appPicker);
    m_appStyle = stylePicker(u"App style"_s, card);
    m_appStyle->setObjectName(u"styles.app-style"_s);
    pickers->addWidget(fieldTitle(u"App style"_s, card));
    pickers->addWidget(m_appStyle);
    pickers->addStretch();
    column->addLayout(pickers);
    m_appError = validationMessage(card);
    m_appError->setObjectName(u"styles.app-error"_s);
    column->addWidget(m_appError);
    // Kept in a member because render() enables it according to the chosen app; the refresh button
    // needs no later change and stays local.
    m_addApp = new WorkspaceButton(u"Add app preference"_s, card);
    m_addApp->setObjectName(u"styles.add-app"_s);
    auto *refresh = new WorkspaceButton(u"Refresh apps"_s, card);
    refresh->setObjectName(u"styles.refresh-apps"_s);
    column->addWidget(buttonRow(card, {m_addApp, refresh}));
    m_appRows = new QVBoxLayout;
    m_appRows->setSpacing(8);
    column->addLayout(m_appRows);
    column->addWidget(divider(card));

    auto *websites = new QWidget(card);
    websites->setObjectName(u"styles.websites"_s);
    auto *web = new QVBoxLayout(websites);
    web->setContentsMargins(0, 0, 0, 0);
    web->setSpacing(14);
    web->addWidget(new WorkspaceLabel(u"Websites"_s, WorkspaceTextStyle::headline, {C::ink}, websites));
    m_websiteEnabled = new QCheckBox(u"Use website writing styles on this computer"_s, websites);
    m_websiteEnabled->setObjectName(u"styles.website-enabled"_s);
    web->addWidget(m_websiteEnabled);
    web->addWidget(help(u"When enabled, Quenmar checks the browser window's URL metadata at recording start and keeps only its domain for choosing a style. It does not read page contents or typed text, or save or upload detected browsing metadata. This may include private windows."_s,
                        websites));
    web->addWidget(help(u"Availability depends on your browser. If metadata is unavailable, the browser's app style applies. Each subdomain needs its own rule; HTTP/HTTPS and ports share that rule. Saved rules sync with your account. This permission stays on this computer."_s,
                        websites));
    m_websiteDomain = new QLineEdit(websites);
    m_websiteDomain->setObjectName(u"styles.website-domain"_s);
    m_websiteDomain->setAccessibleName(u"Website domain"_s);
    m_websiteDomain->setPlaceholderText(u"For example, mail.example.com"_s);
    m_websiteDomain->setMinimumHeight(36);
    web->addWidget(m_websiteDomain);
    web->addWidget(help(u"Enter a domain without a URL, path or wildcard. For international domains, use the ASCII (xn--) form."_s, websites));
    auto *websiteStyleRow = new QHBoxLayout;
    websiteStyleRow->addWidget(fieldTitle(u"Website style"_s, websites));
    m_websiteStyle = stylePicker(u"Website style"_s, websites);
    m_websiteStyle->setObjectName(u"styles.website-style"_s);
    websiteStyleRow->addWidget(m_websiteStyle);
    websiteStyleRow->addStretch();
    web->addLayout(websiteStyleRow);
    m_websiteError = validationMessage(websites);
    m_websiteError->setObjectName(u"styles.website-error"_s);
    web->addWidget(m_websiteError);
    auto *addWebsite = new WorkspaceButton(u"Add website rule"_s, websites);
    addWebsite->setObjectName(u"styles.website-add"_s);
    web->addWidget(buttonRow(websites, {addWebsite}));
    m_websiteRows = new QVBoxLayout;
    m_websiteRows->setSpacing(8);
    web->addLayout(m_websiteRows);
    column->addWidget(websites);

    connect(m_defaultStyle, &MenuPicker::chosen, this, [this](const QVariant &v) { m_logic.setDefaultStyle(styleOf(v)); });
    // toggled also fires when the box is set in code. render() blocks the signal while it copies
    // the stored values, otherwise drawing the page would write settings.
    connect(m_spokenPunctuation, &QCheckBox::toggled, this, [this](bool on) { m_logic.setSpokenPunctuation(on); });
    connect(m_websiteEnabled, &QCheckBox::toggled, this, [this](bool on) { m_logic.setWebsiteStylesEnabled(on); });
    // Redrawn at once because the style picker and the add button are enabled by this choice.
    connect(m_appPicker, &MenuPicker::chosen, this, [this](const QVariant &v) {
        m_logic.state().selectedAppID = v.toString();
        render();
    });
    // This style and the website's below it wait in the logic's state until the matching Add
    // button is pressed.
    connect(m_appStyle, &MenuPicker::chosen, this, [this](const QVariant &v) { m_logic.state().overrideStyle = styleOf(v); });
    connect(m_websiteStyle, &MenuPicker::chosen, this, [this](const QVariant &v) { m_logic.state().websiteStyle = styleOf(v); });
    connect(m_websiteDomain, &QLineEdit::textEdited, this, [this](const QString &text) { m_logic.state().websiteDomain = text; });
    connect(m_addApp, &QPushButton::clicked, this, [this] {
        m_logic.addAppStyle();
        render();
    });
    connect(refresh, &QPushButton::clicked, this, [this] {
        // The model's app list has to be refreshed first, so that the logic and then the picker
        // work from the new one.
        m_model->refreshApplications();
        m_logic.appChoicesChanged();
        render();
    });
    connect(addWebsite, &QPushButton::clicked, this, [this] {
        m_logic.addWebsiteStyle();
        render();
    });
    return card;
}

// Does nothing on a page without the snippet card.
void PersonalizationSettings::focusTrigger()
{
    if (m_trigger)
        m_trigger->setFocus(Qt::OtherFocusReason);
}

void PersonalizationSettings::render()
{
    const QString phase = m_model->display().phase;
    const bool idle = phase == "idle"_L1;
    // Reacts to the step out of idle and not to the busy phase itself. Later redraws during the
    // same work find a phase other than idle in m_shownPhase and do not clear again.
    if (!idle && m_shownPhase == "idle"_L1)
        m_logic.clearTest(); // dictation or other work started
    m_shownPhase = phase;
    // Both pages also wait for an account operation, which may replace the settings they edit.
    setEnabled(idle && !m_model->account().busy());
    // A live reference and not a copy: calls into the logic further down can change what it shows,
    // and the lines after them rely on seeing that.
    const PersonalizationState &s = m_logic.state();
    const NativeSettings &settings = m_model->settings();

    if (m_trigger) {
        // Writing the same text again would move the cursor to the end while the user types, so
        // the field is touched only when it differs.
        if (m_trigger->text() != s.trigger)
            m_trigger->setText(s.trigger);
        if (m_snippetText->toPlainText() != s.snippetText) {
            // Without the block, setPlainText() would send textChanged into the handler that
            // schedules another redraw.
            const QSignalBlocker blocking(m_snippetText);
            m_snippetText->setPlainText(s.snippetText);
        }
        // Counts what a reader sees as single characters, so an emoji built from several code
        // units counts as one.
        const qsizetype count = Text::graphemeCount(s.snippetText);
        // The English locale is fixed so that the number is grouped like the limit printed beside
        // it: 1234 reads "1,234" on any system.
        m_counter->setText(QLocale(QLocale::English).toString(count) + u" / 4,000 characters · Line breaks are preserved"_s);
        // Two limits apply, because size() counts UTF-16 units. A text of 1,000 emoji of two units
        // each has 1,000 characters but 2,000 units, so it can pass the first test and still be
        // too long for the second.
        const bool over = count > PersonalizationSettingsLogic::maximumSnippetCharacters
                          || s.snippetText.size() > SyncPreferences::maximumBodyUnits;
        m_counter->setTint({over ? C::warning : C::secondary});
        showMessage(m_snippetError, s.snippetError);
        m_save->setText(s.editingSnippetID ? u"Update snippet"_s : u"Add snippet"_s);
        m_cancelEdit->setVisible(s.editingSnippetID.has_value());
        if (m_testPhrase->toPlainText() != s.testPhrase) {
            const QSignalBlocker blocking(m_testPhrase);
            m_testPhrase->setPlainText(s.testPhrase);
        }
        showMessage(m_testError, s.testError);
        // The block goes by whether a preview exists; a phrase without a match still has one and
        // gets its own status text.
        m_testResult->setVisible(s.testPreview.has_value());
        if (s.testPreview) {
            m_testStatus->setText(s.testPreview->expanded ? u"Snippet expansion preview."_s : u"No matching snippets."_s);
            m_testOutput->setText(s.testPreview->text);
            m_testOutput->setAccessibleName(s.testPreview->text);
        }
        if (!m_listsDrawn || m_shownSnippets != settings.snippets) {
            // The first drawing is not a change of the snippets, so the logic is told only from
            // the second one on.
            if (m_listsDrawn)
                m_logic.snippetsChanged();
            // renderSnippetList() reads this copy and not the settings, so it must be updated
            // first.
            m_shownSnippets = settings.snippets;
            renderSnippetList();
            // The test result belongs to the snippets it was made with.
            m_testResult->setVisible(m_logic.state().testPreview.has_value());
            showMessage(m_testError, m_logic.state().testError);
        }
        // Fetched on each pass but drawn only when different, which keeps the rows, and the
        // keyboard focus in them, in place during unrelated redraws.
        const QList<SnippetSuggestion> suggestions = m_logic.snippetSuggestions();
        if (!m_listsDrawn || suggestions != m_shownSuggestions) {
            m_shownSuggestions = suggestions;
            renderSuggestions();
        }
    }
    if (m_notice) {
        m_notice->setText(PersonalizationSettingsLogic::availabilityNotice(settings));
        selectStyle(m_defaultStyle, settings.defaultWritingStyle);
        {
            // setChecked() would otherwise send toggled and store the value just read from the
            // settings.
            const QSignalBlocker a(m_spokenPunctuation), b(m_websiteEnabled);
            m_spokenPunctuation->setChecked(settings.spokenPunctuation);
            m_websiteEnabled->setChecked(settings.websiteWritingStylesEnabled);
        }
        const QList<KnownApplication> choices = m_logic.appChoices();
        // The sizes must be compared first, because this form of std::equal reads as many elements
        // from the second list as the first one has. Id and name are what the picker shows and
        // returns, so a change in other fields causes no rebuild.
        if (!m_listsDrawn || choices.size() != m_shownChoices.size()
            || !std::equal(choices.begin(), choices.end(), m_shownChoices.begin(),
                           [](const KnownApplication &a, const KnownApplication &b) { return a.id == b.id && a.name == b.name; })) {
            // Lets the logic react to the new list before its selected app is read for the picker
            // below.
            m_logic.appChoicesChanged();
            m_shownChoices = choices;
            // The first entry carries an empty id, which stands for no choice. With it selected,
            // the style picker and the add button stay disabled.
            QList<std::pair<QString, QVariant>> entries{{u"Choose an app"_s, QString()}};
            for (const KnownApplication &app : choices)
                entries.append({app.name, app.id});
            m_appPicker->setEntries(entries);
        }
        m_appPicker->setCurrent(s.selectedAppID);
        m_appPicker->setEnabled(!choices.isEmpty());
        m_noApps->setVisible(choices.isEmpty());
        selectStyle(m_appStyle, s.overrideStyle);
        m_appStyle->setEnabled(!s.selectedAppID.isEmpty());
        m_addApp->setEnabled(!s.selectedAppID.isEmpty());
        showMessage(m_appError, s.appError);
        // No signal block is needed here, as setText() does not send textEdited.
        if (m_websiteDomain->text() != s.websiteDomain)
            m_websiteDomain->setText(s.websiteDomain);
        selectStyle(m_websiteStyle, s.websiteStyle);
        showMessage(m_websiteError, s.websiteError);
        // App and website rules share one stored list, so a change to either kind redraws both
        // groups.
        if (!m_listsDrawn || m_shownRules != settings.appWritingStyles) {
            m_shownRules = settings.appWritingStyles;
            renderRules();
        }
    }
    // Set after both cards, because each of them reads the flag to recognise its first drawing.
    m_listsDrawn = true;
}

// Replaces all rows from m_shownSnippets. render() calls it when that copy has changed, so rows
// survive other redraws.
void PersonalizationSettings::renderSnippetList()
{
    clear(m_snippetRows);
    const QList<TextSnippet> &snippets = m_shownSnippets;
    m_savedCount->setText(snippets.isEmpty() ? u"No snippets yet. Add a signature, address, or text you often repeat."_s
                                             : QString::number(snippets.size()) + u" of 500 snippets"_s);
    QWidget *card = m_savedCount->parentWidget();
    for (const TextSnippet &snippet : snippets) {
        auto *row = new QWidget(card);
        // The id makes the name unique and stable across rebuilds, even when the trigger is
        // edited. It is written in capitals without braces.
        row->setObjectName(u"snippets.row."_s + snippet.id.toString(QUuid::WithoutBraces).toUpper());
        auto *column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        auto *trigger = (new WorkspaceLabel(snippet.trigger, WorkspaceTextStyle::headline, {C::ink}, row))->selectable();
        trigger->setTextFormat(Qt::PlainText);
        column->addWidget(trigger);
        // At most three lines of the text.
        const QStringList lines = snippet.text.split(u'\n');
        // A text of five lines shows its first three with "…" right after the third; one of
        // exactly three lines is shown without it.
        QString shown = lines.mid(0, 3).join(u'\n');
        if (lines.size() > 3)
            shown += u"…"_s;
        auto *text = (new WorkspaceLabel(shown, WorkspaceTextStyle::body, {C::secondary}, row))->wrapping();
        text->setTextFormat(Qt::PlainText);
        // Line breaks alone do not bound the height, since one long line can wrap many times. The
        // label is therefore also held to three lines of its font plus a small margin.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3 + 4);
        column->addWidget(text);
        auto *edit = new WorkspaceButton(u"Edit"_s, row);
        // Every row has the same two captions, so the spoken names add the trigger to tell them
        // apart.
        edit->setAccessibleName(u"Edit snippet "_s + snippet.trigger);
        auto *remove = new WorkspaceButton(u"Remove"_s, row);
        remove->setAccessibleName(u"Remove snippet "_s + snippet.trigger);
        column->addWidget(buttonRow(row, {edit, remove}));
        column->addWidget(divider(row));
        // The snippet is captured by value, because m_shownSnippets can be replaced before the
        // click and the loop's reference would not survive that. Focus moves to the editor only if
        // the logic accepted the edit.
        connect(edit, &QPushButton::clicked, this, [this, snippet] {
            if (m_logic.editSnippet(snippet))
                focusTrigger();
            render();
        });
        // A copy for the same reason; removal needs nothing but the id.
        const QUuid id = snippet.id;
        connect(remove, &QPushButton::clicked, this, [this, id] {
            m_logic.removeSnippet(id);
            render();
        });
        m_snippetRows->addWidget(row);
    }
}

// Draws one row for each suggestion in m_shownSuggestions, with buttons to save, edit or dismiss
// it.
void PersonalizationSettings::renderSuggestions()
{
    clear(m_suggestionRows);
    // On the first drawing render() calls this even for an empty list, so the placeholder appears
    // from the start.
    if (m_shownSuggestions.isEmpty()) {
        auto *empty = help(u"No suggestions yet."_s, m_suggestionsBlock);
        empty->setObjectName(u"snippets.suggestions-empty"_s);
        m_suggestionRows->addWidget(empty);
        return;
    }
    for (const SnippetSuggestion &suggestion : m_shownSuggestions) {
        auto *row = new QWidget(m_suggestionsBlock);
        auto *column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto *text = (new WorkspaceLabel(suggestion.text, WorkspaceTextStyle::body, {C::ink}, row))->wrapping()->selectable();
        text->setTextFormat(Qt::PlainText);
        // Limits a long suggestion to four lines of its font plus a small margin, whether the
        // lines come from breaks or from wrapping.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 4 + 4);
        column->addWidget(text);
        column->addWidget(help(u"Say “"_s + suggestion.trigger + u"” · dictated "_s + QString::number(suggestion.occurrences) + u" times"_s, row));
        auto *save = new WorkspaceButton(u"Save snippet"_s, u"checkmark"_s, row);
        save->setProminent(true);
        save->setObjectName(PersonalizationSettingsLogic::suggestionSaveName(suggestion));
        save->setAccessibleName(u"Save snippet for "_s + suggestion.trigger);
        auto *edit = new WorkspaceButton(u"Edit"_s, u"pencil"_s, row);
        edit->setAccessibleName(u"Edit suggested snippet "_s + suggestion.trigger);
        auto *dismiss = new WorkspaceButton(u"Dismiss"_s, u"xmark"_s, row);
        dismiss->setAccessibleName(u"Dismiss suggested snippet "_s + suggestion.trigger);
        column->addWidget(buttonRow(row, {save, edit, dismiss}));
        column->addWidget(divider(row));
        // Each button holds its own copy of the suggestion, as the list may have been replaced by
        // the time it is clicked.
        connect(save, &QPushButton::clicked, this, [this, suggestion] {
            m_logic.saveSuggestedSnippet(suggestion);
            render();
        });
        connect(edit, &QPushButton::clicked, this, [this, suggestion] {
            // The trigger field gets the focus when the logic has taken the suggestion over into
            // the editor, so the user can change the trigger straight away.
            if (m_logic.editSuggestedSnippet(suggestion))
                focusTrigger();
            render();
        });
        connect(dismiss, &QPushButton::clicked, this, [this, suggestion] { m_logic.dismissSuggestion(suggestion); });
        m_suggestionRows->addWidget(row);
    }
}

// Sorts the one list of rules into two groups, apps and websites. Within each group the stored
// order is kept.
void PersonalizationSettings::renderRules()
{
    clear(m_appRows);
    clear(m_websiteRows);
    bool anyApp = false, anyWebsite = false;
    for (const AppWritingStyle &rule : m_shownRules) {
        const bool website = PersonalizationSettingsLogic::isWebsiteRule(rule);
        QVBoxLayout *rows = website ? m_websiteRows : m_appRows;
        QWidget *parent = this; // the layout adopts it
        // The host is read without a test, which relies on isWebsiteRule() accepting only ids that
        // hostFromIdentifier() can turn into a host. Change the two together.
        const QString name = website ? *WebsiteWritingStyle::hostFromIdentifier(rule.id) : rule.appName;
        auto *row = new QWidget(parent);
        auto *column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(divider(row));
        auto *title = (new WorkspaceLabel(name, WorkspaceTextStyle::body, {C::ink}, row))->wrapping();
        title->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
        title->setTextFormat(Qt::PlainText);
        if (website)
            title->selectable();
        column->addWidget(title);
        auto *picker = stylePicker(u"Writing style for "_s + name, row);
        // Selected before the signal is connected, so setting up the row cannot write the rule
        // back to the settings.
        selectStyle(picker, rule.style);
        auto *remove = new WorkspaceButton(website ? u"Remove website rule"_s : u"Use default for this app"_s, row);
        remove->setAccessibleName(u"Remove writing style for "_s + name);
        auto *line = new QHBoxLayout;
        line->setSpacing(12);
        line->addWidget(fieldTitle(u"Style"_s, row));
        line->addWidget(picker);
        line->addWidget(remove);
        line->addStretch();
        column->addLayout(line);
        // rule refers into m_shownRules, which a later redraw replaces, so the handlers keep their
        // own copy of the id.
        const QString id = rule.id;
        connect(picker, &MenuPicker::chosen, this, [this, id](const QVariant &v) { m_logic.setRuleStyle(id, styleOf(v)); });
        connect(remove, &QPushButton::clicked, this, [this, id] {
            m_logic.removeStyleRule(id);
            render();
        });
        rows->addWidget(row);
        (website ? anyWebsite : anyApp) = true;
    }
    // Each group has its own placeholder, so having app rules does not hide the note about missing
    // website rules, or the reverse.
    if (!anyApp)
        m_appRows->addWidget(help(u"No app preferences yet. Your default applies unless a website rule matches."_s, this));
    if (!anyWebsite)
        m_websiteRows->addWidget(help(u"No website rules yet. Your app preferences and default style apply."_s, this));
}

} // namespace quenmar
