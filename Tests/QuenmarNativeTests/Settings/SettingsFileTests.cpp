/*
 * Checks the settings file from its bytes up to the sheet that confirms an import. The format
 * tests call the writer and the reader directly with valid and damaged files, and the reading test
 * gives the file reader special files. The SettingsImport tests drive a real model and store: a
 * local state is saved, a file is reviewed through a prepared open panel, the import runs in Merge
 * or Replace, and the result is read both from the model and from the store. Work there is
 * asynchronous, so each step waits for its task, and settle() has to run before a test looks at
 * what was saved later.
 */
#include "../NativeFakes.h"

#include "QuenmarNative/Settings/SettingsFile.h"
#include "QuenmarNative/Settings/Views/SettingsFileCard.h"
#include "QuenmarNative/Model/SettingsFileController.h"
#include "QuenmarNative/Settings/Views/SettingsImportSheet.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using Mode = SettingsFileMerge::Mode;

namespace {

// The sentences are written out here instead of being taken from the application, so a change of
// wording shows up as a failed test.
const QString notSettings = u"This is not a Quenmar settings file."_s;
const QString newer = u"This settings file was made by a newer Quenmar. Update Quenmar first, then import it."_s;
// Store work on a machine shared by many builds: waits end on events, this only bounds them.
constexpr std::chrono::seconds patience{20};

// The condition is looked at before the deadline, so something already true passes without any
// event being served.
bool eventually(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(patience);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Each call makes new ids, so two samples are not equal; a test that compares has to keep its
// copy. The reader test edits “concise”, the two hints and the pause of 4 as text, so changing one
// of these values here means changing its search patterns too.
NativeSettings sample()
{
    NativeSettings s;
    s.dictionary = {{QUuid::createUuid(), u"kwen mar"_s, u"Quenmar"_s}, {QUuid::createUuid(), u"q three"_s, u"Q3-2026"_s}};
    s.snippets = {{QUuid::createUuid(), u"my sign-off"_s, u"Best,\nAda — 555-0100"_s}};
    s.appWritingStyles = {{u"org.gnome.TextEditor"_s, u"Text Editor"_s, WritingStyle::formal},
                          {u"website:mail.example.com"_s, u"mail.example.com"_s, WritingStyle::casual}};
    s.defaultWritingStyle = WritingStyle::concise;
    s.cloudLanguageHints = {u"en"_s, u"fr"_s};
    s.silenceSeconds = 4;
    return s;
}

// Returns the sentence a file is refused with, or an empty string when it can be read. Every file
// given to this helper goes through the import's reader and the sheet's review, which have to
// agree.
QString failureOf(const QByteArray &bytes, const NativeSettings &to = {})
{
    // Catches only the issues meant for the user. Another kind of exception passes through and
    // fails the test instead of passing for a refusal.
    const auto failing = [](const std::function<void()> &read) -> QString {
        try {
            read();
        } catch (const NativeIssue &issue) {
            return issue.message();
        }
        return {};
    };
    const QString reading = failing([&] { SettingsFile::settings(bytes, to); });
    // The import sheet's review refuses a file exactly as the import's reading does.
    EXPECT_EQ(failing([&] { SettingsFile::review(bytes, to); }), reading);
    return reading;
}

// A valid file with `body` in place of the preferences.
QByteArray withHeader(const QByteArray &format, const QByteArray &version, const QByteArray &body)
{
    // The arguments are put in as raw JSON, so the caller supplies the quotes: 1 becomes a number
    // and "1" with its quotes becomes text. A null array leaves its key out altogether.
    QByteArray out = "{";
    if (!format.isNull())
        out += "\"format\":" + format + ",";
    if (!version.isNull())
        out += "\"version\":" + version + ",";
    return out + "\"preferences\":" + body + "}";
}

// The compact form has no spaces around colons and commas, unlike the exported file, and the
// reader test's search patterns are written for it.
QByteArray preferencesOf(const NativeSettings &s)
{
    const QJsonObject file = QJsonDocument::fromJson(SettingsFile::data(s)).object();
    return QJsonDocument(file.value(u"preferences"_s).toObject()).toJson(QJsonDocument::Compact);
}

// Asks the store and not the model, so a change that is only on screen does not count as saved.
NativeSettings storedSettings(AppModel &model)
{
    return runUntilDone(model.store()->snapshot(), patience).settings;
}

} // namespace

TEST(SettingsFileFormat, ExportWritesSortedKeysVersionOneAndUpperCaseIdsAndReadsBack)
{
    const NativeSettings s = sample();
    const QByteArray bytes = SettingsFile::data(s);
    const QString text = QString::fromUtf8(bytes);
    QStringList order;
    // This is the order in the text, with the keys inside the preferences between “preferences”
    // and “version”: both levels are sorted by themselves.
    for (const char *key : {"\"format\"", "\"preferences\"", "\"appStyles\"", "\"defaultStyle\"", "\"dictionary\"",
                            "\"languageHints\"", "\"silenceTimeoutSeconds\"", "\"snippets\"", "\"version\""})
        order.append(QString::fromLatin1(key));
    // Starting at -1 lets the first key stand anywhere. indexOf also gives -1 for a missing key,
    // which is not greater than the position before it, so a missing key fails here too.
    qsizetype at = -1;
    for (const QString &key : order) {
        const qsizetype next = text.indexOf(key);
        EXPECT_GT(next, at) << key.toStdString() << " out of order";
        at = next;
    }
    EXPECT_TRUE(text.contains(Json::uuidText(s.snippets[0].id)));
    // QUuid writes its letters in lower case, so finding that form would mean that the id had not
    // been converted.
    EXPECT_FALSE(text.contains(s.snippets[0].id.toString(QUuid::WithoutBraces))) << "ids are written upper case";
    EXPECT_TRUE(text.contains(u"\"version\" : 1"_s));
    EXPECT_FALSE(text.contains(u"Text Editor"_s)) << "application names stay on this computer";

    NativeSettings other;
    // The reader gets the receiving computer's settings as well, because the file has no
    // application names and known ones are taken from there.
    other.appWritingStyles = {{u"org.gnome.TextEditor"_s, u"Local name"_s, WritingStyle::natural}};
    const NativeSettings read = SettingsFile::settings(bytes, other);
    EXPECT_EQ(read.snippets, s.snippets);
    EXPECT_EQ(read.dictionary, s.dictionary);
    EXPECT_EQ(read.appWritingStyles[0].appName, u"Local name"_s) << "a known application keeps its local name";
    // An application this computer does not know has no local name to take, so its id stands in.
    EXPECT_EQ(read.appWritingStyles[1].appName, u"website:mail.example.com"_s);
    EXPECT_EQ(read.silenceSeconds, 4);
    EXPECT_EQ(read.cloudLanguageHints, s.cloudLanguageHints);
}

TEST(SettingsFileFormat, ReaderRefusesWhatIsNotAVersionOneFileWithTheRightSentence)
{
    const QByteArray body = preferencesOf(sample());
    const QByteArray fmt = "\"quenmar-settings\"";
    // The brackets are balanced, so what is wrong with this text as JSON is its depth and not a
    // missing end.
    QByteArray deep(10'000, '[');
    deep += QByteArray(10'000, ']');
    // This and the arrays below each start from a valid body and change one thing, so a refusal
    // can be traced to that change.
    QByteArray badStyle = body;
    badStyle.replace("\"concise\"", "\"poetic\"");
    QByteArray extra = withHeader(fmt, "1", body);
    // Position 1 is just behind the opening brace, so one unknown key lands at the top level and
    // the other inside the snippet. Both have to be ignored.
    extra.insert(1, "\"comment\":\"hi\",");
    extra.replace("\"trigger\"", "\"colour\":\"red\",\"trigger\"");
    QByteArray hints = body;
    hints.replace("[\"en\",\"fr\"]", "[\"EN\"]");
    QByteArray repeated = body;
    repeated.replace("[\"en\",\"fr\"]", "[\"en\",\"en\"]");
    // A pause of 3 is a proper number but not one of the accepted choices; other tests here use 1,
    // 4 and 8.
    QByteArray silence = body;
    silence.replace("\"silenceTimeoutSeconds\":4", "\"silenceTimeoutSeconds\":3");

    // The second case with version 2 has a 7 where the preferences belong and still expects the
    // sentence about a newer Quenmar. The version is therefore judged before the body, so a future
    // layout is not reported as a damaged file.
    const struct {
        const char *name;
        QByteArray bytes;
        QString sentence; // empty: read
    } cases[] = {
        {"version 1", withHeader(fmt, "1", body), {}},
        {"extra keys everywhere", extra, {}},
        {"version 2", withHeader(fmt, "2", body), newer},
        {"version 2 with any body", withHeader(fmt, "2", "7"), newer},
        {"version 0", withHeader(fmt, "0", body), notSettings},
        {"version as text", withHeader(fmt, "\"1\"", body), notSettings},
        {"version missing", withHeader(fmt, QByteArray(), body), notSettings},
        {"format missing", withHeader(QByteArray(), "1", body), notSettings},
        {"format in another case", withHeader("\"Quenmar-settings\"", "1", body), notSettings},
        {"not an object", "[1,2]", notSettings},
        {"not JSON", "format=quenmar-settings", notSettings},
        {"invalid UTF-8", withHeader(fmt, "1", "{\"x\":\"\xff\xfe\"}"), notSettings},
        {"10,000-deep nesting", withHeader(fmt, "1", deep), notSettings},
        {"a fifth writing style", withHeader(fmt, "1", badStyle), notSettings},
        {"preferences missing", withHeader(fmt, "1", "{}"), notSettings},
        {"upper-case hint", withHeader(fmt, "1", hints),
         u"Use lowercase language codes such as en, hi or fr. Supported Chinese regional codes are zh-cn, zh-hk and zh-tw."_s},
        {"repeated hint", withHeader(fmt, "1", repeated),
         u"Use up to 16 different language hints, or leave them empty for automatic recognition."_s},
        {"silence 3 s", withHeader(fmt, "1", silence),
         u"These preferences exceed this desktop app’s supported limits. Local preferences have been kept."_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failureOf(c.bytes), c.sentence) << c.name;
}

TEST(SettingsFileFormat, TheSizeLimitIsTwoMillionOneHundredThousandBytesBeforeDecoding)
{
    QByteArray file = SettingsFile::data(sample());
    file.chop(1); // the closing newline
    QByteArray atLimit = file;
    // Spaces after the closing brace are legal JSON, so the padding changes the size and nothing
    // else.
    atLimit.append(QByteArray(SettingsFile::maximumBytes - atLimit.size(), ' '));
    ASSERT_EQ(atLimit.size(), 2'100'000);
    EXPECT_EQ(failureOf(atLimit), QString()) << "a file of exactly 2,100,000 bytes is decoded";
    // A single extra space is enough for a refusal, although the content is the same file that was
    // just accepted.
    EXPECT_EQ(failureOf(atLimit + ' '), notSettings);
}

// What the open panel hands over is never trusted: a huge sparse file, a FIFO without a writer
// and an endless device are refused at once, without reading them into memory.
TEST(SettingsFileRead, RefusesSpecialAndHugeFilesQuicklyAndKeepsTheSystemsReason)
{
    QTemporaryDir folder;
    const QString sparse = folder.filePath(u"huge.json"_s);
    {
        // Resizing sets a length of 3,000,000,000 bytes without writing them, so the file is quick
        // to make and takes hardly any room where the file system supports holes.
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(3'000'000'000LL));
    }
    const QString fifo = folder.filePath(u"pipe.json"_s);
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString exact = folder.filePath(u"exact.json"_s);
    {
        QFile f(exact);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes = SettingsFile::data(sample());
        // Padded with newlines to exactly the limit, the largest file that has to be read whole.
        bytes.append(QByteArray(SettingsFile::maximumBytes - bytes.size(), '\n'));
        f.write(bytes);
    }

    QElapsedTimer timer;
    timer.start();
    // /dev/zero has no end, so reading until the end would not stop, and its reported size says
    // nothing about that.
    for (const QString &path : {sparse, fifo, u"/dev/zero"_s}) {
        const SettingsFile::Read read = SettingsFile::readChosenFile(path);
        EXPECT_EQ(read.failure, notSettings) << path.toStdString();
        EXPECT_TRUE(read.data.isEmpty());
    }
    // The time is taken over all three paths together, so one wait for a writer or one long read
    // is enough to exceed it.
    EXPECT_LT(timer.elapsed(), 2000) << "a special file was waited on or read";

    const SettingsFile::Read whole = SettingsFile::readChosenFile(exact);
    EXPECT_FALSE(whole.failure);
    EXPECT_EQ(whole.data.size(), SettingsFile::maximumBytes);

    const SettingsFile::Read missing = SettingsFile::readChosenFile(folder.filePath(u"gone.json"_s));
    // The sentence has the file's name without its folder, followed by the system's own reason
    // rather than the general refusal.
    EXPECT_EQ(missing.failure, u"Quenmar could not read “gone.json”: No such file or directory."_s);
}

// ---- The import through the model ---------------------------------------------------------

class SettingsImport : public ::testing::Test
{
protected:
    // The first check of a process opens the store and loads the speech tables: on a loaded machine
    // it may take longer than the helper's second.
    void SetUp() override
    {
        model().refreshAvailability();
        runUntilDone(model().availabilitySettled(), patience);
        ASSERT_TRUE(model().store());
    }
    AppModel &model() { return *rig.model; }
    // Leaves the model and the store with the same settings and no work running, so a later
    // difference comes from the step under test.
    void setLocal(const NativeSettings &s)
    {
        model().setSettings(s);
        model().saveSettings(false);
        settle();
    }
    // Saves and the availability check they start end before a step looks at the sentences.
    void settle()
    {
        // A loop, because another save may be there when one has ended. The shared pointer keeps
        // the task alive while its end is awaited.
        while (std::shared_ptr<KeptTask> task = model().settingsSaveTask())
            runUntilDone(task->finished(), patience);
        // Comes after the saves because they are what starts this check.
        runUntilDone(model().availabilitySettled(), patience);
    }
    // Writes a file and reviews it through the open panel, as the card does.
    void review(const QByteArray &bytes)
    {
        // One name is used for every review; Truncate removes the earlier content, so a shorter
        // file leaves no old bytes at its end.
        const QString path = rig.folder.filePath(u"chosen.json"_s);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // Closed before the import, so that the buffered bytes are in the file when it is read.
        f.close();
        rig.dialogs->openPath = path;
        // Returns when the reading has ended, either with a review in the model or with its error
        // set.
        runUntilDone(model().importSettingsFile(), patience);
    }
    // Every test gets a fresh fixture and so its own rig, with its own folder, dialogs and model.
    ModelRig rig;
};

TEST_F(SettingsImport, ReviewCountsAndMergeAddsOnlyNewEntriesWithFreshIds)
{
    NativeSettings local = sample();
    setLocal(local);
    // The copy keeps the local ids, so the edits below are the whole difference between the file
    // and this computer.
    NativeSettings file = local;
    file.snippets[0].text = u"Cheers, Ada"_s;                                          // changed
    file.snippets.append({QUuid::createUuid(), u"home address"_s, u"12 Mill Lane, 4-B"_s}); // new
    file.dictionary.removeLast();                                                       // only here
    file.defaultWritingStyle = WritingStyle::formal;
    review(SettingsFile::data(file));
    ASSERT_TRUE(model().settingsImportReview());
    // A reference into the review. The import below ends the review, so it must not be used after
    // that point.
    const SettingsFileMerge::Plan &plan = model().settingsImportReview()->plan;
    // The numbers stand for new, changed, same and only here. The address is new and the sign-off
    // has another text, which gives 1, 1, 0, 0.
    EXPECT_EQ(plan.snippets, (SettingsFileMerge::Section{1, 1, 0, 0}));
    // The file lost one of two words: the remaining one is the same and the other exists only
    // here.
    EXPECT_EQ(plan.dictionary, (SettingsFileMerge::Section{0, 0, 1, 1}));
    EXPECT_EQ(plan.appStyles, (SettingsFileMerge::Section{0, 0, 2, 0}));
    EXPECT_TRUE(plan.preferencesDiffer);
    EXPECT_FALSE(model().settingsImportReview()->signedIn);
    EXPECT_EQ(rig.dialogs->openFilters.value(0), QStringList{u"JSON (*.json)"_s});

    int raised = 0, lowered = 0;
    bool was = false;
    // The signal can come many times during one import, so only the changes of the flag are
    // counted and not the signals.
    QObject::connect(&model(), &AppModel::changed, [&] {
        const bool now = model().settingsState().settingsMutationActive;
        raised += now && !was;
        lowered += !now && was;
        was = now;
    });
    runUntilDone(model().importSettings(model().settingsImportReview()->data, Mode::merge), patience);
    EXPECT_FALSE(model().settingsImportReview()) << "the import closes the sheet first";
    // One rise and one fall mean that the flag was held through the whole import, without a gap in
    // which another change could start.
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(lowered, 1);
    EXPECT_EQ(model().status(), u"Settings imported"_s);
    const NativeSettings now = model().settings();
    ASSERT_EQ(now.snippets.size(), 2);
    EXPECT_EQ(now.snippets[0], local.snippets[0]) << "merge never alters an existing entry";
    EXPECT_EQ(now.snippets[1].trigger, u"home address"_s);
    EXPECT_NE(now.snippets[1].id, file.snippets[1].id) << "a merged entry gets a new id";
    // The word missing from the file stays, since a merge does not remove anything.
    EXPECT_EQ(now.dictionary, local.dictionary);
    // The file asks for formal, but a merge keeps this computer's default style.
    EXPECT_EQ(now.defaultWritingStyle, WritingStyle::concise);
    EXPECT_EQ(storedSettings(model()), now);
}

TEST_F(SettingsImport, ReplaceKeepsTheFilesIdsAndEmptyListsClearEverything)
{
    setLocal(sample());
    // The lists not filled in below stay empty, and it is these that have to clear the local words
    // and app styles.
    NativeSettings file;
    file.snippets = {{QUuid::createUuid(), u"greeting"_s, u"Hello — 3 of 4"_s}};
    file.defaultWritingStyle = WritingStyle::casual;
    file.silenceSeconds = 8;
    review(SettingsFile::data(file));
    ASSERT_TRUE(model().settingsImportReview());
    // The greeting is new and the sample's sign-off exists only here, so the counts are 1, 0, 0,
    // 1.
    EXPECT_EQ(model().settingsImportReview()->plan.snippets, (SettingsFileMerge::Section{1, 0, 0, 1}));
    runUntilDone(model().importSettings(model().settingsImportReview()->data, Mode::replace), patience);
    const NativeSettings now = model().settings();
    EXPECT_EQ(now.snippets, file.snippets) << "replace keeps the file's ids";
    EXPECT_TRUE(now.dictionary.isEmpty());
    EXPECT_TRUE(now.appWritingStyles.isEmpty());
    EXPECT_EQ(now.silenceSeconds, 8);
    // The store has to hold the cleared lists too, or the old entries would come back at the next
    // start.
    EXPECT_EQ(storedSettings(model()), now);
}

TEST_F(SettingsImport, ASameFileMergesNothingAndStillReportsImported)
{
    setLocal(sample());
    // The model's own export serves as the file, so each entry meets itself.
    review(model().settingsFileData());
    ASSERT_TRUE(model().settingsImportReview());
    const SettingsFileMerge::Plan plan = model().settingsImportReview()->plan;
    // One snippet and, in the next check, two words are the same; nothing is new, changed or left
    // over.
    EXPECT_EQ(plan.snippets, (SettingsFileMerge::Section{0, 0, 1, 0}));
    EXPECT_EQ(plan.dictionary, (SettingsFileMerge::Section{0, 0, 2, 0}));
    EXPECT_FALSE(plan.preferencesDiffer);
    const NativeSettings before = model().settings();
    runUntilDone(model().importSettings(model().settingsImportReview()->data, Mode::merge), patience);
    // Equality includes the ids, so matching entries were neither added again nor given new ids.
    EXPECT_EQ(model().settings(), before);
    EXPECT_EQ(model().status(), u"Settings imported"_s);
}

TEST_F(SettingsImport, AMergePastFiveHundredSnippetsIsRefusedByTheStoreAndChangesNothing)
{
    NativeSettings local;
    // The local and the file's triggers differ in their first word, so no entry matches another
    // and the merge would need 600 places.
    for (int i = 0; i < 300; ++i)
        local.snippets.append({QUuid::createUuid(), u"local %1"_s.arg(i), u"text %1"_s.arg(i)});
    setLocal(local);
    NativeSettings file;
    for (int i = 0; i < 300; ++i)
        file.snippets.append({QUuid::createUuid(), u"file %1"_s.arg(i), u"text %1"_s.arg(i)});
    review(SettingsFile::data(file));
    // The file's 300 snippets are within the limit of 500 by themselves, so the review accepts it;
    // only the merged total is too large.
    ASSERT_TRUE(model().settingsImportReview());
    runUntilDone(model().importSettings(model().settingsImportReview()->data, Mode::merge), patience);
    EXPECT_EQ(model().error(), u"Save at most 500 spoken snippets."_s);
    EXPECT_NE(model().status(), u"Settings imported"_s);
    // The refusal concerns the whole import: the snippets that would still have fitted are not
    // added either.
    EXPECT_EQ(model().settings(), local);
    EXPECT_EQ(storedSettings(model()), local);
    // The flag has to fall after a failure as well, or the settings would stay marked as changing.
    EXPECT_FALSE(model().settingsState().settingsMutationActive);
}

// A snippet saved before the editors counted as the account does goes into an export, and the
// import names it.
TEST_F(SettingsImport, AFileWithASnippetTheAccountWouldRefuseNamesItAndChangesNothing)
{
    NativeSettings local = sample();
    // The emoji lies outside the basic plane and takes two UTF-16 units, so 3,000 of them count as
    // 6,000 and exceed 4,000, although fewer than 4,000 are visible.
    local.snippets.append({QUuid::createUuid(), u"faces"_s, u"😀"_s.repeated(3000)});
    setLocal(local);
    // Confirms that the store accepted the long text, so the refusal below comes from reading the
    // file and not from an earlier failed save.
    ASSERT_EQ(storedSettings(model()), local);
    review(SettingsFile::data(local));
    EXPECT_FALSE(model().settingsImportReview());
    EXPECT_EQ(model().error(), u"The snippet “faces” is too long: a trigger can have 60 characters and a text 4,000. "
                               u"Emoji and some other characters count as more than one."_s);
    EXPECT_EQ(model().settings(), local);
}

TEST_F(SettingsImport, RefusalsWhileReadingLeaveNoReviewAndBusyImportsAreSilent)
{
    const NativeSettings local = sample();
    setLocal(local);
    // The empty preferences would be refused with the general sentence in a version 1 file, so the
    // sentence below shows that the version was looked at first.
    review("{\"format\":\"quenmar-settings\",\"version\":2,\"preferences\":{}}");
    EXPECT_FALSE(model().settingsImportReview());
    EXPECT_EQ(model().error(), newer);

    // The error of the refused file is cleared, so that the check after the cancelled panel can
    // tell silence from a leftover message.
    model().setError(std::nullopt);
    rig.dialogs->openPath.reset(); // a cancelled panel
    runUntilDone(model().importSettingsFile(), patience);
    EXPECT_FALSE(model().settingsImportReview());
    EXPECT_FALSE(model().error());

    NativeSettings file;
    const QByteArray bytes = SettingsFile::data(file);
    // While the model is in this phase the import returns without doing anything and without an
    // error. The phase is put back before the checks.
    model().setPhase(u"listening"_s);
    runUntilDone(model().importSettings(bytes, Mode::replace), patience);
    model().setPhase(u"idle"_s);
    // Replace with an empty file would have cleared the lists, so unchanged settings prove that
    // nothing ran.
    EXPECT_EQ(model().settings(), local) << "an import confirmed while dictating did something";
    EXPECT_FALSE(model().error());
    EXPECT_FALSE(model().settingsState().settingsMutationActive);
}

// Unsaved edits are submitted before the import and kept; an edit made while it waits on that
// save makes the store refuse the write, and the edit is still saved afterwards, never lost.
TEST_F(SettingsImport, EditsBeforeAndDuringTheImportSurviveIt)
{
    const NativeSettings local = sample();
    setLocal(local);
    NativeSettings file = local;
    file.snippets.append({QUuid::createUuid(), u"new one"_s, u"added — 1"_s});
    const QByteArray bytes = SettingsFile::data(file);
    NativeSettings edited = local;
    // These edits are given to the model but not saved, so the import has to save them itself
    // before it merges.
    edited.localeIdentifier = u"de-DE"_s;
    edited.dictionary.append({QUuid::createUuid(), u"late"_s, u"Late-2"_s});
    model().setSettings(edited);
    runUntilDone(model().importSettings(bytes, Mode::merge), patience);
    NativeSettings now = model().settings();
    EXPECT_EQ(now.localeIdentifier, u"de-DE"_s);
    // Two sample words and the late one make three: the merge worked on the edited settings and
    // not on the stored older ones.
    EXPECT_EQ(now.dictionary.size(), 3);
    EXPECT_EQ(now.snippets.size(), 2);
    EXPECT_EQ(model().status(), u"Settings imported"_s);
    settle();
    EXPECT_EQ(storedSettings(model()), now);

    file.snippets.append({QUuid::createUuid(), u"third"_s, u"3rd — 2026"_s});
    // Taken before the punctuation choice is flipped, so the later edit differs from the settings
    // being saved in that choice as well as in its snippets.
    NativeSettings during = now;
    during.snippets.removeFirst();
    during.snippets.append({QUuid::createUuid(), u"mine"_s, u"typed while waiting"_s});
    // Flipping a choice makes an unsaved change, which gives the import a save to wait for.
    now.spokenPunctuation = !now.spokenPunctuation;
    model().setSettings(now);
    // The hook runs after that save and before the import is written, so the store meets settings
    // that are newer than the ones the import started from.
    model().settingsFile().afterSavesSettled = [&] { model().setSettings(during); };
    runUntilDone(model().importSettings(SettingsFile::data(file), Mode::merge), patience);
    // Unlike in the next test, the edit comes before the write, so the import is refused and
    // nothing of the file gets in.
    EXPECT_EQ(model().error(), u"Local preferences changed during download. Review them and try again."_s);
    EXPECT_EQ(model().settings(), during);
    settle();
    // The edit has to be saved by the ordinary way after the refusal; settle() waits for that
    // save.
    EXPECT_EQ(storedSettings(model()), during) << "the edit made while the import waited was not saved";
}

// An edit made while the store writes the import stays on screen, and the import says it needs review.
TEST_F(SettingsImport, AnEditMadeWhileTheImportIsWrittenIsKeptForReview)
{
    // The edit comes one turn of the event loop later than in the test before. The write has then
    // begun and cannot be refused, so the import succeeds and the edit is reported instead.
    const NativeSettings local = sample();
    setLocal(local);
    NativeSettings file = local;
    file.snippets.append({QUuid::createUuid(), u"new one"_s, u"added — 1"_s});
    NativeSettings during = local;
    // The edit ends with one snippet and the import with two, so their numbers show which of the
    // two a place holds.
    during.snippets.removeFirst();
    during.snippets.append({QUuid::createUuid(), u"mine"_s, u"typed while writing"_s});
    // Posted when the saves have settled, so it lands while the store writes the merged file.
    model().settingsFile().afterSavesSettled = [&] {
        // A delay of 0 runs the edit when control is back in the event loop and not inside the
        // hook itself.
        QTimer::singleShot(0, &model(), [&] { model().setSettings(during); });
    };
    runUntilDone(model().importSettings(SettingsFile::data(file), Mode::merge), patience);
    EXPECT_EQ(model().error(), u"Settings were imported, but a concurrent local edit needs review."_s);
    EXPECT_NE(model().status(), u"Settings imported"_s);
    // The screen keeps the edit while the store has the import. The two differ here on purpose,
    // until the user has looked at the edit.
    EXPECT_EQ(model().settings(), during);
    EXPECT_EQ(storedSettings(model()).snippets.size(), 2) << "the store holds the import";
}

TEST_F(SettingsImport, ExportWritesTheShownSettingsAndACancelWritesNothing)
{
    {
        // The card says what the file carries and what it never does.
        SettingsFileCard card(&model());
        QStringList texts;
        for (QLabel *label : card.findChildren<QLabel *>())
            texts.append(label->text());
        EXPECT_TRUE(texts.contains(u"Move your dictionary, snippets, writing styles and language choices between computers. "
                                   u"It never contains your history, recordings or keys."_s))
            << texts.join(u'|').toStdString();
    }
    NativeSettings shown = sample();
    // The export has to take what the window shows; a file made from the store would lack these
    // entries.
    model().setSettings(shown); // not saved yet
    const QString path = rig.folder.filePath(u"out.json"_s);
    rig.dialogs->savePath = path;
    model().setPhase(u"listening"_s); // exporting does not depend on the phase
    runUntilDone(model().exportSettingsFile(), patience);
    model().setPhase(u"idle"_s);
    EXPECT_EQ(rig.dialogs->saveNames.value(0), u"Quenmar-settings.json"_s);
    EXPECT_EQ(model().status(), u"Settings exported"_s);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Reading the file back with empty local settings shows that it stands on its own.
    EXPECT_EQ(SettingsFile::settings(f.readAll(), {}).snippets, shown.snippets);

    // The status is emptied first, so that a cancelled panel can be seen to leave no message at
    // all.
    model().setStatus(QString());
    rig.dialogs->savePath.reset();
    runUntilDone(model().exportSettingsFile(), patience);
    EXPECT_EQ(model().status(), QString());

    // A folder that is not there: the sentence names the path and the system's reason.
    const QString nowhere = rig.folder.filePath(u"missing/out.json"_s);
    rig.dialogs->savePath = nowhere;
    runUntilDone(model().exportSettingsFile(), patience);
    ASSERT_TRUE(model().error().has_value());
    const QString prefix = u"The settings file could not be saved to %1: "_s.arg(nowhere);
    EXPECT_TRUE(model().error()->startsWith(prefix)) << model().error()->toStdString();
    // The reason is the system's wording and may differ between machines, so only its presence is
    // checked.
    EXPECT_GT(model().error()->size(), prefix.size()) << "the system's reason follows";
    EXPECT_EQ(model().status(), QString());
    EXPECT_FALSE(QFile::exists(nowhere));
    model().setError(std::nullopt);
    // While the model is hidden an export writes nothing, even with a path ready in the panel.
    model().setHidden(true);
    rig.dialogs->savePath = rig.folder.filePath(u"hidden.json"_s);
    runUntilDone(model().exportSettingsFile(), patience);
    EXPECT_FALSE(QFile::exists(rig.folder.filePath(u"hidden.json"_s)));
}

// ---- The import sheet ---------------------------------------------------------------------

TEST(SettingsImportSheetWording, CountRowsReadAsTheImportWouldAct)
{
    // Three new, two changed, forty the same and one only here. Merge calls the changed ones kept
    // and leaves out the last number, because it removes nothing; Replace shows all four.
    const SettingsFileMerge::Section s{3, 2, 40, 1};
    EXPECT_EQ(SettingsImportSheetText::summary(s, Mode::merge), u"3 new · 2 kept as is · 40 same"_s);
    EXPECT_EQ(SettingsImportSheetText::summary(s, Mode::replace), u"3 new · 2 replaced · 40 same · 1 removed"_s);
    EXPECT_EQ(SettingsImportSheetText::summary({}, Mode::merge), u"0 new · 0 kept as is · 0 same"_s);
    EXPECT_EQ(SettingsImportSheetText::summary({12345, 0, 0, 0}, Mode::merge), u"12345 new · 0 kept as is · 0 same"_s)
        << "counts are written without grouping";
}

TEST_F(SettingsImport, TheSheetOpensInMergeShowsItsNotesOnlyUnderReplaceAndEscapeCancels)
{
    const NativeSettings local = sample();
    setLocal(local);
    QWidget window;
    window.resize(900, 700);
    window.show();
    // From here on a review in the model opens a sheet as a child of this window, without a
    // further call from the test.
    SettingsImportSheet::follow(&model(), &window);
    NativeSettings file = local;
    // The sample has a pause of 4, so this difference is what makes the note about preferences
    // appear under Replace.
    file.silenceSeconds = 1;
    file.dictionary.append({QUuid::createUuid(), u"new"_s, u"New-1"_s});
    review(SettingsFile::data(file));
    auto *sheet = window.findChild<SettingsImportSheet *>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(eventually([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->mode(), Mode::merge);
    auto *counts = sheet->findChild<QLabel *>(u"settings.import-counts.dictionary"_s);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->text(), u"1 new · 0 kept as is · 2 same"_s);
    // isVisibleTo asks whether the label is hidden within the sheet, whatever the state of the
    // window around it. A text that no label has counts as not shown.
    const auto visibleText = [&](const QString &text) {
        for (QLabel *label : sheet->findChildren<QLabel *>())
            if (label->text() == text)
                return label->isVisibleTo(sheet);
        return false;
    };
    const QString preferencesNote = u"Default style, language hints or pause setting will change."_s;
    const QString syncWarning = u"Synced to your other devices: entries removed here are removed there too."_s;
    EXPECT_TRUE(visibleText(u"Adds entries you do not have yet. Your existing entries and choices stay as they are."_s));
    EXPECT_FALSE(visibleText(preferencesNote));
    EXPECT_FALSE(visibleText(syncWarning));
    sheet->setMode(Mode::replace);
    // The label found earlier is read again, so the sheet updates its rows in place when the mode
    // changes.
    EXPECT_EQ(counts->text(), u"1 new · 0 replaced · 2 same · 0 removed"_s);
    EXPECT_TRUE(visibleText(u"Makes your dictionary, snippets, app styles, language choices and pause setting match the file."_s));
    EXPECT_TRUE(visibleText(preferencesNote));
    // The warning depends on being signed in as well as on Replace, and this review was made while
    // signed out.
    EXPECT_FALSE(visibleText(syncWarning)) << "signed out at review time";
    sheet->grab().save(rig.folder.filePath(u"sheet.png"_s));

    QTest::keyClick(sheet, Qt::Key_Escape);
    // Escape has to drop the review from the model too, and not merely hide the sheet.
    EXPECT_TRUE(eventually([&] { return !model().settingsImportReview(); }));
    EXPECT_EQ(model().settings(), local) << "Escape imported";

    review(SettingsFile::data(file)); // a new review opens a fresh sheet in Merge
    SettingsImportSheet *again = nullptr;
    // The cancelled sheet may still be among the window's children, so the visible one is looked
    // for.
    ASSERT_TRUE(eventually([&] {
        for (auto *s : window.findChildren<SettingsImportSheet *>())
            if (s->isVisible())
                again = s;
        return again;
    }));
    // The first sheet was left in Replace, so Merge here shows that the choice is not carried
    // over.
    EXPECT_EQ(again->mode(), Mode::merge);
    ASSERT_TRUE(model().settingsImportReview());
    // Ties the sheet to the review now in the model and not to the cancelled one.
    EXPECT_EQ(again->reviewID(), model().settingsImportReview()->id);
    QTest::keyClick(again, Qt::Key_Return);
    // The review is gone as soon as the key has been handled, while the settings change later,
    // which is why the next check waits.
    EXPECT_FALSE(model().settingsImportReview()) << "the import leaves no review";
    // Two words of the sample and the file's new one make three.
    EXPECT_TRUE(eventually([&] { return model().settings().dictionary.size() == 3; })) << "Return did not import";
    EXPECT_EQ(model().settings().silenceSeconds, 4) << "merge keeps the pause setting";
}
