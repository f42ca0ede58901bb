#pragma once

#include "platform/file_system.h"

#include <QByteArray>
#include <QString>

// File access beneath the profile files (IniFile): whole-file reads of regular files and atomic
// replacement. The operating-system specific part lies in the platform subfolder.
namespace platform::profile_io {

// What a read found (Ok, Missing, NotAFile, NoAccess, TooLarge, Failed): that of the small-file
// reader of file_system.h, which does the reading.
using ReadStatus = fs::SmallFileRead;

// Reads the whole regular file at `path` into `out` (cleared otherwise). Never blocks on FIFOs or devices.
ReadStatus readFile(const QString& path, qint64 maxSize, QByteArray& out);

// The file that a write to `path` has to replace: `path` itself, or the final target when `path` is a
// symbolic link, so that links stay links.
QString writeTarget(const QString& path);

// True when a file exists at `path` that must not be written: its mode has no write bit at all (the
// counterpart of the read-only attribute, honoured for every user including root), or the caller lacks
// write access to it.
bool isWriteProtected(const QString& path);

// Replaces (or creates) `path` with `bytes` so that a crash leaves either the old or the new file
// (fs::replaceContent): mode and, where allowed, owner of an existing file are kept; a new file gets the
// default ones; the folder is never created. Throws fs::FileError with the system's reason.
void replaceFile(const QString& path, const QByteArray& bytes);

} // namespace platform::profile_io
