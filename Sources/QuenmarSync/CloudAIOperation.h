#pragma once

#include "QuenmarCore/Support/StringEnum.h"

namespace quenmar {

// The language-model operations the account service relays; the path is "ai/" + the raw value.
enum class CloudAIOperation { summary, question, cleanup, rewrite };

template<>
struct EnumTable<CloudAIOperation>
{
    static constexpr std::array cases{
        EnumCase<CloudAIOperation>{CloudAIOperation::summary, "summary"},
        EnumCase<CloudAIOperation>{CloudAIOperation::question, "question"},
        EnumCase<CloudAIOperation>{CloudAIOperation::cleanup, "cleanup"},
        EnumCase<CloudAIOperation>{CloudAIOperation::rewrite, "rewrite"},
    };
};

// Seconds the relay may take: a cleanup must be quick, a summary may be long.
inline double timeoutSeconds(CloudAIOperation operation)
{
    switch (operation) {
    case CloudAIOperation::cleanup:
        return 8;
    case CloudAIOperation::rewrite:
        return 30;
    case CloudAIOperation::summary:
    case CloudAIOperation::question:
        break;
    }
    return 90;
}

} // namespace quenmar
