#pragma once

#include "QuenmarDesktop/Pasteboard.h"

#include <QObject>

#include <memory>

class QMimeData;

namespace quenmar {

// The clipboard through the toolkit, where the compositor lets no other client manage it: the
// compositor hands it over only while one of this program's windows has the keyboard, so writes
// may not reach other applications, and requests are never reported.
class QtClipboardPasteboard final : public Pasteboard
{
public:
    QtClipboardPasteboard();
    ~QtClipboardPasteboard() override;

    int changeCount() override { return m_changes; }
    std::optional<QList<PasteboardItem>> items() override;
    std::optional<int> writeText(const QString &text, bool marked) override;
    std::optional<int> writeItems(const QList<PasteboardItem> &items) override;
    void setLossHandler(std::function<void()> handler) override { m_lost = std::move(handler); }

    static std::shared_ptr<QtClipboardPasteboard> shared();

private:
    std::optional<int> take(QMimeData *data);

    int m_changes = 0;
    bool m_writing = false;
    bool m_owns = false;
    std::function<void()> m_lost;
    std::unique_ptr<QObject> m_context;
};

} // namespace quenmar
