// Arbitrary dictations and model answers through the sentence-cleanup guard. The first byte picks
// the check, the rest is "dictation \0 answer". Whatever the guard decides, it decides with one of
// its sentences, and what it accepts is the answer trimmed.
#include <QuenmarCore/Refinement/TextRefinementPolicy.h>
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/Regex.h>
#include <QuenmarCore/Support/TextUnits.h>

#include <cstdlib>

using namespace quenmar;
namespace P = quenmar::TextRefinementPolicy;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool endsKeepingTheTranscript(const NativeIssue &issue)
{
    return !issue.unreachable() && issue.message().endsWith(u"The original transcript is unchanged.");
}

template<class F>
void guarded(F call)
{
    try {
        call();
    } catch (const NativeIssue &issue) {
        require(endsKeepingTheTranscript(issue));
    } catch (const RegexFailure &) {
        // ICU gave up on a pathological text: the caller keeps its text.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 20000)
        return 0;
    const QString all = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = all.indexOf(QChar(0));
    const QString dictation = cut < 0 ? all : all.left(cut);
    const QString answer = cut < 0 ? all : all.mid(cut + 1);

    switch (data[0] % 4) {
    case 0:
        guarded([&] { require(P::acceptedOutput(answer, dictation, {}) == Text::trimmed(answer)); });
        break;
    case 1:
        guarded([&] { require(P::acceptedFormatted(answer, dictation, {}) == Text::trimmed(answer)); });
        break;
    case 2:
        // An unchanged dictation is never refused for changing the user's words.
        guarded([&] {
            const QString validated = P::validateInput(dictation);
            try {
                require(P::acceptedOutput(validated, validated, {}) == validated);
            } catch (const NativeIssue &issue) {
                const QString &m = issue.message();
                require(m.startsWith(u"Sentence cleanup returned invalid text") || m.startsWith(u"Sentence cleanup could not validate"));
            }
            if (const auto corrected = P::explicitCorrection(validated))
                require(*corrected != validated && Text::graphemeCount(*corrected) <= Text::graphemeCount(validated));
        });
        break;
    case 3:
        // The placeholders the model sees always restore to the dictation, or are refused.
        guarded([&] {
            const P::EditingInput input = P::editingInput(dictation, true, {});
            try {
                require(input.restoringLiterals(input.text) == input.original);
            } catch (const NativeIssue &issue) {
                require(issue.message().startsWith(u"Sentence cleanup changed a protected statement"));
            }
            input.restoringLiterals(answer);
        });
        break;
    }
    return 0;
}
