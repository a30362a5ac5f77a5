#pragma once

#include "QuenmarNative/Shared/MeetingCleanView.h"
#include "QuenmarNative/Meetings/MeetingConversation.h"

#include <QHash>
#include <QTextCharFormat>

#include <optional>

class QTimer;

namespace quenmar {

// The raw turns of a meeting in one read-only text, so a selection runs within and across turns.
// A long meeting scrolls within a screenful: the turns of the first screen are written at once
// and, once that screen is painted, the rest a batch at a time while the window stays live.
class MeetingRawTranscript : public MeetingText
{
    Q_OBJECT
public:
    explicit MeetingRawTranscript(QWidget *parent = nullptr);
    // The meeting's turns in place of any shown; the highlighted one is written at once and kept
    // in view until the reader scrolls.
    void setTurns(const SavedTranscript &meeting, const std::optional<QUuid> &sourceID);
    // Where a turn's head is drawn, in this widget; empty while it is out of view or not yet written.
    QRect turnRect(const QUuid &id) const;
    qsizetype writtenTurns() const { return m_written; }
    bool isComplete() const { return !m_turns || m_written == m_turns->size(); }

    static constexpr int tallest = 640;       // the highest it grows before it scrolls
    static constexpr int firstScreen = 30;    // more turns than the tallest screen holds (about 50 px each)
    static constexpr int batch = 200;         // a few milliseconds of writing and laying out
    static constexpr int unpaintedWait = 250; // ms before the rest goes to a text not yet painted

Q_SIGNALS:
    // Every turn is written.
    void completed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void write(qsizetype until);
    void writeMore();
    void startFilling();
    void reveal();

    std::optional<MeetingConversation::RawTurns> m_turns;
    qsizetype m_written = 0;
    bool m_fillAfterPaint = false;
    QHash<QUuid, int> m_blocks; // each written turn's head block
    std::optional<QUuid> m_reveal;
    QTimer *m_filling;
    QTextCharFormat m_label, m_chip, m_body, m_link;
};

} // namespace quenmar
