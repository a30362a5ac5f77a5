#pragma once

#include "QuenmarNative/Kit/WorkspaceKit.h"

#include <QWidget>

namespace quenmar {

// A symbol in the accent colour on a faint accent tile; decoration only.
class WorkspaceSymbolTile : public QWidget
{
    Q_OBJECT
public:
    WorkspaceSymbolTile(const QString &symbol, qreal size, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    const QString &symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_size;
};

// A person's initials in an ink circle; decoration only.
class WorkspaceAvatar : public QWidget
{
    Q_OBJECT
public:
    WorkspaceAvatar(const QString &name, qreal size, QWidget *parent = nullptr);
    QString initials() const { return WorkspaceKit::avatarInitials(m_name); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    qreal m_size;
};

// A small status capsule: a live dot or a symbol, then the text; announced as its text.
class WorkspaceChip : public QWidget
{
    Q_OBJECT
public:
    WorkspaceChip(const QString &text, const QString &symbol = {}, WorkspaceChipTone tone = WorkspaceChipTone::neutral,
                  bool live = false, QWidget *parent = nullptr);
    void setText(const QString &text);
    // Changes the whole chip in place: a chip that assistive tools may be reading is never replaced.
    void set(const QString &text, const QString &symbol, WorkspaceChipTone tone, bool live);
    const QString &text() const { return m_text; }
    // What stands before the text: "dot", the symbol's name, or nothing.
    QString leading() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QString m_symbol;
    WorkspaceChipTone m_tone;
    bool m_live;
};

// A keyboard shortcut as key caps; announced as the whole shortcut.
class WorkspaceKeyCaps : public QWidget
{
    Q_OBJECT
public:
    WorkspaceKeyCaps(const QString &shortcut, bool onDark, QWidget *parent = nullptr);
    void setShortcut(const QString &shortcut);
    QStringList caps() const { return WorkspaceKit::keyCaps(m_shortcut); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_shortcut;
    bool m_onDark;
};

} // namespace quenmar
