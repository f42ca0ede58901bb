#pragma once

#include "platform/version_resource_builder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Small PE and ELF images for the tests of the version resource reader: just enough headers to wrap a
// VS_VERSIONINFO block the way a resource compiler or our build puts it there.
namespace testsupport {

// A VS_VERSIONINFO block as bytes.
QByteArray versionBlob(const platform::verres::VersionInfoSpec& spec);

// The resource of a release build: file version a.b.c.d, file type 1, mask 0x3F, flags 0, translation
// 0x0407/0x04E4 with the string table "040704e4" and the usual strings.
platform::verres::VersionInfoSpec releaseSpec(std::uint16_t a = 1, std::uint16_t b = 5, std::uint16_t c = 1,
                                              std::uint16_t d = 6);

struct PeOptions
{
    bool dll = false;
    bool pe32plus = false;      // 64-bit optional header
    bool withVersion = true;    // false: the resource directory holds no RT_VERSION entry
    bool otherTypeFirst = true; // an RT_ICON entry ahead of RT_VERSION, as real files have
};

// A PE image with one ".rsrc" section whose resource directory leads to `versionResource`.
QByteArray peImage(const QByteArray& versionResource, const PeOptions& options = {});

struct ElfOptions
{
    bool is64 = true;
    bool bigEndian = false;
    std::uint16_t type = 3;  // ET_DYN; 2 = ET_EXEC, 1 = ET_REL
    bool interpreter = true; // a PT_INTERP program header
    QByteArray sectionName = ".version_info";
};

// An ELF image whose section `sectionName` holds `versionResource` unchanged.
QByteArray elfImage(const QByteArray& versionResource, const ElfOptions& options = {});

// Writes `bytes` to `path`; false when that fails.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace testsupport
