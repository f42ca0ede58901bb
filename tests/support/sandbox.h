#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

// A temporary installation for tests: an updater folder, a local application data folder and
// helpers to write and read the files in them. Everything is removed with the object.
class Sandbox
{
public:
    Sandbox();

    QString root() const { return m_dir.path(); }
    QString updaterFolder() const { return m_dir.path() + QStringLiteral("/Rechnung/"); }
    QString localAppData() const { return m_dir.path() + QStringLiteral("/appdata"); }
    QString catalogueFolder() const { return localAppData() + QStringLiteral("/ZUB-BELEGIX/"); }
    // Where the window's tests append the log of a run.
    QString runLog() const { return m_dir.path() + QStringLiteral("/state/zub_zev15/update.log"); }

    // Writes a file, creating its folders.
    static void write(const QString& path, const QByteArray& content);
    // The same with the file's modification time set: nginx's validators (time and size) then tell
    // apart files of one length written within the same second.
    static void writeAt(const QString& path, const QByteArray& content, const QDateTime& time);
    static QByteArray read(const QString& path);
    static bool exists(const QString& path);

    // The catalogue copies: the one in the catalogue folder drives the list, the one in the
    // updater folder gives the target folders.
    void writeCatalogue(const QByteArray& content) const;
    void writeUpdaterCatalogue(const QByteArray& content) const;
    void writeSettings(const QByteArray& content) const
    {
        write(updaterFolder() + QStringLiteral("ZUB15.cfg"), content);
    }
    QByteArray settings() const { return read(updaterFolder() + QStringLiteral("ZUB15.cfg")); }

private:
    QTemporaryDir m_dir;
};
