#include "zub/zub_localregistry.h"

#include "JEL/base/JELBase.h"
#include "platform/exception.h"
#include "platform/special_folders.h"
#include "zub/zub_functions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <atomic>

namespace {

const QString kStoreFolderName = QStringLiteral("ZUB-Belegix");
const QString kDatabaseFileName = QStringLiteral("registry.zub");

const QString kCreateTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS REGISTRY ( [REGKEY] VARCHAR(250)  NULL, [NAME] VARCHAR(250)  NULL, "
    "[STR_VALUE] VARCHAR(250)  NULL, [INT_VALUE] INTEGER  NULL, [FLOAT_VALUE] FLOAT  NULL, "
    "[BOOL_VALUE] BOOLEAN  NULL)");
const QString kSelection = QStringLiteral("SELECT * FROM REGISTRY WHERE REGKEY = :KEY AND NAME = :NAME");
const QString kDeletion = QStringLiteral("DELETE FROM REGISTRY WHERE REGKEY = :KEY AND NAME = :NAME");

// A write takes the database's write lock before it looks for the entry, so that two connections cannot both
// find no row and both add one.
const QString kBeginWrite = QStringLiteral("BEGIN IMMEDIATE");
const QString kCommit = QStringLiteral("COMMIT");
const QString kRollback = QStringLiteral("ROLLBACK");

// The value columns. Their names are fixed here, never taken from a caller.
QString columnName(int column)
{
    static const char* const names[] = {"STR_VALUE", "INT_VALUE", "FLOAT_VALUE", "BOOL_VALUE"};
    return QString::fromLatin1(names[column]);
}

// Changes the first row that the selection returns (without ORDER BY both scan the table in rowid order).
QString updateStatement(int column)
{
    return QStringLiteral("UPDATE REGISTRY SET %1 = :VALUE WHERE rowid = "
                          "(SELECT rowid FROM REGISTRY WHERE REGKEY = :KEY AND NAME = :NAME LIMIT 1)")
        .arg(columnName(column));
}

QString insertStatement(int column)
{
    return QStringLiteral("INSERT INTO REGISTRY (REGKEY, NAME, %1) VALUES (:KEY, :NAME, :VALUE)")
        .arg(columnName(column));
}

// Qt binds a null QString as SQL NULL, which equals nothing; keys, names and texts are always real text.
QVariant textParameter(const QString& text)
{
    return text.isNull() ? QVariant(QString(0, QChar())) : QVariant(text);
}

std::atomic<quint64> g_connectionCounter{0};

// The German explanation of an SQLite result code, as far as the user can do something about it.
QString explain(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xFF; // primary code of an extended one
    QString reason;
    if (ok) {
        switch (code) {
        case 5: // SQLITE_BUSY
        case 6: // SQLITE_LOCKED
            reason = QStringLiteral("die Datenbank ist durch ein anderes Programm gesperrt");
            break;
        case 8: // SQLITE_READONLY
            reason = QStringLiteral("die Datenbank ist schreibgeschützt");
            break;
        case 11: // SQLITE_CORRUPT
        case 26: // SQLITE_NOTADB
            reason = QStringLiteral("die Datei ist beschädigt oder keine SQLite-Datenbank");
            break;
        case 14: // SQLITE_CANTOPEN
            reason = QStringLiteral("die Datei kann nicht geöffnet werden");
            break;
        case 13: // SQLITE_FULL
            reason = QStringLiteral("der Datenträger ist voll");
            break;
        default:
            break;
        }
    }
    QString detail = error.databaseText().trimmed();
    if (detail.isEmpty())
        detail = error.text().trimmed();
    if (reason.isEmpty())
        return detail;
    return detail.isEmpty() ? reason : QStringLiteral("%1 (%2)").arg(reason, detail);
}

[[noreturn]] void fail(const QString& what, const QSqlError& error)
{
    throw platform::Exception(QStringLiteral("%1: %2.").arg(what, explain(error)));
}

// SQLITE_READONLY with any of its extended codes: the file, or the folder where SQLite keeps its journal,
// may not be written by this program.
bool isWriteProtection(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xFF) == 8;
}

// Permissions of what the store makes: the store folder and the database file are open to every local user,
// so that any user's program can read and write the settings and SQLite can create and remove its journal
// ("registry.zub-journal", which it gives the database file's permissions) next to the file. Nothing is
// executable, and no set-id bits are set. The sticky bit is left off on purpose: with it, a journal left
// behind by one user's crashed program could not be removed by another user's program, which would keep
// the shared settings unusable until the first user came back. Parent folders made on the way get the usual
// rwxr-xr-x.
constexpr QFileDevice::Permissions kAllUsersFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
    QFileDevice::ExeOther;
constexpr QFileDevice::Permissions kAllUsersFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ReadOther | QFileDevice::WriteOther;
constexpr QFileDevice::Permissions kParentFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// The folder of registry.zub: an existing database under common application data is kept in use; every new
// one is made under common documents.
QString storeFolder()
{
    const QString appData = platform::specialFolderPath(platform::SpecialFolder::CommonAppData);
    if (!appData.isEmpty()) {
        const QString folder = QDir(appData).filePath(kStoreFolderName);
        const QFileInfo existing(QDir(folder).filePath(kDatabaseFileName));
        if (existing.exists() && !existing.isDir())
            return folder;
    }
    const QString documents = platform::specialFolderPath(platform::SpecialFolder::CommonDocuments);
    if (documents.isEmpty())
        throw platform::Exception(
            QStringLiteral("Der gemeinsame Dokumentenordner des Computers ist nicht "
                           "bekannt; die Einstellungsdatenbank kann nicht angelegt werden."));
    return QDir(documents).filePath(kStoreFolderName);
}

// Creates the folder with its missing parents; the folders made here get their permissions set explicitly,
// whatever the process's umask.
void makeFolder(const QString& folder)
{
    QStringList missing;
    for (QString path = QDir::cleanPath(folder); !QFileInfo::exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    if (missing.isEmpty() && QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw platform::Exception(
            QStringLiteral("Der Ordner \"%1\" für die Einstellungsdatenbank konnte nicht angelegt werden.")
                .arg(QDir::toNativeSeparators(folder)));
    for (const QString& made : std::as_const(missing))
        QFile::setPermissions(made, made == missing.last() ? kAllUsersFolder : kParentFolder);
}

// Makes an empty database file open to every local user, unless one is there already (SQLite treats an empty
// file as a new database). Losing the race against another program that makes it at the same moment is fine.
void makeDatabaseFile(const QString& path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.close();
        file.setPermissions(kAllUsersFile);
        return;
    }
    if (!QFileInfo::exists(path))
        throw platform::Exception(
            QStringLiteral("Die Einstellungsdatenbank \"%1\" konnte nicht angelegt werden: %2.")
                .arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace

TZUBLocalRegistry::TZUBLocalRegistry(int busyTimeoutMs)
{
    try {
        Connect(busyTimeoutMs);
    } catch (...) {
        Release();
        throw;
    }
}

TZUBLocalRegistry::~TZUBLocalRegistry()
{
    Release();
}

void TZUBLocalRegistry::Connect(int busyTimeoutMs)
{
    const QString folder = storeFolder();
    makeFolder(folder);
    FDatabasePath = QDir(folder).filePath(kDatabaseFileName);
    makeDatabaseFile(FDatabasePath);
    const QString where = QDir::toNativeSeparators(FDatabasePath);

    FConnectionName = QStringLiteral("zub_localregistry_%1").arg(g_connectionCounter.fetch_add(1));
    FConnection =
        std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName));
    if (!FConnection->isValid())
        throw platform::Exception(QStringLiteral("Der SQLite-Treiber für die Einstellungsdatenbank ist nicht "
                                                 "verfügbar."));
    FConnection->setDatabaseName(FDatabasePath);
    FConnection->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qMax(0, busyTimeoutMs)));
    if (!FConnection->open())
        fail(QStringLiteral("Die Einstellungsdatenbank \"%1\" konnte nicht geöffnet werden").arg(where),
             FConnection->lastError());

    FQuery = std::make_unique<QSqlQuery>(*FConnection);
    FQuery->setForwardOnly(true);

    // The table is made inside a write transaction, which also shows whether this program may write to the
    // file: a file that is locked beyond the time-out or not a database is reported here rather than at the
    // first read or write.
    const QString cannotUse =
        QStringLiteral("Die Einstellungsdatenbank \"%1\" kann nicht verwendet werden").arg(where);
    if (!FQuery->exec(kBeginWrite))
        fail(cannotUse, FQuery->lastError());
    // SQLite opens a write-protected file read-only without a word, and creating a table that exists writes
    // nothing; writing the user version back unchanged tells whether the store can be written.
    bool ok =
        FQuery->exec(kCreateTable) && FQuery->exec(QStringLiteral("PRAGMA user_version")) && FQuery->next();
    if (ok) {
        const qlonglong userVersion = FQuery->value(0).toLongLong();
        FQuery->finish();
        ok = FQuery->exec(QStringLiteral("PRAGMA user_version = %1").arg(userVersion));
    }
    QSqlError writeProtection;
    if (!ok) {
        const QSqlError error = FQuery->lastError();
        FQuery->finish();
        FQuery->exec(kRollback);
        // A write-protected store (the file or its folder) still serves its settings: reads work, and every
        // change fails with the "schreibgeschützt" error.
        if (!isWriteProtection(error))
            fail(cannotUse, error);
        writeProtection = error;
    } else if (!FQuery->exec(kCommit)) {
        const QSqlError error = FQuery->lastError();
        FQuery->exec(kRollback);
        fail(cannotUse, error);
    }

    // A write-protected file without the table cannot be read either; the protection is the reason.
    if (!FQuery->prepare(kSelection))
        fail(cannotUse, writeProtection.isValid() ? writeProtection : FQuery->lastError());
}

void TZUBLocalRegistry::Release() noexcept
{
    // The query and every copy of the connection must be gone before the connection name is removed.
    if (FQuery) {
        FQuery->finish();
        FQuery.reset();
    }
    if (FConnection) {
        FConnection->close();
        FConnection.reset();
    }
    if (!FConnectionName.isEmpty()) {
        QSqlDatabase::removeDatabase(FConnectionName);
        FConnectionName.clear();
    }
}

void TZUBLocalRegistry::OpenEntry(const QString& Key, const QString& Name)
{
    FQuery->bindValue(QStringLiteral(":KEY"), textParameter(Key));
    FQuery->bindValue(QStringLiteral(":NAME"), textParameter(Name));
    if (!FQuery->exec())
        fail(QStringLiteral("Der Eintrag \"%1\" unter \"%2\" der Einstellungsdatenbank \"%3\" konnte nicht "
                            "gelesen werden")
                 .arg(Name, Key, QDir::toNativeSeparators(FDatabasePath)),
             FQuery->lastError());
}

QVariant TZUBLocalRegistry::ReadColumn(const QString& Key, const QString& Name, Column column)
{
    OpenEntry(Key, Name);
    auto close = qScopeGuard([this] { FQuery->finish(); });

    QVariant value;
    bool rowFound = FQuery->next();
    if (rowFound) {
        value = FQuery->value(columnName(int(column)));
        if (value.isNull())
            value = QVariant(QString()); // a NULL column still marks an existing entry
        if (FQuery->next())
            return QVariant(); // several rows: no single answer
    }
    if (FQuery->lastError().isValid())
        fail(QStringLiteral("Der Eintrag \"%1\" unter \"%2\" der Einstellungsdatenbank \"%3\" konnte nicht "
                            "gelesen werden")
                 .arg(Name, Key, QDir::toNativeSeparators(FDatabasePath)),
             FQuery->lastError());
    return rowFound ? value : QVariant();
}

QString TZUBLocalRegistry::Read(const QString& Key, const QString& Name, const QString& Default)
{
    const QVariant value = ReadColumn(Key, Name, Column::Text);
    if (!value.isValid())
        return Default;
    QString text = value.toString();
    return text.isNull() ? QString(0, QChar()) : text;
}

qint32 TZUBLocalRegistry::Read(const QString& Key, const QString& Name, qint32 Default)
{
    const QVariant value = ReadColumn(Key, Name, Column::Integer);
    return value.isValid() ? value.toInt() : Default;
}

double TZUBLocalRegistry::Read(const QString& Key, const QString& Name, double Default)
{
    const QVariant value = ReadColumn(Key, Name, Column::Float);
    return value.isValid() ? value.toDouble() : Default;
}

bool TZUBLocalRegistry::ReadBool(const QString& Key, const QString& Name, bool Default)
{
    const QVariant value = ReadColumn(Key, Name, Column::Boolean);
    return value.isValid() ? value.toBool() : Default;
}

void TZUBLocalRegistry::WriteColumn(const QString& Key, const QString& Name, Column column,
                                    const QVariant& value)
{
    const QString cannotStore =
        QStringLiteral("Der Eintrag \"%1\" unter \"%2\" kann nicht in die Einstellungsdatenbank \"%3\" "
                       "geschrieben werden")
            .arg(Name, Key, QDir::toNativeSeparators(FDatabasePath));

    // Every failure reaches the caller, who would otherwise take the value for stored; the transaction is
    // rolled back, so the database stays as it was.
    QSqlQuery transaction(*FConnection);
    if (!transaction.exec(kBeginWrite))
        fail(cannotStore, transaction.lastError());
    bool committed = false;
    auto close = qScopeGuard([&] {
        FQuery->finish();
        if (!committed)
            transaction.exec(kRollback);
    });

    OpenEntry(Key, Name);
    const bool rowFound = FQuery->next();
    if (!rowFound && FQuery->lastError().isValid())
        fail(QStringLiteral("Der Eintrag \"%1\" unter \"%2\" der Einstellungsdatenbank \"%3\" konnte nicht "
                            "gelesen werden")
                 .arg(Name, Key, QDir::toNativeSeparators(FDatabasePath)),
             FQuery->lastError());
    FQuery->finish();

    // Storing the change (fails on a write-protected store, a full disk, ...).
    QSqlQuery store(*FConnection);
    if (!store.prepare(rowFound ? updateStatement(int(column)) : insertStatement(int(column))))
        fail(cannotStore, store.lastError());
    store.bindValue(QStringLiteral(":KEY"), textParameter(Key));
    store.bindValue(QStringLiteral(":NAME"), textParameter(Name));
    store.bindValue(QStringLiteral(":VALUE"), value);
    if (!store.exec()) {
        const QSqlError error = store.lastError();
        store.finish();
        fail(cannotStore, error);
    }
    store.finish();
    committed = transaction.exec(kCommit);
    if (!committed)
        fail(cannotStore, transaction.lastError());
}

void TZUBLocalRegistry::Write(const QString& Key, const QString& Name, const QString& Value)
{
    WriteColumn(Key, Name, Column::Text, textParameter(Value));
}

void TZUBLocalRegistry::Write(const QString& Key, const QString& Name, qint32 Value)
{
    WriteColumn(Key, Name, Column::Integer, QVariant(Value));
}

void TZUBLocalRegistry::Write(const QString& Key, const QString& Name, double Value)
{
    WriteColumn(Key, Name, Column::Float, QVariant(Value));
}

void TZUBLocalRegistry::WriteBool(const QString& Key, const QString& Name, bool Value)
{
    WriteColumn(Key, Name, Column::Boolean, QVariant(Value ? 1 : 0));
}

void TZUBLocalRegistry::RunDeletion(const QString& Key, const QString& Name)
{
    FQuery->bindValue(QStringLiteral(":KEY"), textParameter(Key));
    FQuery->bindValue(QStringLiteral(":NAME"), textParameter(Name));
    const bool ok = FQuery->exec();
    const QSqlError error = FQuery->lastError();
    FQuery->finish();
    if (!ok)
        fail(QStringLiteral("Der Eintrag \"%1\" unter \"%2\" der Einstellungsdatenbank \"%3\" konnte nicht "
                            "gelöscht werden")
                 .arg(Name, Key, QDir::toNativeSeparators(FDatabasePath)),
             error);
}

void TZUBLocalRegistry::Delete(const QString& Key, const QString& Name)
{
    const QString remembered = FQuery->lastQuery();
    auto restore = qScopeGuard([&] { FQuery->prepare(remembered); });
    if (!FQuery->prepare(kDeletion))
        fail(QStringLiteral("Der Eintrag \"%1\" unter \"%2\" der Einstellungsdatenbank \"%3\" konnte nicht "
                            "gelöscht werden")
                 .arg(Name, Key, QDir::toNativeSeparators(FDatabasePath)),
             FQuery->lastError());
    RunDeletion(Key, Name);
}

void TZUBLocalRegistry::WriteLogin(const QString& App, const QString& User, const QString& Pass)
{
    const QString scrambled = HexEncodeString(Pass);
    const QString suffix = TJELBase::GetWinUserName() + u'_' + TJELBase::GetMachineName() + u'_' +
                           TJELBase::GetInstallPathName();
    const QString userKey = QStringLiteral("LOGIN_USER_") + suffix;
    const QString passKey = QStringLiteral("LOGIN_PASS_") + suffix;

    {
        auto selectionAgain = qScopeGuard([this] { FQuery->prepare(kSelection); });
        if (!FQuery->prepare(kDeletion))
            fail(QStringLiteral("Die Anmeldung für \"%1\" konnte in der Einstellungsdatenbank \"%2\" nicht "
                                "gelöscht werden")
                     .arg(App, QDir::toNativeSeparators(FDatabasePath)),
                 FQuery->lastError());
        RunDeletion(userKey, App);
        RunDeletion(passKey, App);
    }

    Write(userKey, App, User);
    if (!Pass.isEmpty())
        Write(passKey, App, scrambled);
}
