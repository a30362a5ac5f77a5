/*
 * Holds the state and save rules behind the three meeting editing sheets, without any widgets.
 * Each logic fills its draft and its baseline in appear(), which its constructor calls, and emits
 * changed() after every edit so that a view can redraw. A save checks canSave(), marks itself as
 * saving, hands the draft and the baseline to the model and waits for the answer. The object may
 * be destroyed during that wait, so each save looks at a QPointer before it touches a member
 * again. On a refusal the draft stays and refusal() picks the sentence to show.
 */
#include "QuenmarNative/Meetings/Views/MeetingEditors.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarNative/Meetings/MeetingConversation.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailNavigation.h"
#include "QuenmarNative/Meetings/MeetingsPageHost.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace quenmar {

MeetingEditorLogic::MeetingEditorLogic(MeetingsPageHost &model, QObject *parent) : QObject(parent), m_model(model) {}

bool MeetingEditorLogic::reviewBusy() const
{
    // The model's lock is read afresh on each call, so the answer can change without any signal
    // from this class.
    return m_saving || MeetingLockInputs::of(m_model).reviewLocked();
}

void MeetingEditorLogic::setSaving(bool saving)
{
    m_saving = saving;
    Q_EMIT changed();
}

void MeetingEditorLogic::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT changed();
}

// Tells a new error from an old one by the model's write counter. If the counter was 4 before the
// save and is 5 afterwards with an error set, the model's sentence is returned; if it is still 4,
// the caller's own sentence is used even though the model holds an error.
QString MeetingEditorLogic::refusal(quint64 writesBefore, const QString &own) const
{
    // A sentence the model held from before this save belongs to something else.
    if (m_model.errorWrites() != writesBefore && m_model.error())
        return *m_model.error();
    return own;
}

// ---- Speaker name ---------------------------------------------------------------------------

MeetingSpeakerEditorLogic::MeetingSpeakerEditorLogic(MeetingsPageHost &model, QUuid transcriptID, MeetingSpeaker speaker,
                                                     QObject *parent)
    : MeetingEditorLogic(model, parent), m_transcriptID(transcriptID), m_speaker(std::move(speaker))
{
    appear();
}

void MeetingSpeakerEditorLogic::appear()
{
    // "Other…" on a suggestion asks for a different name: the field starts empty.
    const bool other = m_speaker.suggestion && m_speaker.confirmed != true;
    // Anything but a confirmed value of true counts as open. A suggested, unconfirmed "Speaker 2"
    // gives an empty field, while the same label without a suggestion is filled in. dismissible()
    // compares against this text, so the untouched empty field may still be closed.
    m_initialText = other ? QString() : m_speaker.label;
    m_label = m_initialText;
    // The baseline is the speaker's label even when the field starts empty, because the rename
    // sends it as the expected old value.
    m_baselineLabel = m_speaker.label;
    Q_EMIT changed();
}

void MeetingSpeakerEditorLogic::setLabel(const QString &label)
{
    m_label = label;
    Q_EMIT changed();
}

QString MeetingSpeakerEditorLogic::explanation() const
{
    if (m_speaker.participantID)
        return u"This name updates every label linked to this participant."_s;
    return MeetingConversation::sourceName(m_speaker.channel) + u" · This changes only the selected speaker label."_s;
}

bool MeetingSpeakerEditorLogic::locked() const
{
    return reviewBusy();
}

bool MeetingSpeakerEditorLogic::canSave() const
{
    return !locked() && !Text::trimmed(m_label).isEmpty();
}

QCoro::Task<bool> MeetingSpeakerEditorLogic::save()
{
    if (!canSave())
        co_return false;
    const QString name = Text::trimmed(m_label);
    // A label that fails validation is reported before the saving state is set, so the model is
    // not called and the field does not lock.
    try {
        MeetingNotesPolicy::validateSpeakerLabel(name);
    } catch (const NativeIssue &issue) {
        setError(issue.message());
        co_return false;
    }
    // From here canSave() is false through reviewBusy(), so a second save() started during the
    // wait returns at once.
    setSaving(true);
    setError(std::nullopt);
    QPointer<MeetingSpeakerEditorLogic> self(this);
    // Read before the model is called; read later, an error written during the call would look
    // like an old one.
    const quint64 before = m_model.errorWrites();
    QCoro::Task<bool> renaming = m_model.renameMeetingSpeaker(m_transcriptID, m_speaker.id, name, m_baselineLabel);
    const bool saved = co_await renaming;
    // The sheet and its logic are gone: only the local result may be used now, since any member
    // access would touch freed memory.
    if (!self)
        co_return saved;
    // Cleared on success and on refusal alike, otherwise the sheet would stay locked and could not
    // be dismissed.
    setSaving(false);
    if (!saved)
        setError(refusal(before, u"The name could not be saved. Your edit is still here."_s));
    co_return saved;
}

// ---- Speaker links --------------------------------------------------------------------------

MeetingSpeakerLinkEditorLogic::MeetingSpeakerLinkEditorLogic(MeetingsPageHost &model, SavedTranscript transcript,
                                                             QSet<QUuid> initialSelection, QString initialName,
                                                             QObject *parent)
    : MeetingEditorLogic(model, parent), m_transcript(std::move(transcript)),
      m_initialSelection(std::move(initialSelection)), m_initialName(std::move(initialName))
{
    appear();
}

void MeetingSpeakerLinkEditorLogic::appear()
{
    m_selected = m_initialSelection;
    m_name = m_initialName;
    // The speakers as they were when the sheet appeared; the link request carries them as the
    // expected state.
    m_baselineSpeakers = m_transcript.speakers;
    Q_EMIT changed();
}

void MeetingSpeakerLinkEditorLogic::setSelected(const QUuid &speaker, bool on)
{
    if (on)
        m_selected.insert(speaker);
    else
        m_selected.remove(speaker);
    Q_EMIT changed();
}

void MeetingSpeakerLinkEditorLogic::setName(const QString &name)
{
    m_name = name;
    Q_EMIT changed();
}

bool MeetingSpeakerLinkEditorLogic::locked() const
{
    const MeetingLockInputs in = MeetingLockInputs::of(m_model);
    // Adds the hidden, shutdown and pending update conditions to the two that reviewBusy() checks.
    // All come from one reading of the model's inputs.
    return saving() || in.hidden || in.shutdownRequested || in.updateInstallationPending || in.reviewLocked();
}

bool MeetingSpeakerLinkEditorLogic::hidden() const
{
    return MeetingLockInputs::of(m_model).hidden;
}

bool MeetingSpeakerLinkEditorLogic::canSave() const
{
    // The selection is a set, so ticking the same speaker twice still counts as one. One speaker
    // with a name is not enough; two speakers with a name of only spaces are not either.
    return !locked() && m_selected.size() >= 2 && !Text::trimmed(m_name).isEmpty();
}

QCoro::Task<bool> MeetingSpeakerLinkEditorLogic::save()
{
    if (!canSave())
        co_return false;
    // An earlier sentence stays until this answer arrives.
    setSaving(true);
    QPointer<MeetingSpeakerLinkEditorLogic> self(this);
    const quint64 before = m_model.errorWrites();
    // The name goes out as typed: canSave() trims it only to test for emptiness, whereas the
    // rename sends the trimmed text.
    QCoro::Task<bool> linking = m_model.linkMeetingSpeakers(m_transcript.id, m_selected, m_name, m_baselineSpeakers);
    const bool saved = co_await linking;
    if (!self)
        co_return saved;
    setSaving(false);
    if (!saved)
        setError(refusal(before, u"The speakers could not be linked. Your selection is still here."_s));
    co_return saved;
}

// ---- Personal notes -------------------------------------------------------------------------

MeetingNotesEditorLogic::MeetingNotesEditorLogic(MeetingsPageHost &model, QUuid transcriptID, QString initialNotes, QObject *parent)
    : MeetingEditorLogic(model, parent), m_transcriptID(transcriptID), m_initialNotes(std::move(initialNotes))
{
    appear();
}

void MeetingNotesEditorLogic::appear()
{
    // Draft and initial notes start equal, so the sheet opens dismissible and with nothing to
    // save.
    m_draft = m_initialNotes;
    m_baselineNotes = m_initialNotes;
    Q_EMIT changed();
}

void MeetingNotesEditorLogic::setDraft(const QString &draft)
{
    m_draft = draft;
    Q_EMIT changed();
}

bool MeetingNotesEditorLogic::locked() const
{
    return reviewBusy();
}

bool MeetingNotesEditorLogic::canSave() const
{
    // An exact comparison: an emptied draft or one added space counts as a change, and typing back
    // to the initial text makes the sheet unsavable and dismissible again.
    return !locked() && m_draft != m_initialNotes;
}

// The length check needs both counts above the limit. 60,000 emoji of two UTF-16 units each make
// 120,000 units but only 60,000 characters, so they pass; the slower character count runs only
// once the unit count is over.
QCoro::Task<bool> MeetingNotesEditorLogic::save()
{
    if (!canSave())
        co_return false;
    // No more UTF-16 units than the limit means no more characters either.
    if (m_draft.size() > maximumCharacters && Text::graphemeCount(m_draft) > maximumCharacters) {
        setError(u"Keep personal notes to 100,000 characters or fewer."_s);
        co_return false;
    }
    setSaving(true);
    setError(std::nullopt);
    QPointer<MeetingNotesEditorLogic> self(this);
    const quint64 before = m_model.errorWrites();
    QCoro::Task<bool> saving = m_model.saveMeetingNotes(m_transcriptID, m_draft, m_baselineNotes);
    const bool saved = co_await saving;
    if (!self)
        co_return saved;
    setSaving(false);
    if (!saved)
        setError(refusal(before, u"The notes could not be saved. Your draft is still here."_s));
    co_return saved;
}

} // namespace quenmar
