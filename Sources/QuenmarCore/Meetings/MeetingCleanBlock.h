#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <variant>

// Cleaned meeting text as blocks of paragraphs, bullet lines and numbered lines, laid out by the
// views without reading the text again.
namespace quenmar::MeetingCleanBlock {

// The version of the readable-text form; a saved meeting's `readableVersion` pairs with it.
inline constexpr int readableVersion = 2;

struct Paragraph
{
    QString text;
    friend bool operator==(const Paragraph &, const Paragraph &) = default;
};

struct Bullet
{
    QString text; // after "- "
    friend bool operator==(const Bullet &, const Bullet &) = default;
};

struct Number
{
    qint64 number = 0;
    QString text; // after "12. "
    friend bool operator==(const Number &, const Number &) = default;
};

using Row = std::variant<Paragraph, Bullet, Number>;

// Single spaces within lines, no blank lines, no line feed at either end.
QString normalize(QStringView text);
QList<Row> rows(QStringView text);

} // namespace quenmar::MeetingCleanBlock
