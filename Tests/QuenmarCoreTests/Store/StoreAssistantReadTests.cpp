/*
 * Reads a saved profile through the static NativeStore::readAssistantHistory, with no store
 * opened, and pins down which sentence or exception each fault of the folder, the file or the
 * document produces. Every test fills its own Profile folder with encoded bytes and then reads it.
 * The folder is judged before the file and the file before its contents, so a test has to put one
 * layer right before it can probe the next. The reader has to leave the folder mode and the file
 * bytes as it found them.
 */
#include "StoreTesting.h"

#include <QuenmarCore/Support/JsonCoding.h>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

const QString folderSentence = u"Open Quenmar and enable saved-history access in Integrations."_s;
const QString unavailable = u"Saved history is unavailable. Open Quenmar and check Integrations."_s;
const QString notPrivate = u"Saved history is unavailable or exceeds the supported size."_s;
const QString unsupported = u"Saved history is unsupported."_s;

StoreDocument allowed()
{
    StoreDocument d = document();
    d.assistantAccess = true;
    return d;
}

TEST(AssistantRead, ReturnsEveryRecordNewestFirst)
{
    Profile profile;
    makeFolder(profile.path);
    writeFile(profile.file(), allowed().encode());
    EXPECT_EQ(NativeStore::readAssistantHistory(profile.path), allowed().history);
}

TEST(AssistantRead, FolderAndFileChecks)
{
    Profile profile;
    EXPECT_EQ(assistantFailure(profile.path), folderSentence);
    // There is no file yet, so getting the folder sentence here shows that the folder's mode is
    // judged before the file is looked for.
    makeFolder(profile.path, 0750);
    EXPECT_EQ(assistantFailure(profile.path), folderSentence) << "never tightened here";
    EXPECT_EQ(modeOf(profile.path), 0750u);
    ASSERT_EQ(::chmod(profile.path.toLocal8Bit().constData(), 0700), 0);
    EXPECT_EQ(assistantFailure(profile.path), unavailable);

    const QString link = profile.root.path() + u"/link"_s;
    ASSERT_TRUE(QFile::link(profile.path, link));
    EXPECT_EQ(assistantFailure(link), folderSentence);

    const QString elsewhere = profile.root.path() + u"/elsewhere.json"_s;
    writeFile(elsewhere, allowed().encode());
    ASSERT_TRUE(QFile::link(elsewhere, profile.file()));
    EXPECT_EQ(assistantFailure(profile.path), unavailable);
    // Removing the path takes away the link, not its target, so the next write creates a regular
    // file and its mode alone is under test.
    ASSERT_TRUE(QFile::remove(profile.file()));

    writeFile(profile.file(), allowed().encode(), 0644);
    EXPECT_EQ(assistantFailure(profile.path), notPrivate);
    ASSERT_EQ(::chmod(profile.file().toLocal8Bit().constData(), 0600), 0);
    // The mode is back to 0600, so growing the file to one byte past the limit leaves its size as
    // the reason for the refusal.
    ASSERT_EQ(::truncate(profile.file().toLocal8Bit().constData(), StoreDocument::maximumBytes + 1), 0);
    EXPECT_EQ(assistantFailure(profile.path), notPrivate);
}

TEST(AssistantRead, DocumentChecks)
{
    StoreDocument off = document();
    StoreDocument duplicate = allowed();
    duplicate.history.append(duplicate.history.first());
    StoreDocument invalid = allowed();
    invalid.history.first().duration = -1;
    const QByteArray sound = allowed().encode();
    // Where several faults meet, the first of the whole read's checks decides, wherever each stands.
    StoreDocument offAndInvalid = invalid;
    offAndInvalid.assistantAccess = false;
    StoreDocument duplicateAndInvalid = duplicate;
    duplicateAndInvalid.history.first().duration = -1;
    QByteArray invalidThenUndecodable = invalid.encode();
    // The search text is 8 characters long, so the insertion lands right after the colon and turns
    // "title":"A" into "title":5,"x":"A". The JSON stays well-formed, but that title is now a
    // number and cannot decode.
    invalidThenUndecodable.insert(invalidThenUndecodable.lastIndexOf("\"title\":") + 8, "5,\"x\":");
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString expected; // empty: a decoding failure
    } cases[] = {
        {"switch off", off.encode(), u"Assistant access is off. Enable saved-history access in Quenmar → Integrations."_s},
        {"version 18", withVersion(sound, 18), unsupported},
        {"version 0", withVersion(sound, 0), unsupported},
        {"duplicate ids", duplicate.encode(), unsupported},
        {"invalid record", invalid.encode(), u"Transcript data is invalid. Copy your words before restarting."_s},
        {"switch off and an invalid record", offAndInvalid.encode(), u"Assistant access is off. Enable saved-history access in Quenmar → Integrations."_s},
        {"duplicate ids and an invalid record", duplicateAndInvalid.encode(), unsupported},
        {"an invalid record, then one that does not decode", invalidThenUndecodable, {}},
        {"truncated", sound.left(sound.size() - 10), {}},
        {"type confused", R"({"version":17,"settings":[],"history":[]})", {}},
        {"deeply nested", QByteArray(1000, '[') + QByteArray(1000, ']'), {}},
    };
    for (const auto &c : cases) {
        Profile profile;
        makeFolder(profile.path);
        writeFile(profile.file(), c.bytes);
        if (c.expected.isEmpty()) {
            // Undecodable bytes surface as a DecodingError rather than as a sentence, so these
            // cases call the reader directly instead of going through assistantFailure.
            EXPECT_THROW(NativeStore::readAssistantHistory(profile.path), DecodingError) << c.name;
        } else {
            EXPECT_EQ(assistantFailure(profile.path), c.expected) << c.name;
        }
        // Holds for refused and undecodable files alike: a failed read must not repair, migrate or
        // replace what is on disk.
        EXPECT_EQ(readFile(profile.file()), c.bytes) << c.name;
    }
}

TEST(AssistantRead, VersionFifteenClearsImportedChannelsButLeavesTheFile)
{
    Profile profile;
    makeFolder(profile.path);
    StoreDocument d = allowed();
    d.history.first().imported = true;
    d.history.first().learningBaseline.reset();
    // The record is set up as imported, without a baseline and with a remote base checkpointed
    // under its id. In a version 15 file the channel of such a record is dropped from the result,
    // while the bytes stay at version 15.
    d.backup.checkpoints.insert(Json::uuidText(d.history.first().id), {.remoteBase = QByteArray("base")});
    const QByteArray bytes = withVersion(d.encode(), 15);
    writeFile(profile.file(), bytes);
    const QList<SavedTranscript> history = NativeStore::readAssistantHistory(profile.path);
    EXPECT_FALSE(history.first().segments.first().channel.has_value());
    EXPECT_EQ(readFile(profile.file()), bytes);
}

} // namespace
