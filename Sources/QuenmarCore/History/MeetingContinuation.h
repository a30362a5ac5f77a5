#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include <QList>
#include <QUuid>

namespace quenmar {

struct SavedTranscript;

// Ties a new recording to a saved meeting so that it can later be joined onto it. The token is
// read-only once made (the store checks it against a freshly made one), but it stays an ordinary
// value: copyable and assignable as a whole. It is also kept in a recording's metadata file.
class MeetingContinuation
{
public:
    MeetingContinuation() = default;
    MeetingContinuation(const QUuid &transcriptID, qint64 sourceRevision, double durationOffset)
        : m_transcriptID(transcriptID), m_sourceRevision(sourceRevision), m_durationOffset(durationOffset)
    {
    }
    // The token for continuing `transcript` as it stands now.
    explicit MeetingContinuation(const SavedTranscript &transcript);

    const QUuid &transcriptID() const { return m_transcriptID; }
    qint64 sourceRevision() const { return m_sourceRevision; }
    // Where the new recording's times start within the meeting: the end of its audio.
    double durationOffset() const { return m_durationOffset; }

    void writeJson(Json::Writer &w) const;
    static MeetingContinuation readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const MeetingContinuation &, const MeetingContinuation &) = default;

private:
    struct Coding; // the codec table, which names the private members

    QUuid m_transcriptID;
    qint64 m_sourceRevision = 0;
    double m_durationOffset = 0;
};

} // namespace quenmar
