#include "QuenmarNative/App/ScrollAreaAccessibility.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace quenmar {

namespace {

class ScrollAreaAccessible : public QAccessibleWidget
{
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea *area) : QAccessibleWidget(area, QAccessible::Client) {}

    bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }
    int childCount() const override { return int(children().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList list = children();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(children().indexOf(static_cast<QWidget *>(child->object())));
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!area()->isVisible())
            return nullptr;
        for (QWidget *w : children())
            if (QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(w);
        return nullptr;
    }

private:
    QAbstractScrollArea *area() const { return static_cast<QAbstractScrollArea *>(widget()); }
    // Read afresh at every call: the bars show and hide as the content's size changes.
    QWidgetList children() const
    {
        QWidgetList list;
        if (QWidget *viewport = area()->viewport())
            list.append(viewport);
        for (QScrollBar *bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget())
                list.append(bar->parentWidget());
        if (QWidget *corner = area()->cornerWidget(); corner && corner->isVisible())
            list.append(corner);
        return list;
    }
};

// The class names Qt's widgets give its scroll-area interface; their subclasses reach them on the
// way up. Views with interfaces of their own (text edits, item views) are named before them.
QAccessibleInterface *scrollAreaFactory(const QString &className, QObject *object)
{
    if ((className == QLatin1StringView("QScrollArea") || className == QLatin1StringView("QAbstractScrollArea"))
        && object && object->isWidgetType())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(object))
            return new ScrollAreaAccessible(area);
    return nullptr;
}

} // namespace

void installScrollAreaAccessibility()
{
    QAccessible::installFactory(&scrollAreaFactory);
}

} // namespace quenmar
