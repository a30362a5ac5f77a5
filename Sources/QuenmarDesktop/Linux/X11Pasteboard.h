#pragma once

#include "QuenmarDesktop/Pasteboard.h"

namespace quenmar {

// The X11 clipboard through this process's own connection: it takes CLIPBOARD with a fresh server
// time (a toolkit that saw no recent input would be refused ownership), serves what it offers from
// the event loop, tells who fetched the text, reads the user's clipboard with a one-second bound,
// and counts ownership changes from the XFixes owner events.
class X11Pasteboard final : public Pasteboard
{
public:
    X11Pasteboard();
    ~X11Pasteboard() override;

    int changeCount() override;
    std::optional<QList<PasteboardItem>> items() override;
    int clear() override;
    bool writeText(const QString &text, bool marked) override;
    bool writeItems(const QList<PasteboardItem> &items) override;
    void setFetchHandler(std::function<void()> handler) override;
    void setRequestHandler(std::function<void()> handler) override;
    bool reportsFetches() const override { return true; }

    bool ownsClipboard() const { return m_owns; }
    // How often another application fetched the text offered.
    int fetches() const { return m_fetches; }

    static std::shared_ptr<X11Pasteboard> shared();

private:
    std::optional<QList<PasteboardItem>> readForeign(double deadline);
    std::optional<QByteArray> convert(unsigned long target, double deadline, bool *incremental);
    bool ensureWindow();
    void serve(void *event);

    QList<std::pair<QString, QByteArray>> m_offer;
    std::optional<QString> m_text;
    bool m_owns = false;
    unsigned long m_time = 0;
    std::function<void()> m_fetched;
    std::function<void()> m_requested;
    unsigned long m_window = 0;
    int m_handler = 0;
    int m_fetches = 0;
};

} // namespace quenmar
