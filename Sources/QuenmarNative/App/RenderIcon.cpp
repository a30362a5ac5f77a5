// Draws the application's icon at one size for the hicolor theme: `quenmar-render-icon <svg> <size> <png>`.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Exits with 2 for a wrong argument count and 1 when drawing or saving fails.
int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fputs("usage: quenmar-render-icon <svg> <size> <png>\n", stderr);
        return 2;
    }
    // The platform has to be chosen before QGuiApplication is constructed, which loads it;
    // offscreen lets the tool draw without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    bool number = false;
    const int size = QByteArray(argv[2]).toInt(&number);
    // A size such as "48px" leaves number false and is refused, as are 0 and 1025.
    if (!svg.isValid() || !number || size <= 0 || size > 1024) {
        std::fprintf(stderr, "quenmar-render-icon: cannot draw %s at %s pixels\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, size, size));
    // Ends painting before the image is read for saving.
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "quenmar-render-icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
