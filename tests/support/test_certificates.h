#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A throwaway CA and a server certificate signed by it for 127.0.0.1 and localhost, made with the
// openssl command line in a temporary folder "certificates-XXXXXX" (in parentFolder, else in the
// system's temporary folder) that goes with the object.
class TestCertificates
{
public:
    // Throws std::runtime_error when openssl fails.
    explicit TestCertificates(const QString& parentFolder = {});

    // One set per test program, made on first use.
    static const TestCertificates& shared();

    QString caFile() const { return path("ca.pem"); }
    QString certificateFile() const { return path("server.pem"); }
    QString keyFile() const { return path("server.key"); }

private:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_dir;
};

} // namespace testsupport
