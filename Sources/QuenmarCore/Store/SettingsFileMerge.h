#pragma once

#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Support/StringEnum.h"
#include "QuenmarCore/TextRules/Personalization.h"

// What importing a settings file would change, and the settings an import produces. Only the
// dictionary, the snippets and the writing styles per application are merged entry by entry;
// every other preference is kept (merge) or taken from the file (replace).
namespace quenmar::SettingsFileMerge {

enum class Mode { merge, replace };

struct Section
{
    qint64 added = 0;   // incoming keys not here ("new")
    qint64 changed = 0; // here with another value
    qint64 same = 0;
    qint64 onlyHere = 0; // distinct keys here that the file lacks
    friend bool operator==(const Section &, const Section &) = default;
};

struct Plan
{
    Section dictionary;
    Section snippets;
    Section appStyles;
    bool preferencesDiffer = false;
    friend bool operator==(const Plan &, const Plan &) = default;
};

Plan plan(const NativeSettings &current, const NativeSettings &incoming);
// The same, with the incoming lists' trigger keys already worked out by the check that read them.
Plan plan(const NativeSettings &current, const NativeSettings &incoming, const Personalization::TriggerKeys &incomingKeys);
// New dictionary entries and snippets get fresh ids; writing-style rules keep theirs.
NativeSettings merged(const NativeSettings &current, const NativeSettings &incoming, Mode mode);

} // namespace quenmar::SettingsFileMerge

namespace quenmar {
template<>
struct EnumTable<SettingsFileMerge::Mode>
{
    static constexpr std::array cases{
        EnumCase<SettingsFileMerge::Mode>{SettingsFileMerge::Mode::merge, "merge"},
        EnumCase<SettingsFileMerge::Mode>{SettingsFileMerge::Mode::replace, "replace"},
    };
};
} // namespace quenmar
