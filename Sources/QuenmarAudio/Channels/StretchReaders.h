#pragma once

#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quenmar {

// A saved track's stretches of speech read on a few readers at once. Each stretch comes with its
// features, made in the track's order (what the front end learns of the noise carries from one
// stretch to the next), and its reading depends on nothing else, so the order of reading changes
// no word: stretches are handed out in the order they were found, to whichever reader is free,
// and their words are published in that same order, as is how far the track is settled. A reader holds a decoder of its own (about 90 MB),
// made on its own thread when the first stretch is waiting for it and freed when the track is read.
class StretchReaders
{
public:
    struct Stretch
    {
        qint64 from = 0; // samples from the track's start
        qint64 to = 0;   // exclusive
        std::vector<float> features; // the front end's, a row a frame
    };
    // One reader's reading of a stretch: its final event, none when no words were heard.
    using Reading = std::function<std::optional<SpeechTranscript>(const Stretch &)>;
    // Another reader, made on its own thread; empty when none can be made (the first reader does
    // on its own).
    using MakeReading = std::function<Reading()>;
    using Publish = std::function<void(SpeechTranscript)>;

    // As many readers as a track may have: half the cores this program may run on, at most two.
    static int readersFor(int cores);

    // `first` reads at once; up to `readers - 1` more are made by `more`. `publish` and
    // `settled` are called in the track's order, one at a time, from the readers' threads.
    // After `stopped`, no further stretch is read or published.
    StretchReaders(Reading first, MakeReading more, int readers, Publish publish,
                   std::function<void(qint64)> settled, const std::atomic<bool> &stopped);
    ~StretchReaders();
    StretchReaders(const StretchReaders &) = delete;
    StretchReaders &operator=(const StretchReaders &) = delete;

    // Hands out the next stretch, after those before it. Waits while every reader has a stretch
    // waiting already, so that a long track's memory stays flat.
    void add(Stretch stretch);
    // Every sample before `samples` is decided: the track is settled up to there, or up to the
    // first stretch whose words are not published yet.
    void settle(qint64 samples);
    // No more stretches: returns once each one handed out is read and published, or after a stop
    // once no reader is in a reading. Throws a reading's failure.
    void finish();

private:
    void run(Reading reading);
    // Under the lock, as every member below.
    void publishReady();
    void reportSettled();

    Publish m_publish;
    std::function<void(qint64)> m_settled;
    const std::atomic<bool> &m_stopped;
    qint64 m_readers;
    MakeReading m_more;
    std::mutex m_lock;
    std::condition_variable m_wake; // a stretch waits, or the end
    std::condition_variable m_room; // a stretch was taken or read
    std::deque<std::pair<qint64, Stretch>> m_waiting; // numbered in the order found
    std::map<qint64, std::optional<SpeechTranscript>> m_read; // not published yet
    std::deque<qint64> m_unpublished; // the starts of the stretches handed out, not yet published
    qint64 m_handedOut = 0;
    qint64 m_published = 0;
    qint64 m_decided = 0;
    qint64 m_lastSettled = 0;
    qint64 m_busy = 0; // readers in a reading; the others take the next stretch
    bool m_finished = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

} // namespace quenmar
