#include "platform/path_case.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace platform {

namespace {

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

// The entry of the folder `prefix` (empty text or ending in '/') that `name` means: `name` itself when it
// exists, else the first entry (in sorted order) equal to it without regard to case, else nothing.
QString matchEntry(const QString& prefix, const QString& name)
{
    const QString exact = prefix + name;
    if (QFileInfo::exists(exact) || QFileInfo(exact).isSymLink())
        return name;
    const QDir dir(prefix.isEmpty() ? QStringLiteral(".") : prefix);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (sameNameIgnoringCase(entry, name))
            return entry;
    }
    return {};
}

} // namespace

bool sameNameIgnoringCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i].unicode()) != asciiLower(b[i].unicode()))
            return false;
    }
    return true;
}

QString nameCaseKey(QStringView name)
{
    QString key(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        key[i] = QChar(asciiLower(name[i].unicode()));
    return key;
}

QString resolvePathCase(const QString& path)
{
    const QStringList parts = path.split(u'/');
    QString resolved; // the path so far; before each component it is empty or ends in '/'
    bool existing = true;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (i > 0)
            resolved += u'/';
        if (!existing || part.isEmpty() || part == u'.' || part == QStringLiteral("..")) {
            resolved += part;
            continue;
        }
        const QString entry = matchEntry(resolved, part);
        if (entry.isEmpty()) {
            existing = false; // nothing below a missing component can be looked up
            resolved += part;
        } else {
            resolved += entry;
        }
    }
    return resolved;
}

} // namespace platform
