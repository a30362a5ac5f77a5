// Arbitrary text through what the account client reads from outside: origins, sign-in callbacks,
// retry advice, error bodies and session documents. The first byte picks the reader. Each may
// refuse its input only with its sentence, and what it accepts must hold its promise.
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarSync/BrowserSignInRequest.h>
#include <QuenmarSync/SyncHTTPFailure.h>
#include <QuenmarSync/SyncOrigin.h>
#include <QuenmarSync/SyncSession.h>

#include <cmath>
#include <cstdlib>

using namespace quenmar;

namespace {

const Date now = Date::fromUnixSeconds(1772359200);

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const BrowserSignInRequest &signIn()
{
    static const BrowserSignInRequest request([](qsizetype count) -> std::optional<QByteArray> {
        return QByteArray(count, 'k');
    });
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 5) {
    case 0:
        try {
            const SyncOrigin origin(text);
            require(origin.url().isValid() && !origin.url().host().isEmpty() && origin.url().path().isEmpty());
            require(SyncOrigin(origin.absoluteString()) == origin);
        } catch (const NativeIssue &) {
        }
        break;
    case 1:
        try {
            const QString code = signIn().code(text);
            require(BrowserSignInRequest::validCode(code));
        } catch (const NativeIssue &) {
        } catch (const CancellationError &) {
        }
        break;
    case 2: {
        const auto seconds = SyncHTTPFailure::retryAfter(text, now);
        require(seconds && std::isfinite(*seconds) && *seconds >= 0);
        break;
    }
    case 3:
        if (const auto code = SyncHTTPFailure::code(bytes))
            require(!code->isEmpty() && code->size() <= 40);
        break;
    default:
        try {
            const auto session = Json::decode<SyncSession>(bytes);
            try {
                session.validate(false, now);
                require(session.user.email.contains(u'@'));
            } catch (const NativeIssue &) {
            }
        } catch (const DecodingError &) {
        }
        break;
    }
    return 0;
}
