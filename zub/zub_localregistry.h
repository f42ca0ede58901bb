#pragma once

#include <QString>

#include <concepts>
#include <memory>

class QSqlDatabase;
class QSqlQuery;
class QVariant;

// TZUBLocalRegistry: typed key/value settings that belong to this computer, kept in the table REGISTRY of the
// SQLite file "registry.zub", which every local user shares.
//
// Where the file lies: an existing registry.zub in "<common application data>/ZUB-Belegix" is used; otherwise
// the store lives in "<common documents>/ZUB-Belegix", created on first use (see TZUBLocalRegistry()).
//
// An entry is the row whose REGKEY and NAME equal the key and name (exact, case-sensitive text comparison).
// Each value type has its own column (text STR_VALUE, integer INT_VALUE, double FLOAT_VALUE, Boolean
// BOOL_VALUE as 0 or 1); writing one type leaves the other columns of the row alone. Keys, names and values
// are always bound as parameters, so any text (quotes, semicolons, SQL, empty) is stored as plain data.
// A null QString key or name means the empty text.
//
// Several store objects and several programs may use one file at the same time: SQLite's file locks
// serialise their changes, and an operation that meets a lock waits for it up to the busy time-out before
// it fails with a platform::Exception.
//
// One object is not safe for use from several threads at once (all operations share one query), and, as
// every Qt SQL connection, it must be used in the thread that created it.
class TZUBLocalRegistry
{
public:
    // How long an operation waits for a lock held by another connection before it gives up.
    static constexpr int DefaultBusyTimeoutMs = 5000;

    // Finds or creates the database and its table. A folder or file made here is opened to every local user
    // (see the .cpp). A write-protected store (the file, or the folder SQLite keeps its journal in) is opened
    // for reading: its settings can be read, and every Write, Delete and WriteLogin fails with an error that
    // says "schreibgeschützt". Throws platform::Exception when the folder cannot be found or made, or the
    // database cannot be created or opened (locked beyond the time-out, corrupt, not a database, or
    // write-protected without the table).
    explicit TZUBLocalRegistry(int busyTimeoutMs = DefaultBusyTimeoutMs);
    ~TZUBLocalRegistry();

    TZUBLocalRegistry(const TZUBLocalRegistry&) = delete;
    TZUBLocalRegistry& operator=(const TZUBLocalRegistry&) = delete;

    // The value of the entry, or Default when no row or several rows match. A matching row whose column for
    // the type is NULL gives the type's empty value ("", 0, 0.0, false), not Default.
    // Throws platform::Exception when the selection cannot be run.
    QString Read(const QString& Key, const QString& Name, const QString& Default);
    QString Read(const QString& Key, const QString& Name, const char* Default)
    {
        return Read(Key, Name, QString::fromUtf8(Default));
    }
    qint32 Read(const QString& Key, const QString& Name, qint32 Default);
    double Read(const QString& Key, const QString& Name, double Default);
    // Only a real bool picks this overload: a pointer or a text literal never turns into a Boolean here.
    template <std::same_as<bool> B> bool Read(const QString& Key, const QString& Name, B Default)
    {
        return ReadBool(Key, Name, Default);
    }

    // Sets the entry's column for the type to Value: in the first matching row, or in a new row when none
    // matches. Throws platform::Exception when the value cannot be stored (the database stays locked, is
    // write-protected, the disk is full, ...); the database is then left as it was.
    void Write(const QString& Key, const QString& Name, const QString& Value);
    void Write(const QString& Key, const QString& Name, const char* Value)
    {
        Write(Key, Name, QString::fromUtf8(Value));
    }
    void Write(const QString& Key, const QString& Name, qint32 Value);
    void Write(const QString& Key, const QString& Name, double Value);
    template <std::same_as<bool> B> void Write(const QString& Key, const QString& Name, B Value)
    {
        WriteBool(Key, Name, Value);
    }

    // Removes every row of the entry; a missing entry is no error. Throws platform::Exception on failure.
    void Delete(const QString& Key, const QString& Name);

    // Stores the login of application App for the current user, computer and program folder: User as text
    // under "LOGIN_USER_<user>_<computer>_<program folder>", and Pass, scrambled with HexEncodeString and the
    // default key phrase, under "LOGIN_PASS_<...>", both with the name App. Earlier records are removed
    // first, so an empty Pass leaves no password record. Throws platform::Exception when a removal fails.
    void WriteLogin(const QString& App, const QString& User, const QString& Pass);

    // The full path of the database file in use.
    const QString& DatabasePath() const { return FDatabasePath; }

private:
    enum class Column { Text, Integer, Float, Boolean };

    bool ReadBool(const QString& Key, const QString& Name, bool Default);
    void WriteBool(const QString& Key, const QString& Name, bool Value);

    // Binds Key and Name and runs the query's current statement (between operations: the selection).
    void OpenEntry(const QString& Key, const QString& Name);
    // The column of the single matching row, or an invalid QVariant when no row or several rows match.
    QVariant ReadColumn(const QString& Key, const QString& Name, Column column);
    void WriteColumn(const QString& Key, const QString& Name, Column column, const QVariant& value);
    // Runs the deletion statement, which the query must hold, for one entry.
    void RunDeletion(const QString& Key, const QString& Name);

    void Connect(int busyTimeoutMs);
    void Release() noexcept;

    QString FDatabasePath;
    QString FConnectionName;
    std::unique_ptr<QSqlDatabase> FConnection;
    std::unique_ptr<QSqlQuery> FQuery;
};
