// A store whose owner lets it go after the application object, as a tool or a benchmark holding it
// in a static does: the process must still end, and a write asked of the store once the application
// had gone must still reach the profile folder given as the first argument.
#include <QuenmarCore/Store/NativeStore.h>

#include <TestSupport/RunUntilDone.h>

#include <QCoreApplication>

using namespace quenmar;

int main(int argc, char **argv)
{
    std::shared_ptr<NativeStore> store;
    {
        QCoreApplication application(argc, argv);
        store = runUntilDone(NativeStore::open(QCoreApplication::arguments().value(1)));
    }
    // The write runs before the store ends; its caller resumes only from an event loop, which the
    // next application object gives it, so nothing is left suspended at exit.
    QCoro::Task<ScratchpadDraft> writing =
        store->saveScratchpad(FormattedText{QStringLiteral("written last"), std::nullopt}, FormattedText{});
    store.reset();
    QCoreApplication again(argc, argv);
    return runUntilDone(writing).text == QStringLiteral("written last") ? 0 : 1;
}
