#pragma once

#include "QuenmarNative/Controls/RewriteController.h"

#include <QFrame>
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QScrollArea;

namespace quenmar {

class WorkspaceButton;
class WorkspaceLabel;

// What the rewrite panel shows for the controller's state.
struct RewritePanelState
{
    QString applicationName; // empty: hidden
    std::optional<QString> status; // the listening or progress line
    bool busy = false;             // a spinner before the status
    bool comparison = false;       // original and new side by side
    QString original;
    QString result;
    std::optional<QString> replacedLine;
    std::optional<QString> notice;
    // The phase's buttons, left to right, and the one drawn prominent.
    QStringList buttons;
    QString prominent;
    bool replaceEnabled = true;
    // "Close" under a notice left when no rewrite runs.
    bool closable = false;
    friend bool operator==(const RewritePanelState &, const RewritePanelState &) = default;

    static RewritePanelState of(const RewriteController &controller);
};

// One side of the comparison: selectable plain text that scrolls inside 40 to 130 pixels.
class RewriteTextBox : public QFrame
{
    Q_OBJECT
public:
    static constexpr int minimumTextHeight = 40;
    static constexpr int maximumTextHeight = 130;

    explicit RewriteTextBox(QWidget *parent = nullptr);
    void setText(const QString &text, bool muted);
    QString text() const;
    int textHeight() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refit();

    QScrollArea *m_scroll;
    QLabel *m_label;
};

// The rewrite panel's card: header, the phase's rows, the notice and the buttons that drive the
// controller. 440 pixels wide.
class RewritePanelView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int panelWidth = 440;

    explicit RewritePanelView(RewriteController *controller, QWidget *parent = nullptr);
    void render();
    void fit();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void act(const QString &button);

    RewriteController *m_controller;
    RewritePanelState m_shown;
    bool m_first = true;
    WorkspaceLabel *m_applicationName;
    QWidget *m_statusRow;
    QProgressBar *m_spinner;
    WorkspaceLabel *m_status;
    QWidget *m_comparison;
    RewriteTextBox *m_original;
    RewriteTextBox *m_result;
    WorkspaceLabel *m_replaced;
    WorkspaceLabel *m_notice;
    QWidget *m_buttonRow;
    QList<WorkspaceButton *> m_buttons;
    QWidget *m_closeRow;
};

} // namespace quenmar
