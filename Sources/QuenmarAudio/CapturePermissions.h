#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <QCoroTask>

#include <functional>

namespace quenmar {

// What the system says about the application's use of the microphone.
enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// The screen and system-audio access a meeting capture needs.
class CapturePermissionError : public Error
{
public:
    enum class Kind { screenNotConfigured, screenDenied, restartRequired };

    explicit CapturePermissionError(Kind kind)
        : m_kind(kind)
    {}
    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

private:
    Kind m_kind;
};

// The two checks a capture makes before it starts. Linux has no per-application microphone or
// screen-recording permission: the defaults report access as granted, and the checks keep their
// rules for the layers that inject another status.
namespace CapturePermissions {

MicrophoneAuthorization microphoneStatus();
// The system's access dialog; on Linux there is none, and access is granted.
QCoro::Task<bool> requestMicrophone();

// `allowPrompt` says whether the access dialog may be shown now.
QCoro::Task<> requireMicrophone(std::function<bool()> allowPrompt,
                                std::function<MicrophoneAuthorization()> status = microphoneStatus,
                                std::function<QCoro::Task<bool>()> request = requestMicrophone);

struct ScreenAccess
{
    std::function<bool()> preflight; // access is active in this process
    std::function<bool()> request;   // asks for access; true when granted
    static ScreenAccess system();    // Linux: always active
};

void checkScreen(const std::function<bool()> &allowPrompt, const ScreenAccess &access = ScreenAccess::system());

} // namespace CapturePermissions

} // namespace quenmar
