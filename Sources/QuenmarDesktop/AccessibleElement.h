#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace quenmar {

// One object of another application's accessibility tree. Two references name the same object
// exactly when their bus name and object path agree.
struct AccessibleElement
{
    QString bus;
    QString path;

    bool isNull() const { return bus.isEmpty() && path.isEmpty(); }
    friend bool operator==(const AccessibleElement &, const AccessibleElement &) = default;
};

inline size_t qHash(const AccessibleElement &element, size_t seed = 0)
{
    return qHashMulti(seed, element.bus, element.path);
}

// A text range exchanged with other applications, in UTF-16 units.
struct TextRange64
{
    qint64 location = 0;
    qint64 length = 0;
    friend bool operator==(const TextRange64 &, const TextRange64 &) = default;
};

// Anything an attribute read can answer that none of the typed reads accepts.
struct OtherValue
{
    friend bool operator==(const OtherValue &, const OtherValue &) = default;
};

// The value of one attribute: text, a flag, a number, another element, a range or a link.
using AccessibleValue = std::variant<OtherValue, QString, bool, double, AccessibleElement, TextRange64, QUrl>;

// Status codes of the accessibility layer; the values are the ones our diagnostics have always shown.
namespace AccessibilityError {
constexpr int success = 0;
constexpr int failure = -25200;
constexpr int illegalArgument = -25201;
constexpr int invalidElement = -25202;
constexpr int cannotComplete = -25204;
constexpr int attributeUnsupported = -25205;
constexpr int apiDisabled = -25211;
constexpr int noValue = -25212;
} // namespace AccessibilityError

struct AccessibleRead
{
    int error = AccessibilityError::success;
    std::optional<AccessibleValue> value;
};

// What the process list says about the application in front.
struct RunningApplication
{
    qint32 pid = 0;
    std::optional<QString> identifier;
    std::optional<QString> name;
    // The window system's client behind its focused window (X11's resource base), where one is
    // named: the application even without a process, and the requester of its clipboard fetches.
    quint32 windowClient = 0;
    friend bool operator==(const RunningApplication &, const RunningApplication &) = default;
};

} // namespace quenmar
