#pragma once

#include "QuenmarDesktop/Pasteboard.h"

#include <atomic>
#include <mutex>
#include <thread>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace quenmar {

// The X11 clipboard. What this process offers is served from a connection and a thread of their
// own, so a paste target's requests are answered at once however busy the main thread is; each
// request is told to the main thread afterwards with the requesting client and its process (from
// the X-Resource extension). Ownership is taken with a fresh server time (a toolkit that saw no recent
// input would be refused) and only with the contents already in place. The user's clipboard is
// read through this process's main connection with a one-second bound, and ownership changes are
// counted from its XFixes owner events.
class X11Pasteboard final : public Pasteboard
{
public:
    X11Pasteboard();
    ~X11Pasteboard() override;

    int changeCount() override;
    std::optional<QList<PasteboardItem>> items() override;
    std::optional<int> writeText(const QString &text, bool marked) override;
    std::optional<int> writeItems(const QList<PasteboardItem> &items) override;
    void setRequestHandler(std::function<void(const PasteboardRequest &)> handler) override;
    void setLossHandler(std::function<void()> handler) override;
    bool reportsFetches() const override { return true; }

    bool ownsClipboard() const { return m_owns; }
    // How often another application fetched the text offered.
    int fetches() const { return m_fetches; }

    static std::shared_ptr<X11Pasteboard> shared();

private:
    struct Offer
    {
        std::optional<QString> text;
        // Each format with its atom, interned on the main thread.
        QList<std::tuple<QString, unsigned long, QByteArray>> formats;
        unsigned long time = 0;
    };

    std::optional<QList<PasteboardItem>> readForeign(double deadline);
    std::optional<QByteArray> convert(unsigned long target, double deadline, bool *incremental);
    bool ensureWindows();
    unsigned long freshTime();
    std::optional<int> take(Offer offer);
    void wake();
    void serveLoop();
    void serve(XEvent &event);

    // The main connection's window, where foreign contents and server times arrive.
    unsigned long m_window = 0;

    // The serving connection, its owner window and thread.
    Display *m_display = nullptr;
    unsigned long m_owner = 0;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_broken = false;
    std::mutex m_lock;
    Offer m_offer; // under m_lock
    std::atomic<bool> m_owns = false;
    std::atomic<int> m_fetches = 0;

    std::function<void(const PasteboardRequest &)> m_requested; // main thread
    std::function<void()> m_lost;                               // main thread
};

} // namespace quenmar
