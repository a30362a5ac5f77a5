// What's new over a model with a real temporary profile and its own user defaults.
#include "NativeFakes.h"

#include "QuenmarNative/Window/WhatsNewPresenter.h"

#include "QuenmarCore/BuildInfo.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// Version 2.0 appears twice on purpose, so that the tests can tell which of two entries for one
// version is taken.
const QByteArray catalog = R"({"entries":[
  {"version":"2.0","title":"Second","items":["a","b"]},
  {"version":"2.0","title":"Duplicate","items":[]},
  {"version":"1.9","title":"Older","items":["c"]}]})";

struct WhatsNew
{
    // Declared before the presenter, which receives pointers to the model and the defaults, so
    // that both are destroyed after it.
    ModelRig rig;
    // Counts how often the presenter asked for the catalog, which shows whether it decided without
    // reading it.
    int loads = 0;
    std::optional<QByteArray> bytes = catalog;
    std::unique_ptr<WhatsNewPresenter> presenter;

    explicit WhatsNew(const QString &version = QStringLiteral("2.0"))
    {
        // The loader reads `bytes` when it is called, so a test can replace the catalog between
        // construction and start(). It captures `this`, so the object must stay where it was
        // built.
        presenter = std::make_unique<WhatsNewPresenter>(rig.model.get(), version, rig.defaults.get(), [this] {
            ++loads;
            return bytes;
        });
    }
    // Gives an invalid value when no version was ever stored, which the test without a version
    // relies on.
    QVariant seen() const { return rig.defaults->value(WhatsNewPresenter::seenVersionKey); }
};

TEST(WhatsNew, ShowsTheRunningVersionsNotesOnceAfterAnUpgrade)
{
    WhatsNew w;
    w.rig.defaults->setValue(WhatsNewPresenter::seenVersionKey, QStringLiteral("1.9"));
    w.presenter->start(true);
    ASSERT_TRUE(w.presenter->entry());
    EXPECT_EQ(w.presenter->entry()->title, QStringLiteral("Second")) << "the first entry of the version wins";
    EXPECT_EQ(w.presenter->entry()->items, (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    // The version is stored as soon as the entry shows, before the user closes it with
    // clearEntry().
    EXPECT_EQ(w.seen(), QStringLiteral("2.0"));
    w.presenter->clearEntry();

    // The next launch finds the version seen and loads nothing.
    WhatsNew again;
    again.rig.defaults->setValue(WhatsNewPresenter::seenVersionKey, QStringLiteral("2.0"));
    again.presenter->start(true);
    EXPECT_FALSE(again.presenter->entry());
    EXPECT_EQ(again.loads, 0);
}

TEST(WhatsNew, WhenNothingShowsTheVersionStillCountsAsSeen)
{
    const struct
    {
        const char *name;
        std::optional<QString> seenBefore;
        // Matters when no seen version is stored: it separates a first install, which shows
        // nothing, from an earlier run, which shows the notes.
        bool launchedBefore;
        std::optional<QByteArray> bytes;
        QString version;
        bool shows;
    } cases[] = {
        {"first install", std::nullopt, false, catalog, QStringLiteral("2.0"), false},
        {"ran before without a seen version", std::nullopt, true, catalog, QStringLiteral("2.0"), true},
        {"no notes for the version", QStringLiteral("1.9"), true, QByteArray(R"({"entries":[]})"), QStringLiteral("2.0"), false},
        {"no catalog", QStringLiteral("1.9"), true, std::nullopt, QStringLiteral("2.0"), false},
        {"malformed catalog", QStringLiteral("1.9"), true, QByteArray(R"({"entries":[{"version":"2.0"}]})"),
         QStringLiteral("2.0"), false},
        {"exact versions only", QStringLiteral("1.9"), true, catalog, QStringLiteral("2.0.0"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WhatsNew w(c.version);
        w.bytes = c.bytes;
        // Without a value the key is left absent rather than set to something empty, as on a
        // profile that never stored it.
        if (c.seenBefore)
            w.rig.defaults->setValue(WhatsNewPresenter::seenVersionKey, *c.seenBefore);
        w.presenter->start(c.launchedBefore);
        EXPECT_EQ(w.presenter->entry().has_value(), c.shows);
        // Holds for each row, also for a missing or malformed catalog, so a bad catalog is not
        // tried again at the next launch.
        EXPECT_EQ(w.seen(), c.version);
    }

    // Without a version the feature is off and nothing is stored.
    WhatsNew off{QString()};
    off.presenter->start(true);
    EXPECT_FALSE(off.seen().isValid());
    EXPECT_EQ(off.loads, 0);
}

TEST(WhatsNew, WaitsUntilTheApplicationIsIdle)
{
    WhatsNew w;
    w.rig.defaults->setValue(WhatsNewPresenter::seenVersionKey, QStringLiteral("1.9"));
    // Two obstacles are set, a running recording and a hidden window, and then lifted one at a
    // time to show that each holds the notes back alone.
    w.rig.model->setPhase(QStringLiteral("listening"));
    w.rig.model->setHidden(true);
    w.presenter->start(true);
    EXPECT_FALSE(w.presenter->entry());
    EXPECT_TRUE(w.presenter->pending());
    EXPECT_EQ(w.seen(), QStringLiteral("1.9")) << "counted as seen before it showed";
    w.rig.model->setPhase(QStringLiteral("idle"));
    EXPECT_FALSE(w.presenter->entry()) << "shown while hidden";
    w.rig.model->setHidden(false);
    ASSERT_TRUE(w.presenter->entry());
    EXPECT_EQ(w.seen(), QStringLiteral("2.0"));
    w.presenter->clearEntry();
    // Going busy and idle again repeats the change that could release a pending entry; nothing may
    // be pending any more.
    w.rig.model->setPhase(QStringLiteral("listening"));
    w.rig.model->setPhase(QStringLiteral("idle"));
    EXPECT_FALSE(w.presenter->entry()) << "shown twice in one launch";
}

TEST(WhatsNew, TheShippedCatalogHasNotesForThisVersion)
{
    // Uses the real build version and the bundled catalog, so raising the version without adding
    // an entry for it fails here.
    const auto entry = WhatsNewCatalog::entry(QString::fromLatin1(BuildInfo::version), WhatsNewCatalog::bundled());
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->title.isEmpty());
}

} // namespace
