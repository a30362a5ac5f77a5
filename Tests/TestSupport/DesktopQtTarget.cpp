// A Qt application for the desktop tests: a line edit, a text area and a password field, driven
// by commands on standard input and answering on standard output.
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
    window.setWindowTitle(QStringLiteral("Qt target"));
    auto *line = new QLineEdit(&window);
    line->setAccessibleName(QStringLiteral("line"));
    auto *area = new QTextEdit(&window);
    // Pasted text loses its formatting, so the area holds plain text only.
    area->setAcceptRichText(false);
    area->setAccessibleName(QStringLiteral("area"));
    auto *secret = new QLineEdit(&window);
    secret->setEchoMode(QLineEdit::Password);
    secret->setAccessibleName(QStringLiteral("secret"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(line);
    layout->addWidget(area);
    layout->addWidget(secret);
    window.resize(400, 300);
    window.show();

    // Ends each answer with a newline and flushes it, since output to a pipe would otherwise sit
    // in the buffer while the test waits.
    auto reply = [](const QByteArray &text) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    // Keeps the unfinished end of the input between reads, as a read may stop in the middle of a
    // command.
    QByteArray pending;
    // Input is watched from Qt's own event loop, so the window keeps painting and taking focus
    // between commands.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        // Closing the program's input is how a test ends it: end of file, like a read error,
        // quits.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, n);
        qsizetype nl;
        // One read may bring several commands. From "focus area\nget li" the first is run and "get
        // li" waits for the rest.
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(nl).split(' ');
            pending.remove(0, nl + 1);
            // value() gives an empty word where one is missing, so a short command does not index
            // past the list.
            const QByteArray command = words.value(0), name = words.value(1);
            // Any name but "area" and "secret", a missing one included, means the line edit.
            QWidget *widget = name == "area" ? static_cast<QWidget *>(area) : name == "secret" ? secret : line;
            if (command == "focus") {
                window.activateWindow();
                widget->setFocus();
                reply("ok");
            } else if (command == "set") {
                // The text travels as base64 because spaces and newlines separate words and
                // commands here.
                const QString text = QString::fromUtf8(QByteArray::fromBase64(words.value(2)));
                if (widget == area)
                    area->setPlainText(text);
                else
                    static_cast<QLineEdit *>(widget)->setText(text);
                reply("ok");
            } else if (command == "select") {
                const int start = words.value(2).toInt(), length = words.value(3).toInt();
                if (widget == area) {
                    // The first move sets the anchor, the second drags the cursor: start 2 and
                    // length 3 select from 2 to 5. Length 0 only places the cursor.
                    QTextCursor cursor = area->textCursor();
                    cursor.setPosition(start);
                    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
                    area->setTextCursor(cursor);
                } else if (length == 0) {
                    static_cast<QLineEdit *>(widget)->setCursorPosition(start);
                } else {
                    static_cast<QLineEdit *>(widget)->setSelection(start, length);
                }
                reply("ok");
            } else if (command == "get") {
                // For the password field text() gives the real characters, not the dots shown.
                const QString text = widget == area ? area->toPlainText() : static_cast<QLineEdit *>(widget)->text();
                reply("text " + text.toUtf8().toBase64());
            }
        }
    });
    // Sent once the window is shown and the input is connected; commands written earlier wait in
    // the pipe until the loop runs.
    reply("ready");
    return app.exec();
}
