#include "platform/shell.h"

#include "platform/spawner.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sys/wait.h>

namespace platform {

namespace {

// Starts the program with our environment and standard streams. Detached: it belongs to init, not to
// us (see Grouping::Detached). Otherwise: as our child, in a process group of its own.
Process start(const QString& path, const QStringList& arguments, const QString& workingFolder, bool detached,
              std::optional<std::chrono::milliseconds> timeLimit = std::nullopt)
{
    SpawnOptions options;
    options.folder = workingFolder;
    options.grouping = detached ? Grouping::Detached : Grouping::ProcessGroup;
    options.timeLimit = timeLimit;
    return spawn(QStringList{path} + arguments, options);
}

quint32 exitCodeOf(const ProcessEnd& end)
{
    return end.known() && end.code() >= 0 ? static_cast<quint32>(end.code()) : 0u;
}

int shellErrorOf(const SpawnError& failure)
{
    const int e = failure.error();
    if (failure.step() == SpawnError::Step::Folder)
        return e == EACCES || e == EPERM ? kShellAccessDenied : kShellPathNotFound;
    switch (e) {
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
        return kShellFileNotFound;
    case ENOTDIR:
        return kShellPathNotFound;
    case EACCES:
    case EPERM:
        return kShellAccessDenied;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
        return kShellOutOfMemory;
    case ENOEXEC:
    case ELIBBAD:
        return kShellBadFormat;
    case ETXTBSY:
        return kShellSharingViolation;
    default:
        return kShellOutOfResources;
    }
}

// An executable program under the given path: a PATH lookup for a bare name, else the path itself.
QString findInPath(const QString& name)
{
    const QString path = qEnvironmentVariable("PATH");
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts)) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return {};
}

bool looksLikeAddress(const QString& target)
{
    if (target.startsWith(QLatin1StringView("mailto:"), Qt::CaseInsensitive))
        return true;
    const qsizetype scheme = target.indexOf(QLatin1StringView("://"));
    if (scheme <= 0)
        return false;
    for (qsizetype i = 0; i < scheme; ++i) {
        const QChar c = target[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
        if (!ok)
            return false;
    }
    return true;
}

// A program the system can start by itself: execute permission, or the signature of an ELF or PE file.
bool isProgramFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    if (info.isExecutable())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return hasProgramSignature(file.read(4));
}

// Hands the target to the desktop's default application.
int openWithDefaultApplication(const QString& target)
{
    const QString opener = findInPath(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return kShellNoAssociation;
    Process opening;
    try {
        opening = start(opener, {target}, QString(), false);
    } catch (const SpawnError&) {
        return kShellNoAssociation;
    }
    // xdg-open reports a missing association at once; some desktops keep it running with the program.
    const std::optional<ProcessEnd> end = opening.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    if (!end) {
        opening.reapInBackground();
        return kShellSuccess;
    }
    if (!end->known())
        return kShellSuccess; // reaped elsewhere: its outcome is unknown
    if (!WIFEXITED(end->status))
        return kShellNoAssociation;
    switch (WEXITSTATUS(end->status)) {
    case 0:
        return kShellSuccess;
    case 2:
        return kShellFileNotFound;
    default:
        return kShellNoAssociation;
    }
}

// Resolves a program or document name as the shell does: the current folder, then `directory`, then
// (for a bare name) PATH. Empty when nothing is found.
QString resolveFile(const QString& file, const QString& directory)
{
    const QFileInfo here(file);
    if (here.exists())
        return here.absoluteFilePath();
    if (QFileInfo(file).isRelative()) {
        if (!directory.isEmpty()) {
            const QFileInfo there(QDir(directory).filePath(file));
            if (there.exists())
                return there.absoluteFilePath();
        }
        if (!file.contains(u'/'))
            return findInPath(file);
    }
    return {};
}

} // namespace

QStringList splitArguments(const QString& text)
{
    QStringList words;
    QString word;
    bool inWord = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inWord) {
                words.append(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == u'\\') {
            if (i + 1 >= size) {
                word += c;
            } else if (text[i + 1] == u'\n') {
                ++i; // joined lines
            } else {
                word += text[++i];
            }
        } else if (c == u'\'') {
            const qsizetype end = text.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? size : end;
            word += QStringView(text).mid(i + 1, stop - i - 1);
            i = stop;
        } else if (c == u'"') {
            ++i;
            while (i < size && text[i] != u'"') {
                if (text[i] == u'\\' && i + 1 < size &&
                    (text[i + 1] == u'$' || text[i + 1] == u'`' || text[i + 1] == u'"' ||
                     text[i + 1] == u'\\' || text[i + 1] == u'\n')) {
                    if (text[i + 1] != u'\n')
                        word += text[i + 1];
                    i += 2;
                    continue;
                }
                word += text[i++];
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

bool hasProgramSignature(const QByteArray& head)
{
    return head.startsWith("\x7f"
                           "ELF") ||
           head.startsWith("MZ");
}

int shellExecute(const QString& file, const QString& parameters, const QString& directory)
{
    if (!directory.isEmpty() && !QFileInfo(directory).isDir())
        return kShellPathNotFound;
    if (file.isEmpty())
        return kShellFileNotFound;
    if (looksLikeAddress(file))
        return openWithDefaultApplication(file);
    const QString path = resolveFile(file, directory);
    if (path.isEmpty())
        return kShellFileNotFound;
    if (!isProgramFile(path))
        return openWithDefaultApplication(path);
    try {
        start(path, splitArguments(parameters), directory, true);
    } catch (const SpawnError& failure) {
        return shellErrorOf(failure);
    }
    return kShellSuccess;
}

bool shellOpen(const QString& target)
{
    return shellExecute(target, QString(), QString()) > 32;
}

bool startAndWait(const QString& program, const QStringList& arguments, const QString& workingFolder,
                  qint32 waitMs, quint32& exitCode)
{
    exitCode = 0;
    if (program.isEmpty())
        return false;
    QString path;
    if (program.contains(u'/')) {
        path = QFileInfo(program).absoluteFilePath();
    } else if (QFileInfo(program).isFile()) {
        path = QFileInfo(program).absoluteFilePath();
    } else {
        path = findInPath(program);
        if (path.isEmpty())
            return false;
    }
    std::optional<std::chrono::milliseconds> timeLimit;
    if (waitMs > 0)
        timeLimit = std::chrono::milliseconds(waitMs);
    Process started;
    try {
        started = start(path, arguments, workingFolder, false, timeLimit);
    } catch (const SpawnError&) {
        return false;
    }
    if (waitMs == 0) {
        started.reapInBackground();
        return true;
    }
    if (waitMs < 0) {
        // A start-up wait. Linux has no "finished its start-up and waits for input" state; the
        // nearest point is the successful execve, which spawn() has already awaited. So the
        // program has started and is still running as far as the caller is concerned.
        exitCode = kStillActive;
        started.reapInBackground();
        return true;
    }
    // At the time-out the program goes with everything it started in its group.
    const ProcessEnd end = started.wait();
    if (end.timedOut) {
        exitCode = 1;
        return false;
    }
    exitCode = exitCodeOf(end); // 0 when it was reaped elsewhere (SIGCHLD ignored)
    return true;
}

} // namespace platform
