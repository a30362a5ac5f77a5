#pragma once

#include "QuenmarNative/Kit/WorkspaceKit.h"

#include <QAbstractButton>
#include <QPushButton>

namespace quenmar {

// The ordinary button of every page: callout semibold, at least 36 × 36, in the plain,
// prominent or destructive look. An icon-only button's tooltip is its accessible name.
class WorkspaceButton : public QPushButton
{
    Q_OBJECT
public:
    explicit WorkspaceButton(const QString &text, QWidget *parent = nullptr);
    WorkspaceButton(const QString &text, const QString &symbol, QWidget *parent = nullptr);
    // Hides the base's: a name taken from the text follows it, so a label that changes (Start,
    // then Stop) is announced as it reads. A name set apart from the text stays.
    void setText(const QString &text);
    void setProminent(bool prominent);
    void setDestructive(bool destructive);
    void setSymbol(const QString &symbol);
    // An icon-only button: the text becomes its accessible name and tooltip.
    static WorkspaceButton *iconOnly(const QString &symbol, const QString &name, QWidget *parent = nullptr);

    WorkspaceKit::Look look() const { return WorkspaceKit::buttonLook(m_prominent, m_destructive); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_prominent = false;
    bool m_destructive = false;
    bool m_iconOnly = false;
    QString m_symbol;
};

// A page button of the dark sidebar: symbol and title, the selected page marked by a bar.
class SidebarButton : public QAbstractButton
{
    Q_OBJECT
public:
    SidebarButton(const QString &title, const QString &symbol, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    bool m_selected = false;
};

// A row of the history list: its content is laid out inside; the whole row is the button.
class HistoryButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit HistoryButton(QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected = false;
};

} // namespace quenmar
