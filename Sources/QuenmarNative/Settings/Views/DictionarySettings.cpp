/*
 * Shows and edits the user's dictionary: a form for one correction, the import panel, suggestions
 * and a row for each entry. The logic object checks input and changes the settings through
 * editSettings, while the card reads a state value from it and updates its widgets. Typed phrases
 * and the refusal message live in the window's state and not in the card, so render copies them
 * back into the fields. Rows are matched to entries by id, which lets existing widgets survive a
 * change of the list. The import panel exists only while the model's draft is open.
 */
#include "QuenmarNative/Settings/Views/DictionarySettings.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Settings/Views/DictionaryImportView.h"
#include "QuenmarNative/Settings/Views/VocabularySuggestions.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/Personalization.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace quenmar {

namespace {

constexpr qsizetype maximumPhrase = 200;
constexpr qsizetype maximumEntries = 500;

// Too long for the store (200 characters) or for the account's preferences (200 UTF-16 units),
// which would refuse every later backup of the dictionary.
bool tooLongPhrase(const QString &phrase)
{
    // The two counts differ for characters outside the basic plane: 150 emoji of one surrogate
    // pair each are 150 graphemes but 300 UTF-16 units, so the second test refuses them.
    return Text::graphemeCount(phrase) > maximumPhrase || phrase.size() > maximumPhrase;
}

// The spoken phrase already has an entry: the same words under the key the dictionary is compared
// by everywhere (case, white space runs and trailing sentence marks aside).
bool alreadyHas(const QList<PhraseCorrection> &dictionary, const QString &spoken)
{
    // A match on either key is enough. With "Open AI" stored, "open ai" already matches by its
    // folded text, while "open AI." with a closing full stop matches only by the canonical key.
    const QString key = Personalization::canonicalTrigger(spoken);
    const QString folded = Text::caseFolded(spoken);
    return std::any_of(dictionary.cbegin(), dictionary.cend(), [&](const PhraseCorrection &entry) {
        return Personalization::canonicalTrigger(entry.spoken) == key || Text::caseFolded(entry.spoken) == folded;
    });
}

// Empty when nobody is signed in. importAdd passes it to the draft together with the dictionary.
std::optional<QUuid> signedInUser(const SettingsPageHost &model)
{
    if (const auto &session = model.account().session())
        return session->user.id;
    return std::nullopt;
}

} // namespace

// The refusals addCorrection can give. The numbers 200 and 500 are written out in the texts, so
// they must be changed together with maximumPhrase and maximumEntries.
const QString DictionarySettingsLogic::bothNeeded = QStringLiteral("Enter both the spoken phrase and the spelling to use.");
const QString DictionarySettingsLogic::tooLong = QStringLiteral("Keep each phrase to 200 characters or fewer.");
const QString DictionarySettingsLogic::full = QStringLiteral("Your dictionary has 500 entries. Remove one before adding another.");
const QString DictionarySettingsLogic::duplicate =
    QStringLiteral("That spoken phrase already has a correction. Remove it before adding a replacement.");

bool DictionarySettingsLogic::locked() const
{
    // A busy account locks the card only if it was created with accountLocks; a busy window locks
    // it either way.
    return m_state.isBusy() || (m_accountLocks && m_state.model.account().busy());
}

DictionaryCardState DictionarySettingsLogic::state() const
{
    const SettingsPageHost &model = m_state.model;
    const DictionaryImportDraft &draft = model.dictionaryImport();
    DictionaryCardState s;
    s.locked = locked();
    s.importOpen = draft.isOpen();
    // There is one draft, so the button is off while an import is open as well as while imports
    // are locked.
    s.importEnabled = !model.dictionaryImportLocked() && !s.importOpen;
    s.error = m_state.dictionaryError;
    // Keyed by the entry's id as text, so the lookup below must use the same text form as the
    // stored keys.
    const QMap<QString, QString> &learned = model.historyState().learning.learned;
    const QList<PhraseCorrection> &dictionary = model.settings().dictionary;
    s.rows.reserve(dictionary.size());
    for (const PhraseCorrection &entry : dictionary)
        s.rows.append({entry.id, entry.written, entry.spoken, learned.contains(Json::uuidText(entry.id))});
    return s;
}

void DictionarySettingsLogic::setSpoken(const QString &text)
{
    // Only stores the text. No redraw is needed, since the field it came from already shows it.
    m_state.spokenPhrase = text;
}

void DictionarySettingsLogic::setWritten(const QString &text)
{
    m_state.writtenPhrase = text;
}

// Adds the typed pair or records why not. The tests run in order and the first that fails picks
// the message, so an empty field is reported even when the dictionary is also full. A refusal
// keeps the typed text for correcting, and success clears it together with an earlier message.
bool DictionarySettingsLogic::addCorrection()
{
    // The trimmed copies are what is tested and stored, so a phrase of nothing but spaces counts
    // as empty.
    const QString spoken = Text::trimmed(m_state.spokenPhrase);
    const QString written = Text::trimmed(m_state.writtenPhrase);
    const QList<PhraseCorrection> &dictionary = m_state.model.settings().dictionary;
    // With 499 entries one more is accepted, and with 500 the next is refused.
    std::optional<QString> refusal;
    if (spoken.isEmpty() || written.isEmpty())
        refusal = bothNeeded;
    else if (tooLongPhrase(spoken) || tooLongPhrase(written))
        refusal = tooLong;
    else if (dictionary.size() >= maximumEntries)
        refusal = full;
    else if (alreadyHas(dictionary, spoken))
        refusal = duplicate;
    if (refusal) {
        m_state.dictionaryError = refusal;
        return false;
    }
    // Cleared before the settings change, so a redraw caused by that change already finds empty
    // fields. The local copies still hold the phrases.
    m_state.spokenPhrase.clear();
    m_state.writtenPhrase.clear();
    m_state.dictionaryError.reset();
    // The fresh id is what removal, the learned lookup and the row widgets find the entry by.
    editSettings(m_state.model, [&](NativeSettings &s) { s.dictionary.append({QUuid::createUuid(), spoken, written}); });
    return true;
}

void DictionarySettingsLogic::remove(const QUuid &id)
{
    editSettings(m_state.model, [&](NativeSettings &s) {
        // Removes each entry with this id, which fits renderRows, where a repeated id has a single
        // row. An id no longer in the list changes nothing in it.
        s.dictionary.removeIf([&](const PhraseCorrection &entry) { return entry.id == id; });
    });
}

void DictionarySettingsLogic::beginImport()
{
    m_state.model.beginDictionaryImport(false);
}

void DictionarySettingsLogic::importAdd()
{
    SettingsPageHost &model = m_state.model;
    // Tested here because the panel's add() calls this without testing the lock itself.
    if (model.dictionaryImportLocked())
        return;
    // The draft gets the dictionary as it is now, which may have changed since the review. If it
    // returns nothing, the settings are left untouched.
    const std::optional<QList<PhraseCorrection>> additions =
        model.dictionaryImport().takeAdditions(model.settings().dictionary, signedInUser(model));
    if (additions)
        editSettings(model, [&](NativeSettings &s) { s.dictionary.append(*additions); });
}

// One entry: its spelling, the "Learned" badge when learned, the spoken phrase and its remove button.
class DictionarySettings::EntryRow : public QWidget
{
public:
    EntryRow(DictionarySettings *card, const DictionaryRow &row)
        : QWidget(card), m_written(new WorkspaceLabel(row.written, WorkspaceTextStyle::body, {WorkspaceColor::ink}, this)),
          m_badge(new WorkspaceLabel(QStringLiteral("Learned"), WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, this)),
          m_spoken(settingsNote(row.spoken, this)),
          m_remove(WorkspaceButton::iconOnly(QStringLiteral("minus.circle"), QString(), this))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto *line = new QHBoxLayout;
        line->setSpacing(14);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto *top = new QHBoxLayout;
        top->setSpacing(8);
        m_written->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
        m_written->selectable();
        m_spoken->selectable();
        m_badge->setTextStyle(WorkspaceTextStyle::caption, QFont::DemiBold);
        m_badge->setContentsMargins(7, 2, 7, 2);
        m_badge->setToolTip(QStringLiteral("Added from your corrections; remove it to stop learning this word"));
        m_badge->setAccessibleName(QStringLiteral("Learned from your corrections"));
        top->addWidget(m_written);
        top->addWidget(m_badge);
        top->addStretch(1);
        texts->addLayout(top);
        texts->addWidget(m_spoken);
        line->addLayout(texts, 1);
        line->addWidget(m_remove, 0, Qt::AlignVCenter);
        column->addLayout(line);
        column->addWidget(settingsDivider(this));
        // Copied for the click handler, because the row passed in belongs to a state list that may
        // be gone by the time of the click.
        const QUuid id = row.id;
        connect(m_remove, &QPushButton::clicked, card, [card, id] { card->m_logic.remove(id); });
        // m_row is still empty here, so this first call fills in the badge and the button's name,
        // which the initializers left out.
        show(row);
    }

    // Updates the row in place and returns early for equal data, so renderRows can call it for
    // each kept row. It hides QWidget::show() by name, so a call without an argument does not
    // compile on an EntryRow.
    void show(const DictionaryRow &row)
    {
        if (m_row == row)
            return;
        showText(m_written, row.written);
        showText(m_spoken, row.spoken);
        m_badge->setVisible(row.learned);
        // Names the phrase, so that a screen reader can tell the otherwise identical remove
        // buttons apart.
        const QString name = QStringLiteral("Remove correction for ") + row.spoken;
        m_remove->setAccessibleName(name);
        m_remove->setToolTip(name);
        m_row = row;
    }

private:
    WorkspaceLabel *m_written;
    WorkspaceLabel *m_badge;
    WorkspaceLabel *m_spoken;
    WorkspaceButton *m_remove;
    std::optional<DictionaryRow> m_row;
};

DictionarySettings::DictionarySettings(WorkspaceState &state, bool accountLocks, QWidget *parent)
    : SettingsCard(state.model, parent), m_logic(state, accountLocks), m_state(state),
      m_importButton(new WorkspaceButton(QStringLiteral("Import words…"), this)), m_importPlace(new QVBoxLayout),
      m_spoken(new QLineEdit(this)), m_written(new QLineEdit(this)), m_error(settingsNote({}, this, true)),
      m_suggestions(new VocabularySuggestions(state, VocabularySuggestionActions::ofModel(state.model), this)),
      m_empty(settingsNote(QStringLiteral("No corrections yet. Add names or phrases that speech recognition gets wrong."), this)),
      m_rows(new QVBoxLayout)
{
    setObjectName(QStringLiteral("settings.dictionary"));
    setAccessibleName(QStringLiteral("Your dictionary"));
    content()->addWidget(new WorkspaceSectionHeader(
        QStringLiteral("Your dictionary"), QStringLiteral("character.book.closed"),
        QStringLiteral("Replace a recognized phrase with the spelling you want. Corrections apply to future recordings."), this));
    m_importButton->setObjectName(QStringLiteral("dictionary.import"));
    auto *importRow = buttonRow();
    importRow->addWidget(m_importButton);
    importRow->addStretch(1);
    content()->addLayout(importRow);
    // An empty place that keeps the position between the import button and the form; render puts
    // the panel here when an import opens.
    m_importPlace->setContentsMargins(0, 0, 0, 0);
    content()->addLayout(m_importPlace);
    connect(m_importButton, &QPushButton::clicked, this, [this] { m_logic.beginImport(); });

    auto *form = new QVBoxLayout;
    form->setSpacing(12);
    auto *fields = buttonRow();
    for (const auto &[field, placeholder] : {std::pair{m_spoken, QStringLiteral("Spoken phrase")}, std::pair{m_written, QStringLiteral("Write as")}}) {
        field->setPlaceholderText(placeholder);
        field->setAccessibleName(placeholder);
        field->setMinimumHeight(36);
    }
    m_spoken->setObjectName(QStringLiteral("dictionary.spoken"));
    m_written->setObjectName(QStringLiteral("dictionary.written"));
    fields->addWidget(m_spoken, 1);
    auto *arrow = new WorkspaceLabel(QStringLiteral("→"), WorkspaceTextStyle::body, {WorkspaceColor::secondary}, this);
    arrow->setAccessibleName(QString());
    fields->addWidget(arrow);
    fields->addWidget(m_written, 1);
    form->addLayout(fields);
    form->addWidget(m_error);
    auto *add = new WorkspaceButton(QStringLiteral("Add correction"), QStringLiteral("plus"), this);
    add->setObjectName(QStringLiteral("dictionary.add"));
    auto *addRow = buttonRow();
    addRow->addWidget(add);
    addRow->addStretch(1);
    form->addLayout(addRow);
    content()->addLayout(form);
    // textEdited fires for typing but not for setText, so the texts render writes into the fields
    // do not come back as edits.
    connect(m_spoken, &QLineEdit::textEdited, this, [this](const QString &text) { m_logic.setSpoken(text); });
    connect(m_written, &QLineEdit::textEdited, this, [this](const QString &text) { m_logic.setWritten(text); });
    // The refusal lives in the window's state, which announces nothing: draw it at once.
    connect(m_written, &QLineEdit::returnPressed, this, [this] {
        m_logic.addCorrection();
        renderNow();
    });
    connect(add, &QPushButton::clicked, this, [this] {
        m_logic.addCorrection();
        renderNow();
    });

    content()->addWidget(m_suggestions);
    content()->addWidget(m_empty);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    content()->addLayout(m_rows);
    // Comes last because render touches the widgets and layouts set up above.
    renderNow();
}

DictionarySettings::~DictionarySettings() = default;

// Brings the widgets in line with the state. The fields and suggestions are handled before the
// comparison with m_shown, because their contents are not part of DictionaryCardState and a change
// in them would otherwise be missed.
void DictionarySettings::render()
{
    DictionaryCardState s = m_logic.state();
    // setText moves the cursor to the end, so it is called only when the state differs from the
    // field, as after a successful addition has cleared it.
    if (m_spoken->text() != m_state.spokenPhrase)
        m_spoken->setText(m_state.spokenPhrase);
    if (m_written->text() != m_state.writtenPhrase)
        m_written->setText(m_state.writtenPhrase);
    m_suggestions->render();
    if (m_shown == s)
        return;
    setEnabled(!s.locked);
    m_importButton->setEnabled(s.importEnabled);
    // The panel follows the draft: it is created when the draft opens and dropped when it closes,
    // whether by cancelling or by another route.
    if (s.importOpen && !m_import) {
        m_import = new DictionaryImportView(m_state.model, [this] { m_logic.importAdd(); }, this);
        m_importPlace->addWidget(m_import);
    } else if (!s.importOpen && m_import) {
        // deleteLater takes effect only once control is back in the event loop, so the panel is
        // hidden at once.
        m_import->hide();
        m_import->deleteLater(); // its own button may have closed it
        // Lets the next import create a new panel.
        m_import = nullptr;
    }
    m_error->setVisible(s.error.has_value());
    showText(m_error, s.error.value_or(QString()));
    m_empty->setVisible(s.rows.isEmpty());
    // Compared separately, so that a new error message or lock state does not run through the
    // whole list.
    if (!m_shown || m_shown->rows != s.rows)
        renderRows(s.rows);
    m_shown = std::move(s);
}

// Reuses row widgets by entry id. Each one still needed is taken out of m_rowByID, so whatever is
// left there after the loop belongs to removed entries. The layout is touched only if the order of
// ids changed.
void DictionarySettings::renderRows(const QList<DictionaryRow> &rows)
{
    QList<QUuid> order;
    order.reserve(rows.size());
    QHash<QUuid, EntryRow *> kept;
    kept.reserve(rows.size());
    for (const DictionaryRow &row : rows) {
        if (kept.contains(row.id))
            continue; // a repeated id shows once
        // Gives a null pointer for an id without a widget, which leads to a new row below.
        EntryRow *widget = m_rowByID.take(row.id);
        if (widget) {
            widget->show(row);
        } else {
            widget = new EntryRow(this, row);
            // Counts rows built, not rows reused.
            ++m_rowsMade;
        }
        kept.insert(row.id, widget);
        order.append(row.id);
    }
    for (EntryRow *gone : std::as_const(m_rowByID)) {
        gone->hide();
        gone->deleteLater(); // its remove button may be the sender
    }
    // Must follow the loop above, which needs the old map to find the rows to drop.
    m_rowByID = std::move(kept);
    if (order != m_order) {
        // Appending at the end, the common change, keeps every placed row where it is.
        const bool appended = order.size() >= m_order.size() && std::equal(m_order.cbegin(), m_order.cend(), order.cbegin());
        if (!appended) {
            // Deletes only the layout items. The kept widgets are placed again below, and the
            // dropped ones are already hidden and due for deletion.
            while (QLayoutItem *item = m_rows->takeAt(0))
                delete item;
        }
        // Going from ids A, B to A, B, C starts at index 2 and places only C. Going from A, B, C
        // to A, C is no extension, so the layout was emptied and placing starts at 0.
        for (qsizetype i = appended ? m_order.size() : 0; i < order.size(); ++i)
            m_rows->addWidget(m_rowByID.value(order[i]));
        // Remembers the order as placed, with repeated ids left out, for the next comparison.
        m_order = std::move(order);
    }
}

} // namespace quenmar
