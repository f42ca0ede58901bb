// libFuzzer target for the installer's side of the channel: the message reader and an installer
// session handling a stream of messages against a scratch installation, as a hostile caller could
// send them. A crash, a sanitizer report, a write outside the scratch installation or a change of
// the installation's control files is a finding.
//
// The first byte picks the setup (bit 0: a publisher key is configured and the installation's own
// copy is signed with it, so a catalogue message is checked; bit 1: the session is the rollback
// program's; bit 2: an earlier run that put a.bin 2.0 in place is confirmed in the installer's
// journal, so that a rollback has something to take back); the rest is the stream of messages after
// which the session ends. Runs as root (the installer's folders must be root's); as another user
// every input is skipped.
#include "platform/exception.h"
#include "updater/channel/install_protocol.h"
#include "updater/installer/install_session.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixed, so that the seeds can name the folders.
const QString kBase = QStringLiteral("/tmp/zub-installer-fuzz");
const QString kInstallation = kBase + QStringLiteral("/inst");
const QString kUpdater = kInstallation + QStringLiteral("/Rechnung/");
const QString kSystem = kInstallation + QStringLiteral("/system/");
const QString kVictim = kBase + QStringLiteral("/victim");

// A key made for this target. Its private half signed the installation's own copy below and the
// catalogues of the seeds (an older one, one of the same serial that numbers its entries otherwise,
// the same one) and was thrown away: the fuzzer reaches what lies behind those signatures only
// through the seeds' bytes, and any change of them meets the refusals.
constexpr char kPublicKey[] = "tdZZjpDK76TUOdApQnNCekJ7TLAi9ehnCy2HjI9IJb8=";

const QByteArray kCatalogue = "[MAIN]\r\nFILE1=a.bin\r\nFILE2=b.bin\r\nFILE3=zub_zev15.ini\r\nSERIAL=4\r\n"
                              "EXPIRES=2099-12-31\r\nPRODUCT=ZUB-BELEGIX-15\r\n"
                              "[FILE1]\r\nVERSION=2.0\r\nSHA256="
                              "fbb6b30b41732026a9073fd355103e207f6b3c7c1adc086724df42e286417adf\r\nSIZE=5\r\n"
                              "[FILE2]\r\nVERSION=3.0\r\nPFAD=/tmp/zub-installer-fuzz/inst/system/\r\n"
                              "[FILE3]\r\nVERSION=9.9\r\n";
const QByteArray kCatalogueSignature =
    "K72qx2JsZnZoc2so8KJ5V9OwoJgMXA11e3lAQMCW6mQEGKewZjgKdrCI1N03bzBPgRXMwTE74dL5Buw9AxtBBg==\n";

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "finding: %s\n", what);
        std::abort();
    }
}

void write(const QString& path, const QByteArray& content, mode_t mode = 0644)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size(),
          "cannot write the scratch installation");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry below `folder` with its mode, owner and content.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st
        {
        };
        ::lstat(QFile::encodeName(path).constData(), &st);
        entries.insert(path, QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_uid) + ' ' +
                                 (S_ISREG(st.st_mode) ? read(path) : QByteArray()));
    }
    return entries;
}

QMap<QString, QByteArray> g_outside;

// The journal of an earlier run, confirmed: a.bin from 1.0 ("old a", kept as a.bin1.0.old) to 2.0
// ("new a"), as the installer writes it.
const QByteArray kConfirmedRun = R"({
    "files": [{
        "after": "fbb6b30b41732026a9073fd355103e207f6b3c7c1adc086724df42e286417adf",
        "backup": "a.bin1.0.old",
        "before": "eda24220aaabb967c3198b14fad462ab6215f7fac85ae789a90a07e1ad77ec3f",
        "existed": true,
        "folder": "/tmp/zub-installer-fuzz/inst/Rechnung/",
        "keep": "",
        "name": "a.bin",
        "recordedName": "a.bin",
        "versionAfter": "2.0",
        "versionBefore": "1.0"
    }],
    "format": 1,
    "reason": "",
    "restoreKind": "interrupted",
    "run": "1",
    "started": "2024-05-02T08:00:00Z",
    "state": "confirmed"
}
)";

void resetInstallation(bool signedCatalogue, bool confirmedRun)
{
    QDir(kInstallation).removeRecursively();
    for (const QString& folder : {kInstallation, kUpdater, kSystem})
        ::mkdir(QFile::encodeName(folder).constData(), 0755);
    write(kUpdater + "zub_zev15.ini", kCatalogue);
    if (signedCatalogue)
        write(kUpdater + "zub_zev15.ini.sig", kCatalogueSignature);
    write(kUpdater + "ZUB15.cfg", "[VERSION]\r\na.bin=1.0\r\n[UPDATE]\r\nSERIAL=3\r\n");
    if (confirmedRun) {
        write(kUpdater + "ZUB15.cfg", "[VERSION]\r\na.bin=2.0\r\n[UPDATE]\r\nSERIAL=3\r\n");
        write(kUpdater + "a.bin", "new a");
        write(kUpdater + "a.bin1.0.old", "old a");
        write(kUpdater + "zub_zev15.run1.journal", kConfirmedRun);
    } else {
        write(kUpdater + "a.bin", "old a", 04755);
    }
    write(kUpdater + "zub_zev15.conf",
          signedCatalogue ? QByteArray("[SERVER]\r\nPUBLIC_KEY=") + kPublicKey + "\r\n" : QByteArray());
    // Ways out that a careless installer might take.
    ::symlink(QFile::encodeName(kVictim).constData(), QFile::encodeName(kUpdater + "elsewhere").constData());
    ::symlink(QFile::encodeName(kVictim + "/secret").constData(),
              QFile::encodeName(kSystem + "b.bin.dat").constData());
}

} // namespace

// The scratch installation has a fixed place (its paths are in the corpus): a second fuzzer on this
// machine, of another checkout, waits for this one instead of working in the same folders. It waits
// here, before libFuzzer's timer runs: a wait in the first input would count as that input's
// timeout.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (::geteuid() != 0)
        return 0;
    const int lock = ::open((QFile::encodeName(kBase) + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    check(lock >= 0 && ::flock(lock, LOCK_EX) == 0, "cannot take the scratch installation's lock");
    return 0;
}

namespace {

bool setUp()
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "the installer's fuzz target needs root; every input is skipped\n");
        return false;
    }
    QDir(kBase).removeRecursively();
    ::mkdir(QFile::encodeName(kBase).constData(), 0755);
    ::mkdir(QFile::encodeName(kVictim).constData(), 0755);
    write(kVictim + "/secret", "keep me");
    g_outside = snapshot(kVictim);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    if (!ready || size == 0)
        return 0;
    const bool signedCatalogue = (data[0] & 1) != 0;
    resetInstallation(signedCatalogue, (data[0] & 4) != 0);

    // The stream comes through a file, as the installer reads its socket.
    const int fd = ::memfd_create("messages", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create failed");
    check(::write(fd, data + 1, size - 1) == ssize_t(size - 1), "cannot write the stream");
    ::lseek(fd, 0, SEEK_SET);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    installer::SessionPolicy policy;
    policy.registered = {QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent"), {kUpdater}};
    policy.mode = (data[0] & 2) != 0 ? installer::SessionMode::Rollback : installer::SessionMode::Install;
    // A file the installer fetches itself comes from a stand-in server: the run stays off the network.
    policy.fetch = [](const platform::fs::Folder&, const QString&, const QString&, updater::DownloadSink& sink,
                      bool) {
        sink.begin(9);
        sink.write("fetched b", 9);
        sink.end();
        return QStringList();
    };
    installer::serve(fd, out, kUpdater, policy);
    ::close(out);
    ::close(fd);

    check(snapshot(kVictim) == g_outside, "a write outside the scratch installation");
    check(QDir(kBase).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
              QStringList({"inst", "victim"}),
          "an entry beside the scratch installation");
    check(read(kUpdater + "zub_zev15.ini") == kCatalogue, "the catalogue was written");
    const QStringList besideRoot =
        QDir(kInstallation).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    check(besideRoot == QStringList({"Rechnung", "system"}), "an entry beside the installation's folders");
    if (policy.mode == installer::SessionMode::Rollback)
        check(QDir(kSystem).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
                  QStringList({"b.bin.dat"}),
              "the rollback program installed a file");
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(kUpdater + "a.bin").constData(), &st) == 0)
        check((st.st_mode & (S_ISUID | S_ISGID)) == 0 || read(kUpdater + "a.bin") == "old a",
              "new content carries set-id bits");
    return 0;
}
