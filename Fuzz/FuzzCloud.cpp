// Arbitrary bytes through every reader of a cloud answer: job states (with their transcripts),
// summary, cleanup, question and meeting-notes answers, job identifiers. The first byte picks the reader. Each
// may refuse its input only with a sentence, and what it accepts must hold its promise.
#include <QuenmarCloud/DictationSummarizer.h>
#include <QuenmarCloud/ManagedMeetingClient.h>
#include <QuenmarCloud/OpenAIMeetingAnswerer.h>
#include <QuenmarCloud/OpenAIMeetingSummarizer.h>
#include <QuenmarCloud/OpenAITextRefiner.h>
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/TextUnits.h>

#include <cmath>
#include <cstdlib>

using namespace quenmar;

namespace {

const QString job = QStringLiteral("qn_0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkTranscript(const ManagedMeetingClient::State &state)
{
    if (!state.transcript)
        return;
    try {
        const DiarizationResult result = state.transcript->result(job);
        require(result.jobID == job && result.duration >= 0 && result.duration <= 14'400);
        double previous = -1;
        for (const DiarizedUtterance &row : result.utterances) {
            require(std::isfinite(row.start) && row.start >= previous && row.duration > 0);
            require(!Text::trimmed(row.text).isEmpty());
            previous = row.start;
        }
    } catch (const NativeIssue &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    try {
        switch (data[0] % 6) {
        case 0: {
            const ManagedMeetingClient::State state = ManagedMeetingClient::readState(bytes, job);
            require(state.id == job);
            checkTranscript(state);
            break;
        }
        case 1: {
            const auto [summary, model] = DictationSummarizer::readAnswer(bytes);
            (void)summary;
            (void)model;
            break;
        }
        case 2:
            OpenAITextRefiner::readResponse(bytes);
            break;
        case 3: {
            const QString answer = OpenAIMeetingAnswerer::readAnswer(bytes);
            require(!answer.isEmpty() && Text::trimmed(answer) == answer);
            break;
        }
        case 4:
        {
            // The text as decoded (a leading byte-order mark is not part of it).
            const QString id = QString::fromUtf8(bytes);
            ManagedMeetingClient::validateID(id);
            require(id.size() == 39 && id.startsWith(u"qn_") && id.toLower() == id);
        }
            break;
        case 5: {
            const auto [review, model] = OpenAIMeetingSummarizer::parse(bytes);
            require(!model || !model->isEmpty());
            (void)review;
            break;
        }
        }
    } catch (const NativeIssue &) {
    }
    return 0;
}
