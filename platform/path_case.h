#pragma once

#include <QString>

namespace platform {

// The product treats file and folder names without regard to letter case, as its home platform does.
// Resolves each existing component of `path` against the entries on disk without regard to letter case
// (an exact match is preferred; among several other matches the first in sorted order wins); from the first
// component that does not exist on, the rest of the path is kept as given. Relative paths are resolved
// against the current folder and stay relative; separators and a trailing '/' are kept.
QString resolvePathCase(const QString& path);

} // namespace platform
