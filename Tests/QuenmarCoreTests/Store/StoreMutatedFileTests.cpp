/*
 * Damages an encoded store document in random ways and checks how the store reacts to each copy.
 * Every round writes one copy into a fresh profile, opens it, reads it through
 * readAssistantHistory, and then compares the file with the bytes written.
 */
#include "StoreTesting.h"

#include <random>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

// Damaged copies of a sound store file, made the way disks, editors and sync tools damage them.
QByteArray mutated(const QByteArray &sound, std::mt19937 &random)
{
    QByteArray bytes = sound;
    // Picks an index from 0 to size - 1, so the size must be at least 1.
    const auto at = [&](qsizetype size) { return qsizetype(std::uniform_int_distribution<qsizetype>(0, size - 1)(random)); };
    switch (random() % 5) {
    case 0:
        bytes.truncate(at(bytes.size()));
        break;
    case 1:
        // The random byte may equal the old one, so a copy can come out undamaged.
        bytes[at(bytes.size())] = char(random() % 256);
        break;
    case 2: {
        static const char *const tokens[] = {"\"", "[", "{", "null", "-", "1e999", "\"\\u", ",", "true"};
        bytes.insert(at(bytes.size()), tokens[random() % std::size(tokens)]);
        break;
    }
    case 3: {
        const qsizetype from = at(bytes.size());
        bytes.insert(at(bytes.size()), bytes.mid(from, qsizetype(random() % 200)));
        break;
    }
    default:
        bytes.remove(at(bytes.size()), qsizetype(random() % 40) + 1);
        break;
    }
    return bytes;
}

TEST(StoreHostileFiles, DamagedFilesAreRefusedWithTheirSentenceAndLeftAsTheyAre)
{
    StoreDocument d = document();
    d.assistantAccess = true;
    const QByteArray sound = d.encode();
    const QString unreadable = u"Native history could not be read. Your original store.json is preserved: "_s;

    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20261229);
    int refused = 0;
    for (int round = 0; round < 150; ++round) {
        const QByteArray bytes = mutated(sound, random);
        Profile profile;
        makeFolder(profile.path);
        writeFile(profile.file(), bytes);
        // Opening may succeed, as some damage still leaves a readable document. Only a refusal
        // must carry the sentence.
        try {
            openStore(profile.path);
        } catch (const Error &error) {
            ++refused;
            EXPECT_TRUE(error.localizedDescription().startsWith(unreadable)) << round << ": " << error.localizedDescription().toStdString();
        }
        try {
            NativeStore::readAssistantHistory(profile.path);
        } catch (const Error &error) {
            EXPECT_FALSE(error.localizedDescription().isEmpty()) << round;
        }
        // This holds whether or not the open succeeded: opening must not rewrite the file.
        EXPECT_EQ(readFile(profile.file()), bytes) << round;
        EXPECT_TRUE(temporaryFiles(profile.path).isEmpty()) << round;
    }
    EXPECT_GT(refused, 100) << "most damage is noticed";
}

} // namespace
