/*
 * Runs the installation engine for one file, kunden.dll, against a local nginx that may offer it
 * as a patch, as a compressed file and as the plain file. The fixture lays out an installed
 * version 1.0, builds patch and compressed file with the zstd tool, and describes them in a
 * catalogue row. Each test puts files into the served folder, may spoil them or the row, calls
 * install(), and then judges by the installed bytes, the log, the progress or the server's access
 * log. Tests that loop call SetUp() again to return to version 1.0.
 */
#include "platform/file_system_faults.h"
#include "platform/ini_file.h"
#include "tests/support/nginx_server.h"
#include "tests/support/sandbox.h"
#include "tests/updater/run/run_support.h"
#include "updater/catalogue/deliveries.h"
#include "updater/catalogue/expected_content.h"
#include "updater/run/installation_run.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

using updater::InstallationRun;
using updater::InstallationRunResult;
using updater::UpdateRow;

namespace {

// Returns the raw digest, the form the deliveries take; offeredRow() turns it into hex for
// expectedContentOf().
QByteArray sha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A file of `size` bytes and a newer version of it with a few places changed.
QByteArray release(qsizetype size, int version)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 1000) % 251);
    // Nine bytes replace nine, so the size stays the same. With 307200 bytes the places lie 13356
    // apart: version 2 writes "200000###" at 7 up to "200009###" at 120211. Version 1 marks the
    // first five of these places with its own numbers, so the two differ in ten spots. Place 23
    // would run past the end, so version 4, with 20 places, is the highest that fits.
    for (int place = 0; place < 5 * version; ++place)
        bytes.replace(place * (size / 23) + 7, 9, QByteArray::number(version * 100000 + place).leftJustified(9, '#'));
    return bytes;
}

// The zstd tool, as a publisher runs it.
QByteArray zstd(const QStringList& arguments, const QByteArray& input, const QString& work)
{
    const QString in = work + "/in", out = work + "/out";
    Sandbox::write(in, input);
    // Without this, the output of an earlier call in the same folder could pass for the result of
    // a call that failed.
    QFile::remove(out);
    QProcess process;
    process.start(QStringLiteral(ZUB_TEST_ZSTD), arguments + QStringList{"-q", "-f", in, "-o", out});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return Sandbox::read(out);
}

// A run of one file offered with a patch and a compressed file beside it, against nginx.
class PatchRunTest : public ::testing::Test
{
public: // the cases of the table prepare the fixture
    // Runs before each test and again for each round of a loop, so it has to put back what a run
    // changes: the installed file and its recorded version. It doesn't empty the served folder;
    // files from an earlier round stay until they are overwritten.
    void SetUp() override
    {
        QDir().mkpath(served.path());
        sandbox.writeUpdaterCatalogue("");
        sandbox.writeSettings("[VERSION]\r\nkunden.dll=1.0\r\n");
        Sandbox::write(app("kunden.dll"), oldBytes);
        Sandbox::write(work.path() + "/old", oldBytes);
        patch = zstd({"--patch-from=" + work.path() + "/old"}, newBytes, work.path() + "/p");
        compressed = zstd({"-19"}, newBytes, work.path());
    }

    QString app(const QString& name) const { return sandbox.updaterFolder() + name; }

    // The patch entry names the version it starts from and the digest of that version's bytes,
    // then the patch file's own name, digest and size. The expected content describes the finished
    // file, so a download can match its entry and still yield the wrong file.
    UpdateRow offeredRow() const
    {
        UpdateRow r = row(1, "kunden.dll", "1.0", "2.0");
        r.expected = updater::expectedContentOf("kunden.dll", QString::fromLatin1(sha(newBytes).toHex()),
                                                QString::number(newBytes.size()));
        r.deliveries.patches.push_back({"1.0", sha(oldBytes), "kunden.dll.1.0.zst", sha(patch), quint64(patch.size())});
        r.deliveries.compressed = updater::CompressedFile{"kunden.dll.zst", sha(compressed), quint64(compressed.size())};
        return r;
    }

    InstallationRunResult install(const UpdateRow& r)
    {
        testsupport::NginxOptions options;
        options.root = served.path();
        server = std::make_unique<testsupport::NginxServer>(options);
        updater::InstallationRunSettings settings;
        settings.updaterFolder = sandbox.updaterFolder();
        settings.appPath = sandbox.updaterFolder();
        settings.server.url = server->baseUrl();
        // One wait of a millisecond keeps the cases with failing downloads quick.
        settings.retries.waits = {std::chrono::milliseconds(1)};
        InstallationRun run(settings, view);
        return run.run({r});
    }

    QStringList requested(qsizetype atLeast) const
    {
        QStringList names;
        // A request line such as "GET /kunden.dll.zst HTTP/1.1" gives "/kunden.dll.zst" as its
        // second word, and "kunden.dll.zst" without the slash.
        for (const auto& entry : server->accessLog(atLeast))
            names << entry.request.section(u' ', 1, 1).mid(1);
        return names;
    }

    Sandbox sandbox;
    QTemporaryDir served;
    QTemporaryDir work;
    RecordingView view;
    // Declared after the served folder and so destroyed before it: the server goes before the
    // folder it serves is deleted.
    std::unique_ptr<testsupport::NginxServer> server;
    const QByteArray oldBytes = release(300 * 1024, 1);
    const QByteArray newBytes = release(300 * 1024, 2);
    QByteArray patch;
    QByteArray compressed;
};

TEST_F(PatchRunTest, TheCheapestWayThatWorksBringsTheFileAndAnyOtherFallsBack)
{
    ASSERT_LT(patch.size(), newBytes.size() / 10) << "the tool's patch is small";
    struct Case
    {
        const char* name;
        std::function<void(PatchRunTest&, UpdateRow&)> prepare;
        QStringList requested; // in order
        const char* logged;    // a part of the log
    };
    const auto offerAll = [](PatchRunTest& t, UpdateRow&) {
        Sandbox::write(t.served.filePath("kunden.dll.1.0.zst"), t.patch);
        Sandbox::write(t.served.filePath("kunden.dll.zst"), t.compressed);
        Sandbox::write(t.served.filePath("kunden.dll"), t.newBytes);
    };
    const Case cases[] = {
        {"patch applies", offerAll, {"kunden.dll.1.0.zst"}, "kunden.dll: Patch von Version 1.0 geladen"},
        {"installed file changed locally",
         [&](PatchRunTest& t, UpdateRow& r) {
             offerAll(t, r);
             // The installed bytes no longer have the digest the patch starts from, so the patch
             // isn't even requested.
             Sandbox::write(t.app("kunden.dll"), t.oldBytes + "local change");
         },
         {"kunden.dll.zst"}, "kunden.dll: gepackt geladen"},
        {"damaged patch",
         [&](PatchRunTest& t, UpdateRow& r) {
             offerAll(t, r);
             QByteArray damaged = t.patch;
             // Flipping bits in one byte keeps the length, so the size alone can't give the damage
             // away.
             damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
             Sandbox::write(t.served.filePath("kunden.dll.1.0.zst"), damaged);
         },
         {"kunden.dll.1.0.zst", "kunden.dll.zst"}, "Patch von Version 1.0 ließ sich nicht verwenden"},
        {"wrong patch digest in the catalogue",
         [&](PatchRunTest& t, UpdateRow& r) {
             offerAll(t, r);
             // Here the patch itself is intact, but a digest that differs from the catalogue's is
             // enough to turn it down.
             r.deliveries.patches[0].sha256 = sha("something else");
         },
         {"kunden.dll.1.0.zst", "kunden.dll.zst"}, "kunden.dll.1.0.zst stimmt nicht mit dem Updatekatalog"},
        {"patch that decodes to other bytes",
         [&](PatchRunTest& t, UpdateRow& r) {
             offerAll(t, r);
             const QByteArray other =
                 zstd({"--patch-from=" + t.work.path() + "/old2"}, release(300 * 1024, 3), t.work.path() + "/p2");
             Sandbox::write(t.served.filePath("kunden.dll.1.0.zst"), other);
             // Digest and size are made to fit the other patch, so it passes as a download. It
             // yields version 3, which is noticed when the result is compared with the row's
             // expected content.
             r.deliveries.patches[0].sha256 = sha(other);
             r.deliveries.patches[0].size = quint64(other.size());
         },
         {"kunden.dll.1.0.zst", "kunden.dll.zst"}, "stimmt nicht mit dem Updatekatalog überein"},
        {"truncated compressed file, no patch",
         [&](PatchRunTest& t, UpdateRow& r) {
             offerAll(t, r);
             r.deliveries.patches.clear();
             Sandbox::write(t.served.filePath("kunden.dll.zst"), t.compressed.left(t.compressed.size() / 2));
         },
         {"kunden.dll.zst", "kunden.dll"}, "gepackt ließ sich nicht verwenden"},
        {"no SHA256 in the entry: no patch",
         [&](PatchRunTest& t, UpdateRow& r) {
             offerAll(t, r);
             // Without a digest of the finished file the compressed file is passed over too, and
             // the plain file is the one request.
             r.expected.sha256.reset();
         },
         {"kunden.dll"}, "Starte Download : kunden.dll"},
    };
    for (const Case& c : cases) {
        SetUp();
        view = RecordingView();
        UpdateRow r = offeredRow();
        // The patch starts from the installed file as the test leaves it in "old".
        Sandbox::write(work.path() + "/old", oldBytes);
        // The case with the other patch reads this copy as its base, so it must exist before
        // prepare() runs.
        Sandbox::write(work.path() + "/old2", oldBytes);
        c.prepare(*this, r);
        const InstallationRunResult result = install(r);
        // A way that failed and was replaced by another doesn't count as an error of the run.
        EXPECT_EQ(result.errorCount, 0) << c.name << ": " << result.errorText.toStdString();
        EXPECT_EQ(Sandbox::read(app("kunden.dll")), newBytes) << c.name;
        const QStringList asked = requested(c.requested.size());
        EXPECT_EQ(asked, c.requested) << c.name << ": " << asked.join(u' ').toStdString();
        EXPECT_TRUE(view.log.join(u'\n').contains(QString::fromUtf8(c.logged)))
            << c.name << ": " << view.log.join(u'\n').toStdString();
        EXPECT_TRUE(platform::IniFile(app("ZUB15.cfg")).readString(u"VERSION", u"kunden.dll", {}) == "2.0") << c.name;
    }
}

TEST_F(PatchRunTest, TheProgressCountsWhatTravelsOverTheLine)
{
    Sandbox::write(served.filePath("kunden.dll.1.0.zst"), patch);
    const InstallationRunResult result = install(offeredRow());
    ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    ASSERT_FALSE(view.begins.isEmpty());
    // The total is the patch's size, not the 307200 bytes of the file it produces.
    EXPECT_EQ(view.begins.last(), patch.size());
    EXPECT_EQ(view.lastWork, patch.size());
}

// A write that fails while a patch arrives (a full disk for a moment) ends only that way: the next
// one starts in a fresh download file and brings the file, or the run fails and changes nothing.
TEST_F(PatchRunTest, AWayThatFailedAtAWriteLeavesTheNextWayAFreshDownload)
{
    namespace faults = platform::fs::faults;
    bool fellBack = false;
    // Which write belongs to the patch isn't known here, so the failure moves on by one each round
    // until a run shows the fallback.
    for (long k = 1; k <= 12 && !fellBack; ++k) {
        SetUp();
        view = RecordingView();
        Sandbox::write(served.filePath("kunden.dll.1.0.zst"), patch);
        Sandbox::write(served.filePath("kunden.dll.zst"), compressed);
        // Set after the files are laid out, so that preparing them can't use up the count.
        faults::failAt(k, ENOSPC);
        const InstallationRunResult result = install(offeredRow());
        // Read before reset(), which ends the fault so that it can't reach the checks or the next
        // round.
        const bool fired = faults::fired();
        faults::reset();
        const QString log = view.log.join(u'\n') + result.errorText;
        EXPECT_FALSE(log.contains(u"bereits geschlossen")) << k << ": " << log.toStdString();
        if (result.errorCount == 0) {
            EXPECT_EQ(Sandbox::read(app("kunden.dll")), newBytes) << k;
            // Success alone proves nothing, as the failure may have hit elsewhere or not at all.
            // The round counts when the fault fired and the log shows both the patch given up and
            // the compressed file loaded.
            fellBack = fired && log.contains(u"Patch von Version 1.0 ließ sich nicht verwenden") &&
                       log.contains(u"gepackt geladen");
        } else {
            EXPECT_EQ(Sandbox::read(app("kunden.dll")), oldBytes) << k;
        }
    }
    EXPECT_TRUE(fellBack) << "no failed write during the patch fell back to the compressed file";
}

} // namespace
