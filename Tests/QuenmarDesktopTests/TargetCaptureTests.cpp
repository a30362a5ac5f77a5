/*
 * Exercises the path from the frontmost application to a captured text field, and the rules that
 * name and classify applications on the way. The capture tests build a FakeDesktop tree of
 * elements, hand its operations to a DesktopIntegration and read back the message, the failure and
 * the target; time there moves on a fake clock, so retries are stepped by hand. The policy and
 * window owner tests call their functions directly with literal inputs. The process tests read a
 * temporary copy of /proc, then the real one.
 */
#include "FakeDesktop.h"

#include "QuenmarDesktop/Linux/WindowOwner.h"
#include "QuenmarDesktop/TargetPolicy.h"

#include "TestSupport/RunUntilDone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// This attribute links the application to its focused element and one element to the next, so the
// rows below chain it to build paths of several steps.
const QString AX = QStringLiteral("AXFocusedUIElement");

// One row of the capture table. The failure and the captured flag are independent: a field whose
// selection cannot be read, or which cannot be observed, is captured and still reports
// editingMetadata.
struct CaptureCase
{
    // Shown through SCOPED_TRACE when a row fails, since the expectations in the loop are shared
    // by all rows.
    const char *name;
    // Runs on a desktop that already holds a working text field, so a row states only what differs
    // from it.
    std::function<void(FakeDesktop &)> arrange;
    // Holds the application's bare name when a target was captured, and otherwise the whole "Draft
    // — ..." sentence with the reason.
    const char *result;
    std::optional<InsertionFailure> failure;
    bool captured;
};

} // namespace

TEST(TargetCapture, RefusalsAndCapturesFollowTheFocusChain)
{
    const QList<CaptureCase> cases{
        {"plain field", [](FakeDesktop &) {}, "Editor", std::nullopt, true},
        {"group with an editable text-area ancestor",
         [](FakeDesktop &d) {
             // The focus rests on a group, which is no text field itself; its editable ancestor
             // is. The area also gets a selection range, because without one the capture would
             // report editingMetadata instead of no failure.
             d.set(QStringLiteral("app"), AX, FakeDesktop::element(QStringLiteral("group")));
             d.set(QStringLiteral("group"), QStringLiteral("AXRole"), QStringLiteral("AXGroup"));
             d.set(QStringLiteral("group"), QStringLiteral("AXEditableAncestor"), FakeDesktop::element(QStringLiteral("area")));
             d.set(QStringLiteral("area"), QStringLiteral("AXRole"), QStringLiteral("AXTextArea"));
             d.set(QStringLiteral("area"), QStringLiteral("AXSelectedTextRange"), TextRange64{0, 0});
         },
         "Editor", std::nullopt, true},
        {"focus leads back to a visited element",
         [](FakeDesktop &d) {
             // The path is app, a, b and back to a. Following it without remembering visited
             // elements would never end.
             d.set(QStringLiteral("app"), AX, FakeDesktop::element(QStringLiteral("a")));
             d.set(QStringLiteral("a"), QStringLiteral("AXRole"), QStringLiteral("AXGroup"));
             d.set(QStringLiteral("a"), AX, FakeDesktop::element(QStringLiteral("b")));
             d.set(QStringLiteral("b"), QStringLiteral("AXRole"), QStringLiteral("AXGroup"));
             d.set(QStringLiteral("b"), AX, FakeDesktop::element(QStringLiteral("a")));
         },
         "Draft — Editor: the app returned a cyclic focus relationship.", InsertionFailure::unverifiedTarget, false},
        {"an element that names itself as its focused child is no cycle",
         [](FakeDesktop &d) {
             // Element a points to itself, which must be skipped and not reported as the cycle of
             // the row above. The search then goes on through AXActiveElement and reaches the
             // field.
             d.set(QStringLiteral("app"), AX, FakeDesktop::element(QStringLiteral("a")));
             d.set(QStringLiteral("a"), QStringLiteral("AXRole"), QStringLiteral("AXGroup"));
             d.set(QStringLiteral("a"), AX, FakeDesktop::element(QStringLiteral("a")));
             d.set(QStringLiteral("a"), QStringLiteral("AXActiveElement"), FakeDesktop::element(QStringLiteral("field")));
         },
         "Editor", std::nullopt, true},
        {"two different focused controls",
         [](FakeDesktop &d) {
             // The same group names "field" through one attribute and "other" through the second.
             // Neither can be preferred, so the capture is refused instead of picking one.
             d.set(QStringLiteral("app"), AX, FakeDesktop::element(QStringLiteral("a")));
             d.set(QStringLiteral("a"), QStringLiteral("AXRole"), QStringLiteral("AXGroup"));
             d.set(QStringLiteral("a"), AX, FakeDesktop::element(QStringLiteral("field")));
             d.set(QStringLiteral("a"), QStringLiteral("AXActiveElement"), FakeDesktop::element(QStringLiteral("other")));
         },
         "Draft — Editor: the app returned conflicting focused controls.", InsertionFailure::unverifiedTarget, false},
        {"a disabled group on the chain",
         [](FakeDesktop &d) {
             // Only the group in between is disabled and the field is left as it was, so the
             // enabled state has to be checked along the whole chain and not just at its end.
             d.set(QStringLiteral("app"), AX, FakeDesktop::element(QStringLiteral("a")));
             d.set(QStringLiteral("a"), QStringLiteral("AXRole"), QStringLiteral("AXGroup"));
             d.set(QStringLiteral("a"), QStringLiteral("AXEnabled"), false);
             d.set(QStringLiteral("a"), AX, FakeDesktop::element(QStringLiteral("field")));
         },
         "Draft — Editor: the focused text field is disabled or read-only.", InsertionFailure::unverifiedTarget, false},
        {"password field",
         [](FakeDesktop &d) { d.set(QStringLiteral("field"), QStringLiteral("AXSubrole"), QStringLiteral("AXSecureTextField")); },
         "Draft — Editor: the focused field is protected.", InsertionFailure::protectedTarget, false},
        {"web content",
         [](FakeDesktop &d) { d.set(QStringLiteral("field"), QStringLiteral("AXRole"), QStringLiteral("AXWebArea")); },
         "Draft — Editor: the focused control (web content) is not a supported text field.",
         InsertionFailure::unverifiedTarget, false},
        {"field of another process",
         [](FakeDesktop &d) { d.node(QStringLiteral("field")).pid = 7; },
         "Draft — Editor: the focused field belongs to a different or unavailable application.",
         InsertionFailure::unverifiedTarget, false},
        {"role not readable",
         [](FakeDesktop &d) { d.fail(QStringLiteral("field"), QStringLiteral("AXRole"), AccessibilityError::cannotComplete); },
         "Draft — Editor: the focused field's type could not be read, since the app did not answer.",
         InsertionFailure::unverifiedTarget, false},
        {"an application without an accessibility tree",
         [](FakeDesktop &d) { d.nodes.remove(FakeDesktop::app()); },
         "Draft — Editor: the focused field could not be read, since the app does not offer it to assistive "
         "technologies.",
         InsertionFailure::unverifiedTarget, false},
        {"a read failing without a known reason",
         [](FakeDesktop &d) { d.fail(QStringLiteral("field"), QStringLiteral("AXSubrole"), AccessibilityError::failure); },
         "Draft — Editor: the focused field could not be read.", InsertionFailure::unverifiedTarget, false},
        {"role of the wrong type",
         [](FakeDesktop &d) { d.set(QStringLiteral("field"), QStringLiteral("AXRole"), 3.0); },
         "Draft — Editor: the app returned invalid field metadata.", InsertionFailure::unverifiedTarget, false},
        {"accessibility off",
         [](FakeDesktop &d) { d.trusted = false; },
         "Draft — Editor: insertion into other apps needs the desktop's accessibility switch. Turn it on in "
         "Quenmar's window; apps that were already open may need a restart.",
         InsertionFailure::accessibilityPermission, false},
        {"secure input", [](FakeDesktop &d) { d.secure = true; }, "Draft — Editor: secure keyboard input is enabled.",
         InsertionFailure::protectedTarget, false},
        {"no frontmost application", [](FakeDesktop &d) { d.front.reset(); },
         "Draft — no focused application was available.", InsertionFailure::noEditableTarget, false},
        {"a terminal",
         [](FakeDesktop &d) { d.front->identifier = QStringLiteral("gnome-terminal-server"); },
         "Draft — Editor: this terminal or remote app requires deliberate copy and paste. Review commands before pasting.",
         InsertionFailure::manualApplication, false},
        {"a terminal without an accessibility tree",
         [](FakeDesktop &d) {
             // With every node removed, a read of the tree would give the "does not offer it"
             // message seen above. Expecting the terminal message instead shows that the
             // identifier is judged before the tree matters.
             d.front = RunningApplication{100, QStringLiteral("xterm"), QStringLiteral("XTerm")};
             d.nodes.clear();
         },
         "Draft — XTerm: this terminal or remote app requires deliberate copy and paste. Review commands before pasting.",
         InsertionFailure::manualApplication, false},
        {"a terminal with accessibility switched off",
         [](FakeDesktop &d) {
             // Two refusals apply at once here, and the terminal must win: turning on
             // accessibility would not make insertion into it possible, so that advice would
             // mislead the user.
             d.front->identifier = QStringLiteral("org.alacritty");
             d.trusted = false;
         },
         "Draft — Editor: this terminal or remote app requires deliberate copy and paste. Review commands before pasting.",
         InsertionFailure::manualApplication, false},
        {"a terminal's screen inside another application",
         [](FakeDesktop &d) { d.set(QStringLiteral("field"), QStringLiteral("AXRole"), TargetPolicy::terminalRole); },
         "Draft — Editor: this terminal or remote app requires deliberate copy and paste. Review commands before pasting.",
         InsertionFailure::manualApplication, false},
        {"no identifier: no terminal, its field is read", [](FakeDesktop &d) { d.front->identifier.reset(); },
         "Editor", std::nullopt, true},
        {"this application", [](FakeDesktop &d) { d.ownPid = 100; },
         "Draft — Editor: recording a draft in Quenmar. Choose Copy when ready.", InsertionFailure::noEditableTarget, false},
        {"a session without X11", [](FakeDesktop &d) { d.x11 = false; },
         "Draft — automatic insertion needs an X11 session. Choose Copy when ready.", InsertionFailure::noEditableTarget,
         false},
        {"no readable selection",
         [](FakeDesktop &d) { d.node(QStringLiteral("field")).attributes.remove(QStringLiteral("AXSelectedTextRange")); },
         "Editor", InsertionFailure::editingMetadata, true},
        {"no observation", [](FakeDesktop &d) { d.observable = false; }, "Editor", InsertionFailure::editingMetadata, true},
    };
    for (const CaptureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new desktop and a new integration for each row, so no changed node, failure or target
        // carries over. The text field has to be set up before arrange, which edits or removes
        // parts of it.
        FakeDesktop desktop;
        desktop.textField();
        c.arrange(desktop);
        DesktopIntegration integration(desktop.operations());
        // The capture has to run first, because captureFailure() and target() report its outcome.
        // The expected text is decoded as UTF-8 since the messages contain a long dash.
        EXPECT_EQ(integration.captureTarget(false, false), QString::fromUtf8(c.result));
        EXPECT_EQ(integration.captureFailure(), c.failure);
        EXPECT_EQ(integration.target().has_value(), c.captured);
    }
}

TEST(TargetCapture, AncestorIsTheFieldAndTheGroupTheFocus)
{
    FakeDesktop desktop;
    desktop.textField();
    // This replaces the application's direct link to the field, so the field can be reached only
    // as the group's editable ancestor.
    desktop.set(QStringLiteral("app"), AX, FakeDesktop::element(QStringLiteral("group")));
    desktop.set(QStringLiteral("group"), QStringLiteral("AXRole"), QStringLiteral("AXGroup"));
    desktop.set(QStringLiteral("group"), QStringLiteral("AXEditableAncestor"), FakeDesktop::element(QStringLiteral("field")));
    DesktopIntegration integration(desktop.operations());
    integration.captureTarget(false, false);
    // An assertion that stops the test, since the next two lines dereference the optional target.
    ASSERT_TRUE(integration.target());
    // The two differ on purpose: the field is the element that takes the text, while the focus is
    // the element the application reported. Storing one for both would lose the other.
    EXPECT_EQ(integration.target()->field, FakeDesktop::element(QStringLiteral("field")));
    EXPECT_EQ(integration.target()->focus, FakeDesktop::element(QStringLiteral("group")));
}

TEST(TargetCapture, NoticeSaysWhatWillHappen)
{
    FakeDesktop desktop;
    // A range is a start and a length, so {0, 5} is five selected units from the start. Being
    // non-empty, it makes the notice warn about replacement.
    desktop.textField(QStringLiteral("field"), {0, 5});
    DesktopIntegration integration(desktop.operations());
    integration.captureTarget(false, false);
    EXPECT_EQ(integration.targetNotice(), QStringLiteral("Your selected text will be replaced."));
    // The notice changes without a new capture, so it is worked out from the current state of the
    // target and not fixed when the capture is made.
    integration.invalidateTarget();
    EXPECT_EQ(integration.targetNotice(), QStringLiteral("Text field changed. Your transcript will stay in Quenmar."));

    // The field loses its selection range and is captured again. The target exists but carries
    // editingMetadata, which has a notice of its own, apart from the one for a refused capture.
    desktop.node(QStringLiteral("field")).attributes.remove(QStringLiteral("AXSelectedTextRange"));
    integration.captureTarget(false, false);
    EXPECT_EQ(integration.targetNotice(),
              QStringLiteral("The app cannot verify editing changes. Choose Insert here or Copy when ready."));
    // Secure input makes this capture fail altogether, so the notice has to fall back to the draft
    // wording and must not keep anything from the target captured before.
    desktop.secure = true;
    integration.captureTarget(false, false);
    EXPECT_EQ(integration.targetNotice(),
              QStringLiteral("Dictating a draft in Quenmar. Choose Copy or Insert here when ready."));
}

TEST(TargetCapture, ChangesAfterCaptureMarkTheTarget)
{
    FakeDesktop desktop;
    desktop.textField();
    DesktopIntegration integration(desktop.operations());
    integration.captureTarget(false, false);
    desktop.notify(DestinationObservation::Change::selection); // still the captured caret
    EXPECT_FALSE(integration.targetChanged());
    // The selection really moves this time, to an empty range at offset 4. A selection
    // notification counts only when the range read back differs from the captured one; the earlier
    // notification, with the range unmoved, left the target unmarked.
    desktop.changeSelection(QStringLiteral("field"), {4, 0});
    desktop.notify(DestinationObservation::Change::selection);
    EXPECT_TRUE(integration.targetChanged());

    // Capturing again takes the moved caret as the new reference and clears the change mark.
    integration.captureTarget(false, false);
    EXPECT_FALSE(integration.targetChanged());
    // Unlike a selection notification, one about the value marks the target at once, although the
    // test has not altered the field's text.
    desktop.notify(DestinationObservation::Change::value);
    EXPECT_TRUE(integration.targetChanged());
    integration.releaseTarget();
    // Two captures were made, so two observations must have been stopped by now: the one of the
    // replaced target and the one just released. A count of 1 would mean that an observation
    // outlived its target.
    EXPECT_EQ(desktop.observationsStopped, 2);
}

TEST(TargetCapture, SlowApplicationIsAskedAgainThenRefreshed)
{
    FakeDesktop desktop;
    desktop.textField();
    desktop.node(QStringLiteral("app")).readDelay = 0.3; // beyond the whole budget
    DesktopIntegration integration(desktop.operations());
    QStringList refreshed;
    integration.setTargetRefreshHandler([&](const QString &name) { refreshed.append(name); });
    EXPECT_EQ(integration.captureTarget(false, false),
              QStringLiteral("Draft — Editor: checking the focused field timed out. Focus the field and try again."));
    EXPECT_EQ(integration.captureFailure(), InsertionFailure::unverifiedTarget);
    // A timeout differs from the other refusals in that it leaves a retry scheduled. The test
    // stops here without one, as the rest steps through it.
    ASSERT_TRUE(integration.hasCaptureRetry());
    // Taken after the capture has returned, so that the wait measured below runs from the end of
    // the failed attempt and not from its start.
    const double start = desktop.seconds();
    ASSERT_EQ(desktop.clock.pendingDeadlines().size(), 1);
    // Exactly one deadline is pending, 0.2 s ahead. The tolerance of 1e-9 absorbs only the
    // rounding from converting the clock's value to seconds as a double.
    EXPECT_NEAR(std::chrono::duration<double>(desktop.clock.pendingDeadlines().first().sinceOrigin).count() - start, 0.2, 1e-9);
    // This reaches the first retry. The application still needs 0.3 s for a read, so that attempt
    // fails as well and the handler must stay silent.
    desktop.clock.advance(200ms);
    runPendingEvents();
    EXPECT_TRUE(refreshed.isEmpty()); // still slow
    // The application answers at once from here on. The following 400 ms are enough for the next
    // retry to come due, and its success calls the handler once with the application's name.
    desktop.node(QStringLiteral("app")).readDelay = 0;
    desktop.clock.advance(400ms);
    runPendingEvents();
    EXPECT_EQ(refreshed, QStringList{QStringLiteral("Editor")});
    EXPECT_TRUE(integration.target());
}

// Asked while the key may still be held, each time with more time to answer, for a few seconds.
TEST(TargetCapture, AFrozenApplicationIsAskedForAFewSecondsOnly)
{
    FakeDesktop desktop;
    desktop.textField();
    desktop.node(QStringLiteral("app")).readDelay = 2.0;
    DesktopIntegration integration(desktop.operations());
    integration.captureTarget(false, false);
    // Counts the rounds of the loop below, not the requests made to the application.
    int asked = 0;
    // Runs until no retry is scheduled. The bound of 20 rounds, 10 s in steps of 500 ms, keeps the
    // test from hanging if the retries never stopped; in that case the two checks after the loop
    // fail.
    while (!desktop.clock.pendingDeadlines().isEmpty() && asked < 20) {
        desktop.clock.advance(500ms);
        runPendingEvents();
        ++asked;
    }
    EXPECT_TRUE(desktop.clock.pendingDeadlines().isEmpty());
    EXPECT_LT(asked, 20);
    EXPECT_FALSE(integration.target());
}

TEST(TargetCapture, SwitchingApplicationsEndsTheRetries)
{
    FakeDesktop desktop;
    desktop.textField();
    desktop.node(QStringLiteral("app")).readDelay = 0.3;
    DesktopIntegration integration(desktop.operations());
    int refreshed = 0;
    integration.setTargetRefreshHandler([&](const QString &) { ++refreshed; });
    integration.captureTarget(false, false);
    // The application is made fast again before the switch, so a retry that still ran would
    // succeed. That leaves the changed process id as the only reason for the handler to stay
    // silent.
    desktop.node(QStringLiteral("app")).readDelay = 0;
    desktop.front->pid = 200;
    // The same steps of 200 ms and 400 ms that lead to a refresh in the slow application test, so
    // a count of 0 here is not just a matter of waiting too little.
    desktop.clock.advance(200ms);
    runPendingEvents();
    desktop.clock.advance(400ms);
    runPendingEvents();
    EXPECT_EQ(refreshed, 0);
    // The retries have to be given up and not merely fail quietly, so no deadline may remain
    // either.
    EXPECT_TRUE(desktop.clock.pendingDeadlines().isEmpty());
}

TEST(TargetCapture, MetadataOfTooManyNestedControlsIsRefused)
{
    FakeDesktop desktop;
    desktop.textField();
    // Builds the chain app, g0, g1 and so on up to g8: nine groups, each focused by the one
    // before. The first link replaces the application's link to the text field.
    QString previous = QStringLiteral("app");
    for (int i = 0; i < 9; ++i) {
        // Each group has its own name, so no element is visited twice and the refusal comes from
        // the depth of the chain, not from the check for cycles.
        const QString name = QStringLiteral("g%1").arg(i);
        desktop.set(previous, AX, FakeDesktop::element(name));
        desktop.set(name, QStringLiteral("AXRole"), QStringLiteral("AXGroup"));
        previous = name;
    }
    DesktopIntegration integration(desktop.operations());
    EXPECT_EQ(integration.captureTarget(false, false),
              QStringLiteral("Draft — Editor: the focused field has too many nested controls to verify safely."));
}

TEST(TargetPolicy, ApplicationLimitsCountOnTheUntrimmedValues)
{
    const QString id300(300, u'a');
    const QString name200(200, u'n');
    // Both limits are inclusive: 300 characters for the identifier and 200 for the name pass,
    // while 301 or 201 are refused even when the other value is fine.
    EXPECT_TRUE(TargetPolicy::application(id300, name200));
    EXPECT_FALSE(TargetPolicy::application(id300 + u'a', name200));
    EXPECT_FALSE(TargetPolicy::application(id300, name200 + u'n'));
    // An identifier of nothing but whitespace counts as none, just like the missing one on the
    // next line.
    EXPECT_FALSE(TargetPolicy::application(QStringLiteral(" \n"), name200));
    EXPECT_FALSE(TargetPolicy::application(std::nullopt, name200));
    // Surrounding spaces are kept in the stored identifier. Trimming serves only to detect a blank
    // one, so comparisons with the stored value must use it as it came.
    EXPECT_EQ(TargetPolicy::application(QStringLiteral(" id "), QStringLiteral("Name"))->id, QStringLiteral(" id "));
}

TEST(TargetPolicy, ManualDeliveryMatchesListAndPrefixesOnly)
{
    // Prefixes count only at the start and include their final dot: "com.citrix.receiver" matches,
    // but "org.example.com.citrix.x" and the bare "com.citrix" do not.
    const QList<std::pair<std::optional<QString>, bool>> cases{
        {QStringLiteral("com.apple.Terminal"), true},   {QStringLiteral("com.citrix.receiver"), true},
        {QStringLiteral("org.example.com.citrix.x"), false}, {QStringLiteral("org.mozilla.firefox"), false},
        {QStringLiteral("konsole"), true},              {QStringLiteral("remmina"), true},
        // Prefixes match whatever the case, as the list does.
        {QStringLiteral("com.Citrix.x"), true},         {QStringLiteral("COM.VMWARE.FUSION"), true},
        {QStringLiteral("Dev.Warp.Warp-Stable"), true}, {QStringLiteral("com.citrix"), false},
        // An application that cannot be named is no terminal.
        {std::nullopt, false},
        // Flatpak ids and Snap names of terminals and remote-desktop clients.
        {QStringLiteral("org.gnome.Console"), true},    {QStringLiteral("org.wezfurlong.wezterm"), true},
        {QStringLiteral("com.rustdesk.RustDesk"), true}, {QStringLiteral("org.gnome.TextEditor"), false},
        {QStringLiteral("wezterm"), true},
    };
    for (const auto &[identifier, manual] : cases)
        EXPECT_EQ(TargetPolicy::requiresManualDelivery(identifier), manual) << identifier.value_or(QStringLiteral("none")).toStdString();
}

TEST(TargetPolicy, RefusalOrder)
{
    // After the role and subrole, the arguments are whether the field is protected, whether it is
    // enabled and whether secure input is on. The first two calls give several reasons to refuse
    // at once, so the message shows which one is tested first.
    const auto field = std::optional<QString>(QStringLiteral("AXTextField"));
    // Three reasons hold here: a secure subrole, a disabled field and secure input. Secure input
    // has to be the one reported.
    EXPECT_EQ(TargetPolicy::refusal(field, QStringLiteral("AXSecureTextField"), false, false, true),
              QStringLiteral("secure keyboard input is enabled."));
    // The field is both protected and disabled, and protection is named first. The next call drops
    // the protected flag, and the disabled state shows through.
    EXPECT_EQ(TargetPolicy::refusal(field, std::nullopt, true, false, false), QStringLiteral("the focused field is protected."));
    EXPECT_EQ(TargetPolicy::refusal(field, std::nullopt, false, false, false),
              QStringLiteral("the focused text field is disabled or read-only."));
    // From here the field is enabled and unprotected, so only the role is left to refuse: first a
    // missing one, then a known role that takes no text.
    EXPECT_EQ(TargetPolicy::refusal(std::nullopt, std::nullopt, false, true, false),
              QStringLiteral("the app did not return a usable field type."));
    EXPECT_EQ(TargetPolicy::refusal(QStringLiteral("AXSlider"), std::nullopt, false, true, false),
              QStringLiteral("the focused control is not a supported text field."));
    EXPECT_TRUE(TargetPolicy::editable(QStringLiteral("AXComboBox"), std::nullopt, false, true, false));
}

// The focused window's owner as /proc and WM_CLASS tell it: a terminal is known by its executable,
// by the script an interpreter runs, or by its window's class when the process says nothing.
TEST(WindowOwner, TerminalsAreKnownByExecutableScriptOrWindowClass)
{
    using Process = WindowOwner::Process;
    struct Case
    {
        const char *name;
        WindowOwner owner;
        std::optional<QString> identifier;
    };
    // Describes a running process and its window. A missing executable stands for a process whose
    // executable cannot be read, as for another user's; then only the window's class is left to go
    // by.
    const auto owner = [](std::optional<QString> executable, QStringList arguments, QString instance, QString klass) {
        WindowOwner o;
        o.pid = 4242;
        o.process = Process::running;
        o.executable = std::move(executable);
        o.arguments = std::move(arguments);
        o.instanceName = std::move(instance);
        o.className = std::move(klass);
        return o;
    };
    // Leaves the arguments and the window class empty, so the identifier can come only from the
    // package or the executable.
    const auto packaged = [&](QString package, QString executable) {
        WindowOwner o = owner(std::move(executable), {}, QString(), QString());
        o.package = std::move(package);
        return o;
    };
    // Describes a window without a known process: the process id and state keep their defaults,
    // and just the class and the X client number are filled in.
    const auto processless = [](QString instance, QString klass, quint32 client) {
        WindowOwner o;
        o.instanceName = std::move(instance);
        o.className = std::move(klass);
        o.client = client;
        return o;
    };
    // The identifier is the package if there is one, else the script for an interpreter, else the
    // executable. For Python, options are skipped and the path is dropped, so "-O
    // /usr/bin/terminator" gives "terminator"; "-m guake.main" gives the top module "guake"; "-c"
    // names no script, so "python3" stays. A window class that names a terminal beats an unlisted
    // executable, as with "myterm". Without a process the class serves, cut to 255 characters,
    // then the client number in hexadecimal, and with neither there is no identifier.
    const QList<Case> cases{
        {"xterm", owner(QStringLiteral("xterm"), {}, QStringLiteral("xterm"), QStringLiteral("XTerm")),
         QStringLiteral("xterm")},
        {"a browser", owner(QStringLiteral("firefox-esr"), {}, QStringLiteral("Navigator"), QStringLiteral("firefox-esr")),
         QStringLiteral("org.mozilla.firefox")},
        {"a terminal written in Python",
         owner(QStringLiteral("python3.11"), {QStringLiteral("/usr/bin/python3"), QStringLiteral("-O"), QStringLiteral("/usr/bin/terminator")},
               QString(), QString()),
         QStringLiteral("terminator")},
        {"a module run by Python",
         owner(QStringLiteral("python3"), {QStringLiteral("python3"), QStringLiteral("-m"), QStringLiteral("guake.main")}, QString(), QString()),
         QStringLiteral("guake")},
        {"an editor written in Python", owner(QStringLiteral("python3"), {QStringLiteral("python3"), QStringLiteral("/opt/notes/notes.py")}, QString(), QString()),
         QStringLiteral("notes.py")},
        {"inline code keeps the interpreter's name",
         owner(QStringLiteral("python3"), {QStringLiteral("python3"), QStringLiteral("-c"), QStringLiteral("import x")}, QString(), QString()),
         QStringLiteral("python3")},
        {"a wrapper the table does not know, whose window says xterm",
         owner(QStringLiteral("myterm"), {}, QStringLiteral("xterm"), QStringLiteral("XTerm")), QStringLiteral("xterm")},
        {"a class in its own letter case", owner(QStringLiteral("launcher"), {}, QString(), QStringLiteral("Alacritty")),
         QStringLiteral("org.alacritty")},
        {"another user's terminal", owner(std::nullopt, {}, QStringLiteral("konsole"), QStringLiteral("konsole")),
         QStringLiteral("konsole")},
        {"another user's application, named by its class", owner(std::nullopt, {}, QStringLiteral("gedit"), QStringLiteral("Gedit")),
         QStringLiteral("Gedit")},
        // A sandbox's application is known by its package, whatever its executable.
        {"a Flatpak terminal", packaged(QStringLiteral("org.gnome.Console"), QStringLiteral("kgx")), QStringLiteral("org.gnome.Console")},
        {"a Flatpak remote desktop", packaged(QStringLiteral("com.rustdesk.RustDesk"), QStringLiteral("rustdesk")),
         QStringLiteral("com.rustdesk.RustDesk")},
        {"a Snap terminal", packaged(QStringLiteral("alacritty"), QStringLiteral("alacritty")), QStringLiteral("org.alacritty")},
        {"a Flatpak browser", packaged(QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox")),
         QStringLiteral("org.mozilla.firefox")},
        {"no process: its class", processless(QStringLiteral("plainx"), QStringLiteral("PlainX"), 0x400000), QStringLiteral("PlainX")},
        {"no process and no class: its X client", processless(QString(), QString(), 0x1a00000), QStringLiteral("x11-client-0x1a00000")},
        {"a class of 10 kB, cut", processless(QString(), QString(10240, u'k'), 0x400000), QString(255, u'k')},
        {"nothing at all", processless(QString(), QString(), 0), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowOwnerRules::identifier(c.owner), c.identifier);
    }

    // The name shown is the window's class, else the executable; a process that is gone is no
    // application at all.
    const std::optional<RunningApplication> xterm = WindowOwnerRules::application(cases.first().owner);
    ASSERT_TRUE(xterm);
    EXPECT_EQ(*xterm, (RunningApplication{4242, QStringLiteral("xterm"), QStringLiteral("XTerm"), 0}));
    // The class is empty here, so the name falls back to the executable.
    EXPECT_EQ(WindowOwnerRules::application(owner(QStringLiteral("tool"), {}, QString(), QString()))->name,
              QStringLiteral("tool"));
    WindowOwner gone = cases.first().owner;
    // Only the process state differs from the owner accepted above, so that state alone must rule
    // the application out.
    gone.process = Process::gone;
    EXPECT_FALSE(WindowOwnerRules::application(gone));
}

// A sandbox's own name, from its .flatpak-info or its cgroup's unit, and a process's start time:
// what is malformed names nothing.
TEST(WindowOwner, SandboxNamesAndStartTimesAreParsedStrictly)
{
    // Only the key "name" in the [Application] section counts, with spaces around key and value
    // ignored; "name" under [Instance] or [Runtime] and the longer key "namespace" do not. The
    // value must also look like an application id: "two.parts" has too few parts, and a path or an
    // overlong name is refused. The binary row passes its length explicitly, as the text would
    // otherwise end at the first zero byte.
    const QList<std::pair<QByteArray, std::optional<QString>>> infos{
        {"[Application]\nname=org.gnome.Console\nruntime=runtime/org.gnome.Platform/x86_64/45\n",
         QStringLiteral("org.gnome.Console")},
        {"[Instance]\nname=org.other.Thing\n[Application]\n name = com.rustdesk.RustDesk \n", QStringLiteral("com.rustdesk.RustDesk")},
        {"[Runtime]\nname=org.gnome.Platform\n", std::nullopt},
        {"[Application]\nname=two.parts\n", std::nullopt},
        {"[Application]\nname=../../etc.passwd.x\n", std::nullopt},
        {"[Application]\nnamespace=org.a.b\n", std::nullopt},
        {QByteArray("[Application]\nname=org.") + QByteArray(300, 'a') + ".b\n", std::nullopt},
        {QByteArray("\xff\xfe\0\0garbage", 12), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[info, id] : infos)
        EXPECT_EQ(WindowOwnerRules::flatpakApplication(info), id) << info.toStdString();

    // The name is taken from the unit at the end of the path.
    // "app-flatpak-org.gnome.Console-12345.scope" loses its prefix and the number after the last
    // dash; "snap.remmina.remmina.1234.scope" gives the part after "snap.". Lines of other
    // hierarchies are passed over, an "app-gnome-" unit is no sandbox, and "app-flatpak--1" has an
    // empty name and so yields nothing.
    const QList<std::pair<QByteArray, std::optional<QString>>> cgroups{
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.gnome.Console-12345.scope\n",
         QStringLiteral("org.gnome.Console")},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.wezfurlong.wezterm-7.scope",
         QStringLiteral("org.wezfurlong.wezterm")},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.firefox.firefox-4f1d0b6c-9f0e.scope\n",
         QStringLiteral("firefox")},
        {"12:pids:/user.slice\n0::/user.slice/user-1000.slice/session-2.scope/snap.remmina.remmina.1234.scope\n",
         QStringLiteral("remmina")},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4242.scope\n", std::nullopt},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {"0::/app-flatpak--1.scope\n", std::nullopt},
        {"no colons at all", std::nullopt},
    };
    for (const auto &[cgroup, id] : cgroups)
        EXPECT_EQ(WindowOwnerRules::cgroupPackage(cgroup), id) << cgroup.toStdString();

    // The process name in parentheses may itself hold spaces and parentheses, so the fields can be
    // counted only after the last closing one. The start time is field 22 of the line, the 20th
    // value after that parenthesis: 987654 here.
    EXPECT_EQ(WindowOwnerRules::startTime("4242 (my (odd) name) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 "
                                          "1 0 987654 1000 10 18446744073709551615"),
              987654u);
    EXPECT_EQ(WindowOwnerRules::startTime("4242 (short) S 1 2 3"), std::nullopt);
    EXPECT_EQ(WindowOwnerRules::startTime("no parenthesis"), std::nullopt);
}

// A process in a copy of /proc: the package its sandbox names, from .flatpak-info while that is
// sound, else from its cgroup.
TEST(WindowOwner, ProcessOwnerNamesTheSandboxFromItsFilesOrItsCgroup)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    // Lays out one process directory with the entries that matter here. The exe link does not need
    // an existing target, since only the name it points to is used.
    const auto process = [&](int pid, const QByteArray &info, const QByteArray &cgroup) {
        const QString dir = proc.filePath(QString::number(pid));
        QDir().mkpath(dir + QStringLiteral("/root"));
        QFile::link(QStringLiteral("/usr/bin/kgx"), dir + QStringLiteral("/exe"));
        // A null array means that no .flatpak-info is written at all, which is different from
        // writing an empty one.
        if (!info.isNull()) {
            QFile file(dir + QStringLiteral("/root/.flatpak-info"));
            if (file.open(QIODevice::WriteOnly))
                file.write(info);
        }
        QFile file(dir + QStringLiteral("/cgroup"));
        if (file.open(QIODevice::WriteOnly))
            file.write(cgroup);
    };
    const QByteArray console = "0::/user.slice/app.slice/app-flatpak-org.gnome.Console-99.scope\n";
    // The five processes cover the sources in turn: 10 has a sound file and a cgroup that names
    // nothing, 11 a malformed name and 12 no file, both with a cgroup that helps, and 13 has
    // neither.
    process(10, "[Application]\nname=org.gnome.Console\n", "0::/user.slice/session-2.scope\n");
    process(11, "[Application]\nname=broken\n", console);
    process(12, QByteArray(), console);
    process(13, QByteArray(), "0::/user.slice/session-2.scope\n");
    // A directory where the file should be cannot be read as one.
    QDir().mkpath(proc.filePath(QStringLiteral("14/root/.flatpak-info")));
    process(14, QByteArray(), console);
    const QByteArray root = QFile::encodeName(proc.path());
    for (const auto &[pid, package] : QList<std::pair<int, std::optional<QString>>>{
             {10, QStringLiteral("org.gnome.Console")}, {11, QStringLiteral("org.gnome.Console")},
             {12, QStringLiteral("org.gnome.Console")}, {13, std::nullopt}, {14, QStringLiteral("org.gnome.Console")}}) {
        SCOPED_TRACE(pid);
        const WindowOwner owner = processOwner(pid, root);
        EXPECT_EQ(owner.process, WindowOwner::Process::running);
        EXPECT_EQ(owner.executable, QStringLiteral("kgx"));
        EXPECT_EQ(owner.package, package);
        // Holds for process 13 too, which has no package: its executable "kgx" alone must be
        // enough to recognise the terminal.
        EXPECT_TRUE(TargetPolicy::requiresManualDelivery(WindowOwnerRules::identifier(owner)));
    }
}

// What /proc says about a live process of ours, a finished one and one without a number.
TEST(WindowOwner, ProcessOwnerReadsProc)
{
    // Without a second argument the real /proc is read, here for the test program itself.
    const WindowOwner self = processOwner(qint32(::getpid()));
    EXPECT_EQ(self.process, WindowOwner::Process::running);
    // Ties the test to the name of its own binary, so renaming the build target breaks it. The
    // name has 19 characters, more than the 15 that Linux keeps as a process's short name, so it
    // has to come from the executable's path.
    EXPECT_EQ(self.executable, QStringLiteral("QuenmarDesktopTests"));
    EXPECT_TRUE(self.arguments.isEmpty()) << "the command line is read only for interpreters";

    const pid_t child = ::fork();
    // The child leaves through _exit at once, so that it neither runs the remaining tests nor the
    // exit handlers and buffered output copied from the parent.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // The child must be reaped before it is looked up, because a finished process keeps its /proc
    // entry until its parent has waited for it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(processOwner(child).process, WindowOwner::Process::gone);
    // An id of 0 says nothing about a process, so the answer is unknown and not gone; a window
    // whose process is gone would be no application at all.
    EXPECT_EQ(processOwner(0).process, WindowOwner::Process::unknown);
}

TEST(AvailableApplications, OncePerIdentifierWithoutThisAppInNaturalOrder)
{
    FakeDesktop desktop;
    // Of the five entries two remain: the second "b.2" repeats an identifier and the first one's
    // name is kept, Quenmar itself is left out, and the nameless one has no identifier to be
    // listed under.
    desktop.running = {
        {5, QStringLiteral("b.10"), QStringLiteral("Tool 10")}, {6, QStringLiteral("b.2"), QStringLiteral("Tool 2")},
        {7, QStringLiteral("b.2"), QStringLiteral("Tool 2 again")}, {1, QStringLiteral("own"), QStringLiteral("Quenmar")},
        {8, std::nullopt, QStringLiteral("Nameless")},
    };
    DesktopIntegration integration(desktop.operations());
    const QList<KnownApplication> apps = integration.availableApplications();
    ASSERT_EQ(apps.size(), 2);
    // Numbers inside names compare by value, so "Tool 2" comes before "Tool 10"; a plain character
    // comparison would put them the other way round.
    EXPECT_EQ(apps[0].name, QStringLiteral("Tool 2"));
    EXPECT_EQ(apps[1].name, QStringLiteral("Tool 10"));
}
