/*
 * Runs a private tinyproxy for a test and reads back which requests it saw. The constructor writes
 * a configuration for a probed port and starts the process; requests() picks its lines out of the
 * log file which that configuration names, so it depends on the log level set there and on
 * tinyproxy's wording.
 */
#include "tests/support/proxy_server.h"

#include "tests/support/free_port.h"

#include <QFile>
#include <stdexcept>

namespace testsupport {

ProxyServer::ProxyServer(ProxyOptions options) : m_options(std::move(options))
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for the proxy");
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The port may be taken before tinyproxy binds it, so each attempt probes a new one and
        // rewrites the configuration.
        m_port = freeLoopbackPort();
        writeTextFile(path("tinyproxy.conf"), config());
        if (m_process.start(QStringLiteral(ZUB_TINYPROXY_PROGRAM),
                            {QStringLiteral("-d"), QStringLiteral("-c"), path("tinyproxy.conf")}, m_port,
                            path("output.log")))
            return;
    }
    throw std::runtime_error("tinyproxy does not start: " + log().toStdString());
}

ProxyServer::~ProxyServer() = default;

QByteArray ProxyServer::config() const
{
    // Runs as the user who starts it (also root): no User/Group lines. No ConnectPort line, so
    // CONNECT reaches any port.
    QByteArray text = "Port " + QByteArray::number(m_port) +
                      "\n"
                      "Listen 127.0.0.1\n"
                      "Timeout 60\n"
                      "MaxClients 20\n"
                      "Allow 127.0.0.1\n"
                      "LogLevel Info\n"
                      "LogFile \"" +
                      QFile::encodeName(path("tinyproxy.log")) +
                      "\"\n"
                      "PidFile \"" +
                      QFile::encodeName(path("tinyproxy.pid")) + "\"\n";
    // Without a user there is no BasicAuth line, and the proxy asks for no login.
    if (!m_options.user.isEmpty())
        text += "BasicAuth " + m_options.user.toUtf8() + ' ' + m_options.password.toUtf8() + '\n';
    return text;
}

QStringList ProxyServer::requests() const
{
    QStringList lines;
    for (const QString& line : log().split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QLatin1String("): "));
        if (line.contains(QLatin1String("Request (file descriptor")) && at >= 0)
            lines.append(line.mid(at + 3).trimmed());
    }
    return lines;
}

// Read afresh on each call. A missing file gives an empty string, so the constructor can still
// build its error message.
QString ProxyServer::log() const
{
    QFile file(path("tinyproxy.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace testsupport
