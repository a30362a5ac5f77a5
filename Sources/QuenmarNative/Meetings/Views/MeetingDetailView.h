#pragma once

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailNavigation.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace quenmar {

class MeetingsPageHost;
class MeetingCleanTranscript;
class MeetingRawTranscript;
class WorkspaceCard;
class WorkspaceFitLayout;
class WorkspaceLabel;

// One saved meeting: its header, the four tabs and their sheets. Every change goes through the
// model; the view redraws from the meeting it is given and keeps only where it stands.
class MeetingDetailView : public QWidget
{
    Q_OBJECT
public:
    MeetingDetailView(MeetingsPageHost &model, SavedTranscript transcript, std::function<void(QUuid)> onSource,
                      QWidget *parent = nullptr);

    const SavedTranscript &transcript() const { return m_transcript; }
    // The same meeting as the history now has it; another meeting needs a view of its own.
    void setTranscript(const SavedTranscript &transcript);
    const MeetingDetailNavigation &navigation() const { return m_navigation; }
    void setTab(MeetingDetailTab tab);
    void setShowRaw(bool raw);
    void setSourceID(std::optional<QUuid> id);
    bool isLocked() const;
    void render();

    // The undo offer after a confirmed name, and what the link sheet starts with.
    struct Undo
    {
        QList<MeetingSpeaker> previous;
        QString name;
    };
    // The delete confirmation's message for a meeting of this stored title.
    static QString deleteMessage(const QString &title);
    const std::optional<Undo> &confirmedUndo() const { return m_confirmedUndo; }
    const QSet<QUuid> &linkSelection() const { return m_linkSelection; }
    const QString &linkName() const { return m_linkName; }
    QWidget *openSheet() const { return m_sheet; }
    // Where a raw turn is drawn, in this view's coordinates; empty when it is not.
    QRect turnRect(const QUuid &id) const;

Q_SIGNALS:
    void rendered();

private:
    void buildHeader(QVBoxLayout *column);
    void renderHeader();
    void renderTab();
    void clearCard();
    void fillSummary();
    void fillNotes();
    void fillPeople();
    void fillTranscript();
    void createReview();
    void openSpeakerEditor(const MeetingSpeaker &speaker);
    void openLinkEditor(QSet<QUuid> selection, QString name);
    void openNotesEditor();
    void openSharing();
    void confirmDelete();
    void present(QWidget *sheet);
    QCoro::Task<> confirm(MeetingSpeaker speaker);
    QCoro::Task<> undo();
    QCoro::Task<> unlink(QUuid speaker);
    QCoro::Task<> notEcho(QUuid segment);
    void schedule();
    QString tabKey() const;

    MeetingsPageHost &m_model;
    SavedTranscript m_transcript;
    std::function<void(QUuid)> m_onSource;
    MeetingDetailNavigation m_navigation;
    std::optional<Undo> m_confirmedUndo;
    QSet<QUuid> m_linkSelection;
    QString m_linkName;
    QWidget *m_sheet = nullptr;

    WorkspaceLabel *m_title;
    WorkspaceLabel *m_date;
    WorkspaceLabel *m_delivery;
    QWidget *m_actions;
    WorkspaceFitLayout *m_headerLayout;
    QToolButton *m_options;
    QAction *m_export;
    QAction *m_delete;
    QButtonGroup *m_tabs;
    WorkspaceCard *m_card;
    QWidget *m_empty;
    QString m_shownKey;
    QString m_cleanKey; // the meeting and revision the cleaned view last asked to polish
    MeetingCleanTranscript *m_clean = nullptr;
    MeetingRawTranscript *m_raw = nullptr;
    bool m_pending = false;
};

} // namespace quenmar
