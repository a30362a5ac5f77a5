// The voice command grammar: which one application a spoken sentence names, or the sentence that
// refuses it.
#include "QuenmarNative/Controls/VoiceCommand.h"

#include "QuenmarCore/Support/Errors.h"

#include <gtest/gtest.h>

using namespace quenmar;
namespace VC = quenmar::VoiceCommand;

namespace {

// Without an ID, one is made from the name in lower case with all spaces removed: "Visual  Studio
// Code" gives visualstudiocode.desktop.
VoiceApplication app(const QString &name, const QString &id = {})
{
    const QString desktopID = id.isEmpty() ? name.toLower().remove(u' ') + QStringLiteral(".desktop") : id;
    return {desktopID, name, QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/") + desktopID)};
}

const VoiceApplication safari = app(QStringLiteral("Safari"));
// None of the application lists below contains Firefox, so its ID can only come from the browser
// argument.
const VoiceApplication firefox = app(QStringLiteral("Firefox"), QStringLiteral("firefox-esr.desktop"));

// The outcome as text: the application's ID, or the refusal's sentence.
QString outcome(const QString &text, const QList<VoiceApplication> &apps,
                const std::optional<VoiceApplication> &browser = firefox)
{
    // resolve reports a refusal by throwing, and this turns both results into text that one table
    // can compare. Other exceptions are not caught and fail the test.
    try {
        return VC::resolve(text, apps, browser).id;
    } catch (const NativeIssue &issue) {
        EXPECT_FALSE(issue.unreachable());
        return issue.message();
    }
}

TEST(VoiceCommand, ResolvesTheOneApplicationACommandNames)
{
    // The runs of spaces inside the second name must match single spaces in the command, so
    // spacing is evened out on both sides.
    const QList<VoiceApplication> apps{safari, app(QStringLiteral("Visual  Studio   Code")),
                                       app(QStringLiteral("Café")), app(QStringLiteral("Wow!"))};
    // Spells é as "e" followed by a combining accent, which has to match the single character in
    // the application's name.
    const QString cafeDecomposed = QStringLiteral("open Cafe\u0301");
    // Full stops, question marks and exclamation marks are dropped from the ends of a command, but
    // a comma is not. They are not dropped from an application's name, so "Wow!" is reached by
    // neither "wow" nor "wow!". Tabs, line breaks and zero-width spaces are refused outright with
    // the same sentence as an overlong command.
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        {QStringLiteral("Open Safari."), safari.id},
        {QStringLiteral("open safari"), safari.id},
        {QStringLiteral("OPEN   Safari!"), safari.id},
        {QStringLiteral("Launch Safari?"), safari.id},
        {QStringLiteral("switch to Safari"), safari.id},
        {QStringLiteral("Switch to  Safari"), safari.id},
        {QStringLiteral(" .open Safari?! "), safari.id},
        {QStringLiteral("open visual studio code"), QStringLiteral("visualstudiocode.desktop")},
        {cafeDecomposed, QStringLiteral("café.desktop")},
        {QStringLiteral("OPEN CAFÉ"), QStringLiteral("café.desktop")},
        {QStringLiteral("open my browser"), firefox.id},
        {QStringLiteral("Open default browser."), firefox.id},
        // Refusals.
        {QStringLiteral("Safari"), VC::verbSentence},
        {QStringLiteral("open"), VC::verbSentence},
        {QStringLiteral("open ."), VC::verbSentence},
        {QStringLiteral("open    "), VC::verbSentence},
        {QString(), VC::verbSentence},
        {QStringLiteral("opensafari"), VC::verbSentence},
        {QStringLiteral("open\tSafari"), VC::tooLongSentence},
        {QStringLiteral("open Safari\n"), VC::tooLongSentence},
        {QStringLiteral("open Saf\u200Bari"), VC::tooLongSentence},
        {QStringLiteral("open Safari,"), VC::noMatchSentence},
        {QStringLiteral("open Saf"), VC::noMatchSentence},
        {QStringLiteral("open safari.desktop"), VC::noMatchSentence},
        {QStringLiteral("open Safari\u00A0Browser"), VC::noMatchSentence},
        {QStringLiteral("open wow"), VC::noMatchSentence},
        {QStringLiteral("open wow!"), VC::noMatchSentence},
        {QStringLiteral("open my browser please"), VC::noMatchSentence},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(outcome(c.text, apps), c.expected);
    }
}

// An application really called "My Browser" is on the list, yet the phrase still means the default
// browser. With none set it is refused and does not fall back on that application.
TEST(VoiceCommand, TheBrowserNamesNeverReachTheList)
{
    const QList<VoiceApplication> apps{app(QStringLiteral("My Browser"))};
    EXPECT_EQ(outcome(QStringLiteral("open my browser"), apps, std::nullopt), VC::noBrowserSentence);
    EXPECT_EQ(VC::noBrowserSentence, QStringLiteral("Choose a default browser in the system settings first."));
    EXPECT_EQ(outcome(QStringLiteral("open my browser"), apps), firefox.id);
}

// The two names differ only in case, which matching ignores, so neither may be picked by its place
// in the list.
TEST(VoiceCommand, TwoApplicationsOfOneNameAreLeftToTheUser)
{
    const QList<VoiceApplication> apps{app(QStringLiteral("Notes"), QStringLiteral("a.desktop")),
                                       app(QStringLiteral("notes"), QStringLiteral("b.desktop")), safari};
    EXPECT_EQ(outcome(QStringLiteral("open notes"), apps), VC::ambiguousSentence);
}

TEST(VoiceCommand, TheLimitIsFiveHundredTwelveBytesBeforeAnythingElse)
{
    const QList<VoiceApplication> apps{safari};
    // "é" is two bytes: the command is counted in UTF-8, not in characters.
    const QString head = QStringLiteral("open Safari");
    // The head has 11 characters, so 501 spaces bring it to exactly 512 bytes, which is still
    // accepted. One more space is refused although trimming would leave the same short command, so
    // the length is taken before trimming.
    const QString at512 = head + QString(512 - head.size(), u' ');
    const QString at513 = at512 + u' ';
    EXPECT_EQ(outcome(at512, apps), safari.id);
    EXPECT_EQ(outcome(at513, apps), VC::tooLongSentence);
    // 5 bytes and 254 letters of two bytes each make 513 bytes in only 259 characters. The list
    // holds an application of that very name, so only the limit can refuse the command.
    const QString wide = QStringLiteral("open ") + QString(254, QChar(0xE9));
    EXPECT_EQ(wide.toUtf8().size(), 513);
    EXPECT_EQ(outcome(wide, {app(QString(254, QChar(0xE9)))}), VC::tooLongSentence);
}

} // namespace
