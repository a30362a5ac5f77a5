/*
 * The strip lays out its row of widgets once, and each render refills them from a fresh
 * CaptureInputs snapshot, with the wording and conditions taken from CaptureRules. That snapshot
 * is also what the embedded capture controls draw from, so the message and the controls agree
 * within one render. The instructions note alone comes and goes: render makes it while a dictation
 * runs, and both render and hiding the strip remove it.
 */
#include "QuenmarNative/Workspace/Views/CaptureStatusStrip.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Settings/Views/InstructionsSettings.h"
#include "QuenmarNative/Workspace/Views/CaptureControls.h"
#include "QuenmarNative/Kit/CapturePieces.h"
#include "QuenmarNative/Workspace/Views/CaptureRules.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QHBoxLayout>

namespace quenmar {

namespace R = CaptureRules;
namespace C = WorkspaceColor;

CaptureStatusStrip::CaptureStatusStrip(WorkspacePageHost &model, WorkspaceState &state, QWidget *parent)
    : QWidget(parent), m_model(model), m_state(state)
{
    setObjectName(QStringLiteral("capture.strip-content"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_meetingMark = new SymbolIcon(QStringLiteral("person.2"), 16, {C::secondary}, this);
    row->addWidget(m_meetingMark);
    m_keyCaps = new WorkspaceKeyCaps(QString(), false, this);
    row->addWidget(m_keyCaps);
    m_message = new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, this);
    m_message->setObjectName(QStringLiteral("capture.strip-message"));
    row->addWidget(m_message);
    m_elapsed = new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, this);
    m_elapsed->setTextStyle(WorkspaceTextStyle::callout, QFont::Medium);
    row->addWidget(m_elapsed);
    // The stretch takes the spare width, which keeps the texts together at the leading edge and
    // the controls at the trailing one.
    row->addStretch(1);
    m_controls = new CaptureControls(model, this);
    row->addWidget(m_controls);
}

void CaptureStatusStrip::render()
{
    const CaptureInputs in = CaptureInputs::from(m_model, m_state);
    const bool meeting = in.mode == CaptureMode::meeting;
    m_meetingMark->setVisible(meeting);
    // On Wayland only a key the desktop gave is named; none stands where it gave none.
    const QString key = meeting ? QString() : m_model.dictationKeyLabel();
    m_keyCaps->setVisible(!key.isEmpty());
    // In a meeting the key is empty and the caps are hidden, so their old shortcut can stay until
    // a dictation render replaces it.
    if (!meeting) {
        m_keyCaps->setShortcut(key);
        announceName(m_keyCaps, m_model.dictationShortcutDescription());
    }
    const QString message = R::stripMessage(in, m_model.dictationShortcutHint());
    if (m_message->text() != message)
        m_message->setText(message);
    // While a dictation runs, the note says when the custom instructions are not applied. Made
    // for the dictation and gone after it, so assistive tools never read it out of its time.
    const bool instructions = !meeting && !in.idle();
    if (instructions && !m_instructions) {
        m_instructions = new InstructionsNote(&m_model.account().instructions(), this);
        // The note goes right after the message: with mark, caps and message at 0, 1 and 2 it
        // lands at 3, before the elapsed time. The cast relies on the constructor having installed
        // a QHBoxLayout.
        static_cast<QHBoxLayout *>(layout())->insertWidget(layout()->indexOf(m_message) + 1, m_instructions);
    } else if (!instructions) {
        dropInstructionsNote();
    }
    m_elapsed->setVisible(!in.idle());
    if (!in.idle()) {
        const QString elapsed = R::durationLabel(m_model.display().elapsed);
        if (m_elapsed->text() != elapsed)
            m_elapsed->setText(elapsed);
        announceName(m_elapsed, QStringLiteral("Elapsed ") + elapsed);
    }
    const bool carries = R::stripCarriesControls(m_model.display().workspacePage, m_state.browsingHistory,
                                                 m_state.selectedMeeting().has_value());
    // Hidden controls are not rendered, so they keep their last state until a render in which the
    // strip carries them again.
    m_controls->setVisible(carries);
    if (carries)
        m_controls->render(in);
}

void CaptureStatusStrip::dropInstructionsNote()
{
    if (!m_instructions)
        return;
    // Deletion waits for the event loop, so the note is hidden at once, and the pointer is cleared
    // so that a render before then can make a new one.
    m_instructions->hide();
    m_instructions->deleteLater();
    m_instructions.clear();
}

void CaptureStatusStrip::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The strip goes with the page's capture; a note kept in it would stay in the tree unseen.
    dropInstructionsNote();
}

} // namespace quenmar
