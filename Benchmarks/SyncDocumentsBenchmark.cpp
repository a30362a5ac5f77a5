// A long meeting note (20,000 turns, close to the 2 MB upload limit) and one of 2,000: decoding
// with validation, the three-way merge of copies with turn edits on both sides, and the apply of
// a received note onto the local transcript, next to a bare parse of the same bytes; the merge
// also beside the floor of reading its three copies (simdjson and every string a QString).
#include "StoreFloor.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncMerge.h"
#include "QuenmarSync/SyncNoteDocument.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {


struct Meeting
{
    SyncNoteContent base;
    SyncNoteContent local;
    SyncNoteContent remote;
    QByteArray baseBytes;
    QByteArray localBytes;
    QByteArray remoteBytes;
    SyncNoteDocument document;
    SavedTranscript existing;
};

const Meeting &meeting(qint64 turns)
{
    static std::map<qint64, Meeting> made;
    auto found = made.find(turns);
    if (found != made.end())
        return found->second;
    Meeting m;
    m.base.title = u"All hands"_s;
    m.base.source = u"desktop"_s;
    m.base.recordedAt = u"2026-01-12T10:00:00Z"_s;
    m.base.captureKind = CaptureMode::meeting;
    for (qint64 i = 0; i < turns; ++i) {
        SyncNoteContent::Segment segment;
        segment.id = QUuid::createUuid(); // random, as the recorder makes them
        segment.startMs = i * 700;
        segment.endMs = i * 700 + 650;
        segment.text = u"%1-%2 by"_s.arg(i % 7).arg(i % 5); // short, to stay near the upload limit
        if (i % 10 == 0) // tags on some turns, as a two-channel recording has
            segment.channel = i % 20 ? AudioChannel::system : AudioChannel::microphone;
        m.base.segments.append(segment);
    }
    m.local = m.base;
    m.remote = m.base;
    for (qint64 i = 0; i < turns; i += 100) {
        m.local.segments[i].text = u"%1-1 up"_s.arg(i % 9);
        m.remote.segments[i + 50].text = u"%1-2 on"_s.arg(i % 9);
    }
    m.baseBytes = Json::write(m.base);
    m.localBytes = Json::write(m.local);
    m.remoteBytes = Json::write(m.remote);
    m.document = SyncNoteDocument{QUuid::createUuid(), 5, m.base, u"2026-01-12T10:00:00Z"_s, u"2026-01-12T10:00:00Z"_s, {}, {}, {}, {}};
    m.existing = m.document.restoredTranscript();
    m.existing.imported = false;
    m.existing.delivery = u"Saved"_s;
    for (TranscriptSegment &segment : m.existing.segments)
        segment.channel.reset();
    m.base.validate(); // stays under the upload limit
    return made.emplace(turns, std::move(m)).first->second;
}

void parse(benchmark::State &state)
{
    const Meeting &m = meeting(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(m.baseBytes));
    state.SetBytesProcessed(state.iterations() * m.baseBytes.size());
    state.counters["bytes"] = double(m.baseBytes.size());
}

// The size rule's share of validation: the note written once in its canonical form.
void encode(benchmark::State &state)
{
    const Meeting &m = meeting(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::write(m.base));
    state.SetBytesProcessed(state.iterations() * m.baseBytes.size());
}

void decodeAndValidate(benchmark::State &state)
{
    const Meeting &m = meeting(state.range(0));
    for (auto _ : state) {
        const SyncNoteContent content = SyncNoteContent::readJson(Json::parse(m.baseBytes).root());
        content.validate();
        benchmark::DoNotOptimize(content);
    }
    state.SetBytesProcessed(state.iterations() * m.baseBytes.size());
}

// What the merge is measured against: the three copies decoded and validated.
void decodeAndValidateThree(benchmark::State &state)
{
    const Meeting &m = meeting(state.range(0));
    for (auto _ : state) {
        for (const QByteArray *bytes : {&m.baseBytes, &m.localBytes, &m.remoteBytes}) {
            const SyncNoteContent content = SyncNoteContent::readJson(Json::parse(*bytes).root());
            content.validate();
            benchmark::DoNotOptimize(content);
        }
    }
}

// The floor under both: the three copies parsed with simdjson and every string made a QString.
void parseThreeFloor(benchmark::State &state)
{
    const Meeting &m = meeting(state.range(0));
    for (auto _ : state) {
        for (const QByteArray *bytes : {&m.baseBytes, &m.localBytes, &m.remoteBytes})
            benchmark::DoNotOptimize(StoreFloor::parseAndConvertStrings(*bytes));
    }
}

void merge(benchmark::State &state)
{
    const Meeting &m = meeting(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(SyncMerge::note(m.base, m.local, m.remote));
}

void synced(benchmark::State &state)
{
    const Meeting &m = meeting(state.range(0));
    const std::optional<SavedTranscript> existing = m.existing;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.document.syncedTranscript(existing));
}

} // namespace

BENCHMARK(parse)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(encode)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeAndValidate)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeAndValidateThree)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(parseThreeFloor)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(merge)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(synced)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);


BENCHMARK_MAIN();
