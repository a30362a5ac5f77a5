#pragma once

#include "QuenmarCore/Support/Logging.h"

namespace quenmar {

// Where a check was written. std::source_location needs a newer clang than the fuzz build's, so the
// compilers' own builtins fill it in.
struct CodeLocation
{
    const char *file = "";
    unsigned line = 0;
    const char *function = "";

    static constexpr CodeLocation current(const char *file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char *function = __builtin_FUNCTION())
    {
        return {file, line, function};
    }
};

// A release-build assertion: a condition the code relies on but the compiler cannot prove. When it
// does not hold, the failure is logged as critical under quenmar.core with where it happened, and
// the caller takes the action it states next to the check, in every build:
//
//     if (!check(it != nullptr, "ICU has its grapheme rules built in"))
//         throw NativeIssue(...);
//
// Nothing aborts: a user's dictation is worth more than a stopped process, and the log says which
// promise broke.
[[nodiscard]] bool check(bool condition, const char *promise,
                         CodeLocation where = CodeLocation::current());

// The end of an exhaustive switch, reached only by a value outside its enumeration (memory that
// never held a valid case): logs it and returns `action`, the stated outcome.
//
//     switch (style) { ... }
//     return impossibleCase("every writing style has an instruction", QString());
template<class T>
T impossibleCase(const char *promise, T action, CodeLocation where = CodeLocation::current())
{
    (void)check(false, promise, where);
    return action;
}

// For the catch-all at the top of a slot or queued callback, where no caller awaits: logs the
// exception being handled (an Error's description, another exception's what()) as critical under
// quenmar.core, naming `where`. Call it only inside a catch block.
void logEscapedFailure(const char *where) noexcept;

} // namespace quenmar
