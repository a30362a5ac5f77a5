/*
 * Shows the Integrations page, where the user allows or stops assistants reading saved history and
 * copies the JSON that connects one. The logic object holds the page state and signals each
 * change; the view redraws from a fresh copy of that state and sends ticks and clicks back.
 * Showing the page starts an asynchronous read of the stored switch, and hiding it clears the
 * state. Both steps raise a showing counter, which reads and writes compare after waiting so that
 * a late answer cannot alter a newer showing. The checkbox follows the stored value, not the
 * user's tick, until a write succeeds.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceIntegrations.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarSync/SyncOrigin.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace Parts = WorkspacePageParts;

WorkspaceIntegrationsLogic::WorkspaceIntegrationsLogic(Inputs inputs, QObject *parent)
    : QObject(parent), m_inputs(std::move(inputs))
{}

WorkspaceIntegrationsLogic::~WorkspaceIntegrationsLogic() = default;

// Builds the path from the folder of the running application without checking that the helper
// exists; isAvailable does that check.
QString WorkspaceIntegrationsLogic::executablePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quenmar-mcp");
}

bool WorkspaceIntegrationsLogic::isAvailable(const QString &path)
{
    // QFileInfo would resolve a relative path against this process's working directory, so
    // "quenmar-mcp" alone is refused even when such a file sits there. A folder fails isFile, even
    // one with its execute bit set.
    const QFileInfo file(path);
    return file.isAbsolute() && file.isFile() && file.isExecutable();
}

QByteArray WorkspaceIntegrationsLogic::configuration(const QString &executable, const QString &directory)
{
    // The folder is made absolute because the assistant starts the helper from a working directory
    // of its own. cleanPath then folds the leftovers, so "/data/a/../b" is written as "/data/b".
    const QString folder = QDir::cleanPath(QDir(directory).absolutePath());
    const QJsonObject server{
        {QStringLiteral("args"), QJsonArray()},
        {QStringLiteral("command"), QDir::cleanPath(executable)},
        {QStringLiteral("env"), QJsonObject{{QStringLiteral("QUENMAR_NATIVE_DATA_DIR"), folder}}},
    };
    const QJsonObject root{{QStringLiteral("mcpServers"), QJsonObject{{QStringLiteral("quenmar"), server}}}};
    return Json::write(root, Json::Style::pretty);
}

IntegrationsPageState WorkspaceIntegrationsLogic::state() const
{
    // Store and helper presence are worked out on a copy at each call, so the answer is current
    // even when no signal marked the change. Read them through state(), since m_state does not
    // carry them.
    IntegrationsPageState s = m_state;
    s.storeOpen = m_inputs.store() != nullptr;
    s.available = isAvailable(m_inputs.executable());
    return s;
}

void WorkspaceIntegrationsLogic::publish()
{
    Q_EMIT changed();
}

void WorkspaceIntegrationsLogic::appear()
{
    // Takes a new number for this showing, which makes any read or write still waiting from an
    // earlier one stale.
    const quint64 showing = ++m_showing;
    m_state = {};
    const std::shared_ptr<NativeStore> store = m_inputs.store();
    if (!store) {
        // With no store there is no read to end the loading state, so it ends here.
        m_state.loading = false;
        publish();
        return;
    }
    publish();
    // The task starts running at once and carries on after its handle is dropped, so nothing here
    // waits for it.
    [[maybe_unused]] QCoro::Task<> reading = readSwitch(this, showing, store);
}

// The arguments are taken by value and so live in the coroutine: the store stays alive across the
// wait, while the guarded pointer lets the logic object be destroyed meanwhile.
QCoro::Task<> WorkspaceIntegrationsLogic::readSwitch(QPointer<WorkspaceIntegrationsLogic> self, quint64 showing,
                                                     std::shared_ptr<NativeStore> store)
{
    bool on = false;
    try {
        on = co_await store->assistantAccessEnabled();
    } catch (...) {
        // An unreadable switch reads as off; the store's own sentence shows on a write.
    }
    // The pointer is tested first because the object may have gone during the wait. The number
    // catches a page that was hidden and shown again: a read started as showing 1 finds 3 after
    // one hide and one show, and its answer is dropped.
    if (!self || self->m_showing != showing)
        co_return;
    self->m_state.enabled = on;
    self->m_state.loading = false;
    self->publish();
}

QCoro::Task<> WorkspaceIntegrationsLogic::writeSwitch(QPointer<WorkspaceIntegrationsLogic> self, quint64 showing,
                                                      std::shared_ptr<NativeStore> store, bool on)
{
    std::optional<QString> failure;
    try {
        co_await store->setAssistantAccess(on);
    } catch (...) {
        failure = Parts::sentence(std::current_exception());
    }
    // Dropping out here discards just the report; the store has already answered, and a later
    // showing reads the switch afresh.
    if (!self || self->m_showing != showing)
        co_return;
    // On failure the enabled value is left alone, so the page goes on showing what was last known
    // to be stored.
    if (failure)
        self->m_state.failure = failure;
    else
        self->m_state.enabled = on;
    self->m_state.saving = false;
    self->publish();
}

void WorkspaceIntegrationsLogic::disappear()
{
    // Raising the number without publishing is enough: pending answers are dropped, and the next
    // appear() publishes a fresh state.
    ++m_showing;
    m_state = {};
}

void WorkspaceIntegrationsLogic::saveAccess(bool enabled)
{
    const std::shared_ptr<NativeStore> store = m_inputs.store();
    // Refusing while loading or saving keeps a showing to one write at a time and stops a tick
    // from racing the first read.
    if (!store || m_state.saving || m_state.loading)
        return;
    m_state.saving = true;
    m_state.failure.reset();
    m_state.notice.reset();
    publish();
    // Not tied to the page: the write finishes even when the page goes away, and its result is
    // shown only by the showing that started it.
    [[maybe_unused]] QCoro::Task<> writing = writeSwitch(this, m_showing, store, enabled);
}

void WorkspaceIntegrationsLogic::copyConfiguration()
{
    // Checks the computed state, not m_state, so the store and helper are looked at again at the
    // moment of the click.
    const IntegrationsPageState s = state();
    if (!s.storeOpen || !s.copyEnabled())
        return;
    QByteArray text;
    try {
        text = configuration(m_inputs.executable(), m_inputs.dataDirectory());
    } catch (...) {
        m_state.failure = Parts::sentence(std::current_exception());
        publish();
        return;
    }
    // A refused clipboard is reported as a notice; the failure line is used for exceptions.
    m_state.notice = m_inputs.copy(QString::fromUtf8(text)) ? QStringLiteral("MCP configuration copied.")
                                                             : QStringLiteral("Copy was unavailable. Try again.");
    publish();
}

WorkspaceIntegrationsView::WorkspaceIntegrationsView(WorkspacePageHost *model, WorkspaceIntegrationsLogic::Inputs inputs,
                                                     QString webOrigin, QWidget *parent)
    : QWidget(parent), m_logic(std::move(inputs))
{
    setObjectName(QStringLiteral("workspace.integrations"));
    setAccessibleName(QStringLiteral("Integrations"));
    QVBoxLayout *page = Parts::column(this, 20);

    auto *assistant = new WorkspaceCard(24, this);
    QVBoxLayout *card = assistant->content();
    card->setSpacing(16);
    card->addWidget(new WorkspaceSectionHeader(QStringLiteral("Connect your coding assistant"),
                                               QStringLiteral("puzzlepiece.extension"),
                                               QStringLiteral("Bring meeting context and dictated ideas into tools that support MCP.")));
    card->addWidget(Parts::note(QStringLiteral(
        "Connected assistants can search and read all retained history on this computer, including future saved "
        "dictations, meeting notes and summaries. An assistant may send that text to its own model provider. Only "
        "connect an assistant you trust.")));
    m_access = new QCheckBox(QStringLiteral("Allow assistants to read saved history"));
    m_access->setObjectName(QStringLiteral("integrations.mcp-access"));
    m_access->setAccessibleName(m_access->text());
    m_access->setFont(workspaceFont(WorkspaceTextStyle::body));
    card->addWidget(m_access);
    card->addWidget(Parts::note(QStringLiteral(
        "Private recordings, live capture, audio files and account/provider credentials are excluded. Assistants "
        "cannot change notes, start recordings or type into other apps. Turning access off blocks new requests "
        "immediately; it cannot remove text an assistant has already received.")));
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setForegroundRole(QPalette::Mid);
    card->addWidget(divider);
    card->addWidget((new WorkspaceLabel(QStringLiteral(
                         "Add Quenmar to your assistant\u2019s MCP configuration, then restart that connection. Ask "
                         "it to find a meeting or use a dictated idea as context.")))
                        ->wrapping());
    m_copy = new WorkspaceButton(QStringLiteral("Copy MCP configuration"), QStringLiteral("doc.on.doc"));
    m_copy->setObjectName(QStringLiteral("integrations.copy"));
    m_copy->setAccessibleName(m_copy->text());
    m_copy->setToolTip(QStringLiteral("Copy the Quenmar connection settings for your assistant"));
    card->addWidget(m_copy, 0, Qt::AlignLeft);
    m_missing = Parts::warning(
        QStringLiteral("The MCP helper is not available in this build. Install a build that includes quenmar-mcp."));
    // Both lines start empty; render() fills them and hides whichever has no text.
    m_notice = Parts::note({});
    m_failure = Parts::warning({});
    for (WorkspaceLabel *line : {m_missing, m_notice, m_failure})
        card->addWidget(line);
    page->addWidget(assistant);

    // The connections card needs the address of the account's browser pages.
    std::optional<QUrl> connections;
    // An origin that throws leaves the address empty, and the page is then built without the
    // connections card.
    try {
        QUrl url = SyncOrigin(webOrigin).url();
        url.setPath(QStringLiteral("/connections"));
        connections = url;
    } catch (const std::exception &) {
    }
    if (connections && model) {
        auto *account = new WorkspaceCard(24, this);
        QVBoxLayout *content = account->content();
        content->setSpacing(14);
        content->addWidget(new WorkspaceSectionHeader(
            QStringLiteral("Connect saved account notes"), QStringLiteral("network"),
            QStringLiteral("Use your notes in an assistant even while this computer is closed.")));
        content->addWidget(Parts::note(QStringLiteral(
            "Remote MCP uses a separate browser approval for each assistant. It can read saved personal notes and "
            "summaries, but cannot edit, record or access Team copies. Manage or remove access in your browser.")));
        auto *manage = new WorkspaceButton(QStringLiteral("Manage connections"), QStringLiteral("arrow.up.right.square"));
        manage->setObjectName(QStringLiteral("integrations.manage-connections"));
        manage->setAccessibleName(manage->text());
        manage->setToolTip(QStringLiteral("Open Calendar, Notion and remote MCP connections"));
        // The address is copied into the handler because the local optional ends with the
        // constructor. The model is held as a plain pointer, so it must outlive this view.
        connect(manage, &QPushButton::clicked, this, [model, url = *connections] { model->services().openUrl(url); });
        content->addWidget(manage, 0, Qt::AlignLeft);
        page->addWidget(account);
    }
    page->addWidget(Parts::note(QStringLiteral(
        "Connect Google Calendar for a pill reminder around scheduled meetings, or Notion to export a saved meeting. "
        "Calendar reminders use the meeting-suggestions setting, and recording starts only when you choose Record "
        "meeting. All-day events are excluded. Manage connections in your account.")));

    // Toggled, not clicked: assistive tools toggle the box without a click.
    connect(m_access, &QCheckBox::toggled, this, [this](bool on) {
        // If a write starts, this publishes and render() unticks the box again until the answer
        // comes. If the call is refused nothing is published, so the render() that follows is what
        // puts the box back.
        m_logic.saveAccess(on);
        render(); // the box shows the stored value until the write answers
    });
    connect(m_copy, &QPushButton::clicked, &m_logic, &WorkspaceIntegrationsLogic::copyConfiguration);
    connect(&m_logic, &WorkspaceIntegrationsLogic::changed, this, &WorkspaceIntegrationsView::render);
    if (model) {
        // The profile opens after the window shows: a page shown before reads the switch once it has.
        model->onChanged(this, [this] {
            // m_shown is what was last drawn, so this fires on the step from no store to an open
            // one. appear() then redraws with the store open, which keeps later model changes from
            // starting the read again.
            if (isVisible() && m_shown && !m_shown->storeOpen && m_logic.state().storeOpen)
                m_logic.appear();
        });
    }
    render();
}

WorkspaceIntegrationsView *WorkspaceIntegrationsView::make(WorkspacePageHost &model, QWidget *parent)
{
    // The callbacks share a guarded pointer to the host. Once the host is gone they give no store,
    // an empty folder and a failed copy.
    HostPointer<WorkspacePageHost> owner(&model);
    WorkspaceIntegrationsLogic::Inputs inputs{
        .store = [owner] { return owner ? owner->store() : nullptr; },
        .dataDirectory = [owner] { return owner ? owner->dataDirectory() : QString(); },
        .copy = [owner](const QString &text) { return owner && owner->desktop().copy(text); },
    };
    return new WorkspaceIntegrationsView(&model, std::move(inputs), model.account().webOriginText(), parent);
}

void WorkspaceIntegrationsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_logic.appear();
}

void WorkspaceIntegrationsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_logic.disappear();
}

void WorkspaceIntegrationsView::render()
{
    const IntegrationsPageState s = m_logic.state();
    {
        // Without the blocker, setChecked would emit toggled and start another write.
        const QSignalBlocker quiet(m_access);
        m_access->setChecked(s.enabled);
    }
    // The box is set before this test because a click changes it without changing the state.
    // Returning earlier would leave a refused tick on screen.
    if (m_shown == s)
        return;
    m_access->setEnabled(s.toggleEnabled());
    m_copy->setEnabled(s.copyEnabled());
    m_missing->setVisible(!s.available);
    m_notice->setText(s.notice.value_or(QString()));
    m_notice->setVisible(s.notice.has_value());
    m_failure->setText(s.failure.value_or(QString()));
    m_failure->setVisible(s.failure.has_value());
    m_shown = s;
}

} // namespace quenmar
