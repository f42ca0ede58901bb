// The small files the program reads (the machine id, the notice state and the service's status,
// the catalogue copy and what is kept beside it, the floors, the holds, a kept download's
// description) are read only when they are a regular file of their size. A FIFO with a writer that
// never writes (a read of it would wait for ever), a folder or a huge file at such a place never
// holds the program up, and the caller says why the file was not read.

#include "tests/support/nginx_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "updater/catalogue/rollout_turn.h"
#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/cli/desktop_notices.h"
#include "updater/cli/service_status.h"
#include "updater/run/catalogue_fetch.h"
#include "updater/run/kept_download.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

enum class Planted { Fifo, Folder, Huge };

const char* nameOf(Planted what)
{
    switch (what) {
    case Planted::Fifo:
        return "a FIFO with a silent writer";
    case Planted::Folder:
        return "a folder";
    case Planted::Huge:
        return "a file of a GiB";
    }
    return "";
}

// Puts `what` at `path` in place of the file. A FIFO gets a writer that the test holds open and
// never writes to, so that a read of it blocks until release().
class Plant
{
public:
    Plant(const QString& path, Planted what)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        const QByteArray native = QFile::encodeName(path);
        switch (what) {
        case Planted::Fifo:
            EXPECT_EQ(::mkfifo(native.constData(), 0600), 0) << std::strerror(errno);
            // Open for reading and writing: never blocks, and counts as a writer.
            m_writer = ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            EXPECT_GE(m_writer, 0) << std::strerror(errno);
            break;
        case Planted::Folder:
            EXPECT_TRUE(QDir().mkpath(path));
            break;
        case Planted::Huge: {
            // Sparse: a GiB that takes no room.
            const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
            ::close(fd);
            break;
        }
        }
    }
    ~Plant() { release(); }
    Plant(const Plant&) = delete;
    Plant& operator=(const Plant&) = delete;

    // A read that waits on the FIFO ends: its writer is gone.
    void release()
    {
        if (m_writer >= 0)
            ::close(m_writer);
        m_writer = -1;
    }

private:
    int m_writer = -1;
};

// A seat with a signed catalogue copy of serial 5 that a check takes, its server (for the rows that
// fetch) offering the same catalogue.
class SmallFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Sandbox::write(served.filePath("zub_zev15.ini"), catalogue());
        Sandbox::write(served.filePath("zub_zev15.ini.sig"), key.signatureFile(catalogue()));
        testsupport::NginxOptions options;
        options.root = served.path();
        nginx = std::make_unique<testsupport::NginxServer>(options);
    }

    static QByteArray catalogue()
    {
        return testsupport::releasable("[MAIN]\r\nSERIAL=5\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=2.0\r\n");
    }

    void makeSeat(const Sandbox& sandbox) const
    {
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf",
                       "[SERVER]\r\nURL=" + nginx->baseUrl().toUtf8() + "\r\nPUBLIC_KEY=" +
                           key.publicKeyBase64().toUtf8() + "\r\n");
        sandbox.writeCatalogue(catalogue());
        Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", key.signatureFile(catalogue()));
    }

    static QString stateFolder(const Sandbox& sandbox) { return sandbox.root() + "/state/zub_zev15/"; }
    static updater::UpdateCheckFolders folders(const Sandbox& sandbox)
    {
        return {sandbox.updaterFolder(), sandbox.localAppData(), stateFolder(sandbox)};
    }

    QTemporaryDir served;
    testsupport::SigningKey key;
    std::unique_ptr<testsupport::NginxServer> nginx;
};

// What the program said of a read: the notes of a caller that goes on, or the message of one that
// stops with a clear error.
enum class Then { GoesOn, Stops, StopsAtANonFile };

struct Told
{
    QString text;
    bool stopped = false;
};

// The check of --check and the window.
Told checked(const updater::UpdateCheckFolders& folders)
{
    updater::UpdateListModel list;
    updater::UpdateCheckResult result;
    try {
        updater::runUpdateCheck(folders, list, result);
    } catch (const std::exception& error) {
        return {platform::messageOf(error), true};
    }
    EXPECT_TRUE(result.catalogueFound);
    return {result.notes.join(u'\n')};
}

// The fetch of --fetch-catalogue and the window's "fetch first".
Told fetched(const updater::UpdateCheckFolders& folders)
{
    try {
        const updater::CatalogueFetchResult result = updater::fetchCatalogue(folders, false);
        EXPECT_EQ(result.serial, 5u);
        return {result.notes.join(u'\n')};
    } catch (const std::exception& error) {
        return {platform::messageOf(error), true};
    }
}

TEST_F(SmallFilesTest, AnythingButARegularFileOfItsSizeIsNotReadNorWaitedOnAndIsNoted)
{
    struct Case
    {
        const char* name;
        std::function<QString(const Sandbox&)> path;
        // Reads as the program does.
        std::function<Told(const Sandbox&, const QString& path)> read;
        // Whether the caller stops with an error rather than going on as if the file were missing:
        // a floor that cannot be read is unknown, not 0; a catalogue copy or signature that is
        // there but cannot be read is no copy to list; and a fetch does not put the new pair in
        // place of something that is no file.
        Then then;
    };
    const Case cases[] = {
        {"the machine id", [](const Sandbox& s) { return s.root() + "/etc/machine-id"; },
         [](const Sandbox&, const QString& path) {
             QString note;
             EXPECT_FALSE(updater::readMachineId(path, &note));
             return Told{note};
         },
         Then::GoesOn},
        {"status.json of the update service", [](const Sandbox& s) { return s.root() + "/status/status.json"; },
         [](const Sandbox&, const QString& path) {
             QString note;
             EXPECT_FALSE(updater::cli::readServiceStatus(path, &note));
             return Told{note};
         },
         Then::GoesOn},
        {"notices.json", [](const Sandbox& s) { return stateFolder(s) + "notices.json"; },
         [](const Sandbox&, const QString& path) {
             std::FILE* err = std::tmpfile();
             EXPECT_TRUE(updater::cli::readNoticeState(path, err).isEmpty());
             QByteArray said(4096, '\0');
             std::rewind(err);
             said.truncate(qsizetype(std::fread(said.data(), 1, size_t(said.size()), err)));
             std::fclose(err);
             return Told{QString::fromUtf8(said)};
         },
         Then::GoesOn},
        {"the validators beside the user's copy (fetch)",
         [](const Sandbox& s) { return s.catalogueFolder() + "zub_zev15.ini.validators"; },
         [](const Sandbox& s, const QString&) { return fetched(folders(s)); }, Then::GoesOn},
        {"the user's copy (fetch)", [](const Sandbox& s) { return s.catalogueFolder() + "zub_zev15.ini"; },
         [](const Sandbox& s, const QString&) { return fetched(folders(s)); }, Then::StopsAtANonFile},
        {"the signature of the user's copy (fetch)",
         [](const Sandbox& s) { return s.catalogueFolder() + "zub_zev15.ini.sig"; },
         [](const Sandbox& s, const QString&) { return fetched(folders(s)); }, Then::StopsAtANonFile},
        {"the user's copy (check)", [](const Sandbox& s) { return s.catalogueFolder() + "zub_zev15.ini"; },
         [](const Sandbox& s, const QString&) { return checked(folders(s)); }, Then::Stops},
        {"the signature of the user's copy (check)",
         [](const Sandbox& s) { return s.catalogueFolder() + "zub_zev15.ini.sig"; },
         [](const Sandbox& s, const QString&) { return checked(folders(s)); }, Then::Stops},
        {"the installation's serial floor (check)",
         [](const Sandbox& s) { return s.updaterFolder() + "zub_zev15.serial"; },
         [](const Sandbox& s, const QString&) { return checked(folders(s)); }, Then::Stops},
        {"the user's serial floor (check)", [](const Sandbox& s) { return stateFolder(s) + "zub_zev15.serial"; },
         [](const Sandbox& s, const QString&) { return checked(folders(s)); }, Then::Stops},
        {"the holds (check)", [](const Sandbox& s) { return s.updaterFolder() + "zub_zev15.hold"; },
         [](const Sandbox& s, const QString&) { return checked(folders(s)); }, Then::GoesOn},
        {"a kept download's description",
         [](const Sandbox& s) { return s.updaterFolder() + updater::KeptDownload::infoName("a.dll"); },
         [](const Sandbox& s, const QString& path) {
             QString problem;
             EXPECT_FALSE(updater::KeptDownload::read(platform::fs::Folder::open(s.updaterFolder()),
                                                      QFileInfo(path).fileName(), &problem));
             return Told{problem};
         },
         Then::GoesOn},
    };
    for (const Case& c : cases) {
        for (const Planted what : {Planted::Fifo, Planted::Folder, Planted::Huge}) {
            SCOPED_TRACE(std::string(c.name) + ": " + nameOf(what));
            Sandbox sandbox;
            makeSeat(sandbox);
            const QString path = c.path(sandbox);
            Plant plant(path, what);

            std::future<Told> reading = std::async(std::launch::async, [&] { return c.read(sandbox, path); });
            if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "the read waits on the file";
                plant.release();
            }
            const Told told = reading.get();
            const bool stops = c.then == Then::Stops || (c.then == Then::StopsAtANonFile && what != Planted::Huge);
            EXPECT_EQ(told.stopped, stops) << told.text.toStdString();
            // A kept download's description is named by the run that refuses it.
            if (c.name != std::string("a kept download's description")) {
                EXPECT_TRUE(told.text.contains(QFileInfo(path).fileName())) << told.text.toStdString();
            }
            const QStringList why = what == Planted::Huge
                                        ? QStringList{QStringLiteral("größer als"), QStringLiteral("zu groß")}
                                        : QStringList{QStringLiteral("keine gewöhnliche Datei"),
                                                      QStringLiteral("keine Datei, sondern")};
            EXPECT_TRUE(std::any_of(why.begin(), why.end(), [&](const QString& w) { return told.text.contains(w); }))
                << told.text.toStdString();
        }
    }
}

} // namespace
