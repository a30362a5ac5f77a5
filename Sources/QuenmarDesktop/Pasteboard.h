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

// The system clipboard as insertion uses it. `changeCount` grows whenever anyone takes the
// clipboard, this process included.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    virtual int changeCount() = 0;
    // The current contents, or none when they could not be read in time.
    virtual std::optional<QList<PasteboardItem>> items() = 0;
    // Takes the clipboard with nothing on it; answers the new change count.
    virtual int clear() = 0;
    // Puts text on the clipboard taken by clear(). A `marked` text also carries the markers that
    // tell clipboard managers not to keep it.
    virtual bool writeText(const QString &text, bool marked) = 0;
    virtual bool writeItems(const QList<PasteboardItem> &items) = 0;
    // Told each time another application fetches what this process put on the clipboard.
    virtual void setFetchHandler(std::function<void()> handler) { Q_UNUSED(handler); }
    // Told each time another application asks for what this process put on the clipboard (any
    // format, the list of formats included), before it is sent.
    virtual void setRequestHandler(std::function<void()> handler) { Q_UNUSED(handler); }
    // Whether fetches are reported. Where they are, only the target's fetch shows that a paste
    // landed: a field may report a change before it asked for the clipboard, and restoring then
    // pastes the user's old clipboard.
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
} // namespace PasteboardTypes

} // namespace quenmar
