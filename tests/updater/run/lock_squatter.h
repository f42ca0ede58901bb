#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

// "nobody" holding every lock it can take in a folder (lock_squatter.cpp) for as long as the object
// lives: flock on the folder, flock, fcntl and open-file-description locks on every file it can
// open there, and its attempts at the lock file. The folder and the path to it must be open to
// "nobody" for reading.
class LockSquatter
{
public:
    LockSquatter(const QString& folder, const QString& lockFile = QStringLiteral("zub_zev15.lock"))
    {
        m_process.setProgram(QStringLiteral("setpriv"));
        m_process.setArguments({"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                QStringLiteral(ZUB_TEST_LOCK_SQUATTER), folder, lockFile});
        m_process.start();
        EXPECT_TRUE(m_process.waitForStarted());
        while (!m_report.contains("ready\n") && m_process.waitForReadyRead(10000))
            m_report += m_process.readAllStandardOutput();
        EXPECT_TRUE(m_report.contains("ready\n")) << m_report.toStdString();
    }
    ~LockSquatter()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    LockSquatter(const LockSquatter&) = delete;
    LockSquatter& operator=(const LockSquatter&) = delete;

    // What it holds and tried, one line each.
    const QByteArray& report() const { return m_report; }

private:
    QProcess m_process;
    QByteArray m_report;
};
