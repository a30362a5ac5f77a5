/*
 * Builds the root view's widgets once and from then on changes just their text and visibility. The
 * model's `changed` signal runs render(), which copies status, errors and the recovery state into
 * the widgets; clicks travel the other way, straight to the model's methods. The widgets belong to
 * their Qt parents. The model is not owned and must not be null, since the constructor already
 * reads from it.
 */
#include "QuenmarNative/Workspace/WorkspaceView.h"

#include "QuenmarNative/Workspace/AccessibilitySwitchNotice.h"

#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Updates/AppUpdateSettings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenmar {

namespace {

// The title doubles as the accessible name, while `name` becomes the object name and is not shown.
// The parent owns the button.
QPushButton *button(const QString &title, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(title, parent);
    b->setObjectName(name);
    b->setAccessibleName(title);
    return b;
}

} // namespace

WorkspaceView::WorkspaceView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("workspace"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Quenmar"), this);
    QFont titleFont = title->font();
    // Scaled from the label's own font, so it keeps in proportion to the user's setting: 10 points
    // become 16.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("workspace.status"));
    // QLabel otherwise guesses the format, and a message that contains tags would be drawn as
    // markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    layout->addWidget(new AccessibilitySwitchNotice(model, this));

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("workspace.error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b3261e;"));
    layout->addWidget(m_error);

    // A widget rather than a bare layout, so one setVisible() call shows or hides the three
    // buttons together.
    m_recovery = new QWidget(this);
    m_recovery->setObjectName(QStringLiteral("workspace.settingsRecovery"));
    auto *recovery = new QHBoxLayout(m_recovery);
    recovery->setContentsMargins(0, 0, 0, 0);
    QPushButton *retry = button(QStringLiteral("Retry saving"), QStringLiteral("settings.retrySave"), m_recovery);
    QPushButton *useSaved = button(QStringLiteral("Use saved settings"), QStringLiteral("settings.useSaved"), m_recovery);
    QPushButton *keep = button(QStringLiteral("Keep editing"), QStringLiteral("settings.keepEditing"), m_recovery);
    recovery->addWidget(retry);
    recovery->addWidget(useSaved);
    recovery->addWidget(keep);
    recovery->addStretch();
    layout->addWidget(m_recovery);

    m_hide = button(QStringLiteral("Hide Quenmar"), QStringLiteral("workspace.hide"), this);
    auto *row = new QHBoxLayout;
    row->addWidget(m_hide);
    row->addStretch();
    layout->addLayout(row);

    auto *settings = new QLabel(QStringLiteral("Settings"), this);
    settings->setObjectName(QStringLiteral("workspace.settings"));
    QFont sectionFont = settings->font();
    sectionFont.setPointSizeF(sectionFont.pointSizeF() * 1.2);
    sectionFont.setBold(true);
    settings->setFont(sectionFont);
    layout->addSpacing(12);
    layout->addWidget(settings);
    m_updates = new AppUpdateSettings(model, &model->updates(), AppModel::buildInfo(), this);
    m_updates->setMaximumWidth(720);
    // Keeps the card from growing taller than its size hint; spare height goes to the stretch
    // below it.
    m_updates->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(m_updates);
    layout->addStretch();

    connect(retry, &QPushButton::clicked, m_model, &AppModel::retrySettingsSave);
    // The task handle is dropped when the handler returns. A QCoro task starts at once and carries
    // on without its handle, so nothing here waits for the outcome.
    connect(useSaved, &QPushButton::clicked, m_model, [model = m_model]() noexcept {
        [[maybe_unused]] QCoro::Task<> replacing = model->useSavedSettings();
    });
    // Hides the row for now only: the next render() brings it back while the save error is still
    // set.
    connect(keep, &QPushButton::clicked, this, [this] { m_recovery->setVisible(false); });
    connect(m_hide, &QPushButton::clicked, m_model, &AppModel::requestHide);
    // The store keeps the settings: every edit goes to it as soon as it is made.
    connect(m_model, &AppModel::settingsChanged, m_model, [model = m_model] { model->saveSettings(false); });
    connect(m_model, &AppModel::changed, this, &WorkspaceView::render);
    // Without this first call the labels would stay empty and the recovery row visible until the
    // model's next change.
    render();
}

void WorkspaceView::render()
{
    m_status->setText(m_model->status());
    m_status->setAccessibleName(m_model->status());
    const QString error = m_model->error().value_or(QString());
    m_error->setText(error);
    m_error->setAccessibleName(error);
    // An unset error and an empty one look the same here, and both hide the label.
    m_error->setVisible(!error.isEmpty());
    // Depends on the save error alone, whatever the error label shows.
    m_recovery->setVisible(m_model->settingsState().settingsSaveError.has_value());
}

} // namespace quenmar
