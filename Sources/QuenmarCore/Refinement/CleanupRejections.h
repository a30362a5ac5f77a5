#pragma once

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QString>

#include <optional>

namespace quenmar {

// Why the account service refused a dictation cleanup (HTTP 502 with the cleanup header).
enum class DictationCleanupRejection { invalidOutput, verbatimChange, numberChange, negationChange, meaningChange, instructionConflict };
template<>
struct EnumTable<DictationCleanupRejection>
{
    using R = DictationCleanupRejection;
    static constexpr std::array cases{
        EnumCase<R>{R::invalidOutput, "invalid-output", "Cleanup returned incomplete or invalid text."},
        EnumCase<R>{R::verbatimChange, "verbatim-change", "Cleanup changed protected text."},
        EnumCase<R>{R::numberChange, "number-change", "Cleanup changed a number or time."},
        EnumCase<R>{R::negationChange, "negation-change", "Cleanup could change a negative statement."},
        EnumCase<R>{R::meaningChange, "meaning-change", "Cleanup changed the order or tense of your words."},
        EnumCase<R>{R::instructionConflict, "instruction-conflict",
                    "Your custom instruction would change your words, so nothing was changed. Shorten or remove it in Personalization."},
    };
};

// Why the account service refused a voice rewrite (HTTP 422 with the rewrite header).
enum class VoiceRewriteRejection { empty, oversize, refusalText, numberChange, urlChange, codeChange };
template<>
struct EnumTable<VoiceRewriteRejection>
{
    using R = VoiceRewriteRejection;
    static constexpr std::array cases{
        EnumCase<R>{R::empty, "empty", "The rewrite came back empty, so Quenmar did not use it. Your text is unchanged."},
        EnumCase<R>{R::oversize, "oversize",
                    "The rewrite came out much longer than your selection, so Quenmar did not use it. Your text is unchanged."},
        EnumCase<R>{R::refusalText, "refusal-text",
                    "The rewrite did not look like your text, so Quenmar did not use it. Try saying it differently. Your text is unchanged."},
        EnumCase<R>{R::numberChange, "number-change",
                    "The rewrite changed a number, so Quenmar did not use it. Name the number in your instruction if you meant to change it. Your text is unchanged."},
        EnumCase<R>{R::urlChange, "url-change",
                    "The rewrite changed a link, so Quenmar did not use it. Name the link in your instruction if you meant to change it. Your text is unchanged."},
        EnumCase<R>{R::codeChange, "code-change",
                    "The rewrite changed code, so Quenmar did not use it. Name it in your instruction if you meant to change it. Your text is unchanged."},
    };
};

namespace CleanupRejection {

inline constexpr int cleanupRefusalStatus = 502;
inline constexpr int rewriteRefusalStatus = 422;
QString cleanupHeader(); // "x-quenmar-cleanup-rejection"
QString rewriteHeader(); // "x-quenmar-rewrite-rejection"

// The rejection a refusal response names: the type's refusal status and a header value equal to a
// raw value exactly; anything else is left to the caller's general handling of HTTP failures.
std::optional<DictationCleanupRejection> cleanupFromResponse(int status, const std::optional<QString> &header);
std::optional<VoiceRewriteRejection> rewriteFromResponse(int status, const std::optional<QString> &header);

QString message(DictationCleanupRejection rejection);
QString message(VoiceRewriteRejection rejection);

} // namespace CleanupRejection

// A rejection thrown to the caller, which shows its sentence and keeps the user's text.
template<StringEnum E>
class RejectionError : public Error
{
public:
    explicit RejectionError(E rejection)
        : m_rejection(rejection)
    {}
    E rejection() const { return m_rejection; }
    QString localizedDescription() const override { return CleanupRejection::message(m_rejection); }

private:
    E m_rejection;
};

using DictationCleanupRejectionError = RejectionError<DictationCleanupRejection>;
using VoiceRewriteRejectionError = RejectionError<VoiceRewriteRejection>;

} // namespace quenmar
