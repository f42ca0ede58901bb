/*
 * Lays out a throwaway installation in a temporary folder and gives tests file helpers that throw
 * when a write fails, so that a broken setup does not pass for a test result.
 */
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

Sandbox::Sandbox()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    QDir().mkpath(updaterFolder());
    QDir().mkpath(localAppData());
}

void Sandbox::write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
}

void Sandbox::writeAt(const QString& path, const QByteArray& content, const QDateTime& time)
{
    // The time is set after writing, because writing would renew it. ReadWrite then opens the file
    // without truncating the content.
    write(path, content);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(time, QFileDevice::FileModificationTime))
        throw std::runtime_error("cannot set the time of test file " + path.toStdString());
}

// A file that cannot be opened gives the same empty result as an empty file; exists() tells a
// missing one apart.
QByteArray Sandbox::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool Sandbox::exists(const QString& path)
{
    return QFileInfo::exists(path);
}

void Sandbox::writeCatalogue(const QByteArray& content) const
{
    write(catalogueFolder() + QStringLiteral("zub_zev15.ini"), content);
}

void Sandbox::writeUpdaterCatalogue(const QByteArray& content) const
{
    write(updaterFolder() + QStringLiteral("zub_zev15.ini"), content);
}
