/*
 * Encodes the audio of one dictation into a partial file on its own thread, and on commit renames
 * that file to the final identifier and applies the byte budget. Callers of append, commit, revoke
 * and abort update flags under m_lock and queue the file work, which runs in call order. The file,
 * the converter, m_failed and m_frames are left to that queued work once construction is done, so
 * they need no lock. The first commit, abort or backlog overflow closes the writer, and later
 * packets are dropped.
 */
#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include "QuenmarAudio/PCMConversion.h"
#include "QuenmarAudio/Recording/FlacWriter.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <QFile>

#include <condition_variable>
#include <deque>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmar {

using namespace Qt::StringLiterals;

// One serial thread; work runs in the order it was queued. The writer may be dropped by the last
// piece of its own work, so the thread owns its state and is then left to end by itself.
class DictationClipWriter::Worker
{
public:
    Worker()
        : m_state(std::make_shared<State>())
    {
        // The thread shares ownership of the state, so after a detach it can still finish its loop
        // when the Worker is gone.
        std::thread thread([state = m_state] { run(*state); });
        m_id = thread.get_id();
        m_thread = std::move(thread);
    }
    ~Worker()
    {
        {
            std::lock_guard lock(m_state->lock);
            // Set under the lock, so the thread cannot miss it between testing the condition and
            // going to sleep.
            m_state->stopping = true;
        }
        m_state->wake.notify_one();
        // A thread cannot join itself, which would be asked of it when the last reference to the
        // writer is dropped by its own work.
        if (isCurrent())
            m_thread.detach();
        else
            m_thread.join();
    }
    void enqueue(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_state->lock);
            m_state->work.push_back(std::move(work));
        }
        m_state->wake.notify_one();
    }
    bool isCurrent() const { return std::this_thread::get_id() == m_id; }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        bool stopping = false;
    };

    static void run(State &state)
    {
        while (true) {
            std::function<void()> work;
            {
                std::unique_lock lock(state.lock);
                state.wake.wait(lock, [&] { return state.stopping || !state.work.empty(); });
                if (state.work.empty())
                    return; // stopping, and everything queued has run
                // Taken out of the queue so that it runs without the lock; work may therefore
                // queue more work.
                work = std::move(state.work.front());
                state.work.pop_front();
            }
            try {
                work();
            } catch (...) {
                // Each step records its own failure; nothing may end the thread.
            }
            work = nullptr; // may drop the writer, and with it this Worker, here
        }
    }

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::thread::id m_id;
};

// The writer has to be owned by a shared_ptr from the start, since enqueue calls shared_from_this.
std::shared_ptr<DictationClipWriter> DictationClipWriter::make(const DictationAudioStore &store, const QUuid &sessionID)
{
    return std::shared_ptr<DictationClipWriter>(new DictationClipWriter(store, sessionID));
}

DictationClipWriter::DictationClipWriter(const DictationAudioStore &store, const QUuid &sessionID)
    : m_sessionID(sessionID)
    , m_store(store)
    , m_partial(store.directory + u'/' + Json::uuidText(sessionID) + u".partial"_s)
{
    // Claimed before the file exists, so the orphan sweep never sees it unclaimed.
    DictationClipClaims::claim(sessionID);
    // O_EXCL refuses a partial file left under the same session identifier instead of overwriting
    // it.
    const int fd = ::open(QFile::encodeName(m_partial).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved first, because unclaim could change errno.
        const int code = errno;
        DictationClipClaims::unclaim(sessionID);
        throw SystemError(u"The dictation audio file could not be created."_s, code);
    }
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        ::unlink(QFile::encodeName(m_partial).constData());
        DictationClipClaims::unclaim(sessionID);
        throw NativeIssue(u"Dictation audio file privacy could not be set."_s);
    }
    try {
        m_file = std::make_unique<FlacWriter>(fd, 24000, u"The dictation audio file could not be written."_s);
    } catch (...) {
        ::unlink(QFile::encodeName(m_partial).constData());
        DictationClipClaims::unclaim(sessionID);
        throw;
    }
    m_conversion = std::make_unique<PCMConversion>(CloudPCM::format());
    m_worker = std::make_unique<Worker>();
}

// Runs on whichever thread drops the last reference, possibly the worker. Only the session's claim
// ends here; that of a committed identifier stays.
DictationClipWriter::~DictationClipWriter()
{
    m_worker.reset(); // runs what is still queued
    m_file.reset();
    DictationClipClaims::unclaim(m_sessionID);
}

void DictationClipWriter::enqueue(std::function<void()> work)
{
    // Queued work keeps the writer alive until it has run.
    m_worker->enqueue([self = shared_from_this(), work = std::move(work)] { work(); });
}

// Takes m_lock itself; append sets the flag directly where it already holds the lock.
void DictationClipWriter::markLost()
{
    std::lock_guard lock(m_lock);
    m_lost = true;
}

bool DictationClipWriter::wasLost() const
{
    std::lock_guard lock(m_lock);
    return m_lost;
}

// Can be repeated: the resets do nothing the second time and unlink just fails. After a successful
// commit the partial name is gone, so a later abort leaves the finished clip in place.
void DictationClipWriter::discard()
{
    m_file.reset();
    m_conversion.reset();
    ::unlink(QFile::encodeName(m_partial).constData());
}

void DictationClipWriter::writeConverted(const QList<AudioPacket> &packets)
{
    for (const AudioPacket &p : packets) {
        m_file->write(p.buffer->samples<qint16>(), p.buffer->frameLength);
        m_frames += p.buffer->frameLength;
    }
}

void DictationClipWriter::append(const AudioPacket &packet)
{
    const qint64 frames = packet.buffer ? packet.buffer->frameLength : 0;
    const double rate = packet.buffer ? packet.buffer->format.sampleRate : 0;
    // The backlog is measured in seconds of audio, so 4800 frames at 48000 Hz add 0.1. The floor
    // of 1.0 avoids dividing by a zero rate.
    const double seconds = double(frames) / std::max(rate, 1.0);
    bool overflowed = false;
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        m_backlog += seconds;
        if (m_backlog > backlogLimit) {
            m_closed = true;
            m_lost = true;
            overflowed = true;
        }
    }
    if (overflowed) {
        // The disk or the encoder fell too far behind: the clip is given up, the capture never waits.
        enqueue([this] { discard(); });
        return;
    }
    // Copied on the calling thread, so the queued work does not depend on the caller's buffer.
    std::optional<AudioPacket> copy;
    try {
        if (packet.buffer)
            copy = AudioPacket{std::make_shared<const PcmBuffer>(PCMTools::copy(*packet.buffer)), packet.bufferStartTime};
    } catch (...) {
    }
    if (!copy) {
        {
            std::lock_guard lock(m_lock);
            m_backlog -= seconds;
        }
        // m_failed belongs to the worker, so it is set there, in order with the packets; the
        // commit that follows then discards the clip.
        enqueue([this] {
            m_failed = true;
            markLost();
        });
        return;
    }
    enqueue([this, copy = std::move(*copy), seconds] {
        if (!m_failed && m_file && m_conversion) {
            try {
                writeConverted(m_conversion->convert(copy));
            } catch (...) {
                m_failed = true;
                markLost();
            }
        }
        // Reached after a failed or skipped write too; each queued packet must give back the
        // seconds it added, or the backlog would only grow.
        std::lock_guard lock(m_lock);
        m_backlog -= seconds;
    });
}

void DictationClipWriter::commit(const QUuid &id, qint64 budgetBytes, std::function<void(bool)> completion)
{
    bool wasClosed;
    {
        std::lock_guard lock(m_lock);
        // A writer already closed by abort, overflow or an earlier commit makes this commit answer
        // false.
        wasClosed = m_closed;
        m_closed = true;
        m_committedID = id;
    }
    // Claimed for the life of the process: a sweep with an older list of saved dictations must
    // not take the clip this commit puts in place.
    DictationClipClaims::claim(id);
    enqueue([this, id, budgetBytes, wasClosed, completion = std::move(completion)] {
        const auto done = [&](bool kept) {
            if (completion)
                completion(kept);
        };
        // Packets appended earlier have been handled by now, so m_failed covers them.
        if (wasClosed || m_failed || !m_file) {
            discard();
            return done(false);
        }
        try {
            // The converter's remaining samples must be written before the file is finished, and
            // they count towards m_frames for the length test below.
            if (m_conversion)
                writeConverted(m_conversion->finish());
            m_file->finish();
        } catch (...) {
            markLost();
            discard();
            return done(false);
        }
        m_file.reset();
        m_conversion.reset();
        if (m_frames < shortestClip) {
            discard();
            return done(false);
        }
        {
            std::lock_guard lock(m_lock);
            // A revoke that comes after this check still takes effect: it finds m_committedID set
            // and queues its removal behind this step.
            if (m_revoked) {
                discard();
                return done(false);
            }
        }
        // One rename over an older clip of the same dictation: if it fails, that clip stays.
        if (m_store.move(m_partial, m_store.url(id)) != 0) {
            markLost();
            discard();
            return done(false);
        }
        // The new clip may itself be evicted: at 1500 bytes against a budget of 1000 it exceeds
        // the sum alone. Hence the check that it is still there before reporting success.
        m_store.evict(budgetBytes);
        const bool kept = m_store.contains(id);
        if (!kept)
            markLost();
        done(kept);
    });
}

// Before a commit, the flag alone is enough, as commit reads it ahead of the rename, and the
// completion runs on the calling thread. After one, the completion runs on the worker once the
// clip is removed.
void DictationClipWriter::revoke(std::function<void()> completion)
{
    std::optional<QUuid> committed;
    {
        std::lock_guard lock(m_lock);
        m_revoked = true;
        committed = m_committedID;
    }
    if (!committed) {
        if (completion)
            completion();
        return;
    }
    enqueue([this, id = *committed, completion = std::move(completion)] {
        m_store.remove(id);
        if (completion)
            completion();
    });
}

void DictationClipWriter::abort()
{
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }
    enqueue([this] { discard(); });
}

void DictationClipWriter::waitIdle()
{
    // On the worker's own thread, waiting would block the very work being waited for.
    if (m_worker->isCurrent())
        return;
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    m_worker->enqueue([&] {
        std::lock_guard lock(doneLock);
        done = true;
        // Notified while the lock is held: the waiter cannot return and destroy these local
        // objects until the lock is released.
        doneWake.notify_one();
    });
    std::unique_lock lock(doneLock);
    doneWake.wait(lock, [&] { return done; });
}

} // namespace quenmar
