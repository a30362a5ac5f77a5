#pragma once

#include <QLocale>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QMessageBox;
class QToolButton;

namespace quenmar {

class AccountController;
class WorkspaceButton;

// The fate of one account note's cloud copy: an expiry of 7, 30 or 90 days, kept until deleted,
// or erased for good. A choice is captured with the account signed in when it was made and sent
// only after a confirmation, at the revision the user saw.
class CloudRetentionChoice
{
public:
    struct Action
    {
        QUuid owner; // the signed-in user when the choice was made
        QUuid id;
        qint64 revision = 0;
        bool erase = false;
        std::optional<qint64> days = std::nullopt;
        friend bool operator==(const Action &, const Action &) = default;
    };
    static constexpr qint64 expiryChoices[] = {7, 30, 90};

    CloudRetentionChoice(AccountController &account, QUuid id, qint64 revision, std::optional<QString> expiresAt,
                         bool removed, bool locked, QLocale locale = QLocale::system());

    // "Cloud expiry: " and the date in the user's locale, or the kept-until-deleted line; nothing
    // for a removed note.
    std::optional<QString> status() const;
    bool enabled() const;
    bool removed() const { return m_removed; }

    // A menu or button choice waiting for confirmation; refused while locked or signed out.
    void prepare(bool erase, std::optional<qint64> days);
    const std::optional<Action> &pending() const { return m_pending; }
    bool confirming() const { return m_confirm; }
    QString confirmationTitle() const;
    QString confirmationAction() const;
    bool confirmationDestructive() const;
    static const QString confirmationMessage;
    static const QString footnote;
    // The confirmation's answer: the pending choice goes to the account once, or nothing.
    void confirm();
    void cancel();

    // The expiry in the user's locale: abbreviated date, short time; none for a text that is no timestamp.
    static std::optional<QString> formattedExpiry(const QString &expiresAt, const QLocale &locale);

private:
    AccountController &m_account;
    QUuid m_id;
    qint64 m_revision;
    std::optional<QString> m_expiresAt;
    bool m_removed;
    bool m_locked;
    QLocale m_locale;
    std::optional<Action> m_pending;
    bool m_confirm = false;
};

// The controls under a reviewed account note (all of them) or in a removed-notes row (deletion only).
class CloudRetentionControls : public QWidget
{
    Q_OBJECT
public:
    CloudRetentionControls(AccountController &account, QUuid id, qint64 revision, std::optional<QString> expiresAt,
                           bool removed, bool locked, QWidget *parent = nullptr);

    CloudRetentionChoice &choice() { return m_choice; }
    // The confirmation shown for the pending choice, while it is open.
    QMessageBox *confirmation() const { return m_confirmation; }

private:
    void choose(bool erase, std::optional<qint64> days);
    void refresh();

    AccountController &m_account;
    CloudRetentionChoice m_choice;
    QLabel *m_status = nullptr;
    QToolButton *m_menu = nullptr;
    WorkspaceButton *m_erase = nullptr;
    QMessageBox *m_confirmation = nullptr;
};

} // namespace quenmar
