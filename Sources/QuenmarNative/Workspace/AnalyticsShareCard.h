#pragma once

#include "QuenmarNative/Workspace/WorkspaceActivity.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace quenmar {

struct SyncInsights;

// The figures of the share card: counts only, never the user's words.
struct ShareCardModel
{
    struct Figure
    {
        QString label;
        QString value;
        friend bool operator==(const Figure &, const Figure &) = default;
    };
    QList<Figure> figures;
    QList<qint64> bars; // dictated words per day, oldest first
    QString range;      // first and last day, or empty

    // The account's figures when present, else this computer's.
    static ShareCardModel make(const std::optional<SyncInsights> &remote, const WorkspaceActivity &local,
                               const QLocale &locale);
    friend bool operator==(const ShareCardModel &, const ShareCardModel &) = default;
};

// A date as the abbreviated date style of the locale writes it ("Dec 29, 2026"), in the device's
// zone; the chart's bars are named by it too.
QString abbreviatedDate(Date date, const QLocale &locale);

// The 1200 × 630 picture of the card, always light, drawn at a pixel ratio of 1.
namespace AnalyticsShareCard {

inline constexpr int width = 1200;
inline constexpr int height = 630;
inline constexpr qreal barArea = 130;

// A bar's height: 0 for nothing, else in proportion to the largest, but never under 4.
QList<qreal> barHeights(const QList<qint64> &bars);
QImage render(const ShareCardModel &model);
// The PNG bytes, or nothing when drawing or encoding failed.
std::optional<QByteArray> png(const ShareCardModel &model);

} // namespace AnalyticsShareCard

} // namespace quenmar
