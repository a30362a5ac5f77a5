#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// Whether the sound server answers, followed for as long as the watch lives: a context of its own
// on a loop of its own, made again every 2 s while the server is away, so that a server started
// after Quenmar, or restarted, is noticed without a capture asking for it. Main thread; the loop's
// thread only hands over what it saw.
class SoundServerWatch final
{
public:
    // Called on the main thread with each change, the first answer included.
    explicit SoundServerWatch(std::function<void(bool available)> changed);
    ~SoundServerWatch();
    SoundServerWatch(const SoundServerWatch &) = delete;
    SoundServerWatch &operator=(const SoundServerWatch &) = delete;

    // None until the server first answered or refused.
    std::optional<bool> available() const { return m_available; }

private:
    void apply(bool available);

    std::function<void(bool)> m_changed;
    std::optional<bool> m_available;
    // Declared before the loop, so it outlives it: hand-overs still queued die with it.
    std::unique_ptr<QObject> m_receiver;
    struct Loop;
    std::unique_ptr<Loop> m_loop;
};

} // namespace quenmar
