// The Analytics page's figures over a realistic history, cold (every record word-broken) and on a
// redraw (counts kept per record), against a bare ICU word-break pass over the same texts; the share
// card's drawing and PNG encoding against QImage::save of a blank card-sized image.
#include "QuenmarNative/Workspace/AnalyticsShareCard.h"
#include "QuenmarNative/Workspace/WorkspaceActivity.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

using namespace quenmar;

namespace {

// 500 dictations of the kind people keep: sentences with numbers, dates and dashes, a few minutes
// apart over the last month, each with its own random identifier.
const QList<SavedTranscript> &history()
{
    // Built on the first call and kept for the whole run, so the benchmarks measure the same
    // records, ids included.
    static const QList<SavedTranscript> records = [] {
        const QStringList sentences{
            QStringLiteral("Call Dana about the Q3 budget \u2014 it's 12% over, roughly $4,250."),
            QStringLiteral("Meeting moved to 2026-01-14 at 09:30; bring the 3 draft contracts."),
            QStringLiteral("Remember: order 24 chairs, 6 tables and the projector (model XJ-200)."),
            QStringLiteral("The flight is BA 117, gate B-32, boarding 45 minutes before departure."),
            QStringLiteral("Draft reply: thanks for the notes on section 4.2 \u2013 I'll revise by Friday."),
            QStringLiteral("Idea for the blog post: five lessons from shipping a 1.0 release in 90 days."),
        };
        // The fixed seed gives the same texts and durations on each run. The draws share one
        // sequence, so adding or moving one changes what follows it.
        QRandomGenerator random(42);
        QList<SavedTranscript> list;
        const double now = Date::now().secondsSinceReferenceDate;
        for (int i = 0; i < 500; ++i) {
            SavedTranscript t;
            t.id = QUuid::createUuid();
            // 30 * 86400 is 2,592,000 seconds and the bound is excluded, so a date lies from now
            // to just under 30 days back.
            t.createdAt = Date{now - random.bounded(30 * 86400)};
            QString text;
            // A draw of 0 gives one sentence and 11 gives twelve, so no text is empty.
            const int count = 1 + random.bounded(12);
            for (int s = 0; s < count; ++s)
                text += sentences[random.bounded(int(sentences.size()))] + QLatin1Char(' ');
            t.text = text;
            t.duration = 5 + random.bounded(300);
            t.sourceRevision = random.bounded(4);
            list.append(t);
        }
        return list;
    }();
    return records;
}

void BM_ActivityCold(benchmark::State &state)
{
    const auto calendar = WorkspaceActivity::deviceCalendar();
    const Date now = Date::now();
    for (auto _ : state) {
        // A fresh store in each pass keeps counts from carrying over; moved above the loop, it
        // would turn this into the cached case.
        WorkspaceWordCounts counts;
        WorkspaceActivity activity(history(), now, *calendar, counts);
        benchmark::DoNotOptimize(activity.words);
    }
}

void BM_ActivityRedrawCached(benchmark::State &state)
{
    const auto calendar = WorkspaceActivity::deviceCalendar();
    const Date now = Date::now();
    WorkspaceWordCounts counts;
    // Fills the counts before timing starts, so that the loop measures only passes that find them
    // there.
    WorkspaceActivity first(history(), now, *calendar, counts);
    benchmark::DoNotOptimize(first.words);
    for (auto _ : state) {
        WorkspaceActivity activity(history(), now, *calendar, counts);
        benchmark::DoNotOptimize(activity.words);
    }
}

// The floor: one ICU word iterator over the same texts, counting word boundaries, nothing else.
void BM_BareWordBreakReference(benchmark::State &state)
{
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the word rules independent of the machine's language. The caller owns
    // the iterator, which then serves every text.
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    for (auto _ : state) {
        qint64 total = 0;
        for (const SavedTranscript &t : history()) {
            // The UText points into the string's own UTF-16 units without copying them, so the
            // records must outlive the pass.
            UText *text = utext_openUChars(nullptr, reinterpret_cast<const UChar *>(t.text.utf16()), t.text.size(), &status);
            words->setText(text, status);
            words->first();
            // The rule status describes the piece just passed; spaces and punctuation fall below
            // the limit. "roughly $4,250." adds two: "roughly" and "4,250", whose comma does not
            // split the number.
            while (words->next() != icu::BreakIterator::DONE)
                if (words->getRuleStatus() >= UBRK_WORD_NONE_LIMIT)
                    ++total;
            // Opening with a null UText allocates one, so each text needs its own close.
            utext_close(text);
        }
        benchmark::DoNotOptimize(total);
    }
}

// Fixed figures, one of the seven bars' values being zero, so each run draws the same card.
ShareCardModel card()
{
    return {{{QStringLiteral("Words dictated"), QStringLiteral("48,213")},
             {QStringLiteral("Dictations"), QStringLiteral("1,207")},
             {QStringLiteral("Meetings"), QStringLiteral("36")}},
            {120, 0, 845, 1320, 77, 410, 960},
            QStringLiteral("Dec 23, 2026 \u2013 Dec 29, 2026")};
}

// The model is made outside the loop; drawing and encoding are timed together.
void BM_ShareCardPng(benchmark::State &state)
{
    const ShareCardModel model = card();
    for (auto _ : state) {
        std::optional<QByteArray> png = AnalyticsShareCard::png(model);
        benchmark::DoNotOptimize(png);
    }
}

void BM_BlankImageSaveReference(benchmark::State &state)
{
    QImage blank(AnalyticsShareCard::width, AnalyticsShareCard::height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and its contents would affect how well the PNG
    // compresses.
    blank.fill(Qt::white);
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A buffer has no file name to infer the format from, so it is named here.
        blank.save(&buffer, "PNG");
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

// Benchmarks run in the order registered, which puts the cold pass next to its floor in the
// report.
BENCHMARK(BM_ActivityCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWordBreakReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActivityRedrawCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareCardPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlankImageSaveReference)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while constructing the application, so this must come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the run with 1
    // before a benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
