#pragma once

#include <QString>

// Whether the user running the program may change a place on disk, so that a step that needs more
// rights can be handed to a program that has them before anything is written.
namespace platform {

// Whether the user may create, rename and delete files in the folder.
bool isWritableFolder(const QString& folder);

// Whether the user may replace the file: write it and write its folder (a file that does not exist
// yet: its folder).
bool isWritableFile(const QString& path);

// Whether the folder lies on a file system mounted read-only: no rights let anyone write there.
bool isOnReadOnlyFileSystem(const QString& folder);

} // namespace platform
