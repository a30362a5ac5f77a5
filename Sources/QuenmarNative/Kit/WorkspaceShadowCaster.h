#pragma once

#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace quenmar {

// Paints a widget's shadow on its parent, under the widget, so that the widget keeps its own size
// and the shadow is not cut at its edges. Follows the widget's moves and parents.
class WorkspaceShadowCaster : public QObject
{
    Q_OBJECT
public:
    // `shadow` answers the widget's current shadow (it may change with its state).
    WorkspaceShadowCaster(QWidget *widget, qreal cornerRadius, std::function<WorkspaceShadow()> shadow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach();
    void refresh();

    QWidget *m_widget;
    QPointer<QWidget> m_parent;
    qreal m_cornerRadius;
    std::function<WorkspaceShadow()> m_shadow;
};

} // namespace quenmar
