#pragma once

#include "QuenmarDesktop/Pasteboard.h"

#include <atomic>
#include <memory>

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace quenmar {

class WaylandConnection;

// The clipboard through the compositor's data-control protocol, which lets a client without the
// keyboard focus read and set it. What this process offers is answered on the connection's own
// thread; each request is told to the main thread afterwards with the process that holds the
// other end of its pipe, which is the requester itself (a clipboard manager's read is its own,
// never the target's). The user's clipboard is read with a one-second bound; every selection the
// compositor announces counts as a change.
class WaylandPasteboard final : public Pasteboard
{
public:
    explicit WaylandPasteboard(WaylandConnection *connection);
    ~WaylandPasteboard() override;

    int changeCount() override { return m_changes; }
    std::optional<QList<PasteboardItem>> items() override;
    std::optional<int> writeText(const QString &text, bool marked) override;
    std::optional<int> writeItems(const QList<PasteboardItem> &items) override;
    void setRequestHandler(std::function<void(const PasteboardRequest &)> handler) override;
    void setLossHandler(std::function<void()> handler) override;
    bool reportsFetches() const override { return true; }

    bool usable() const;
    bool ownsClipboard() const { return m_owns; }

    // The shared one on this compositor; none where it offers no data-control.
    static std::shared_ptr<WaylandPasteboard> shared();

    // The process, other than this one, that holds the other end of the pipe `fd` is part of;
    // none when no readable process does. `proc` is the system's /proc or a test's.
    static std::optional<qint32> pipePeer(int fd, const QByteArray &proc = QByteArrayLiteral("/proc"));

    struct Source;

private:
    std::optional<int> take(QList<std::pair<QString, QByteArray>> formats);
    void requested(Source *source, const QString &type, int fd);

    WaylandConnection *m_connection;
    zwlr_data_control_device_v1 *m_device = nullptr;
    // Under the connection's lock.
    zwlr_data_control_offer_v1 *m_offer = nullptr;
    QStringList m_offerTypes;
    Source *m_source = nullptr;
    std::atomic<int> m_changes = 0;
    std::atomic<bool> m_owns = false;
    std::function<void(const PasteboardRequest &)> m_requested; // main thread
    std::function<void()> m_lost;                               // main thread
};

} // namespace quenmar
