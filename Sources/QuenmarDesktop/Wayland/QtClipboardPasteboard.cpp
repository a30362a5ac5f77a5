/*
 * Reads and writes the clipboard through Qt and tells a loss of ownership from the program's own
 * writes. Both write methods build a QMimeData and pass it to `take`, which raises `m_writing`
 * around the call; the `dataChanged` handler counts each change but reports a loss only outside
 * such a write.
 */
#include "QuenmarDesktop/Wayland/QtClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quenmar {

// `m_context` is the connection's receiver, so destroying it with the object also ends the calls
// into `this`.
QtClipboardPasteboard::QtClipboardPasteboard() : m_context(std::make_unique<QObject>())
{
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, m_context.get(), [this] {
        ++m_changes;
        if (m_writing)
            return;
        // Clearing the flag here makes one write report at most one loss.
        if (std::exchange(m_owns, false) && m_lost)
            m_lost();
    });
}

QtClipboardPasteboard::~QtClipboardPasteboard() = default;

std::shared_ptr<QtClipboardPasteboard> QtClipboardPasteboard::shared()
{
    static const std::shared_ptr<QtClipboardPasteboard> pasteboard = std::make_shared<QtClipboardPasteboard>();
    return pasteboard;
}

std::optional<QList<PasteboardItem>> QtClipboardPasteboard::items()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // No data is an empty clipboard, not a failed read.
    if (!data)
        return QList<PasteboardItem>{};
    PasteboardItem item;
    for (const QString &format : data->formats()) {
        if (PasteboardTypes::isMetaTarget(format))
            continue;
        item.entries.append({format, data->data(format)});
    }
    if (item.entries.isEmpty())
        return QList<PasteboardItem>{};
    return QList<PasteboardItem>{item};
}

// The clipboard takes ownership of `data`; null clears it and leaves nothing whose loss could be
// reported.
std::optional<int> QtClipboardPasteboard::take(QMimeData *data)
{
    m_writing = true;
    if (data)
        QGuiApplication::clipboard()->setMimeData(data);
    else
        QGuiApplication::clipboard()->clear();
    m_writing = false;
    m_owns = data != nullptr;
    return m_changes;
}

std::optional<int> QtClipboardPasteboard::writeText(const QString &text, bool marked)
{
    auto *data = new QMimeData;
    data->setText(text);
    if (marked) {
        data->setData(PasteboardTypes::concealed, {});
        data->setData(PasteboardTypes::transient, {});
        data->setData(PasteboardTypes::passwordManagerHint, QByteArrayLiteral("secret"));
    }
    return take(data);
}

// Only the first item is written, without the entries that have no bytes.
std::optional<int> QtClipboardPasteboard::writeItems(const QList<PasteboardItem> &items)
{
    if (items.isEmpty())
        return take(nullptr);
    auto *data = new QMimeData;
    for (const auto &[type, bytes] : items.first().entries)
        if (bytes)
            data->setData(type, *bytes);
    return take(data);
}

} // namespace quenmar
