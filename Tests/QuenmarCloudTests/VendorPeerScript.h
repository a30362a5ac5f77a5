/*
 * Plays a transcription service on the loopback peer by reacting to the type field of each JSON
 * message. A configuration is echoed back with small changes, audio frames are counted and checked
 * for order, and a commit triggers a fixed transcript. The counters sit in a shared state behind a
 * mutex, so a test can read them while the peer is running. Nothing is sent unprompted, and
 * messages of other types, or that are not JSON objects, get no reply.
 */
#pragma once

#include "TestSupport/LoopbackWebSocketPeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <memory>

namespace quenmar::testing {

// The vendor's side of a realtime transcription, scripted on the loopback peer: it acknowledges
// the configuration, counts the audio, and answers the commit with one item's deltas and final.
class VendorPeerScript
{
public:
    LoopbackWebSocketPeer::Script script()
    {
        // The script holds its own reference to the state, so it stays valid even if this object
        // is gone before the peer.
        auto state = m_state;
        return [state](LoopbackWebSocketPeer::Link &link, const QByteArray &message) {
            const QJsonObject object = QJsonDocument::fromJson(message).object();
            const QString type = object.value(QStringLiteral("type")).toString();
            if (type == u"session.update") {
                // Qt's JSON objects are values: each level taken out here is a copy, and a change
                // reaches the reply only once every level has been put back, innermost first.
                QJsonObject session = object.value(QStringLiteral("session")).toObject();
                QJsonObject audio = session.value(QStringLiteral("audio")).toObject();
                QJsonObject input = audio.value(QStringLiteral("input")).toObject();
                QJsonObject transcription = input.value(QStringLiteral("transcription")).toObject();
                // The vendor's "language" is one code; a list there is refused.
                if (transcription.contains(QStringLiteral("language"))
                    && !transcription.value(QStringLiteral("language")).isString()) {
                    link.sendText(R"({"type":"error","error":{"type":"invalid_request_error","param":"session.audio.input.transcription.language"}})");
                    return;
                }
                // It answers with the dated model it runs and leaves out a turn detection that is off.
                transcription.insert(QStringLiteral("model"),
                                     QString(transcription.value(QStringLiteral("model")).toString() + QStringLiteral("-2026-03-20")));
                input.insert(QStringLiteral("transcription"), transcription);
                // True only for an explicit null; a missing key is undefined, not null, and needs
                // no removal.
                if (input.value(QStringLiteral("turn_detection")).isNull())
                    input.remove(QStringLiteral("turn_detection"));
                audio.insert(QStringLiteral("input"), input);
                session.insert(QStringLiteral("audio"), audio);
                // The script can only react to messages, so the created event also waits for the
                // client's first configuration.
                link.sendText(R"({"type":"session.created","session":{"type":"transcription"}})");
                link.sendText(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("session.updated")},
                                                        {QStringLiteral("session"), session}})
                                  .toJson(QJsonDocument::Compact));
            } else if (type == u"input_audio_buffer.append") {
                const QByteArray audio = QByteArray::fromBase64(object.value(QStringLiteral("audio")).toString().toLatin1());
                // The cast to char wraps, so frame 256 is expected to start with byte 0 again.
                // Only the first byte is compared, and an empty frame skips the check but still
                // counts.
                QMutexLocker lock(&state->mutex);
                // Frame n is filled with the byte n, so order shows in the bytes.
                if (!audio.isEmpty() && audio.front() != char(state->frames))
                    state->inOrder = false;
                ++state->frames;
                state->bytes += audio.size();
            } else if (type == u"input_audio_buffer.commit") {
                {
                    // The inner scope gives the lock back before anything is sent.
                    QMutexLocker lock(&state->mutex);
                    ++state->commits;
                }
                link.sendText(R"({"type":"input_audio_buffer.committed","item_id":"item_1","previous_item_id":null})");
                // Joined, the pieces read "one minute of loopback speech"; the final text has a
                // capital and a full stop, so a test can tell which of the two it got.
                for (const char *piece : {"one minute", " of", " loopback speech"}) {
                    link.sendText(QByteArray(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"item_1","content_index":0,"delta":")")
                                  + piece + "\"}");
                }
                link.sendText(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"item_1","content_index":0,"transcript":"One minute of loopback speech."})");
            }
        };
    }

    // Must stay equal to the transcript in the completed event above.
    QString finalText() const { return QStringLiteral("One minute of loopback speech."); }
    qint64 appendedBytes() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->bytes;
    }
    // True before the first frame, and once false it stays false.
    bool framesInOrder() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->inOrder;
    }
    int commits() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->commits;
    }

private:
    struct State
    {
        QMutex mutex;
        qint64 bytes = 0;
        int frames = 0;
        int commits = 0;
        bool inOrder = true;
    };
    // Copies of this object share one state, and so do all the scripts made from it.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quenmar::testing
