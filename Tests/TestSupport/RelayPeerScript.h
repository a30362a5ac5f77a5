#pragma once

#include "TestSupport/LoopbackWebSocketPeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace quenmar::testing {

// The account service's speech relay, scripted on the loopback peer: it accepts a stream by its
// id, holds the client's numbered frames (a replay below what it holds is counted, never taken
// twice), relays a vendor's events with its own numbers, resumes them after the client's count on
// a new connection, and can drop the connection once at a chosen client frame. It can also cut a
// turn on its own at a chosen client frame (a final for item 1, then item 2 still partial), and
// leave a commit unanswered.
class RelayPeerScript
{
public:
    struct Record
    {
        QList<QString> ids;
        QList<qint64> afters;       // "after" of each start frame
        QList<qint64> taken;        // client frames taken, in order
        int replays = 0;            // client frames received again and dropped
        int gaps = 0;               // client frames that skipped a number
        int cancels = 0;
        QList<qint64> acks;
        int loudest = 0;            // the loudest sample of the audio taken, of 32767
    };

    explicit RelayPeerScript(qint64 dropAtFrame = 0, qint64 cutAtFrame = 0, bool answerCommit = true)
    {
        m_state->dropAt = dropAtFrame;
        m_state->cutAt = cutAtFrame;
        m_state->answerCommit = answerCommit;
    }

    // What the relay hears in the audio a commit ends, instead of "Relayed speech.".
    void hear(const QString &transcript)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->transcript = transcript;
    }

    // The vendor model the relay says it opened: a recorded file's session asks for another.
    void answerAsModel(const QByteArray &model)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->model = model;
    }

    static constexpr const char *cutText = "Spoken before the cut.";
    static constexpr const char *partialText = "still speaking";

    LoopbackWebSocketPeer::Script script()
    {
        auto state = m_state;
        return [state](LoopbackWebSocketPeer::Link &link, const QByteArray &message) {
            const QJsonObject frame = QJsonDocument::fromJson(message).object();
            const QString type = frame.value(QStringLiteral("type")).toString();
            QMutexLocker lock(&state->mutex);
            if (type == u"start") {
                state->record.ids.append(frame.value(QStringLiteral("id")).toString());
                const qint64 after = qint64(frame.value(QStringLiteral("after")).toDouble());
                state->record.afters.append(after);
                link.sendText(numbered(QStringLiteral("accepted"), state->held));
                if (state->outgoing.isEmpty()) {
                    state->relay(R"({"type":"session.created","session":{"type":"transcription"}})");
                    state->relay(R"({"type":"session.updated","session":{"type":"transcription","audio":{"input":{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":")"
                                 + state->model + R"("},"turn_detection":null}}}})");
                }
                // Everything past the client's count, again in order.
                for (qint64 seq = after + 1; seq <= state->outgoing.size(); ++seq)
                    link.sendText(state->outgoing[seq - 1]);
            } else if (type == u"event") {
                const qint64 seq = qint64(frame.value(QStringLiteral("seq")).toDouble());
                if (seq <= state->held) {
                    ++state->record.replays;
                    return;
                }
                if (seq != state->held + 1)
                    ++state->record.gaps;
                state->held = seq;
                state->record.taken.append(seq);
                if (state->dropAt > 0 && seq == state->dropAt) {
                    state->dropAt = 0;
                    link.abort();
                    return;
                }
                const QJsonObject event = frame.value(QStringLiteral("event")).toObject();
                if (event.value(QStringLiteral("type")).toString() == u"input_audio_buffer.append")
                    state->record.loudest = std::max(state->record.loudest,
                                                     loudest(event.value(QStringLiteral("audio")).toString()));
                if (state->cutAt > 0 && seq == state->cutAt) {
                    link.sendText(numbered(QStringLiteral("accepted"), state->held));
                    for (const QByteArray &vendor : {
                             QByteArray(R"({"type":"input_audio_buffer.committed","item_id":"item_1"})"),
                             QByteArray(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"item_1","delta":"Spoken"})"),
                             QByteArray(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"item_1","transcript":"Spoken before the cut."})"),
                         })
                        link.sendText(state->relay(vendor));
                } else if (state->cutAt > 0 && seq == state->cutAt + 5) {
                    link.sendText(state->relay(
                        R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"item_2","delta":"still speaking"})"));
                } else if (event.value(QStringLiteral("type")).toString() == u"input_audio_buffer.commit") {
                    if (!state->answerCommit)
                        return;
                    link.sendText(numbered(QStringLiteral("accepted"), state->held));
                    QList<QByteArray> vendors{
                        QByteArray(R"({"type":"input_audio_buffer.committed","item_id":"item_1"})"),
                        QByteArray(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"item_1","delta":"relayed"})"),
                        QByteArray(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"item_1","delta":" speech"})"),
                        QByteArray(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"item_1","transcript":"Relayed speech."})"),
                    };
                    if (state->transcript) {
                        const auto heard = [](const char *kind, const char *key, const QString &text) {
                            return QJsonDocument(QJsonObject{{QStringLiteral("type"), QLatin1StringView(kind)},
                                                             {QStringLiteral("item_id"), QStringLiteral("item_1")},
                                                             {QLatin1StringView(key), text}})
                                .toJson(QJsonDocument::Compact);
                        };
                        vendors = {vendors.front(),
                                   heard("conversation.item.input_audio_transcription.delta", "delta", *state->transcript),
                                   heard("conversation.item.input_audio_transcription.completed", "transcript",
                                         *state->transcript)};
                    }
                    for (const QByteArray &vendor : std::as_const(vendors))
                        link.sendText(state->relay(vendor));
                } else if (seq % 25 == 0) {
                    link.sendText(numbered(QStringLiteral("accepted"), state->held));
                }
            } else if (type == u"ack") {
                state->record.acks.append(qint64(frame.value(QStringLiteral("after")).toDouble()));
            } else if (type == u"cancel") {
                ++state->record.cancels;
            }
        };
    }

    Record record() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->record;
    }

private:
    // The peak of base64 16-bit little-endian samples.
    static int loudest(const QString &audio)
    {
        const QByteArray pcm = QByteArray::fromBase64(audio.toLatin1());
        int peak = 0;
        for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
            const auto sample = qint16(quint16(quint8(pcm[i])) | quint16(quint8(pcm[i + 1])) << 8);
            peak = std::max(peak, std::abs(int(sample)));
        }
        return peak;
    }

    static QByteArray numbered(const QString &type, qint64 seq)
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("seq"), double(seq)}})
            .toJson(QJsonDocument::Compact);
    }

    struct State
    {
        QMutex mutex;
        qint64 held = 0;
        qint64 dropAt = 0;
        qint64 cutAt = 0;
        bool answerCommit = true;
        std::optional<QString> transcript;
        QByteArray model = "gpt-live-transcribe-2026-01-15";
        QList<QByteArray> outgoing;
        Record record;

        // Numbers a vendor event and keeps it for a resumed connection.
        QByteArray relay(const QByteArray &vendor)
        {
            const QByteArray framed = "{\"type\":\"event\",\"seq\":" + QByteArray::number(outgoing.size() + 1)
                                      + ",\"event\":" + vendor + "}";
            outgoing.append(framed);
            return framed;
        }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quenmar::testing
