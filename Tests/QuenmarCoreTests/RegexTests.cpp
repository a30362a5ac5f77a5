#include <QuenmarCore/Support/Regex.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quenmar;

namespace {

const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two UTF-16 units

QList<TextRange> wholeRanges(const QList<RegexMatch> &matches)
{
    QList<TextRange> ranges;
    for (const auto &m : matches)
        ranges.append(m.range());
    return ranges;
}

} // namespace

TEST(Regex, ReportsUtf16RangesAcrossSurrogatePairs)
{
    const QString text = u'a' + grin + u'b' + grin + u'c';
    const Regex regex(QStringLiteral("\\x{1F600}(b)?"));
    const QList<RegexMatch> matches = regex.allMatches(text);
    ASSERT_EQ(matches.size(), 2);
    EXPECT_EQ(matches[0].ranges, (QList<TextRange>{{1, 3}, {3, 1}}));
    EXPECT_EQ(matches[1].ranges, (QList<TextRange>{{4, 2}, {}}));
    EXPECT_FALSE(matches[1].range(1).isFound());
    EXPECT_TRUE(matches[1].captured(text, 1).isNull());
    EXPECT_EQ(matches[0].captured(text), grin + u'b');
    EXPECT_FALSE(matches[0].range(7).isFound());

    // "." takes a whole scalar, never half of a pair.
    EXPECT_EQ(wholeRanges(Regex(QStringLiteral(".")).allMatches(QString(grin + u'x'))), (QList<TextRange>{{0, 2}, {2, 1}}));
    EXPECT_EQ(Regex(QStringLiteral("c")).firstMatch(text)->range(), (TextRange{6, 1}));
    EXPECT_FALSE(Regex(QStringLiteral("z")).firstMatch(text).has_value());
}

TEST(Regex, ReplacesEveryMatchFromOneSearch)
{
    struct Case { const char16_t *pattern; const char16_t *text; const char16_t *replacement; const char16_t *expected; qsizetype count; };
    const Case cases[] = {
        {u"(\\w+)@(\\w+)", u"ann@home, bo@work", u"$2:$1", u"home:ann, work:bo", 2},
        {u"\\d+", u"a1b22c333", u"<$0>", u"a<1>b<22>c<333>", 3},   // each replacement changes the length
        {u"x*", u"ab", u"-", u"-a-b-", 3},                           // empty matches between characters
        {u"(a)", u"a", u"$10", u"a0", 1},                            // only existing groups take more digits
        {u"(a)", u"a", u"[$9]", u"[]", 1},                           // a group that does not exist gives nothing
        {u"(a)(b)?", u"a", u"[$2]", u"[]", 1},                       // nor one that took no part
        {u"a", u"a", u"$ and \\$1 and \\\\", u"$ and $1 and \\", 1}, // $ without digit; escapes
        {u"q", u"abc", u"z", u"abc", 0},
    };
    for (const auto &c : cases) {
        const Regex regex(QString::fromUtf16(c.pattern));
        qsizetype count = -1;
        EXPECT_EQ(regex.replacing(QString::fromUtf16(c.text), QString::fromUtf16(c.replacement), &count),
                  QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.pattern).toStdString();
        EXPECT_EQ(count, c.count);
    }

    // A computed replacement sees every match of the original text.
    const QString text = QStringLiteral("one two three");
    const QString lengths = Regex(QStringLiteral("\\w+")).replacing(text, [&](const RegexMatch &m) -> QString {
        return QString::number(m.range().length) + m.captured(text).left(1);
    });
    EXPECT_EQ(lengths, QStringLiteral("3o 3t 5t"));
}

TEST(Regex, WholeMatchRefusesATrailingLineTerminator)
{
    const Regex anchored(QStringLiteral("^[a-z]+$"));
    EXPECT_TRUE(anchored.contains(u"abc\n"));      // a search for ^...$ lets the newline through
    EXPECT_FALSE(anchored.matchesWhole(u"abc\n"));
    EXPECT_TRUE(anchored.matchesWhole(u"abc"));

    const Regex bare(QStringLiteral("[a-z]+"));
    EXPECT_FALSE(bare.matchesWhole(u"abc1"));
    EXPECT_TRUE(bare.contains(u"abc1"));
    EXPECT_EQ(bare.wholeMatch(u"abc")->range(), (TextRange{0, 3}));

    EXPECT_TRUE(Regex(QStringLiteral("ABC"), Regex::Option::caseInsensitive).matchesWhole(u"abc"));
    EXPECT_EQ(Regex(QStringLiteral("^b"), Regex::Option::anchorsMatchLines).allMatches(u"a\nb").size(), 1);
    EXPECT_TRUE(Regex(QStringLiteral("a.b"), Regex::Option::dotMatchesLineSeparators).matchesWhole(u"a\nb"));
    EXPECT_FALSE(Regex(QStringLiteral("a.b")).matchesWhole(u"a\nb"));
}

TEST(Regex, EscapedLiteralsRoundTrip)
{
    QString literal;
    for (char16_t c = 0x21; c < 0x7F; ++c) {
        if (!QChar(c).isLetterOrNumber())
            literal.append(QChar(c));
    }
    literal += QStringLiteral(" \\Q\\E $1 ") + grin + QStringLiteral("\t\n");

    const Regex exact(Regex::escapedPattern(literal));
    EXPECT_TRUE(exact.matchesWhole(literal));
    EXPECT_EQ(exact.captureCount(), 0);
    EXPECT_FALSE(exact.contains(literal.mid(1)));
    EXPECT_EQ(Regex(QStringLiteral("x")).replacing(u"[x]", Regex::escapedTemplate(literal)), u'[' + literal + u']');
    // Escaped text is plain even under case folding of letters around it.
    EXPECT_TRUE(Regex(u'a' + Regex::escapedPattern(u"+.") + u'b', Regex::Option::caseInsensitive).matchesWhole(u"A+.B"));
}

TEST(Regex, RefusesAnInvalidPattern)
{
    for (const char16_t *pattern : {u"(", u"[a-", u"a{2,1}", u"\\p{NoSuchProperty}", u"(?<=a+)b"}) {
        try {
            Regex regex{QString::fromUtf16(pattern)};
            ADD_FAILURE() << "compiled " << QString::fromUtf16(pattern).toStdString();
        } catch (const RegexError &error) {
            EXPECT_EQ(error.pattern(), QString::fromUtf16(pattern));
            EXPECT_TRUE(error.reason().startsWith(u"U_")) << error.reason().toStdString();
            EXPECT_TRUE(error.localizedDescription().contains(error.pattern()));
        }
    }
    EXPECT_THROW(Regex(QStringLiteral("(")), Error);
}

TEST(Regex, OneCompiledPatternServesManyThreads)
{
    const Regex regex(QStringLiteral("(\\d+)-(\\d+)"));
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("%1-%2 ").arg(i).arg(i * 7);
    const Regex copy = regex; // copies share the compiled pattern
    std::vector<std::thread> threads;
    std::vector<qsizetype> found(8, 0);
    for (size_t t = 0; t < found.size(); ++t) {
        threads.emplace_back([&, t] {
            const Regex &r = t % 2 ? copy : regex;
            for (int round = 0; round < 20; ++round)
                found[t] += r.allMatches(text).size();
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (qsizetype n : found)
        EXPECT_EQ(n, 200 * 20);
}

// A search ICU abandons is an error in every entry point, never "no match" and never a replacement
// that silently replaced nothing.
TEST(Regex, AbandonedSearchesThrowInsteadOfFindingNothing)
{
    // Catastrophic backtracking: no match exists, and ICU only finds that out after 2^n steps.
    const Regex nested = Regex(QStringLiteral("(a+)+$")).withTimeLimit(1);
    const QString hopeless = QString(40, u'a') + u'!';
    EXPECT_EQ(Regex(QStringLiteral("(a+)+$")).timeLimit(), Regex::defaultTimeLimit);
    EXPECT_EQ(nested.timeLimit(), 1);
    EXPECT_EQ(nested.withTimeLimit(0).timeLimit(), 1); // never "no limit"

    const auto expectTimeLimit = [&](auto search) {
        try {
            search();
            ADD_FAILURE() << "the search ended without reaching its time limit";
        } catch (const RegexFailure &failure) {
            EXPECT_EQ(failure.kind(), RegexFailure::Kind::timeLimit);
            EXPECT_EQ(failure.reason(), QStringLiteral("U_REGEX_TIME_OUT"));
            EXPECT_EQ(failure.pattern(), QStringLiteral("(a+)+$"));
            EXPECT_EQ(failure.localizedDescription(),
                      QStringLiteral("The text couldn’t be searched for “(a+)+$”: the search took too long."));
        }
    };
    expectTimeLimit([&] { (void)nested.firstMatch(hopeless); });
    expectTimeLimit([&] { (void)nested.allMatches(hopeless); });
    expectTimeLimit([&] { (void)nested.contains(hopeless); });
    expectTimeLimit([&] { (void)nested.replacing(hopeless, u"x"); });
    expectTimeLimit([&] { (void)nested.replacing(hopeless, [](const RegexMatch &) { return QStringLiteral("x"); }); });
    // A time-out after earlier matches still fails the whole replacement.
    const Regex perLine = Regex(QStringLiteral("(a+)+$"), Regex::Option::anchorsMatchLines).withTimeLimit(1);
    EXPECT_EQ(perLine.allMatches(u"aa\nbaa").size(), 2);
    expectTimeLimit([&] { (void)perLine.replacing(QString(QStringLiteral("aa\n") + hopeless), u"x"); });
    // The same pattern under the default limit still answers ordinary texts.
    EXPECT_EQ(Regex(QStringLiteral("(a+)+$")).replacing(u"baaa", u"x"), QStringLiteral("bx"));

    // Each repetition of an alternation keeps a backtracking frame: a long enough text outgrows the
    // memory limit before the time limit.
    const Regex alternation(QStringLiteral("(?:x|y)*z"));
    const QString longText(4'000'000, u'x');
    try {
        (void)alternation.wholeMatch(longText);
        ADD_FAILURE() << "the search ended within its memory limit";
    } catch (const RegexFailure &failure) {
        EXPECT_EQ(failure.kind(), RegexFailure::Kind::stackLimit);
        EXPECT_EQ(failure.reason(), QStringLiteral("U_REGEX_STACK_OVERFLOW"));
    }
    EXPECT_THROW((void)alternation.allMatches(longText), Error);
}

// The limit stops a runaway pattern, not a long text: it grows with the text past its floor.
TEST(Regex, TimeLimitGrowsWithTheText)
{
    const Regex plain(QStringLiteral("a"));
    const Regex raised = plain.withTimeLimit(5000);
    const struct
    {
        const Regex *regex;
        qsizetype length;
        int32_t steps;
    } cases[] = {
        {&plain, 0, Regex::defaultTimeLimit},
        {&plain, 128'000, Regex::defaultTimeLimit},
        {&plain, 128'128, Regex::defaultTimeLimit + 1},
        {&plain, 2'097'152, 16'384},
        {&plain, qsizetype(INT32_MAX) * 200, INT32_MAX},
        {&raised, 2'097'152, 16'384},
        {&raised, 128'128, 5000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.regex->timeLimit(c.length), c.steps) << c.length;

    // A linear pattern that once used up the fixed limit on a long run of one letter.
    const QString letters(2'097'152, u'a');
    const Regex path(QStringLiteral(R"((?<![\w@./-])(?:[\w@.-]+/)+[\w@.-]+|\b[\w-]+\.[a-z]{1,8}\b)"));
    EXPECT_TRUE(path.allMatches(letters).isEmpty());
    EXPECT_EQ(path.allMatches(QString(letters + u".txt")).size(), 1);

    // The known runaway still fails, under the floor, in a fraction of a second (the bound below
    // only leaves room for a loaded machine; without a limit the search runs for minutes).
    const QString hopeless = QString(30, u'a') + u'b';
    const Regex nested(QStringLiteral("(a+)+$"));
    ASSERT_EQ(nested.timeLimit(hopeless.size()), Regex::defaultTimeLimit);
    QElapsedTimer timer;
    timer.start();
    try {
        (void)nested.firstMatch(hopeless);
        ADD_FAILURE() << "the runaway search ended";
    } catch (const RegexFailure &failure) {
        EXPECT_EQ(failure.kind(), RegexFailure::Kind::timeLimit);
    }
    EXPECT_LT(timer.elapsed(), 5000);
}
