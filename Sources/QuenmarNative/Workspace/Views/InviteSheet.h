#pragma once

#include <QDialog>
#include <QLayout>
#include <QList>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quenmar {

class InviteController;
class WorkspaceButton;
class WorkspaceLabel;

// The sentences of the invite sheet that depend on the controller's counts and the sender.
namespace InviteTexts {
QString invalidLine(qsizetype invalid);
QString overLimitLine(qsizetype extra);
QString sendLabel(bool busy, qsizetype valid);
QString previewTitle(const QString &sender);
QString previewBody(const QString &sender, const QString &trimmedNote);
QString chipAccessibleName(const QString &email);
// The note as the sheet keeps it: at most 280 characters.
QString cappedNote(const QString &note);
// Whether a change of the recipients field commits it: it ends in a comma, space, semicolon or line feed.
bool endsInSeparator(const QString &draft);
} // namespace InviteTexts

// Wraps the recipient chips into rows: a chip that does not fit on a row starts the next, and a
// row's first chip never moves, however wide.
class InviteFlow : public QLayout
{
public:
    explicit InviteFlow(int spacing = 8, QWidget *parent = nullptr);
    ~InviteFlow() override;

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

    // Sizes and origins for an available width; 520 when none is given.
    struct Placement
    {
        QSize size;
        QList<QPoint> origins;
    };
    Placement layout(std::optional<int> width) const;

private:
    QList<QLayoutItem *> m_items;
    int m_gap;
};

// Writing and sending invitation e-mails: recipients as chips, an optional note, the e-mail's
// preview, the send button and the delivery of the last batch.
class InviteSheet final : public QDialog
{
    Q_OBJECT
public:
    InviteSheet(InviteController *invites, QWidget *parent = nullptr);

private:
    // The sheet's parts, top to bottom, in the scrolling column.
    void buildRecipients(QVBoxLayout *column, QWidget *content);
    void buildNote(QVBoxLayout *column, QWidget *content);
    void buildPreview(QVBoxLayout *column, QWidget *content);
    void buildSend(QVBoxLayout *column, QWidget *content);
    void buildResult(QVBoxLayout *column, QWidget *content);
    void render();
    void renderChips();

    QPointer<InviteController> m_invites;
    WorkspaceLabel *m_verify = nullptr;
    QWidget *m_chipBox = nullptr;
    InviteFlow *m_flow = nullptr;
    QLineEdit *m_recipients = nullptr;
    WorkspaceLabel *m_notice = nullptr;
    WorkspaceLabel *m_invalid = nullptr;
    WorkspaceLabel *m_overLimit = nullptr;
    QPlainTextEdit *m_note = nullptr;
    WorkspaceLabel *m_previewTitle = nullptr;
    WorkspaceLabel *m_previewBody = nullptr;
    WorkspaceLabel *m_previewNote = nullptr;
    WorkspaceLabel *m_error = nullptr;
    WorkspaceButton *m_send = nullptr;
    QWidget *m_result = nullptr;
    WorkspaceLabel *m_resultLine = nullptr;
    WorkspaceLabel *m_unconfirmed = nullptr;
    QPushButton *m_details = nullptr;
    QWidget *m_detailRows = nullptr;
    WorkspaceButton *m_retry = nullptr;
    QStringList m_shownChips;
};

// The invite-friends page's card: what an invitation is, the button that opens the sheet, and the
// last batch's summary. Shows nothing while invitations are unavailable.
class WorkspaceInviteEmailCard final : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceInviteEmailCard(InviteController *invites, QWidget *parent = nullptr);
    InviteSheet *sheet() const { return m_sheet; }

private:
    void render();

    QPointer<InviteController> m_invites;
    WorkspaceLabel *m_summary = nullptr;
    QPointer<InviteSheet> m_sheet;
};

} // namespace quenmar
