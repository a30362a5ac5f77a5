#pragma once

#include "QuenmarNative/Base/WorkspacePage.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace quenmar {

// One searchable setting: its name on its page, the page's name, the page to open and extra
// lower-case search words.
struct SettingEntry
{
    QString label;
    QString where_;
    WorkspacePage page = WorkspacePage::settings;
    QString keywords;

    friend bool operator==(const SettingEntry &, const SettingEntry &) = default;
};

// The settings search: a fixed table and a pure ranking over it.
namespace SettingsIndex {

const QList<SettingEntry> &entries();
// Every entry that holds all the query's terms as substrings; those found in the label and page
// name first, then by table order. No terms, no hits.
QList<SettingEntry> search(QStringView query);
// The query as the card decides whether to show results: Unicode space separators and tabs
// trimmed from both ends.
QString trimmedForDisplay(QStringView query);
// "1 setting found", else "N settings found".
QString countLine(qsizetype hits);

} // namespace SettingsIndex

} // namespace quenmar
