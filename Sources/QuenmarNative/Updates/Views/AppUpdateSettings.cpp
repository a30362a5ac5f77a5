/*
 * Shows the update card in settings and turns its clicks into updater and engine calls.
 * AppUpdateSettingsLogic derives one AppUpdateCardState snapshot from the updater, its engine and
 * the model, and rechecks its conditions when an action arrives rather than relying on a button
 * having been disabled. AppUpdateSettings builds the widgets once, then copies snapshots into them
 * in render(). Changes from the updater or the model queue a render, so a click travels through
 * the logic to the updater and comes back as a signal. A restart that drops private transcripts
 * needs a second step: a flag in the logic, raised by the review button and answered in a message
 * box.
 */
#include "QuenmarNative/Updates/Views/AppUpdateSettings.h"

#include "QuenmarNative/Updates/UpdatesPageHost.h"
#include "QuenmarNative/Updates/AppUpdater.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace quenmar {

using Stage = AppUpdater::Stage;

// The updater must not be null, since state() reads it unconditionally. The model may be null: the
// card then still shows status, but whatever needs the model's permission stays disabled.
AppUpdateSettingsLogic::AppUpdateSettingsLogic(UpdatesPageHost *model, AppUpdater *updater, QVariantMap info)
    : m_model(model)
    , m_updater(updater)
    , m_info(std::move(info))
{}

bool AppUpdateSettingsLogic::interactionAllowed() const
{
    return m_model && m_model->updateInteractionAllowed();
}

QUrl AppUpdateSettingsLogic::downloadPage()
{
    return QUrl(AppUpdater::officialOrigin() + QStringLiteral("/download"));
}

// Builds the whole picture afresh on each call and changes nothing, so the actions below can call
// it as a check as well as render() for display.
AppUpdateCardState AppUpdateSettingsLogic::state() const
{
    AppUpdateCardState s;
    // Only a real string counts as a version. A missing key, or a value stored as a number, gives
    // "Quenmar Development".
    const QVariant version = m_info.value(QStringLiteral("CFBundleShortVersionString"));
    s.version = QStringLiteral("Quenmar ")
                + (version.typeId() == QMetaType::QString ? version.toString() : QStringLiteral("Development"));
    const Stage stage = m_updater->stage();
    UpdateEngine *engine = m_updater->engine();
    s.interactionAllowed = interactionAllowed();
    s.hasEngine = engine != nullptr;
    s.checkEnabled = engine && engine->canCheckForUpdates() && stage != Stage::installing && s.interactionAllowed;
    if (engine) {
        s.automaticChecks = engine->automaticallyChecksForUpdates();
        s.automaticDownloads = engine->automaticallyDownloadsUpdates();
        // Background downloads depend on automatic checks: with checks off the box still shows the
        // engine's setting but can't be changed, and setAutomaticDownloads() applies the same
        // rule.
        s.automaticDownloadsEnabled = s.automaticChecks;
    }
    s.status = m_updater->message();
    s.progress = m_updater->progress();
    s.showDownload = stage == Stage::available;
    s.showRestart = stage == Stage::ready;
    s.showDownloadPage = stage == Stage::manual;
    s.showLater = stage == Stage::available || stage == Stage::ready || stage == Stage::manual;
    s.showCancel = m_updater->hasCancel();
    // The blocker is asked for only when an update is ready. In every other stage it stays empty,
    // so restartEnabled then equals interactionAllowed; showRestart is what keeps restart() from
    // acting early.
    if (stage == Stage::ready && m_model)
        s.blocker = m_model->updateInstallBlocker();
    s.restartEnabled = s.interactionAllowed && !s.blocker;
    s.showReview = stage == Stage::ready && m_model && m_model->updatePrivateReviewNeeded();
    return s;
}

void AppUpdateSettingsLogic::check()
{
    if (state().checkEnabled)
        m_updater->check();
}

void AppUpdateSettingsLogic::setAutomaticChecks(bool on)
{
    if (UpdateEngine *engine = m_updater->engine()) {
        // The signal precedes the write, yet the card shows the new value: its render is queued
        // and reads the engine on a later turn. A listener that read the engine directly in its
        // slot would still see the old setting.
        Q_EMIT m_updater->changed();
        engine->setAutomaticallyChecksForUpdates(on);
    }
}

void AppUpdateSettingsLogic::setAutomaticDownloads(bool on)
{
    UpdateEngine *engine = m_updater->engine();
    if (engine && engine->automaticallyChecksForUpdates()) {
        Q_EMIT m_updater->changed();
        engine->setAutomaticallyDownloadsUpdates(on);
    }
}

void AppUpdateSettingsLogic::download()
{
    if (m_updater->stage() == Stage::available && interactionAllowed())
        m_updater->download();
}

void AppUpdateSettingsLogic::restart()
{
    const AppUpdateCardState s = state();
    if (!s.showRestart || !s.restartEnabled)
        return;
    // QCoro starts the task at once, and the coroutine runs on after this local handle is gone, so
    // the click returns without waiting for the restart. The argument false means private history
    // is not to be discarded.
    [[maybe_unused]] QCoro::Task<> restarting = m_updater->restart(false);
}

void AppUpdateSettingsLogic::openDownloadPage()
{
    // Unlike the other actions, this one doesn't ask interactionAllowed(), because opening a web
    // page installs nothing. render() likewise never disables its button.
    if (m_model && m_updater->stage() == Stage::manual)
        m_model->openUrl(downloadPage());
}

void AppUpdateSettingsLogic::later()
{
    if (state().showLater && interactionAllowed())
        m_updater->later();
}

void AppUpdateSettingsLogic::cancel()
{
    if (!m_updater->hasCancel() || !interactionAllowed())
        return;
    // takeCancel() empties the updater's callback before it is run here, so a second click finds
    // hasCancel() false and the cancellation can't run twice.
    if (const AppUpdater::Callback cancellation = m_updater->takeCancel())
        cancellation();
}

void AppUpdateSettingsLogic::reviewRestart()
{
    // A blocker stops the review too: with restartEnabled false the flag stays down and no
    // confirmation opens.
    const AppUpdateCardState s = state();
    if (s.showReview && s.restartEnabled)
        m_confirmPrivateRestart = true;
}

void AppUpdateSettingsLogic::restartDiscardingPrivateTranscripts()
{
    if (!m_confirmPrivateRestart)
        return;
    // Lowered before the restart begins, so a repeated call returns early and one confirmation
    // starts at most one restart.
    m_confirmPrivateRestart = false;
    [[maybe_unused]] QCoro::Task<> restarting = m_updater->restart(true);
}

// Returns true only on the step from present to away while a confirmation is pending, and
// withdraws that confirmation. For example, hidden going from false to true returns true once; the
// next change with hidden still true returns false. It has to run on every model change, or m_away
// goes stale and a later step is missed.
bool AppUpdateSettingsLogic::closeWhenAway()
{
    // Only a change counts, not how the card first found the model.
    const bool away = m_model && (m_model->display().hidden || !m_model->session().sessionAvailable);
    const bool became = away && !m_away;
    m_away = away;
    if (!became || !m_confirmPrivateRestart)
        return false;
    m_confirmPrivateRestart = false;
    return true;
}

namespace {

QPushButton *button(const QString &title, const QString &identifier, QWidget *parent)
{
    auto *b = new QPushButton(title, parent);
    b->setAccessibleName(title);
    if (!identifier.isEmpty())
        b->setObjectName(identifier);
    return b;
}

QLabel *secondary(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text is forced because QLabel otherwise guesses the format, and a status or blocker
    // containing tags would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

void AppUpdateSettings::paintEvent(QPaintEvent *)
{
    // A style sheet's palette() is read once, when it is applied: a card styled that way stayed
    // white after the workspace turned dark.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(palette().color(QPalette::Base));
    // A one-pixel pen is centred on its path, so the rectangle is moved in by half a pixel on each
    // side. At a width of 200 the path runs from 0.5 to 199.5 and the border fills whole pixels
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

AppUpdateSettings::AppUpdateSettings(UpdatesPageHost *model, AppUpdater *updater, QVariantMap info, QWidget *parent)
    : QWidget(parent)
    , m_logic(model, updater, std::move(info))
    , m_model(model)
    , m_updater(updater)
{
    setObjectName(QStringLiteral("updates.card"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto *title = new QLabel(QStringLiteral("App updates"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    titles->addWidget(title);
    m_version = secondary(this);
    m_version->setObjectName(QStringLiteral("updates.version"));
    QFont caption = m_version->font();
    // A 10 point font becomes 8.5 points. The note and the blocker text reuse this font.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_version->setFont(caption);
    titles->addWidget(m_version);
    header->addLayout(titles);
    header->addStretch();
    m_check = button(QStringLiteral("Check for Updates…"), QStringLiteral("updates.check"), this);
    header->addWidget(m_check, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    m_automatic = new QWidget(this);
    auto *automatic = new QVBoxLayout(m_automatic);
    automatic->setContentsMargins(0, 0, 0, 0);
    automatic->setSpacing(6);
    m_automaticChecks = new QCheckBox(QStringLiteral("Check for updates automatically"), m_automatic);
    m_automaticChecks->setObjectName(QStringLiteral("updates.automatic-checks"));
    m_automaticDownloads = new QCheckBox(QStringLiteral("Download updates in the background"), m_automatic);
    m_automaticDownloads->setObjectName(QStringLiteral("updates.automatic-downloads"));
    QLabel *note = secondary(m_automatic);
    note->setFont(caption);
    note->setText(QStringLiteral("Quenmar never restarts automatically. Downloaded updates may install when you quit."));
    automatic->addWidget(m_automaticChecks);
    automatic->addWidget(m_automaticDownloads);
    automatic->addWidget(note);
    layout->addWidget(m_automatic);

    m_status = secondary(this);
    m_status->setObjectName(QStringLiteral("updates.status"));
    layout->addWidget(m_status);

    m_progress = new QProgressBar(this);
    // Progress arrives as a fraction, and a thousand steps let the bar move by tenths of a
    // percent.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);

    auto *actions = new QHBoxLayout;
    m_download = button(QStringLiteral("Download update"), QStringLiteral("updates.download"), this);
    m_restart = button(QStringLiteral("Restart to update"), QStringLiteral("updates.restart"), this);
    m_downloadPage = button(QStringLiteral("Open download page"), QString(), this);
    m_downloadPage->setFlat(true);
    m_downloadPage->setCursor(Qt::PointingHandCursor);
    m_downloadPage->setStyleSheet(QStringLiteral("color: palette(link); text-decoration: underline;"));
    m_later = button(QStringLiteral("Later"), QStringLiteral("updates.later"), this);
    m_cancel = button(QStringLiteral("Cancel"), QString(), this);
    for (QPushButton *b : {m_download, m_restart, m_downloadPage, m_later, m_cancel})
        actions->addWidget(b);
    actions->addStretch();
    layout->addLayout(actions);

    m_blocker = secondary(this);
    m_blocker->setFont(caption);
    m_blocker->setObjectName(QStringLiteral("updates.blocker"));
    layout->addWidget(m_blocker);
    m_review = button(QStringLiteral("Review restart"), QStringLiteral("updates.review-private"), this);
    auto *review = new QHBoxLayout;
    review->addWidget(m_review);
    review->addStretch();
    layout->addLayout(review);
    layout->addStretch();

    connect(m_check, &QPushButton::clicked, this, [this] { m_logic.check(); });
    // clicked fires only for the user, while toggled would also fire when render() calls
    // setChecked(), writing the displayed value back to the engine.
    connect(m_automaticChecks, &QCheckBox::clicked, this, [this](bool on) { m_logic.setAutomaticChecks(on); });
    connect(m_automaticDownloads, &QCheckBox::clicked, this, [this](bool on) { m_logic.setAutomaticDownloads(on); });
    connect(m_download, &QPushButton::clicked, this, [this] { m_logic.download(); });
    connect(m_restart, &QPushButton::clicked, this, [this] { m_logic.restart(); });
    connect(m_downloadPage, &QPushButton::clicked, this, [this] { m_logic.openDownloadPage(); });
    connect(m_later, &QPushButton::clicked, this, [this] { m_logic.later(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_logic.cancel(); });
    connect(m_review, &QPushButton::clicked, this, [this] {
        m_logic.reviewRestart();
        // The logic may refuse the review, so the box opens only if the flag was actually raised.
        if (m_logic.confirmPrivateRestart())
            showConfirmation();
    });

    // A burst of changes (a download's data callbacks) renders once, on the next turn.
    const auto schedule = [this] {
        // The first change sets the flag and queues a render; further ones in the same turn find
        // it set and return. Three signals in a row therefore cost one render.
        if (std::exchange(m_renderPending, true))
            return;
        QMetaObject::invokeMethod(this, &AppUpdateSettings::render, Qt::QueuedConnection);
    };
    connect(updater, &AppUpdater::changed, this, schedule);
    if (model) {
        model->onChanged(this, schedule);
        model->onChanged(this, [this] {
            // closeWhenAway() stands first so that it runs, and records the current state, even
            // when no box is open.
            if (m_logic.closeWhenAway() && m_confirmation)
                m_confirmation->close();
        });
        // Records the starting state, so a card created while the model is already away doesn't
        // take that for a change.
        m_logic.closeWhenAway();
    }
    // Called directly rather than queued, so the widgets hold real values before the card is first
    // shown.
    render();
}

AppUpdateSettings::~AppUpdateSettings() = default;

QMessageBox *AppUpdateSettings::confirmation() const
{
    return m_confirmation;
}

void AppUpdateSettings::render()
{
    // Cleared before the state is read, so a change arriving from here on queues another render
    // instead of being lost.
    m_renderPending = false;
    const AppUpdateCardState s = m_logic.state();
    // An unchanged snapshot touches no widget. The counter forces the first pass, which must run
    // even if the state happens to equal the default m_shown.
    if (m_renders > 0 && s == m_shown)
        return;
    ++m_renders;
    m_shown = s;
    m_version->setText(s.version);
    m_version->setAccessibleName(s.version);
    m_check->setEnabled(s.checkEnabled);
    m_automatic->setVisible(s.hasEngine);
    m_automaticChecks->setChecked(s.automaticChecks);
    m_automaticDownloads->setChecked(s.automaticDownloads);
    m_automaticDownloads->setEnabled(s.automaticDownloadsEnabled);
    m_status->setText(s.status);
    m_status->setAccessibleName(s.status);
    m_progress->setVisible(s.progress.has_value());
    // A progress of 0.4567 gives 456.7, rounded to 457. Without a value the bar is hidden and
    // keeps its last position.
    if (s.progress)
        m_progress->setValue(int(std::lround(*s.progress * 1000)));
    m_download->setVisible(s.showDownload);
    m_download->setEnabled(s.interactionAllowed);
    m_restart->setVisible(s.showRestart);
    m_restart->setEnabled(s.restartEnabled);
    m_downloadPage->setVisible(s.showDownloadPage);
    m_later->setVisible(s.showLater);
    m_later->setEnabled(s.interactionAllowed);
    m_cancel->setVisible(s.showCancel);
    m_cancel->setEnabled(s.interactionAllowed);
    m_blocker->setText(s.blocker.value_or(QString()));
    m_blocker->setAccessibleName(s.blocker.value_or(QString()));
    m_blocker->setVisible(s.blocker.has_value());
    m_review->setVisible(s.showReview);
    m_review->setEnabled(s.restartEnabled);
}

void AppUpdateSettings::showConfirmation()
{
    // One box at a time: a further review while it is open leaves the existing one in place.
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Restart and discard private transcripts?"),
                                QStringLiteral("Restart and discard private transcripts?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("updates.private-confirmation"));
    box->setInformativeText(QStringLiteral("Recordings made with history off are kept only in memory. Copy or export any "
                                           "words you need before restarting. Saved history is kept."));
    QPushButton *discard = box->addButton(QStringLiteral("Restart and discard private transcripts"),
                                          QMessageBox::DestructiveRole);
    QPushButton *keep = box->addButton(QStringLiteral("Keep working"), QMessageBox::RejectRole);
    // Both Enter and Escape lead to keeping the work, so discarding takes a deliberate choice of
    // the other button.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation = box;
    // buttonClicked arrives before finished, so the discard choice still finds the confirmation
    // flag raised. In the other order keepWorking() would come first.
    connect(box, &QMessageBox::buttonClicked, this, [this, discard](QAbstractButton *clicked) {
        if (clicked == discard)
            m_logic.restartDiscardingPrivateTranscripts();
        else
            m_logic.keepWorking();
    });
    // Covers endings without a button click, such as closeWhenAway() closing the box.
    connect(box, &QDialog::finished, this, [this] { m_logic.keepWorking(); });
    // The box deletes itself after closing; clearing the pointer then lets the next review open a
    // new one.
    connect(box, &QObject::destroyed, this, [this] { m_confirmation = nullptr; });
    // open() returns immediately and the answer comes through the signals above, so the event loop
    // isn't nested and the card goes on rendering.
    box->open();
}

} // namespace quenmar
