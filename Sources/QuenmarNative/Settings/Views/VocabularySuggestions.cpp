/*
 * Lists spelling suggestions drawn from corrected dictations, next to the switch for learning
 * words automatically. render() asks the logic for a fresh state, compares it with the one last
 * drawn, and touches the widgets only when something differs. Clicks go the other way: the switch
 * writes a setting through the logic, while a row's buttons hand the suggestion's id to the
 * injected actions. Neither path redraws the panel itself, so a change appears once render() is
 * called again.
 */
#include "QuenmarNative/Settings/Views/VocabularySuggestions.h"

#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarCore/Support/JsonCoding.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenmar {

// Both functions hold the model by reference, so the model must outlive every copy of the returned
// actions.
VocabularySuggestionActions VocabularySuggestionActions::ofModel(SettingsPageHost &model)
{
    return {[&model](const QUuid &id) { model.acceptVocabularySuggestion(id); },
            [&model](const QUuid &id) { model.dismissVocabularySuggestion(id); }};
}

const QString VocabularySuggestionsLogic::learnDetail = QStringLiteral(
    "When the same correction recurs in two saved dictations, the spelling joins your dictionary by itself and is marked "
    "Learned. Remove a learned word to stop learning it. This choice stays on this computer.");
const QString VocabularySuggestionsLogic::explanation = QStringLiteral(
    "When you correct a saved dictation in History and the same fix recurs in another dictation, it appears here. "
    "Private, imported and meeting transcripts, numbers, links and email addresses are never learned. Nothing changes "
    "until you accept a suggestion.");

// Builds the whole state anew from the model's settings and history and caches nothing, so
// comparing two results tells whether the panel is out of date.
VocabularySuggestionsState VocabularySuggestionsLogic::state() const
{
    const SettingsPageHost &model = m_state.model;
    VocabularySuggestionsState s;
    s.learnAutomatically = model.settings().learnWordsAutomatically;
    s.heading = s.learnAutomatically ? QStringLiteral("Waiting for your decision") : QStringLiteral("Suggested from your corrections");
    for (const VocabularyCandidate &candidate : model.historyState().learning.suggestions()) {
        // The corrected spelling becomes the row's title and the recognized one opens the line
        // below it. Recognized "teh", corrected "the" and 2 occurrences give "the" above "teh ·
        // corrected in 2 dictations".
        s.rows.append({candidate.id, candidate.corrected,
                       candidate.recognized + QStringLiteral(" · corrected in ") + QString::number(candidate.occurrences())
                           + QStringLiteral(" dictations")});
    }
    // An empty std::function converts to false, so a missing action disables its button in all
    // rows at once.
    s.canAccept = bool(m_actions.accept);
    s.canDismiss = bool(m_actions.dismiss);
    return s;
}

void VocabularySuggestionsLogic::setLearnAutomatically(bool on)
{
    editSettings(m_state.model, [&](NativeSettings &s) { s.learnWordsAutomatically = on; });
}

// Calling an empty std::function throws, so the action is tested here as well: logic() lets
// callers reach this without going through the disabled button.
void VocabularySuggestionsLogic::accept(const QUuid &id)
{
    if (m_actions.accept)
        m_actions.accept(id);
}

void VocabularySuggestionsLogic::dismiss(const QUuid &id)
{
    if (m_actions.dismiss)
        m_actions.dismiss(id);
}

// m_logic is declared before m_learn and so is built first; the switch's callback relies on it.
// The heading starts empty and gets its text from the render() call that ends the constructor.
VocabularySuggestions::VocabularySuggestions(WorkspaceState &state, VocabularySuggestionActions actions, QWidget *parent)
    : QWidget(parent), m_logic(state, std::move(actions)),
      m_learn(settingToggle(QStringLiteral("Learn words automatically"), VocabularySuggestionsLogic::learnDetail,
                            [this](bool on) { m_logic.setLearnAutomatically(on); }, this)),
      m_heading(new WorkspaceLabel({}, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, this)),
      m_empty(settingsNote(QStringLiteral("No suggestions yet."), this))
{
    setObjectName(QStringLiteral("dictionary.suggestions"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_learn.row->setObjectName(QStringLiteral("dictionary.learn-automatically"));
    column->addWidget(m_learn.row);
    column->addWidget(m_heading);
    column->addWidget(settingsNote(VocabularySuggestionsLogic::explanation, this));
    m_empty->setObjectName(QStringLiteral("dictionary.suggestions-empty"));
    column->addWidget(m_empty);
    // The rows get a nested layout of their own, so render() can empty it without disturbing the
    // switch, heading and notes above.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(12);
    column->addLayout(m_rows);
    render();
}

void VocabularySuggestions::render()
{
    VocabularySuggestionsState s = m_logic.state();
    // m_shown is empty before the first render and an empty optional never equals a state, so the
    // first call always draws.
    if (m_shown == s)
        return;
    showChecked(m_learn.box, s.learnAutomatically);
    showText(m_heading, s.heading);
    m_empty->setVisible(s.rows.isEmpty());
    // Rows are rebuilt only when their content or a button flag changes. Flipping the learning
    // switch with the same suggestions updates the box and heading and leaves the row widgets in
    // place.
    if (!m_shown || m_shown->rows != s.rows || m_shown->canAccept != s.canAccept || m_shown->canDismiss != s.canDismiss) {
        // takeAt() gives up the layout item but does not delete its widget, so both are disposed
        // of here. Each item must hold a widget: a spacer or nested layout added to m_rows would
        // make widget() null.
        while (QLayoutItem *item = m_rows->takeAt(0)) {
            // Deletion waits for the event loop, so the old row is hidden now to keep it from
            // showing beside the new ones.
            item->widget()->hide();
            item->widget()->deleteLater(); // a row's own button may have asked for this change
            delete item;
        }
        for (const VocabularySuggestionRow &row : std::as_const(s.rows)) {
            // The labels and buttons are children of this box, so deleting the box later takes
            // them and their click connections along.
            auto *box = new QWidget(this);
            auto *line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(14);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(3);
            auto *corrected = (new WorkspaceLabel(row.corrected, WorkspaceTextStyle::body, {WorkspaceColor::ink}, box))->selectable();
            corrected->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
            texts->addWidget(corrected);
            texts->addWidget(settingsNote(row.line, box)->selectable());
            line->addLayout(texts, 1);
            auto *accept = new WorkspaceButton(QStringLiteral("Accept"), QStringLiteral("checkmark"), box);
            accept->setProminent(true);
            // The visible text is the same in every row, so the accessible name adds the word to
            // tell the buttons apart.
            accept->setAccessibleName(QStringLiteral("Accept suggestion ") + row.corrected);
            accept->setObjectName(QStringLiteral("dictionary.suggestion-accept.") + Json::uuidText(row.id));
            accept->setEnabled(s.canAccept);
            auto *dismiss = new WorkspaceButton(QStringLiteral("Dismiss"), QStringLiteral("xmark"), box);
            dismiss->setAccessibleName(QStringLiteral("Dismiss suggestion ") + row.corrected);
            dismiss->setEnabled(s.canDismiss);
            // The id is captured by value because row is gone once the loop ends, long before a
            // click.
            connect(accept, &QPushButton::clicked, this, [this, id = row.id] { m_logic.accept(id); });
            connect(dismiss, &QPushButton::clicked, this, [this, id = row.id] { m_logic.dismiss(id); });
            line->addWidget(accept);
            line->addWidget(dismiss);
            m_rows->addWidget(box);
            // A divider follows each row, the last included, so three suggestions put six widgets
            // into m_rows.
            m_rows->addWidget(settingsDivider(this));
        }
    }
    // Moved only now, since the comparison and the loop above still read s.
    m_shown = std::move(s);
}

} // namespace quenmar
