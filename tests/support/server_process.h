#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// A server program that a test starts in the foreground and stops again: start() waits until
// the program accepts connections on its port; the destructor sends SIGTERM and waits.
class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // False when the program ended before its port opened (e.g. the port was taken meanwhile).
    // Its output goes to outputFile.
    bool start(const QString& program, const QStringList& arguments, quint16 port, const QString& outputFile);
    void stop();

private:
    QProcess m_process;
};

// Runs a short helper program to its end; throws std::runtime_error with its output on failure.
QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {});

// Writes a whole file; throws std::runtime_error on failure.
void writeTextFile(const QString& path, const QByteArray& content);

// The template of a server's own temporary folder "<name>-XXXXXX": in parentFolder, or in the system's
// temporary folder when parentFolder is empty.
QString temporaryFolderIn(const QString& parentFolder, const QString& name);

} // namespace testsupport
