#pragma once

#include "QuenmarNative/Model/FirstRunTryout.h"

#include <QDialog>
#include <QPointer>

class QVBoxLayout;

namespace quenmar {

class AppModel;
class WorkspaceButton;
class WorkspaceLabel;

// The try-out's content: the heading, the practice box, Start or Stop, the three checks and Skip
// or Done. Redrawn on every change of the try-out, its dictation and the model.
class FirstRunTryoutView : public QWidget
{
    Q_OBJECT
public:
    FirstRunTryoutView(FirstRunTryout *tryout, AppModel *model, QWidget *parent = nullptr);

    void render();

Q_SIGNALS:
    void finished();

private:
    QPointer<FirstRunTryout> m_tryout;
    QPointer<AppModel> m_model;
    WorkspaceLabel *m_subtitle;
    WorkspaceLabel *m_practice;
    WorkspaceButton *m_toggle;
    QVBoxLayout *m_checks;
    WorkspaceButton *m_skip;
    WorkspaceButton *m_done;
    QList<TryoutCheck> m_shownChecks;
};

// The workspace window's try-out sheet: shown while the try-out is visible; closing it by any
// means ends the try-out.
class FirstRunTryoutSheet final : public QDialog
{
    Q_OBJECT
public:
    FirstRunTryoutSheet(FirstRunTryout *tryout, AppModel *model, QWidget *window);

    FirstRunTryoutView *view() const { return m_view; }

private:
    void follow();

    QPointer<FirstRunTryout> m_tryout;
    FirstRunTryoutView *m_view;
};

} // namespace quenmar
