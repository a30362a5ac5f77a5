/*
 * Pins down the building blocks of the workspace's look: the functions that give colours, texts
 * and sizes, the small widgets made from them, and the shortcuts taken when painting and
 * measuring. The functions are held against fixed values, edge cases included. The shortcuts are
 * held against a plain way of doing the same work, with exact equality over grids of schemes,
 * shapes, texts and widths. The tests share no state, but they build widgets and pixmaps, so a
 * QApplication has to exist before they run.
 */
#include "QuenmarNative/Kit/AudioLevelView.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceKit.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Base/WorkspacePage.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenmar;
namespace K = WorkspaceKit;
namespace C = WorkspaceColor;
using namespace Qt::StringLiterals;

TEST(WorkspaceKit, ButtonLooksAndOpacity)
{
    const K::Look prominent = K::buttonLook(true, false);
    EXPECT_EQ(K::buttonLook(true, true), prominent) << "prominent wins over destructive";
    EXPECT_EQ(prominent.fill.color, C::buttonAccent);
    EXPECT_TRUE(prominent.outline.isClear());
    EXPECT_EQ(prominent.shadow, (WorkspaceShadow{{C::buttonAccent, 0.22}, 6, 0, 3}));
    const K::Look destructive = K::buttonLook(false, true);
    EXPECT_EQ(destructive.foreground.color, C::warning);
    EXPECT_EQ(destructive.outline, (WorkspaceTint{C::warning, 0.35}));
    EXPECT_EQ(K::buttonLook(false, false).outline, WorkspaceTint{C::line});

    // The first flag outranks the second: while it is false the result is 0.45 whatever the second
    // says, and 0.72 needs both to be true.
    EXPECT_EQ(K::buttonOpacity(false, true), 0.45);
    EXPECT_EQ(K::buttonOpacity(false, false), 0.45);
    EXPECT_EQ(K::buttonOpacity(true, true), 0.72);
    EXPECT_EQ(K::buttonOpacity(true, false), 1);

    EXPECT_EQ(K::chipLook(WorkspaceChipTone::ink).fill.color, C::ink);
    EXPECT_EQ(K::chipLook(WorkspaceChipTone::accent).fill, (WorkspaceTint{C::accent, 0.1}));
    EXPECT_EQ(K::keyCapLook(true).outline, (WorkspaceTint{C::accentOnDark, 0.6}));
    EXPECT_EQ(K::keyCapLook(false).outline, (WorkspaceTint{C::secondary, 0.45}));
}

TEST(WorkspaceKit, AvatarInitials)
{
    // The first letters of at most two words, in capitals; a middle dot parts words as a space
    // does, and a name with nothing else in it gives a question mark. A letter is what a reader
    // sees as one: e with a combining accent keeps its accent, and an emoji joined from several
    // code points stays whole. Taking single code units would tear both apart.
    const std::pair<const char16_t *, const char16_t *> rows[] = {
        {u"ada lovelace byron", u"AL"}, {u"grace", u"G"},      {u"   ", u"?"},      {u"", u"?"},
        {u"Ada\u00B7Byron", u"AB"},     {u"\u00B7 \u00B7", u"?"}, {u"émile zola", u"ÉZ"}, {u"e\u0301mile", u"E\u0301"},
        {u"👩‍💻 coder", u"👩‍💻C"},      {u"\u0130stanbul x", u"\u0130X"},
    };
    for (const auto &[name, initials] : rows)
        EXPECT_EQ(K::avatarInitials(QString::fromUtf16(name)), QString::fromUtf16(initials)) << QString::fromUtf16(name).toStdString();
}

TEST(WorkspaceKit, KeyCapsSplitAtSpacesAndPlusSigns)
{
    // Runs of spaces leave no empty cap, and a key whose own name holds a space, such as Right
    // Ctrl, stays in one piece. A plus with nothing after it is the key itself: "Ctrl++" gives
    // Ctrl and +, not Ctrl and an empty cap.
    const std::pair<const char *, QStringList> rows[] = {
        {"Right Ctrl", {QStringLiteral("Right Ctrl")}},
        {"Right Alt", {QStringLiteral("Right Alt")}},
        {"Ctrl+Shift+Space", {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("Space")}},
        {"Ctrl Shift  Space", {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("Space")}},
        {"Ctrl++", {QStringLiteral("Ctrl"), QStringLiteral("+")}},
        {"+", {QStringLiteral("+")}},
        {"", {}},
    };
    for (const auto &[shortcut, caps] : rows)
        EXPECT_EQ(K::keyCaps(QString::fromLatin1(shortcut)), caps) << shortcut;
    WorkspaceKeyCaps view(QStringLiteral("Ctrl+Shift+H"), true);
    // The caps are separate pieces, yet a screen reader gets the whole shortcut as it was written.
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Ctrl+Shift+H"));
    EXPECT_EQ(view.caps().size(), 3);
}

// Levels from 0 to 1 are meaningful; everything else is brought to the nearer end, and NaN counts
// as 0. A bar is never lower than 4. For a full level in a height of 108, bar 0 comes to 0.105 ×
// 100 + 4 = 14.5.
TEST(WorkspaceKit, LevelMeterBarsAndAnnouncements)
{
    // The width is held between 3 and 6: 300 ends at the lower limit, 700 at the upper, and 444
    // falls between them at 4.
    EXPECT_EQ(K::levelBarWidth(300), 3);
    EXPECT_EQ(K::levelBarWidth(700), 6);
    EXPECT_DOUBLE_EQ(K::levelBarWidth(444), 4);
    EXPECT_EQ(K::levelBarWidth(std::numeric_limits<qreal>::quiet_NaN()), 3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN needs care of its own: comparisons with it are false, so an ordinary clamp would let it
    // through into heights and texts.
    for (double level : {-1.0, nan, -std::numeric_limits<double>::infinity()}) {
        for (int i = 0; i < K::levelBars; ++i)
            EXPECT_DOUBLE_EQ(K::levelBarHeight(i, level, 64, true), 4);
        EXPECT_EQ(K::levelAccessibleValue(level, true), QStringLiteral("0 percent"));
    }
    // A level above 1 draws the same bars as a full one.
    for (int i = 0; i < K::levelBars; ++i)
        EXPECT_DOUBLE_EQ(K::levelBarHeight(i, 1.7, 64, true), K::levelBarHeight(i, 1, 64, true));
    EXPECT_EQ(K::levelAccessibleValue(1.7, true), QStringLiteral("100 percent"));
    // The percentage is cut off, not rounded: 0.739 is announced as 73, where rounding would give
    // 74.
    EXPECT_EQ(K::levelAccessibleValue(0.739, true), QStringLiteral("73 percent"));
    // While not listening there is no value to announce, whatever level was last set.
    EXPECT_EQ(K::levelAccessibleValue(0.5, false), QString());
    EXPECT_EQ(K::levelAccessibleName(false), QStringLiteral("Microphone inactive"));
    // At rest the wave does not follow the level.
    EXPECT_DOUBLE_EQ(K::levelBarHeight(20, 0.9, 64, false), K::levelBarHeight(20, 0.1, 64, false));
    // Bar 0: wave 0.3, jitter 0.35, so 0.105 of the available height.
    EXPECT_NEAR(K::levelBarHeight(0, 1, 108, true), 0.105 * 100 + 4, 1e-9);

    // Sends NaN through the widget itself. The grab makes it paint without being shown, so the
    // drawing code meets the bad level too.
    AudioLevelView view;
    view.resize(480, 64);
    view.setListening(true);
    view.setLevel(nan);
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Audio input level"));
    EXPECT_EQ(view.accessibleDescription(), QStringLiteral("0 percent"));
    EXPECT_FALSE(view.grab().isNull());
}

// Works in both directions: each symbol listed as used must have a row in the table, and each row
// must lead to a picture that exists and draws something.
TEST(WorkspaceKit, EverySymbolHasARowAndDraws)
{
    QStringList used;
    // Pages are taken from the enum's table, so a new page is checked without a change here. The
    // names written out below are kept by hand and need an entry when a new symbol comes into use.
    for (const auto &c : EnumTable<WorkspacePage>::cases)
        used.append(symbol(c.value));
    used += {QStringLiteral("chevron.left"), QStringLiteral("chevron.right"), QStringLiteral("checkmark"),
             QStringLiteral("chevron.up.chevron.down"), QStringLiteral("rectangle.portrait.and.arrow.right"),
             QStringLiteral("clock"), QStringLiteral("arrow.left"), QStringLiteral("internaldrive"), QStringLiteral("network"),
             QStringLiteral("desktopcomputer"), QStringLiteral("eye.slash"), QStringLiteral("exclamationmark.triangle.fill"),
             QStringLiteral("exclamationmark.triangle"), QStringLiteral("xmark"), QStringLiteral("star"), QStringLiteral("star.fill")};
    // The row menus', the settings file's and the secondary pages' own.
    for (const char *name : {"doc.on.doc", "doc.text", "square.and.arrow.up", "square.and.arrow.down", "arrow.down.doc", "trash",
                             "pencil", "eye", "icloud", "link", "arrow.up.right.square", "person.crop.circle.badge.plus",
                             "bell.badge", "person.2.wave.2", "tray", "envelope.badge", "arrow.uturn.backward", "hand.raised"})
        used.append(QString::fromLatin1(name));
    for (const QString &name : used)
        EXPECT_TRUE(WorkspaceSymbols::names().contains(name)) << "no row for " << name.toStdString();
    for (const QString &name : WorkspaceSymbols::names()) {
        ASSERT_TRUE(QFile::exists(WorkspaceSymbols::resource(name))) << name.toStdString();
        // 16 × 16 at a ratio of 2 must give 32 × 32 real pixels. The tint is given without alpha,
        // and QColor takes such a number as opaque.
        const QImage image = WorkspaceSymbols::pixmap(name, {16, 16}, QColor(0xC5633F), 2).toImage();
        EXPECT_EQ(image.size(), QSize(32, 32)) << "drawn at twice the pixels on a 200 % screen";
        // The most opaque pixel carries the tint (edges are blended, so compare loosely).
        QRgb densest = 0;
        // Only a strictly higher alpha replaces the pixel held, so a picture without any ink
        // leaves the starting value 0, which the alpha check below catches.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > qAlpha(densest))
                    densest = image.pixel(x, y);
        const int inked = qAlpha(densest);
        const QColor seen(densest);
        // The three channels together may be off by 9. Colours stored multiplied by their alpha
        // lose a little to rounding when they are divided back.
        EXPECT_LE(std::abs(seen.red() - 0xC5) + std::abs(seen.green() - 0x63) + std::abs(seen.blue() - 0x3F), 9) << name.toStdString();
        EXPECT_GT(inked, 0) << name.toStdString() << " draws nothing";
    }
    // An unknown name gives a null pixmap, so a caller can tell it from a symbol that was drawn.
    EXPECT_TRUE(WorkspaceSymbols::pixmap(QStringLiteral("no.such.symbol"), {16, 16}, Qt::black).isNull());
}

TEST(WorkspaceKit, CardsButtonsAndRows)
{
    // Declared first so that it is destroyed last. The toggle below is on the stack with this
    // widget as its parent; it must go first and leave the parent's list, or the parent would
    // delete it as well. The cards and the icon button are left to the parent to delete.
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *empty = new WorkspaceCard(24);
    auto *flush = new WorkspaceCard(0);
    layout->addWidget(empty);
    layout->addWidget(flush);
    host.resize(500, 400);
    host.show();
    // Lays the cards out at once, so that their widths can be read without serving events.
    layout->activate();
    EXPECT_EQ(empty->sizeHint().height(), 48) << "an empty card is twice its padding high";
    EXPECT_EQ(empty->width(), host.width() - layout->contentsMargins().left() - layout->contentsMargins().right()) << "and as wide as it is given";
    EXPECT_EQ(flush->content()->contentsMargins(), QMargins());

    WorkspaceButton hide(QStringLiteral("Hide Quenmar"), QStringLiteral("eye.slash"));
    EXPECT_GE(hide.sizeHint().height(), 36);
    EXPECT_EQ(hide.accessibleName(), QStringLiteral("Hide Quenmar"));
    // There is no visible text to explain the button, so the label given here has to reach both
    // the tooltip and the accessible name.
    auto *dismiss = WorkspaceButton::iconOnly(QStringLiteral("xmark"), QStringLiteral("Dismiss error"), &host);
    EXPECT_EQ(dismiss->toolTip(), QStringLiteral("Dismiss error"));
    EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Dismiss error"));
    EXPECT_GE(dismiss->sizeHint().width(), 36);

    // A label that changes is announced as it reads; a name given apart from the label stays.
    WorkspaceButton toggle(QStringLiteral("Start"), &host);
    toggle.setText(QStringLiteral("Stop"));
    // Asks the way a screen reader does instead of reading the widget's property. Qt owns the
    // interface and looks the name up at each call, so the same pointer serves for the checks
    // after the next changes.
    QAccessibleInterface *announced = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->text(QAccessible::Name), QStringLiteral("Stop"));
    toggle.setAccessibleName(QStringLiteral("Stop the practice"));
    toggle.setText(QStringLiteral("Start"));
    EXPECT_EQ(announced->text(QAccessible::Name), QStringLiteral("Stop the practice"));
    // Setting an empty text must not wipe out the name, which is all a screen reader has for this
    // button.
    dismiss->setText(QString());
    EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Dismiss error"));

    // The last argument marks the chip as live, and that outranks the symbol passed with it.
    WorkspaceChip chip(QStringLiteral("Live"), QStringLiteral("clock"), WorkspaceChipTone::accent, true);
    EXPECT_EQ(chip.leading(), QStringLiteral("dot")) << "the live dot replaces the symbol";
    EXPECT_EQ(chip.accessibleName(), QStringLiteral("Live"));
    EXPECT_GE(chip.sizeHint().height(), 22);

    WorkspaceSectionHeader plain(QStringLiteral("Dictation"), QStringLiteral("waveform"));
    WorkspaceSectionHeader subtitled(QStringLiteral("Dictation"), QStringLiteral("waveform"), QStringLiteral("Speak naturally."));
    // Without a subtitle no label is made, so code that asks for it has to expect null.
    EXPECT_EQ(plain.subtitle(), nullptr);
    EXPECT_TRUE(subtitled.subtitle()->wordWrap());
    EXPECT_EQ(plain.tile()->size(), QSize(32, 32));
}

// A card's shadow leaves out the middle that the opaque card covers: once the card is drawn the
// picture is the very same, for short and tall cards, in both schemes and at both pixel ratios.
TEST(WorkspaceKit, ACardsShadowUnderItsShapeDrawsTheSamePicture)
{
    for (const WorkspaceScheme scheme : {WorkspaceScheme::light, WorkspaceScheme::dark}) {
        for (const qreal ratio : {1.0, 2.0}) {
            // A wide low card, a tall one and one only 40 wide. In the last, the shadow's two
            // sides lie so close together that little or no middle may be left to skip.
            for (const QSizeF size : {QSizeF(300, 60), QSizeF(420, 1600), QSizeF(40, 900)}) {
                const auto picture = [&](bool underOpaqueShape) {
                    // Leaves 40 on every side for the shadow to spread into. The size is in real
                    // pixels: a 300 × 60 card at ratio 2 needs (380 × 140) × 2 = 760 × 280.
                    QImage image((size + QSizeF(80, 80)).toSize() * ratio, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    image.fill(C::canvas.resolve(scheme));
                    QPainter painter(&image);
                    painter.setRenderHint(QPainter::Antialiasing);
                    const QRectF shape(QPointF(40, 40), size);
                    // The last field is the one under test; the two pictures differ in nothing
                    // else.
                    WorkspaceShadow shadow{{C::ink, 0.06}, 12, 0, 4, underOpaqueShape};
                    shadow.paint(painter, shape, WorkspaceCard::cornerRadius, scheme);
                    painter.setPen(QPen(C::line.resolve(scheme), 1));
                    // The card has to be opaque and drawn after the shadow, as it hides the part
                    // that the shortcut leaves out. Under a translucent card the gap would show.
                    painter.setBrush(C::surface.resolve(scheme));
                    // A line one wide is drawn along the middle of its path. Moved in by half, the
                    // path runs at 40.5 and the line fills 40 to 41, a whole pixel, instead of
                    // blurring over two.
                    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), WorkspaceCard::cornerRadius,
                                            WorkspaceCard::cornerRadius);
                    return image;
                };
                EXPECT_EQ(picture(true), picture(false)) << int(scheme) << " " << ratio << " " << size.height();
            }
        }
    }
}

// A workspace label measures its text fewer times than a label does; it must come to the label's
// sizes, one line or wrapping, for any text and any width it is offered.
TEST(WorkspaceKit, ALabelMeasuresAsAPlainLabelDoes)
{
    // Each text troubles measuring in its own way: nothing at all, a run of 300 letters with no
    // place to break, right-to-left script, joined emoji, tabs, spaces at the end, a line break,
    // an ampersand, and letters that a font may merge into one shape.
    const QString texts[] = {
        QString(), u"Dictation"_s, u"Follow-up 12 \u2013 734"_s,
        u"Call Dana back about the Q3 budget \u2013 14:30 on 2 May, and move the review to 09:15 after the standup."_s,
        QString(300, u'x'), u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05D6\u05D4 \u05DE\u05E1\u05DE\u05DA \u05D0\u05E8\u05D5\u05DA"_s,
        u"\U0001F389 Launch plan \U0001F469\u200D\U0001F4BB with the team"_s, u"tab\tstops\tand more"_s, u"trailing spaces     "_s,
        u"two\nlines of text"_s, u"Q&A notes"_s, u"office"_s,
    };
    struct Setup
    {
        bool wrapping;
        int margin;
        QMargins contents;
        Qt::Alignment alignment;
        int maximumWidth;
    };
    // Covers one line and wrapping, with and without margins, and ends with a label limited to
    // 180, where the wrapped size hint has to respect the maximum width.
    const Setup setups[] = {
        {false, 0, {}, Qt::AlignLeft | Qt::AlignVCenter, QWIDGETSIZE_MAX},
        {false, 3, {2, 1, 4, 3}, Qt::AlignRight | Qt::AlignTop, QWIDGETSIZE_MAX},
        {true, 0, {}, Qt::AlignLeft | Qt::AlignVCenter, QWIDGETSIZE_MAX},
        {true, 2, {1, 0, 5, 2}, Qt::AlignHCenter | Qt::AlignVCenter, QWIDGETSIZE_MAX},
        {true, 0, {}, Qt::AlignRight | Qt::AlignVCenter, 180},
    };
    for (const WorkspaceTextStyle style : {WorkspaceTextStyle::headline, WorkspaceTextStyle::callout}) {
        for (const Setup &setup : setups) {
            for (const QString &text : texts) {
                WorkspaceLabel ours(text, style);
                QLabel plain(text);
                // Set by hand because a QLabel otherwise guesses whether its text is rich, and
                // would then measure it by other rules.
                plain.setTextFormat(Qt::PlainText);
                // Takes over the workspace label's font, so that a difference in size can come
                // only from the measuring.
                plain.setFont(ours.font());
                if (setup.wrapping)
                    ours.wrapping();
                // Both labels are set up through QLabel, whose setters here are not virtual. The
                // workspace label must therefore arrive at the right size without relying on
                // setters of its own.
                for (QLabel *label : {static_cast<QLabel *>(&ours), &plain}) {
                    label->setWordWrap(setup.wrapping);
                    label->setMargin(setup.margin);
                    label->setContentsMargins(setup.contents);
                    label->setAlignment(setup.alignment);
                    label->setMaximumWidth(setup.maximumWidth);
                }
                const std::string what = text.left(20).toStdString() + " / wrapping " + std::to_string(setup.wrapping) + " margin "
                    + std::to_string(setup.margin) + " style " + std::to_string(int(style));
                EXPECT_EQ(ours.sizeHint(), plain.sizeHint()) << what;
                EXPECT_EQ(ours.minimumSizeHint(), plain.minimumSizeHint()) << what;
                // From no room at all to more than most of these texts need. Asking one label for
                // several widths in a row also shows that the answer for one does not leak into
                // the next.
                for (const int width : {0, 40, 121, 300, 2000})
                    EXPECT_EQ(ours.heightForWidth(width), plain.heightForWidth(width)) << what << " at " << width;
                // A new text or font is measured again.
                ours.setText(text + u" and again"_s);
                // Changed only after every size has been asked for once, so that a measurement
                // kept from the old text would show up as a difference.
                plain.setText(text + u" and again"_s);
                EXPECT_EQ(ours.sizeHint(), plain.sizeHint()) << what << " changed";
                // The text stays the same and only the font changes, so this catches a size
                // remembered by text alone.
                ours.setFont(workspaceFont(WorkspaceTextStyle::title2));
                plain.setFont(ours.font());
                EXPECT_EQ(ours.minimumSizeHint(), plain.minimumSizeHint()) << what << " new font";
                EXPECT_EQ(ours.heightForWidth(121), plain.heightForWidth(121)) << what << " new font";
            }
        }
    }
}

// A tall outlined shape fills its straight rows as rectangles and only its corners through the
// path: the picture is the one the two paths alone draw, at any height, radius and colour.
TEST(WorkspaceKit, AnOutlinedShapeDrawsWhatItsPathsDraw)
{
    for (const WorkspaceScheme scheme : {WorkspaceScheme::light, WorkspaceScheme::dark}) {
        // Opaque, translucent and absent. The translucent fill is the strictest: where the
        // rectangles and the corner path overlapped, the colour would be laid on twice and come
        // out denser, while a gap would let the canvas through.
        const QColor fills[] = {C::surface.resolve(scheme), WorkspaceTint{C::surface, 0.55}.resolve(scheme), QColor(Qt::transparent)};
        for (const QColor &fill : fills) {
            // Most shapes start on half pixels, so that the inset body lands on whole ones. The
            // one at (3, 3) has its edges in mid-pixel, and the one starting at 10.25 is off the
            // grid vertically, so their edge rows are blended and cannot simply be filled as solid
            // rectangles.
            for (const QRectF shape : {QRectF(10.5, 10.5, 719, 93), QRectF(4.5, 6.5, 300, 1200), QRectF(3, 3, 200, 90),
                                       QRectF(7.5, 8.5, 60, 30), QRectF(10.5, 10.25, 300, 120)}) {
                // Zero leaves square corners in the body, and 24 is more than half the height of
                // the 60 × 30 shape, which leaves no straight rows between its corners.
                for (const qreal radius : {0.0, 10.0, 12.0, 24.0}) {
                    const QColor outline = WorkspaceTint{C::line}.resolve(scheme);
                    const auto picture = [&](bool direct) {
                        // Large enough for every shape after the shift below: the tallest ends at
                        // 6.5 + 1200 + 3 = 1209.5, the widest at 10.5 + 719 + 2 = 731.5.
                        QImage image(QSize(760, 1240), QImage::Format_ARGB32_Premultiplied);
                        image.fill(C::canvas.resolve(scheme));
                        QPainter painter(&image);
                        painter.setRenderHint(QPainter::Antialiasing);
                        // A shift by whole pixels keeps each shape's place on the pixel grid, but
                        // shows whether the function honours the painter's transform when it fills
                        // rectangles.
                        painter.translate(2, 3);
                        if (!direct) {
                            paintOutlinedShape(painter, shape, radius, fill, outline);
                            return image;
                        }
                        QPainterPath body;
                        // The radius shrinks along with the inset so that the curves stay
                        // parallel, 12 becoming 11.5; the lower limit keeps a radius of 0 from
                        // turning into -0.5.
                        body.addRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, radius - 0.5),
                                            std::max<qreal>(0, radius - 0.5));
                        QPainterPath ring;
                        // The outer edge lies half outside the shape and the body half inside, so
                        // the outline is one wide. A painter path fills by the odd-even rule, so
                        // adding the body cuts it out of the ring, and a translucent fill is not
                        // covered by the outline's colour.
                        ring.addRoundedRect(shape.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 0.5, radius + 0.5);
                        ring.addPath(body);
                        if (fill.alpha() > 0)
                            painter.fillPath(body, fill);
                        // The outline goes on after the fill. Along their common edge both are
                        // blended with what lies beneath, so the other order would give different
                        // pixels.
                        painter.fillPath(ring, outline);
                        return image;
                    };
                    EXPECT_TRUE(picture(false) == picture(true))
                        << int(scheme) << " fill " << fill.alpha() << " " << shape.height() << " radius " << radius;
                }
            }
        }
    }
}
