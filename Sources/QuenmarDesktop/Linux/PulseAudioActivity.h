#pragma once

#include "QuenmarDesktop/MeetingAudioActivityReader.h"

#include <memory>

namespace quenmar {

// The sound server's playback and recording streams, kept current by a libpulse context on its own
// threaded loop; a snapshot copies the table under a lock. Without a server it answers the
// server's error and tries again every 2 s.
class PulseAudioActivity
{
public:
    PulseAudioActivity();
    ~PulseAudioActivity();
    PulseAudioActivity(const PulseAudioActivity &) = delete;
    PulseAudioActivity &operator=(const PulseAudioActivity &) = delete;

    AudioStreamTable table();

    static std::shared_ptr<PulseAudioActivity> shared();

private:
    struct State;
    std::unique_ptr<State> d;
};

// The executable's file name of a live process of this user, else none.
std::optional<QString> userProcessExecutable(qint32 pid);

} // namespace quenmar
