#pragma once

#include "QuenmarNative/Workspace/CaptureHistoryHooks.h"
#include "QuenmarNative/Workspace/CaptureWorkspacePresentation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QMenu;
class QVBoxLayout;

namespace quenmar {

class AppModel;
class DictationDocumentView;
class LiveDictationView;
class MeetingDetailView;
class WorkspaceButton;
class WorkspaceCard;
class WorkspaceHistoryPager;
class WorkspaceLabel;
class WorkspaceState;

// The history browser of the Dictation and Meeting notes pages: the search, ten rows a page with
// their pins, the notices above them, and the selected transcript's detail in place of the list.
// The selection is resolved against the filtered list on every render, so a detail of a record
// that left the history is never shown.
class HistoryPage : public QWidget
{
    Q_OBJECT
public:
    HistoryPage(AppModel &model, WorkspaceState &state, const CaptureHistoryHooks &hooks, std::function<void()> changed,
                QWidget *parent = nullptr);
    void render();
    QLineEdit *search() const { return m_search; }
    // The selected meeting's review; none while a dictation or nothing is selected.
    MeetingDetailView *meetingReview() const { return m_meeting; }

private:
    void renderList(const CaptureWorkspacePresentation::Page &page);
    void renderDetail(const SavedTranscript &item);
    QWidget *row(const SavedTranscript &item);
    MeetingDetailView *meetingDetail(const SavedTranscript &item);
    QWidget *dictationDetail(const SavedTranscript &item);

    AppModel &m_model;
    WorkspaceState &m_state;
    const CaptureHistoryHooks &m_hooks;
    QPointer<QMenu> m_rowMenu;
    std::function<void()> m_changed;

    WorkspaceButton *m_back;
    WorkspaceButton *m_all;
    QWidget *m_searchField;
    QLineEdit *m_search;
    WorkspaceButton *m_clear;
    WorkspaceCard *m_empty;
    WorkspaceLabel *m_emptyTitle;
    WorkspaceLabel *m_emptyDetail;
    QWidget *m_list;
    WorkspaceLabel *m_pinError;
    QWidget *m_audioNotice;
    WorkspaceLabel *m_audioNoticeText;
    WorkspaceButton *m_audioNoticeDismiss;
    QVBoxLayout *m_rows;
    WorkspaceHistoryPager *m_pager;
    QList<SavedTranscript> m_rowsShown;
    bool m_rowMenus = false;

    QWidget *m_detailHost;
    QVBoxLayout *m_detailColumn;
    QWidget *m_detail = nullptr;
    DictationDocumentView *m_document = nullptr;
    MeetingDetailView *m_meeting = nullptr;
    std::optional<SavedTranscript> m_detailShown;
    WorkspaceLabel *m_detailTitle = nullptr;
    WorkspaceLabel *m_detailDate = nullptr;
    QWidget *m_banner = nullptr;
    WorkspaceLabel *m_bannerTitle = nullptr;
    LiveDictationView *m_bannerLive = nullptr;
    QWidget *m_bannerBottom = nullptr;
};

} // namespace quenmar
