#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <QString>

#include <exception>

namespace quenmar {

// The sentence a failure shows the user: our errors' own, else the library's text.
inline QString errorSentence(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace quenmar
