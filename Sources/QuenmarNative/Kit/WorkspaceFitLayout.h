#pragma once

#include <QLayout>
#include <QList>

namespace quenmar {

// The narrow-window pair of arrangements: the items side by side when they fit the width, else
// one under the other, each at its own width.
class WorkspaceFitLayout : public QLayout
{
public:
    WorkspaceFitLayout(int rowSpacing, int columnSpacing, QWidget *parent = nullptr);
    ~WorkspaceFitLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

    // Whether the items stand side by side at this width.
    bool fits(int width) const;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> visibleItems() const;

    QList<QLayoutItem *> m_items;
    int m_rowSpacing;
    int m_columnSpacing;
};

} // namespace quenmar
