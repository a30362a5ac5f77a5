// A stand-in for the user's web browser, registered as the http handler of a test's own desktop:
// it loads the page it is given without following redirects and hands a redirect's address to
// xdg-open, as a browser does with an address of a scheme it does not know. It is started from
// the desktop, so the program's own profile variables do not reach the start it causes. Each step
// is appended to the file QUENMAR_TEST_BROWSER_LOG names.

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTextStream>
#include <QUrl>

namespace {

void note(const QString &line)
{
    QFile log(qEnvironmentVariable("QUENMAR_TEST_BROWSER_LOG"));
    if (log.fileName().isEmpty() || !log.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream(&log) << line << '\n';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;
    const QUrl page(arguments.at(1));
    note(QStringLiteral("browser opens ") + page.toString());

    QNetworkAccessManager network;
    QNetworkRequest request(page);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, &application, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        note(QStringLiteral("page answers ") + QString::number(status));
        if (status < 300 || status > 399 || location.isEmpty()) {
            QCoreApplication::exit(0); // the page stays open, as in a browser
            return;
        }
        note(QStringLiteral("browser follows ") + QString::fromLatin1(location));
        QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
        desktop.remove(QStringLiteral("QUENMAR_NATIVE_DATA_DIR"));
        desktop.remove(QStringLiteral("QUENMAR_API_ORIGIN"));
        QProcess open;
        open.setProcessEnvironment(desktop);
        open.setProcessChannelMode(QProcess::ForwardedChannels);
        open.start(QStringLiteral("xdg-open"), {QString::fromLatin1(location)});
        const bool finished = open.waitForFinished(20000);
        note(QStringLiteral("xdg-open ends ") + (finished ? QString::number(open.exitCode()) : QStringLiteral("late")));
        QCoreApplication::exit(finished ? open.exitCode() : 1);
    });
    return application.exec();
}
