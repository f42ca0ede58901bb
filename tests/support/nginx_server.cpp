/*
 * Runs a real nginx as a child process and reads back what it logged. The constructor prepares
 * certificates and password file, then writes a configuration for a freshly probed port and starts
 * the server, so a constructed object stands for a started server. config() and accessLog() belong
 * together: the first fixes the layout of a log line, the second takes such lines apart by
 * position. Configuration, logs and password file lie in m_dir, which lives as long as the object.
 */
#include "tests/support/nginx_server.h"

#include "tests/support/free_port.h"
#include "tests/support/test_certificates.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <stdexcept>

namespace testsupport {

namespace {

const QString kNginx = QStringLiteral(ZUB_NGINX_PROGRAM);

// A file that cannot be opened reads as empty, so accessLog() simply polls on while the log does
// not exist yet.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// m_dir is initialised from m_options, not from the moved-from parameter; this relies on m_options
// being declared before m_dir.
NginxServer::NginxServer(NginxOptions options)
    : m_options(std::move(options)), m_dir(temporaryFolderIn(m_options.parentFolder, QStringLiteral("nginx")))
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for nginx");
    if (m_options.tls && !m_options.certificates)
        m_options.certificates = &TestCertificates::shared();
    if (!m_options.basicAuthUser.isEmpty()) {
        // With -stdin the password stays off the command line. The output is trimmed because the
        // line in htpasswd gets its own newline.
        const QByteArray hash =
            runTool(QStringLiteral(ZUB_OPENSSL_PROGRAM),
                    {QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("-stdin")},
                    m_options.basicAuthPassword.toUtf8() + '\n')
                .trimmed();
        writeTextFile(path("htpasswd"), m_options.basicAuthUser.toUtf8() + ':' + hash + '\n');
    }

    // Another test may take the port between the probe and nginx's bind: try again with a new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        // Written anew on each attempt, since config() puts the current m_port into the listen
        // line.
        writeTextFile(path("nginx.conf"), config());
        const QString prefix = m_dir.path() + QLatin1Char('/');
        // Relative names in the configuration, such as access.log and nginx.pid, resolve against
        // the -p prefix. -e sends messages from before the configuration is read to the same
        // error.log.
        if (m_process.start(kNginx,
                            {QStringLiteral("-p"), prefix, QStringLiteral("-c"), path("nginx.conf"),
                             QStringLiteral("-e"), path("error.log")},
                            m_port, path("output.log")))
            return;
    }
    throw std::runtime_error("nginx does not start: " + errorLog().toStdString());
}

// Members are destroyed in reverse order, so m_process goes while its folder still exists.
NginxServer::~NginxServer() = default;

QByteArray NginxServer::config() const
{
    QByteArray server = "listen 127.0.0.1:" + QByteArray::number(m_port);
    // "TLSv1" is also the start of "TLSv1.2", so the bare version counts only before a blank or at
    // the end: "TLSv1 TLSv1.2" lowers the security level, "TLSv1.2 TLSv1.3" does not.
    if (m_options.tls) {
        // HTTP/2 as on a production server; a client that asks for HTTP/1.1 still gets it (ALPN).
        server += " ssl http2;\n"
                  "ssl_certificate " +
                  QFile::encodeName(m_options.certificates->certificateFile()) +
                  ";\n"
                  "ssl_certificate_key " +
                  QFile::encodeName(m_options.certificates->keyFile()) +
                  ";\n"
                  "ssl_protocols " +
                  m_options.tlsProtocols + ";\n";
        // OpenSSL 3 refuses the versions below TLS 1.2 above security level 0.
        if (m_options.tlsProtocols.contains("TLSv1 ") || m_options.tlsProtocols.endsWith("TLSv1") ||
            m_options.tlsProtocols.contains("TLSv1.1"))
            server += "ssl_ciphers DEFAULT:@SECLEVEL=0;\n";
    } else {
        server += ";\n";
    }
    // Quoted: a test folder may hold blanks (QTemporaryDir names it after the application).
    server += "root \"" + QFile::encodeName(m_options.root) + "\";\n";
    if (!m_options.basicAuthUser.isEmpty())
        server +=
            "auth_basic \"ZUB update\";\nauth_basic_user_file " + QFile::encodeName(path("htpasswd")) + ";\n";
    // Inserted as they are, so each directive must bring its own semicolon.
    server += m_options.serverDirectives + "\n";

    // "daemon off" keeps nginx the process that was started instead of a detached child. The log
    // format has nine tab-separated fields; accessLog() depends on their number and order. nginx
    // itself turns the "\\t" of the quoted string into a tab.
    return "daemon off;\n"
           "master_process off;\n"
           "pid nginx.pid;\n"
           "error_log error.log info;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "default_type application/octet-stream;\n"
           "sendfile on;\ntcp_nopush on;\n"
           "client_body_temp_path tmp_body;\nproxy_temp_path tmp_proxy;\nfastcgi_temp_path tmp_fastcgi;\n"
           "uwsgi_temp_path tmp_uwsgi;\nscgi_temp_path tmp_scgi;\n"
           "log_format zub '$remote_user\\t$request\\t$status\\t$http_via\\t$connection\t$body_bytes_sent\t"
           "$ssl_protocol\t$msec\t$request_time';\n"
           "access_log access.log zub;\n"
           "server {\n" +
           server + "}\n}\n";
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/")
        .arg(m_options.tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString NginxServer::caFile() const
{
    return m_options.certificates ? m_options.certificates->caFile() : QString();
}

QList<AccessLogEntry> NginxServer::accessLog(qsizetype atLeast) const
{
    const QDeadlineTimer deadline(5000);
    QList<AccessLogEntry> entries;
    for (;;) {
        // Each round reads the whole log again, so the entries of the last round must go.
        entries.clear();
        for (const QByteArray& line : readAll(path("access.log")).split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 9) {
                // $msec: when the reply went out, in seconds with milliseconds; $request_time: how long since
                // the request's first byte.
                const qint64 endedMs = qint64(fields[7].toDouble() * 1000.0 + 0.5);
                // Adding 0.5 rounds to the nearest millisecond. An $msec of "1700000000.250" with
                // a $request_time of "0.120" gives endedMs 1700000000250, tookMs 120 and startedMs
                // 1700000000130.
                const qint64 tookMs = qint64(fields[8].toDouble() * 1000.0 + 0.5);
                entries.append({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), fields[2].toInt(),
                                QString::fromUtf8(fields[3]), fields[4].toLongLong(), fields[5].toLongLong(),
                                QString::fromUtf8(fields[6]), endedMs - tookMs, endedMs});
            }
        }
        // After the time limit the list may be shorter than atLeast, so callers must check its
        // size.
        if (entries.size() >= atLeast || deadline.hasExpired())
            return entries;
        QThread::msleep(10);
    }
}

QString NginxServer::handshakeVersion(const QString& option) const
{
    QByteArray output;
    try {
        // The client needs security level 0 too, or its own policy could refuse an old version
        // that the server offers.
        output = runTool(QStringLiteral(ZUB_OPENSSL_PROGRAM),
                         {QStringLiteral("s_client"), QStringLiteral("-connect"),
                          QStringLiteral("127.0.0.1:%1").arg(m_port), option, QStringLiteral("-cipher"),
                          QStringLiteral("DEFAULT:@SECLEVEL=0")});
    } catch (const std::runtime_error&) {
        return {};
    }
    // The first matching line decides: "Protocol  : TLSv1.3" gives "TLSv1.3".
    for (const QByteArray& line : output.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("Protocol") && trimmed.contains(':'))
            return QString::fromLatin1(trimmed.mid(trimmed.indexOf(':') + 1).trimmed());
    }
    return {};
}

QString NginxServer::errorLog() const
{
    return QString::fromUtf8(readAll(path("error.log")));
}

} // namespace testsupport
