#pragma once

#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace quenmar {

// The writing style used in one application or, with an id of "website:" and a host, on one website.
struct AppWritingStyle
{
    QString id; // a bundle identifier, or "website:" followed by a host
    QString appName;
    WritingStyle style = WritingStyle::natural;

    friend bool operator==(const AppWritingStyle &, const AppWritingStyle &) = default;

    QJsonObject toJson() const;
    static AppWritingStyle fromJson(const QJsonValue &value);
};

} // namespace quenmar
