#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace quenmar {

class AccountController;
class CloudSyncHost;
class WorkspaceButton;
class WorkspaceLabel;

// What the "Web copy" card of one saved meeting shows, from the account's published state.
struct MeetingUploadCard
{
    struct Review
    {
        QString heading; // "Web revision N · title"
        QString personalNotes;
        QStringList segments;
        bool deleted = false;
        bool acceptEnabled = false;
        friend bool operator==(const Review &, const Review &) = default;
    };

    bool signedIn = false;
    QString subtitle;
    bool uploadEnabled = false;
    bool retained = false;
    std::optional<QString> message;
    std::optional<Review> review;
    bool busy = false;
    std::optional<QString> error;

    static constexpr const char *notRetainedNotice =
        "This meeting is not retained on disk. Use local export for private meetings.";
    static constexpr const char *deletedNotice = "This web meeting was deleted. It will not be recreated by upload.";

    // `modelLocked`: the model records, processes, is hidden, quits or installs an update.
    static MeetingUploadCard present(const AccountController &account, const QUuid &meeting, bool retained,
                                     bool modelLocked);
};

// The card beside a saved meeting: upload it to the account for the web, after reviewing an
// existing web copy. Audio never leaves this computer.
class AccountMeetingUploadView : public QWidget
{
    Q_OBJECT
public:
    AccountMeetingUploadView(CloudSyncHost &model, AccountController &account, QUuid meeting, QWidget *parent = nullptr);

    void setMeeting(QUuid meeting);
    QUuid meeting() const { return m_meeting; }
    const MeetingUploadCard &card() const { return m_card; }
    // The retained check of the shown meeting has answered.
    bool retainedChecked() const { return m_checked; }

Q_SIGNALS:
    void retainedCheckFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void checkRetained();
    void refresh();
    void rebuild();

    CloudSyncHost &m_model;
    AccountController &m_account;
    QUuid m_meeting;
    bool m_retained = false;
    bool m_checked = false;
    quint64 m_check = 0; // the latest retained check; an older answer is dropped
    MeetingUploadCard m_card;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
};

} // namespace quenmar
