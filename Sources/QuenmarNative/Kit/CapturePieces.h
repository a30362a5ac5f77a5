#pragma once

#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QAbstractButton>
#include <QWidget>

class QHBoxLayout;

namespace quenmar {

class WorkspaceLabel;

// A named symbol drawn in a palette colour at a fixed size; decoration, hidden from assistive tools.
class SymbolIcon : public QWidget
{
    Q_OBJECT
public:
    SymbolIcon(const QString &symbol, int size, WorkspaceTint tint, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    const QString &symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    WorkspaceTint m_tint;
};

// A symbol before a text: the kit's label with a system image.
class SymbolLabel : public QWidget
{
    Q_OBJECT
public:
    SymbolLabel(const QString &symbol, const QString &text, WorkspaceTextStyle style, WorkspaceTint tint,
                QWidget *parent = nullptr);
    void set(const QString &symbol, const QString &text);
    SymbolIcon *icon() const { return m_icon; }
    WorkspaceLabel *label() const { return m_label; }

private:
    SymbolIcon *m_icon;
    WorkspaceLabel *m_label;
};

// A rounded panel filled with a palette colour at an opacity, under banners.
class TintPanel : public QWidget
{
    Q_OBJECT
public:
    TintPanel(WorkspaceTint fill, qreal radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WorkspaceTint m_fill;
    qreal m_radius;
};

// A whole row that is one button, its content laid out inside; it draws only the keyboard focus.
class RowButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit RowButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The surface in a 14-pixel rounded rectangle with a hairline: the recent items' list.
class RoundedList : public QWidget
{
    Q_OBJECT
public:
    explicit RoundedList(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A one-pixel rule in the line colour, inset on both sides.
QWidget *divider(QWidget *parent, int inset = 0);

// Takes a widget off the screen and deletes it once the events already queued for it have run:
// assistive tools may still be asking about it.
void retire(QWidget *widget);

// Scrolls the page's scroll area, the nearest one around the widget, so that a rectangle of the
// widget sits in its middle; nothing when the rectangle is empty or no scroll area holds it.
void centreInScrollArea(QWidget *widget, const QRect &rect);

} // namespace quenmar
