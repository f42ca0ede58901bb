#pragma once

#include "tests/support/server_process.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class TestCertificates;

struct NginxOptions
{
    QString root{};          // folder whose files are served; missing files give 404
    bool tls = false;        // https, HTTP/2 offered beside HTTP/1.1
    // With tls: the versions it offers, as nginx's ssl_protocols names them ("TLSv1.2 TLSv1.3",
    // "TLSv1.3", "TLSv1.1"); versions below TLS 1.2 are offered for real (OpenSSL's security level 0).
    QByteArray tlsProtocols = "TLSv1.2";
    QString basicAuthUser{}; // non-empty: every request needs this account
    QString basicAuthPassword{};
    const TestCertificates* certificates = nullptr; // with tls; default: TestCertificates::shared()
    QString parentFolder{}; // where the server's own folder is made; empty: the system's temporary folder
    QByteArray serverDirectives{}; // further lines for the server block, e.g. "limit_rate 100;"
};

// One line of the access log.
struct AccessLogEntry
{
    QString remoteUser{}; // "-" without authentication
    QString request{};    // e.g. "GET /file.exe HTTP/1.1", or "... HTTP/2.0" over HTTP/2
    int status = 0;
    QString via{}; // the Via header a proxy adds; "-" when none
    qint64 connection = 0; // nginx's serial number of the connection that carried the request
    qint64 bodyBytes = 0;  // the bytes of the reply's body that went out ($body_bytes_sent)
    QString tlsProtocol{}; // the TLS version of the connection ($ssl_protocol: "TLSv1.3"); "-" over http
    qint64 startedMs = 0;  // when the request's first byte came, ms since the epoch (to the millisecond)
    qint64 endedMs = 0;    // when the reply had gone out
};

// nginx on 127.0.0.1 on a free port, with a configuration, logs and pid file ("nginx.pid") in its own
// temporary folder "nginx-XXXXXX"; it never touches the system's configuration or logs, and works as
// root and as a normal user (one process, no change of user). Files go out with sendfile, as on a
// production server.
class NginxServer
{
public:
    explicit NginxServer(NginxOptions options); // throws std::runtime_error when nginx does not start
    ~NginxServer();

    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http(s)://127.0.0.1:<port>/"
    QString caFile() const;  // the CA that signed the server's certificate (tls only)
    // nginx writes a line after the reply has gone out, so a client may finish first: this waits
    // (up to 5 s) until the log holds at least atLeast lines.
    QList<AccessLogEntry> accessLog(qsizetype atLeast = 0) const;
    QString errorLog() const;
    // The TLS version that the machine's openssl s_client gets from the server when it asks with
    // `option` ("-tls1_1", "-tls1_3"); empty when the handshake fails. Proves what a server offers,
    // whatever our own client accepts.
    QString handshakeVersion(const QString& option) const;

private:
    QByteArray config() const;
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    NginxOptions m_options;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    ServerProcess m_process;
};

} // namespace testsupport
