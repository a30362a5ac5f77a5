/*
 * Turns activity counts into a picture that can be shared. A model is first built from the
 * account's figures or this computer's, with numbers and dates already formatted as text, so the
 * drawing code needs no locale. Rendering then walks down the card with a running y: name, title,
 * figures, bars, rule, footer. PNG encoding runs that rendering and passes a failure on as an
 * empty result. Nothing is kept between calls.
 */
#include "QuenmarNative/Workspace/AnalyticsShareCard.h"

#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarSync/SyncInsights.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>

#include <algorithm>

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

namespace quenmar {

namespace {

// Fixed colours rather than the palette's, so a dark desktop theme does not change the card.
const QColor ink(37, 41, 35);
const QColor secondary(103, 107, 99);
const QColor brand(197, 99, 63);
const QColor rule(239, 236, 227);

// The size is set in pixels, not points, so the layout does not vary with the screen's resolution.
QFont cardFont(int pixels, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

QString abbreviatedDate(Date date, const QLocale &locale)
{
    const QByteArray name = locale.name().toUtf8();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale(name.constData())));
    // Without an ICU format the date falls back to Qt's short form, still converted to the
    // system's zone so that the day stays the same.
    if (!format)
        return locale.toString(date.toDateTime().toTimeZone(QTimeZone::systemTimeZone()).date(), QLocale::ShortFormat);
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    // The format takes ownership of the zone, so the raw pointer must not be deleted here.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.constData())));
    icu::UnicodeString text;
    // ICU counts milliseconds since the epoch, hence the factor of 1000.
    format->format(date.unixSeconds() * 1000, text);
    // Both sides hold UTF-16, so the buffer is copied as it is, and the copy outlives `text`.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// One source fills the figures, the bars and the range together, so the numbers never mix account
// and local counts. The third label differs by source.
ShareCardModel ShareCardModel::make(const std::optional<SyncInsights> &remote, const WorkspaceActivity &local,
                                    const QLocale &locale)
{
    ShareCardModel model;
    QList<WorkspaceActivity::Day> week;
    const auto number = [&](qint64 n) { return locale.toString(n); };
    if (remote) {
        model.figures = {{QStringLiteral("Words dictated"), number(remote->totals.dictatedWords)},
                         {QStringLiteral("Dictations"), number(remote->totals.dictations)},
                         {QStringLiteral("Other notes"), number(remote->totals.meetings)}};
        week = WorkspaceActivity::Day::week(*remote);
    } else {
        model.figures = {{QStringLiteral("Words dictated"), number(local.words)},
                         {QStringLiteral("Dictations"), number(local.dictations)},
                         {QStringLiteral("Meetings"), number(local.meetings)}};
        week = local.days;
    }
    for (const WorkspaceActivity::Day &day : week)
        model.bars.append(day.words);
    // An empty week has no first or last day to read, so the range stays empty.
    if (!week.isEmpty())
        model.range = abbreviatedDate(week.first().date, locale) + QStringLiteral(" \u2013 ")
                      + abbreviatedDate(week.last().date, locale);
    return model;
}

namespace AnalyticsShareCard {

QList<qreal> barHeights(const QList<qint64> &bars)
{
    // `max_element` on an empty list returns the end, which must not be dereferenced.
    qint64 scale = bars.isEmpty() ? 1 : *std::max_element(bars.begin(), bars.end());
    if (scale < 1)
        scale = 1;
    QList<qreal> heights;
    // With bars of 0, 10 and 1000 the heights are 0, 4 and 130: 10 * 130 / 1000 is 1.3, raised to
    // 4 so that a small day stays visible.
    for (qint64 value : bars)
        heights.append(value <= 0 ? 0 : std::max<qreal>(4, qreal(value) * barArea / qreal(scale)));
    return heights;
}

QImage render(const ShareCardModel &model)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A null image means its memory could not be had; `png` checks for it as well.
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(1);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    constexpr qreal padding = 72;
    const qreal inner = width - 2 * padding;
    qreal y = padding;
    // Draws one line of text, cut with an ellipsis at width `w`, and returns its height so that
    // the caller can move y down.
    const auto line = [&](const QString &text, const QFont &font, const QColor &colour, qreal x, qreal top, qreal w,
                          Qt::Alignment align = Qt::AlignLeft) {
        painter.setFont(font);
        painter.setPen(colour);
        const QFontMetricsF metrics(font);
        painter.drawText(QRectF(x, top, w, metrics.height()), int(align | Qt::AlignTop) | Qt::TextSingleLine,
                         metrics.elidedText(text, Qt::ElideRight, w));
        return metrics.height();
    };
    y += line(QStringLiteral("Quenmar"), cardFont(34, QFont::DemiBold), brand, padding, y, inner);
    y += 48;
    y += line(QStringLiteral("My voice activity"), cardFont(52, QFont::DemiBold), ink, padding, y, inner);
    y += 40;
    if (!model.figures.isEmpty()) {
        // Three figures share 1200 - 144 = 1056 pixels, so each column is 352 wide and its text at
        // most 344.
        const qreal column = inner / model.figures.size();
        qreal tallest = 0;
        for (qsizetype i = 0; i < model.figures.size(); ++i) {
            const qreal x = padding + column * i;
            qreal h = line(model.figures[i].value, cardFont(64, QFont::DemiBold), ink, x, y, column - 8);
            h += 6;
            h += line(model.figures[i].label, cardFont(26, QFont::Normal), secondary, x, y + h, column - 8);
            tallest = std::max(tallest, h);
        }
        y += tallest;
    }
    y += 36;
    const QList<qreal> heights = barHeights(model.bars);
    if (!heights.isEmpty()) {
        constexpr qreal gap = 12;
        // The gaps lie only between bars: seven bars get (1056 - 6 * 12) / 7, about 140.6 pixels
        // each.
        const qreal barWidth = (inner - gap * (heights.size() - 1)) / heights.size();
        painter.setPen(Qt::NoPen);
        painter.setBrush(brand);
        for (qsizetype i = 0; i < heights.size(); ++i) {
            // An empty day draws nothing but keeps its slot, because x is computed from the index.
            if (heights[i] <= 0)
                continue;
            // y grows downwards, so subtracting the height makes each bar stand on the common base
            // line.
            const QRectF bar(padding + i * (barWidth + gap), y + barArea - heights[i], barWidth, heights[i]);
            painter.drawRoundedRect(bar, 4, 4);
        }
    }
    y += barArea;
    painter.fillRect(QRectF(padding, y, inner, 2), rule);

    const QFont footer = cardFont(24, QFont::Normal);
    // The space above the footer shrinks to nothing before the footer covers the rule.
    const qreal footerTop = std::max(y + 2 + 8, height - padding - QFontMetricsF(footer).height());
    const QString host = NativeProfile::productWebHost();
    // The 2 extra pixels keep rounding from making `line` shorten the host.
    const qreal hostWidth = QFontMetricsF(footer).horizontalAdvance(host) + 2;
    line(host, footer, secondary, width - padding - hostWidth, footerTop, hostWidth, Qt::AlignRight);
    // The left text gets what the host leaves, less a gap of 24, so a long range is elided before
    // it reaches the host.
    line(QStringLiteral("Words per day, ") + model.range, footer, secondary, padding, footerTop, inner - hostWidth - 24);
    // Painting has to finish before the image is handed to the caller.
    painter.end();
    return image;
}

std::optional<QByteArray> png(const ShareCardModel &model)
{
    const QImage image = render(model);
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

} // namespace AnalyticsShareCard

} // namespace quenmar
