#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

// The two per-website writing-style rules capture needs: whether an application is a browser
// whose website counts, and the website host of a document address.
struct WebsiteStyleRules
{
    std::function<bool(const std::optional<QString> &applicationID)> supports;
    std::function<std::optional<QString>(const QString &documentURL)> hostFromDocumentURL;

    static WebsiteStyleRules standard();
};

} // namespace quenmar
