/*
 * Checks the rules that decide what a saved dictation's page shows, first as plain function calls
 * and then through a real widget. The rule tests pass hand-built transcripts, busy flags and diff
 * parts to DictationDocumentRules and mostly compare whole result structs, so a changed field
 * shows up. The view test seeds one dictation through HistoryRig, builds the view on the rig's
 * model and drives it with clicks, tab switches, model phases and a resize. Its steps build on one
 * another: the tab and phase left by one are the starting point of the next.
 */
#include "Printers.h"
#include "../HistoryFixture.h"

#include "QuenmarNative/History/Views/DictationDocumentView.h"
#include "QuenmarNative/History/Views/SelectableText.h"
#include "QuenmarNative/Model/State/AppModelState.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "QuenmarCore/History/DictationSummary.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
namespace R = DictationDocumentRules;
using Tab = R::Tab;

namespace {

// The digest is taken from the transcript's own text when current is true and from other words
// when it is false. That digest is how the rules tell a fresh summary from a stale one; no
// separate flag is set here.
SavedTranscript withSummary(const QString &text, const QString &summary, bool current)
{
    SavedTranscript item = HistoryRig::dictation(text);
    item.dictationSummary = DictationSummary{summary, DictationSummary::digest(current ? text : u"older words"_s), u"m"_s, {}};
    return item;
}

TEST(DictationDocumentRules, LockedByAnyBusyState)
{
    // The last three rows keep the phase idle and raise one flag each, so a rule that looked only
    // at the phase would fail them.
    const QList<std::pair<R::Conditions, bool>> cases{
        {{}, false},
        {{u"listening"_s}, true},
        {{u"processing"_s}, true},
        {{u"idle"_s, true}, true},
        {{u"idle"_s, false, true}, true},
        {{u"idle"_s, false, false, true}, true},
    };
    for (const auto &[conditions, locked] : cases)
        EXPECT_EQ(R::locked(conditions), locked) << conditions.phase.toStdString();
}

TEST(DictationDocumentRules, TheSummaryRowBelongsToThisDictation)
{
    const SavedTranscript none = HistoryRig::dictation(u"words"_s);
    const SavedTranscript stale = withSummary(u"words"_s, u"A summary"_s, false);
    const SavedTranscript fresh = withSummary(u"words"_s, u"A summary"_s, true);
    SavedItemState idle;
    // The fields read in order: stale, generating, button title, button enabled, error. The title
    // depends on a summary being there, not on its being current, so stale and fresh both say
    // "Update summary". A true last argument turns the button off.
    EXPECT_EQ(R::summaryRow(idle, none, false), (R::SummaryRow{false, false, u"Create summary"_s, true, std::nullopt}));
    EXPECT_EQ(R::summaryRow(idle, stale, false), (R::SummaryRow{true, false, u"Update summary"_s, true, std::nullopt}));
    EXPECT_EQ(R::summaryRow(idle, fresh, true), (R::SummaryRow{false, false, u"Update summary"_s, false, std::nullopt}));
    EXPECT_EQ(R::shownText(none, Tab::summary), QString());

    // Another dictation's summary in progress: no progress here, the button disabled.
    SavedItemState other;
    other.summarizingDictationID = QUuid::createUuid();
    other.dictationSummaryError = u"The summary could not be made."_s;
    // An error belongs to the dictation its ID names. This ID is not fresh.id, so the message must
    // not show up in fresh's row although it is set.
    other.dictationSummaryErrorID = other.summarizingDictationID;
    EXPECT_EQ(R::summaryRow(other, fresh, false), (R::SummaryRow{false, false, u"Update summary"_s, false, std::nullopt}));
    // With both IDs moved to fresh, the same state becomes this dictation's own, and the progress
    // and the message both appear.
    SavedItemState own = other;
    own.summarizingDictationID = fresh.id;
    own.dictationSummaryErrorID = fresh.id;
    const R::SummaryRow row = R::summaryRow(own, fresh, false);
    EXPECT_TRUE(row.generating);
    EXPECT_EQ(row.error, u"The summary could not be made."_s);
}

TEST(DictationDocumentRules, ActionsMenuAndTabRecord)
{
    SavedTranscript item = withSummary(u"Body words"_s, u"Short summary"_s, true);
    // The run starts at offset 0 and is 4 long, which makes "Body" bold.
    item.formatting = TextFormatting{{TextFormatting::Run{0, 4, true, false, false, 0}}};
    EXPECT_EQ(R::actions(item, Tab::transcript, false), (R::Actions{true, true, true, u"Copy transcript"_s}));
    EXPECT_EQ(R::actions(item, Tab::transcript, true), (R::Actions{true, false, true, u"Copy transcript"_s}))
        << "recording disables Edit, not Copy";
    // On the summary tab the first field drops while the second stays true: Edit is hidden there,
    // not disabled.
    EXPECT_EQ(R::actions(item, Tab::summary, false), (R::Actions{false, true, true, u"Copy summary"_s}));
    const SavedTranscript bare = HistoryRig::dictation(u"Body words"_s);
    // Without a summary that tab has no text to copy.
    EXPECT_FALSE(R::actions(bare, Tab::summary, false).copyEnabled);

    // The summary takes the transcript's place under the same ID, and the formatting has to go:
    // its offsets count in the transcript, and the run for "Body" would mark "Shor" in "Short
    // summary".
    const SavedTranscript record = R::tabRecord(item, Tab::summary);
    EXPECT_EQ(record.id, item.id);
    EXPECT_EQ(record.text, u"Short summary"_s);
    EXPECT_EQ(record.formatting, std::nullopt);
    EXPECT_EQ(R::tabRecord(item, Tab::transcript), item);

    // Folds each item's enabled state into its title, so that one list comparison covers order,
    // presence and state together.
    const auto titles = [](const QList<R::MenuItem> &items) {
        QStringList out;
        for (const R::MenuItem &i : items)
            out.append(i.title + (i.enabled ? QString() : u" (off)"_s));
        return out;
    };
    // The first list leaves the audio items out altogether, whereas the second keeps three entries
    // that are turned off and one, the audio export, that still works.
    EXPECT_EQ(titles(R::options(item, Tab::transcript, {true, false, true})), (QStringList{u"Continue dictation"_s, u"Export\u2026"_s}));
    EXPECT_EQ(titles(R::options(bare, Tab::summary, {false, true, false})),
              (QStringList{u"Continue dictation (off)"_s, u"Export\u2026 (off)"_s, u"Re-transcribe from audio\u2026 (off)"_s, u"Export audio\u2026"_s}));
}

TEST(DictationDocumentRules, StatusAndWordChanges)
{
    const SavedTranscript item = HistoryRig::dictation(u"words"_s);
    SavedItemState saved;
    // The message is already there, but a re-transcription of the same dictation is still running,
    // and progress wins until that ID is cleared.
    saved.retranscribeMessageID = item.id;
    saved.retranscribingID = item.id;
    saved.retranscribeMessage = u"Re-transcribed from audio."_s;
    EXPECT_EQ(R::status(saved, item).kind, R::Status::Kind::progress);
    saved.retranscribingID.reset();
    SavedTranscript previous = item;
    // Undo is offered only while the record it would restore has this dictation's ID; giving that
    // record a new ID below withdraws the offer but leaves the message.
    saved.retranscribeUndo = RetranscribeUndo{previous, 3};
    EXPECT_EQ(R::status(saved, item), (R::Status{R::Status::Kind::message, u"Re-transcribed from audio."_s, true}));
    saved.retranscribeUndo->previous.id = QUuid::createUuid();
    EXPECT_FALSE(R::status(saved, item).offersUndo) << "an undo offer of another dictation";
    saved.retranscribeMessageID = QUuid::createUuid();
    EXPECT_FALSE(R::showsStatus(saved, item));

    // Each piece after the first gets a leading space, so the pieces can be joined as they are:
    // "send it", " too" and " to" read "send it too to".
    const QList<R::ChangePiece> pieces = R::changes({{DiffPart::Op::same, u"send it"_s}, {DiffPart::Op::del, u"too"_s}, {DiffPart::Op::ins, u"to"_s}});
    EXPECT_EQ(pieces, (QList<R::ChangePiece>{{u"send it"_s, DiffPart::Op::same}, {u" too"_s, DiffPart::Op::del}, {u" to"_s, DiffPart::Op::ins}}));
    EXPECT_TRUE(R::changes({}).isEmpty());

    SavedTranscript original = item;
    // The raw text as the rig supplies it and an empty one both give nothing to compare; "wards"
    // against "words" does.
    EXPECT_FALSE(R::showsOriginal(original));
    original.rawText.clear();
    EXPECT_FALSE(R::showsOriginal(original));
    original.rawText = u"wards"_s;
    EXPECT_TRUE(R::showsOriginal(original));
}

// Finds a descendant by type and object name. A failed lookup is reported with EXPECT, because
// ASSERT can only be used in functions returning void; the printed name tells which widget was
// missing.
template<class W>
W *named(QWidget &root, const QString &name)
{
    W *found = root.findChild<W *>(name);
    EXPECT_TRUE(found) << name.toStdString();
    return found;
}

TEST(DictationDocumentView, ShowsTheTabsOfASavedDictation)
{
    HistoryRig r;
    // Each field switches on a part of the page checked below: the old digest the stale label, the
    // differing raw text the original recognition, the notice its own label, and the run a bold
    // "Send".
    SavedTranscript item = withSummary(u"Send the draft to Marta today"_s, u"A note about the draft"_s, false);
    item.rawText = u"send the drafts to marta today"_s;
    item.cleanupNotice = u"Filler words were removed."_s;
    item.formatting = TextFormatting{{TextFormatting::Run{0, 4, true, false, false, 0}}};
    item = r.seed(item);
    int edits = 0;
    DictationDocumentView view(r.model(), item, [&] { ++edits; });
    view.resize(720, 600);
    view.show();

    const QList<SelectableText *> detail = view.findChildren<SelectableText *>(u"history.detail"_s);
    ASSERT_EQ(detail.size(), 2);
    // The texts of both tabs share one object name, so visibility, not position in the list, picks
    // the one on the open tab.
    SelectableText *transcript = detail.at(0)->isVisible() ? detail.at(0) : detail.at(1);
    EXPECT_EQ(transcript->text(), RichTextValue::fromFormatting(item.text, item.formatting));
    EXPECT_TRUE(transcript->allowsCorrection);
    EXPECT_TRUE(named<WorkspaceLabel>(view, u"history.cleanup-notice"_s)->isVisible());
    EXPECT_TRUE(named<QWidget>(view, u"history.original-recognition"_s)->isVisible());
    EXPECT_FALSE(named<QWidget>(view, u"history.retranscribe-status"_s)->isVisible());
    named<QToolButton>(view, u"history.correct"_s)->click();
    EXPECT_EQ(edits, 1);

    // The word comparison, opened.
    for (QToolButton *b : view.findChildren<QToolButton *>())
        if (b->text() == u"Original recognition"_s)
            b->click();
    named<QCheckBox>(view, u"history.show-changes"_s)->click();
    EXPECT_TRUE(named<QTextEdit>(view, u"history.changes"_s)->isVisible());
    // "drafts" stands only in the raw text, since the corrected text has "draft". Finding it shows
    // that removed words are part of the comparison.
    EXPECT_TRUE(named<QTextEdit>(view, u"history.changes"_s)->toPlainText().contains(u"drafts"_s));

    // The summary tab: no formatting, no correction, the stale label, no Edit.
    view.setTab(Tab::summary);
    SelectableText *summary = detail.at(0)->isVisible() ? detail.at(0) : detail.at(1);
    EXPECT_EQ(summary->text(), RichTextValue(u"A note about the draft"_s, {}));
    EXPECT_FALSE(summary->allowsCorrection);
    EXPECT_TRUE(named<QWidget>(view, u"dictation.summary-stale"_s)->isVisible());
    EXPECT_FALSE(named<QToolButton>(view, u"history.correct"_s)->isVisible());
    EXPECT_FALSE(named<WorkspaceLabel>(view, u"history.cleanup-notice"_s)->isVisible());
    named<QToolButton>(view, u"transcript.copy"_s)->click();
    ASSERT_FALSE(r.rig.desktop->copied.isEmpty());
    EXPECT_EQ(r.rig.desktop->copied.last(), u"A note about the draft"_s);

    // "Continue dictation" from the summary tab goes back to the transcript.
    view.optionsMenu()->aboutToShow();
    // The action is looked up after aboutToShow, which is emitted by hand because the menu is
    // never opened here.
    QAction *continuing = view.optionsMenu()->findChild<QAction *>(u"history.continue"_s);
    ASSERT_TRUE(continuing);
    // A disabled action ignores trigger(). It is enabled by force because this step is about the
    // change of tab, not about when continuing is allowed.
    continuing->setEnabled(true);
    continuing->trigger();
    EXPECT_EQ(view.tab(), Tab::transcript);
    // Puts the phase back to idle whatever continuing did to it, so the next step starts from a
    // known state.
    r.model().setPhase(u"idle"_s);

    // While recording, Edit is disabled and Copy is not.
    r.model().setPhase(u"listening"_s);
    EXPECT_FALSE(named<QToolButton>(view, u"history.correct"_s)->isEnabled());
    EXPECT_TRUE(named<QToolButton>(view, u"transcript.copy"_s)->isEnabled());
    r.model().setPhase(u"idle"_s);

    // Narrow: the actions stack under the tabs.
    EXPECT_FALSE(view.headerStacked());
    // The width falls from 720 to 150, and the events are processed so that the layout has reacted
    // before the flag is read.
    view.resize(150, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.headerStacked());
}

} // namespace
