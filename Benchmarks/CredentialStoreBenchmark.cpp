// The keyring store against a Secret Service of its own (gnome-keyring on a private bus): a read
// beside a bare libsecret lookup, a save beside a bare store, delete and two flushed 200-byte
// writes, and how long a call waits and the window stalls while the daemon is stopped.

#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarCore/Support/Errors.h"
#include "../Tests/QuenmarNativeTests/KeyringTesting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#undef signals
#include <libsecret/secret.h>
// GLib's D-Bus headers have a struct field called signals, which Qt defines as a macro. The macro
// is lifted for the libsecret include and restored here for Qt code further down.
#define signals Q_SIGNALS

using namespace quenmar;
using namespace quenmar::testing;

namespace {

const QString key = QStringLiteral("sk-bench-0123456789abcdefghijklmnop");

// The attribute list ends at the entry with a null name. With no flags set, libsecret matches the
// schema name along with the attributes, so the bare calls find just the items stored under this
// schema.
const SecretSchema &schema()
{
    static const SecretSchema s = {"com.halvist.quenmar.native.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return s;
}

// What the benchmarks share. Members are destroyed from last to first, so the store goes before
// the keyring it talks to, and the folder holding both their files goes last.
struct Desk
{
    QTemporaryDir folder;
    std::unique_ptr<PrivateKeyring> keyring;
    QString profile;
    std::unique_ptr<KeychainCredentialStore> store;
};

// Points at a local of main and owns nothing. It is set before the benchmarks run, and they use it
// without checking.
Desk *desk = nullptr;

// Creates or empties the file, writes 200 bytes and returns after fsync, so the caller's time
// includes the flush to storage. A short write counts as failure, and any failure aborts the run
// instead of timing half the work.
void writeFlushed(const QByteArray &path)
{
    static const QByteArray bytes(200, 'r');
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
}

void BM_StoreRead(benchmark::State &state)
{
    // Relies on the key that main saves before the run, so that there is an item to read.
    for (auto _ : state)
        benchmark::DoNotOptimize(desk->store->read());
}
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareLookup(benchmark::State &state)
{
    // Stored ahead of the loop so the lookups have something to find. The library may call this
    // function several times; storing again with the same attributes updates the item and adds no
    // second one.
    secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, "bench", "sk-bare-0123456789abcdefghijklmnop",
                               nullptr, nullptr, "service", "bench.bare", "account", "bare", nullptr);
    for (auto _ : state) {
        gchar *found = secret_password_lookup_sync(&schema(), nullptr, nullptr, "service", "bench.bare", "account",
                                                   "bare", nullptr);
        benchmark::DoNotOptimize(found);
        // The lookup hands over a string that the caller must release. This libsecret call also
        // clears the memory before freeing it.
        secret_password_free(found);
    }
}
BENCHMARK(BM_BareLookup)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StoreSave(benchmark::State &state)
{
    for (auto _ : state)
        desk->store->save(key);
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The item is gone at the end of each round, so the next store creates it again and does not
// merely update it.
void BM_BareSaveDeleteAndTwoFlushedWrites(benchmark::State &state)
{
    const QByteArray first = QFile::encodeName(desk->folder.filePath(QStringLiteral("first")));
    const QByteArray second = QFile::encodeName(desk->folder.filePath(QStringLiteral("second")));
    for (auto _ : state) {
        secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, "bench", "sk-bare-0123456789abcdefghijklmnop",
                                   nullptr, nullptr, "service", "bench.save", "account", "new", nullptr);
        writeFlushed(first);
        secret_password_clear_sync(&schema(), nullptr, nullptr, "service", "bench.save", "account", "new", nullptr);
        writeFlushed(second);
    }
}
BENCHMARK(BM_BareSaveDeleteAndTwoFlushedWrites)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// With the daemon stopped: from the call's start to its answer. The call runs on the thread that
// made it, so this is also the longest the window can stall.
void BM_StoppedDaemon(benchmark::State &state)
{
    // A stopped process keeps its place on the bus but answers nothing, so a call waits for its
    // own time limit and does not fail at once.
    desk->keyring->signal(SIGSTOP);
    for (auto _ : state) {
        QElapsedTimer call;
        call.start();
        // The read may return or throw; either way the wait is over, and the error is swallowed so
        // that the elapsed time still gets recorded.
        try {
            (void)desk->store->read();
        } catch (const Error &) {
        }
        state.counters["handler_ms"] = double(call.elapsed());
    }
    // The daemon has to run again before main takes down the store and the keyring.
    desk->keyring->signal(SIGCONT);
}
// One round is enough, as each would sit through the full wait again.
BENCHMARK(BM_StoppedDaemon)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The bus comes first, because the keyring daemon and its clients meet on it.
    PrivateBus bus;
    bus.SetUp();
    if (PrivateBus::unavailable) {
        std::fprintf(stderr, "%s\n", qPrintable(*PrivateBus::unavailable));
        return 1;
    }
    Desk d;
    d.keyring = std::make_unique<PrivateKeyring>(d.folder.filePath(QStringLiteral("keyring")));
    if (!d.keyring->ready()) {
        std::fprintf(stderr, "the keyring did not come up\n");
        return 1;
    }
    d.profile = d.folder.filePath(QStringLiteral("profile"));
    d.store = std::make_unique<KeychainCredentialStore>(CredentialProvider::openAI(), d.profile, d.profile,
                                                        std::make_shared<SecretServiceKeychain>());
    d.store->save(key);
    desk = &d;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Taken down in the reverse order of setup: the store, then the daemon, then the bus they both
    // used.
    d.store.reset();
    d.keyring.reset();
    bus.TearDown();
    return 0;
}
