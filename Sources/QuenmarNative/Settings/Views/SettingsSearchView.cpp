/*
 * Provides the settings search field and the list of hits beneath it. Each text change runs
 * render(), which has SettingsSearchResults::of() turn the query into a comparable result and
 * rebuilds the rows if that result differs from the last. Clicking a hit calls pick(), which
 * empties the field, and so clears the list, before it opens the entry's page.
 */
#include "QuenmarNative/Settings/Views/SettingsSearchView.h"

#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quenmar {

namespace {

// Escape empties the field, as the search's exit command.
class SearchField : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Escape is consumed only while there is text to clear. With an empty field it goes on to
        // QLineEdit like any other key.
        if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
            // Emits textChanged, so the results disappear through the normal render path.
            setText(QString());
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

SettingsSearchResults SettingsSearchResults::of(const QString &query)
{
    SettingsSearchResults r;
    const QString trimmed = SettingsIndex::trimmedForDisplay(query);
    // A query of nothing but spaces counts as empty: the default result, with shown false, hides
    // the list instead of reporting no match.
    if (trimmed.isEmpty())
        return r;
    r.shown = true;
    r.hits = SettingsIndex::search(query);
    r.countLine = SettingsIndex::countLine(r.hits.size());
    if (r.hits.isEmpty())
        r.noMatch = QStringLiteral("No setting matches “") + trimmed + QStringLiteral("”. Try a shorter word.");
    return r;
}

SettingsSearchView::SettingsSearchView(WorkspacePageHost &model, QWidget *parent)
    : WorkspaceCard(24, parent), m_model(model), m_field(new SearchField(this)), m_results(new QWidget(this)),
      m_resultsLayout(new QVBoxLayout(m_results))
{
    setObjectName(QStringLiteral("settings.search-card"));
    content()->setSpacing(8);
    m_field->setPlaceholderText(QStringLiteral("Search settings"));
    m_field->setAccessibleName(QStringLiteral("Search settings"));
    m_field->setObjectName(QStringLiteral("settings.search"));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumHeight(36);
    content()->addWidget(m_field);
    m_resultsLayout->setContentsMargins(0, 0, 0, 0);
    m_resultsLayout->setSpacing(8);
    content()->addWidget(m_results);
    // Matches the default m_shown, which render() compares against; without it the first empty
    // result would be taken as already displayed.
    m_results->hide();
    connect(m_field, &QLineEdit::textChanged, this, &SettingsSearchView::render);
}

void SettingsSearchView::pick(const SettingEntry &entry)
{
    // Rebuilds the list synchronously while the clicked row's signal is still running. The entry
    // stays readable for the next line because it belongs to the click handler's capture, which
    // lives until the row is really deleted.
    m_field->setText(QString());
    m_model.selectWorkspacePage(entry.page);
}

void SettingsSearchView::render()
{
    SettingsSearchResults next = SettingsSearchResults::of(m_field->text());
    if (next == m_shown)
        return;
    m_shown = std::move(next);
    // A hit may be the sender of this change: its row goes once its click has returned.
    while (QLayoutItem *item = m_resultsLayout->takeAt(0)) {
        // Deletion is deferred, so the old row is hidden at once to keep it from showing beside
        // the new ones. takeAt() hands over the layout item but not its widget, hence the separate
        // delete.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    m_results->setVisible(m_shown.shown);
    if (!m_shown.shown)
        return;
    auto *count = new WorkspaceLabel(m_shown.countLine, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, m_results);
    count->setObjectName(QStringLiteral("settings.search.count"));
    m_resultsLayout->addWidget(count);
    if (m_shown.noMatch) {
        m_resultsLayout->addWidget(
            (new WorkspaceLabel(*m_shown.noMatch, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, m_results))->wrapping());
    }
    for (const SettingEntry &entry : std::as_const(m_shown.hits)) {
        auto *hit = new HistoryButton(m_results);
        hit->setObjectName(QStringLiteral("settings.search.hit"));
        hit->setAccessibleName(entry.label);
        hit->setAccessibleDescription(entry.where_);
        hit->setMinimumHeight(36);
        auto *column = new QVBoxLayout(hit);
        column->setContentsMargins(8, 4, 8, 4);
        column->setSpacing(2);
        auto *label = new WorkspaceLabel(entry.label, WorkspaceTextStyle::body, {WorkspaceColor::ink}, hit);
        label->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
        column->addWidget(label);
        column->addWidget(new WorkspaceLabel(entry.where_, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, hit));
        // Lets clicks on the labels fall through to the button; otherwise the text would cover
        // most of its clickable area.
        for (QWidget *child : hit->findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Captures the entry by value, because m_shown and its hits are replaced by the render
        // that pick() sets off.
        connect(hit, &QAbstractButton::clicked, this, [this, entry] { pick(entry); });
        m_resultsLayout->addWidget(hit);
    }
}

} // namespace quenmar
