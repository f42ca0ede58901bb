/*
 * Creates a small certificate chain with the openssl program: a self-signed CA, then a server key
 * with a signing request, then the server certificate issued by that CA. The order matters,
 * because the last step reads the files the earlier ones left in the folder. A step that exits
 * with an error throws from runTool() and ends the construction.
 */
#include "tests/support/test_certificates.h"

#include "tests/support/server_process.h"

#include <stdexcept>

namespace testsupport {

namespace {

const QString kOpenssl = QStringLiteral(ZUB_OPENSSL_PROGRAM);

QStringList newKey(const QString& keyFile)
{
    // An elliptic curve key on P-256. Without -nodes openssl would encrypt the key file and ask
    // for a passphrase.
    return {QStringLiteral("-newkey"),
            QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"),
            QStringLiteral("-keyout"),
            keyFile};
}

} // namespace

TestCertificates::TestCertificates(const QString& parentFolder)
    : m_dir(temporaryFolderIn(parentFolder, QStringLiteral("certificates")))
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for certificates");

    runTool(kOpenssl,
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")}
                << newKey(path("ca.key"))
                << QStringList{QStringLiteral("-out"), caFile(), QStringLiteral("-days"), QStringLiteral("2"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=ZUB Test CA"),
                               QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                               QStringLiteral("-addext"),
                               QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});

    runTool(kOpenssl, QStringList{QStringLiteral("req")}
                          << newKey(keyFile())
                          << QStringList{QStringLiteral("-out"), path("server.csr"), QStringLiteral("-subj"),
                                         QStringLiteral("/CN=localhost")});

    // TLS clients match the host they connect to against subjectAltName, so both the address and
    // the name are listed. The extensions are given when the CA signs, as the request carries
    // none.
    writeTextFile(path("server.ext"), "basicConstraints=CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature\n"
                                      "extendedKeyUsage=serverAuth\n"
                                      "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    runTool(kOpenssl,
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
             QStringLiteral("-CA"), caFile(), QStringLiteral("-CAkey"), path("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-extfile"), path("server.ext"), QStringLiteral("-out"), certificateFile()});
}

const TestCertificates& TestCertificates::shared()
{
    // Built on the first call and destroyed at program exit, which also removes its folder.
    static const TestCertificates certificates;
    return certificates;
}

} // namespace testsupport
