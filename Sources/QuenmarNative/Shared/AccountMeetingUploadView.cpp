/*
 * Shows and drives the web copy of one saved meeting: whether it can be uploaded, what the account
 * last reported, and a web revision waiting for review. present() condenses account state, the
 * retained flag and the model's lock into a card value; refresh() compares that with the current
 * card and rebuilds the body only on a difference. Whether the meeting is retained on disk comes
 * from a separate asynchronous check, started when the view is shown or given another meeting.
 * Until it answers for a new meeting, the card treats that meeting as not retained.
 */
#include "QuenmarNative/Shared/AccountMeetingUploadView.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudSyncHost.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Store/NativeStore.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quenmar {

// Computes the card without side effects. Signed out, it returns early with the remaining fields
// at their defaults, so an account error or busy state is not shown then.
MeetingUploadCard MeetingUploadCard::present(const AccountController &account, const QUuid &meeting, bool retained,
                                             bool modelLocked)
{
    MeetingUploadCard card;
    card.signedIn = account.session().has_value();
    if (!card.signedIn) {
        card.subtitle = QStringLiteral("Sign in under Account to back up retained history. Private recordings and "
                                       "audio stay on this computer.");
        return card;
    }
    card.subtitle = QStringLiteral("Review or upload the retained copy to ") + account.session()->user.email
                    + QStringLiteral(". Automatic backup includes its transcript, summary and personal notes. Audio "
                                     "stays on this computer.");
    card.retained = retained;
    // One condition governs both upload and accepting a review. A retained meeting on an account
    // that can sync is still locked while modelLocked is true.
    const bool locked = !retained || !account.canSync() || modelLocked;
    card.uploadEnabled = !locked;
    // The account holds a single note message, so it is shown only if it belongs to this meeting
    // and not to another one handled before.
    if (account.noteID() == meeting && account.noteMessage())
        card.message = account.noteMessage();
    // The reviewed note is matched by id for the same reason: another meeting's web copy must not
    // appear on this card.
    if (const std::optional<SyncNoteDocument> &web = account.reviewedNote(); web && web->id == meeting) {
        Review review;
        review.heading = QStringLiteral("Web revision %1 · ").arg(web->revision) + web->value.title;
        review.personalNotes = web->value.personalNotes;
        for (const SyncNoteContent::Segment &segment : web->value.segments)
            review.segments.append(segment.text);
        review.deleted = web->deletedAt.has_value();
        review.acceptEnabled = !locked;
        card.review = std::move(review);
    }
    card.busy = account.busy();
    card.error = account.error();
    return card;
}

namespace {

// By default a label guesses whether its text is rich text. Titles, notes and transcripts are
// shown literally instead, so a title such as "<b>Plan</b>" keeps its tags visible.
WorkspaceLabel *plain(const QString &text, WorkspaceTextStyle style, WorkspaceTint tint, QWidget *parent)
{
    auto *label = (new WorkspaceLabel(text, style, tint, parent))->wrapping();
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The parameters are taken by value because the coroutine can suspend and resume after its
// caller's locals are gone. Without a store the meeting counts as not retained.
QCoro::Task<> checkMeeting(std::shared_ptr<NativeStore> store, QUuid meeting, QPointer<AccountMeetingUploadView> view,
                           std::function<void(bool)> answer)
{
    bool retained = false;
    if (store) {
        QCoro::Task<std::optional<SavedTranscript>> reading = store->persistedMeeting(meeting);
        retained = (co_await reading).has_value();
    }
    // The view may have been destroyed while the read was suspended, so it is tested after the
    // await and not before.
    if (view)
        answer(retained);
}

// The host may be gone before the task starts; then nothing is uploaded.
QCoro::Task<> upload(HostPointer<CloudSyncHost> model, QUuid meeting)
{
    if (!model)
        co_return;
    QCoro::Task<> uploading = model->uploadAccountMeeting(meeting);
    co_await uploading;
}

} // namespace

AccountMeetingUploadView::AccountMeetingUploadView(CloudSyncHost &model, AccountController &account, QUuid meeting,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_account(account)
    , m_meeting(meeting)
{
    setObjectName(QStringLiteral("AccountMeetingUploadView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new WorkspaceCard(24, this);
    outer->addWidget(card);
    m_column = card->content();
    m_column->setSpacing(12);
    // Changes of account, session or model all lead to refresh(), which is cheap when the
    // resulting card is the same.
    connect(&m_account, &AccountController::changed, this, &AccountMeetingUploadView::refresh);
    connect(&m_account, &AccountController::sessionChanged, this, &AccountMeetingUploadView::refresh);
    m_model.onChanged(this, [this] { refresh(); });
    // m_column must be set by now, because this first call builds the body into it. The retained
    // check is left to showEvent().
    refresh();
}

void AccountMeetingUploadView::setMeeting(QUuid meeting)
{
    if (meeting == m_meeting)
        return;
    m_meeting = meeting;
    // Retention known for the old meeting says nothing about the new one. The upload button keeps
    // the id it was built with, and it is enabled only for a retained meeting, so resetting the
    // flag also forces such a button to be rebuilt with the new id.
    m_retained = false;
    refresh();
    checkRetained();
}

// Asks again on each show, since the meeting may have been saved or removed while the view was
// hidden.
void AccountMeetingUploadView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    checkRetained();
}

void AccountMeetingUploadView::checkRetained()
{
    // Numbers the checks so that only the newest may answer. If check 1 is still reading when
    // setMeeting() starts check 2, the answer to 1 finds m_check at 2 and is dropped, even if it
    // arrives last.
    const quint64 check = ++m_check;
    m_checked = false;
    QPointer<AccountMeetingUploadView> self(this);
    const QUuid meeting = m_meeting;
    TaskHandle task([store = m_model.store(), meeting, self, check](std::stop_token) {
        return checkMeeting(store, meeting, self, [self, check](bool retained) {
            if (!self || self->m_check != check)
                return;
            self->m_retained = retained;
            self->m_checked = true;
            // The card is brought up to date before the signal, so a listener that reads card()
            // sees the new result.
            self->refresh();
            Q_EMIT self->retainedCheckFinished();
        });
    });
    task.release();
}

// MeetingUploadCard has no equality operator, so its fields are compared one by one; a new field
// must be added here or its changes will not reach the screen. m_body is null on the first call,
// which forces a build even when the card equals the default. Skipping equal cards also keeps the
// scroll position of a review being read.
void AccountMeetingUploadView::refresh()
{
    const bool modelLocked = m_model.meetingUploadLocked();
    MeetingUploadCard next = MeetingUploadCard::present(m_account, m_meeting, m_retained, modelLocked);
    if (m_body && next.signedIn == m_card.signedIn && next.subtitle == m_card.subtitle
        && next.uploadEnabled == m_card.uploadEnabled && next.retained == m_card.retained
        && next.message == m_card.message && next.review == m_card.review && next.busy == m_card.busy
        && next.error == m_card.error)
        return;
    m_card = std::move(next);
    rebuild();
}

// Replaces the whole body from m_card instead of updating single widgets, so optional parts such
// as the message, review or error need no hiding logic.
void AccountMeetingUploadView::rebuild()
{
    delete m_body;
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_column->addWidget(m_body);

    auto *header = new WorkspaceSectionHeader(QStringLiteral("Web copy"), QStringLiteral("icloud.and.arrow.up"),
                                              m_card.subtitle, m_body);
    header->subtitle()->setTextFormat(Qt::PlainText);
    column->addWidget(header);
    // Signed out, the header's subtitle already asks the user to sign in, and the rest has nothing
    // to show.
    if (!m_card.signedIn)
        return;

    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    auto *uploadButton = new WorkspaceButton(QStringLiteral("Upload meeting"), QStringLiteral("icloud.and.arrow.up"), m_body);
    uploadButton->setObjectName(QStringLiteral("meeting.upload"));
    uploadButton->setEnabled(m_card.uploadEnabled);
    // The click captures the host pointer and the meeting's id by value, not the view, so the
    // upload does not need the card's members once started.
    HostPointer<CloudSyncHost> model(&m_model);
    const QUuid meeting = m_meeting;
    connect(uploadButton, &QPushButton::clicked, this, [model, meeting] {
        // The upload belongs to the account, not to the card: it runs on if the card goes.
        TaskHandle task([model, meeting](std::stop_token) { return upload(model, meeting); });
        task.release();
    });
    row->addWidget(uploadButton);
    if (!m_card.retained)
        row->addWidget(new WorkspaceChip(QStringLiteral("Not retained on disk"), QStringLiteral("lock"),
                                         WorkspaceChipTone::neutral, false, m_body));
    row->addStretch(1);
    column->addLayout(row);

    const WorkspaceTint secondary{WorkspaceColor::secondary};
    const WorkspaceTint warning{WorkspaceColor::warning};
    if (!m_card.retained)
        column->addWidget(plain(QString::fromUtf8(MeetingUploadCard::notRetainedNotice), WorkspaceTextStyle::callout,
                                secondary, m_body));
    if (m_card.message)
        column->addWidget(plain(*m_card.message, WorkspaceTextStyle::callout, secondary, m_body));
    if (m_card.review) {
        column->addWidget(plain(m_card.review->heading, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, m_body));
        auto *scroll = new QScrollArea(m_body);
        // Lets the inner widget follow the viewport's width, so long notes wrap, while the height
        // limit below makes a long transcript scroll instead of stretching the card.
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(220);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *texts = new QWidget(scroll);
        auto *stack = new QVBoxLayout(texts);
        stack->setSpacing(8);
        stack->addWidget(plain(m_card.review->personalNotes, WorkspaceTextStyle::body, {WorkspaceColor::ink}, texts)
                             ->selectable());
        for (const QString &text : m_card.review->segments)
            stack->addWidget(plain(text, WorkspaceTextStyle::body, {WorkspaceColor::ink}, texts)->selectable());
        scroll->setWidget(texts);
        column->addWidget(scroll);
        // A deleted web copy gets a notice in place of the accept button, so it cannot be accepted
        // from this card.
        if (m_card.review->deleted) {
            column->addWidget(plain(QString::fromUtf8(MeetingUploadCard::deletedNotice), WorkspaceTextStyle::callout,
                                    warning, m_body));
        } else {
            auto *accept = new WorkspaceButton(QStringLiteral("I reviewed this web copy"), m_body);
            accept->setEnabled(m_card.review->acceptEnabled);
            QPointer<AccountController> account(&m_account);
            connect(accept, &QPushButton::clicked, this, [account, meeting] {
                if (account)
                    account->acceptReviewedNote(meeting);
            });
            column->addWidget(accept, 0, Qt::AlignLeft);
        }
    }
    if (m_card.busy) {
        auto *progress = new QHBoxLayout();
        auto *bar = new QProgressBar(m_body);
        // An empty range turns the bar into a busy indicator without a percentage, as the account
        // reports only that it is working.
        bar->setRange(0, 0);
        bar->setMaximumWidth(80);
        bar->setAccessibleName(QStringLiteral("Finishing account request…"));
        progress->addWidget(bar);
        progress->addWidget(plain(QStringLiteral("Finishing account request…"), WorkspaceTextStyle::callout, secondary,
                                  m_body));
        progress->addStretch(1);
        column->addLayout(progress);
    }
    // Selectable so that the user can copy the error text.
    if (m_card.error)
        column->addWidget(plain(*m_card.error, WorkspaceTextStyle::callout, warning, m_body)->selectable());
}

} // namespace quenmar
