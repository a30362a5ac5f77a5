/*
 * A review of incoming settings is compared with the result of merging or replacing them. Entries
 * are matched by a key taken from the spoken phrase, snippet trigger or app identifier. The four
 * numbers of a Section count, in order, entries that are new, that differ, that are the same, and
 * that only the current settings have. The expected merge follows from the same matching: new
 * entries are added and current ones win.
 */
#include <QuenmarCore/Store/SettingsFileMerge.h>

#include <TestSupport/RecordFixtures.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::SettingsFileMerge;
using namespace Qt::StringLiterals;

namespace {

// A random id goes into each entry, so the entries counted as the same below must have been
// matched without regard to it.
PhraseCorrection phrase(const QString &spoken, const QString &written)
{
    return {QUuid::createUuid(), spoken, written};
}

TextSnippet snippet(const QString &trigger, const QString &text)
{
    return {QUuid::createUuid(), trigger, text};
}

TEST(SettingsFileMerge, IdenticalSettingsChangeNothing)
{
    const NativeSettings current = RecordFixtures::settings();
    const Plan same = plan(current, current);
    EXPECT_EQ(same.dictionary, (Section{0, 0, current.dictionary.size(), 0}));
    EXPECT_EQ(same.snippets, (Section{0, 0, current.snippets.size(), 0}));
    EXPECT_EQ(same.appStyles, (Section{0, 0, current.appWritingStyles.size(), 0}));
    EXPECT_FALSE(same.preferencesDiffer);
    EXPECT_EQ(merged(current, current, Mode::merge), current);
    EXPECT_EQ(merged(current, current, Mode::replace), current);
    EXPECT_EQ(fromRawValue<Mode>(u"replace"), Mode::replace);
    // Raw values are case-sensitive, and an unknown one gives no mode instead of a default.
    EXPECT_EQ(fromRawValue<Mode>(u"Merge"), std::nullopt);
}

TEST(SettingsFileMerge, SectionsCountByTriggerKey)
{
    NativeSettings current;
    current.dictionary = {phrase(u"kubernetes"_s, u"Kubernetes"_s), phrase(u"Kubernetes."_s, u"K8s"_s),
                          phrase(u"postgres"_s, u"PostgreSQL"_s), phrase(u"!!"_s, u"bang"_s)};
    current.appWritingStyles = {AppWritingStyle{u"org.gnome.Gedit"_s, u"Text Editor"_s, WritingStyle::formal}};
    NativeSettings incoming;
    // Case and punctuation do not count, so KUBERNETES! matches kubernetes, and ? matches !! with
    // the same written text: two the same. Postgres has another written form: one differs. Both
    // grafana entries are new: two.
    incoming.dictionary = {phrase(u"KUBERNETES!"_s, u"Kubernetes"_s), phrase(u"Postgres"_s, u"Postgres"_s),
                           phrase(u"grafana"_s, u"Grafana"_s), phrase(u"grafana"_s, u"Grafana"_s), phrase(u"?"_s, u"bang"_s)};
    incoming.appWritingStyles = {AppWritingStyle{u"org.gnome.Gedit"_s, u"Other name"_s, WritingStyle::casual},
                                 AppWritingStyle{u"website:example.org"_s, u"example.org"_s, WritingStyle::concise}};
    // Picks a value sure to differ from the current one, whatever the default is.
    incoming.silenceSeconds = current.silenceSeconds == 2 ? 4 : 2;

    const Plan review = plan(current, incoming);
    // The first of two current entries with one key is the one compared, and counts once.
    EXPECT_EQ(review.dictionary, (Section{2, 1, 2, 0}));
    EXPECT_EQ(review.appStyles, (Section{1, 1, 0, 0}));
    EXPECT_TRUE(review.preferencesDiffer) << "a silence setting alone";

    const NativeSettings result = merged(current, incoming, Mode::merge);
    // Four current entries plus the two new ones make six; the differing postgres entry adds
    // nothing.
    ASSERT_EQ(result.dictionary.size(), 6);
    EXPECT_EQ(result.dictionary.mid(0, 4), current.dictionary);
    EXPECT_EQ(result.dictionary[4].written, u"Grafana"_s) << "two new entries with one key are both taken";
    EXPECT_EQ(result.dictionary[5].written, u"Grafana"_s);
    // Added entries get a new id, while app styles have none to renew and are taken over
    // unchanged.
    EXPECT_NE(result.dictionary[4].id, incoming.dictionary[2].id);
    EXPECT_EQ(result.appWritingStyles[0].style, WritingStyle::formal) << "the current style wins";
    EXPECT_EQ(result.appWritingStyles[1], incoming.appWritingStyles[1]);
    EXPECT_EQ(result.silenceSeconds, current.silenceSeconds);
    EXPECT_EQ(merged(current, incoming, Mode::replace), incoming);
}

TEST(SettingsFileMerge, SnippetsGetNewIdentifiers)
{
    NativeSettings current;
    current.snippets = {snippet(u"my address"_s, u"1 Main Street"_s)};
    NativeSettings incoming;
    incoming.snippets = {snippet(u"My address."_s, u"2 High Street"_s), snippet(u"sign off"_s, u"Best, Ada"_s)};
    EXPECT_EQ(plan(current, incoming).snippets, (Section{1, 1, 0, 0}));
    // With the extra snippet gone, the swapped call counts only the conflict; left in, it would
    // also count as an entry only the current side has.
    incoming.snippets.removeLast();
    EXPECT_EQ(plan(incoming, current).snippets, (Section{0, 1, 0, 0}));
    incoming.snippets.append(snippet(u"sign off"_s, u"Best, Ada"_s));
    const NativeSettings result = merged(current, incoming, Mode::merge);
    ASSERT_EQ(result.snippets.size(), 2);
    EXPECT_EQ(result.snippets[0], current.snippets[0]);
    EXPECT_EQ(result.snippets[1].text, u"Best, Ada"_s);
    EXPECT_NE(result.snippets[1].id, incoming.snippets[1].id);
    EXPECT_EQ(plan(current, NativeSettings{}).snippets, (Section{0, 0, 0, 1}));
}

} // namespace
