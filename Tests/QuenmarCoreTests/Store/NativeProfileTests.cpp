/*
 * Two steps that settle where a profile lives are tested: choosing the service origin and data
 * folder, and copying a previous profile into the new place. The first part compares strings
 * computed from an environment map and an origin. The second works on real files under a temporary
 * directory, where an import builds a hidden folder beside the profile and then renames it into
 * place. Its tests look for that hidden folder afterwards, as none may remain after success or
 * failure.
 */
#include "StoreTesting.h"

#include <QuenmarCore/Store/NativeProfile.h>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

const QString support = u"/home/ada/.local/share"_s;

QString production()
{
    return u"https://"_s + NativeProfile::productWebHost();
}

// The flag decides whether the environment variable is heeded. When true, the variable is passed
// over in favour of the given origin. When false, its mere presence settles the result, and the
// given origin and then the local address are used only without it.
TEST(NativeProfile, ServiceOrigin)
{
    const NativeProfile::Environment set{{u"QUENMAR_API_ORIGIN"_s, u""_s}};
    EXPECT_EQ(NativeProfile::serviceOrigin(set, true, u"https://b"_s), u"https://b"_s);
    EXPECT_EQ(NativeProfile::serviceOrigin(set, true, std::nullopt), QString());
    EXPECT_EQ(NativeProfile::serviceOrigin(set, false, u"https://b"_s), QString()) << "set, whatever its value";
    EXPECT_EQ(NativeProfile::serviceOrigin({}, false, u"https://b"_s), u"https://b"_s);
    EXPECT_EQ(NativeProfile::serviceOrigin({}, false, std::nullopt), u"http://127.0.0.1:8513"_s);
}

TEST(NativeProfile, ChoosingTheFolder)
{
    const NativeProfile named(support, {{u"QUENMAR_NATIVE_DATA_DIR"_s, u"/tmp/p/"_s}}, production());
    EXPECT_EQ(named.directory, u"/tmp/p"_s);
    // The folder loses its trailing slash, but the credential scope keeps the text exactly as
    // given, so the two are not interchangeable.
    EXPECT_EQ(named.credentialScope, u"/tmp/p/"_s);
    EXPECT_FALSE(named.allowsLegacyMigration);

    // Three spellings of one origin, since 443 is the default port of https. They share one
    // folder, have no credential scope and are the only ones here that allow migration.
    for (const QString &origin : QStringList{production(), production() + u"/"_s, production() + u":443"_s}) {
        const NativeProfile profile(support, {}, origin);
        EXPECT_EQ(profile.directory, support + u"/Quenmar Native"_s) << origin.toStdString();
        EXPECT_EQ(profile.credentialScope, std::nullopt);
        EXPECT_TRUE(profile.allowsLegacyMigration);
    }
    const QString host = NativeProfile::productWebHost();
    QSet<QString> folders;
    // The first four differ from production in one respect each: port, scheme, path or query. That
    // is enough to send them to a development folder of their own.
    for (const QString &origin : QStringList{u"https://"_s + host + u":8443"_s, u"http://"_s + host, production() + u"/api"_s,
                                  production() + u"?a=1"_s, u"http://127.0.0.1:8513"_s, QString()}) {
        const NativeProfile profile(support, {}, origin);
        const QString prefix = support + u"/Quenmar Native Development/"_s;
        ASSERT_TRUE(profile.directory.startsWith(prefix)) << origin.toStdString();
        const QString name = profile.directory.mid(prefix.size());
        // The folder name is 64 lowercase hexadecimal digits, so characters of the origin such as
        // : and / never reach the file system.
        EXPECT_EQ(name.size(), 64);
        EXPECT_TRUE(std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); }));
        EXPECT_EQ(profile.credentialScope, profile.directory);
        EXPECT_FALSE(profile.allowsLegacyMigration);
        folders.insert(profile.directory);
    }
    EXPECT_EQ(folders.size(), 6) << "different origins, different folders";
    // A trailing slash is dropped before the name is derived; otherwise one server would get two
    // folders.
    EXPECT_EQ(NativeProfile(support, {}, u"http://127.0.0.1:8513/"_s).directory,
              NativeProfile(support, {}, u"http://127.0.0.1:8513"_s).directory);
}

struct ImportFixture
{
    QTemporaryDir root;
    // Members are initialised in the order they are declared, and each path is built from the one
    // before. root must come first, and support must precede legacy and profile.
    QString support = root.path();
    QString legacy = support + u"/Tovik Native"_s;
    QString profile = support + u"/Quenmar Native"_s;

    QStringList leftovers() const
    {
        // The Hidden filter is needed because the names start with a dot; without it the list
        // would be empty even when an import left a folder behind.
        return QDir(support).entryList({u".quenmar-import-*"_s}, QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// Returns the message of the error, or a fixed word when nothing was thrown. The result of migrate
// is dropped, so that word also covers a call that found nothing to import.
QString importFailure(const ImportFixture &f, bool running = false)
{
    try {
        ProfileMigration::migrate(f.support, running);
    } catch (const Error &error) {
        return error.localizedDescription();
    }
    return u"imported"_s;
}

TEST(ProfileImport, CopiesStoreAndRecordingsPrivately)
{
    ImportFixture f;
    // The source is readable by others, so the 0700 and 0600 expected on the copies show that
    // modes are set by the import and not carried over.
    makeFolder(f.legacy, 0755);
    writeFile(f.legacy + u"/store.json"_s, "{}", 0644);
    makeFolder(f.legacy + u"/Recordings/2026"_s, 0755);
    writeFile(f.legacy + u"/Recordings/2026/.hidden"_s, "h", 0644);
    writeFile(f.legacy + u"/Recordings/a.flac"_s, "audio", 0644);
    writeFile(f.legacy + u"/other.txt"_s, "not imported");

    // Refusal while the previous app runs must leave no profile folder behind, or the next call
    // would find one and return false.
    EXPECT_EQ(importFailure(f, true), u"Quit the previous app before opening Quenmar so your recordings can be imported safely."_s);
    EXPECT_TRUE(ProfileMigration::migrate(f.support, false));
    EXPECT_EQ(readFile(f.profile + u"/store.json"_s), QByteArray("{}"));
    EXPECT_EQ(readFile(f.profile + u"/Recordings/a.flac"_s), QByteArray("audio"));
    EXPECT_EQ(readFile(f.profile + u"/Recordings/2026/.hidden"_s), QByteArray("h"));
    EXPECT_FALSE(QFile::exists(f.profile + u"/other.txt"_s));
    EXPECT_EQ(modeOf(f.profile), 0700u);
    EXPECT_EQ(modeOf(f.profile + u"/store.json"_s), 0600u);
    EXPECT_EQ(modeOf(f.profile + u"/Recordings/2026"_s), 0700u);
    EXPECT_EQ(modeOf(f.profile + u"/Recordings/a.flac"_s), 0600u);
    EXPECT_EQ(modeOf(f.legacy + u"/store.json"_s), 0644u) << "the earlier profile is only read";
    EXPECT_TRUE(f.leftovers().isEmpty());

    // Never a second time, never merged.
    EXPECT_FALSE(ProfileMigration::migrate(f.support, true));
}

// The copies, every folder holding them and the rename into place reach the disk before the
// import counts as made; a rename that cannot be flushed fails the import.
TEST(ProfileImport, TheCommitIsFlushedBeforeItCounts)
{
    const auto prepared = [](const ImportFixture &f) {
        makeFolder(f.legacy + u"/Recordings/2026"_s, 0755);
        writeFile(f.legacy + u"/store.json"_s, "{}", 0644);
        writeFile(f.legacy + u"/Recordings/2026/a.flac"_s, "audio", 0644);
    };
    {
        ImportFixture f;
        prepared(f);
        // Created after the source files are written, so it records only what the import flushes.
        SyncRecorder syncs;
        EXPECT_TRUE(ProfileMigration::migrate(f.support, false));
        QMap<QByteArray, int> byName;
        QByteArray temporary;
        const QMap<QByteArray, int> counts = syncs.counts();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            // The temporary folder has a generated name, so it is found by its prefix and then
            // used in the expected map.
            if (it.key().startsWith((f.support + u"/.quenmar-import-"_s).toLocal8Bit()))
                temporary = it.key();
            byName[it.key()] = it.value();
        }
        EXPECT_FALSE(temporary.isEmpty());
        // Exactly one flush for each of six items: two files, the two folders within the copy, the
        // temporary folder, and the support folder, whose entries the rename changes.
        EXPECT_EQ(byName, (QMap<QByteArray, int>{{"store.json", 1}, {"Recordings", 1}, {"2026", 1}, {"a.flac", 1},
                                                 {temporary, 1}, {f.support.toLocal8Bit(), 1}}));
    }
    ImportFixture f;
    prepared(f);
    // Only the flush of the support folder fails, and it follows the rename. The copy already has
    // its final name when the error is reported, so no temporary folder remains to be removed.
    SyncRecorder syncs([&](const QByteArray &path) { return path == f.support.toLocal8Bit(); });
    EXPECT_EQ(importFailure(f), u"The Quenmar profile could not be committed. Existing profiles have not been replaced."_s);
    EXPECT_EQ(readFile(f.profile + u"/Recordings/2026/a.flac"_s), QByteArray("audio")) << "as the rename left it";
    EXPECT_TRUE(f.leftovers().isEmpty());
}

TEST(ProfileImport, NothingToImport)
{
    ImportFixture f;
    EXPECT_FALSE(ProfileMigration::migrate(f.support, false));
    makeFolder(f.legacy);
    makeFolder(f.profile);
    // Passing true for a running app would raise an error if there were something to import.
    // Getting false shows that an existing profile is looked for first.
    EXPECT_FALSE(ProfileMigration::migrate(f.support, true)) << "an existing profile, even empty, wins";
    ASSERT_TRUE(QDir(f.profile).removeRecursively());
    // An empty previous profile still counts as imported: the result says that the profile folder
    // was made, not that files were copied.
    EXPECT_TRUE(ProfileMigration::migrate(f.support, false));
    EXPECT_TRUE(QDir(f.profile).isEmpty());
}

TEST(ProfileImport, UnsafeItemsStopTheImportAndLeaveNothing)
{
    const QString unsafe = u"The previous profile contains an unsafe file or link. Import stopped without changing it."_s;
    const struct
    {
        const char *name;
        // Runs after the previous profile folder has been made, so a case adds only the offending
        // item.
        std::function<void(const ImportFixture &)> arrange;
    } cases[] = {
        {"store is a link", [](const ImportFixture &f) {
             // The target is an ordinary file that could be read, so it is the link itself that
             // must be refused.
             writeFile(f.support + u"/elsewhere"_s, "{}");
             QFile::link(f.support + u"/elsewhere"_s, f.legacy + u"/store.json"_s);
         }},
        {"store has a second link", [](const ImportFixture &f) {
             // Such a file looks regular by type; only its link count of 2 tells that another name
             // reaches the same content.
             writeFile(f.legacy + u"/store.json"_s, "{}");
             ::link((f.legacy + u"/store.json"_s).toLocal8Bit().constData(), (f.support + u"/second"_s).toLocal8Bit().constData());
         }},
        {"recording is a link", [](const ImportFixture &f) {
             makeFolder(f.legacy + u"/Recordings"_s);
             QFile::link(u"/etc/passwd"_s, f.legacy + u"/Recordings/a.flac"_s);
         }},
        {"recording is a pipe", [](const ImportFixture &f) {
             // Opening a pipe for reading normally waits for a writer, so an import that opened it
             // that way before checking its type would hang here.
             makeFolder(f.legacy + u"/Recordings"_s);
             ::mkfifo((f.legacy + u"/Recordings/p"_s).toLocal8Bit().constData(), 0600);
         }},
        {"recordings is a file", [](const ImportFixture &f) { writeFile(f.legacy + u"/Recordings"_s, "x"); }},
    };
    for (const auto &c : cases) {
        ImportFixture f;
        makeFolder(f.legacy);
        c.arrange(f);
        EXPECT_EQ(importFailure(f), unsafe) << c.name;
        // A partial profile would be taken for a finished one on the next call and end the import
        // for good.
        EXPECT_FALSE(QFile::exists(f.profile)) << c.name;
        EXPECT_TRUE(f.leftovers().isEmpty()) << c.name;
    }

    // Here the previous profile folder is itself a link, so it cannot go through the table, which
    // creates a real folder at that path.
    ImportFixture linked;
    makeFolder(linked.support + u"/real"_s);
    ASSERT_TRUE(QFile::link(linked.support + u"/real"_s, linked.legacy));
    EXPECT_EQ(importFailure(linked), unsafe);
}

} // namespace
