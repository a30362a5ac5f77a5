/*
 * Fills a byte array from the kernel generator and offers the same call as a Source.
 */
#include "QuenmarCore/Support/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>

namespace quenmar::SecureRandom {

std::optional<QByteArray> bytes(qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        // One call may deliver fewer bytes than asked, so each pass requests only what is left.
        const ssize_t got = ::getrandom(out.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        filled += got;
    }
    return out;
}

Source system()
{
    return [](qsizetype count) { return bytes(count); };
}

} // namespace quenmar::SecureRandom
