#include <TestSupport/RichTextReadBack.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quenmar::testing {

using DictationRichText::Span;
using DictationRichText::Style;

namespace {

// The character styles a tag and its inline CSS set on what it holds.
Style styled(Style style, QStringView tag, const QString &css)
{
    if (tag == u"b" || tag == u"strong")
        style.bold = true;
    else if (tag == u"i" || tag == u"em")
        style.italic = true;
    else if (tag == u"u")
        style.underline = true;
    for (const QString &declaration : css.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QString property = declaration.left(colon).trimmed();
        const QString value = declaration.mid(colon + 1).trimmed();
        if (property == u"font-size" && value.endsWith(u"pt"))
            style.pointSize = qRound(value.chopped(2).toDouble());
        else if (property == u"font-weight")
            style.bold = value == u"bold" || value.toInt() >= 600;
        else if (property == u"font-style")
            style.italic = value != u"normal";
        else if (property == u"text-decoration")
            style.underline = value.contains(u"underline");
    }
    return style;
}

// A numeric reference: one unit as written (the export writes a lone half of a pair so), or a pair.
QString codePoint(uint code)
{
    if (!QChar::requiresSurrogates(code))
        return QString(QChar(char16_t(code)));
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
}

QString decodedEntities(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype end = text.at(i) == u'&' ? text.indexOf(u';', i) : -1;
        if (end < 0) {
            out += text.at(i);
            continue;
        }
        const QStringView name = text.mid(i + 1, end - i - 1);
        if (name == u"amp")
            out += u'&';
        else if (name == u"lt")
            out += u'<';
        else if (name == u"gt")
            out += u'>';
        else if (name == u"quot")
            out += u'"';
        else if (name == u"nbsp")
            out += QChar(0xA0);
        else if (name.startsWith(u"#x") || name.startsWith(u"#X")) {
            out += codePoint(name.mid(2).toUInt(nullptr, 16));
        } else if (name.startsWith(u'#')) {
            out += codePoint(name.mid(1).toUInt());
        } else {
            out += text.mid(i, end - i + 1);
        }
        i = end;
    }
    return out;
}

// The text of a stretch between two tags of a paragraph. The export wraps its lines at spaces,
// so a line break in the middle of a paragraph is one of its spaces; one right after the
// paragraph opens or right before it closes only lays out the file. Spaces that follow one
// another are written as U+2006 and a space (or the line break that wrapped there) each.
QString paragraphText(QStringView raw, bool opensParagraph, bool closesParagraph)
{
    if (opensParagraph && raw.startsWith(u'\n'))
        raw = raw.mid(1);
    if (closesParagraph && raw.endsWith(u'\n'))
        raw.chop(1);
    QString text;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == QChar(0x2006) && i + 1 < raw.size() && (raw.at(i + 1) == u' ' || raw.at(i + 1) == u'\n')) {
            text += u' ';
            ++i;
        } else if (c == u'\n') {
            text += u' ';
        } else if (c != u'\r') {
            text += c;
        }
    }
    return decodedEntities(text);
}

} // namespace

RichTextReadBack readLibreOfficeHtml(const QString &html)
{
    RichTextReadBack read;
    read.html = html;
    const qsizetype bodyAt = html.indexOf(u"<body"_s);
    const qsizetype bodyEnd = html.lastIndexOf(u"</body>"_s);
    if (bodyAt < 0 || bodyEnd < bodyAt)
        return read;
    const QStringView body = QStringView(html).mid(bodyAt, bodyEnd - bodyAt);

    static const QRegularExpression tagName(u"^</?([A-Za-z][A-Za-z0-9]*)"_s);
    static const QRegularExpression cssAttribute(u"\\bstyle=\"([^\"]*)\""_s);
    // The export closes a tag as if each kind stood alone: an end tag ends the latest element of
    // its name even when others opened inside it are still open, so a character's style is what
    // the open elements say, in the order they opened.
    struct Open
    {
        QString name;
        QString css;
    };
    QList<Open> open;
    QList<Style> unitStyles;
    auto current = [&] {
        Style style{0, false, false, false};
        for (const Open &element : open)
            style = styled(style, element.name, element.css);
        return style;
    };
    bool inParagraph = false;
    bool paragraphJustOpened = false;
    qsizetype paragraphs = 0;

    for (qsizetype i = 0; i < body.size();) {
        if (body.at(i) != u'<') {
            qsizetype next = body.indexOf(u'<', i);
            if (next < 0)
                next = body.size();
            if (inParagraph) {
                const bool closes = body.mid(next).startsWith(u"</p>");
                const QString text = paragraphText(body.mid(i, next - i), paragraphJustOpened, closes);
                read.text += text;
                for (qsizetype k = 0; k < text.size(); ++k)
                    unitStyles.append(current());
            }
            paragraphJustOpened = false;
            i = next;
            continue;
        }
        qsizetype end = body.indexOf(u'>', i);
        if (end < 0)
            end = body.size() - 1;
        const QString tag = body.mid(i, end - i + 1).toString();
        i = end + 1;
        paragraphJustOpened = false;
        const QRegularExpressionMatch name = tagName.match(tag);
        if (!name.hasMatch())
            continue;
        const QString element = name.captured(1).toLower();
        if (tag.startsWith(u"</")) {
            for (qsizetype k = open.size() - 1; k >= 0; --k) {
                if (open.at(k).name == element) {
                    open.remove(k);
                    break;
                }
            }
            if (element == u"p")
                inParagraph = false;
            continue;
        }
        // An empty paragraph is written as a line break alone, laid out on lines of its own.
        if (element == u"br") {
            paragraphJustOpened = inParagraph && (read.text.isEmpty() || read.text.endsWith(u'\n'));
            continue;
        }
        static const QStringList empty{u"meta"_s, u"img"_s, u"hr"_s, u"link"_s, u"body"_s};
        if (empty.contains(element))
            continue;
        if (element == u"p") {
            // A paragraph break ends the one before; it has no character style of its own.
            if (paragraphs++ > 0) {
                read.text += u'\n';
                unitStyles.append(current());
            }
            inParagraph = true;
            paragraphJustOpened = true;
        }
        open.append({element, cssAttribute.match(tag).captured(1)});
    }

    for (qsizetype k = 0; k < unitStyles.size(); ++k) {
        if (!read.spans.isEmpty() && read.spans.last().style == unitStyles.at(k))
            ++read.spans.last().length;
        else
            read.spans.append({k, 1, unitStyles.at(k)});
    }
    return read;
}

RichTextReadBackRun readBackWithLibreOffice(const QList<QByteArray> &documents, std::chrono::milliseconds timeout)
{
    RichTextReadBackRun run;
    QElapsedTimer clock;
    clock.start();
    const QString office = QStandardPaths::findExecutable(u"soffice"_s);
    if (office.isEmpty()) {
        run.error = u"LibreOffice (soffice) is not installed: scripts/setup installs it"_s;
        return run;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        run.error = u"no temporary folder: "_s + folder.errorString();
        return run;
    }
    const QDir root(folder.path());
    if (!root.mkpath(u"in"_s) || !root.mkpath(u"out"_s)) {
        run.error = u"cannot make folders in "_s + folder.path();
        return run;
    }
    QStringList arguments{u"--headless"_s, u"--norestore"_s,
                          u"-env:UserInstallation="_s + QUrl::fromLocalFile(root.filePath(u"profile"_s)).toString(),
                          u"--convert-to"_s, u"html"_s, u"--outdir"_s, root.filePath(u"out"_s)};
    for (qsizetype n = 0; n < documents.size(); ++n) {
        const QString path = root.filePath(u"in/document-%1.rtf"_s.arg(n));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(documents.at(n)) != documents.at(n).size()) {
            run.error = u"cannot write "_s + path;
            return run;
        }
        arguments.append(path);
    }

    // The office starts helpers of its own: in a process group of their own, all of them end with
    // the run when it overstays.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(office, arguments);
    if (!process.waitForStarted()) {
        run.error = u"soffice did not start: "_s + process.errorString();
        return run;
    }
    const qint64 group = process.processId();
    if (!process.waitForFinished(int(timeout.count()))) {
        ::kill(pid_t(-group), SIGKILL);
        process.waitForFinished();
        run.error = u"soffice did not finish within %1 ms: "_s.arg(timeout.count()) + QString::fromLocal8Bit(process.readAll());
        return run;
    }
    const QString output = QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.error = u"soffice failed (%1): "_s.arg(process.exitCode()) + output;
        return run;
    }
    for (qsizetype n = 0; n < documents.size(); ++n) {
        QFile file(root.filePath(u"out/document-%1.html"_s.arg(n)));
        if (!file.open(QIODevice::ReadOnly)) {
            run.documents.clear();
            run.error = u"soffice wrote no %1: "_s.arg(file.fileName()) + output;
            return run;
        }
        run.documents.append(readLibreOfficeHtml(QString::fromUtf8(file.readAll())));
    }
    run.took = std::chrono::milliseconds(clock.elapsed());
    return run;
}

} // namespace quenmar::testing
