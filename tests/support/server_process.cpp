/*
 * Runs external programs for tests in two ways: a server that stays up behind a port, and a short
 * tool that runs to its end. The server path launches the process, polls the port until something
 * answers, and ends the process on request or on destruction. The tool path feeds standard input,
 * collects the merged output and turns a bad exit into an exception.
 */
#include "tests/support/server_process.h"

#include "tests/support/free_port.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <stdexcept>

namespace testsupport {

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start(const QString& program, const QStringList& arguments, quint16 port,
                          const QString& outputFile)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(outputFile, QIODevice::Append);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start();
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error(("cannot start " + program).toStdString());
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // Waiting up to 20 ms for an early exit paces the loop, and a program that died is
        // reported as false instead of as a timeout.
        if (m_process.waitForFinished(20))
            return false;
        if (acceptsConnections(port))
            return true;
    }
    // The program is still running here, so it is ended before the exception leaves.
    stop();
    throw std::runtime_error(("no answer on its port from " + program).toStdString());
}

void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error(("cannot start " + program).toStdString());
    process.write(input);
    // Gives the tool end of file; one that reads its standard input to the end would otherwise
    // keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QByteArray output = process.readAll();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + " " + arguments.value(0) + " failed: ").toStdString() +
                                 output.toStdString());
    return output;
}

void writeTextFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error(("cannot write " + path).toStdString());
}

QString temporaryFolderIn(const QString& parentFolder, const QString& name)
{
    const QString parent = parentFolder.isEmpty() ? QDir::tempPath() : parentFolder;
    return QDir(parent).filePath(name + QStringLiteral("-XXXXXX"));
}

} // namespace testsupport
