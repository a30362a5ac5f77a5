/*
 * Records are written through DiagnosticsLog into a profile folder and read back as lines of JSON.
 * The tests pin the exact form of a line, which identifiers and error domains appear in clear, and
 * how the log file and its salt are kept on disk. State builds up between calls: records are
 * appended to one file, the paste count grows per session within a log object, and the salt
 * outlives the object. The order of calls in a test therefore decides what it expects.
 */
#include "StoreTesting.h"

#include <QuenmarCore/Store/DiagnosticsLog.h>
#include <QuenmarCore/Support/JsonCoding.h>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

// Must stay outside 0x500 to 0x53F, the ids that the rotation test uses for its 64 other sessions.
const QUuid session = RecordFixtures::uuid(0x77);

// Splitting text that ends in a newline yields an empty last piece, which is dropped; an empty
// file gives no lines. Just one piece is removed, so a blank line elsewhere would still be
// counted.
QList<QByteArray> lines(const QString &path)
{
    QList<QByteArray> result = readFile(path).split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

TEST(DiagnosticsLog, RecordsAreSortedCompactLinesWithoutText)
{
    Profile profile;
    // A fixed clock makes whole lines comparable. The fraction .1234 is written as .123, in
    // milliseconds.
    DiagnosticsLog log(profile.path, 1'000'000, [] { return Date::fromUnixSeconds(1797750170.1234); });
    log.shortcutReadiness(DiagnosticsShortcutReason::secureInput, true, 2, true, false, false, true, true, true, true);
    // A paste that was not dispatched leaves the session's count at 0; the two dispatched ones
    // after it bring the count to 1 and then 2.
    log.paste(session, std::nullopt, 12, DiagnosticsPasteResult::notDispatched, false);
    log.paste(session, u"com.apple.TextEdit"_s, 12, DiagnosticsPasteResult::dispatched, true, 40, 3);
    log.paste(session, u"org.gnome.gedit"_s, 12, DiagnosticsPasteResult::dispatched, true);
    log.persistence(session, false, DiagnosticsError{u"NSPOSIXErrorDomain"_s, 28}, RecordFixtures::uuid(5), true);
    log.persistence(session, true, std::nullopt, RecordFixtures::uuid(5), false);

    const QList<QByteArray> written = lines(log.path());
    ASSERT_EQ(written.size(), 6);
    EXPECT_EQ(written[0], R"({"accessibilityTrusted":true,"carbonRegistrations":2,"displayAwake":true,"event":"shortcut.readiness",)"
                          R"("globalMonitor":true,"localMonitor":false,"reason":"secureInput","screenLocked":false,)"
                          R"("secureInput":true,"sessionActive":true,"systemAwake":true,"t":"2026-12-20T07:02:50.123Z"})");
    const QByteArray id = Json::uuidText(session).toLatin1();
    EXPECT_EQ(written[1], R"({"bundleID":"none","event":"dictation.paste","insertedLength":12,"result":"not-dispatched","session":")" + id
                              + R"(","sessionPasteDispatches":0,"t":"2026-12-20T07:02:50.123Z"})");
    // One fragment can span three fields because keys are sorted: axReads, bundleID, dispatchMs.
    EXPECT_TRUE(written[2].contains(R"("axReads":3,"bundleID":"com.apple.TextEdit","dispatchMs":40,)"));
    EXPECT_TRUE(written[2].contains(R"("sessionPasteDispatches":1,)"));
    EXPECT_TRUE(written[3].contains(R"("sessionPasteDispatches":2,)"));
    // Timing left out of the call leaves its key out of the line, unlike a missing bundle
    // identifier or error, which is written as none.
    EXPECT_FALSE(written[3].contains("dispatchMs"));
    EXPECT_FALSE(written[3].contains("gedit"));
    EXPECT_TRUE(written[4].contains(R"("errorCode":"NSPOSIXErrorDomain.28")"));
    EXPECT_TRUE(written[5].contains(R"("errorCode":"none")"));
    EXPECT_EQ(modeOf(log.path()), 0600u);
}

TEST(DiagnosticsLog, IdentifiersAndErrorDomains)
{
    Profile profile;
    DiagnosticsLog log(profile.path, 1'000'000);
    // Four characters plus 92 make 96, the longest identifier accepted; the next row adds one more
    // and is invalid.
    const QString valid96 = u"org."_s + QString(92, u'a');
    const struct
    {
        QString identifier;
        const char *expected; // "h:" means a pseudonym
    } cases[] = {
        {valid96, "h:"},
        {valid96 + u'a', "invalid"},
        {u"word"_s, "invalid"},
        {u"org.example app"_s, "invalid"},
        {u"org.exämple"_s, "invalid"},
        {QString(), "invalid"},
        {u"com.apple.Safari"_s, "com.apple.Safari"},
        {u"com.halvist.quenmar.helper"_s, "com.halvist.quenmar.helper"},
        {u"com.halvist.quenmarx"_s, "h:"},
    };
    for (const auto &c : cases) {
        const QString field = log.bundleField(c.identifier);
        // A pseudonym depends on the profile's salt, so only its form is checked: h: and 16 more
        // characters, 18 in all.
        if (QByteArray(c.expected) == "h:") {
            EXPECT_EQ(field.size(), 18) << c.identifier.toStdString();
            EXPECT_TRUE(field.startsWith(u"h:"_s)) << c.identifier.toStdString();
        } else {
            EXPECT_EQ(field, QString::fromUtf8(c.expected)) << c.identifier.toStdString();
        }
    }

    // An unlisted domain becomes other but keeps its code, negative ones included. Domains follow
    // a different rule from bundle identifiers: com.halvist.quenmarx is written in full here, yet
    // became a pseudonym above.
    const struct
    {
        DiagnosticsError error;
        const char *expected;
    } errors[] = {
        {{u"Domain"_s, 5}, "\"errorCode\":\"other.5\""},
        {{u"org.example.errors"_s, -3}, "\"errorCode\":\"other.-3\""},
        {{u"com.halvist.quenmarx"_s, 1}, "\"errorCode\":\"com.halvist.quenmarx.1\""},
    };
    for (const auto &e : errors)
        log.persistence(session, false, e.error, session, true);
    const QList<QByteArray> written = lines(log.path());
    ASSERT_EQ(written.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(written[i].contains(errors[i].expected)) << written[i].constData();
}

TEST(DiagnosticsLog, SaltIsKeptOrRenewed)
{
    Profile profile;
    makeFolder(profile.path);
    const QString salt = profile.path + u"/diagnostics.salt"_s;
    writeFile(salt, QByteArray(32, 's'));
    const QString kept = DiagnosticsLog(profile.path, 1'000'000).bundleField(u"org.example.app"_s);
    // A second log object gives the same pseudonym, so the result comes from the salt on disk and
    // not from memory.
    EXPECT_EQ(DiagnosticsLog(profile.path, 1'000'000).bundleField(u"org.example.app"_s), kept);
    EXPECT_EQ(readFile(salt), QByteArray(32, 's'));

    // These lengths lie on either side of the accepted 32. Cutting 33 bytes down to 32 would give
    // the old pseudonym again, so the inequality shows that a new salt is made instead.
    for (int size : {31, 33}) {
        writeFile(salt, QByteArray(size, 's'));
        EXPECT_NE(DiagnosticsLog(profile.path, 1'000'000).bundleField(u"org.example.app"_s), kept) << size;
        EXPECT_EQ(readFile(salt).size(), 32) << size;
        EXPECT_EQ(modeOf(salt), 0600u);
    }
}

TEST(DiagnosticsLog, RotatesAtTheLimitAndCapsSessions)
{
    Profile profile;
    makeFolder(profile.path);
    DiagnosticsLog log(profile.path, 1'000'000);
    // One byte under the limit. The size is checked before a record is written, so the first
    // record is still appended and carries the file past 1,000,000; the second call finds it too
    // large, moves it to diagnostics.1.jsonl and starts a new file.
    writeFile(log.path(), QByteArray(999'999, 'x'));
    log.release(session, true);
    EXPECT_GT(QFileInfo(log.path()).size(), 999'999);
    EXPECT_FALSE(QFile::exists(profile.path + u"/diagnostics.1.jsonl"_s));
    log.release(session, false);
    EXPECT_EQ(lines(log.path()).size(), 1);
    EXPECT_TRUE(lines(log.path())[0].contains(R"("tap":false)"));
    EXPECT_GE(QFileInfo(profile.path + u"/diagnostics.1.jsonl"_s).size(), 1'000'000);
    EXPECT_EQ(modeOf(log.path()), 0600u);

    // Gives 64 other sessions a count first. A session that arrives after them must still be
    // counted from its start, reaching 2 after two pastes.
    for (int i = 0; i < 64; ++i)
        log.paste(RecordFixtures::uuid(0x500 + i), std::nullopt, 1, DiagnosticsPasteResult::dispatched, true);
    log.paste(session, std::nullopt, 1, DiagnosticsPasteResult::dispatched, true);
    log.paste(session, std::nullopt, 1, DiagnosticsPasteResult::dispatched, true);
    EXPECT_TRUE(lines(log.path()).last().contains(R"("sessionPasteDispatches":2,)"));
}

} // namespace
