/*
 * Exercises TZUBLocalRegistry, a settings store in an SQLite file, from three sides: through its
 * own methods, through a second raw connection that inspects or sabotages the table, and through a
 * second process. The fixture points both common folders into a fresh temporary folder by
 * environment variables, so these must be set before a store is created or a child is started. The
 * child is this same program, started again with one disabled test selected; it takes its task
 * from the environment and answers with "CHILD ..." lines that the parent collects and compares.
 */
#include "zub/zub_localregistry.h"

#include "JEL/base/JELBase.h"
#include "platform/exception.h"
#include "zub/zub_functions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVariantList>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>

namespace {

// --- a plain second connection to the database file, to look at and tamper with it -------------------------

class RawDb
{
public:
    // Qt keeps connections in a global table by name, and adding a name twice replaces the earlier
    // connection. The counter gives each object its own name, so several RawDb objects can be open
    // side by side.
    explicit RawDb(const QString& path) : m_name(QStringLiteral("raw_%1").arg(++s_counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // A statement that meets a lock waits up to 5 s before it fails, so a short write by the
        // store under test does not upset the inspection.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~RawDb()
    {
        // The temporary handle ends with this statement, before removeDatabase runs; Qt warns when
        // a connection is removed while a handle to it still exists. The false keeps Qt from
        // opening a closed connection just to close it.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Runs one statement with the values bound to its question marks in order. A failure gives
    // false and does not fail the test by itself, so callers wrap the call in ASSERT_TRUE.
    bool exec(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        bool ok = query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        // A statement that could not be prepared is not executed, and the error text kept below is
        // then the one from preparing.
        ok = ok && query.exec();
        m_lastError = query.lastError().text();
        return ok;
    }

    // Gives the first column of the first row. No row gives an invalid QVariant, which toLongLong
    // turns into 0 and toString into an empty text, so a missing row and a stored 0 look alike to
    // callers that convert at once.
    QVariant scalar(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec()) {
            // A failing query is recorded as a test failure here, with its SQL, because the
            // invalid value returned next could pass for an empty result.
            ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
            return {};
        }
        return query.next() ? query.value(0) : QVariant();
    }

    // Counts the rows with exactly this key and name; more than 1 means that a write added a
    // duplicate. Rows holding SQL NULL in either column are not counted, since = does not match
    // NULL.
    qlonglong rows(const QString& key, const QString& name)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM REGISTRY WHERE REGKEY = ? AND NAME = ?"),
                      {key, name})
            .toLongLong();
    }

    QString lastError() const { return m_lastError; }

private:
    static inline int s_counter = 0;
    QString m_name;
    QString m_lastError;
};

// Converts to a type that googletest can print in a failure message.
std::string text(const QString& s)
{
    return s.toStdString();
}

// --- the test program started again as a second process
// ------------------------------------------------------

const char* const kChildMode = "ZUB_REGISTRY_TEST_CHILD";
const char* const kChildCount = "ZUB_REGISTRY_TEST_CHILD_COUNT";
// Only whether this variable is set counts; its value is not read.
const char* const kChildDropPrivileges = "ZUB_REGISTRY_TEST_CHILD_DROP_PRIVILEGES";

// Both processes of the concurrency test rest this long between rounds, as programs do between settings
// changes. SQLite's lock waiting is not fair: a program that writes without any pause can keep another one
// waiting until its time-out, which then fails with the "gesperrt" error.
constexpr unsigned long kPauseMs = 2;

// Starts the child and returns without waiting for it. The caller owns the process object and has
// to call waitForStarted before relying on it. Standard output stays a pipe for the "CHILD" lines,
// while error output goes straight to the parent's own.
QProcess* startChild(const QString& mode, int count = 0, bool dropPrivileges = false)
{
    auto* child = new QProcess;
    // Starting from the current environment hands the child the folder variables set by the
    // fixture; without them it would look for its store somewhere else.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildMode), mode);
    env.insert(QString::fromLatin1(kChildCount), QString::number(count));
    if (dropPrivileges)
        env.insert(QString::fromLatin1(kChildDropPrivileges), QStringLiteral("1"));
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Both arguments are needed: the filter picks the one test, and googletest skips a test with
    // the DISABLED_ prefix unless told to run those too.
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=RegistryChild.DISABLED_Run"),
                  QStringLiteral("--gtest_also_run_disabled_tests")});
    return child;
}

// Waits until the child has printed a line starting with "CHILD <word>" (or has ended); gives all its lines.
QStringList waitForChildLine(QProcess& child, const QString& word, QStringList& lines, int timeoutMs = 60000)
{
    // The word is compared as a prefix, so "READ" would also match "CHILD READY"; callers pass
    // words that are not the start of an earlier line.
    const QString wanted = QStringLiteral("CHILD ") + word;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Drains the complete lines already received before looking at the process state. The
        // googletest output on the same pipe lacks the "CHILD " prefix and is dropped.
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line.startsWith(QLatin1String("CHILD ")))
                lines << line;
            // An error line ends the wait as well, because the child says nothing more after it
            // and the caller would otherwise sit until the time-out.
            if (line.startsWith(wanted) || line.startsWith(QLatin1String("CHILD ERROR")))
                return lines;
        }
        // A child that has ended may have left lines in the buffer, so the process state alone is
        // not enough to stop.
        if (child.state() == QProcess::NotRunning && !child.canReadLine())
            return lines;
        // Waits in slices of at most 100 ms so that the overall time-out and the end of the
        // process are looked at regularly.
        child.waitForReadyRead(100);
    }
    return lines;
}

// The second process. It is run only when a test starts this program again with kChildMode set; it reports
// through lines "CHILD ..." on its standard output.
TEST(RegistryChild, DISABLED_Run)
{
    const QString mode = qEnvironmentVariable(kChildMode);
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the second process of another test";
    QTextStream out(stdout);
    auto say = [&out](const QString& line) {
        out << "CHILD " << line << '\n';
        // Output to a pipe is buffered, and the parent waits for single lines such as READY; an
        // unflushed line would leave both processes waiting for each other.
        out.flush();
    };

    // The order matters: the extra groups go first, then the group, then the user. Once setuid has
    // given up root, the process no longer has the right to change its groups.
    if (qEnvironmentVariableIsSet(kChildDropPrivileges)) {
        // 65534: the unprivileged "nobody" of Debian.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            // The parent looks for this line and skips its test, since checks on write protection
            // mean nothing while the process is still root.
            say(QStringLiteral("NODROP"));
            return;
        }
    }
    // An exception from the store becomes a "CHILD ERROR" line. That is the expected answer in
    // some create cases and a failure in the other modes.
    try {
        if (mode == QLatin1String("create")) {
            TZUBLocalRegistry registry;
            say(QStringLiteral("OK"));
        } else if (mode == QLatin1String("readonly")) {
            // A store someone else keeps: read what is there, then try every kind of change.
            TZUBLocalRegistry registry;
            // The defaults -1 and "?" differ from the stored 1 and "Text", so an entry that could
            // not be read shows in the line.
            say(QStringLiteral("READ %1 %2")
                    .arg(registry.Read(QStringLiteral("k"), QStringLiteral("n"), -1))
                    .arg(registry.Read(QStringLiteral("k"), QStringLiteral("t"), QStringLiteral("?"))));
            // Runs one change and reports either STORED or FAILED with the message, then carries
            // on. A refused change therefore does not keep the following ones from being tried.
            const auto attempt = [&say](const char* what, const std::function<void()>& change) {
                try {
                    change();
                    say(QString::fromLatin1(what) + QStringLiteral(" STORED"));
                } catch (const platform::Exception& e) {
                    say(QString::fromLatin1(what) + QStringLiteral(" FAILED ") + e.message());
                }
            };
            // This entry exists, so the write has to change a row, while the next attempt uses a
            // new key and has to add one.
            attempt("WRITE", [&] { registry.Write(QStringLiteral("k"), QStringLiteral("n"), 2); });
            attempt("ADD", [&] { registry.Write(QStringLiteral("neu"), QStringLiteral("n"), true); });
            attempt("DELETE", [&] { registry.Delete(QStringLiteral("k"), QStringLiteral("t")); });
            attempt("LOGIN", [&] {
                registry.WriteLogin(QStringLiteral("App"), QStringLiteral("u"), QStringLiteral("p"));
            });
            // Reading once more shows that the store still works after four refusals and that none
            // of them altered the values.
            say(QStringLiteral("READ %1 %2")
                    .arg(registry.Read(QStringLiteral("k"), QStringLiteral("n"), -1))
                    .arg(registry.Read(QStringLiteral("k"), QStringLiteral("t"), QStringLiteral("?"))));
            say(QStringLiteral("DONE"));
        } else if (mode == QLatin1String("writer")) {
            // A missing or unreadable count gives 0, and the loop below then does nothing.
            const int count = qEnvironmentVariableIntValue(kChildCount);
            TZUBLocalRegistry registry;
            // Sent only after the store is open, so that the parent does not start the race while
            // this process is still setting up.
            say(QStringLiteral("READY"));
            QFile in;
            in.open(stdin, QIODevice::ReadOnly);
            // Blocks until the parent writes its line, which lets both processes begin their loops
            // at about the same time.
            in.readLine(); // "GO"
            for (int i = 0; i < count; ++i) {
                // Three kinds of access per round: a key only this process writes, a key both
                // processes write with the same names, and a read of the parent's entries. The
                // read result is ignored because the parent may not have got that far; the call
                // just must not throw.
                registry.Write(QStringLiteral("child"), QStringLiteral("entry%1").arg(i), i);
                registry.Write(QStringLiteral("shared"), QStringLiteral("n%1").arg(i),
                               QStringLiteral("child%1").arg(i));
                registry.Read(QStringLiteral("parent"), QStringLiteral("entry%1").arg(i), -1);
                QThread::msleep(kPauseMs);
            }
            say(QStringLiteral("DONE"));
        }
    } catch (const platform::Exception& e) {
        say(QStringLiteral("ERROR ") + e.message());
    }
}

// --- fixture: both common folders in a fresh temporary folder
// -----------------------------------------------

class RegistryTest : public ::testing::Test
{
protected:
    // Only the names of the two folders are set; neither folder is created. Tests can therefore
    // tell from a folder's existence whether the store made it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_appData = m_dir.filePath(QStringLiteral("appdata"));
        m_documents = m_dir.filePath(QStringLiteral("documents"));
        qputenv("ZUB_FOLDER_COMMON_APPDATA", QFile::encodeName(m_appData));
        qputenv("ZUB_FOLDER_COMMON_DOCUMENTS", QFile::encodeName(m_documents));
    }
    void TearDown() override
    {
        // Removes the variables so that code running later in this process is not sent to a
        // temporary folder that no longer exists.
        qunsetenv("ZUB_FOLDER_COMMON_APPDATA");
        qunsetenv("ZUB_FOLDER_COMMON_DOCUMENTS");
    }

    // The paths the tests expect are built here by hand and not taken from the store, so a changed
    // folder or file name is noticed.
    QString documentsFolder() const { return m_documents + QStringLiteral("/ZUB-Belegix"); }
    QString documentsDb() const { return documentsFolder() + QStringLiteral("/registry.zub"); }
    QString appDataDb() const { return m_appData + QStringLiteral("/ZUB-Belegix/registry.zub"); }

    // The message of the platform::Exception that creating a store throws, or "" when none is thrown.
    static QString createError(int busyTimeoutMs = TZUBLocalRegistry::DefaultBusyTimeoutMs)
    {
        try {
            // The store lives only inside the try block and is closed again before the caller sees
            // the result, so no connection stays open on the file.
            TZUBLocalRegistry registry(busyTimeoutMs);
        } catch (const platform::Exception& e) {
            return e.message();
        }
        return QString();
    }

    // Runs the second process in the given mode to its end, as an unprivileged user when this one is root
    // (for which no permission stops a write); gives its lines.
    static QStringList runProtectedChild(const QString& mode)
    {
        // Waiting for a word the mode does not print would last until the child ends, so the word
        // below has to fit the mode: OK for create, DONE for the read-only run.
        std::unique_ptr<QProcess> child(startChild(mode, 0, geteuid() == 0));
        QStringList lines;
        if (!child->waitForStarted()) {
            ADD_FAILURE() << "the second process does not start";
            return lines;
        }
        waitForChildLine(
            *child, mode == QLatin1String("create") ? QStringLiteral("OK") : QStringLiteral("DONE"), lines);
        child->closeWriteChannel();
        if (!child->waitForFinished(60000))
            ADD_FAILURE() << "the second process does not end";
        return lines;
    }

    // Runs the action and gives the message of a platform::Exception, or a null text when nothing
    // was thrown. A change that unexpectedly went through thus fails the later contains() checks.
    // Exceptions of other types are not caught and fail the test.
    template <typename F> static QString errorOf(F&& action)
    {
        try {
            action();
        } catch (const platform::Exception& e) {
            return e.message();
        }
        return QString();
    }

    // Deletes the folder and its contents when the fixture object goes, which works only if tests
    // have given back the write permissions they took away.
    QTemporaryDir m_dir;
    QString m_appData;
    QString m_documents;
};

// Gives the permission bits alone: the mask 07777 cuts off the file type, so a regular file's
// 0100666 becomes 0666. A path that cannot be examined gives 0, which matches none of the modes
// expected here.
mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// --- where the database lives
// ---------------------------------------------------------------------------------

TEST_F(RegistryTest, NewDatabaseIsMadeUnderCommonDocumentsForAllUsersAndReused)
{
    {
        // The inner scope closes the store, so the second object further down has to find the
        // existing file and the value in it.
        TZUBLocalRegistry registry;
        EXPECT_EQ(registry.DatabasePath(), documentsDb());
        registry.Write(QStringLiteral("Setup"), QStringLiteral("Path"), QStringLiteral("/opt/x"));
    }
    EXPECT_FALSE(QFileInfo::exists(m_appData + QStringLiteral("/ZUB-Belegix")));
    // A usual umask of 022 would leave 0755 and 0644, so these modes are reached only if they are
    // set on purpose. Other users need write access to the folder too, because SQLite creates its
    // journal there.
    EXPECT_EQ(modeOf(documentsFolder()), mode_t(0777));
    EXPECT_EQ(modeOf(documentsDb()), mode_t(0666));

    RawDb raw(documentsDb());
    // SQLite keeps the text of the CREATE TABLE statement, so the comparison is literal and
    // includes the double spaces. Any change to the columns or even to the spacing fails here.
    EXPECT_EQ(
        raw.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'REGISTRY'")).toString(),
        QStringLiteral("CREATE TABLE REGISTRY ( [REGKEY] VARCHAR(250)  NULL, [NAME] VARCHAR(250)  NULL, "
                       "[STR_VALUE] VARCHAR(250)  NULL, [INT_VALUE] INTEGER  NULL, [FLOAT_VALUE] FLOAT  "
                       "NULL, [BOOL_VALUE] BOOLEAN  NULL)"));

    TZUBLocalRegistry again;
    EXPECT_EQ(again.DatabasePath(), documentsDb());
    EXPECT_EQ(again.Read(QStringLiteral("Setup"), QStringLiteral("Path"), QStringLiteral("?")),
              QStringLiteral("/opt/x"));
}

TEST_F(RegistryTest, ExistingDatabaseUnderCommonAppDataIsUsed)
{
    // Make a database under common application data (as an older installation did) by pointing the
    // documents folder there for a moment.
    qputenv("ZUB_FOLDER_COMMON_DOCUMENTS", QFile::encodeName(m_appData));
    {
        // With both variables naming the same folder, the file lands exactly where appDataDb()
        // points.
        TZUBLocalRegistry old;
        old.Write(QStringLiteral("k"), QStringLiteral("n"), 42);
    }
    qputenv("ZUB_FOLDER_COMMON_DOCUMENTS", QFile::encodeName(m_documents));

    // Both folders are now distinct again. The file under application data has to win, and the
    // documents folder must not even be created.
    TZUBLocalRegistry registry;
    EXPECT_EQ(registry.DatabasePath(), appDataDb());
    EXPECT_EQ(registry.Read(QStringLiteral("k"), QStringLiteral("n"), 0), 42);
    EXPECT_FALSE(QFileInfo::exists(m_documents));
}

// --- typed values, defaults and the NULL rule
// -----------------------------------------------------------------

TEST_F(RegistryTest, MissingEntryGivesEveryTypesDefault)
{
    TZUBLocalRegistry registry;
    const QString k = QStringLiteral("k"), n = QStringLiteral("n");
    EXPECT_EQ(registry.Read(k, n, QStringLiteral("dflt")), QStringLiteral("dflt"));
    // A string literal converts to bool more readily than to QString, so without an overload of
    // its own this call would pick the Boolean one and the comparison would not hold.
    EXPECT_EQ(registry.Read(k, n, "literal"), QStringLiteral("literal"));
    EXPECT_EQ(registry.Read(k, n, -7), -7);
    EXPECT_EQ(registry.Read(k, n, 2.5), 2.5);
    // Both defaults are tried, since a fixed answer would satisfy one of them.
    EXPECT_TRUE(registry.Read(k, n, true));
    EXPECT_FALSE(registry.Read(k, n, false));
}

TEST_F(RegistryTest, NullColumnOfAnExistingEntryGivesTheEmptyValueNotTheDefault)
{
    TZUBLocalRegistry registry;
    const QString k = QStringLiteral("k"), n = QStringLiteral("n");
    // Writing an integer fills INT_VALUE and leaves the row's other value columns NULL. The
    // defaults used below are not empty, zero or false, so one returned by mistake is noticed.
    registry.Write(k, n, 5);
    EXPECT_EQ(registry.Read(k, n, 0), 5);
    const QString textValue = registry.Read(k, n, QStringLiteral("x"));
    EXPECT_TRUE(textValue.isEmpty());
    // The result must be an empty text and not a null one; QString's comparison with == treats the
    // two as equal, hence the separate check.
    EXPECT_FALSE(textValue.isNull());
    EXPECT_EQ(registry.Read(k, n, 1.5), 0.0);
    EXPECT_FALSE(registry.Read(k, n, true));
}

TEST_F(RegistryTest, EachTypeRoundTripsInItsOwnColumnOfOneRow)
{
    TZUBLocalRegistry registry;
    const QString k = QStringLiteral("k"), n = QStringLiteral("n");
    // The default 1 is not among the values, so a value that was not stored cannot be mistaken for
    // it. The two limits cover the whole 32-bit range.
    for (const qint32 value : {0, -1, INT_MIN, INT_MAX}) {
        registry.Write(k, n, value);
        EXPECT_EQ(registry.Read(k, n, 1), value);
    }
    // Compared for exact equality: the column has to keep the full double, with no detour through
    // a rounded text.
    for (const double value : {-0.5, 1e300, 1e-300, 3.141592653589793}) {
        registry.Write(k, n, value);
        EXPECT_EQ(registry.Read(k, n, 9.0), value);
    }
    for (const bool value : {true, false, true}) {
        registry.Write(k, n, value);
        // The default is the opposite of the value just written, so falling back to it fails in
        // both directions.
        EXPECT_EQ(registry.Read(k, n, !value), value);
    }
    registry.Write(k, n, QStringLiteral("zweiter Text"));
    registry.Write(k, n, "dritter Text"); // a literal is a text, not a Boolean

    // One row, each column holding the last value of its type; Booleans are stored as 1 and 0.
    RawDb raw(registry.DatabasePath());
    EXPECT_EQ(raw.rows(k, n), 1);
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT STR_VALUE FROM REGISTRY")).toString(),
              QStringLiteral("dritter Text"));
    // INT_MAX was the last integer written; the doubles, Booleans and texts written afterwards
    // must not have touched this column.
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT INT_VALUE FROM REGISTRY")).toLongLong(), INT_MAX);
    // typeof tells a stored number from a text such as 'true', which the value alone would not
    // show as clearly.
    EXPECT_EQ(
        raw.scalar(QStringLiteral("SELECT typeof(BOOL_VALUE) || ':' || BOOL_VALUE FROM REGISTRY")).toString(),
        QStringLiteral("integer:1"));
    registry.Write(k, n, false);
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT BOOL_VALUE FROM REGISTRY")).toLongLong(), 0);
}

// --- keys, names and values are data, never SQL
// ---------------------------------------------------------------

TEST_F(RegistryTest, AnyTextIsStoredAndReadBackAsData)
{
    struct Entry
    {
        QString key, name, value;
    };
    // 304 characters, more than the 250 in the column declaration. SQLite does not enforce that
    // length, and the store must not cut the text either.
    const QString longText = QString(300, u'k') + QStringLiteral("Ende");
    const Entry entries[] = {
        {QStringLiteral("it's"), QStringLiteral("O'Brien"), QStringLiteral("'; DROP TABLE REGISTRY; --")},
        {QStringLiteral("a\"b"), QStringLiteral("x;y"), QStringLiteral("SELECT * FROM REGISTRY")},
        {QStringLiteral("' OR '1'='1"), QStringLiteral("' OR ''='"), QStringLiteral("1' OR '1'='1")},
        {longText, longText + u'n', longText + u'v'},
        {QStringLiteral(""), QStringLiteral(""), QStringLiteral("leerer Schlüssel")},
        {QStringLiteral("NULL"), QStringLiteral("null"), QStringLiteral("NULL")},
        {QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("\\")},
        {QStringLiteral("123"), QStringLiteral("0x10"), QStringLiteral("1e5")},
        {QStringLiteral("Grüße €"), QStringLiteral("名前"), QStringLiteral("Ünïcödé 😀\nzweite Zeile")},
        {QStringLiteral("Setup"), QStringLiteral("Name"), QStringLiteral("")},
    };
    TZUBLocalRegistry registry;
    // All writes come before the first read. Had one entry's key or name matched another's row,
    // the later write would have replaced the earlier value and the reads below would show it.
    for (const Entry& e : entries)
        registry.Write(e.key, e.name, e.value);
    for (const Entry& e : entries)
        EXPECT_EQ(registry.Read(e.key, e.name, QStringLiteral("<default>")), e.value) << text(e.key);

    // Nothing else was matched or changed: one row per entry, and the table is still there.
    RawDb raw(registry.DatabasePath());
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM REGISTRY")).toLongLong(),
              qlonglong(std::size(entries)));
    EXPECT_EQ(
        raw.scalar(QStringLiteral("SELECT STR_VALUE FROM REGISTRY WHERE REGKEY = ?"), {longText}).toString(),
        longText + u'v'); // not cut to the declared 250 characters

    // Keys and names compare exactly: no case folding, no wildcards, no trimming.
    EXPECT_EQ(registry.Read(QStringLiteral("SETUP"), QStringLiteral("Name"), QStringLiteral("<d>")),
              QStringLiteral("<d>"));
    EXPECT_EQ(registry.Read(QStringLiteral("%x"), QStringLiteral("_"), QStringLiteral("<d>")),
              QStringLiteral("<d>"));
    EXPECT_EQ(registry.Read(QStringLiteral(" it's"), QStringLiteral("O'Brien"), QStringLiteral("<d>")),
              QStringLiteral("<d>"));
}

TEST_F(RegistryTest, NullKeyAndNameMeanTheEmptyText)
{
    TZUBLocalRegistry registry;
    // Qt binds a null QString as SQL NULL, and REGKEY = NULL is true for no row. Unless the store
    // turns null into an empty text first, a written entry could not be found again and each write
    // would add another row.
    registry.Write(QString(), QString(), 3);
    EXPECT_EQ(registry.Read(QStringLiteral(""), QStringLiteral(""), -1), 3);
    registry.Write(QStringLiteral(""), QStringLiteral(""), 4);
    EXPECT_EQ(registry.Read(QString(), QString(), -1), 4);
    RawDb raw(registry.DatabasePath());
    // The write with null texts and the one with empty texts must have met in the same row.
    EXPECT_EQ(raw.rows(QStringLiteral(""), QStringLiteral("")), 1);
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM REGISTRY WHERE REGKEY IS NULL OR NAME IS NULL"))
                  .toLongLong(),
              0);
}

// --- several rows, deleting
// -----------------------------------------------------------------------------------

TEST_F(RegistryTest, SeveralRowsGiveTheDefaultWriteChangesTheFirstDeleteRemovesAll)
{
    TZUBLocalRegistry registry;
    const QString k = QStringLiteral("doppelt"), n = QStringLiteral("n");
    RawDb raw(registry.DatabasePath());
    // The duplicates are put in through the raw connection: k, n, k, n fill the four question
    // marks of two rows that differ only in their values.
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO REGISTRY (REGKEY, NAME, STR_VALUE, INT_VALUE) VALUES "
                                        "(?, ?, 'a', 1), (?, ?, 'b', 2)"),
                         {k, n, k, n}));

    // Two matching rows count as no clear answer, so neither "a" nor "b" may come back.
    EXPECT_EQ(registry.Read(k, n, QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(registry.Read(k, n, -1), -1);

    registry.Write(k, n, 7);
    // The subquery puts the values in row order before they are joined. The first row's 1 has
    // become 7 and the second still has its 2, hence "7,2".
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT group_concat(INT_VALUE, ',') FROM "
                                        "(SELECT INT_VALUE FROM REGISTRY ORDER BY rowid)"))
                  .toString(),
              QStringLiteral("7,2"));

    // Shares the name but not the key, so a deletion that compared only the name would take this
    // row too.
    registry.Write(QStringLiteral("andere"), n, 1);
    registry.Delete(k, n);
    EXPECT_EQ(raw.rows(k, n), 0);
    EXPECT_EQ(registry.Read(QStringLiteral("andere"), n, 0), 1);

    registry.Delete(QStringLiteral("gibt es nicht"), n); // nothing to delete is no error
    registry.Delete(k, n);
    // After the deletions the entry has to be added anew; a store still holding on to a removed
    // row would lose this write.
    registry.Write(k, n, QStringLiteral("neu"));
    EXPECT_EQ(registry.Read(k, n, QStringLiteral("d")), QStringLiteral("neu"));
}

// --- failures: what reaches the caller, and the selection statement afterwards
// ---------------------------------

TEST_F(RegistryTest, FailedStoreIsReportedAndLeavesNoLock)
{
    TZUBLocalRegistry registry;
    const QString k = QStringLiteral("k"), n = QStringLiteral("n");
    // With this row in place, a write to k has to be an UPDATE and one to k2 an INSERT, so each of
    // the two triggers is met by one write below.
    registry.Write(k, n, QStringLiteral("alt"));

    RawDb raw(registry.DatabasePath());
    ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TRIGGER no_insert BEFORE INSERT ON REGISTRY "
                                        "BEGIN SELECT RAISE(ABORT, 'insert refused'); END")));
    ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TRIGGER no_update BEFORE UPDATE ON REGISTRY "
                                        "BEGIN SELECT RAISE(ABORT, 'update refused'); END")));

    // A change that cannot be stored is not reported as done.
    const QString updateError = errorOf([&] { registry.Write(k, n, QStringLiteral("neu")); });
    EXPECT_TRUE(updateError.contains(QLatin1String("kann nicht in die Einstellungsdatenbank")))
        << text(updateError);
    EXPECT_TRUE(updateError.contains(QLatin1String("update refused"))) << text(updateError);
    const QString insertError = errorOf([&] { registry.Write(QStringLiteral("k2"), n, 5); });
    EXPECT_TRUE(insertError.contains(QLatin1String("insert refused"))) << text(insertError);
    // The refused update must have left the old text, and the refused insert no row at all.
    EXPECT_EQ(registry.Read(k, n, QStringLiteral("d")), QStringLiteral("alt"));
    EXPECT_EQ(registry.Read(QStringLiteral("k2"), n, -1), -1);

    // The failed write left no transaction open: another connection can write at once.
    ASSERT_TRUE(raw.exec(QStringLiteral("DROP TRIGGER no_insert")));
    ASSERT_TRUE(raw.exec(QStringLiteral("DROP TRIGGER no_update")));
    registry.Write(k, n, QStringLiteral("neu"));
    EXPECT_EQ(registry.Read(k, n, QStringLiteral("d")), QStringLiteral("neu"));
}

TEST_F(RegistryTest, FailedDeleteAndWriteLoginReportTheErrorAndRestoreTheSelection)
{
    TZUBLocalRegistry registry;
    const QString k = QStringLiteral("k"), n = QStringLiteral("n");
    registry.Write(k, n, QStringLiteral("wert"));
    RawDb raw(registry.DatabasePath());
    // The trigger below fires once per row to be deleted. This first login leaves rows behind, so
    // the second login has something to delete and runs into the refusal.
    registry.WriteLogin(QStringLiteral("App"), QStringLiteral("u"), QStringLiteral("alt"));
    ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TRIGGER no_delete BEFORE DELETE ON REGISTRY "
                                        "BEGIN SELECT RAISE(ABORT, 'delete refused'); END")));

    const QString deleteError = errorOf([&] { registry.Delete(k, n); });
    EXPECT_TRUE(deleteError.contains(QLatin1String("delete refused"))) << text(deleteError);
    // Reads and writes run the selection again (were the deletion still set, they would hit the trigger).
    EXPECT_EQ(registry.Read(k, n, QStringLiteral("d")), QStringLiteral("wert"));
    // Adds a new entry, which shows that the failed deletion left the store able to write as well
    // as read.
    registry.Write(k, QStringLiteral("n2"), 2);
    EXPECT_EQ(registry.Read(k, QStringLiteral("n2"), 0), 2);

    const QString password = QStringLiteral("Pa55wort!");
    const QString loginError =
        errorOf([&] { registry.WriteLogin(QStringLiteral("App"), QStringLiteral("u"), password); });
    EXPECT_TRUE(loginError.contains(QLatin1String("delete refused"))) << text(loginError);
    // Error messages can end up in logs or dialogs, so neither the password nor its scrambled form
    // may appear in them.
    EXPECT_FALSE(loginError.contains(password));
    EXPECT_FALSE(loginError.contains(HexEncodeString(password)));
    EXPECT_EQ(registry.Read(k, n, QStringLiteral("d")), QStringLiteral("wert"));

    // Dropping a trigger needs the write lock, so this also fails if the refused login left a
    // transaction open.
    ASSERT_TRUE(raw.exec(QStringLiteral("DROP TRIGGER no_delete")));
    registry.Delete(k, n);
    EXPECT_EQ(registry.Read(k, n, QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(RegistryTest, LockedDatabaseFailsClearlyAfterWaitingAndStaysIntact)
{
    // A wait of 200 ms instead of the default keeps the test short, since several calls below run
    // into the lock and use up the whole time.
    TZUBLocalRegistry registry(200);
    const QString k = QStringLiteral("k"), n = QStringLiteral("n");
    registry.Write(k, n, 1);
    RawDb other(registry.DatabasePath());

    // Another program is in the middle of a change: reading goes on, but a write reports the lock after
    // waiting instead of losing the value without a word.
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    ASSERT_TRUE(
        other.exec(QStringLiteral("INSERT INTO REGISTRY (REGKEY, NAME, INT_VALUE) VALUES ('x', 'y', 9)")));
    // BEGIN IMMEDIATE reserves writing for the other connection but still lets readers in. The
    // value read is the last committed one.
    EXPECT_EQ(registry.Read(k, n, 0), 1);
    QElapsedTimer clock;
    clock.start();
    const QString writeError = errorOf([&] { registry.Write(k, n, 2); });
    // The lower limit is a little below the 200 ms set above, to allow for coarse timing, yet far
    // above an immediate refusal.
    EXPECT_GE(clock.elapsed(), 150) << "gave up without waiting";
    EXPECT_TRUE(writeError.contains(QLatin1String("gesperrt"))) << text(writeError);
    EXPECT_TRUE(errorOf([&] { registry.Delete(k, n); }).contains(QLatin1String("gesperrt")));
    // Creating another store object on the locked file has to report the lock too, after the same
    // short wait.
    EXPECT_TRUE(createError(200).contains(QLatin1String("gesperrt")));
    ASSERT_TRUE(other.exec(QStringLiteral("COMMIT")));

    // Another program holds the database exclusively: reading fails clearly as well.
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    const QString readError = errorOf([&] { registry.Read(k, n, 0); });
    EXPECT_TRUE(readError.contains(QLatin1String("gesperrt"))) << text(readError);
    ASSERT_TRUE(other.exec(QStringLiteral("ROLLBACK")));

    // The refused write and deletion left 1 in place, and the other connection's committed row is
    // visible. The write after that shows that the store has recovered from the lock errors.
    EXPECT_EQ(registry.Read(k, n, 0), 1);
    EXPECT_EQ(registry.Read(QStringLiteral("x"), QStringLiteral("y"), 0), 9);
    registry.Write(k, n, 2);
    EXPECT_EQ(registry.Read(k, n, 0), 2);
    EXPECT_EQ(other.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// --- a database that cannot be used
// ----------------------------------------------------------------------------

TEST_F(RegistryTest, UnusableStoreGivesCreateAClearErrorAndKeepsTheFile)
{
    // Each case prepares the place of the database in its own way and names a part of the message
    // that tells its cause from the others.
    struct BadCase
    {
        const char* what;
        std::function<void()> prepare;
        QString expected; // part of the message
    };
    // 26 bytes repeated 200 times give 5200 bytes, well beyond the 100-byte header SQLite looks
    // at, so the file is judged by its content and not for being too short.
    const QByteArray garbage = QByteArray("Dies ist keine Datenbank.\n").repeated(200);
    const BadCase cases[] = {
        {"not a database",
         [&] {
             QDir().mkpath(documentsFolder());
             QFile file(documentsDb());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(garbage);
         },
         QStringLiteral("beschädigt oder keine SQLite-Datenbank")},
        {"a folder in place of the file", [&] { QDir().mkpath(documentsDb()); },
         QStringLiteral("konnte nicht geöffnet werden")},
        {"a file in place of the folder",
         [&] {
             QDir().mkpath(m_documents);
             QFile file(documentsFolder());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         QStringLiteral("konnte nicht angelegt werden")},
    };
    for (const BadCase& c : cases) {
        // Clears away what the previous case left, since each one needs a different thing at the
        // same path.
        QDir(m_documents).removeRecursively();
        c.prepare();
        const QString message = createError();
        EXPECT_TRUE(message.contains(c.expected)) << c.what << ": " << text(message);
        // The message must also name the place, written with the platform's own separators, so
        // that a user can find the file or folder.
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(m_documents)))
            << c.what << ": " << text(message);
    }

    // The file that is not a database is left exactly as it was.
    QDir(m_documents).removeRecursively();
    // Sets up the first case afresh, then compares the bytes after the failed attempt: a damaged
    // file may still be of use to someone, so it must not be replaced by a new database.
    cases[0].prepare();
    createError();
    QFile file(documentsDb());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage);
}

// A store this program may not write to: the file is write-protected, or the folder where SQLite keeps its
// journal is. Root writes to any file whatever its permissions, so under root the store is used by a second
// process that gives up root first (as the unprivileged "nobody"); it reports what it read and how each
// change ended.
TEST_F(RegistryTest, WriteProtectedStoreIsReadAndRefusesEveryChangeClearly)
{
    struct ProtectedCase
    {
        const char* what;
        QFileDevice::Permissions file;
        QFileDevice::Permissions folder;
    };
    constexpr auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    constexpr auto readWrite =
        readOnly | QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // On a folder the execute bits allow passing through to what is inside. A folder without them
    // would hide the database altogether, and the case would no longer be about writing.
    constexpr auto listable = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const ProtectedCase cases[] = {
        {"write-protected file", readOnly, readWrite | listable},
        {"write-protected folder", readWrite, readOnly | listable},
    };
    // QTemporaryDir makes a folder only its owner can enter. The child may run as another user and
    // has to get through it to reach the store.
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | listable));
    for (const ProtectedCase& c : cases) {
        QDir(m_documents).removeRecursively();
        {
            TZUBLocalRegistry registry;
            // The entries are made while writing is still allowed. The child expects exactly these
            // two, the number under "n" and the text under "t".
            registry.Write(QStringLiteral("k"), QStringLiteral("n"), 1);
            registry.Write(QStringLiteral("k"), QStringLiteral("t"), QStringLiteral("Text"));
        }
        // The bytes of the closed file, taken before protecting it, to show later that the refused
        // changes left no trace.
        const QByteArray before = [this] {
            QFile file(documentsDb());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        ASSERT_TRUE(QFile::setPermissions(documentsDb(), c.file));
        ASSERT_TRUE(QFile::setPermissions(documentsFolder(), c.folder));

        const QStringList lines = runProtectedChild(QStringLiteral("readonly"));
        // The permissions come back before any check that could leave the test. Otherwise the next
        // case, or the removal of the temporary folder, could fail on the protected folder.
        QFile::setPermissions(documentsFolder(), readWrite | listable);
        QFile::setPermissions(documentsDb(), readWrite);
        if (lines.contains(QStringLiteral("CHILD NODROP")))
            GTEST_SKIP() << "cannot give up root here";
        // Seven lines: the first READ at index 0, the four attempted changes at 1 to 4, the second
        // READ at 5 and DONE at 6. Fewer mean that the child stopped early.
        ASSERT_EQ(lines.size(), 7) << c.what << ": " << text(lines.join(u'|'));
        EXPECT_EQ(lines[0], QStringLiteral("CHILD READ 1 Text")) << c.what;
        for (int i = 1; i <= 4; ++i) {
            EXPECT_TRUE(lines[i].contains(QLatin1String(" FAILED "))) << c.what << ": " << text(lines[i]);
            // The message has to speak of write protection for the protected folder too, where the
            // database file itself is writable and only the journal cannot be made.
            EXPECT_TRUE(lines[i].contains(QStringLiteral("schreibgeschützt")))
                << c.what << ": " << text(lines[i]);
            EXPECT_TRUE(lines[i].contains(QDir::toNativeSeparators(documentsDb())))
                << c.what << ": " << text(lines[i]);
        }
        EXPECT_EQ(lines[5], QStringLiteral("CHILD READ 1 Text")) << c.what;
        QFile file(documentsDb());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << c.what;
        // A journal left behind would be taken by the next program to open the database as a sign
        // of an interrupted change.
        EXPECT_FALSE(QFileInfo::exists(documentsDb() + QStringLiteral("-journal"))) << c.what;
    }
}

// Where the store cannot be used at all, creating it fails and says why.
TEST_F(RegistryTest, WriteProtectedStoreThatCannotServeGivesCreateAClearError)
{
    struct BadCase
    {
        const char* what;
        std::function<void()> prepare;
        QString expected; // part of the message
    };
    constexpr auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    constexpr auto listable = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const BadCase cases[] = {
        {"write-protected empty file, so no table",
         [&] {
             QDir().mkpath(documentsFolder());
             QFile file(documentsDb());
             // Opening for writing and closing again leaves a file of zero bytes. SQLite accepts
             // that as an empty database, so the trouble starts only when the table has to be
             // created.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.close();
             ASSERT_TRUE(QFile::setPermissions(documentsDb(), readOnly));
         },
         QStringLiteral("schreibgeschützt")},
        {"store folder missing in a write-protected folder",
         [&] {
             QDir().mkpath(m_documents);
             // The folder can still be entered and listed, but nothing can be made in it, so the
             // failure lies in creating the store's own folder.
             ASSERT_TRUE(QFile::setPermissions(m_documents, readOnly | listable));
         },
         QStringLiteral("konnte nicht angelegt werden")},
    };
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | listable));
    for (const BadCase& c : cases) {
        QDir(m_documents).removeRecursively();
        c.prepare();
        const QStringList lines = runProtectedChild(QStringLiteral("create"));
        // The second case took away the right to write here. It is given back before the checks so
        // that the folder can be cleared afterwards.
        QFile::setPermissions(m_documents, QFile::permissions(m_documents) | QFileDevice::WriteOwner);
        if (lines.contains(QStringLiteral("CHILD NODROP")))
            GTEST_SKIP() << "cannot give up root here";
        // Exactly one line is expected, since the child prints either OK or one error. A crash
        // without a word would give none.
        ASSERT_EQ(lines.size(), 1) << c.what << ": " << text(lines.join(u'|'));
        EXPECT_TRUE(lines[0].startsWith(QLatin1String("CHILD ERROR"))) << c.what << ": " << text(lines[0]);
        EXPECT_TRUE(lines[0].contains(c.expected)) << c.what << ": " << text(lines[0]);
        EXPECT_TRUE(lines[0].contains(QDir::toNativeSeparators(m_documents)))
            << c.what << ": " << text(lines[0]);
    }
}

// --- several users of one file
// ------------------------------------------------------------------------------------

TEST_F(RegistryTest, TwoStoreObjectsShareOneFile)
{
    // Static because qInstallMessageHandler takes a plain function pointer, so the lambda cannot
    // capture anything. It therefore outlives one run of the test and is cleared first.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings << msg;
        });

    {
        // Held by a pointer so that it can be destroyed while the second store is still in use.
        auto first = std::make_unique<TZUBLocalRegistry>();
        TZUBLocalRegistry second;
        const QString k = QStringLiteral("k"), n = QStringLiteral("n");
        first->Write(k, n, QStringLiteral("eins"));
        EXPECT_EQ(second.Read(k, n, QStringLiteral("d")), QStringLiteral("eins"));
        second.Write(k, n, QStringLiteral("zwei"));
        EXPECT_EQ(first->Read(k, n, QStringLiteral("d")), QStringLiteral("zwei"));
        first->Delete(k, n);
        EXPECT_EQ(second.Read(k, n, QStringLiteral("d")), QStringLiteral("d"));
        // If both objects shared one Qt connection name, closing the first would take the
        // connection away from the second, and the next write would fail.
        first.reset(); // the other one goes on working
        second.Write(k, n, 3);
        EXPECT_EQ(second.Read(k, n, 0), 3);
    }
    // Restored only after both stores are gone, so that warnings Qt gives while connections are
    // closed and removed are caught as well.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << text(warnings.join(u'\n'));
    // Each store must have removed its own connection; one left over would stay in Qt's global
    // table until the program ends.
    EXPECT_TRUE(QSqlDatabase::connectionNames().filter(QStringLiteral("zub_localregistry")).isEmpty());
}

TEST_F(RegistryTest, SecondProcessWritesWhileThisOneReadsAndWrites)
{
    constexpr int count = 80;
    TZUBLocalRegistry registry;
    std::unique_ptr<QProcess> child(startChild(QStringLiteral("writer"), count));
    ASSERT_TRUE(child->waitForStarted());
    QStringList lines;
    waitForChildLine(*child, QStringLiteral("READY"), lines);
    // Nothing but READY may have arrived; a child that failed to open the store has sent an error
    // line or nothing, and the race is not started.
    ASSERT_EQ(lines, QStringList{QStringLiteral("CHILD READY")});
    child->write("GO\n");
    // No event loop runs here, so the bytes have to be pushed out explicitly before this thread
    // turns to its own writing.
    child->waitForBytesWritten();

    QString failure;
    // Mirrors the child's loop with the roles swapped. It stops at the first error, so the message
    // reported is the one that started the trouble.
    for (int i = 0; i < count && failure.isEmpty(); ++i) {
        failure = errorOf([&] {
            registry.Write(QStringLiteral("parent"), QStringLiteral("entry%1").arg(i), i);
            registry.Write(QStringLiteral("shared"), QStringLiteral("n%1").arg(i),
                           QStringLiteral("parent%1").arg(i));
            registry.Read(QStringLiteral("child"), QStringLiteral("entry%1").arg(i), -1);
        });
        QThread::msleep(kPauseMs);
    }
    EXPECT_TRUE(failure.isEmpty()) << text(failure);

    // New lines are added to those already collected, so the READY line stays at the front and the
    // last line tells how the child ended.
    waitForChildLine(*child, QStringLiteral("DONE"), lines, 120000);
    child->closeWriteChannel();
    ASSERT_TRUE(child->waitForFinished(120000));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("CHILD DONE")) << text(lines.join(u'|'));

    // Every entry of both processes must have arrived with its own number; -1 would mean that a
    // write was lost without an error.
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(registry.Read(QStringLiteral("child"), QStringLiteral("entry%1").arg(i), -1), i);
        EXPECT_EQ(registry.Read(QStringLiteral("parent"), QStringLiteral("entry%1").arg(i), -1), i);
    }
    // Both processes added the same new entries at about the same time: still one row each.
    RawDb raw(registry.DatabasePath());
    // Both sides wrote n0 to n79 under "shared". 80 rows show that looking for an entry and adding
    // it happen under one lock; otherwise both could find nothing and each add a row, up to 160 in
    // all.
    EXPECT_EQ(
        raw.scalar(QStringLiteral("SELECT COUNT(*) FROM REGISTRY WHERE REGKEY = 'shared'")).toLongLong(),
        count);
    // Searches the whole table for a key and name that occur more than once, so the entries only
    // one process wrote are covered as well.
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM REGISTRY GROUP BY REGKEY, NAME "
                                        "HAVING COUNT(*) > 1)"))
                  .toLongLong(),
              0);
    EXPECT_EQ(raw.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// --- login records
// ------------------------------------------------------------------------------------------------

TEST_F(RegistryTest, WriteLoginKeepsOneUserRowAndOneOrNoPasswordRow)
{
    // Login keys carry the user, the machine and the installation path, so several of them can
    // share one database without meeting. The application is not part of the key but serves as the
    // entry's name.
    const QString suffix = TJELBase::GetWinUserName() + u'_' + TJELBase::GetMachineName() + u'_' +
                           TJELBase::GetInstallPathName();
    const QString userKey = QStringLiteral("LOGIN_USER_") + suffix;
    const QString passKey = QStringLiteral("LOGIN_PASS_") + suffix;
    const QString app = QStringLiteral("Belegix");

    TZUBLocalRegistry registry;
    RawDb raw(registry.DatabasePath());
    // Uses the same two keys under another name, ready to show at the end that later logins leave
    // it alone.
    registry.WriteLogin(QStringLiteral("Andere App"), QStringLiteral("bert"), QStringLiteral("x"));

    registry.WriteLogin(app, QStringLiteral("anna"), QStringLiteral("geheim"));
    // Repeating the same login must replace the rows and not add to them; the two counts below
    // would otherwise be 2.
    registry.WriteLogin(app, QStringLiteral("anna"), QStringLiteral("geheim"));
    EXPECT_EQ(registry.Read(userKey, app, QStringLiteral("d")), QStringLiteral("anna"));
    // The scrambled form other programs of the product read.
    EXPECT_EQ(registry.Read(passKey, app, QStringLiteral("d")), QStringLiteral("9C969A95DFCF"));
    EXPECT_EQ(raw.rows(userKey, app), 1);
    EXPECT_EQ(raw.rows(passKey, app), 1);
    // Looks through all rows for the plain password, which must not be stored under any key.
    EXPECT_EQ(
        raw.scalar(QStringLiteral("SELECT COUNT(*) FROM REGISTRY WHERE STR_VALUE = 'geheim'")).toLongLong(),
        0);

    // A login without a password replaces the user's name and removes the password row, so that
    // the old password does not stay behind for the new user.
    registry.WriteLogin(app, QStringLiteral("anna2"), QString());
    EXPECT_EQ(registry.Read(userKey, app, QStringLiteral("d")), QStringLiteral("anna2"));
    EXPECT_EQ(raw.rows(userKey, app), 1);
    EXPECT_EQ(raw.rows(passKey, app), 0);

    // Another application's login is left alone.
    EXPECT_EQ(registry.Read(userKey, QStringLiteral("Andere App"), QStringLiteral("d")),
              QStringLiteral("bert"));
    EXPECT_EQ(registry.Read(passKey, QStringLiteral("Andere App"), QStringLiteral("d")),
              HexEncodeString(QStringLiteral("x")));
}

} // namespace
