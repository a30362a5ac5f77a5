/*
 * Makes a throwaway certificate authority and two server certificates by running the openssl tool
 * on files in a temporary folder. The authority comes first, since its key and certificate sign
 * the other two. The resulting PEM files are then read into byte arrays, so nothing depends on the
 * folder once it is gone. A failed openssl step leaves the whole result empty, which isValid()
 * reports.
 */
#include "TestSupport/TestCertificateAuthority.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace quenmar::testing {

namespace {

bool openssl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when openssl could not start. The exit status is checked
    // before the exit code because the code means nothing after a crash.
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A key and a certificate for `subjectAltName`, signed by the authority in `dir`.
bool issue(const QTemporaryDir &dir, const QString &name, const QString &altName)
{
    // `name` is the stem of each file made here: "loopback" gives loopback.ext, .key, .csr and
    // .pem, so two certificates in one folder need different names.
    const QString extensions = dir.filePath(name + u".ext");
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
              "subjectAltName=" + altName.toLatin1() + "\n");
    // Closing flushes the text to disk before the second openssl run reads it through -extfile.
    ext.close();
    return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                    QStringLiteral("-subj"), u"/CN=" + name, QStringLiteral("-keyout"), dir.filePath(name + u".key"),
                    QStringLiteral("-out"), dir.filePath(name + u".csr")})
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), dir.filePath(name + u".csr"),
                       QStringLiteral("-CA"), dir.filePath(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"),
                       dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-extfile"), extensions, QStringLiteral("-out"),
                       dir.filePath(name + u".pem")});
}

} // namespace

const TestCertificateAuthority &TestCertificateAuthority::shared()
{
    // A function-local static is initialised once even when threads race here; later callers get
    // the same keys, or the same empty result after a failure.
    static const TestCertificateAuthority made = [] {
        TestCertificateAuthority result;
        QTemporaryDir dir;
        if (!dir.isValid())
            return result;
        // The && order matters: issue() needs ca.pem and ca.key in the folder.
        const bool ok =
            openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                     QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=Quenmar test authority"), QStringLiteral("-addext"),
                     QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                     QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-keyout"),
                     dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-out"), dir.filePath(QStringLiteral("ca.pem"))})
            && issue(dir, QStringLiteral("loopback"), QStringLiteral("IP:127.0.0.1"))
            && issue(dir, QStringLiteral("other"), QStringLiteral("DNS:other.example"));
        if (!ok)
            return result;
        // Read now, because `dir` deletes its files when the lambda returns.
        result.authority = contents(dir.filePath(QStringLiteral("ca.pem")));
        result.loopbackCertificate = contents(dir.filePath(QStringLiteral("loopback.pem")));
        result.loopbackKey = contents(dir.filePath(QStringLiteral("loopback.key")));
        result.otherHostCertificate = contents(dir.filePath(QStringLiteral("other.pem")));
        result.otherHostKey = contents(dir.filePath(QStringLiteral("other.key")));
        return result;
    }();
    return made;
}

} // namespace quenmar::testing
