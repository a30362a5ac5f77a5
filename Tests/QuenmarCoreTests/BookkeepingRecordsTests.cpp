/*
 * Checks the JSON form and the validation limits of the saved account backup state and the account
 * alert state with its profiles. Comparing written bytes and decoding them again settles which
 * keys are required, which are left out when unset, and how ids and byte fields are spelled.
 * Validation is tested apart from decoding: validate() throws a NativeIssue, and failure() turns
 * that into an optional sentence, so a table row can expect either no sentence or an exact one.
 * The tables set a limit beside the first value past it, so a bound that moves by one fails a row.
 */
#include <QuenmarCore/Account/AccountAlertState.h>
#include <QuenmarCore/Account/AccountBackupState.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <TestSupport/CodecTesting.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace quenmar;

namespace {

// Spelled in lower case here, while the tests below expect it in upper case in the JSON.
const QUuid noteId = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));

QString repeated(QStringView unit, qsizetype count)
{
    return unit.toString().repeated(count);
}

// Pads n to 12 decimal digits, so numberedId(1) ends in 000000000001. Different n give different
// ids, which the count tests need because a set or a map drops duplicates.
QUuid numberedId(int n)
{
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// The sentence a validation throws, or nothing when it passes.
std::optional<QString> failure(const std::function<void()> &validate)
{
    // Only NativeIssue is caught; another exception type escapes and fails the test instead of
    // passing for a validation sentence.
    try {
        validate();
    } catch (const NativeIssue &issue) {
        EXPECT_FALSE(issue.unreachable());
        return issue.message();
    }
    return std::nullopt;
}

// Faults of the whole state (counts, owner) and faults of one checkpoint give different sentences,
// so a test can tell which check stopped the validation.
const QString stateSentence = QStringLiteral("Invalid synchronized profile state.");
const QString checkpointSentence = QStringLiteral("Invalid sync checkpoint. Existing content is kept.");
const QString alertSentence = QStringLiteral("Saved account alert preferences are invalid.");

} // namespace

TEST(AccountBackupState, DefaultStateEncodesOnlyWhatIsRequired)
{
    // The keys come out in alphabetical order, and the unset owner and excluded downloads are left
    // out, not written as null.
    EXPECT_EQ(Json::write(AccountBackupState()), QByteArray(R"({"checkpoints":{},"enabled":true})"));
    EXPECT_EQ(Json::decode<AccountBackupState>(Json::parse(R"({"checkpoints":{},"enabled":true})")), AccountBackupState());
    // Both keys must be present even though a default state has values for them; decoding does not
    // fall back to those. A fractional revision is refused, not rounded.
    EXPECT_THROW(Json::decode<AccountBackupState>(Json::parse(R"({"checkpoints":{}})")), DecodingError);
    EXPECT_THROW(Json::decode<AccountBackupState>(Json::parse(R"({"enabled":false})")), DecodingError);
    EXPECT_THROW(Json::decode<AccountBackupState>(Json::parse(R"({"enabled":true,"checkpoints":{"x":{"remoteRevision":1.5}}})")),
                 DecodingError);
}

TEST(AccountBackupState, RoundTripsAFullStateByteForByte)
{
    AccountBackupState state;
    state.owner = QStringLiteral("owner/1");
    state.enabled = false;
    state.excludedDownloads = QSet<QUuid>{noteId, numberedId(1)};
    // The second byte array begins with a zero byte, so its length is given; without it the text
    // constructor would stop at the zero and the array would be empty.
    state.checkpoints.insert(AccountBackupState::preferencesKey,
                             {repeated(u"a", 64), repeated(u"b", 64), repeated(u"C", 64), QByteArray("{\"a\":1}"),
                              QByteArray("\x00\xFF", 2), 42});
    state.checkpoints.insert(Json::uuidText(noteId), {});
    const QByteArray bytes = CodecTesting::expectRoundTrip(state);
    // A checkpoint with no field set is kept as an empty object under its upper-case id.
    EXPECT_TRUE(bytes.contains(R"("6F9619FF-8B86-D011-B42D-00C04FC964FF":{})"));
    // Byte fields are written as Base64: the 7 bytes {"a":1} become 12 characters, padding
    // included.
    EXPECT_TRUE(bytes.contains(R"("localBase":"eyJhIjoxfQ==")"));
    EXPECT_NO_THROW(state.validate());
}

TEST(AccountBackupState, ValidatesCountsAndOwner)
{
    // The preferences entry counts as one, so the loop starts at 1: withCheckpoints(502) holds it
    // and 501 ids.
    auto withCheckpoints = [](int count) {
        AccountBackupState state;
        state.checkpoints.insert(AccountBackupState::preferencesKey, {});
        for (int i = 1; i < count; ++i)
            state.checkpoints.insert(Json::uuidText(numberedId(i)), {});
        return state;
    };
    auto withOwner = [](const QString &owner) {
        AccountBackupState state;
        state.owner = owner;
        return state;
    };
    auto withExcluded = [](int count) {
        AccountBackupState state;
        // The optional needs a value before anything is inserted through it. With a count of 0 it
        // would hold an empty set, which differs from no set.
        state.excludedDownloads = QSet<QUuid>{};
        for (int i = 0; i < count; ++i)
            state.excludedDownloads->insert(numberedId(i));
        return state;
    };
    struct Case { const char *name; AccountBackupState state; std::optional<QString> sentence; };
    // The owner limit counts UTF-8 bytes, not characters: "é" takes 2 bytes, so 2,048 of them
    // reach 4,096 and one added "x" passes the limit. An empty owner is refused, while the states
    // built without an owner pass.
    const Case cases[] = {
        {"502 checkpoints", withCheckpoints(502), std::nullopt},
        {"503 checkpoints", withCheckpoints(503), stateSentence},
        {"20,000 excluded", withExcluded(20000), std::nullopt},
        {"20,001 excluded", withExcluded(20001), stateSentence},
        {"4,096-byte owner", withOwner(repeated(u"é", 2048)), std::nullopt},
        {"4,097-byte owner", withOwner(repeated(u"é", 2048) + u'x'), stateSentence},
        {"empty owner", withOwner(QString()), stateSentence},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failure([&] { c.state.validate(); }), c.sentence) << c.name;

    // The count is checked before any checkpoint is looked at.
    AccountBackupState both = withCheckpoints(503);
    // On its own this key would give the checkpoint sentence, so the state sentence shows which
    // check ran first.
    both.checkpoints.insert(QStringLiteral("not a uuid"), {});
    EXPECT_EQ(failure([&] { both.validate(); }), stateSentence);
}

TEST(AccountBackupState, ValidatesEachCheckpoint)
{
    using Checkpoint = AccountBackupState::Checkpoint;
    // Sets only pending; the two other fingerprints stay unset, which is valid, so a failure can
    // come only from this field.
    auto fingerprint = [](const QString &text) { return Checkpoint{.pending = text}; };
    auto base = [](qsizetype size) { return Checkpoint{.remoteBase = QByteArray(size, 'x')}; };
    auto revision = [](qint64 value) { return Checkpoint{.remoteRevision = value}; };
    // 16 digits repeated 4 times give the required length of 64, so left(63) is one short and one
    // added digit is one too many.
    const QString upper = repeated(u"0123456789ABCDEF", 4);
    struct Case { const char *name; QString key; Checkpoint checkpoint; bool valid; };
    // Fullwidth hex digits are accepted like ASCII ones, but a fullwidth G is not a hex digit. The
    // "a" with a combining mark is refused although it would be the 64th visible character.
    // Revisions run from 0 to 2^53 - 2.
    const Case cases[] = {
        {"preferences key", QStringLiteral("preferences"), {}, true},
        {"lower-case UUID key", Json::uuidText(noteId).toLower(), {}, true},
        {"other key", QStringLiteral("Preferences"), {}, false},
        {"braced UUID key", QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), {}, false},
        {"64 upper-case digits", {}, fingerprint(upper), true},
        {"64 lower-case digits", {}, fingerprint(upper.toLower()), true},
        {"63 digits", {}, fingerprint(upper.left(63)), false},
        {"65 digits", {}, fingerprint(upper + u'0'), false},
        {"a g", {}, fingerprint(upper.left(63) + u'g'), false},
        {"fullwidth digits", {}, fingerprint(repeated(u"\uFF10\uFF19\uFF21\uFF26\uFF41\uFF46\u0030\u0066", 8)), true},
        {"fullwidth G", {}, fingerprint(upper.left(63) + u'\uFF27'), false},
        {"digit with a combining mark", {}, fingerprint(upper.left(63) + QStringLiteral("a\u0301")), false},
        {"empty fingerprint", {}, fingerprint(QString()), false},
        {"base of 2,100,000 bytes", {}, base(2100000), true},
        {"base of 2,100,001 bytes", {}, base(2100001), false},
        {"revision 0", {}, revision(0), true},
        {"revision 9,007,199,254,740,990", {}, revision(9007199254740990), true},
        {"revision 9,007,199,254,740,991", {}, revision(9007199254740991), false},
        {"revision -1", {}, revision(-1), false},
    };
    for (const auto &c : cases) {
        AccountBackupState state;
        // Rows with {} as key carry a null string and use the preferences key, so only their
        // checkpoint is on trial.
        state.checkpoints.insert(c.key.isNull() ? AccountBackupState::preferencesKey : c.key, c.checkpoint);
        // Wrapping the sentence in an optional gives both arms of the conditional a common type.
        EXPECT_EQ(failure([&] { state.validate(); }), c.valid ? std::nullopt : std::optional(checkpointSentence)) << c.name;
    }

    // Each fingerprint field is checked, not only the first.
    AccountBackupState remote;
    // The first two fingerprints are valid, so only the 63-digit remoteConfirmed can cause the
    // failure.
    remote.checkpoints.insert(AccountBackupState::preferencesKey, Checkpoint{.confirmed = upper, .pending = upper, .remoteConfirmed = upper.left(63)});
    EXPECT_EQ(failure([&] { remote.validate(); }), checkpointSentence);
    AccountBackupState local;
    // The table tried the size limit on remoteBase alone; localBase has the same one.
    local.checkpoints.insert(AccountBackupState::preferencesKey, Checkpoint{.localBase = QByteArray(2100001, 'x')});
    EXPECT_EQ(failure([&] { local.validate(); }), checkpointSentence);
}

TEST(AccountAlertProfile, CodecRequiresEveryKeyButTheSeenDate)
{
    const AccountAlertProfile profile{QStringLiteral("owner"), true, false, {noteId}, std::nullopt};
    const QByteArray bytes = Json::write(profile);
    // The unset seen date leaves no key behind, so the bytes match those of a profile that never
    // had one.
    EXPECT_EQ(bytes, QByteArray(R"({"enabled":true,"initialized":false,"owner":"owner","seen":["6F9619FF-8B86-D011-B42D-00C04FC964FF"]})"));
    EXPECT_EQ(Json::decode<AccountAlertProfile>(Json::parse(bytes)), profile);
    for (const char *key : {"owner", "enabled", "initialized", "seen"}) {
        // A fresh tree for each pass, so exactly one key is missing at a time.
        QJsonObject object = CodecTesting::recordTree(profile);
        object.remove(QString::fromLatin1(key));
        EXPECT_THROW(Json::decode<AccountAlertProfile>(object), DecodingError) << key;
    }
    // A profile saved before the seen date was kept reads as one without it.
    AccountAlertProfile dated = profile;
    // The half checks that fractions survive. It is exact in a binary double, so the decoded date
    // can be compared for equality.
    dated.seenThrough = Date{820'000'000.5};
    const QByteArray datedBytes = Json::write(dated);
    EXPECT_TRUE(datedBytes.contains(R"("seenThrough":820000000.5)")) << datedBytes.toStdString();
    EXPECT_EQ(Json::decode<AccountAlertProfile>(Json::parse(datedBytes)), dated);
    // The date takes part in equality, so the round trip above would notice if it were lost.
    EXPECT_FALSE(dated == profile);
    EXPECT_EQ(Json::decode<AccountAlertState>(Json::parse(R"({"profiles":[]})")), AccountAlertState());
    // An empty profile list must still be written out; a missing key is not read as one.
    EXPECT_THROW(Json::decode<AccountAlertState>(Json::parse("{}")), DecodingError);
}

TEST(AccountAlertProfile, ValidatesOwnerAndSeenIds)
{
    auto profile = [](const QString &owner, int seen = 0) {
        AccountAlertProfile p{owner, true, true, {}, std::nullopt};
        for (int i = 0; i < seen; ++i)
            p.seen.append(numberedId(i));
        return p;
    };
    // Two entries with the same id are refused, not merged into one.
    AccountAlertProfile repeatedSeen = profile(QStringLiteral("o"), 2);
    repeatedSeen.seen[1] = repeatedSeen.seen[0];
    struct Case { const char *name; AccountAlertProfile profile; bool valid; };
    // "€" takes 3 bytes in UTF-8: 682 of them and "ab" make 2,048 bytes, 683 make 2,049. Control
    // characters and invisible ones such as the zero-width joiner are refused in an owner.
    const Case cases[] = {
        {"2,048-byte owner", profile(repeated(u"€", 682) + QStringLiteral("ab")), true},
        {"2,049-byte owner", profile(repeated(u"€", 683)), false},
        {"empty owner", profile(QString()), false},
        {"tab in owner", profile(QStringLiteral("a\tb")), false},
        {"zero-width joiner in owner", profile(QStringLiteral("a\u200Db")), false},
        {"500 seen ids", profile(QStringLiteral("o"), 500), true},
        {"501 seen ids", profile(QStringLiteral("o"), 501), false},
        {"a seen id twice", repeatedSeen, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failure([&] { c.profile.validate(); }), c.valid ? std::nullopt : std::optional(alertSentence)) << c.name;
}

TEST(AccountAlertState, ValidatesProfileCountThenOwnersThenEachProfile)
{
    // The number in each owner keeps them different, so the duplicate check stays quiet unless a
    // test sets it off.
    auto state = [](int count) {
        AccountAlertState s;
        for (int i = 0; i < count; ++i)
            s.profiles.append({QStringLiteral("owner %1").arg(i), true, false, {}, std::nullopt});
        return s;
    };
    EXPECT_EQ(failure([&] { state(20).validate(); }), std::nullopt);
    AccountAlertState tooMany = state(21);
    tooMany.profiles[0].owner.clear(); // the count comes first
    EXPECT_EQ(failure([&] { tooMany.validate(); }),
              QStringLiteral("Account alerts exceeded this device’s profile limit."));

    AccountAlertState sameOwner = state(2);
    // The two spellings differ in their UTF-16 units, so a plain string comparison would miss the
    // duplicate; owners must be compared by canonical equivalence.
    sameOwner.profiles[0].owner = QStringLiteral("caf\u00E9");
    sameOwner.profiles[1].owner = QStringLiteral("cafe\u0301"); // the same text, decomposed
    EXPECT_EQ(failure([&] { sameOwner.validate(); }), alertSentence);

    AccountAlertState badProfile = state(3);
    // The fault sits in the last of three profiles, so validation has to go through the whole list
    // to find it.
    badProfile.profiles[2].owner = QStringLiteral("a\nb");
    EXPECT_EQ(failure([&] { badProfile.validate(); }), alertSentence);
}
