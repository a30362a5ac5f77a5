#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace quenmar {

// One clipboard item, format by format; a format whose data could not be fetched has none.
struct PasteboardItem
{
    QList<std::pair<QString, std::optional<QByteArray>>> entries;

    QStringList types() const;
    friend bool operator==(const PasteboardItem &, const PasteboardItem &) = default;
};

// A request another application made for what this process put on the clipboard.
struct PasteboardRequest
{
    // The requesting client's process, as the window system knows it; none when it cannot tell.
    std::optional<qint32> pid;
    // The requesting client itself where the window system names clients (X11's resource base):
    // known without a process, the same as the target window's when the target asked.
    std::optional<quint32> client;
    // The text itself was sent, not only the list of formats or a marker.
    bool fetchedText = false;
};

// The system clipboard as insertion uses it. `changeCount` grows whenever anyone takes the
// clipboard, this process included.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    virtual int changeCount() = 0;
    // The current contents, or none when they could not be read in time.
    virtual std::optional<QList<PasteboardItem>> items() = 0;
    // Takes the clipboard with this text already on it, so no request ever finds it empty;
    // answers the change count that ownership made, or none when the clipboard could not be taken.
    // A `marked` text also carries the markers that tell clipboard managers not to keep it.
    virtual std::optional<int> writeText(const QString &text, bool marked) = 0;
    // The same with these items; no items gives up a clipboard this process holds, which is what
    // the clipboard was before this process took it empty-handed.
    virtual std::optional<int> writeItems(const QList<PasteboardItem> &items) = 0;
    // Told, on the main thread, of each request another application makes for what this process
    // put on the clipboard, after it was answered.
    virtual void setRequestHandler(std::function<void(const PasteboardRequest &)> handler) { Q_UNUSED(handler); }
    // Told, on the main thread, when another program takes the clipboard this process held.
    virtual void setLossHandler(std::function<void()> handler) { Q_UNUSED(handler); }
    // Whether requests are reported with their requester. Where they are, only the target's own
    // fetch shows that a paste landed: a field may report a change before it asked for the
    // clipboard, and a clipboard manager's fetch is no paste.
    virtual bool reportsFetches() const { return false; }
};

namespace PasteboardTypes {
inline const QString plainText = QStringLiteral("text/plain;charset=utf-8");
inline const QString concealed = QStringLiteral("org.nspasteboard.ConcealedType");
inline const QString transient = QStringLiteral("org.nspasteboard.TransientType");
inline const QString passwordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

// A password manager's or transient item, never copied or restored.
bool isConcealed(const QString &type);
// Negotiation targets of the X11 selection protocol, which are not data.
bool isMetaTarget(const QString &type);
// The clipboard's first item carries exactly this text.
bool holdsText(const std::optional<QList<PasteboardItem>> &items, const QString &text);
} // namespace PasteboardTypes

} // namespace quenmar
