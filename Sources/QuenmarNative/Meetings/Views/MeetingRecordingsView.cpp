/*
 * Draws the card of saved recordings and carries clicks on it to the model. A model or account
 * change arms a zero-delay timer; the render it starts sorts the recordings, works out a state for
 * each row and joins shown values into a key, and the card is built anew when that key differs
 * from the last one. A click brings a copy of the recording and the button's identifier to one
 * dispatcher, which calls the model or opens a confirmation. Confirmations work out the row state
 * afresh, and a lock that sets in closes the open one.
 */
#include "QuenmarNative/Meetings/Views/MeetingRecordingsView.h"

#include "QuenmarCore/Support/LocaleDates.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailNavigation.h"
#include "QuenmarNative/Meetings/MeetingsPageHost.h"
#include "QuenmarNative/Shared/SettingsWidgets.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

WorkspaceLabel *note(const QString &text, QWidget *parent, bool warning = false)
{
    return (new WorkspaceLabel(text, WorkspaceTextStyle::callout, {warning ? WorkspaceColor::warning : WorkspaceColor::secondary},
                               parent))
        ->wrapping();
}

// The part of render's key that stands for one row. The card is rebuilt only when the key changes,
// so a value that can change on its own must have a share in it, or the old text stays on screen.
QString recordingKey(const MeetingRecording &r, const MeetingRecordingRow &row)
{
    QString key = r.id.toString() + QString::number(r.duration) + QString::number(int(r.state))
        + QString::number(r.transcriptionCompleted) + row.detail + row.chip.text;
    // An enabled button adds its identifier and 1, a disabled one its identifier and 0, so a
    // button that is merely switched off still leads to a rebuild.
    for (const MeetingRecordingRow::Button &b : row.buttons)
        key += b.identifier + QString::number(b.enabled);
    return key + row.signInHint.value_or(QString()) + row.saveHistoryHint.value_or(QString())
        + row.disclosure.value_or(QString()) + row.failure.value_or(QString());
}

// A folder of Saved audio that cannot be opened as a recording: where it is and why.
QWidget *unopenedRow(const MeetingWorkState::UnopenedRecording &recording, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(u"meeting.unopened."_s + recording.id.toString(QUuid::WithoutBraces).toUpper());
    auto *header = new QHBoxLayout(widget);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(12);
    header->addWidget(new WorkspaceSymbolTile(u"waveform.circle"_s, 32, widget), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new WorkspaceLabel(u"A recording that cannot be opened"_s, WorkspaceTextStyle::headline,
                                        {WorkspaceColor::ink}, widget));
    texts->addWidget((new WorkspaceLabel(recording.folder, WorkspaceTextStyle::footnote, {WorkspaceColor::secondary}, widget))
                         ->wrapping());
    QString reason = recording.reason;
    // The sentence added below starts with its own full stop, so those at the end of the reason go
    // first: "No access.." becomes "No access" and then reads "No access. Quenmar leaves its
    // files…".
    while (reason.endsWith(u'.'))
        reason.chop(1);
    // Nothing here can read it: its files stay as they are for the user to keep or remove.
    texts->addWidget(note(reason + u". Quenmar leaves its files as they are: open the folder in your file manager to "
                                   u"keep them elsewhere or move them to Trash."_s,
                          widget));
    header->addLayout(texts, 1);
    header->addSpacing(8);
    header->addWidget(new WorkspaceChip(u"Cannot be opened"_s, u"exclamationmark.triangle"_s, WorkspaceChipTone::warning,
                                        false, widget),
                      0, Qt::AlignTop);
    return widget;
}

} // namespace

// The model is kept by reference here and in the two default actions, so it must outlive the view.
// The actions are set before the first render because both the key and the enabled state of the
// buttons read them.
MeetingRecordingsView::MeetingRecordingsView(MeetingsPageHost &model, std::function<void(QUuid)> onTranscript, QWidget *parent)
    : QWidget(parent), m_model(model), m_onTranscript(std::move(onTranscript))
{
    setObjectName(u"meeting.recordings"_s);
    actions.recover = [&model](const MeetingRecording &recording) { model.recoverMissingMeetingTranscript(recording); };
    actions.trash = [&model](const MeetingRecording &recording) { model.trashMeetingRecording(recording); };
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Both sources go to schedule and not straight to render, so several reports in a row cost one
    // pass.
    m_model.onChanged(this, [this] { schedule(); });
    connect(&m_model.account(), &AccountController::changed, this, &MeetingRecordingsView::schedule);
    render();
}

// Asks for the credential status whenever the view comes up, and does not draw here: a change that
// results from it arrives through the connections made in the constructor.
void MeetingRecordingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model.refreshMeetingCredentialStatus();
}

bool MeetingRecordingsView::isLocked() const
{
    return MeetingLockInputs::of(m_model).maintenanceLocked();
}

// Gathers what the row states need from the model as it is now. History and unreadable recordings
// are pointers into the model's own data, so use the result at once and do not keep it across a
// return to the event loop.
MeetingRecordingRowInputs MeetingRecordingsView::inputs() const
{
    MeetingRecordingRowInputs in;
    in.isLocked = isLocked();
    in.signedIn = m_model.account().session().has_value();
    in.saveHistory = m_model.settings().saveHistory;
    in.history = &m_model.historyState().history;
    in.unreadable = &m_model.meetingWork().unreadableRecordings;
    // The recording and its title are passed on only while work is active; otherwise both stay
    // empty and no row is taken for the one in progress.
    if (m_model.meetingWork().activeMeetingWork) {
        in.processing = m_model.meetingWork().meetingWorkRecording;
        in.processingTitle = m_model.availability().meetingWorkTitle;
    }
    return in;
}

// Collects changes into one render: three calls before the event loop turns find the flag set
// after the first and start one timer. The timer is bound to this view, so it does not fire once
// the view is gone.
void MeetingRecordingsView::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so that a change reported during render can arm a new pass.
        m_pending = false;
        render();
    });
}

// Compares first and builds second: nothing is touched while the key stays the same. A new key
// leads to one of three outcomes: a hidden view, the hint for an empty archive, or the full list.
void MeetingRecordingsView::render()
{
    const bool locked = isLocked();
    // No confirmation stays open over a recording that is about to change.
    if (locked && !m_wasLocked)
        closeConfirmation();
    // Only the step from unlocked to locked closes a confirmation. The flag is stored before the
    // early return below, so the step is noticed even if no row looks different.
    m_wasLocked = locked;

    const QList<MeetingRecording> recordings = MeetingRecordingPresentation::sorted(m_model.meetingRecordings());
    const MeetingRecordingRowInputs in = inputs();
    QList<MeetingRecordingRow> rows;
    // The key opens with values that belong to no single row. The mode decides what an empty
    // archive shows, and the two flags tell whether an action is set: a mode of value 1 with both
    // set starts the key with "111".
    QString key = QString::number(int(m_model.settings().meetingRecordingMode)) + QString::number(bool(actions.recover))
        + QString::number(bool(actions.trash));
    for (const MeetingRecording &r : recordings) {
        rows.append(MeetingRecordingRow::of(r, in));
        key += recordingKey(r, rows.last());
    }
    // Folders that could not be opened enter the key by id and reason, so one that comes, goes or
    // fails for a new reason rebuilds the card.
    const QList<MeetingWorkState::UnopenedRecording> &unopened = m_model.meetingWork().unopenedRecordings;
    for (const MeetingWorkState::UnopenedRecording &u : unopened)
        key += u.id.toString() + u.reason;
    // The card is tested as well because the hidden state has none. In that state the branch below
    // runs on each pass and hides the view again.
    if (key == m_shownKey && m_card)
        return;
    m_shownKey = key;
    // Detached at once, so the layout and lookups by object name find the new card alone. Deletion
    // waits for the event loop, which keeps a button alive while its own click handler is still
    // running.
    if (m_card) {
        m_card->hide();
        m_card->setParent(nullptr);
        m_card->deleteLater();
        m_card = nullptr;
    }
    if (recordings.isEmpty() && unopened.isEmpty()) {
        // With nothing saved, the view shows itself only if recoverable recording is chosen. While
        // hidden it still hears the model, so a first recording brings it back.
        if (m_model.settings().meetingRecordingMode != MeetingRecordingMode::recoverable) {
            setVisible(false);
            return;
        }
        setVisible(true);
        m_card = new WorkspaceCard(18, this);
        m_card->setObjectName(u"meeting.recordings-empty"_s);
        auto *row = new QHBoxLayout;
        row->setSpacing(14);
        row->addWidget(new WorkspaceSymbolTile(u"waveform.circle"_s, 44, m_card));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(new WorkspaceLabel(u"No saved audio yet"_s, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, m_card));
        texts->addWidget(note(u"Recoverable recordings appear here after you stop. Original audio stays on this computer."_s, m_card));
        row->addLayout(texts, 1);
        m_card->content()->addLayout(row);
        m_column->addWidget(m_card);
        return;
    }
    // Becoming visible can run showEvent in the middle of this pass. A change its refresh reports
    // goes through schedule, so render is not entered a second time from here.
    setVisible(true);
    m_card = new WorkspaceCard(24, this);
    m_card->setObjectName(u"meeting.recordings-card"_s);
    m_card->setAccessibleName(u"Saved audio"_s);
    m_card->content()->setSpacing(18);
    m_card->content()->addWidget(new WorkspaceSectionHeader(
        u"Saved audio"_s, u"waveform.circle"_s,
        u"Original recordings stay on this computer after processing. Interrupted recordings may contain only part of the "
        u"meeting. Choose a recording to process or resume; nothing is uploaded merely by opening Quenmar."_s,
        m_card));
    // The same index serves both lists, as the rows were appended in the sorted order of the
    // recordings.
    for (qsizetype i = 0; i < recordings.size(); ++i) {
        if (i > 0) {
            m_card->content()->addWidget(settingsDivider(m_card));
        }
        m_card->content()->addWidget(row(recordings[i], rows[i]));
    }
    for (qsizetype i = 0; i < unopened.size(); ++i) {
        // A divider stands before everything but the first entry of the card. Two recordings and
        // one unopened folder give two dividers; a lone unopened folder gives none.
        if (i > 0 || !recordings.isEmpty())
            m_card->content()->addWidget(settingsDivider(m_card));
        m_card->content()->addWidget(unopenedRow(unopened[i], m_card));
    }
    m_column->addWidget(m_card);
}


// Lays out one recording from a state that is already decided, adding just the check that an
// action is set. The row is a child of the current card, so the card must exist before this is
// called and takes the row with it when it is replaced.
QWidget *MeetingRecordingsView::row(const MeetingRecording &recording, const MeetingRecordingRow &state)
{
    auto *widget = new QWidget(m_card);
    widget->setObjectName(u"meeting.recording."_s + recording.id.toString(QUuid::WithoutBraces).toUpper());
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new WorkspaceSymbolTile(state.providerSymbol, 32, widget), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new WorkspaceLabel(LocaleDates::format(recording.createdAt.toDateTime().toLocalTime(), u"MMMMdjmm"), WorkspaceTextStyle::headline,
                                        {WorkspaceColor::ink}, widget));
    texts->addWidget(new WorkspaceLabel(state.summary, WorkspaceTextStyle::footnote, {WorkspaceColor::secondary}, widget));
    auto *detail = note(state.detail, widget);
    detail->setObjectName(u"meeting.recording-detail"_s);
    texts->addWidget(detail);
    header->addLayout(texts, 1);
    header->addSpacing(8);
    auto *chip = new WorkspaceChip(state.chip.text, state.chip.symbol, state.chip.tone, state.chip.live, widget);
    chip->setObjectName(u"meeting.recording-chip"_s);
    header->addWidget(chip, 0, Qt::AlignTop);
    column->addLayout(header);
    if (state.uncertainWarning)
        column->addWidget(note(u"Provider submission could not be confirmed. Contact support before retrying; Quenmar will "
                               u"not submit a duplicate job automatically. Original audio remains on this computer."_s,
                               widget, true));
    if (state.failure)
        column->addWidget(note(*state.failure, widget, true));
    if (state.disclosure)
        column->addWidget(note(*state.disclosure, widget));
    auto *buttons = new QWidget(widget);
    auto *fit = new WorkspaceFitLayout(10, 10, buttons);
    fit->setContentsMargins(0, 0, 0, 0);
    for (const MeetingRecordingRow::Button &b : state.buttons) {
        auto *button = new WorkspaceButton(b.label, b.symbol, buttons);
        button->setObjectName(b.identifier);
        button->setAccessibleName(b.label);
        button->setProminent(b.prominent);
        button->setDestructive(b.destructive);
        // Trash and recover need their action to be set on top of what the row allows; the other
        // buttons follow the row alone. A "meeting.trash." button with an empty action is thus off
        // even when the row says it is enabled.
        button->setEnabled(b.enabled && (!b.identifier.startsWith(u"meeting.trash."_s) || actions.trash)
                           && (!b.identifier.startsWith(u"meeting.recover."_s) || actions.recover));
        if (!b.help.isEmpty())
            button->setToolTip(b.help);
        // The recording is captured by value because the reference points into a list local to
        // render, which is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, recording, id = b.identifier] { press(recording, id); });
        fit->addWidget(button);
    }
    column->addWidget(buttons);
    if (state.saveHistoryHint)
        column->addWidget(note(*state.saveHistoryHint, widget));
    if (state.signInHint)
        column->addWidget(note(*state.signInHint, widget));
    return widget;
}

// The prefix of the identifier picks the action; the rest of it is not read, since the recording
// comes along. Viewing and processing start at once, while release, recover and trash ask first.
// An identifier with another prefix does nothing.
void MeetingRecordingsView::press(const MeetingRecording &recording, const QString &identifier)
{
    if (identifier.startsWith(u"meeting.view."_s)) {
        if (m_onTranscript)
            m_onTranscript(recording.transcriptID());
    } else if (identifier.startsWith(u"meeting.release."_s)) {
        confirmRelease(recording);
    } else if (identifier.startsWith(u"meeting.recover."_s)) {
        confirmRecover(recording);
    } else if (identifier.startsWith(u"meeting.process."_s)) {
        m_model.processMeetingRecording(recording);
    } else if (identifier.startsWith(u"meeting.trash."_s)) {
        confirmTrash(recording);
    }
}

// Prepares a confirmation without buttons and does not show it; the caller adds them through
// addRow, which opens it. An earlier one is closed first, so there is at most one at a time.
QDialog *MeetingRecordingsView::dialog(const QString &title, const QString &message)
{
    closeConfirmation();
    auto *box = new QDialog(this);
    box->setObjectName(u"meeting.recording-confirmation"_s);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setAccessibleName(title);
    box->setFixedWidth(460);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto *heading = new WorkspaceLabel(title, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, box);
    column->addWidget(heading);
    column->addWidget(note(message, box));
    // Accepting and rejecting both end in finished, so the box is deleted either way. The deletion
    // is deferred, and the guarded pointer turns null by itself when it happens.
    connect(box, &QDialog::finished, box, &QObject::deleteLater);
    m_dialog = box;
    return box;
}

namespace {

// Makes a button that closes the box and then runs its task. Cancel passes an empty task and
// closes the box the same way, so what tells the choices apart is the task and not the dialog's
// result.
WorkspaceButton *dialogButton(QDialog *box, const QString &label, const QString &identifier, bool enabled, bool destructive,
                              std::function<void()> run)
{
    auto *button = new WorkspaceButton(label, box);
    button->setObjectName(identifier);
    button->setAccessibleName(label);
    button->setDestructive(destructive);
    button->setEnabled(enabled);
    QObject::connect(button, &QPushButton::clicked, box, [box, run = std::move(run)] {
        // Closing comes first, so the question is off the screen when the task starts. The box and
        // this handler live on until the event loop deletes them, which keeps the task valid while
        // it runs.
        box->accept();
        if (run)
            run();
    });
    return button;
}

// Puts the buttons at the right end and opens the box. The cast relies on the vertical layout that
// dialog installs, so pass only boxes made there. Opening returns at once instead of waiting for
// an answer, and so the view keeps rendering and can close the box on a lock.
void addRow(QDialog *box, const QList<WorkspaceButton *> &buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (WorkspaceButton *b : buttons)
        row->addWidget(b);
    static_cast<QVBoxLayout *>(box->layout())->addLayout(row);
    box->open();
}

} // namespace

// The state is worked out again at opening, as the model may have moved on since the row was
// drawn. The two release buttons then keep that enabled state for as long as the box is open.
void MeetingRecordingsView::confirmRelease(const MeetingRecording &recording)
{
    const MeetingRecordingRow state = MeetingRecordingRow::of(recording, inputs());
    QDialog *box = dialog(u"Release the failed transcription job?"_s,
                          u"The saved job ID is forgotten so this recording can be submitted again. Online transcription "
                          u"sends the audio to Deepgram in the EU. Original audio stays on this computer. Provider charges "
                          u"for the failed job are not refunded by this action."_s);
    addRow(box, {dialogButton(box, u"Release and transcribe with Deepgram"_s, u"meeting.release-online"_s,
                              state.releaseOnlineEnabled, false, [this, recording] {
                                  m_model.releaseFailedMeetingProviderJobs(recording, MeetingTranscriptionProvider::online);
                              }),
                 dialogButton(box, u"Release and transcribe on device"_s, u"meeting.release-on-device"_s,
                              state.releaseOnDeviceEnabled, false,
                              [this, recording] {
                                  m_model.releaseFailedMeetingProviderJobs(recording, MeetingTranscriptionProvider::onDevice);
                              }),
                 dialogButton(box, u"Cancel"_s, u"meeting.confirm-cancel"_s, true, false, {})});
}

// The action is checked twice: at opening to enable the button, and on the click because it is a
// public field that can be emptied in between.
void MeetingRecordingsView::confirmRecover(const MeetingRecording &recording)
{
    const MeetingRecordingRow state = MeetingRecordingRow::of(recording, inputs());
    QDialog *box = dialog(u"Recover the missing transcript?"_s, state.recoverMessage);
    addRow(box, {dialogButton(box, u"Recover transcript"_s, u"meeting.confirm-recover"_s,
                              state.recoverEnabled && bool(actions.recover), false, [this, recording] {
                                  if (actions.recover)
                                      actions.recover(recording);
                              }),
                 dialogButton(box, u"Cancel"_s, u"meeting.confirm-cancel"_s, true, false, {})});
}

// Works like the recovery question, with the button marked destructive. The action is read from
// the view on the click, so one replaced while the box is open is the one that runs.
void MeetingRecordingsView::confirmTrash(const MeetingRecording &recording)
{
    const MeetingRecordingRow state = MeetingRecordingRow::of(recording, inputs());
    QDialog *box = dialog(u"Move saved audio to Trash?"_s, state.trashMessage);
    addRow(box, {dialogButton(box, u"Move audio to Trash"_s, u"meeting.confirm-trash"_s, state.trashEnabled && bool(actions.trash),
                              true, [this, recording] {
                                  if (actions.trash)
                                      actions.trash(recording);
                              }),
                 dialogButton(box, u"Cancel"_s, u"meeting.confirm-cancel"_s, true, false, {})});
}

// Rejecting runs no button's task. The pointer is cleared here because the box itself is deleted
// later, and confirmation must report none from now on.
void MeetingRecordingsView::closeConfirmation()
{
    if (m_dialog)
        m_dialog->reject();
    m_dialog = nullptr;
}

} // namespace quenmar
