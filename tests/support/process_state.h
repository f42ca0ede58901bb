#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

// The fields of /proc/<pid>/stat after the program's name: [0] state, [1] parent, [2] process group,
// [3] session. Empty when the process is gone.
inline QList<QByteArray> processStat(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : line.mid(end + 2).split(' ');
}

// The processes whose field `field` (of processStat) is `wanted`: zombies only, or only the others.
inline QStringList processesWith(int field, const QByteArray& wanted, bool zombies)
{
    QStringList found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QList<QByteArray> fields = processStat(entry);
        if (fields.size() > field && fields[field] == wanted && (fields[0] == "Z") == zombies)
            found.append(entry);
    }
    return found;
}

// Whether a child of ours is left as a zombie.
inline bool hasZombieChild()
{
    return !processesWith(1, QByteArray::number(::getpid()), true).isEmpty();
}

// Whether no process of the group `group` runs any more (zombies waiting for their parent do not
// count), waiting up to 10 s.
inline bool groupGoneSoon(pid_t group)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processesWith(2, QByteArray::number(group), false).isEmpty()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace testsupport
