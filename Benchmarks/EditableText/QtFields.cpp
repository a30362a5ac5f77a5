// The Qt 6 fields of the editable-text probe: a line edit and a text area that count the change
// signals an application listens to, reset and report on commands from standard input.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt fields"));
    auto *line = new QLineEdit(&window);
    line->setAccessibleName(QStringLiteral("line"));
    auto *area = new QTextEdit(&window);
    area->setAcceptRichText(false);
    area->setAccessibleName(QStringLiteral("area"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(line);
    layout->addWidget(area);
    window.resize(400, 300);
    window.show();

    // textChanged is what most applications follow; textEdited (the line edit's) is the user's edit.
    int changed = 0, edited = 0;
    QObject::connect(line, &QLineEdit::textChanged, [&] { ++changed; });
    QObject::connect(line, &QLineEdit::textEdited, [&] { ++edited; });
    QObject::connect(area, &QTextEdit::textChanged, [&] { ++changed; });

    auto reply = [](const QByteArray &text) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    QByteArray pending;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(nl).split(' ');
            pending.remove(0, nl + 1);
            const QByteArray command = words.value(0), name = words.value(1);
            if (command == "reset") {
                // "reset <field> <base64 text> <caret>": a fresh field, its undo history empty.
                const QString text = QString::fromUtf8(QByteArray::fromBase64(words.value(2)));
                const int caret = words.value(3).toInt();
                window.activateWindow();
                if (name == "area") {
                    area->setPlainText(text);
                    QTextCursor cursor = area->textCursor();
                    cursor.setPosition(caret);
                    area->setTextCursor(cursor);
                    area->setFocus();
                } else {
                    line->setText(text);
                    line->setCursorPosition(caret);
                    line->setFocus();
                }
                changed = edited = 0;
                reply("ok");
            } else if (command == "undo") {
                // The field's own undo, as its Ctrl+Z does, where the probe has no keyboard of its own.
                if (name == "area")
                    area->undo();
                else
                    line->undo();
                reply("ok");
            } else if (command == "report") {
                const bool isArea = name == "area";
                const QString text = isArea ? area->toPlainText() : line->text();
                const int caret = isArea ? area->textCursor().position() : line->cursorPosition();
                reply("text " + text.toUtf8().toBase64() + " caret " + QByteArray::number(caret) + " changed "
                      + QByteArray::number(changed) + " edited " + QByteArray::number(isArea ? changed : edited)
                      + " active " + (window.isActiveWindow() ? "yes" : "no"));
            }
        }
    });
    reply("ready");
    return app.exec();
}
