/*
 * Shows the card with the export and import buttons and starts the matching AppModel coroutine on
 * a click. Each change signal from the model runs render(), which enables or disables Import
 * according to importLocked(); Export is left enabled throughout.
 */
#include "QuenmarNative/Settings/Views/SettingsFileCard.h"

#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include "QuenmarCore/Support/Check.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// Starts a model operation from a plain click handler and does not wait for it. The lambda
// captures nothing and takes its values as parameters, because parameters are copied into the
// coroutine frame, whereas captures would die with the temporary lambda at the first suspension.
void run(QCoro::Task<> (AppModel::*operation)(), AppModel *model)
{
    [[maybe_unused]] QCoro::Task<> running = [](QPointer<AppModel> m, QCoro::Task<> (AppModel::*op)()) -> QCoro::Task<> {
        try {
            auto task = ((*m).*op)();
            co_await task;
        } catch (...) {
            // Nobody awaits the outer task, so an exception leaving it would go unnoticed; it is
            // logged here instead.
            logEscapedFailure("the settings file card");
        }
    }(model, operation);
}

} // namespace

bool SettingsFileCard::importLocked(const AppModel &model)
{
    // Any phase other than "idle" counts as busy, so a phase added later locks import by default.
    const bool busy = model.display().phase != "idle"_L1 || model.meetingWork().activeMeetingWork
        || model.meetingWork().meetingMaintenanceActive;
    return busy || model.display().hidden || model.settingsState().settingsMutationActive;
}

SettingsFileCard::SettingsFileCard(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(u"settings.file-card"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new WorkspaceCard(24, this);
    outer->addWidget(card);
    QVBoxLayout *column = card->content();
    column->setSpacing(12);
    column->addWidget(new WorkspaceSectionHeader(
        u"Settings file"_s, u"doc.badge.gearshape"_s,
        u"Move your dictionary, snippets, writing styles and language choices between computers. It never contains your history, recordings or keys."_s,
        card));
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_export = new WorkspaceButton(u"Export settings…"_s, u"square.and.arrow.up"_s, card);
    m_export->setObjectName(u"settings.export-file"_s);
    m_import = new WorkspaceButton(u"Import settings…"_s, u"square.and.arrow.down"_s, card);
    m_import->setObjectName(u"settings.import-file"_s);
    row->addWidget(m_export);
    row->addWidget(m_import);
    row->addStretch();
    column->addLayout(row);
    connect(m_export, &QPushButton::clicked, this, [this] { run(&AppModel::exportSettingsFile, m_model); });
    connect(m_import, &QPushButton::clicked, this, [this] { run(&AppModel::importSettingsFile, m_model); });
    connect(model, &AppModel::changed, this, &SettingsFileCard::render);
    // Sets the initial state, since the changed signal reports later changes only.
    render();
}

void SettingsFileCard::render()
{
    m_import->setEnabled(!importLocked(*m_model));
}

} // namespace quenmar
