// The account notes library: a page of 50 notes decoded, published and drawn, next to decoding the
// same page alone; the review of a 20,000-turn note (this computer's copy beside the account's)
// next to the three-way merge of that note, in the same run.
#include "QuenmarNative/Account/Views/AccountLibraryView.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNativeTests/NativeFakes.h"
#include "QuenmarNativeTests/WorkspacePages/AccountPagesRig.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncMerge.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QRandomGenerator>

#include <algorithm>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Titles and first lines as people's notes have them: meetings, reminders, drafts, any script.
const QStringList titles{u"Weekly sync with the platform team"_s, u"Draft: reply to Dana about the Q3 budget"_s,
                         u"Interview debrief \u2014 backend role"_s, u"Einkaufsliste f\u00FCr Samstag"_s,
                         u"\u05E1\u05D9\u05DB\u05D5\u05DD \u05E4\u05D2\u05D9\u05E9\u05D4"_s, u"Roadmap review <b>Q3</b>"_s};
const QStringList previews{
    u"We agreed to ship the export first and move the web reader to the next milestone; Priya owns the migration."_s,
    u"Remind me to book the venue, confirm catering numbers and send the agenda by Thursday morning."_s,
    u"Strong on distributed systems, asked good questions about on-call. Follow up on the take-home by Friday."_s,
    u"Milch, Eier, Brot, Tomaten, Kaffee \u2014 und nicht den K\u00E4se vergessen."_s};
const QStringList sources{u"desktop"_s, u"mobile"_s, u"web"_s};

QByteArray pageBytes(int count)
{
    QRandomGenerator random(39);
    SyncNotePage page;
    for (int i = 0; i < count; ++i) {
        SyncNoteSummary note;
        note.id = QUuid::createUuid();
        note.revision = 1 + random.bounded(40);
        note.title = titles[random.bounded(titles.size())];
        note.preview = previews[random.bounded(previews.size())];
        note.source = sources[random.bounded(sources.size())];
        note.updatedAt = u"2026-01-12T10:%1:00.000Z"_s.arg(i % 60, 2, 10, QChar(u'0'));
        page.items.append(note);
    }
    std::sort(page.items.begin(), page.items.end(), [](const SyncNoteSummary &a, const SyncNoteSummary &b) {
        return MemoryAccountClient::key(a.id) < MemoryAccountClient::key(b.id);
    });
    page.nextCursor = page.items.last().id;
    return Json::write(page);
}

SyncNotePage decode(const QByteArray &bytes)
{
    SyncNotePage page = SyncNotePage::readJson(Json::parse(bytes).root());
    page.validate(std::nullopt);
    return page;
}

// Serves the page by decoding its bytes, as the client does with the service's answer.
struct PageClient : MemoryAccountClient
{
    QByteArray bytes;
    QCoro::Task<SyncNotePage> notes(std::optional<QUuid>, QString, std::stop_token) override
    {
        SyncNotePage page = decode(bytes);
        co_return page;
    }
};

void BM_LibraryPageDecodeReference(benchmark::State &state)
{
    const QByteArray bytes = pageBytes(50);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(bytes));
}

void BM_LibraryPageRender(benchmark::State &state)
{
    auto client = std::make_shared<PageClient>();
    client->bytes = pageBytes(50);
    auto account = memoryAccount(client);
    ModelRig rig{[&](Services &s) { s.account = account; }};
    signInAs(*account, u"Ada Lovelace"_s, u"ada@example.com"_s);
    AccountLibraryView view(*rig.model, *account);
    view.resize(760, 900);
    for (auto _ : state) {
        runUntilDone(account->loadCloudNotes(false));
        view.renderNow();
        benchmark::DoNotOptimize(view.shown().rows.size());
        state.PauseTiming();
        runUntilDone(account->loadRemovedNotes(false)); // the next pass draws the rows afresh
        view.renderNow();
        // The program's event loop turns between two presses; without it the posted layout and
        // deletion events of every pass would pile up and each new one would scan them all.
        runPendingEvents();
        state.ResumeTiming();
    }
}

// The sync documents' long meeting: 20,000 short turns with random ids, edited on both sides.
struct LongNote
{
    SyncNoteContent base, local, remote;
    SyncNoteDocument document;
    SavedTranscript copy;
};

const LongNote &longNote()
{
    static const LongNote made = [] {
        LongNote n;
        n.base.title = u"All hands"_s;
        n.base.source = u"desktop"_s;
        n.base.recordedAt = u"2026-01-12T10:00:00Z"_s;
        n.base.captureKind = CaptureMode::meeting;
        for (qint64 i = 0; i < 20000; ++i) {
            SyncNoteContent::Segment segment;
            segment.id = QUuid::createUuid();
            segment.startMs = i * 700;
            segment.endMs = i * 700 + 650;
            segment.text = u"%1-%2 by"_s.arg(i % 7).arg(i % 5);
            n.base.segments.append(segment);
        }
        n.base.personalNotes = u"Follow up with Priya on the migration."_s;
        n.local = n.base;
        n.remote = n.base;
        for (qint64 i = 0; i < 20000; i += 100) {
            n.local.segments[i].text = u"%1-1 up"_s.arg(i % 9);
            n.remote.segments[i + 50].text = u"%1-2 on"_s.arg(i % 9);
        }
        n.document = SyncNoteDocument{QUuid::createUuid(), 5, n.remote, u"2026-01-12T10:00:00Z"_s,
                                      u"2026-01-12T10:00:00Z"_s, {}, {}, {}, {}};
        n.copy = n.document.restoredTranscript();
        return n;
    }();
    return made;
}

void BM_LongNoteMergeReference(benchmark::State &state)
{
    const LongNote &n = longNote();
    for (auto _ : state)
        benchmark::DoNotOptimize(SyncMerge::note(n.base, n.local, n.remote));
}

void BM_LongNoteReview(benchmark::State &state)
{
    const LongNote &n = longNote();
    AccountLibraryInputs in;
    in.canSync = true;
    in.loaded = true;
    in.reviewed = n.document;
    in.history = {n.copy};
    for (auto _ : state)
        benchmark::DoNotOptimize(AccountLibraryLogic::present(in, std::nullopt));
}

} // namespace

BENCHMARK(BM_LibraryPageDecodeReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryPageRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongNoteMergeReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongNoteReview)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
