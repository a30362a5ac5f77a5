#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

namespace quenmar::SecureRandom {

// Bytes from the kernel's cryptographically secure generator (getrandom(2)); no value when the
// kernel cannot give them. Never falls back to a weaker generator, as QRandomGenerator::system()
// may do without saying so.
std::optional<QByteArray> bytes(qsizetype count);

// Where secrets come from: the system generator in production, a fixed sequence in tests.
using Source = std::function<std::optional<QByteArray>(qsizetype count)>;
Source system();

} // namespace quenmar::SecureRandom
