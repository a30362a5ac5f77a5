#pragma once

#include <QString>

namespace quenmar {

// An application the user can give a writing style to, as the desktop integration lists it.
struct KnownApplication
{
    QString id; // bundle identifier
    QString name;
};

} // namespace quenmar
