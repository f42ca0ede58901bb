#pragma once

#include <cstdint>

// Layout constants of the Windows version resource (VS_VERSIONINFO) and of the executable formats that
// carry it. Shared by the reader (version_resource.h), the writer (version_resource_builder.h) and the
// build-time generator, so it depends on the standard library only.
namespace platform::verres {

// VS_FIXEDFILEINFO
inline constexpr std::uint32_t FixedFileInfoSignature = 0xFEEF04BDu;
inline constexpr std::uint32_t FixedFileInfoStrucVersion = 0x00010000u;
inline constexpr std::uint32_t FixedFileInfoSize = 13 * 4;

// dwFileFlags bits
inline constexpr std::uint32_t FlagDebug = 0x01;
inline constexpr std::uint32_t FlagPrerelease = 0x02;
inline constexpr std::uint32_t FlagPatched = 0x04;
inline constexpr std::uint32_t FlagPrivateBuild = 0x08;
inline constexpr std::uint32_t FlagInfoInferred = 0x10;
inline constexpr std::uint32_t FlagSpecialBuild = 0x20;

// dwFileType values
inline constexpr std::uint32_t FileTypeUnknown = 0;
inline constexpr std::uint32_t FileTypeApp = 1;
inline constexpr std::uint32_t FileTypeDll = 2;
inline constexpr std::uint32_t FileTypeDriver = 3;
inline constexpr std::uint32_t FileTypeFont = 4;
inline constexpr std::uint32_t FileTypeVxd = 5;
inline constexpr std::uint32_t FileTypeStaticLib = 7;

// dwFileOS: VOS_NT_WINDOWS32
inline constexpr std::uint32_t FileOsNtWindows32 = 0x00040004u;

// Resource type of the version resource in a PE file's resource directory (RT_VERSION).
inline constexpr std::uint32_t PeResourceTypeVersion = 16;
// Section of our own ELF files that holds the raw VS_VERSIONINFO block.
inline constexpr const char* ElfSectionName = ".version_info";

// The first translation entry: language in the low 16 bits, code page in the high 16 bits.
constexpr std::uint32_t translation(std::uint16_t language, std::uint16_t codePage)
{
    return std::uint32_t(language) | (std::uint32_t(codePage) << 16);
}

// The thirteen DWORDs of VS_FIXEDFILEINFO, in file order.
struct FixedFileInfo
{
    std::uint32_t signature = FixedFileInfoSignature;
    std::uint32_t strucVersion = FixedFileInfoStrucVersion;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = FileOsNtWindows32;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};

} // namespace platform::verres
