#pragma once

#include "QuenmarNative/Workspace/CaptureWorkspacePresentation.h"

#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace quenmar {

class WorkspaceLabel;

// The pager under a list of saved items: the range on screen and, from two pages on, previous,
// page numbers with gaps and next. The label moves above the controls when one row does not fit.
class WorkspaceHistoryPager : public QWidget
{
    Q_OBJECT
public:
    WorkspaceHistoryPager(std::function<void(qint64 index)> change, QWidget *parent = nullptr);
    void setPage(const CaptureWorkspacePresentation::Page &page);
    const CaptureWorkspacePresentation::Page &page() const { return m_page; }
    // Whether the label stands above the controls (the narrow arrangement).
    bool stacked() const { return m_stacked; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void arrange();

    std::function<void(qint64)> m_change;
    CaptureWorkspacePresentation::Page m_page;
    WorkspaceLabel *m_range;
    QWidget *m_controls;
    bool m_stacked = false;
};

} // namespace quenmar
