/*
 * Asks the user how to import a reviewed settings file and starts the import. follow() ties the
 * sheet to the model: it opens one when a review appears and closes it when that review is cleared
 * or replaced. Within the sheet, setMode() switches between merge and replace and render()
 * rewrites the counts and notes to match. Cancel clears the review in the model, while Import
 * hands the reviewed bytes and the chosen mode to the model.
 */
#include "QuenmarNative/Settings/Views/SettingsImportSheet.h"

#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Model/SettingsFileController.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "QuenmarCore/Support/Check.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace C = WorkspaceColor;
using Mode = SettingsFileMerge::Mode;

namespace SettingsImportSheetText {

QString explanation(Mode mode)
{
    return mode == Mode::merge
        ? u"Adds entries you do not have yet. Your existing entries and choices stay as they are."_s
        : u"Makes your dictionary, snippets, app styles, language choices and pause setting match the file."_s;
}

// With 3 added, 2 changed, 5 same and 1 only here, merge gives "3 new · 2 kept as is · 5 same" and
// replace gives "3 new · 2 replaced · 5 same · 1 removed". The changed count is identical in both;
// only its meaning differs.
QString summary(const SettingsFileMerge::Section &s, Mode mode)
{
    const QString separator = u" · "_s;
    QString text = QString::number(s.added) + u" new"_s + separator + QString::number(s.changed)
        + (mode == Mode::merge ? u" kept as is"_s : u" replaced"_s) + separator + QString::number(s.same) + u" same"_s;
    // Entries found only on this computer survive a merge, so they are mentioned for replace
    // alone.
    if (mode == Mode::replace)
        text += separator + QString::number(s.onlyHere) + u" removed"_s;
    return text;
}

} // namespace SettingsImportSheetText

SettingsImportSheet::SettingsImportSheet(AppModel *model, SettingsImportReview review, QWidget *window)
    : QDialog(window), m_model(model), m_review(std::move(review))
{
    setObjectName(u"settings.import-sheet"_s);
    setWindowTitle(u"Import settings"_s);
    setAccessibleName(u"Import settings"_s);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    // The sheet deletes itself once closed, which is why follow() tracks it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto *title = new WorkspaceLabel(u"Import settings"_s, WorkspaceTextStyle::headline, {C::ink}, this);
    column->addWidget(title);

    auto *picker = new QWidget(this);
    picker->setObjectName(u"settings.import-mode"_s);
    picker->setAccessibleName(u"How to import"_s);
    auto *pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->addWidget(new WorkspaceLabel(u"How to import"_s, WorkspaceTextStyle::callout, {C::ink}, picker));
    m_modes = new QButtonGroup(this);
    for (const auto &[value, name] : {std::pair{Mode::merge, u"Merge"_s}, std::pair{Mode::replace, u"Replace"_s}}) {
        auto *segment = new QRadioButton(name, picker);
        segment->setAccessibleName(name);
        segment->setChecked(value == m_mode);
        // The enum value serves as the button id; the idClicked handler casts it back and
        // setMode() finds the button by it.
        m_modes->addButton(segment, int(value));
        pickerRow->addWidget(segment);
    }
    pickerRow->addStretch();
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) { setMode(Mode(id)); });
    column->addWidget(picker);

    m_explanation = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, this))->wrapping();
    column->addWidget(m_explanation);
    // These pointers, kept in m_rows, lead into the m_review member and not into the constructor's
    // parameter, which has been moved from. m_review must therefore stay in place and unreplaced
    // for the sheet's lifetime.
    const std::array<std::pair<QString, const SettingsFileMerge::Section *>, 3> sections{{
        {u"Dictionary"_s, &m_review.plan.dictionary},
        {u"Snippets"_s, &m_review.plan.snippets},
        {u"App styles"_s, &m_review.plan.appStyles},
    }};
    for (const auto &[name, section] : sections) {
        auto *row = new QHBoxLayout;
        row->addWidget(new WorkspaceLabel(name, WorkspaceTextStyle::callout, {C::ink}, this));
        row->addStretch();
        auto *counts = new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, this);
        // Turns the visible name into an object name: "App styles" becomes
        // "settings.import-counts.app-styles".
        counts->setObjectName(u"settings.import-counts."_s + name.toLower().replace(u' ', u'-'));
        row->addWidget(counts);
        column->addLayout(row);
        m_rows.append({counts, section});
    }
    m_preferencesNote = new WorkspaceLabel(SettingsImportSheetText::preferencesNote, WorkspaceTextStyle::callout,
                                           {C::secondary}, this);
    column->addWidget(m_preferencesNote);
    m_syncWarning = (new WorkspaceLabel(SettingsImportSheetText::syncWarning, WorkspaceTextStyle::callout, {C::warning},
                                        this))->wrapping();
    column->addWidget(m_syncWarning);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    auto *cancel = new WorkspaceButton(u"Cancel"_s, this);
    cancel->setObjectName(u"settings.import-cancel"_s);
    // Keeps Cancel from becoming the default button when it has focus, so Enter still means
    // Import.
    cancel->setAutoDefault(false);
    auto *confirm = new WorkspaceButton(u"Import"_s, this);
    confirm->setObjectName(u"settings.import-confirm"_s);
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Escape and every other way of closing the sheet is Cancel: the review goes.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &SettingsImportSheet::startImport);
    connect(this, &QDialog::rejected, this, [this] {
        // Clears the review only if it is still the one this sheet was opened for. If a newer
        // review has taken its place, cancelling the old sheet must not discard it.
        if (m_model && m_model->settingsImportReview() && m_model->settingsImportReview()->id == m_review.id)
            m_model->settingsFile().setReview(std::nullopt);
    });
    render();
}

void SettingsImportSheet::setMode(Mode mode)
{
    m_mode = mode;
    // Brings the radio buttons in line when the mode is set from code. setChecked() does not emit
    // idClicked, so this cannot call back into setMode().
    if (QAbstractButton *segment = m_modes->button(int(mode)))
        segment->setChecked(true);
    render();
}

void SettingsImportSheet::render()
{
    m_explanation->setText(SettingsImportSheetText::explanation(m_mode));
    for (const auto &[label, section] : m_rows) {
        label->setText(SettingsImportSheetText::summary(*section, m_mode));
        label->setAccessibleName(label->text());
    }
    // Both notes concern replace alone: a merge leaves the existing choices as they are and
    // removes no entries.
    m_preferencesNote->setVisible(m_mode == Mode::replace && m_review.plan.preferencesDiffer);
    m_syncWarning->setVisible(m_mode == Mode::replace && m_review.signedIn);
    // Showing or hiding the notes and changing the explanation alters the height needed.
    adjustSize();
}

void SettingsImportSheet::startImport()
{
    // Copies what the import needs before accept(), which closes the sheet and schedules its
    // deletion; the coroutine then uses no member of it.
    const QPointer<AppModel> model = m_model;
    const QByteArray reviewed = m_review.data;
    const Mode mode = m_mode;
    // Accepting does not emit rejected, so the handler that clears the review on Cancel stays out
    // of the way.
    accept();
    if (!model)
        return;
    // The import clears the review first, which closes the sheet; its outcome shows in the window.
    [[maybe_unused]] QCoro::Task<> running = [](QPointer<AppModel> m, QByteArray bytes, Mode how) -> QCoro::Task<> {
        try {
            auto importing = m->importSettings(std::move(bytes), how);
            co_await importing;
        } catch (...) {
            logEscapedFailure("importing settings from the sheet");
        }
    }(model, reviewed, mode);
}

void SettingsImportSheet::follow(AppModel *model, QWidget *window)
{
    // Shared by successive runs of the handler, so each run sees the sheet the previous one
    // opened. The inner QPointer becomes null by itself when that sheet is deleted.
    auto shown = std::make_shared<QPointer<SettingsImportSheet>>();
    // The window is the context object, so the connection ends with it.
    QObject::connect(&model->settingsFile(), &SettingsFileController::changed, window, [model, window, shown] {
        const std::optional<SettingsImportReview> &review = model->settingsImportReview();
        // If sheet A is open and review B arrives, A is closed here and the next block opens a
        // sheet for B in the same run. A signal that leaves the id unchanged does nothing.
        if (*shown && (!review || review->id != (*shown)->reviewID())) {
            QPointer<SettingsImportSheet> closing = *shown;
            // Forgotten before done() runs, so a nested change signal cannot close it twice and
            // the check below sees no open sheet.
            shown->clear();
            closing->done(QDialog::Accepted); // the review already went; nothing to clear
        }
        if (review && !*shown) {
            *shown = new SettingsImportSheet(model, *review, window);
            (*shown)->open();
        }
    });
}

} // namespace quenmar
