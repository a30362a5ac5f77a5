// Arbitrary bytes through the record decoders. The first byte picks the record. Whatever decodes
// must encode, decode again to an equal record and encode to the same bytes; validation may
// refuse it only with a sentence.
#include <QuenmarCore/Account/AccountAlertState.h>
#include <QuenmarCore/Account/AccountBackupState.h>
#include <QuenmarCore/History/DictationSummary.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>
#include <QuenmarCore/History/MeetingContinuation.h>
#include <QuenmarCore/Meetings/MeetingReview.h>
#include <QuenmarCore/Meetings/MeetingSpeaker.h>
#include <QuenmarCore/Settings/NativeSettings.h>
#include <QuenmarCore/History/SavedTranscript.h>
#include <QuenmarCore/History/ScratchpadDraft.h>
#include <QuenmarCore/History/TextFormatting.h>
#include <QuenmarCore/Account/UsageLimitReached.h>

#include <cstdlib>
#include <optional>

using namespace quenmar;

namespace {

template<typename T>
concept SelfValidating = requires(const T &t) { t.validate(); };

template<typename T>
void roundTrip(const Json::Value &value)
{
    T record;
    try {
        record = Json::decode<T>(value);
    } catch (const DecodingError &) {
        return;
    } catch (const NativeIssue &) {
        return; // a check made while decoding
    }
    QByteArray once;
    try {
        once = Json::write(record);
    } catch (const EncodingError &) {
        return;
    }
    const T again = Json::decode<T>(once);
    if (!(again == record) || Json::write(again) != once)
        std::abort();
    if constexpr (SelfValidating<T>) {
        try {
            record.validate();
        } catch (const NativeIssue &issue) {
            if (issue.message().isEmpty())
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Quota notices come from raw response bodies; the sentence must always be formed.
    if (const auto notice = UsageLimitReached::fromBody(body); notice && notice->localizedDescription().isEmpty())
        std::abort();
    std::optional<Json::Document> document;
    try {
        document = Json::parse(body);
    } catch (const DecodingError &) {
        return 0;
    }
    const Json::Value &value = document->root();
    switch (data[0] % 11) {
    case 0: roundTrip<NativeSettings>(value); break;
    case 1: roundTrip<AccountBackupState>(value); break;
    case 2: roundTrip<AccountAlertState>(value); break;
    case 3: roundTrip<ScratchpadDraft>(value); break;
    case 4: roundTrip<TextFormatting>(value); break;
    case 5: roundTrip<DictationSummary>(value); break;
    case 6: roundTrip<SavedTranscript>(value); break;
    case 7: roundTrip<MeetingReview>(value); break;
    case 8: roundTrip<MeetingSpeaker>(value); break;
    case 9: roundTrip<TranscriptSegment>(value); break;
    case 10: roundTrip<MeetingContinuation>(value); break;
    }
    return 0;
}
