#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;

namespace quenmar {

class WorkspacePageHost;
class DesktopDriver;
class NativeStore;
class WorkspaceButton;
class WorkspaceLabel;

// What the Integrations page shows: the assistant-access switch as last read or written, and the
// results of the last save and copy.
struct IntegrationsPageState
{
    bool storeOpen = false;
    bool enabled = false;
    bool loading = true;
    bool saving = false;
    bool available = false; // the helper beside the program may be executed
    std::optional<QString> notice;
    std::optional<QString> failure;

    bool toggleEnabled() const { return storeOpen && !loading && !saving; }
    bool copyEnabled() const { return enabled && available; }
    friend bool operator==(const IntegrationsPageState &, const IntegrationsPageState &) = default;
};

// The page's decisions: reading and writing the switch in the store, and the configuration an
// assistant needs to start `quenmar-mcp` on this profile.
class WorkspaceIntegrationsLogic : public QObject
{
    Q_OBJECT
public:
    struct Inputs
    {
        std::function<std::shared_ptr<NativeStore>()> store;
        std::function<QString()> dataDirectory;
        std::function<bool(const QString &)> copy;
        // Where the helper is, asked afresh at each render and each copy.
        std::function<QString()> executable = &WorkspaceIntegrationsLogic::executablePath;
    };
    explicit WorkspaceIntegrationsLogic(Inputs inputs, QObject *parent = nullptr);
    ~WorkspaceIntegrationsLogic() override;

    // `quenmar-mcp` beside the running program, from the kernel's record of its executable: a
    // start through PATH or by a relative path still gives an absolute path.
    static QString executablePath();
    // A regular file (through links) that this user may execute.
    static bool isAvailable(const QString &path);
    // The MCP client configuration, byte for byte as an assistant reads it: sorted keys, escaped
    // slashes, nothing appended. The folder is made absolute and clean, without a trailing slash.
    static QByteArray configuration(const QString &executable, const QString &directory);

    IntegrationsPageState state() const;

    // Each showing of the page starts from loading; leaving it drops the page's state.
    void appear();
    void disappear();
    void saveAccess(bool enabled);
    void copyConfiguration();

Q_SIGNALS:
    void changed();

private:
    void publish();
    // Not tied to the page: a write finishes even when the page goes away, and its result is
    // shown only by the showing that started it.
    static QCoro::Task<> readSwitch(QPointer<WorkspaceIntegrationsLogic> self, quint64 showing,
                                    std::shared_ptr<NativeStore> store);
    static QCoro::Task<> writeSwitch(QPointer<WorkspaceIntegrationsLogic> self, quint64 showing,
                                     std::shared_ptr<NativeStore> store, bool on);

    Inputs m_inputs;
    IntegrationsPageState m_state;
    quint64 m_showing = 0; // replaced at each appearance and disappearance
};

// The Integrations page: assistant access and the MCP configuration, the account's connections.
class WorkspaceIntegrationsView : public QWidget
{
    Q_OBJECT
public:
    // `webOrigin`: the account service's browser pages; the connections card shows only when it is
    // a valid origin.
    WorkspaceIntegrationsView(WorkspacePageHost *model, WorkspaceIntegrationsLogic::Inputs inputs, QString webOrigin,
                              QWidget *parent = nullptr);
    static WorkspaceIntegrationsView *make(WorkspacePageHost &model, QWidget *parent = nullptr);

    WorkspaceIntegrationsLogic &logic() { return m_logic; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();

    WorkspaceIntegrationsLogic m_logic;
    std::optional<IntegrationsPageState> m_shown;
    QCheckBox *m_access;
    WorkspaceButton *m_copy;
    WorkspaceLabel *m_missing;
    WorkspaceLabel *m_notice;
    WorkspaceLabel *m_failure;
};

} // namespace quenmar
