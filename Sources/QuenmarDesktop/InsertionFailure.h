/*
 * Defines the reasons an insertion can be refused, with a name table for turning them into text
 * codes and message() for the sentence a user reads. The codes and the sentences are separate, so
 * wording can change without touching the diagnostics.
 */
#pragma once

#include "QuenmarCore/Support/StringEnum.h"

#include <QString>

namespace quenmar {

// Why an insertion into another application was refused. The raw values are the diagnostic
// paste result codes.
enum class InsertionFailure {
    // A new reason needs an entry in the table below and a case in message().
    empty,
    noEditableTarget,
    accessibilityPermission,
    unverifiedTarget,
    protectedTarget,
    manualApplication,
    editingMetadata,
    multiline,
    focusChanged,
    modifiersHeld,
    shortcutUnavailable,
    clipboardChanged,
    clipboardUnavailable,
};

template<>
struct EnumTable<InsertionFailure>
{
    // The array takes its size from the entries, so a forgotten reason still compiles. Each string
    // is spelled like its enumerator, but renaming an enumerator does not change the string, which
    // keeps the diagnostic code stable.
    static constexpr std::array cases{
        EnumCase<InsertionFailure>{InsertionFailure::empty, "empty"},
        EnumCase<InsertionFailure>{InsertionFailure::noEditableTarget, "noEditableTarget"},
        EnumCase<InsertionFailure>{InsertionFailure::accessibilityPermission, "accessibilityPermission"},
        EnumCase<InsertionFailure>{InsertionFailure::unverifiedTarget, "unverifiedTarget"},
        EnumCase<InsertionFailure>{InsertionFailure::protectedTarget, "protectedTarget"},
        EnumCase<InsertionFailure>{InsertionFailure::manualApplication, "manualApplication"},
        EnumCase<InsertionFailure>{InsertionFailure::editingMetadata, "editingMetadata"},
        EnumCase<InsertionFailure>{InsertionFailure::multiline, "multiline"},
        EnumCase<InsertionFailure>{InsertionFailure::focusChanged, "focusChanged"},
        EnumCase<InsertionFailure>{InsertionFailure::modifiersHeld, "modifiersHeld"},
        EnumCase<InsertionFailure>{InsertionFailure::shortcutUnavailable, "shortcutUnavailable"},
        EnumCase<InsertionFailure>{InsertionFailure::clipboardChanged, "clipboardChanged"},
        EnumCase<InsertionFailure>{InsertionFailure::clipboardUnavailable, "clipboardUnavailable"},
    };
};

// The sentence shown after an insertion that did not happen.
QString message(InsertionFailure failure);

} // namespace quenmar
