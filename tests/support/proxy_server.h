#pragma once

#include "tests/support/server_process.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

struct ProxyOptions
{
    QString user{}; // non-empty: clients must authenticate with basic authentication
    QString password{};
};

// An HTTP proxy (tinyproxy) on 127.0.0.1 on a free port, with configuration, log and pid file in
// its own temporary folder.
class ProxyServer
{
public:
    explicit ProxyServer(ProxyOptions options = {}); // throws std::runtime_error when it does not start
    ~ProxyServer();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }

    // The request lines the proxy received, e.g. "GET http://127.0.0.1:1234/a.txt HTTP/1.1" or
    // "CONNECT 127.0.0.1:1234 HTTP/1.1".
    QStringList requests() const;
    QString log() const;

private:
    QByteArray config() const;
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    ProxyOptions m_options;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    ServerProcess m_process;
};

} // namespace testsupport
