#pragma once

#include "QuenmarCore/TextRules/Personalization.h"

#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <variant>

namespace quenmar {

// The commands on words selected in a saved transcript; the raw value is the menu's title.
enum class SelectionAction { dictionary, snippet, correct };

inline constexpr std::array<SelectionAction, 3> selectionActions{SelectionAction::dictionary, SelectionAction::snippet,
                                                                SelectionAction::correct};
// The raw value, which is also the menu's title ("Create Snippet…" with the one-character ellipsis).
QString selectionTitle(SelectionAction action);
// The action whose title is exactly `title`; none for any other text.
std::optional<SelectionAction> selectionAction(QStringView title);

// Longest selection, in characters (grapheme clusters) once its white space is collapsed, that
// the selection menus offer their commands for.
inline constexpr qsizetype selectionCharacterLimit = 4000;
// The words every selection menu (history, meeting detail, notebook) acts on: each run of white
// space, line and paragraph ends included, made one space, none left at either end. None when
// nothing but white space is selected or the words are longer than the limit: then the menu
// offers only its standard commands.
std::optional<QString> selectionWords(QStringView selected);

// A snippet or correction the selection sheet is to ask about; a new id for every request.
struct SelectionRequest
{
    QUuid id;
    SelectionAction action = SelectionAction::dictionary;
    QString text;
    std::optional<QUuid> transcriptID;
    friend bool operator==(const SelectionRequest &, const SelectionRequest &) = default;
};

// What adding selected words to the dictionary came to.
struct SelectionAddOutcome
{
    struct Added
    {
        QString phrase;
        friend bool operator==(const Added &, const Added &) = default;
    };
    struct Refused
    {
        Personalization::SelectionRefusal reason;
        friend bool operator==(const Refused &, const Refused &) = default;
    };
    struct Unavailable
    {
        friend bool operator==(const Unavailable &, const Unavailable &) = default;
    };
    struct NotSaved
    {
        friend bool operator==(const NotSaved &, const NotSaved &) = default;
    };
    std::variant<Added, Refused, Unavailable, NotSaved> value;
    friend bool operator==(const SelectionAddOutcome &, const SelectionAddOutcome &) = default;
};

} // namespace quenmar
