#pragma once

#include "QuenmarAudio/Capture/CaptureSeams.h"

#include <memory>

namespace quenmar {

// Seconds on the host clock (CLOCK_MONOTONIC), the clock every capture's origin and stamps use.
double hostClockSeconds();

// The default input device through one PulseAudio record stream, prepared corked ahead of a
// capture so that a start only uncorks it. All sources share one threaded main loop, whose thread
// is the capture thread. Main thread.
class PulseAudioMicrophone final : public MicrophoneCapturing
{
public:
    PulseAudioMicrophone();
    ~PulseAudioMicrophone() override;
    PulseAudioMicrophone(const PulseAudioMicrophone &) = delete;
    PulseAudioMicrophone &operator=(const PulseAudioMicrophone &) = delete;

    // Connects a corked stream at the default source's rate and channels (mono with noise
    // suppression). A preparation in the same mode is kept.
    void prepare(bool suppressNoise) override;
    void start(double origin, SourceEvents events) override;
    void stop() override;

    bool isPrepared() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The default sink's monitor: what the computer plays, our own sounds included, at 48 kHz mono.
// Follows the default sink when it changes; one start per source. Main thread.
class PulseAudioSystemAudio final : public SystemAudioCapturing
{
public:
    PulseAudioSystemAudio(double origin, SourceEvents events);
    ~PulseAudioSystemAudio() override;
    PulseAudioSystemAudio(const PulseAudioSystemAudio &) = delete;
    PulseAudioSystemAudio &operator=(const PulseAudioSystemAudio &) = delete;

    QCoro::Task<> start(std::stop_token stop) override;
    QCoro::Task<> stop() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quenmar
