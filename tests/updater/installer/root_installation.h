#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// An installation as a package leaves it, for tests that run as root: a folder that only root can
// change (owner root, mode 0755) holding the updater folder "Rechnung" with its catalogue and
// ZUB15.cfg, and a second such folder "system" for a catalogue entry's PFAD.
class RootInstallation
{
public:
    RootInstallation()
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        QDir().mkpath(updaterFolder());
        QDir().mkpath(systemFolder());
    }

    static bool runningAsRoot() { return ::geteuid() == 0; }

    QString root() const { return m_dir.path(); }
    QString updaterFolder() const { return m_dir.path() + QStringLiteral("/Rechnung/"); }
    QString systemFolder() const { return m_dir.path() + QStringLiteral("/system/"); }

    // Writes a file (mode 0644 unless given), creating nothing but the file.
    static void write(const QString& path, const QByteArray& content, mode_t mode = 0644)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void symlink(const QString& target, const QString& link)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    }
    static struct stat status(const QString& path)
    {
        struct stat st
        {
        };
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st;
    }

    // The catalogue in the updater folder: FILE1 installs into the updater folder, FILE2 into
    // systemFolder(); more entries can be added.
    void writeCatalogue(const QByteArray& more = {}) const
    {
        write(updaterFolder() + "zub_zev15.ini",
              "[FILE1]\r\n[FILE2]\r\nPFAD=" + systemFolder().toUtf8() + "\r\n" + more);
    }

    // Every entry below root() with its kind, mode, owner and content (links: their target), to
    // show that nothing was written.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const struct stat st = status(path);
            QByteArray value = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_uid) + ' ';
            if (S_ISLNK(st.st_mode))
                value += QFile::encodeName(QFile::symLinkTarget(path));
            else if (S_ISREG(st.st_mode))
                value += read(path);
            entries.insert(path, value);
        }
        return entries;
    }

private:
    QTemporaryDir m_dir;
};
