// The run's journal as a file: one line per change, appended; written whole once the run is settled;
// a line cut off by a crash is no change, any other bad line makes the journal unreadable; the
// earlier form (one document) is still read. And a run of many files through the run engine, whose
// journal writes grow with the files, not with their square.

#include "platform/file_system.h"
#include "platform/file_system_faults.h"
#include "updater/run/installation_run.h"
#include "updater/steps/run_journal.h"
#include "updater/transfer/download_sink.h"
#include "tests/updater/run/run_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace fs = platform::fs;
namespace faults = platform::fs::faults;
using updater::FileState;
using updater::JournalState;
using updater::RunJournalKeeper;
using updater::RunJournalStore;
using updater::StateChange;

namespace {

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

class RunJournalFileTest : public ::testing::Test
{
protected:
    void TearDown() override { faults::reset(); }

    QString path() const { return m_dir.path() + QStringLiteral("/zub_zev15.run1.journal"); }
    QByteArray bytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QByteArray& content) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    std::vector<updater::RunJournal> load() const { return RunJournalStore(m_folder).load(); }

    static updater::JournalFile entry(int n)
    {
        updater::JournalFile file;
        file.folder = QStringLiteral("/opt/zub/");
        file.name = QStringLiteral("f%1.dll").arg(n);
        file.recordedName = file.name;
        file.backup = file.name + QStringLiteral("1.0.old");
        file.existed = true;
        file.before = sha256("old " + QByteArray::number(n));
        file.after = sha256("new " + QByteArray::number(n));
        file.versionBefore = QStringLiteral("1.0");
        file.versionAfter = QStringLiteral("2.0");
        return file;
    }

    // A run of `files` files listed, each in place, as a run leaves its journal before its check.
    RunJournalKeeper listed(int files)
    {
        const RunJournalStore store(m_folder);
        RunJournalKeeper keeper = RunJournalKeeper::begin(store, store.next());
        for (int n = 0; n < files; ++n)
            keeper.change(StateChange::listing(entry(n)), RunJournalKeeper::Sync::Later);
        keeper.sync();
        for (int n = 0; n < files; ++n)
            keeper.change(StateChange::ofFile(size_t(n), FileState::InPlace), RunJournalKeeper::Sync::Later);
        keeper.change(StateChange::ofRun(JournalState::InPlace));
        return keeper;
    }

    QTemporaryDir m_dir;
    fs::Folder m_folder = fs::Folder::open(m_dir.path());
};

TEST_F(RunJournalFileTest, EachChangeIsALineAppendedAndTheSettledRunIsWrittenWholeAsOneLine)
{
    RunJournalKeeper keeper = listed(3);
    const QByteArray before = bytes();
    EXPECT_EQ(before.count('\n'), 1 + 2 + 3 + 1) << "the first change writes it whole, then one line per change";
    EXPECT_EQ(keeper.bytesWritten(), before.size());

    keeper.change(StateChange::ofRun(JournalState::Checking));
    const QByteArray checking = bytes();
    EXPECT_TRUE(checking.startsWith(before)) << "appended, nothing rewritten";
    EXPECT_EQ(checking.count('\n'), before.count('\n') + 1);

    const std::vector<updater::RunJournal> read = load();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].state, JournalState::Checking);
    ASSERT_EQ(read[0].files.size(), 3u);
    for (const updater::JournalFile& file : read[0].files)
        EXPECT_EQ(file.state, FileState::InPlace);
    EXPECT_EQ(read[0].files[2].after, entry(2).after);

    keeper.change(StateChange::ofRun(JournalState::Confirmed));
    const QByteArray settled = bytes();
    EXPECT_EQ(settled.count('\n'), 1);
    const QJsonObject whole = QJsonDocument::fromJson(settled).object();
    EXPECT_EQ(whole.value("state").toString(), "confirmed");
    EXPECT_EQ(whole.value("files").toArray().size(), 3);
    EXPECT_EQ(load()[0].state, JournalState::Confirmed);
}

// The settled run, written file by file, is the very line its JSON document makes: keys in their
// order, strings escaped as JSON escapes them.
TEST_F(RunJournalFileTest, TheSettledRunIsTheLineItsDocumentMakes)
{
    RunJournalKeeper keeper = listed(3);
    updater::JournalFile odd = entry(3);
    odd.name = QStringLiteral("Büro \"neu\"\\a.dll");
    odd.recordedName = odd.name;
    odd.note = QStringLiteral("zur\u00fcck\tgelegt");
    keeper.change(StateChange::listing(odd));
    keeper.change(StateChange::ofRun(JournalState::Confirmed));
    const QByteArray settled = bytes();
    const QJsonDocument document = QJsonDocument::fromJson(settled);
    ASSERT_TRUE(document.isObject());
    EXPECT_EQ(settled, document.toJson(QJsonDocument::Compact) + '\n');
    EXPECT_EQ(document.object().value("files").toArray().size(), 4);
    EXPECT_EQ(document.object().value("files").toArray().at(3).toObject().value("name").toString(), odd.name);

    updater::RunJournal empty;
    const QByteArray none = updater::journalDocument(empty);
    EXPECT_EQ(none, QJsonDocument::fromJson(none).toJson(QJsonDocument::Compact) + '\n');
}

TEST_F(RunJournalFileTest, StatesBeforeAFileIsListedLiveInMemoryOnlyAndItsListingEndsThem)
{
    RunJournalKeeper keeper = listed(1);
    const QByteArray before = bytes();
    keeper.change(StateChange::ofUnlisted(4, FileState::OnTheLine));
    keeper.change(StateChange::ofUnlisted(4, FileState::Arrived));
    EXPECT_EQ(keeper.unlistedState(4), FileState::Arrived);
    EXPECT_EQ(keeper.unlistedState(3), FileState::Waiting);
    EXPECT_EQ(bytes(), before) << "nothing written";
    keeper.change(StateChange::listing(entry(4), 4));
    EXPECT_EQ(keeper.unlistedState(4), FileState::InGroup);
    EXPECT_EQ(load()[0].files.back().state, FileState::InGroup);
}

// A rollback begins on a confirmed journal: its files' changes are appended like any others, and
// only the run's own settling writes it whole again.
TEST_F(RunJournalFileTest, ChangesOfTheFilesOfASettledRunAreAppended)
{
    listed(3).change(StateChange::ofRun(JournalState::Confirmed));
    RunJournalKeeper keeper = RunJournalKeeper::resume(RunJournalStore(m_folder), load()[0]);
    for (size_t n = 0; n < 3; ++n)
        keeper.change(StateChange::ofFile(n, FileState::Restoring), RunJournalKeeper::Sync::Later);
    keeper.sync();
    EXPECT_EQ(bytes().count('\n'), 1 + 2) << "the first change writes it whole, the others are appended";
    EXPECT_EQ(load()[0].state, JournalState::Confirmed);
    EXPECT_EQ(load()[0].files[2].state, FileState::Restoring);
    keeper.change(StateChange::restoring(updater::RestoreKind::Rollback, QStringLiteral("von Hand")));
    keeper.change(StateChange::ofRun(JournalState::Restored));
    EXPECT_EQ(bytes().count('\n'), 1);
    EXPECT_EQ(load()[0].state, JournalState::Restored);
}

// What follows the lines a journal holds: a last line cut off by a crash is no change; a bad line
// ending in a line break is an error, as is a change of a file the journal does not list.
struct Tail
{
    const char* name;
    QByteArray bytes;
    bool readable;
};

void PrintTo(const Tail& tail, std::ostream* out)
{
    *out << tail.name;
}

class JournalTailTest : public RunJournalFileTest, public ::testing::WithParamInterface<Tail>
{
};

TEST_P(JournalTailTest, IsIgnoredOnlyWhenItIsACutOffLastLine)
{
    listed(2);
    write(bytes() + GetParam().bytes);
    if (!GetParam().readable) {
        EXPECT_THROW(load(), platform::Exception);
        return;
    }
    const std::vector<updater::RunJournal> read = load();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].state, JournalState::InPlace) << "the cut-off change does not count";
    EXPECT_EQ(read[0].files[1].state, FileState::InPlace);
}

const Tail kTails[] = {
    {"cut_off_change", R"({"change":"run","state":"confi)", true},
    {"cut_off_whole_but_its_line_break", R"({"change":"run","state":"confirmed"})", true},
    {"bad_line", "{\"change\":\"run\",\"state\":\"confi\n", false},
    {"unknown_state", "{\"change\":\"run\",\"state\":\"done\"}\n", false},
    {"file_not_listed", "{\"change\":\"file\",\"at\":2,\"state\":\"restored\"}\n", false},
    {"bad_line_before_a_cut_off_one", "garbage\n{\"change\":\"run\"", false},
};

INSTANTIATE_TEST_SUITE_P(Tails, JournalTailTest, ::testing::ValuesIn(kTails),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunJournalFileTest, AJournalReadFromTheDiskIsWrittenWholeAtItsFirstChangeSoACutOffLineIsGone)
{
    listed(2);
    write(bytes() + R"({"change":"run","sta)");
    std::vector<updater::RunJournal> read = load();
    RunJournalKeeper keeper = RunJournalKeeper::resume(RunJournalStore(m_folder), std::move(read[0]));
    keeper.change(StateChange::restoring(updater::RestoreKind::Interrupted, QStringLiteral("unterbrochen")));
    EXPECT_EQ(bytes().count('\n'), 1) << bytes().toStdString();
    keeper.change(StateChange::ofFile(0, FileState::Restored));
    EXPECT_EQ(bytes().count('\n'), 2) << "then appended again";
    read = load();
    EXPECT_EQ(read[0].state, JournalState::Restoring);
    EXPECT_EQ(read[0].reason, "unterbrochen");
    EXPECT_EQ(read[0].files[0].state, FileState::Restored);
    EXPECT_EQ(read[0].files[1].state, FileState::InPlace);
}

TEST_F(RunJournalFileTest, AnAppendThatFailedIsFollowedByTheJournalWrittenWhole)
{
    RunJournalKeeper keeper = listed(2);
    faults::failAt(1, ENOSPC);
    EXPECT_THROW(keeper.change(StateChange::ofRun(JournalState::Checking)), platform::Exception);
    faults::reset();
    // A line half on the disk, as a short write on a full disk leaves it.
    write(bytes() + R"({"change":"run",)");
    keeper.change(StateChange::ofFile(1, FileState::Failed));
    EXPECT_EQ(bytes().count('\n'), 1) << bytes().toStdString();
    const std::vector<updater::RunJournal> read = load();
    EXPECT_EQ(read[0].state, JournalState::Checking) << "the change that failed is made all the same";
    EXPECT_EQ(read[0].files[1].state, FileState::Failed);
}

// A journal of the landed form, one indented document, as a seat upgrading mid-restore has it.
TEST_F(RunJournalFileTest, TheEarlierFormOfOneDocumentIsRead)
{
    QJsonArray files;
    for (const auto& [file, keep] : {std::pair{entry(0), QString()},
                                     std::pair{entry(1), QStringLiteral("f1.dll bleibt (MIN_VERSION)")}}) {
        files.append(QJsonObject{{"folder", file.folder},
                                 {"name", file.name},
                                 {"recordedName", file.recordedName},
                                 {"backup", file.backup},
                                 {"existed", true},
                                 {"before", QString::fromLatin1(file.before.toHex())},
                                 {"after", QString::fromLatin1(file.after.toHex())},
                                 {"versionBefore", "1.0"},
                                 {"versionAfter", "2.0"},
                                 {"keep", keep}});
    }
    write(QJsonDocument(QJsonObject{{"format", 1},
                                    {"run", "1"},
                                    {"state", "restoring"},
                                    {"started", "2027-01-02T10:00:00Z"},
                                    {"restoreKind", "rollback"},
                                    {"reason", "von Hand zurückgenommen"},
                                    {"files", files}})
              .toJson(QJsonDocument::Indented));
    const std::vector<updater::RunJournal> read = load();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].state, JournalState::Restoring);
    EXPECT_EQ(read[0].restoreKind, updater::RestoreKind::Rollback);
    ASSERT_EQ(read[0].files.size(), 2u);
    EXPECT_EQ(read[0].files[0].state, FileState::Restoring);
    EXPECT_EQ(read[0].files[1].state, FileState::InPlace) << "kept as installed";
    EXPECT_EQ(read[0].files[1].keep, "f1.dll bleibt (MIN_VERSION)");
}

TEST_F(RunJournalFileTest, AJournalFarLargerThanItsFilesCallForIsRefused)
{
    listed(1);
    QByteArray lines;
    while (lines.size() < 512 * 1024)
        lines += "{\"change\":\"file\",\"at\":0,\"state\":\"in-place\"}\n";
    write(bytes() + lines);
    EXPECT_THROW(load(), platform::Exception);
}

// --- A run of many files through the run engine -----------------------------------------------

// 5,000 files (the engine takes any list; a catalogue is limited to 100): what the journal file
// holds when the check runs is every byte written to it so far (it is only appended to), and the
// run, once confirmed, writes it whole once more. Both together stay within 1 kB per file.
TEST(ManyFileRunJournalTest, JournalWritesGrowWithTheFilesNotWithTheirSquare)
{
    constexpr int kFiles = 5000;
    std::optional<QTemporaryDir> dir;
    dir.emplace(QStringLiteral("/dev/shm/zub-journal-XXXXXX"));
    if (!dir->isValid())
        dir.emplace();
    ASSERT_TRUE(dir->isValid());
    // The check runs as "nobody" when the tests run as root: it must reach the journal.
    ASSERT_EQ(::chmod(QFile::encodeName(dir->path()).constData(), 0755), 0);
    const QString folder = dir->path() + u'/';
    QByteArray settings = "[VERSION]\r\n";
    std::vector<updater::UpdateRow> rows;
    for (int n = 0; n < kFiles; ++n) {
        const QString name = QStringLiteral("modul%1.dll").arg(n, 4, 10, QChar(u'0'));
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old " + name.toUtf8());
        settings += name.toUtf8() + "=1.0\r\n";
        rows.push_back(row(n + 1, name, QStringLiteral("1.0"), QStringLiteral("2.0")));
    }
    {
        QFile file(folder + QStringLiteral("ZUB15.cfg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    updater::InstallationRunSettings runSettings;
    runSettings.updaterFolder = folder;
    runSettings.appPath = folder;
    runSettings.server.url = QStringLiteral("http://127.0.0.1:9/");
    runSettings.fetch = [](const QString& url, updater::DownloadSink& sink, const updater::ProgressHandlers&,
                           const updater::CancelToken*) {
        const QByteArray body = "new " + url.section(u'/', -1).toUtf8();
        sink.write(body.constData(), body.size());
    };
    const QString journal = folder + RunJournalStore::fileName(1);
    runSettings.healthCheck = updater::HealthCheckSettings{
        QStringLiteral("/usr/bin/stat -c %s ") + journal, 60, QStringLiteral("nobody")};
    RecordingView view;
    updater::InstallationRun run(runSettings, view);
    const updater::InstallationRunResult result = run.run(rows);
    ASSERT_EQ(result.errorCount, 0) << result.errorText.toStdString();
    ASSERT_EQ(result.installedFiles, kFiles);
    ASSERT_FALSE(result.restored);

    // The check's output, in the log: the journal's size while it ran.
    const qsizetype at = view.log.indexOf(QStringLiteral("Die Prüfung nach dem Update ist bestanden."));
    ASSERT_GT(at, 0) << view.log.join(u'\n').right(2000).toStdString();
    bool ok = false;
    const qint64 appended = view.log[at - 1].trimmed().toLongLong(&ok);
    ASSERT_TRUE(ok) << view.log[at - 1].toStdString();
    const qint64 whole = QFileInfo(journal).size();
    const double perFile = double(appended + whole) / kFiles;
    RecordProperty("journalBytesPerFile", QString::number(perFile, 'f', 0).toStdString());
    EXPECT_LE(perFile, 1024.0) << "appended " << appended << ", written whole " << whole;

    const fs::Folder opened = fs::Folder::open(folder);
    const std::vector<updater::RunJournal> read = RunJournalStore(opened).load();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].state, JournalState::Confirmed);
    ASSERT_EQ(read[0].files.size(), size_t(kFiles));
    EXPECT_EQ(read[0].files.back().state, FileState::InPlace);
}

} // namespace
