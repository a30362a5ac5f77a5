#pragma once

#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarSync/SyncNoteDocument.h"
#include "QuenmarSync/SyncRetention.h"

#include <QList>
#include <QMessageBox>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QListView;
class QPushButton;
class QVBoxLayout;

namespace quenmar {

class AppModel;

// What the account notes library reads of the model and the account, as published.
struct AccountLibraryInputs
{
    bool loaded = false;
    QList<SyncNoteSummary> notes;
    bool nextPage = false;
    bool showingRemoved = false;
    QList<SyncRemovedNote> removed;
    bool moreRemoved = false;
    std::optional<SyncNoteDocument> reviewed;
    std::optional<QString> message;
    bool canSync = false;
    bool actionsLocked = false;
    bool saveHistory = true;
    bool storeOpen = false;
    QList<SavedTranscript> history;
};

// What the library shows and which of its controls may be used.
struct AccountLibraryState
{
    struct Row
    {
        QUuid id;
        QString title;
        QString preview;
        QString symbol;
        bool onThisComputer = false;
        QString help;
        friend bool operator==(const Row &, const Row &) = default;
    };
    struct Local
    {
        QString title;
        QString preview;
        friend bool operator==(const Local &, const Local &) = default;
    };
    struct Review
    {
        QUuid id;
        qint64 revision = 0;
        std::optional<QString> expiresAt;
        QString title;
        QString revisionLine;
        QString preview; // at most the first 8,000 characters
        bool truncated = false;
        std::optional<Local> local;
        bool keepLocalEnabled = false;
        bool useAccountEnabled = false;
        bool restoreEnabled = false;
        bool copyEnabled = false;
        bool saveHistoryHint = false;
        friend bool operator==(const Review &, const Review &) = default;
    };
    struct Removed
    {
        QUuid id;
        qint64 revision = 0;
        QString title;
        std::optional<QString> expiresAt;
        friend bool operator==(const Removed &, const Removed &) = default;
    };

    bool pagingEnabled = false;
    QString browseTitle;
    bool nextPage = false;
    bool rowsEnabled = false;
    QList<Row> rows;
    std::optional<Review> review;
    bool showingRemoved = false;
    QList<Removed> removed;
    bool moreRemoved = false;
    bool locked = false; // the expiry controls' lock
    std::optional<QString> message;
    std::optional<QString> copyNotice;
    friend bool operator==(const AccountLibraryState &, const AccountLibraryState &) = default;
};

// The library's rules, its three pieces of view state and the operations its controls start.
// Every change to saved data is the account's operation, which reads the account copy again.
class AccountLibraryLogic
{
public:
    using ConflictChoice = AccountController::ConflictChoice;
    static constexpr qsizetype previewLimit = 8000; // characters as the user sees them

    AccountLibraryLogic(AppModel &model, AccountController &account);

    AccountLibraryInputs inputs() const;
    static AccountLibraryState present(const AccountLibraryInputs &in, const std::optional<QString> &copyNotice);
    AccountLibraryState state() const { return present(inputs(), m_copyNotice); }

    static QString previewText(const SyncNoteDocument &note);
    static QString previewText(const SavedTranscript &local);
    static QString sourceSymbol(const QString &source);
    static QString confirmationTitle(ConflictChoice choice);
    static QString confirmationAction(ConflictChoice choice);
    static const QString confirmationMessage;
    static const QString truncatedNotice;
    static const QString localPreviewNotice;
    static const QString saveHistoryHint;

    const std::optional<QString> &copyNotice() const { return m_copyNotice; }
    const std::optional<ConflictChoice> &conflictChoice() const { return m_conflictChoice; }
    bool confirmingResolution() const { return m_confirmResolution; }

    void showRemoved();
    void browse();
    void nextPage();
    void moreRemoved();
    void review(QUuid id);
    // Nothing goes to the account until the confirmation's replace button.
    void choose(ConflictChoice choice);
    void dismissConfirmation() { m_confirmResolution = false; }
    void resolve();
    void copyLocal();
    void restore();
    void copyAccountNote();

private:
    std::optional<SavedTranscript> localCopy() const;

    QPointer<AppModel> m_model;
    QPointer<AccountController> m_account;
    std::optional<QString> m_copyNotice;
    std::optional<ConflictChoice> m_conflictChoice;
    bool m_confirmResolution = false;
};

class AccountNoteRows;

// The signed-in account page's block of the notes kept with the account: pages of notes and of
// removed notes, one note under review beside this computer's copy, restore, copy and the choice
// between two versions of a note. A page's rows are items of one list drawn by a delegate, so a
// new page costs a model reset rather than a widget per row.
class AccountLibraryView : public QWidget
{
    Q_OBJECT
public:
    enum RowRole { idRole = Qt::UserRole + 1, previewRole, symbolRole, onThisComputerRole };

    AccountLibraryView(AppModel &model, AccountController &account, QWidget *parent = nullptr);
    ~AccountLibraryView() override;

    // The list of the page's notes; each item's accessible name is its title.
    QListView *rows() const { return m_rows; }
    QModelIndex row(const QUuid &id) const;

    AccountLibraryLogic &logic() { return m_logic; }
    const AccountLibraryState &shown() const { return m_shown; }
    // The resolution confirmation, while it is open.
    QMessageBox *confirmation() const { return m_confirmation; }
    void renderNow();

private:
    void scheduleRender();
    void updateControls();
    void showRows();
    void rebuildDetails();
    void confirm();
    QWidget *reviewPanel(const AccountLibraryState::Review &review, QWidget *parent);

    AppModel &m_model;
    AccountController &m_account;
    AccountLibraryLogic m_logic;
    AccountLibraryState m_shown;
    bool m_built = false;
    bool m_pending = false;
    QVBoxLayout *m_column = nullptr;
    QPushButton *m_removedButton = nullptr; // the paging buttons, kept and updated in place
    QPushButton *m_browseButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QListView *m_rows = nullptr;
    AccountNoteRows *m_rowModel = nullptr;
    QWidget *m_details = nullptr; // the review, the removed notes and the messages
    QPointer<QMessageBox> m_confirmation;
};

} // namespace quenmar
