/*
 * Plays an update session through AppUpdater by making the calls an update engine would make and
 * the choices a user would, then checks the stage, message, progress and replies that result. One
 * fake stands in for the engine, and the other for the model whose reservation decides whether a
 * staged update may be installed. The fixture joins both to one updater and collects the integers
 * it answers with. Restarting and preparing to quit are coroutines, so tests finish them with
 * runUntilDone; a reservation that is held also needs its gate opened from the event loop.
 */
#include "QuenmarNative/Updates/AppUpdater.h"

#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "TestSupport/RunUntilDone.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenmar;
using namespace Qt::StringLiterals;
using Stage = AppUpdater::Stage;

namespace {

// Holds plain values that tests may set directly. A check only raises the counter: it calls
// nothing back, so a test must itself make the calls that move the updater on, such as
// userInitiatedCheckStarted.
class FakeEngine : public UpdateEngine
{
public:
    bool autoChecks = true;
    bool autoDownloads = false;
    bool canCheck = true;
    bool session = false;
    int checks = 0;

    bool automaticallyChecksForUpdates() const override { return autoChecks; }
    void setAutomaticallyChecksForUpdates(bool on) override { autoChecks = on; }
    bool automaticallyDownloadsUpdates() const override { return autoDownloads; }
    void setAutomaticallyDownloadsUpdates(bool on) override { autoDownloads = on; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool sessionInProgress() const override { return session; }
    void checkForUpdates() override { ++checks; }
};

// The model's guard as the controller sees it; a reservation answers when the test says so.
class FakeHost : public UpdateHost
{
public:
    // A held reservation answers once a test opens the gate (from the event loop, as an engine would).
    CancellableWait *gate = nullptr;
    // The gate is looked up when the timer fires, not when it is set. If no reservation is waiting
    // at that moment, the wake is lost and a later held reservation needs another call.
    void openGate()
    {
        QTimer::singleShot(0, [this] {
            if (gate)
                gate->wake();
        });
    }
    bool pending = false;
    bool reviewNeeded = false;
    bool shutdown = false;
    bool allowed = true;
    QString errorLine;
    // The answer of the next reservation, which is also copied into pending.
    bool grant = true;
    bool holdReservation = false;
    // Makes a refused reservation switch reviewNeeded on. A granted one leaves reviewNeeded as it
    // was, so the flag stays on until it is set back.
    bool reviewAfterRefusal = false;
    // One entry for each reservation asked for, holding its discard flag. The length therefore
    // shows whether two callers shared a single reservation.
    QList<bool> reservedWith;
    int releases = 0;
    int refreshes = 0;

    bool updateInstallationPending() const override { return pending; }
    bool updatePrivateReviewNeeded() const override { return reviewNeeded; }
    void setUpdatePrivateReviewNeeded(bool needed) override { reviewNeeded = needed; }
    bool shutdownRequested() const override { return shutdown; }
    void setShutdownRequested(bool requested) override { shutdown = requested; }
    bool updateInteractionAllowed() const override { return allowed; }
    QString error() const override { return errorLine; }
    void setError(const QString &error) override { errorLine = error; }
    // The flag is recorded before the wait, so a held reservation already shows in reservedWith
    // while pending still has its old value.
    QCoro::Task<bool> reserveUpdateInstallation(bool discard) override
    {
        reservedWith.append(discard);
        if (holdReservation) {
            // The wait lives in this coroutine's frame, so gate may point to it only until the
            // coroutine resumes, and is cleared straight after. A default stop_token has no stop
            // state, so nothing can cancel this wait and a test has to open the gate.
            CancellableWait wait{std::stop_token()};
            gate = &wait;
            co_await wait;
            gate = nullptr;
        }
        // A refusal also clears a pending flag left by an earlier grant.
        pending = grant;
        if (!grant && reviewAfterRefusal)
            reviewNeeded = true;
        co_return grant;
    }
    void releaseUpdateInstallation() override
    {
        ++releases;
        pending = false;
    }
    void refreshRecordingPresentation() override { ++refreshes; }
};

// 32 bytes encode to 44 Base64 characters, the last of them one "=" of padding.
const QString key32 = QString::fromLatin1(QByteArray(32, 'k').toBase64());

// A configuration that passes every check. The refused cases each replace one entry of it, or
// change only the origin, so a refusal can be traced to that single difference.
QVariantMap goodInfo()
{
    return {{AppUpdater::enabledKey, true},
            {AppUpdater::feedKey, QString(AppUpdater::officialOrigin() + u"/releases/appcast.xml"_s)},
            {AppUpdater::signedFeedKey, true},
            {AppUpdater::verifyKey, true},
            {AppUpdater::publicKeyKey, key32}};
}

// The updater is declared after the host and the engine because its initialiser uses both; members
// are destroyed in reverse order, so it also goes before them.
struct Updater : ::testing::Test
{
    FakeHost host;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    AppUpdater updater{&host, engine};
    QList<int> replies;

    // Makes a fresh callback that appends to the shared list, so replies to several offers appear
    // in the order they were sent. The tests below expect 1 when the user goes ahead with a
    // download or restart, and 2 when an offer is put off.
    AppUpdater::Choice reply()
    {
        return [this](int value) { replies.append(value); };
    }
    // Stages an update without a preceding offer or download. A failed assertion here leaves only
    // this helper, and the calling test carries on.
    void toReady()
    {
        updater.readyToInstall(reply());
        ASSERT_EQ(updater.stage(), Stage::ready);
    }
};

} // namespace

TEST(UpdaterEnabled, OnlyTheCompleteOfficialConfigurationEnables)
{
    const QString origin = AppUpdater::officialOrigin();
    ASSERT_EQ(origin, u"https://quenmar.app"_s);
    EXPECT_TRUE(AppUpdater::enabled(goodInfo(), origin));

    const QByteArray raw31(31, 'k'), raw33(33, 'k');
    // Bytes of 0xfb encode to characters on which the two Base64 alphabets differ: "-" and "_"
    // here, "+" and "/" in the standard one. A key made of 'k' would look the same in both and
    // prove nothing.
    QByteArray urlSafe(32, char(0xfb));
    // A lenient decoder would skip the line break and still get 32 bytes, so this case needs the
    // text itself to be checked and not just the decoded length.
    const QString wrapped = key32.left(20) + u"\n"_s + key32.mid(20);
    // An empty key leaves the good configuration untouched, so that case tests its origin alone.
    // The "absent flag" case stores an invalid QVariant, which is also what a map lookup returns
    // for a missing key.
    struct Case { const char *name; QString key; QVariant value; QString origin; };
    const QList<Case> cases = {
        {"string true", AppUpdater::enabledKey, QVariant(u"true"_s), origin},
        {"absent flag", AppUpdater::enabledKey, QVariant(), origin},
        {"http origin", {}, {}, u"http://quenmar.app"_s},
        {"origin with slash", {}, {}, QString(origin + u"/"_s)},
        {"feed with slash", AppUpdater::feedKey, QString(origin + u"/releases/appcast.xml/"_s), origin},
        {"feed elsewhere", AppUpdater::feedKey, QVariant(u"https://example.test/releases/appcast.xml"_s), origin},
        {"unsigned feed", AppUpdater::signedFeedKey, false, origin},
        {"no verify", AppUpdater::verifyKey, QVariant(u"true"_s), origin},
        {"31-byte key", AppUpdater::publicKeyKey, QString::fromLatin1(raw31.toBase64()), origin},
        {"33-byte key", AppUpdater::publicKeyKey, QString::fromLatin1(raw33.toBase64()), origin},
        {"url-safe key", AppUpdater::publicKeyKey, QString::fromLatin1(urlSafe.toBase64(QByteArray::Base64UrlEncoding)), origin},
        {"line-broken key", AppUpdater::publicKeyKey, wrapped, origin},
        {"unpadded key", AppUpdater::publicKeyKey, QString::fromLatin1(QByteArray(32, 'k').toBase64(QByteArray::OmitTrailingEquals)), origin},
        {"key as bytes", AppUpdater::publicKeyKey, QByteArray(32, 'k').toBase64(), origin},
    };
    for (const Case &c : cases) {
        QVariantMap info = goodInfo();
        if (!c.key.isEmpty())
            info.insert(c.key, c.value);
        EXPECT_FALSE(AppUpdater::enabled(info, c.origin)) << c.name;
    }
}

// An empty configuration must stop start() before it calls the factory: made would turn true if an
// engine were even created. A check afterwards has no engine to use and must leave the stage
// alone.
TEST(UpdaterEnabled, ThisBuildStaysDisabled)
{
    FakeHost host;
    AppUpdater updater(&host);
    bool made = false;
    updater.start({}, [&] { made = true; return std::make_shared<FakeEngine>(); });
    EXPECT_FALSE(made);
    EXPECT_EQ(updater.stage(), Stage::disabled);
    EXPECT_EQ(updater.message(), u"Updates come from your package manager (the quenmar package)."_s);
    EXPECT_EQ(updater.engine(), nullptr);
    updater.check();
    EXPECT_EQ(updater.stage(), Stage::disabled);
}

// One session from check to restart on a single updater. Each block relies on the stage, byte
// counts and replies left by the one before, so the calls cannot be reordered.
TEST_F(Updater, DownloadExtractRestart)
{
    EXPECT_EQ(updater.stage(), Stage::idle);
    EXPECT_EQ(updater.message(), u"Quenmar checks for signed updates."_s);
    int revealed = 0;
    updater.setRevealSettings([&] { ++revealed; });
    updater.check();
    EXPECT_EQ(engine->checks, 1);
    EXPECT_EQ(revealed, 1);
    updater.userInitiatedCheckStarted([] {});
    EXPECT_EQ(updater.stage(), Stage::checking);

    updater.updateFound({u"2.1"_s, false}, 0, reply());
    EXPECT_EQ(updater.stage(), Stage::available);
    EXPECT_EQ(updater.message(), u"Quenmar 2.1 is available."_s);
    // The generation is 1 here and 2 after readyToInstall below, so the whole download and
    // extraction in between add just one step.
    EXPECT_EQ(updater.actionGeneration(), 1u);
    updater.check(); // nothing while an update is on offer
    EXPECT_EQ(engine->checks, 1);

    updater.download();
    EXPECT_EQ(replies, QList<int>{1});
    EXPECT_EQ(updater.stage(), Stage::downloading);
    updater.downloadStarted([] {});
    updater.dataReceived(10);
    EXPECT_FALSE(updater.progress()) << "no progress without an expected length";
    updater.expectedContentLength(40);
    // 10 of 40 bytes have arrived, which gives 0.25.
    EXPECT_DOUBLE_EQ(*updater.progress(), 0.25);
    const quint64 most = std::numeric_limits<quint64>::max();
    // 10 bytes are already counted, so adding the maximum less 5 would wrap round to 4 in 64 bits.
    // The count has to stop at the maximum instead, and progress at 1.0 although far more than 40
    // bytes came in.
    updater.dataReceived(most - 5);
    EXPECT_EQ(updater.received(), most);
    EXPECT_DOUBLE_EQ(*updater.progress(), 1.0);

    updater.extractionStarted();
    EXPECT_EQ(updater.stage(), Stage::extracting);
    EXPECT_FALSE(updater.hasCancel());
    // Finite values are clamped, so -3 becomes 0 and 7 becomes 1. NaN compares false with both
    // bounds and would slip through a plain clamp; it and infinity must give no progress at all,
    // and must not leave the 1.0 from the step before.
    for (auto [in, out] : QList<std::pair<double, std::optional<double>>>{
             {0.5, 0.5}, {-3, 0.0}, {7, 1.0}, {std::nan(""), std::nullopt}, {INFINITY, std::nullopt}}) {
        updater.extractionProgress(in);
        EXPECT_EQ(updater.progress(), out) << in;
    }
    updater.later(); // no effect while extracting
    EXPECT_EQ(updater.stage(), Stage::extracting);

    toReady();
    EXPECT_EQ(updater.actionGeneration(), 2u);
    // Unlike an offer that has not been downloaded, a staged update is not answered here: the
    // reply is kept for restart, and only the message changes.
    updater.later();
    EXPECT_EQ(updater.stage(), Stage::ready);
    EXPECT_TRUE(updater.hasChoice()) << "later keeps the staged update";
    EXPECT_EQ(updater.message(), u"Update ready. Keep working and restart when you’re ready."_s);

    runUntilDone(updater.restart(true));
    EXPECT_EQ(host.reservedWith, QList<bool>{true});
    EXPECT_EQ(updater.stage(), Stage::installing);
    EXPECT_EQ(updater.message(), u"Saving your work and restarting…"_s);
    // The first 1 came from download and the second from restart, once the host had granted the
    // reservation. Neither call of later() added anything.
    EXPECT_EQ(replies, (QList<int>{1, 1}));
    EXPECT_TRUE(updater.shouldRelaunch());
}

TEST_F(Updater, LaterDefersAnOfferAndDropsActions)
{
    updater.updateFound({u"3"_s, false}, 0, reply());
    updater.later();
    EXPECT_EQ(replies, QList<int>{2});
    EXPECT_EQ(updater.stage(), Stage::idle);
    EXPECT_EQ(updater.message(), u"You can check for updates again whenever you’re ready."_s);
    EXPECT_FALSE(updater.hasChoice());

    // The offer and its reply must survive the refused actions: the list still holds only the 2
    // from the first offer.
    host.allowed = false; // a hidden or locked program takes no action
    updater.updateFound({u"3"_s, false}, 0, reply());
    updater.download();
    updater.later();
    EXPECT_EQ(updater.stage(), Stage::available);
    EXPECT_EQ(replies, QList<int>{2});
}

TEST_F(Updater, FoundUpdatesByKindAndLongVersions)
{
    // Each emoji is one grapheme of three code points tied by joiners, 8 UTF-16 units in all. The
    // 80 graphemes kept are therefore 640 units, and cutting by units or code points would give
    // another count or split a family.
    QString emoji;
    for (int i = 0; i < 200; ++i)
        emoji += u"👩‍👩‍👧"_s;
    updater.updateFound({emoji, false}, 0, reply());
    EXPECT_EQ(Text::graphemeCount(updater.version()), 80);
    EXPECT_TRUE(emoji.startsWith(updater.version()));

    // The flag after the version turns the offer into a manual one. With the flag off, the second
    // argument decides: 0 gives an ordinary offer, while 2 below means the update is already
    // staged.
    updater.updateFound({u"4"_s, true}, 0, reply());
    EXPECT_EQ(updater.stage(), Stage::manual);
    EXPECT_EQ(updater.message(), u"This update is available from the Quenmar website."_s);
    updater.updateFound({u"4"_s, false}, 2, reply());
    EXPECT_EQ(updater.stage(), Stage::ready);
    EXPECT_TRUE(updater.installationStaged());
    EXPECT_EQ(updater.message(), u"Quenmar 4 is ready. Restart when your work is finished."_s);
}

TEST_F(Updater, ErrorsDeferralAndDismissal)
{
    host.shutdown = true;
    const auto refusal = updater.checkRefusal();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->domain, u"app.quenmar.update-check-deferred"_s);
    EXPECT_EQ(refusal->code, 1);
    EXPECT_EQ(refusal->description, u"Update checks resume after Quenmar finishes saving."_s);
    host.shutdown = false;
    EXPECT_FALSE(updater.checkRefusal());

    int acks = 0;
    updater.userInitiatedCheckStarted([] {});
    // The refusal that checkRefusal gave out comes back here as an error. It has to be
    // acknowledged, so acks rises, but it must not turn the running check into a failure.
    updater.updaterError(*refusal, [&] { ++acks; });
    EXPECT_EQ(updater.stage(), Stage::checking) << "a deferral only acknowledges";
    updater.sessionAborted({AppUpdater::engineDomain, 4008, {}});
    EXPECT_EQ(updater.stage(), Stage::checking);

    toReady();
    const quint64 before = updater.actionGeneration();
    updater.updaterError({u"x"_s, 5, u"boom"_s}, [&] { ++acks; });
    EXPECT_EQ(acks, 2);
    EXPECT_EQ(updater.stage(), Stage::failed);
    EXPECT_EQ(updater.message(), u"The update could not finish. Your current version is unchanged. Try again later."_s);
    EXPECT_EQ(updater.actionGeneration(), before + 1);
    EXPECT_FALSE(updater.installationStaged());
    // Nothing was reserved in this test, so a host must accept a release that has no matching
    // reservation.
    EXPECT_EQ(host.releases, 1);

    updater.dismissUpdateInstallation(); // a repeated dismissal keeps the failure
    EXPECT_EQ(updater.stage(), Stage::failed);
    updater.updateFound({u"5"_s, false}, 0, reply());
    updater.dismissUpdateInstallation();
    EXPECT_EQ(updater.stage(), Stage::idle);
    EXPECT_FALSE(updater.hasChoice());
    // An installation under way outlasts a dismissal, as the failure did above; only the open
    // offer went back to idle and lost its choice.
    updater.installing(true, {});
    updater.dismissUpdateInstallation();
    EXPECT_EQ(updater.stage(), Stage::installing);
}

TEST_F(Updater, OnePreparationIsSharedAndAStaleRestartReleases)
{
    toReady();
    host.holdReservation = true;
    // A QCoro task runs at once up to its first suspension, so both callers are under way before
    // the offer is replaced. The hold has to be set before this line, or the reservation would be
    // granted immediately and nothing would be left to share.
    auto first = updater.restart(true);
    auto second = updater.prepareForTermination();
    // Replacing the offer while the reservation is held makes the first restart stale: when it
    // resumes, it must give the reservation back and not install the new offer.
    updater.readyToInstall(reply()); // the engine replaced the offer meanwhile
    host.openGate();
    runUntilDone(first);
    EXPECT_FALSE(runUntilDone(second)) << "the stale restart released the reservation both awaited";
    EXPECT_EQ(host.reservedWith, QList<bool>{true}) << "the second caller's flag is not used";
    EXPECT_EQ(updater.stage(), Stage::ready);
    EXPECT_EQ(host.releases, 1);
    EXPECT_FALSE(updater.restartRequested());
}

// The parts share one updater and one host, so flags, errors and the staged update carry over from
// each to the next.
TEST_F(Updater, QuitCooperation)
{
    // Nothing staged: the quit goes ahead untouched.
    EXPECT_TRUE(runUntilDone(updater.prepareForTermination()));
    EXPECT_TRUE(updater.admitTermination());
    host.shutdown = true;
    updater.terminationCancelled();
    // checkRefusal turns checks away while this flag is set, so a cancelled quit has to clear it
    // or update checks would stay deferred.
    EXPECT_FALSE(host.shutdown);
    EXPECT_EQ(host.refreshes, 1);

    // A staged update the model cannot reserve cancels the quit with the model's sentence.
    toReady();
    host.grant = false;
    host.errorLine = u"Finish recording first."_s;
    EXPECT_FALSE(runUntilDone(updater.prepareForTermination()));
    EXPECT_EQ(updater.message(), u"Finish recording first."_s);
    // With no error from the model to show, the updater must fall back on its own sentence and not
    // keep the previous one or show an empty message.
    host.errorLine.clear();
    EXPECT_FALSE(runUntilDone(updater.prepareForTermination()));
    EXPECT_EQ(updater.message(), u"Finish your current work before quitting to update."_s);

    // Private transcripts awaiting review: the quit goes ahead without installing.
    host.reviewAfterRefusal = true;
    // The reservation is still refused, as in the two calls above, but the refusal now switches
    // reviewNeeded on. The updater has to look at that flag after the refusal to tell this quit
    // from a blocked one.
    EXPECT_TRUE(runUntilDone(updater.prepareForTermination()));
    EXPECT_TRUE(updater.quitWithoutInstall());
    EXPECT_TRUE(updater.admitTermination());
    updater.terminationCancelled();
    EXPECT_FALSE(updater.quitWithoutInstall());

    // Reserved: admitted; a roll-back releases and pauses the restart.
    host.grant = true;
    host.reviewAfterRefusal = false;
    EXPECT_TRUE(runUntilDone(updater.prepareForTermination()));
    EXPECT_TRUE(updater.admitTermination());
    // The grant set pending, and cancelling must clear it again while the update itself stays
    // staged for another try.
    updater.terminationCancelled();
    EXPECT_EQ(updater.stage(), Stage::ready);
    EXPECT_EQ(updater.message(), u"Restart paused. Resolve any unsaved changes, then try again."_s);
    EXPECT_FALSE(host.pending);

    // Staged while the model saved and never reserved: refused, with the sentence on the model.
    EXPECT_FALSE(updater.admitTermination());
    // The roll-back left an update staged with pending false. admitTermination therefore needs a
    // newly granted prepareForTermination first, and without one it refuses and writes this
    // sentence through setError.
    EXPECT_EQ(host.errorLine, u"An update became ready while saving. Review your work, then quit again or restart from App updates."_s);
}

TEST_F(Updater, InstallAtQuitAndRelaunch)
{
    int immediate = 0;
    // The callback is only stored here. It first runs when restart has its reservation, which is
    // why the count becomes 1 after that call.
    EXPECT_TRUE(updater.willInstallOnQuit({u"6"_s, false}, [&] { ++immediate; }));
    EXPECT_EQ(updater.stage(), Stage::ready);
    EXPECT_TRUE(updater.hasRetryTermination());
    runUntilDone(updater.restart(false));
    EXPECT_EQ(immediate, 1);
    EXPECT_TRUE(updater.hasRetryTermination()) << "the retry stays stored";
    updater.installing(false, [&] { ++immediate; });
    EXPECT_EQ(updater.stage(), Stage::installing);
    int acks = 0;
    updater.installedAndRelaunched([&] { ++acks; });
    EXPECT_EQ(updater.stage(), Stage::current);
    EXPECT_EQ(updater.message(), u"Quenmar is up to date."_s);
    // The stored retry belongs to the finished installation and has to go with it, or a later quit
    // could run it again.
    EXPECT_FALSE(updater.hasRetryTermination());
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(updater.permissionRequested().automaticChecks, true);
    EXPECT_FALSE(updater.permissionRequested().sendSystemProfile);
}
