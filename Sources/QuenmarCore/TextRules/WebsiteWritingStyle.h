#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The identifier of a per-website writing style, "website:" followed by a normalised host, and the
// browsers whose page host is honoured.
namespace quenmar::WebsiteWritingStyle {

inline constexpr QStringView prefix = u"website:";
inline constexpr qsizetype maximumHostLength = 192; // bytes; hosts are ASCII

// Trimmed, lower case, one trailing dot dropped; only a-z, 0-9, "." and "-", at least one letter,
// labels of 1 to 63 characters that neither begin nor end with "-". Nothing otherwise.
std::optional<QString> host(QStringView text);
std::optional<QString> identifier(QStringView host);
// The host of an identifier already in normalised form.
std::optional<QString> hostFromIdentifier(QStringView identifier);
// The normalised host of an http or https page address without credentials.
std::optional<QString> hostFromDocumentURL(QStringView address);

const QStringList &supportedBrowsers();
bool supports(const std::optional<QString> &applicationID);

} // namespace quenmar::WebsiteWritingStyle
