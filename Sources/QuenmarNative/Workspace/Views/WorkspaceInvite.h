#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace quenmar {

class WorkspacePageHost;
class WorkspaceLabel;

// The Invite friends page: the public invitation to copy, the way to the team page and, with a
// valid web origin, the account's invitation link.
class WorkspaceInviteView : public QWidget
{
    Q_OBJECT
public:
    // "Try Quenmar …: " and the product's public site, the same text shown and copied.
    static QString shareText();
    // The origin's address with "referrals" as its only path; none for an invalid origin.
    static std::optional<QUrl> invitationAddress(const QString &webOrigin);
    static QString copiedSentence(bool copied);

    WorkspaceInviteView(WorkspacePageHost &model, std::function<bool(const QString &)> copy, QString webOrigin,
                        QWidget *parent = nullptr);
    static WorkspaceInviteView *make(WorkspacePageHost &model, QWidget *parent = nullptr);

protected:
    // Each visit starts without the last copy's sentence.
    void showEvent(QShowEvent *event) override;

private:
    WorkspaceLabel *m_feedback;
};

} // namespace quenmar
