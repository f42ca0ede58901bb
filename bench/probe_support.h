#pragma once

// Small helpers shared by the benchmark programs: clocks that agree across processes, the peak
// resident memory and the CPU time of the process, and one line of JSON as the result.

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process of the machine, so a parent can
// subtract the moment it started a child from a moment the child reports.
inline qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double msBetween(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

// A field of /proc/self/status in kB (VmHWM: the peak resident set), -1 when missing.
inline qint64 procStatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// User and system CPU time of the whole process (all threads) in milliseconds.
struct CpuTime
{
    double userMs = 0;
    double systemMs = 0;

    static CpuTime now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {double(usage.ru_utime.tv_sec) * 1e3 + double(usage.ru_utime.tv_usec) / 1e3,
                double(usage.ru_stime.tv_sec) * 1e3 + double(usage.ru_stime.tv_usec) / 1e3};
    }
    double totalMs() const { return userMs + systemMs; }
    CpuTime operator-(const CpuTime& earlier) const
    {
        return {userMs - earlier.userMs, systemMs - earlier.systemMs};
    }
};

// CPU time of the calling thread in milliseconds.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The result of a probe: one line of JSON on standard output, flushed at once, since some probes
// end the process right after it.
inline void emitResult(const QJsonObject& result)
{
    const QByteArray line = QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace bench
