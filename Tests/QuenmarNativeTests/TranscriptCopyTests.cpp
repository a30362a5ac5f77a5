/*
 * Checks how transcripts leave the program by clipboard and by file, driving AppModel on a
 * SessionRig whose desktop and dialogs are fakes. Each test builds records with dictation(), calls
 * copy, copyCurrent or exportTranscript, and compares what the fakes or the disk received with the
 * model's status and error. The state that links the tests is pendingPersistence, the transcript
 * still waiting to be stored. A successful copy or export of that transcript clears it, while a
 * refused, cancelled or unrelated one must leave it alone.
 */
#include "DictationSessionFixture.h"

#include "QuenmarCore/History/DictationRichText.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "NativeFakes.h"

#include <QFile>
#include <QTemporaryDir>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// The raw text differs from the final text, for example "raw Plain words" against "Plain words",
// so a copy that took the wrong one would show. Each record gets a new id.
SavedTranscript dictation(const QString &text)
{
    SavedTranscript record;
    record.id = QUuid::createUuid();
    record.mode = CaptureMode::dictation;
    record.text = text;
    record.rawText = u"raw "_s + text;
    return record;
}

const QString refused = u"The clipboard could not accept your transcript. Export it before quitting."_s;

TEST(TranscriptCopy, FormattedDictationsTravelAsPlainTextAndRichTextInOneItem)
{
    SessionRig r;
    AppModel &m = r.model();
    SavedTranscript plain = dictation(u"Plain words"_s);
    EXPECT_TRUE(m.copy(plain, true)); // raw plays no part for a dictation
    EXPECT_EQ(r.desktop->copied, QStringList{u"Plain words"_s});
    EXPECT_TRUE(r.desktop->copiedRtf.isEmpty());
    EXPECT_EQ(m.status(), u"Transcript copied"_s);

    SavedTranscript formatted = dictation(u"Heading and body"_s);
    // The run's 0 and 7 match the seven letters of "Heading". Having a run at all is what
    // separates this record from the plain one.
    formatted.formatting = TextFormatting{{{0, 7, false, false, false, 1}}};
    EXPECT_TRUE(m.copy(formatted, false));
    EXPECT_EQ(r.desktop->copied.last(), u"Heading and body"_s);
    // Two copies have been made by now but only one rich text, so the plain dictation added none.
    ASSERT_EQ(r.desktop->copiedRtf.size(), 1);
    EXPECT_EQ(r.desktop->copiedRtf.first(),
              DictationRichText::rtf({formatted.text, formatted.formatting}, WorkspaceColor::inkNS.light));

    r.desktop->copyWorks = false;
    EXPECT_FALSE(m.copy(formatted, false));
    EXPECT_EQ(m.error(), refused);
}

TEST(TranscriptCopy, OnlyTheVeryPendingTranscriptIsSecuredByACopy)
{
    SessionRig r;
    AppModel &m = r.model();
    const SavedTranscript saved = dictation(u"First part."_s);
    // A continuation the store refused keeps the saved original's id with more words.
    SavedTranscript continuation = saved;
    continuation.text = u"First part. And the rest."_s;
    m.setPendingPersistence(continuation);

    // The saved original shares its id with the pending continuation but lacks the words "And the
    // rest.", so a match on the id alone would wrongly clear the pending one.
    EXPECT_TRUE(m.copy(saved, false));
    EXPECT_EQ(m.notebook().pendingPersistence, continuation) << "copying the saved original kept nothing safe";
    r.desktop->copyWorks = false;
    EXPECT_FALSE(m.copy(continuation, false));
    EXPECT_EQ(m.notebook().pendingPersistence, continuation) << "a refused copy secured nothing";
    r.desktop->copyWorks = true;
    EXPECT_TRUE(m.copy(continuation, false));
    EXPECT_FALSE(m.notebook().pendingPersistence);
}

TEST(TranscriptCopy, TheLiveWordsSecureOnlyAPendingTranscriptOfTheSameText)
{
    SessionRig r;
    AppModel &m = r.model();
    const QString status = m.status();
    m.copyCurrent(); // nothing live: no sentence either way
    EXPECT_TRUE(r.desktop->copied.isEmpty());
    EXPECT_EQ(m.status(), status);
    EXPECT_EQ(m.error(), std::nullopt);

    struct Case
    {
        const char *name;
        QString live;
        QString pending;
        bool secured;
    };
    // In the last case the live text spells é as e plus a combining accent. The two strings differ
    // in code units but are canonically equal, so they must count as the same words.
    const Case cases[] = {
        {"other words", u"Words still coming"_s, u"An earlier refused dictation"_s, false},
        {"the same words", u"Café at noon"_s, u"Café at noon"_s, true},
        {"the same words composed otherwise", u"Cafe\u0301 at noon"_s, u"Café at noon"_s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SavedTranscript pending = dictation(c.pending);
        // Set again on each pass, because a case that secures the transcript leaves nothing
        // pending for the next one.
        m.setPendingPersistence(pending);
        m.setPartial(c.live);
        m.copyCurrent();
        // The clipboard gets the live words exactly as they were composed; only the comparison
        // with the pending text overlooks the difference.
        EXPECT_EQ(r.desktop->copied.last(), c.live);
        EXPECT_EQ(m.status(), u"Current transcript copied"_s);
        EXPECT_EQ(m.notebook().pendingPersistence.has_value(), !c.secured);
    }
    // The partial text of the last case is still live, so copyCurrent has something for the
    // clipboard to refuse.
    r.desktop->copyWorks = false;
    m.copyCurrent();
    EXPECT_EQ(m.error(), refused);
}

// A file that cannot be opened reads as empty, so a missing export shows up as a failed
// comparison.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TranscriptExport, RichTextWhenFormattedElseMarkdownUnderTheIdentifiersName)
{
    // The test shares ownership of the fake with the services, so it can change the dialog's
    // answers after the rig is built.
    auto dialogs = std::make_shared<FakeDialogs>();
    SessionRig r(true, [&](Services &s) { s.dialogs = dialogs; });
    AppModel &m = r.model();
    QTemporaryDir folder;
    SavedTranscript plain = dictation(u"Plain words"_s);
    // A fixed id makes the suggested name predictable: its first eight digits, 5a2c91e0, become
    // Quenmar-5A2C91E0.md.
    plain.id = QUuid(u"5a2c91e0-1b2c-4d3e-8f40-123456789abc"_s);
    SavedTranscript formatted = dictation(u"Heading and body"_s);
    formatted.formatting = TextFormatting{{{0, 7, false, false, false, 1}}};
    m.setPendingPersistence(formatted);

    dialogs->savePath = folder.filePath(u"plain.md"_s);
    runUntilDone(m.exportTranscript(plain, true, false));
    EXPECT_EQ(dialogs->saveNames.last(), u"Quenmar-5A2C91E0.md"_s);
    EXPECT_EQ(dialogs->saveFilters.last(), QStringList{u"Markdown (*.md)"_s});
    // The expected text comes from exportMarkdown with the same two flags, so this checks what was
    // written, not how the Markdown looks.
    EXPECT_EQ(contents(folder.filePath(u"plain.md"_s)), TranscriptCleanup::exportMarkdown(plain, true, false).toUtf8());
    EXPECT_EQ(m.status(), u"Transcript exported"_s);
    EXPECT_EQ(m.notebook().pendingPersistence, formatted) << "another transcript's export secured the pending one";

    // Formatting makes it a rich-text file of the final text, whatever includeOriginal says.
    dialogs->savePath = folder.filePath(u"formatted.rtf"_s);
    runUntilDone(m.exportTranscript(formatted, true, false));
    EXPECT_TRUE(dialogs->saveNames.last().endsWith(u".rtf"_s));
    EXPECT_EQ(dialogs->saveFilters.last(), QStringList{u"Rich text (*.rtf)"_s});
    EXPECT_EQ(contents(folder.filePath(u"formatted.rtf"_s)),
              DictationRichText::rtf({formatted.text, formatted.formatting}, WorkspaceColor::inkNS.light));
    EXPECT_FALSE(m.notebook().pendingPersistence);
}

TEST(TranscriptExport, GuardsCancelsAndWriteFailures)
{
    auto dialogs = std::make_shared<FakeDialogs>();
    SessionRig r(true, [&](Services &s) { s.dialogs = dialogs; });
    AppModel &m = r.model();
    QTemporaryDir folder;
    const SavedTranscript plain = dictation(u"Plain words"_s);
    m.setPendingPersistence(plain);

    // Another panel open: nothing asked, nothing said.
    dialogs->open = true;
    runUntilDone(m.exportTranscript(plain, false, false));
    EXPECT_TRUE(dialogs->saveNames.isEmpty());
    dialogs->open = false;

    // A cancel, or the application hidden while the panel was up, writes nothing.
    dialogs->savePath = std::nullopt;
    runUntilDone(m.exportTranscript(plain, false, false));
    dialogs->savePath = folder.filePath(u"hidden.md"_s);
    // The hook runs while the fake panel is up. The panel still returns a path, so only the hidden
    // state can stop the write.
    dialogs->whileOpen = [&] { m.setHidden(true); };
    runUntilDone(m.exportTranscript(plain, false, false));
    EXPECT_FALSE(QFile::exists(folder.filePath(u"hidden.md"_s)));
    dialogs->whileOpen = {};
    m.setHidden(false);
    // The cancelled and the hidden export each asked for a name; the call made while another panel
    // was open did not.
    EXPECT_EQ(dialogs->saveNames.size(), 2);

    // A folder that is not there: the failure's sentence, and the transcript stays pending.
    dialogs->savePath = folder.filePath(u"missing/folder/t.md"_s);
    // The export does not create missing folders, so opening the file fails and the error path
    // runs.
    runUntilDone(m.exportTranscript(plain, false, false));
    // An assertion and not an expectation, because the next line dereferences the error.
    ASSERT_TRUE(m.error());
    EXPECT_TRUE(m.error()->startsWith(u"The transcript could not be saved to "_s)) << m.error()->toStdString();
    EXPECT_EQ(m.notebook().pendingPersistence, plain);
}

} // namespace
