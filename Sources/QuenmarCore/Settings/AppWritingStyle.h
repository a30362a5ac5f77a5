#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QList>
#include <QString>

namespace quenmar {

// The writing style used in one application or, with an id of "website:" and a host, on one website.
struct AppWritingStyle
{
    QString id; // a bundle identifier, or "website:" followed by a host
    QString appName;
    WritingStyle style = WritingStyle::natural;

    friend bool operator==(const AppWritingStyle &, const AppWritingStyle &); // texts by canonical equivalence

    void writeJson(Json::Writer &w) const;
    static AppWritingStyle readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
};

} // namespace quenmar
