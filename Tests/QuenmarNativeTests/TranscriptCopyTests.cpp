#include "DictationSessionFixture.h"

#include "QuenmarCore/History/DictationRichText.h"
#include "QuenmarNative/Workspace/WorkspaceColor.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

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
    formatted.formatting = TextFormatting{{{0, 7, false, false, false, 1}}};
    EXPECT_TRUE(m.copy(formatted, false));
    EXPECT_EQ(r.desktop->copied.last(), u"Heading and body"_s);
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
    const Case cases[] = {
        {"other words", u"Words still coming"_s, u"An earlier refused dictation"_s, false},
        {"the same words", u"Café at noon"_s, u"Café at noon"_s, true},
        {"the same words composed otherwise", u"Cafe\u0301 at noon"_s, u"Café at noon"_s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SavedTranscript pending = dictation(c.pending);
        m.setPendingPersistence(pending);
        m.setPartial(c.live);
        m.copyCurrent();
        EXPECT_EQ(r.desktop->copied.last(), c.live);
        EXPECT_EQ(m.status(), u"Current transcript copied"_s);
        EXPECT_EQ(m.notebook().pendingPersistence.has_value(), !c.secured);
    }
    r.desktop->copyWorks = false;
    m.copyCurrent();
    EXPECT_EQ(m.error(), refused);
}

} // namespace
