#pragma once

#include "QuenmarCore/Support/Check.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <functional>
#include <optional>

namespace quenmar {

// One case of a string enumeration: its value, its stored text and, where it has one, its title.
template<typename E>
struct EnumCase
{
    E value;
    const char *raw;
    const char *title = nullptr;
};

// Each string enumeration specialises this with `static constexpr std::array cases`, in picker order.
template<typename E>
struct EnumTable;

template<typename E>
concept StringEnum = requires { EnumTable<E>::cases; };

template<StringEnum E>
const EnumCase<E> &enumCase(E value)
{
    for (const auto &c : EnumTable<E>::cases) {
        if (c.value == value)
            return c;
    }
    // A value outside the enumeration reads as its first case rather than past the table.
    return impossibleCase("every value of a string enumeration has a row in its table", std::cref(EnumTable<E>::cases.front()))
        .get();
}

template<StringEnum E>
QString rawValue(E value)
{
    return QString::fromLatin1(enumCase(value).raw);
}

template<StringEnum E>
QString title(E value)
{
    const char *t = enumCase(value).title;
    return t ? QString::fromUtf8(t) : QString();
}

template<StringEnum E>
std::optional<E> fromRawValue(QStringView text)
{
    for (const auto &c : EnumTable<E>::cases) {
        if (text == QLatin1StringView(c.raw))
            return c.value;
    }
    return std::nullopt;
}

template<StringEnum E>
QList<E> allCases()
{
    QList<E> list;
    for (const auto &c : EnumTable<E>::cases)
        list.append(c.value);
    return list;
}

} // namespace quenmar
