/*
 * Maps each InsertionFailure to the fixed English sentence shown to the user, through one switch
 * that covers the whole enum.
 */
#include "QuenmarDesktop/InsertionFailure.h"

namespace quenmar {

QString message(InsertionFailure failure)
{
    // There is no default label, so a compiler that checks switches over enums can warn when a new
    // reason has no sentence.
    switch (failure) {
    case InsertionFailure::empty:
        return QStringLiteral("No text is available to insert.");
    case InsertionFailure::noEditableTarget:
        return QStringLiteral("Select a text field, then choose Insert here or Copy.");
    case InsertionFailure::accessibilityPermission:
        return QStringLiteral("Turn on the desktop's accessibility switch to let Quenmar insert text automatically.");
    case InsertionFailure::unverifiedTarget:
        return QStringLiteral("Quenmar could not verify this text field. Choose Insert here to try again, or Copy.");
    // Offers neither Insert here nor Copy, and asks for another field instead.
    case InsertionFailure::protectedTarget:
        return QStringLiteral("Text cannot be inserted into a protected field. Choose a regular text field.");
    // Like the multiline case below, this offers only Copy, since trying the insertion again would
    // not remove the reason.
    case InsertionFailure::manualApplication:
        return QStringLiteral("This app requires manual paste. Review your transcript, then use Copy.");
    case InsertionFailure::editingMetadata:
        return QStringLiteral("This app does not provide the editing information needed for automatic insertion. Choose Insert here or Copy.");
    case InsertionFailure::multiline:
        return QStringLiteral("This text has more than one line, and some apps run pasted lines as commands, so Quenmar did not insert it. Review it, then use Copy to paste it yourself.");
    case InsertionFailure::focusChanged:
        return QStringLiteral("The text field or cursor changed during dictation. Choose Insert here or Copy.");
    case InsertionFailure::modifiersHeld:
        return QStringLiteral("Release the modifier keys, then choose Insert here or Copy.");
    case InsertionFailure::shortcutUnavailable:
        return QStringLiteral("The system could not send the paste shortcut. Choose Insert here to try again, or Copy.");
    case InsertionFailure::clipboardChanged:
        return QStringLiteral("Your clipboard changed before insertion. Choose Insert here or Copy.");
    case InsertionFailure::clipboardUnavailable:
        return QStringLiteral("Quenmar could not use the clipboard safely. Choose Insert here to try again, or Copy.");
    }
    // Reached only by a value outside the enum, such as one cast from a bad integer, which breaks
    // the caller's contract. The return after it satisfies compilers that would otherwise miss a
    // return value.
    Q_UNREACHABLE();
    return {};
}

} // namespace quenmar
