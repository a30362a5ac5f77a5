#pragma once

#include <QByteArray>

namespace quenmar::testing {

// A certificate authority made by `openssl` for this run only, with the certificates the loopback
// peers present: one for IP:127.0.0.1 and one for another host's name. Clients under test trust
// only `authority`. Keys are RSA, PEM; everything is empty when openssl could not make them.
struct TestCertificateAuthority
{
    QByteArray authority;
    QByteArray loopbackCertificate;
    QByteArray loopbackKey;
    QByteArray otherHostCertificate;
    QByteArray otherHostKey;

    bool isValid() const { return !authority.isEmpty() && !loopbackCertificate.isEmpty() && !otherHostCertificate.isEmpty(); }

    // Made once per process, in a temporary folder that is removed afterwards.
    static const TestCertificateAuthority &shared();
};

} // namespace quenmar::testing
