#include "QuenmarDesktop/Wayland/WaylandPasteboard.h"

#include "QuenmarDesktop/Wayland/WaylandConnection.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmar {

namespace {

// The most of one format read from another application or served to one.
constexpr qsizetype formatLimit = 16 * 1024 * 1024;

const QStringList textTypes{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                            QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT")};

// Writes everything within the bound; a reader that stops reading is left behind.
void writeAll(int fd, const QByteArray &data)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    QDeadlineTimer deadline(2000);
    qsizetype written = 0;
    while (written < data.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd out{fd, POLLOUT, 0};
        ::poll(&out, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

std::optional<QByteArray> readAll(int fd, const QDeadlineTimer &deadline)
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return data;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        data.append(buffer, n);
        if (data.size() > formatLimit)
            return std::nullopt;
    }
}

} // namespace

struct WaylandPasteboard::Source
{
    zwlr_data_control_source_v1 *source = nullptr;
    QList<std::pair<QString, QByteArray>> formats;
    WaylandPasteboard *owner = nullptr;
};

WaylandPasteboard::WaylandPasteboard(WaylandConnection *connection) : m_connection(connection)
{
    WaylandConnection::SelectionListener listener;
    listener.selection = [this](zwlr_data_control_offer_v1 *offer, const QStringList &types) {
        m_offer = offer;
        m_offerTypes = types;
        ++m_changes;
    };
    listener.finished = [this] {
        m_offer = nullptr;
        m_device = nullptr;
    };
    m_device = connection->dataDevice(std::move(listener));
    // The current selection comes at once.
    if (m_device)
        connection->roundtrip();
}

WaylandPasteboard::~WaylandPasteboard() = default;

std::shared_ptr<WaylandPasteboard> WaylandPasteboard::shared()
{
    static const std::shared_ptr<WaylandPasteboard> pasteboard = []() -> std::shared_ptr<WaylandPasteboard> {
        WaylandConnection *connection = WaylandConnection::instance();
        if (!connection || !connection->dataControl() || !connection->seat())
            return nullptr;
        auto made = std::make_shared<WaylandPasteboard>(connection);
        return made->usable() ? made : nullptr;
    }();
    return pasteboard;
}

bool WaylandPasteboard::usable() const
{
    return m_device && !m_connection->broken();
}

std::optional<qint32> WaylandPasteboard::pipePeer(int fd, const QByteArray &proc)
{
    struct stat own;
    if (::fstat(fd, &own) != 0 || !S_ISFIFO(own.st_mode))
        return std::nullopt;
    const QByteArray link = "pipe:[" + QByteArray::number(quint64(own.st_ino)) + ']';
    const QString root = QFile::decodeName(proc);
    const qint32 self = qint32(::getpid());
    for (const QString &entry : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint32 pid = entry.toInt(&number);
        if (!number || pid == self)
            continue;
        const QByteArray folder = QFile::encodeName(root + u'/' + entry);
        for (const QString &descriptor : QDir(QFile::decodeName(folder + "/fd")).entryList(QDir::System | QDir::Files)) {
            char target[64] = {};
            const QByteArray path = folder + "/fd/" + QFile::encodeName(descriptor);
            const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
            if (n <= 0 || QByteArray(target, n) != link)
                continue;
            // The reading end: the requester's own, where the compositor's passing copy writes.
            QFile info(QFile::decodeName(folder + "/fdinfo/" + QFile::encodeName(descriptor)));
            if (!info.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : info.readAll().split('\n')) {
                if (!line.startsWith("flags:"))
                    continue;
                bool ok = false;
                const int flags = line.mid(6).trimmed().toInt(&ok, 8);
                if (ok && (flags & O_ACCMODE) == O_RDONLY)
                    return pid;
            }
        }
    }
    return std::nullopt;
}

void WaylandPasteboard::requested(Source *source, const QString &type, int fd)
{
    const std::optional<qint32> pid = pipePeer(fd);
    bool fetchedText = false;
    for (const auto &[format, data] : std::as_const(source->formats)) {
        if (format == type) {
            writeAll(fd, data);
            fetchedText = textTypes.contains(type);
            break;
        }
    }
    ::close(fd);
    m_connection->post([this, pid, fetchedText] {
        if (m_requested)
            m_requested(PasteboardRequest{pid, std::nullopt, fetchedText});
    });
}

std::optional<int> WaylandPasteboard::take(QList<std::pair<QString, QByteArray>> formats)
{
    if (!usable())
        return std::nullopt;
    static const zwlr_data_control_source_v1_listener listener{
        // send
        [](void *data, zwlr_data_control_source_v1 *, const char *type, int32_t fd) {
            auto *s = static_cast<Source *>(data);
            s->owner->requested(s, QString::fromUtf8(type), fd);
        },
        // cancelled: another selection replaced this one
        [](void *data, zwlr_data_control_source_v1 *source) {
            auto *s = static_cast<Source *>(data);
            WaylandPasteboard *owner = s->owner;
            if (owner->m_source == s) {
                owner->m_source = nullptr;
                owner->m_owns = false;
                owner->m_connection->post([owner] {
                    if (owner->m_lost)
                        owner->m_lost();
                });
            }
            zwlr_data_control_source_v1_destroy(source);
            delete s;
        },
    };
    {
        std::lock_guard guard(m_connection->lock());
        if (formats.isEmpty()) {
            if (!m_source)
                return int(m_changes);
            // Given up: what the clipboard was before we took it empty-handed is nothing.
            m_source = nullptr;
            m_owns = false;
            zwlr_data_control_device_v1_set_selection(m_device, nullptr);
        } else {
            auto *s = new Source{zwlr_data_control_manager_v1_create_data_source(m_connection->dataControl()),
                                 std::move(formats), this};
            zwlr_data_control_source_v1_add_listener(s->source, &listener, s);
            for (const auto &[type, data] : std::as_const(s->formats))
                zwlr_data_control_source_v1_offer(s->source, type.toUtf8().constData());
            zwlr_data_control_device_v1_set_selection(m_device, s->source);
            m_source = s;
            m_owns = true;
        }
    }
    // The selection event for our own source counts the change this made.
    if (!m_connection->roundtrip())
        return std::nullopt;
    return int(m_changes);
}

std::optional<int> WaylandPasteboard::writeText(const QString &text, bool marked)
{
    QList<std::pair<QString, QByteArray>> formats;
    const QByteArray utf8 = text.toUtf8();
    for (const QString &type : textTypes)
        formats.append({type, type == QLatin1StringView("STRING") ? text.toLatin1() : utf8});
    if (marked) {
        formats.append({PasteboardTypes::transient, {}});
        formats.append({PasteboardTypes::concealed, {}});
        formats.append({PasteboardTypes::passwordManagerHint, QByteArrayLiteral("secret")});
    }
    return take(std::move(formats));
}

std::optional<int> WaylandPasteboard::writeItems(const QList<PasteboardItem> &items)
{
    // One selection holds one item; later items add only the formats the first lacks.
    QList<std::pair<QString, QByteArray>> formats;
    QStringList seen;
    for (const PasteboardItem &item : items) {
        for (const auto &[type, data] : item.entries) {
            if (!data || seen.contains(type))
                continue;
            seen.append(type);
            formats.append({type, *data});
        }
    }
    if (!items.isEmpty() && formats.isEmpty())
        return std::nullopt;
    return take(std::move(formats));
}

std::optional<QList<PasteboardItem>> WaylandPasteboard::items()
{
    if (!usable())
        return std::nullopt;
    const QDeadlineTimer deadline(1000);
    QStringList types;
    zwlr_data_control_offer_v1 *offer = nullptr;
    {
        std::lock_guard guard(m_connection->lock());
        if (!m_offer)
            return QList<PasteboardItem>{};
        offer = m_offer;
        types = m_offerTypes;
    }
    PasteboardItem item;
    for (const QString &type : std::as_const(types)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return std::nullopt;
        {
            std::lock_guard guard(m_connection->lock());
            if (m_offer != offer) {
                ::close(fds[0]);
                ::close(fds[1]);
                return std::nullopt; // the clipboard changed while it was read
            }
            zwlr_data_control_offer_v1_receive(m_offer, type.toUtf8().constData(), fds[1]);
        }
        ::close(fds[1]);
        m_connection->flush();
        item.entries.append({type, readAll(fds[0], deadline)});
        ::close(fds[0]);
        if (deadline.hasExpired())
            return std::nullopt;
    }
    if (item.entries.isEmpty())
        return QList<PasteboardItem>{};
    return QList<PasteboardItem>{item};
}

void WaylandPasteboard::setRequestHandler(std::function<void(const PasteboardRequest &)> handler)
{
    m_requested = std::move(handler);
}

void WaylandPasteboard::setLossHandler(std::function<void()> handler)
{
    m_lost = std::move(handler);
}

} // namespace quenmar
