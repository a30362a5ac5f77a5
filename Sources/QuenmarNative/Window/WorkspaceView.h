#pragma once

#include "QuenmarNative/Base/WorkspacePage.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class QMessageBox;
class QScrollArea;
class QVBoxLayout;

namespace quenmar {

class AccessibilitySwitchNotice;
class AppModel;
class CaptureStatusStrip;
class DictationCorrectionEditor;
class MeetingAllowanceTask;
class WorkspaceButton;
class WorkspaceLabel;
class WorkspaceSidebar;

// The workspace window's content: the dark sidebar, the header with the page's title and the
// hide button, the notices above every page, the page itself in a scroll area, and the capture
// strip. It owns the window's state and runs its change handlers after every change of the model.
class WorkspaceView : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceView(AppModel *model, QWidget *parent = nullptr);
    ~WorkspaceView() override;

    WorkspaceState &state() { return m_state; }
    // The model the pages of other families are built over.
    AppModel &model() { return *m_model; }
    // The one reader of the account's meeting time behind both capture pages.
    MeetingAllowanceTask &allowance() { return *m_allowance; }
    WorkspaceSidebar *sidebar() const { return m_sidebar; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The page view on screen.
    QWidget *pageView() const;
    QMessageBox *savedSettingsConfirmation() const;

    // Runs the window's handlers and renders again after a page changed the window's state.
    void refresh() { render(); }

    // Scrolls to the end of the live dictation after the layout, when following applies.
    void followLiveDictation();

    // One page view per page, made on first show; a page without its own view yet is an empty
    // named slot.
    using PageFactory = QWidget *(*)(WorkspaceView &view);
    static PageFactory pageFactory(WorkspacePage page);

Q_SIGNALS:
    // Every render's end: the pages draw the state it left.
    void rendered();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void renderNotices();
    // The "Edit dictation" sheet while the state names a dictation being corrected.
    void renderCorrection();
    // The meeting the row menu asked to delete, confirmed first.
    void renderDeleteConfirmation();
    void showPage(WorkspacePage page);
    void askToUseSavedSettings();
    void applyAppearance();
    // After a queued turn that first lays out what the change added.
    void afterLayout(std::function<void()> scroll);
    void scrollToTop();
    // Brings the Settings page's requested card to the top of the view, once it is laid out.
    void revealSettingsSection();

    class ErrorNotice;
    class UnsavedCard;
    class MeetingWorkCard;
    // The notice while `wanted`, made on the way; none, and any former one dropped, otherwise.
    // Linux's accessibility bridge lists a hidden widget among its parent's children: a notice
    // kept hidden would still be read by assistive tools while the screen does not show it.
    template<typename Notice, typename Make>
    Notice *present(QPointer<Notice> &notice, bool wanted, Make make);

    AppModel *m_model;
    WorkspaceState m_state;
    std::unique_ptr<MeetingAllowanceTask> m_allowance;
    WorkspaceSidebar *m_sidebar;
    WorkspaceLabel *m_title;
    WorkspaceLabel *m_subtitle;
    WorkspaceButton *m_hide;
    QScrollArea *m_scroll;
    QWidget *m_stack;
    QVBoxLayout *m_stackLayout;
    QPointer<ErrorNotice> m_error;
    QPointer<UnsavedCard> m_unsaved;
    QPointer<MeetingWorkCard> m_meetingWork;
    WorkspaceLabel *m_meetingLine;
    QPointer<AccessibilitySwitchNotice> m_accessibilitySwitch;
    QWidget *m_strip;
    CaptureStatusStrip *m_stripContent;
    QHash<WorkspacePage, QWidget *> m_pages;
    WorkspacePage m_shownPage;
    QPointer<QMessageBox> m_confirmation;
    QPointer<DictationCorrectionEditor> m_correction;
    QPointer<QMessageBox> m_deleteConfirmation;
    QString m_partial;
    bool m_rendering = false;
    bool m_renderAgain = false;
};

} // namespace quenmar
