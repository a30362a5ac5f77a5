/*
 * Checks the rules that decide whether the microphone and the screen may be recorded. The prompt
 * setting, the current status and the system request are passed in as callables, so each table row
 * can act out one set of system answers. A check returns when access is there and throws when it
 * is not, and the tests turn that into a value to compare. Both tests end with a call on the Linux
 * defaults, which must pass even though prompting is not allowed.
 */
#include <QuenmarAudio/CapturePermissions.h>

#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

// A prompt is due when the status is undetermined and prompting is allowed. In the other rows the
// status, or the ban on prompting, settles the outcome by itself.
TEST(CapturePermissionsTests, MicrophoneStatusAndPromptDecideTheOutcome)
{
    const QString ok = u"ok"_qs;
    const QString notSetUp =
        u"Microphone permission is not set up. Open Quenmar and grant access before using hidden recording."_qs;
    const QString refused = u"Microphone access was not granted."_qs;
    const QString disabled = u"Microphone access is disabled. Enable Quenmar in the system settings."_qs;
    struct Case
    {
        MicrophoneAuthorization status;
        bool allowPrompt;
        // The answer the prompt would give. In the denied and restricted rows it is true, to show
        // that it is not consulted.
        bool granted;
        QString outcome;
        bool asked;
    };
    using enum MicrophoneAuthorization;
    const Case cases[] = {
        {authorized, false, false, ok, false},
        {notDetermined, true, true, ok, true},
        {notDetermined, true, false, refused, true},
        {notDetermined, false, true, notSetUp, false},
        {denied, true, true, disabled, false},
        {restricted, true, true, disabled, false},
    };
    for (const Case &test : cases) {
        // Packs the row into one number for the failure message: a status of value 2 with
        // prompting allowed and access refused reads 210.
        SCOPED_TRACE(int(test.status) * 100 + test.allowPrompt * 10 + test.granted);
        bool asked = false;
        // Stays "ok" unless the check throws.
        QString outcome = ok;
        try {
            runUntilDone(CapturePermissions::requireMicrophone([&] { return test.allowPrompt; },
                                                               [&] { return test.status; },
                                                               [&]() -> QCoro::Task<bool> {
                                                                   asked = true;
                                                                   co_return test.granted;
                                                               }));
        } catch (const NativeIssue &issue) {
            outcome = issue.message();
        }
        EXPECT_EQ(outcome, test.outcome);
        EXPECT_EQ(asked, test.asked);
    }
    // Linux has no per-application microphone permission.
    runUntilDone(CapturePermissions::requireMicrophone([] { return false; }));
}

TEST(CapturePermissionsTests, ScreenAccessChecks)
{
    using Kind = CapturePermissionError::Kind;
    struct Case
    {
        // What the first preflight reports. When it is true the check passes without looking at
        // the prompt setting or the request.
        bool activeBefore;
        bool allowPrompt;
        bool granted;
        // What a preflight after the request reports. A grant that is still inactive then means
        // the process has to be restarted.
        bool activeAfter;
        // Empty means that the check returns normally.
        std::optional<Kind> outcome;
    };
    const Case cases[] = {
        {true, false, false, true, std::nullopt},
        {false, false, true, true, Kind::screenNotConfigured},
        {false, true, false, false, Kind::screenDenied},
        {false, true, true, false, Kind::restartRequired},
        {false, true, true, true, std::nullopt},
    };
    for (const Case &test : cases) {
        int preflights = 0;
        // The first preflight call answers activeBefore and later ones activeAfter, so access can
        // change in the middle of a check.
        const CapturePermissions::ScreenAccess access{
            [&] { return ++preflights == 1 ? test.activeBefore : test.activeAfter; }, [&] { return test.granted; }};
        std::optional<Kind> outcome;
        try {
            CapturePermissions::checkScreen([&] { return test.allowPrompt; }, access);
        } catch (const CapturePermissionError &error) {
            outcome = error.kind();
        }
        EXPECT_EQ(outcome, test.outcome);
    }
    EXPECT_EQ(CapturePermissionError(Kind::restartRequired).localizedDescription(),
              u"The system granted screen recording access, but it is not active in this process. Quit and reopen "
              u"Quenmar before recording meeting audio."_qs);
    CapturePermissions::checkScreen([] { return false; }); // Linux: always active
}

} // namespace
