/*
 * Turns a symbol name and a colour into a tinted icon or pixmap. An icon holds an engine that
 * keeps the name and colour, not pixels; each time it paints, it asks the free pixmap function for
 * the size and scale of the device at hand. That function finds the SVG through the table, looks
 * in the application-wide pixmap cache, and on a miss renders the shape and floods it with the
 * colour. A name without a row ends as an empty path, and from there as a null pixmap or a null
 * icon.
 */
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <array>
#include <utility>

namespace quenmar::WorkspaceSymbols {

namespace {

// The product's symbol names and the Adwaita symbolic icon that draws each.
constexpr std::array<std::pair<const char *, const char *>, 104> table{{
    {"waveform", "audio-input-microphone"},
    {"person.2", "system-users"},
    {"person.3", "system-users"},
    {"person.badge.plus", "contact-new"},
    {"square.and.pencil", "document-edit"},
    {"chart.bar.xaxis", "x-office-spreadsheet"},
    {"note.text", "text-x-generic"},
    {"character.book.closed", "accessories-dictionary"},
    {"text.badge.plus", "insert-text"},
    {"textformat", "preferences-desktop-font"},
    {"wand.and.stars", "tools-check-spelling"},
    {"puzzlepiece.extension", "application-x-addon"},
    {"iphone", "phone"},
    {"gift", "emote-love"},
    {"app.badge.checkmark", "preferences-desktop-apps"},
    {"person.crop.circle", "avatar-default"},
    {"bell", "preferences-system-notifications"},
    {"questionmark.circle", "dialog-question"},
    {"slider.horizontal.3", "emblem-system"},
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    {"chevron.up.chevron.down", "pan-down"},
    {"arrow.left", "go-previous"},
    {"checkmark", "object-select"},
    {"rectangle.portrait.and.arrow.right", "system-log-out"},
    {"clock", "preferences-system-time"},
    {"internaldrive", "drive-harddisk"},
    {"network", "web-browser"},
    {"desktopcomputer", "computer"},
    {"eye.slash", "view-conceal"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"xmark", "window-close"},
    {"star", "non-starred"},
    {"star.fill", "starred"},
    {"mic", "audio-input-microphone"},
    {"stop.fill", "media-playback-stop"},
    {"checkmark.shield", "security-high"},
    {"envelope", "mail-unread"},
    {"paperplane", "mail-send"},
    {"xmark.circle.fill", "window-close"},
    {"text.cursor", "insert-text"},
    {"hand.raised", "security-high"},
    {"lock", "changes-prevent"},
    {"lock.shield", "security-high"},
    {"plus", "list-add"},
    {"minus.circle", "list-remove"},
    {"arrow.right", "go-next"},
    {"arrow.clockwise", "view-refresh"},
    {"arrow.down.circle", "folder-download"},
    {"trash", "edit-delete"},
    {"xmark.circle", "window-close"},
    {"doc.badge.gearshape", "document-properties"},
    // The capture and history pages.
    {"mic.fill", "audio-input-microphone"},
    {"pause.fill", "media-playback-pause"},
    {"play.fill", "media-playback-start"},
    {"record.circle", "media-record"},
    {"pause.circle", "media-playback-pause"},
    {"ellipsis.circle", "view-more"},
    {"text.badge.checkmark", "emblem-ok"},
    {"checkmark.circle", "emblem-ok"},
    {"exclamationmark.circle", "dialog-warning"},
    {"magnifyingglass", "system-search"},
    {"arrow.up.doc", "document-send"},
    {"icloud.and.arrow.up", "document-send"},
    {"icloud.and.arrow.down", "folder-download"},
    {"arrow.up.circle", "document-send"},
    {"arrow.down.to.line", "document-save"},
    {"doc.on.doc", "edit-copy"},
    {"doc.text", "text-x-generic"},
    {"text.quote", "format-justify-left"},
    {"text.alignleft", "format-justify-left"},
    {"globe", "web-browser"},
    {"arrow.triangle.2.circlepath", "view-refresh"},
    {"speaker.wave.2", "audio-volume-high"},
    {"info.circle", "dialog-information"},
    {"timer", "alarm"},
    {"text.slash", "format-text-strikethrough"},
    {"waveform.badge.plus", "audio-input-microphone"},
    {"bold", "format-text-bold"},
    {"italic", "format-text-italic"},
    {"underline", "format-text-underline"},
    {"pencil.line", "document-edit"},
    {"ellipsis", "view-more-horizontal"},
    {"arrow.down", "go-down"},
    {"sparkles", "tools-check-spelling"},
    {"square.and.arrow.up", "document-send"},
    {"arrow.down.doc", "folder-download"},
    // The row menus, the settings file and the workspace pages.
    {"square.and.arrow.down", "document-save"},
    {"pencil", "document-edit"},
    {"eye", "view-reveal"},
    {"icloud", "weather-overcast"},
    {"link", "insert-link"},
    {"arrow.up.right.square", "send-to"},
    {"person.crop.circle.badge.plus", "contact-new"},
    {"bell.badge", "preferences-system-notifications"},
    {"person.2.wave.2", "call-start"},
    {"tray", "mail-send-receive"},
    {"envelope.badge", "mail-unread"},
    {"arrow.uturn.backward", "edit-undo"},
    // The meeting review views.
    {"person", "avatar-default"},
    {"calendar", "preferences-system-time"},
    {"waveform.circle", "audio-input-microphone"},
    {"person.crop.circle.badge.checkmark", "avatar-default"},
}};

// Draws one symbol on demand. Since it stores no pixels, the same icon can be painted at 16 and at
// 64 pixels without scaling a bitmap.
class TintedEngine : public QIconEngine
{
public:
    TintedEngine(QString name, QColor color) : m_name(std::move(name)), m_color(std::move(color)) {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // Work on a copy: the disabled look must not stick to the engine, which is painted again
        // in other modes.
        QColor color = m_color;
        // Disabled multiplies the alpha instead of replacing it, so an opaque colour drops to 0.45
        // and one at 0.5 drops to 0.225.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.45f);
        // At ratio 2 a 16 by 16 rect is rendered as 32 by 32 pixels. Without a device the ratio
        // falls back to 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        // The qualified name is needed: a plain pixmap would find the member below, which calls
        // paint and would recurse.
        painter->drawPixmap(rect, WorkspaceSymbols::pixmap(m_name, rect.size(), color, ratio));
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // A new QPixmap has ratio 1, so here size counts pixels and paint renders at exactly that
        // size.
        QPixmap out(size);
        // New pixmaps hold undefined content; the symbol covers only part of the area, so the rest
        // has to be cleared first.
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return out;
    }
    // The caller owns the copy. Name and colour are the engine's whole state, so a new engine
    // built from them is equal to this one.
    QIconEngine *clone() const override { return new TintedEngine(m_name, m_color); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

QStringList names()
{
    QStringList out;
    for (const auto &[name, file] : table)
        out.append(QString::fromLatin1(name));
    return out;
}

QString resource(const QString &name)
{
    // A linear scan where the first matching row wins, so a symbol name should occur once. Files
    // may repeat: "gift" gives ":/quenmar/symbols/emote-love-symbolic.svg", while "mic" and
    // "waveform" share one file.
    for (const auto &[symbol, file] : table)
        if (name == QLatin1String(symbol))
            return QStringLiteral(":/quenmar/symbols/%1-symbolic.svg").arg(QLatin1String(file));
    return {};
}

QPixmap pixmap(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio)
{
    const QString path = resource(name);
    // QSize counts as empty when either side is zero or less, so no image without pixels is ever
    // created below.
    if (path.isEmpty() || size.isEmpty())
        return {};
    // Logical size to device pixels, rounded to the nearest: 17 at ratio 1.5 is 25.5 and becomes
    // 26.
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    const QString key = QStringLiteral("quenmar.symbol/%1/%2x%3/%4").arg(name).arg(pixels.width()).arg(pixels.height()).arg(color.rgba(), 8, 16);
    QPixmap out;
    if (QPixmapCache::find(key, &out))
        return out;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // QImage memory starts uninitialised, and the tint below relies on alpha being zero wherever
    // the symbol does not draw.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is moved from; an active painter must
        // not outlive its paint device's content.
        QSvgRenderer renderer(path);
        QPainter painter(&image);
        // Keep the symbol's own proportions inside the square it is given.
        QSizeF drawn = renderer.defaultSize();
        // A drawing of 16 by 8 in a 32 by 32 square grows to 32 by 16; the next line centres it
        // with offsets 0 and 8.
        drawn.scale(QSizeF(pixels), Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF(QPointF((pixels.width() - drawn.width()) / 2, (pixels.height() - drawn.height()) / 2), drawn));
        // Symbolic icons are one shape: paint the colour through it.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn keeps the alpha already drawn and replaces the colour, so whatever colours the
        // SVG has disappear, and an edge pixel of half coverage gets half the colour's alpha.
        painter.fillRect(image.rect(), color);
    }
    out = QPixmap::fromImage(std::move(image));
    // Set after the conversion, so that 32 pixels at ratio 2 are laid out as 16 logical ones.
    out.setDevicePixelRatio(devicePixelRatio);
    // The cache may evict the entry at any time; the next call then simply renders it again.
    QPixmapCache::insert(key, out);
    return out;
}

QIcon icon(const QString &name, const QColor &color)
{
    // Checked up front so that callers can test isNull, instead of getting an icon that paints
    // nothing.
    if (resource(name).isEmpty())
        return {};
    // QIcon takes ownership of the engine.
    return QIcon(new TintedEngine(name, color));
}

} // namespace quenmar::WorkspaceSymbols
