/*
 * Checks the ways words get into the settings dictionary, as typed pairs, a pasted list or an
 * imported file, and also the suggestion card and the cloud language list. The logic classes work
 * on the state and model of one SettingsRig, while the import draft is mostly tested alone. An
 * import has a set order: open the draft, fill it by pasting, typing or loading with a token,
 * review it against the dictionary, then take the additions for that same dictionary and owner. A
 * changed dictionary or owner, or an edit during a read, breaks the chain, and the stale step then
 * yields nothing.
 */
#include "SettingsRig.h"

#include "QuenmarNative/Settings/Views/CloudSettingsView.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Settings/Views/DictionaryImportView.h"
#include "QuenmarNative/Settings/Views/DictionarySettings.h"
#include "QuenmarNative/Workspace/Views/SettingsPage.h"
#include "QuenmarNative/Settings/Views/VocabularySuggestions.h"

#include "QuenmarSync/SyncPreferences.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

using Format = DictionaryImportDraft::Format;

PhraseCorrection entry(const QString &spoken, const QString &written)
{
    return {QUuid::createUuid(), spoken, written};
}

// The file is closed, and so written out, when f goes out of scope, before the caller can use the
// path. The directory object must outlive the path, since it removes its contents when destroyed.
QString file(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The read's answer, or the sentence it failed with.
QString readOrSentence(const QString &path)
{
    // The prefix keeps a refusal from being taken for file contents in the comparisons. Other
    // exception types pass through and fail the test.
    try {
        return runUntilDone(DictionaryImportDraft::readFile(path));
    } catch (const NativeIssue &issue) {
        return u"refused: "_qs + issue.message();
    }
}

} // namespace

TEST(DictionarySettings, TypedPairsAreCheckedInOrder)
{
    SettingsRig s;
    DictionarySettingsLogic logic(s.state, false);
    s.edit([](NativeSettings &n) { n.dictionary = {entry(u"acme"_qs, u"ACME"_qs)}; });
    const QString longest(200, u'a');
    // Rows share one model, so accepted pairs stay for the rows after them. A no-break space
    // counts as empty, and 201 characters are refused where 200 pass. The duplicate key ignores
    // case, outer spaces and the full stop in acme., but not an inner space, so ac me is a new
    // phrase.
    const struct
    {
        QString spoken;
        QString written;
        std::optional<QString> refusal;
    } cases[] = {
        {u"   "_qs, u"x"_qs, DictionarySettingsLogic::bothNeeded},
        {u"x"_qs, u"\u00A0\n"_qs, DictionarySettingsLogic::bothNeeded},
        {longest + u"a", u"x"_qs, DictionarySettingsLogic::tooLong},
        {u"ACME"_qs, u"Acme Corp"_qs, DictionarySettingsLogic::duplicate},
        {u"acme."_qs, u"Acme Corp"_qs, DictionarySettingsLogic::duplicate}, // the key every import compares by
        {u"  Acme  "_qs, u"Acme Corp"_qs, DictionarySettingsLogic::duplicate},
        {u"ac me"_qs, u"Acme"_qs, std::nullopt},
        {longest, u" Long "_qs, std::nullopt},
        {u"  two  words  "_qs, u" Two Words"_qs, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spoken.left(20).toStdString());
        // The fields live in the shared state and addCorrection() reads them from there, so they
        // are set before each call and show afterwards whether it cleared them.
        s.state.spokenPhrase = c.spoken;
        s.state.writtenPhrase = c.written;
        const qsizetype before = s.model.settings().dictionary.size();
        EXPECT_EQ(logic.addCorrection(), !c.refusal);
        EXPECT_EQ(s.state.dictionaryError, c.refusal);
        if (c.refusal) {
            EXPECT_EQ(s.state.spokenPhrase, c.spoken); // the typed words stay for correction
            EXPECT_EQ(s.model.settings().dictionary.size(), before);
        } else {
            EXPECT_TRUE(s.state.spokenPhrase.isEmpty());
            EXPECT_TRUE(s.state.writtenPhrase.isEmpty());
            EXPECT_EQ(s.model.settings().dictionary.last().spoken, Text::trimmed(c.spoken));
            EXPECT_EQ(s.model.settings().dictionary.last().written, Text::trimmed(c.written));
            // Whatever was accepted still backs up.
            EXPECT_NO_THROW(SyncPreferences::fromSettings(s.model.settings()).validate());
        }
    }
    EXPECT_EQ(s.model.settings().dictionary.last().spoken, u"two  words"_qs); // inner spaces stay
}

TEST(DictionarySettings, AFullDictionaryRefusesAfterTheEmptyCheck)
{
    SettingsRig s;
    DictionarySettingsLogic logic(s.state, false);
    // Exactly 500 entries, so one more is refused. The written field is still empty at the first
    // call, and that is reported before the lack of room.
    s.edit([](NativeSettings &n) {
        for (int i = 0; i < 500; ++i)
            n.dictionary.append(entry(u"word %1"_qs.arg(i), u"Word %1"_qs.arg(i)));
    });
    s.state.spokenPhrase = u"new"_qs;
    EXPECT_FALSE(logic.addCorrection());
    EXPECT_EQ(s.state.dictionaryError, DictionarySettingsLogic::bothNeeded);
    s.state.writtenPhrase = u"New"_qs;
    EXPECT_FALSE(logic.addCorrection());
    EXPECT_EQ(s.state.dictionaryError, DictionarySettingsLogic::full);
    s.state.spokenPhrase.clear();
    EXPECT_FALSE(logic.addCorrection());
    EXPECT_EQ(s.state.dictionaryError, DictionarySettingsLogic::bothNeeded);
}

TEST(DictionarySettings, CardReusesRowsAndRemovesOnlyThatEntry)
{
    SettingsRig s;
    const PhraseCorrection a = entry(u"kube"_qs, u"Kubernetes"_qs);
    const PhraseCorrection b = entry(u"post gres"_qs, u"Postgres"_qs);
    s.edit([&](NativeSettings &n) { n.dictionary = {a, b}; });
    DictionarySettings card(s.state, false);
    // Counts rows created since the card was made, not rows on show: a third entry must bring it
    // to 3, where rebuilding the list would give 5.
    EXPECT_EQ(card.rowsMade(), 2);
    QTest::keyClicks(card.spokenField(), u"jay son"_qs);
    QTest::keyClicks(card.writtenField(), u"JSON"_qs);
    QTest::keyClick(card.writtenField(), Qt::Key_Return);
    SettingsRig::settle();
    ASSERT_EQ(s.model.settings().dictionary.size(), 3);
    EXPECT_EQ(card.rowsMade(), 3); // one new row; the others stay
    EXPECT_TRUE(card.spokenField()->text().isEmpty());

    // The accessible name holds the spoken phrase, which picks out the button of that one row.
    // Hidden buttons are passed over because a user could not press them.
    QAbstractButton *remove = nullptr;
    for (QAbstractButton *button : card.findChildren<QAbstractButton *>())
        if (button->accessibleName() == u"Remove correction for kube"_qs && !button->isHidden())
            remove = button;
    ASSERT_TRUE(remove);
    remove->click();
    SettingsRig::settle();
    ASSERT_EQ(s.model.settings().dictionary.size(), 2);
    EXPECT_EQ(s.model.settings().dictionary[0].id, b.id);
}

TEST(DictionaryImportDraft, PasteKeepsTheLimitAndTheTextOnRefusal)
{
    DictionaryImportDraft draft;
    draft.paste(u"ignored"_qs);
    EXPECT_TRUE(draft.text().isEmpty()); // closed: nothing happens
    draft.open();
    draft.chooseFormat(Format::csv);
    // The letter a is one byte in UTF-8, so this text is exactly at the limit, which counts bytes
    // and not characters.
    const QString exact(DictionaryImportDraft::maximumBytes, u'a');
    draft.paste(exact);
    EXPECT_EQ(draft.text(), exact);
    EXPECT_EQ(draft.format(), Format::text); // a paste always reads as words
    draft.chooseFormat(Format::json);
    draft.paste(exact + u"é"); // two bytes over
    EXPECT_EQ(draft.error(), DictionaryImportDraft::tooLarge);
    EXPECT_EQ(draft.text(), exact);
    EXPECT_EQ(draft.format(), Format::json);
    draft.paste(std::nullopt);
    EXPECT_EQ(draft.error(), DictionaryImportDraft::clipboardUnavailable);
}

TEST(DictionaryImportDraft, AdditionsNeedTheReviewedDictionaryAndOwner)
{
    const QUuid ada = QUuid::createUuid();
    const QList<PhraseCorrection> existing{entry(u"acme"_qs, u"ACME"_qs)};
    DictionaryImportDraft draft;
    // The owner comes first because a change of owner closes an open draft, as the end of this
    // test shows.
    draft.changeOwner(ada);
    draft.open();
    draft.update(u"Kubernetes\nACME\nPostgres"_qs);
    EXPECT_EQ(draft.takeAdditions(existing, ada), std::nullopt); // not reviewed
    draft.review(existing);
    ASSERT_TRUE(draft.preview());
    EXPECT_EQ(DictionaryImportPanel::summary(*draft.preview()), u"2 new entries · 1 duplicate skipped"_qs);
    EXPECT_EQ(draft.takeAdditions(existing, std::nullopt), std::nullopt); // another account
    EXPECT_TRUE(draft.preview());

    QList<PhraseCorrection> changed = existing;
    changed.append(entry(u"k8s"_qs, u"Kubernetes"_qs));
    // The dictionary must be the one that was reviewed, or the counts shown would no longer be
    // true. On a mismatch the preview is dropped but the text stays, so a new review is enough to
    // go on.
    EXPECT_EQ(draft.takeAdditions(changed, ada), std::nullopt);
    EXPECT_EQ(draft.error(), DictionaryImportDraft::dictionaryChanged);
    EXPECT_FALSE(draft.preview());
    EXPECT_FALSE(draft.text().isEmpty());

    draft.review(existing);
    // A successful take hands the entries over once, then empties and closes the draft. The two
    // entries get ids of their own, so one can later be removed without the other.
    const auto additions = draft.takeAdditions(existing, ada);
    ASSERT_TRUE(additions);
    ASSERT_EQ(additions->size(), 2);
    EXPECT_EQ((*additions)[0].written, u"Kubernetes"_qs);
    EXPECT_NE((*additions)[0].id, (*additions)[1].id);
    EXPECT_FALSE(draft.isOpen());
    EXPECT_TRUE(draft.text().isEmpty());

    draft.open();
    draft.update(u"ACME"_qs);
    draft.review(existing);
    EXPECT_EQ(DictionaryImportPanel::summary(*draft.preview()), u"0 new entries · 1 duplicate skipped"_qs);
    // A review with no new entries gives nullopt, not an empty list, and leaves the draft open.
    EXPECT_EQ(draft.takeAdditions(existing, ada), std::nullopt); // nothing to add
    draft.changeOwner(ada);
    EXPECT_TRUE(draft.isOpen()); // the same owner changes nothing
    draft.changeOwner(QUuid::createUuid());
    EXPECT_FALSE(draft.isOpen());
}

TEST(DictionaryImportDraft, ReadsOnlyRegularUtf8FilesUpToTheLimit)
{
    QTemporaryDir dir;
    const QByteArray exact(DictionaryImportDraft::maximumBytes, 'a');
    const QString fifo = dir.filePath(u"words.txt"_qs);
    // A named pipe with an ordinary .txt name, so the refusal must come from the kind of file and
    // not from the extension.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString deleted = file(dir, u"gone.txt"_qs, "x");
    QFile::remove(deleted);
    const QString refused = u"refused: Use a UTF-8 file of 128 KB or less."_qs;
    EXPECT_EQ(readOrSentence(file(dir, u"exact.txt"_qs, exact)).size(), exact.size());
    EXPECT_EQ(readOrSentence(file(dir, u"over.txt"_qs, exact + 'a')), refused);
    // In UTF-8 the byte E9 begins a sequence of three bytes and nothing follows it here, so the
    // text is invalid. It must be refused, not read with a replacement character.
    EXPECT_EQ(readOrSentence(file(dir, u"latin1.txt"_qs, "caf\xE9")), refused);
    EXPECT_EQ(readOrSentence(fifo), refused); // no writer: a blocking read would wait for ever
    // This device never reaches an end, so a read until end of file would not return.
    EXPECT_EQ(readOrSentence(u"/dev/zero"_qs), refused);
    EXPECT_EQ(readOrSentence(deleted), refused);
    EXPECT_EQ(readOrSentence(file(dir, u"words.csv"_qs, "spoken,written\nkube,Kubernetes\n")), u"spoken,written\nkube,Kubernetes\n"_qs);
}

TEST(DictionaryImportDraft, LoadingPicksTheFormatAndDropsStaleReads)
{
    QTemporaryDir dir;
    DictionaryImportDraft draft;
    draft.open();
    // The token ties a later load() to this selection. An edit or a cancel makes it stale, and the
    // answer of a stale read is dropped.
    std::optional<QUuid> token = draft.beginFileSelection();
    ASSERT_TRUE(token);
    // The extension is matched without regard to case, so CSV in capitals picks the csv format.
    runUntilDone(draft.load(file(dir, u"WORDS.CSV"_qs, "spoken,written\nkube,Kubernetes\n"), *token));
    EXPECT_EQ(draft.format(), Format::csv);
    EXPECT_FALSE(draft.busy());

    token = draft.beginFileSelection();
    runUntilDone(draft.load(file(dir, u"words.md"_qs, "x"), *token));
    EXPECT_EQ(draft.error(), DictionaryImportDraft::wrongType);
    EXPECT_EQ(draft.format(), Format::csv); // the text stays

    token = draft.beginFileSelection();
    // The .json ending is accepted, so this failure is about reading and not about the type.
    runUntilDone(draft.load(dir.filePath(u"missing.json"_qs), *token));
    EXPECT_EQ(draft.error(), DictionaryImportDraft::unreadable);

    // An edit while the file is read wins over its late answer.
    token = draft.beginFileSelection();
    // The third argument takes the place of the file reader, which lets the test act on the draft
    // in the middle of a read.
    QCoro::Task<> slow = draft.load(u"late.txt"_qs, *token, [&](QString) -> QCoro::Task<QString> {
        EXPECT_TRUE(draft.busy());
        draft.update(u"typed"_qs);
        EXPECT_FALSE(draft.busy());
        co_return u"from the file"_qs;
    });
    runUntilDone(std::move(slow));
    EXPECT_EQ(draft.text(), u"typed"_qs);

    // Cancel and reopen during a read: the first read's end leaves the second read busy.
    token = draft.beginFileSelection();
    std::optional<QUuid> second;
    QCoro::Task<> first = draft.load(u"first.txt"_qs, *token, [&](QString) -> QCoro::Task<QString> {
        draft.cancel();
        draft.open();
        second = draft.beginFileSelection();
        co_return u"first"_qs;
    });
    runUntilDone(std::move(first));
    EXPECT_TRUE(draft.text().isEmpty());
    EXPECT_EQ(draft.error(), std::nullopt);
    ASSERT_TRUE(second);
    runUntilDone(draft.load(file(dir, u"second.txt"_qs, "second"), *second)); // its token still holds
    EXPECT_EQ(draft.text(), u"second"_qs);
}

TEST(DictionarySettings, ImportAddAppendsTheReviewedWordsUnlessLocked)
{
    SettingsRig s;
    DictionarySettingsLogic logic(s.state, false);
    s.edit([](NativeSettings &n) { n.dictionary = {entry(u"acme"_qs, u"ACME"_qs)}; });
    logic.beginImport();
    DictionaryImportDraft &draft = s.model.dictionaryImport();
    ASSERT_TRUE(draft.isOpen());
    EXPECT_EQ(s.model.display().workspacePage, WorkspacePage::dictionary);
    EXPECT_FALSE(logic.state().importEnabled);
    draft.update(u"Kubernetes\nPostgres"_qs);
    draft.review(s.model.settings().dictionary);
    s.model.addSyncEditor(QUuid::createUuid()); // a synced editor is open: the import waits
    logic.importAdd();
    EXPECT_EQ(s.model.settings().dictionary.size(), 1);
    for (const QUuid &open : s.model.syncEditors())
        s.model.removeSyncEditor(open);
    // The blocked attempt left the draft and its review in place, so the same import now goes
    // through: 1 + 2 = 3 entries.
    logic.importAdd();
    ASSERT_EQ(s.model.settings().dictionary.size(), 3);
    EXPECT_EQ(s.model.settings().dictionary[2].written, u"Postgres"_qs);
    EXPECT_FALSE(draft.isOpen());
}

TEST(VocabularySuggestions, HeadingFollowsTheSwitchAndButtonsNeedTheirActions)
{
    SettingsRig s;
    VocabularySuggestionsLogic logic(s.state, VocabularySuggestionActions::ofModel(s.model));
    s.edit([](NativeSettings &n) { n.learnWordsAutomatically = true; });
    EXPECT_EQ(logic.state().heading, u"Waiting for your decision"_qs);
    logic.setLearnAutomatically(false);
    EXPECT_EQ(logic.state().heading, u"Suggested from your corrections"_qs);
    EXPECT_TRUE(logic.state().rows.isEmpty());
    EXPECT_TRUE(logic.state().canAccept);
    EXPECT_TRUE(logic.state().canDismiss);
    QList<QUuid> accepted;
    // Only the accept action is given. The empty dismiss action turns canDismiss off, so a button
    // with nothing behind it is not offered as usable.
    VocabularySuggestionsLogic wired(s.state, {[&](const QUuid &id) { accepted.append(id); }, {}});
    EXPECT_TRUE(wired.state().canAccept);
    EXPECT_FALSE(wired.state().canDismiss);
}

// Pictures of the settings page idle and while recording, and of the dictionary card with the
// import panel and its preview, written where QUENMAR_SCREENSHOT_DIR points; skipped otherwise.
TEST(SettingsPageScreenshots, IdleRecordingAndTheImportPreview)
{
    const QString shots = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR");
    if (shots.isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    SettingsRig s;
    s.edit([](NativeSettings &n) {
        n.dictionary = {entry(u"kube"_qs, u"Kubernetes"_qs), entry(u"post gres"_qs, u"PostgreSQL 16"_qs)};
    });
    // The height is set twice: first from heightForWidth, or the size hint if that gives nothing
    // above 0, then from the size hint again once the shown widget has been laid out at 760.
    // ASSERT_TRUE inside a lambda leaves only the lambda, so a picture that cannot be saved fails
    // the test but the next ones are still tried.
    const auto save = [&](QWidget &widget, const QString &name) {
        widget.resize(760, widget.heightForWidth(760) > 0 ? widget.heightForWidth(760) : widget.sizeHint().height());
        widget.show();
        SettingsRig::settle();
        widget.resize(760, widget.sizeHint().height());
        SettingsRig::settle();
        ASSERT_TRUE(widget.grab().save(shots + u'/' + name + u".png"));
    };
    {
        SettingsPage page(s.model, s.state);
        page.setAutoFillBackground(true);
        save(page, u"settings-page-idle"_qs);
        s.model.setPhase(u"listening"_qs);
        SettingsRig::settle();
        save(page, u"settings-page-recording"_qs);
        s.model.setPhase(u"idle"_qs);
    }
    DictionarySettings card(s.state, false);
    // A temporary is enough, because the draft it opens belongs to the model.
    DictionarySettingsLogic(s.state, false).beginImport();
    DictionaryImportDraft &draft = s.model.dictionaryImport();
    draft.update(u"Kubernetes\nDana O’Neil\nXJ-200\nPostgreSQL 16"_qs);
    draft.review(s.model.settings().dictionary);
    card.renderNow();
    save(card, u"settings-dictionary-import"_qs);
}

TEST(CloudSettings, LanguagesFollowTheLiveListAndTheQuery)
{
    SettingsRig s;
    CloudSettingsLogic logic(s.state);
    EXPECT_FALSE(logic.state().online);
    logic.setProvider(1);
    EXPECT_EQ(s.model.settings().speechProvider, SpeechProvider::openAI);
    CloudCardState state = logic.state();
    EXPECT_EQ(state.languageState, u"Auto-detect (default)"_qs);
    EXPECT_EQ(state.matches.size(), 62);
    EXPECT_FALSE(state.signedIn);
    // The query is trimmed and matched without case, inside names as well: Armenian is found
    // through the en in its middle. Submitting takes the first match, which is why hy is added.
    logic.setLanguageQuery(u" EN "_qs);
    ASSERT_FALSE(logic.state().matches.isEmpty());
    EXPECT_EQ(logic.state().matches.front().name, u"Armenian"_qs); // table order, name match
    logic.submitQuery();
    EXPECT_EQ(s.model.settings().cloudLanguageHints, QStringList{u"hy"_qs});
    EXPECT_TRUE(logic.languageQuery().isEmpty());
    logic.setLanguageQuery(u"zh"_qs);
    EXPECT_EQ(logic.state().matches.size(), 4);
    // hy is already chosen, so de and fr make three, the most allowed.
    logic.addLanguage(u"de"_qs);
    logic.addLanguage(u"fr"_qs);
    state = logic.state();
    EXPECT_FALSE(state.canAdd);
    EXPECT_EQ(state.hint, u"You can choose up to 3. Remove one to add another."_qs);
    // Stored hints may hold a code in capitals, a repeat or an unknown code. The card shows them
    // as they are and says that some are ignored, and removing de takes out both copies.
    s.edit([](NativeSettings &n) { n.cloudLanguageHints = {u"EN"_qs, u"de"_qs, u"de"_qs, u"xx"_qs}; });
    state = logic.state();
    EXPECT_TRUE(state.showIgnored);
    ASSERT_EQ(state.chosen.size(), 4); // shown as stored
    EXPECT_EQ(state.chosen[3].second, u"xx"_qs);
    logic.removeLanguage(u"de"_qs);
    EXPECT_EQ(s.model.settings().cloudLanguageHints, (QStringList{u"EN"_qs, u"xx"_qs}));
    logic.useAutoDetect();
    EXPECT_TRUE(s.model.settings().cloudLanguageHints.isEmpty());
    // A recording locks the card, so the next call must leave the provider chosen at the start.
    s.model.setPhase(u"listening"_qs);
    EXPECT_TRUE(logic.state().locked);
    logic.setProvider(0);
    EXPECT_EQ(s.model.settings().speechProvider, SpeechProvider::openAI); // locked: unchanged
}
