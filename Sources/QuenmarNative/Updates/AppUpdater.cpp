/*
 * Runs an app update as a sequence of stages between an update engine, the host model and the
 * user. start() creates the engine only if the bundled settings pass strict tests. The engine then
 * reports through methods such as updateFound() and readyToInstall(), which keep its reply
 * callback and set the stage; user actions such as download() and restart() answer through that
 * callback. Before a restart or quit installs anything, prepare() has the host reserve the
 * installation, and m_actionGeneration tells a waiting restart whether its request is outdated.
 */
#include "QuenmarNative/Updates/AppUpdater.h"

#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarNative/Base/KeptTask.h"

#include <QByteArray>
#include <QStringList>

#include <cmath>
#include <limits>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// Strict standard Base64: no skipped characters, no URL-safe alphabet, padding as encoded.
bool isStrictKey(const QString &text)
{
    // Base64 comes in groups of four: the 32 bytes required below take 44 characters, the last of
    // them padding.
    if (text.isEmpty() || text.size() % 4 != 0)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=';
        if (!ok)
            return false;
    }
    // Lossless, since the loop has admitted ASCII characters only.
    const QByteArray bytes = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return false;
    return decoded.decoded.toBase64() == bytes; // rejects padding in the middle and stray bits
}

// Demands a real boolean: the text "true" or the number 1, which toBool() would accept, gives
// false, and so does a missing key.
bool trueBool(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Bounds a version taken from an update item before it enters the status messages.
QString cut(const QString &version)
{
    return Text::graphemePrefix(version, AppUpdater::maximumVersionLength);
}

} // namespace

AppUpdater::AppUpdater(UpdateHost *model, std::shared_ptr<UpdateEngine> engine, PrepareInstallation prepareInstallation,
                       QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_engine(std::move(engine))
    , m_prepareInstallation(std::move(prepareInstallation))
{
    if (!m_prepareInstallation) {
        m_prepareInstallation = [host = QPointer<UpdateHost>(model)](bool discard) -> QCoro::Task<bool> {
            // Copied into the coroutine's own frame, because a lambda's captures belong to the
            // lambda object and not to the coroutine. If the host is gone, the answer is false.
            const QPointer<UpdateHost> held = host;
            if (!held)
                co_return false;
            auto reservation = held->reserveUpdateInstallation(discard);
            co_return co_await reservation;
        };
    }
    if (m_engine) {
        m_stage = Stage::idle;
        m_message = idleMessage;
    }
}

AppUpdater::~AppUpdater() = default;

QString AppUpdater::officialOrigin()
{
    const QString host = NativeProfile::productWebHost();
    // Without a product host the origin stays empty, which enabled() refuses.
    return host.isEmpty() ? QString() : u"https://"_s + host;
}

// A host "a.b.c" gives "c.b.a.update-check-deferred". updaterError() and sessionAborted() compare
// with this domain to recognise the refusal that checkRefusal() issued.
QString AppUpdater::deferralDomain()
{
    QStringList labels = NativeProfile::productWebHost().split(u'.');
    std::reverse(labels.begin(), labels.end());
    return labels.join(u'.') + u".update-check-deferred"_s;
}

// One failed test is enough to keep updates off. The origin and the feed must match the official
// ones exactly, and the values must have the expected type, so nothing passes by conversion.
bool AppUpdater::enabled(const QVariantMap &info, const QString &origin)
{
    const QString official = officialOrigin();
    if (!trueBool(info, enabledKey))
        return false;
    if (official.isEmpty() || origin != official)
        return false;
    const QVariant feed = info.value(feedKey);
    if (feed.typeId() != QMetaType::QString || feed.toString() != official + u"/releases/appcast.xml"_s)
        return false;
    if (!trueBool(info, signedFeedKey) || !trueBool(info, verifyKey))
        return false;
    const QVariant key = info.value(publicKeyKey);
    return key.typeId() == QMetaType::QString && isStrictKey(key.toString());
}

void AppUpdater::start(const QVariantMap &info, const EngineFactory &engineFactory)
{
    if (m_engine)
        return;
    const QVariant bundled = info.value(originKey);
    // A missing, empty or non-text origin counts as not bundled.
    const std::optional<QString> bundledOrigin = bundled.typeId() == QMetaType::QString && !bundled.toString().isEmpty()
        ? std::optional(bundled.toString())
        : std::nullopt;
    // Release: the environment never moves the update origin.
    const QString origin = NativeProfile::serviceOrigin(NativeProfile::processEnvironment(), true, bundledOrigin);
    if (!enabled(info, origin) || !engineFactory)
        return;
    // A factory that throws and one that returns null end alike: the stage becomes failed and
    // m_engine stays empty, so a later start() can try again.
    try {
        m_engine = engineFactory();
    } catch (...) {
        m_engine.reset();
    }
    if (!m_engine) {
        set(Stage::failed, u"Update checks could not start. Reopen Quenmar and try again."_s);
        return;
    }
    set(Stage::idle, idleMessage);
}

// Stage and message are both in place before the signal. Other fields a view reads should be set
// before calling this, as directly connected listeners run inside it.
void AppUpdater::set(Stage stage, const QString &message)
{
    m_stage = stage;
    m_message = message;
    Q_EMIT changed();
}

// Drops the stored callbacks without calling them.
void AppUpdater::clearActions()
{
    m_choice = nullptr;
    m_cancel = nullptr;
    m_retryTermination = nullptr;
    m_progress.reset();
}

void AppUpdater::releaseInstallation()
{
    if (m_model)
        m_model->releaseUpdateInstallation();
}

// Returns the host's reservation and forgets the staged update before the failed stage is
// announced, so listeners see no leftover action or progress.
void AppUpdater::failureReset()
{
    bump();
    releaseInstallation();
    m_installationStaged = false;
    m_restartRequested = false;
    clearActions();
    set(Stage::failed, u"The update could not finish. Your current version is unchanged. Try again later."_s);
}

void AppUpdater::recomputeProgress()
{
    // Without an announced length there is no fraction to show. More data than announced stays at
    // 1.0: 150 of 100 bytes gives 1.0, not 1.5.
    if (m_expected == 0)
        m_progress.reset();
    else
        m_progress = std::min(1.0, double(m_received) / double(m_expected));
}

void AppUpdater::check()
{
    if (!m_engine || !m_model || !m_model->updateInteractionAllowed())
        return;
    // Comes before the stage test, so the user is taken to the settings even when an update in
    // hand prevents a new check.
    if (m_revealSettings)
        m_revealSettings();
    switch (m_stage) {
    case Stage::available:
    case Stage::downloading:
    case Stage::extracting:
    case Stage::ready:
    case Stage::installing:
    case Stage::manual:
        return;
    default:
        break;
    }
    if (m_engine->canCheckForUpdates())
        m_engine->checkForUpdates();
}

void AppUpdater::download()
{
    if (!m_model || !m_model->updateInteractionAllowed() || m_stage != Stage::available || !m_choice)
        return;
    // Taking the callback out of m_choice means it is answered once; a second call finds it empty.
    // The stage is set before the answer so that, if the engine reports back at once, its newer
    // stage stands.
    const Choice choice = std::exchange(m_choice, nullptr);
    set(Stage::downloading, u"Downloading update…"_s);
    choice(1);
}

void AppUpdater::later()
{
    if (!m_model || !m_model->updateInteractionAllowed())
        return;
    if (m_stage == Stage::extracting || m_stage == Stage::installing)
        return;
    // A ready update keeps its callbacks, so that restart() remains possible; only the message
    // changes.
    if (m_stage == Stage::ready) {
        m_message = u"Update ready. Keep working and restart when you’re ready."_s;
        Q_EMIT changed();
        return;
    }
    const Choice choice = std::exchange(m_choice, nullptr);
    m_cancel = nullptr;
    m_retryTermination = nullptr;
    m_progress.reset();
    set(Stage::idle, u"You can check for updates again whenever you’re ready."_s);
    if (choice)
        choice(2);
}

// Callers that arrive while a preparation runs wait for the same task, and the first caller's
// discardPrivateHistory applies to them too.
QCoro::Task<bool> AppUpdater::prepare(bool discardPrivateHistory)
{
    QPointer<AppUpdater> self(this);
    std::shared_ptr<KeptTask> task = m_preparation;
    if (!task) {
        const PrepareInstallation prepareInstallation = m_prepareInstallation;
        task = KeptTask::start([prepareInstallation, discardPrivateHistory](std::stop_token) -> QCoro::Task<bool> {
            auto reservation = prepareInstallation(discardPrivateHistory);
            co_return co_await reservation;
        });
        m_preparation = task;
    }
    auto finished = task->finished();
    const bool yielded = co_await finished;
    // The updater may have been destroyed during the wait, so members are reached through the
    // guarded pointer from here on.
    if (!self)
        co_return false;
    // Another caller may already have cleared this task or started a new one, which must stay.
    if (self->m_preparation == task)
        self->m_preparation.reset();
    // A reservation given back during the wait counts as failure, even if the task itself
    // succeeded.
    co_return yielded && self->m_model && self->m_model->updateInstallationPending();
}

QCoro::Task<> AppUpdater::restart(bool discardPrivateHistory)
{
    // A second request during the wait or the callback is ignored.
    if (m_restarting)
        co_return;
    if (m_stage != Stage::ready || !m_model || !m_model->updateInteractionAllowed() || (!m_choice && !m_retryTermination))
        co_return;
    QPointer<AppUpdater> self(this);
    m_restarting = true;
    // Remembered to notice, after the wait, that a newer engine event has replaced the update this
    // request was for.
    const quint64 generation = m_actionGeneration;
    auto preparing = prepare(discardPrivateHistory);
    const bool ok = co_await preparing;
    if (!self)
        co_return;
    if (ok) {
        if (m_actionGeneration != generation || m_stage != Stage::ready || !m_model || !m_model->updateInstallationPending()) {
            // The request is outdated, so the reservation just obtained is returned; otherwise the
            // host would stay held for an installation that does not come.
            releaseInstallation();
        } else {
            // Set before the callback, since shouldRelaunch() reads it.
            m_restartRequested = true;
            set(Stage::installing, u"Saving your work and restarting…"_s);
            if (m_retryTermination) {
                // Called through a copy, because the call may lead to m_retryTermination being
                // replaced or cleared. Unlike m_choice it is not used up, so a paused restart can
                // be repeated.
                const Callback retry = m_retryTermination;
                retry();
            } else if (const Choice choice = std::exchange(m_choice, nullptr)) {
                choice(1);
            }
        }
    } else if (m_actionGeneration == generation) {
        // Reached only while the generation is unchanged, so a newer event's message is not
        // overwritten.
        const QString error = m_model ? m_model->error() : QString();
        m_message = error.isEmpty() ? u"Finish your current work before restarting Quenmar."_s : error;
        Q_EMIT changed();
    }
    // The callback or a listener may have destroyed the updater, hence the second test.
    if (self)
        self->m_restarting = false;
}

// True lets the quit go on. With nothing staged and no engine session there is nothing to prepare;
// a running preparation is joined, and a reservation already held is enough. Only otherwise does
// it ask for a new one.
QCoro::Task<bool> AppUpdater::prepareForTermination()
{
    QPointer<AppUpdater> self(this);
    m_terminationRequested = true;
    const bool session = m_engine && m_engine->sessionInProgress();
    if ((!m_installationStaged && !session) || !m_model)
        co_return true;
    if (m_preparation) {
        auto shared = prepare(false);
        co_return co_await shared;
    }
    if (m_model->updateInstallationPending())
        co_return true;
    // Cleared first, so that the value read after the wait belongs to this attempt.
    m_model->setUpdatePrivateReviewNeeded(false);
    auto preparing = prepare(false);
    const bool ok = co_await preparing;
    if (!self)
        co_return false;
    if (ok)
        co_return true;
    if (m_model && m_model->updatePrivateReviewNeeded()) {
        // Lets the app quit without a reservation; admitTermination() honours the flag, and
        // terminationCancelled() clears it.
        m_quitWithoutInstall = true;
        co_return true;
    }
    const QString error = m_model ? m_model->error() : QString();
    m_message = error.isEmpty() ? u"Finish your current work before quitting to update."_s : error;
    Q_EMIT changed();
    co_return false;
}

// Checks again, without waiting, at the moment of quitting. An update may have been staged after
// prepareForTermination() found nothing to do, and then the quit is turned down with a message.
bool AppUpdater::admitTermination()
{
    if (!m_installationStaged && (!m_engine || !m_engine->sessionInProgress()))
        return true;
    if (m_quitWithoutInstall)
        return true;
    if (m_model && m_model->updateInstallationPending() && !m_preparation)
        return true;
    m_message = u"An update became ready while saving. Review your work, then quit again or restart from App updates."_s;
    if (m_model)
        m_model->setError(m_message);
    Q_EMIT changed();
    return false;
}

void AppUpdater::terminationCancelled()
{
    m_terminationRequested = false;
    m_quitWithoutInstall = false;
    // With a reservation held, it is given back and the stage returns to ready if a callback
    // remains to restart with, else to failed. Without one, only the host's shutdown request has
    // to be undone.
    if (m_model && m_model->updateInstallationPending()) {
        releaseInstallation();
        m_restartRequested = false;
        set(m_retryTermination || m_choice ? Stage::ready : Stage::failed,
            u"Restart paused. Resolve any unsaved changes, then try again."_s);
    } else if (m_model) {
        m_model->setShutdownRequested(false);
        m_model->refreshRecordingPresentation();
    }
}

AppUpdater::PermissionReply AppUpdater::permissionRequested() const
{
    return {m_engine && m_engine->automaticallyChecksForUpdates(), false};
}

void AppUpdater::userInitiatedCheckStarted(Callback cancellation)
{
    m_cancel = std::move(cancellation);
    set(Stage::checking, u"Checking for updates…"_s);
}

// The order of the tests matters: an information-only item becomes manual whatever its state, and
// download() does not act in that stage. A state of 2 marks the update as staged and leads
// straight to ready.
void AppUpdater::updateFound(const UpdateItem &item, int stateStage, Choice reply)
{
    bump();
    if (stateStage == 2)
        m_installationStaged = true;
    m_cancel = nullptr;
    m_choice = std::move(reply);
    m_progress.reset();
    m_version = cut(item.displayVersion);
    if (item.informationOnly)
        set(Stage::manual, u"This update is available from the Quenmar website."_s);
    else if (stateStage == 2)
        set(Stage::ready, u"Quenmar "_s + m_version + u" is ready. Restart when your work is finished."_s);
    else
        set(Stage::available, u"Quenmar "_s + m_version + u" is available."_s);
}

// Finding no update ends in the current stage, with the engine's description as the message, and
// not in failed.
void AppUpdater::updateNotFound(const UpdateError &error, const Callback &acknowledgement)
{
    m_cancel = nullptr;
    set(Stage::current, error.description);
    if (acknowledgement)
        acknowledgement();
}

void AppUpdater::updaterError(const UpdateError &error, const Callback &acknowledgement)
{
    // The updater's own deferral is no failure, so stage and callbacks stay; the engine gets its
    // acknowledgement either way.
    if (error.domain != deferralDomain())
        failureReset();
    if (acknowledgement)
        acknowledgement();
}

void AppUpdater::downloadStarted(Callback cancellation)
{
    m_cancel = std::move(cancellation);
    // Both counts start over, so that a second download does not continue the first one's
    // fraction.
    m_received = 0;
    m_expected = 0;
    m_progress.reset();
    set(Stage::downloading, u"Downloading update…"_s);
}

void AppUpdater::expectedContentLength(quint64 length)
{
    m_expected = length;
    recomputeProgress();
    // The starting point from which dataReceived() measures its next visible step.
    m_announcedProgress = m_progress.value_or(0.0);
    Q_EMIT changed();
}

void AppUpdater::dataReceived(quint64 length)
{
    constexpr quint64 most = std::numeric_limits<quint64>::max();
    // Stops at the largest value instead of wrapping round to a small count.
    m_received = length > most - m_received ? most : m_received + length;
    // Steps are measured from the last announced value, so small chunks add up. Of 10,000,000
    // bytes, chunks of 4,000 give 0.0004, 0.0008 and 0.0012, and the third is announced. Gaining
    // or losing the fraction, or reaching 1.0, is announced however small the step.
    const std::optional<double> before = m_progress;
    recomputeProgress();
    // A download reports many small chunks: views hear of a change once it shows on a progress bar.
    const bool shows = before.has_value() != m_progress.has_value()
                       || (m_progress && (std::abs(*m_progress - m_announcedProgress) >= 0.001
                                         || (*m_progress >= 1.0 && m_announcedProgress < 1.0)));
    if (!shows)
        return;
    if (m_progress)
        m_announcedProgress = *m_progress;
    Q_EMIT changed();
}

void AppUpdater::extractionStarted()
{
    m_cancel = nullptr;
    m_progress.reset();
    set(Stage::extracting, u"Preparing the signed update…"_s);
}

void AppUpdater::extractionProgress(double value)
{
    // An infinite or undefined value cannot be drawn, so the fraction is removed instead.
    if (std::isfinite(value))
        m_progress = std::clamp(value, 0.0, 1.0);
    else
        m_progress.reset();
    Q_EMIT changed();
}

void AppUpdater::readyToInstall(Choice reply)
{
    bump();
    // From here on a quit has to pass through prepareForTermination() and admitTermination() with
    // this update in mind.
    m_installationStaged = true;
    m_choice = std::move(reply);
    m_cancel = nullptr;
    m_progress.reset();
    set(Stage::ready, u"Update ready. Restart when your work is finished."_s);
}

void AppUpdater::installing(bool applicationTerminated, Callback retry)
{
    if (applicationTerminated) {
        m_retryTermination = nullptr;
        m_stage = Stage::installing;
    } else {
        // The app is still running, so the callback is kept for restart(). Without a reservation
        // the stage goes back to ready, from where the user can try again.
        m_retryTermination = std::move(retry);
        m_stage = m_model && m_model->updateInstallationPending() ? Stage::installing : Stage::ready;
    }
    Q_EMIT changed();
}

void AppUpdater::installedAndRelaunched(const Callback &acknowledgement)
{
    clearActions();
    set(Stage::current, u"Quenmar is up to date."_s);
    if (acknowledgement)
        acknowledgement();
}

void AppUpdater::dismissUpdateInstallation()
{
    // During installation only the cancel action and progress go; the reservation and restart
    // callbacks are still needed.
    if (m_stage == Stage::installing) {
        m_cancel = nullptr;
        m_progress.reset();
        Q_EMIT changed();
        return;
    }
    bump();
    releaseInstallation();
    clearActions();
    // These two stages carry a result the user should still see, so they are kept rather than
    // replaced by idle.
    if (m_stage == Stage::current || m_stage == Stage::failed)
        Q_EMIT changed();
    else
        set(Stage::idle, idleMessage);
}

// Puts off checks while the app is quitting or an installation is reserved.
std::optional<UpdateError> AppUpdater::checkRefusal() const
{
    const bool busy = m_terminationRequested || (m_model && (m_model->shutdownRequested() || m_model->updateInstallationPending()));
    if (!busy)
        return std::nullopt;
    return UpdateError{deferralDomain(), 1, u"Update checks resume after Quenmar finishes saving."_s};
}

// The same address that enabled() demands of the bundled feed setting, so the two have to change
// together.
QString AppUpdater::feedAddress() const
{
    return officialOrigin() + u"/releases/appcast.xml"_s;
}

bool AppUpdater::shouldRelaunch() const
{
    // Both are needed: the user asked for the restart, and the host still holds the reservation.
    return m_restartRequested && m_model && m_model->updateInstallationPending();
}

void AppUpdater::sessionAborted(const UpdateError &error)
{
    // These two engine codes leave stage and callbacks as they are, as does the updater's own
    // deferral below; other errors reset the update.
    if (error.domain == engineDomain && (error.code == 1001 || error.code == 4008))
        return;
    if (error.domain == deferralDomain())
        return;
    failureReset();
}

bool AppUpdater::willInstallOnQuit(const UpdateItem &item, Callback immediateInstallation)
{
    bump();
    m_installationStaged = true;
    m_version = cut(item.displayVersion);
    // Kept as the retry callback, so that restart() can run it without an m_choice.
    m_retryTermination = std::move(immediateInstallation);
    set(Stage::ready, u"Quenmar "_s + m_version + u" is ready. Restart when your work is finished."_s);
    return true;
}

} // namespace quenmar
