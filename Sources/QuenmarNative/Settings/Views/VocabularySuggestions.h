/*
 * Declares the suggestions panel in three layers: plain state structs that can be compared, a
 * logic class without widgets that fills them from the workspace, and the widget that draws them.
 * Accept and dismiss come in as functions, so the panel does not depend on who carries them out.
 * The widget does not subscribe to model changes; its owner calls render() after one.
 */
#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

#include <QUuid>

#include <functional>

class QVBoxLayout;

namespace quenmar {

class WorkspaceState;

// The model's accept and dismiss of a suggestion; a row's button stays disabled without its action.
struct VocabularySuggestionActions
{
    std::function<void(const QUuid &)> accept;
    std::function<void(const QUuid &)> dismiss;

    static VocabularySuggestionActions ofModel(SettingsPageHost &model);
};

struct VocabularySuggestionRow
{
    // Not displayed; the row's buttons pass it back to name the suggestion.
    QUuid id;
    QString corrected;
    QString line; // "teh · corrected in 3 dictations"
    // Compares all fields, so a changed count inside line is enough to have the rows rebuilt.
    friend bool operator==(const VocabularySuggestionRow &, const VocabularySuggestionRow &) = default;
};

struct VocabularySuggestionsState
{
    bool learnAutomatically = false;
    QString heading;
    QList<VocabularySuggestionRow> rows;
    bool canAccept = false;
    bool canDismiss = false;
    // A field added to this struct joins the comparison by itself, but render() must also be
    // taught to draw it.
    friend bool operator==(const VocabularySuggestionsState &, const VocabularySuggestionsState &) = default;
};

class VocabularySuggestionsLogic
{
public:
    VocabularySuggestionsLogic(WorkspaceState &state, VocabularySuggestionActions actions)
        : m_state(state), m_actions(std::move(actions))
    {}

    static const QString learnDetail;
    static const QString explanation;

    VocabularySuggestionsState state() const;
    void setLearnAutomatically(bool on);
    void accept(const QUuid &id);
    void dismiss(const QUuid &id);

private:
    // Held by reference, so the workspace state must outlive the logic and the widget that
    // contains it.
    WorkspaceState &m_state;
    VocabularySuggestionActions m_actions;
};

// The suggestions inside the dictionary card; the card's host locks them with it.
class VocabularySuggestions : public QWidget
{
    Q_OBJECT
public:
    VocabularySuggestions(WorkspaceState &state, VocabularySuggestionActions actions, QWidget *parent = nullptr);
    VocabularySuggestionsLogic &logic() { return m_logic; }
    void render();

private:
    VocabularySuggestionsLogic m_logic;
    // The state last drawn; empty until the first render.
    std::optional<VocabularySuggestionsState> m_shown;
    SettingToggle m_learn;
    WorkspaceLabel *m_heading;
    WorkspaceLabel *m_empty;
    // Holds only row boxes and dividers, which render() relies on when it clears the layout.
    QVBoxLayout *m_rows;
};

} // namespace quenmar
