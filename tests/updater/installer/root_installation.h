#pragma once

#include "platform/file_system.h"
#include "updater/channel/install_protocol.h"
#include "updater/steps/run_journal.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The installations file the tests' installer reads (ZUB_INSTALLATIONS_FILE of the test build):
// each RootInstallation registers its updater folder there for its life. Test programs run side by
// side, so every change rewrites the file whole under a lock.
class TestRegistration
{
public:
    static QString file() { return QStringLiteral(ZUB_TEST_INSTALLATIONS_FILE); }

    static void add(const QString& folder) { change(folder, true); }
    static void remove(const QString& folder) { change(folder, false); }

private:
    static void change(const QString& folder, bool add)
    {
        // Tests register only in a file of their own, never in the administrator's.
        if (!file().startsWith(QStringLiteral("/tmp/"))) {
            ADD_FAILURE() << "the installations file of this build is " << file().toStdString()
                          << "; the installer's tests need a build with their own below /tmp (presets default, asan)";
            return;
        }
        const QString dir = QFileInfo(file()).absolutePath();
        QStringList parts = dir.split(u'/', Qt::SkipEmptyParts);
        QString path;
        for (const QString& part : parts) {
            path += u'/' + part;
            ::mkdir(QFile::encodeName(path).constData(), 0755);
        }
        // Readable by the window's side ("nobody"), writable by root alone, whatever the umask.
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        ::chmod(QFile::encodeName(QFileInfo(dir).absolutePath()).constData(), 0755);
        const int lock = ::open(QFile::encodeName(dir + "/installations.lock").constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ::flock(lock, LOCK_EX);
        QFile current(file());
        QStringList lines;
        if (current.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(current.readAll()).split(u'\n', Qt::SkipEmptyParts);
        current.close();
        const QString line = QDir::cleanPath(folder);
        lines.removeAll(line);
        if (add)
            lines.append(line);
        QSaveFile out(file());
        out.open(QIODevice::WriteOnly);
        out.write((QStringLiteral("# installations of running tests\n") +
                   lines.filter(QRegularExpression("^/")).join(u'\n') + u'\n')
                      .toUtf8());
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther);
        EXPECT_TRUE(out.commit());
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
};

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
        if (runningAsRoot())
            TestRegistration::add(updaterFolder());
    }
    ~RootInstallation()
    {
        if (runningAsRoot())
            TestRegistration::remove(updaterFolder());
    }
    RootInstallation(const RootInstallation&) = delete;
    RootInstallation& operator=(const RootInstallation&) = delete;

    // The [MAIN] lines that list the files of the catalogue writeCatalogue() writes.
    QByteArray listedFiles = "FILE1=Kunden.dll\r\nFILE2=neu.so\r\n";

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

    // The catalogue in the updater folder listing listedFiles (and mainKeys in [MAIN]): FILE1
    // installs into the updater folder, FILE2 into systemFolder(); more entries can be added.
    void writeCatalogue(const QByteArray& more = {}, const QByteArray& mainKeys = {}) const
    {
        write(updaterFolder() + "zub_zev15.ini", catalogue(more, mainKeys));
    }
    QByteArray catalogue(const QByteArray& more = {}, const QByteArray& mainKeys = {}) const
    {
        return "[MAIN]\r\n" + listedFiles + mainKeys +
               "[FILE1]\r\n[FILE2]\r\nPFAD=" + systemFolder().toUtf8() + "\r\n" + more;
    }

    // The installation lock's file, which every installer session holds (and writes its
    // description into) while it serves.
    QString lockFile() const { return updaterFolder() + QStringLiteral("zub_zev15.lock"); }

    // Every entry below root() with its kind, mode, owner and content (links: their target), to
    // show that nothing was written. The installation lock's file counts only when it is anything
    // but what a session makes of it (root's regular file, mode 0600, one name).
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const struct stat st = status(path);
            if (path == lockFile() && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_uid == 0 &&
                st.st_nlink == 1)
                continue;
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

// The run journals in `folder` (zub_zev15.run<N>.journal), by name.
inline QStringList runJournals(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("zub_zev15.run*.journal")}, QDir::Files | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// A journal the installer keeps must be root's alone (a regular file of one name that nobody else may
// write); its document as the installer reads it (with the changes appended to it), to tell its state
// ("state") and files ("files": "name", ...). Empty when it is not among the kept journals.
inline QJsonObject rootsJournal(const QString& path)
{
    const struct stat st = RootInstallation::status(path);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path.toStdString();
    EXPECT_EQ(st.st_uid, 0u) << path.toStdString();
    EXPECT_EQ(st.st_mode & 022, 0u) << path.toStdString();
    EXPECT_EQ(st.st_nlink, 1u) << path.toStdString();
    const QFileInfo info(path);
    const platform::fs::Folder folder = platform::fs::Folder::open(info.absolutePath());
    for (const updater::RunJournal& journal : updater::RunJournalStore(folder).load()) {
        if (updater::RunJournalStore::fileName(journal.number) == info.fileName())
            return QJsonDocument::fromJson(updater::journalDocument(journal)).object();
    }
    return QJsonObject();
}

// The names of the files a journal lists.
inline QStringList journalFileNames(const QJsonObject& journal)
{
    QStringList names;
    for (const QJsonValue& file : journal.value(QStringLiteral("files")).toArray())
        names.append(file.toObject().value(QStringLiteral("name")).toString());
    return names;
}

// The stand-in for pkexec (stand_in_launcher.cpp): a set-user-ID copy in `folder`, which only root
// may enter, allowed to "nobody" alone, whose name is gone as soon as it is open. A process started
// from here (which inherits the open file) starts it as the path this returns.
inline constexpr int kStandInDescriptor = 250;
inline constexpr uid_t kNobody = 65534;

inline QString installStandIn(const QString& folder)
{
    EXPECT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    const QString copy = folder + "/pkexec";
    EXPECT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_LAUNCHER), copy));
    EXPECT_EQ(::chmod(QFile::encodeName(copy).constData(), 04755), 0);
    RootInstallation::write(folder + "/allowed", QByteArray::number(kNobody) + "\n", 0600);
    const int opened = ::open(QFile::encodeName(copy).constData(), O_PATH | O_CLOEXEC);
    EXPECT_GE(opened, 0);
    EXPECT_EQ(::dup2(opened, kStandInDescriptor), kStandInDescriptor); // inherited, unlike `opened`
    ::close(opened);
    EXPECT_EQ(::unlink(QFile::encodeName(copy).constData()), 0);
    return QStringLiteral("/proc/self/fd/%1").arg(kStandInDescriptor);
}

#ifdef ZUB_TEST_PROGRAM
// The updater program itself, copied into the root-owned `updaterFolder` (with a trailing
// separator), run as "nobody" with `argument` and the user's own folders in `home` (the catalogue
// copy `catalogue`, the run log). Answers the exit code; `out` and `err` what it printed.
inline int runProgramAsNobody(const QString& updaterFolder, const QString& home, const QByteArray& catalogue,
                              const QStringList& arguments, QByteArray& out, QByteArray& err)
{
    const QString program = updaterFolder + "zub_zev15";
    if (!QFile::exists(program)) {
        EXPECT_TRUE(QFile::copy(QStringLiteral(ZUB_TEST_PROGRAM), program));
        ::chmod(QFile::encodeName(program).constData(), 0755);
    }
    const QString data = home + "/data/ZUB-BELEGIX";
    QDir().mkpath(data);
    RootInstallation::write(data + "/zub_zev15.ini", catalogue);
    for (const QString& path : {home, home + "/data", data, data + "/zub_zev15.ini"})
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);

    QProcess process;
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    for (const char* kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(kept))
            environment.insert(QString::fromLatin1(kept), qEnvironmentVariable(kept));
    }
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_STATE_HOME", home + "/state");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("setpriv"),
                  QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} + arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    out = process.readAllStandardOutput();
    err = process.readAllStandardError();
    return process.exitCode();
}
inline int runProgramAsNobody(const QString& updaterFolder, const QString& home, const QByteArray& catalogue,
                              const QString& argument, QByteArray& out, QByteArray& err)
{
    return runProgramAsNobody(updaterFolder, home, catalogue, QStringList{argument}, out, err);
}
#endif

// The installer's answers on `channel` until it closes it, after our side stopped writing.
inline QList<updater::protocol::Message> answersUntilClosed(int channel)
{
    ::shutdown(channel, SHUT_WR);
    QList<updater::protocol::Message> all;
    try {
        while (std::optional<updater::protocol::Message> message = updater::protocol::readMessage(channel))
            all.append(*message);
    } catch (const updater::protocol::ProtocolError& error) {
        ADD_FAILURE() << error.message.toStdString();
    }
    return all;
}
