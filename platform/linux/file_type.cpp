#include "platform/file_type.h"

#include "platform/version_resource.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace platform {

// Linux has no shell type names of its own; the freedesktop.org MIME database that file managers use
// gives the description of the file's type, judged from its contents and its name.
QString shellTypeName(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    if (!type.isValid())
        return {};
    const QString comment = type.comment();
    return comment.isEmpty() ? type.name() : comment;
}

bool isExecutableProgram(const QString& path)
{
    const ImageKind kind = imageKindOfFile(path);
    return kind == ImageKind::PeProgram || kind == ImageKind::ElfProgram;
}

} // namespace platform
