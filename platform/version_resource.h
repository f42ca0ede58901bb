#pragma once

#include "platform/version_resource_format.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// Reads Windows version resources (VS_VERSIONINFO) without the Windows version API: from PE files
// (resource directory, type RT_VERSION, first name, first language) and from our own ELF files
// (section ".version_info" holding the raw block). Every offset taken from a file is checked; a damaged
// or hostile file yields empty results, never a read outside the data.
namespace platform {

// What a file is, judged from its headers alone.
enum class ImageKind {
    None,       // neither a PE nor an ELF image, or unreadable
    PeProgram,  // PE image that is not a DLL
    PeLibrary,  // PE image flagged as DLL
    ElfProgram, // ELF executable: ET_EXEC, or ET_DYN with a PT_INTERP program header
    ElfOther,   // other ELF file (shared library, object file, core dump)
};

ImageKind imageKindOfFile(const QString& path);
ImageKind imageKindOfImage(const QByteArray& image);

// The raw version resource of a PE or ELF file (at most 64 KiB); empty when there is none.
// Counterpart of GetFileVersionInfoSize/GetFileVersionInfo.
QByteArray versionResourceOfFile(const QString& path);
QByteArray versionResourceOfImage(const QByteArray& image);

// Queries on a raw version resource, counterpart of VerQueryValue. Paths are written like
// "\\StringFileInfo\\040904E4\\CompanyName", "\\VarFileInfo\\Translation" or "\\" for the fixed block;
// every path component matches its block key without regard to case.
class VersionInfo
{
public:
    explicit VersionInfo(QByteArray data) : m_data(std::move(data)) {}

    // The value bytes of the block the path names; none when the path does not lead to a block.
    std::optional<QByteArray> queryValue(QStringView subBlock) const;
    // The zero-terminated text of a string block.
    std::optional<QString> queryString(QStringView subBlock) const;
    // The fixed block, when present with its signature.
    std::optional<verres::FixedFileInfo> fixedFileInfo() const;
    // The first entry of \VarFileInfo\Translation: language | code page << 16.
    std::optional<quint32> firstTranslation() const;

private:
    QByteArray m_data;
};

} // namespace platform
