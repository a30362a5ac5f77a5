#pragma once

#include "QuenmarCore/Meetings/MeetingCleanup.h"
#include "QuenmarNative/Base/SelectionAction.h"

#include <QStringList>
#include <QTextBrowser>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTextCursor;

namespace quenmar {

class WorkspaceLabel;

using MeetingSelectionAction = std::function<void(SelectionAction, QString, std::optional<QUuid>)>;

// Adds the selection commands to a meeting text's standard menu for the words selected at
// `cursor`, taken by the rule of every selection menu (`selectionWords`); nothing when that rule
// offers none. "Correct and Learn…" only where the text can be corrected.
void addSelectionActions(QMenu &menu, const QTextCursor &cursor, bool allowsCorrection,
                         std::function<void(SelectionAction, QString)> run);

// One line of a cleaned block as it is laid out: its mark ("•", "2.", or none) and its identifier.
struct MeetingCleanLine
{
    QString identifier;
    QString mark;
    QString text;
    friend bool operator==(const MeetingCleanLine &, const MeetingCleanLine &) = default;
};

namespace MeetingCleanLayout {
// The rows of one block, each named after the block's identifier and its position.
QList<MeetingCleanLine> lines(const QString &block, const QString &identifier);
QString blockIdentifier(qsizetype index);
// Appends one block to a document at the cursor, its lines as plain text.
void append(QTextCursor &cursor, const QString &block, bool first);
} // namespace MeetingCleanLayout

// The look of the meeting views' segmented pickers, in the window's current scheme.
QString segmentedStyle();

// The cleanup's one-line status with its Retry or Turn on action; nothing while idle.
class MeetingCleanupHeader : public QWidget
{
    Q_OBJECT
public:
    MeetingCleanupHeader(MeetingCleanup state, std::function<void()> onAction, QWidget *parent = nullptr);
    void setState(const MeetingCleanup &state);

private:
    MeetingCleanup m_state;
    std::function<void()> m_onAction;
    QProgressBar *m_spinner;
    WorkspaceLabel *m_status;
    QPushButton *m_retry;
    QPushButton *m_turnOn;
};

// A read-only selectable text of the meeting that offers the selection actions in its menu.
class MeetingText : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MeetingText(QWidget *parent = nullptr);
    std::optional<QUuid> transcriptID;
    bool allowsCorrection = false;
    MeetingSelectionAction onAction;
    // Grows with its document instead of scrolling, so the page scrolls as one.
    void fitToDocument();
    // Past this height the text scrolls within itself instead, and is laid out only as far as it
    // is shown: its whole size is never asked for.
    void setTallest(int height);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int fittedHeight() const;

    int m_tallest = 0;
    qreal m_laidOut = 0; // the document's height as far as its layout has gone
};

// The cleaned transcript: the header above the blocks, drawn in one text view however long the
// meeting is.
class MeetingCleanTranscript : public QWidget
{
    Q_OBJECT
public:
    MeetingCleanTranscript(QStringList blocks, MeetingCleanup cleanup, std::optional<QUuid> transcriptID,
                           std::function<void()> onCleanup, MeetingSelectionAction onAction, QWidget *parent = nullptr);
    void setBlocks(const QStringList &blocks);
    void setCleanup(const MeetingCleanup &cleanup);
    MeetingText *text() const { return m_text; }
    MeetingCleanupHeader *header() const { return m_header; }
    static constexpr int tallest = 640;

private:
    QStringList m_blocks;
    MeetingCleanupHeader *m_header;
    MeetingText *m_text;
};

} // namespace quenmar
