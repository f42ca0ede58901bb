#pragma once

#include <QString>

namespace platform {

// Letter case is ignored in ASCII only: "A" and "a" are one name, but a letter outside ASCII never
// matches another one through Unicode case folding (the Kelvin sign is no "K", the long s no "s"),
// so a name that only looks like a listed one is another name.
bool sameNameIgnoringCase(QStringView a, QStringView b);
// A key for grouping names as sameNameIgnoringCase() compares them: ASCII letters in lower case.
QString nameCaseKey(QStringView name);

// The product treats file and folder names without regard to letter case, as its home platform does.
// Resolves each existing component of `path` against the entries on disk without regard to letter case
// (an exact match is preferred; among several other matches the first in sorted order wins); from the first
// component that does not exist on, the rest of the path is kept as given. Relative paths are resolved
// against the current folder and stay relative; separators and a trailing '/' are kept.
QString resolvePathCase(const QString& path);

} // namespace platform
