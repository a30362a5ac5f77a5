/*
 * Runs a meeting recorder on PulseAudio sources. The default constructor takes the standard seams
 * with the clock and both audio sources replaced; the other one accepts a ready set, so different
 * sources can be put in. The rest hands calls to the MeetingRecorder held in m_recorder, waits for
 * the returned task and passes its result on. Nothing is caught here, so an exception thrown by
 * the recorder reaches whoever awaits the wrapper.
 */
#include "QuenmarNative/Meetings/MeetingServices.h"

#include "QuenmarAudio/Capture/PulseAudioSources.h"

namespace quenmar {

MeetingRecorder::Seams SystemMeetingRecorder::pulseAudioSeams()
{
    MeetingRecorder::Seams seams = MeetingRecorder::Seams::standard();
    // The sources stamp their buffers on the host clock; the recording's origin must be on it too.
    seams.now = hostClockSeconds;
    // Both factories make a new source at each call, so no capture object is shared between two
    // recordings made from the same seams.
    seams.makeMicrophone = [] { return std::make_shared<PulseAudioMicrophone>(); };
    // The origin is a time on the clock set as now above, which is why the clock and this source
    // have to be replaced together.
    seams.makeSystem = [](double origin, SourceEvents events) {
        return std::make_shared<PulseAudioSystemAudio>(origin, std::move(events));
    };
    return seams;
}

SystemMeetingRecorder::SystemMeetingRecorder()
    : SystemMeetingRecorder(pulseAudioSeams())
{}

SystemMeetingRecorder::SystemMeetingRecorder(MeetingRecorder::Seams seams)
    : m_recorder(std::make_unique<MeetingRecorder>(std::move(seams)))
{}

SystemMeetingRecorder::~SystemMeetingRecorder() = default;

QCoro::Task<MeetingRecorder::Sink> SystemMeetingRecorder::startExternal(QString directory, QUuid id,
                                                                        MeetingTranscriptionProvider provider,
                                                                        QString locale, double maximumDurationSeconds,
                                                                        std::optional<MeetingContinuation> continuation,
                                                                        bool replacesLiveTurns,
                                                                        MeetingRecorder::EventHandler onEvent)
{
    // The arguments are taken by value and moved on, so they do not depend on the caller's
    // variables while the start is suspended. The task sits in a local that lives in the
    // coroutine's frame until the await is over.
    auto starting = m_recorder->startExternal(std::move(directory), id, provider, std::move(locale),
                                              maximumDurationSeconds, std::move(continuation), replacesLiveTurns,
                                              std::move(onEvent));
    co_return co_await starting;
}

QCoro::Task<MeetingRecording> SystemMeetingRecorder::stop()
{
    auto stopping = m_recorder->stop();
    co_return co_await stopping;
}

QCoro::Task<> SystemMeetingRecorder::start(QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                            QString locale, double maximumDurationSeconds, bool suppressNoise,
                                            std::optional<MeetingContinuation> continuation,
                                            MeetingRecorder::AllowPrompt allowPermissionPrompt,
                                            MeetingRecorder::EventHandler onEvent)
{
    auto starting = m_recorder->start(std::move(directory), id, provider, std::move(locale), maximumDurationSeconds,
                                      suppressNoise, std::move(continuation), std::move(allowPermissionPrompt),
                                      std::move(onEvent));
    co_await starting;
}

QCoro::Task<> SystemMeetingRecorder::pause()
{
    auto pausing = m_recorder->pause();
    co_await pausing;
}

QCoro::Task<> SystemMeetingRecorder::resume()
{
    auto resuming = m_recorder->resume();
    co_await resuming;
}

QCoro::Task<> SystemMeetingRecorder::cancel()
{
    auto cancelling = m_recorder->cancel();
    co_await cancelling;
}

} // namespace quenmar
