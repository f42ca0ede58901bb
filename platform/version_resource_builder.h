#pragma once

#include "platform/version_resource_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writes a Windows version resource (VS_VERSIONINFO) as raw bytes: used by the build to embed the
// program's own version information and by the tests to make resources of every shape.
// Standard library only, so that the build-time generator needs nothing else.
namespace platform::verres {

struct VersionInfoSpec
{
    // The fixed block; none gives a root without a value.
    std::optional<FixedFileInfo> fixed;
    // StringFileInfo with one string table of this name (e.g. u"040704e4"); none leaves StringFileInfo out.
    std::optional<std::u16string> stringTable;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    // VarFileInfo\Translation entries (language | code page << 16); none leaves VarFileInfo out.
    std::optional<std::vector<std::uint32_t>> translations;
};

namespace detail {

class BlockWriter
{
public:
    std::vector<std::uint8_t> bytes;

    void u16(std::uint16_t v)
    {
        bytes.push_back(std::uint8_t(v & 0xFF));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        u16(std::uint16_t(v & 0xFFFF));
        u16(std::uint16_t(v >> 16));
    }
    void text(std::u16string_view s)
    {
        for (char16_t c : s)
            u16(std::uint16_t(c));
        u16(0);
    }
    void align()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }
    // Starts a block (wLength patched by end()); returns its offset. wType 1 marks text, 0 binary data.
    std::size_t begin(std::u16string_view key, std::uint16_t valueLength, std::uint16_t type)
    {
        align();
        const std::size_t start = bytes.size();
        u16(0);
        u16(valueLength);
        u16(type);
        text(key);
        align();
        return start;
    }
    void end(std::size_t start) { patch16(start, std::uint16_t(bytes.size() - start)); }
    void patch16(std::size_t at, std::uint16_t v)
    {
        bytes[at] = std::uint8_t(v & 0xFF);
        bytes[at + 1] = std::uint8_t(v >> 8);
    }
};

} // namespace detail

// Empty when the resource would exceed the 64 KiB that its 16-bit lengths allow.
inline std::vector<std::uint8_t> buildVersionInfo(const VersionInfoSpec& spec)
{
    detail::BlockWriter w;
    const std::size_t root =
        w.begin(u"VS_VERSION_INFO", spec.fixed ? std::uint16_t(FixedFileInfoSize) : std::uint16_t(0), 0);
    if (spec.fixed) {
        const FixedFileInfo& f = *spec.fixed;
        for (std::uint32_t v : {f.signature, f.strucVersion, f.fileVersionMS, f.fileVersionLS,
                                f.productVersionMS, f.productVersionLS, f.fileFlagsMask, f.fileFlags,
                                f.fileOS, f.fileType, f.fileSubtype, f.fileDateMS, f.fileDateLS})
            w.u32(v);
    }
    if (spec.stringTable) {
        const std::size_t sfi = w.begin(u"StringFileInfo", 0, 1);
        const std::size_t table = w.begin(*spec.stringTable, 0, 1);
        for (const auto& [key, value] : spec.strings) {
            // wValueLength of a text counts its 16-bit characters including the terminator.
            const std::size_t entry = w.begin(key, std::uint16_t(value.size() + 1), 1);
            w.text(value);
            w.end(entry);
        }
        w.end(table);
        w.end(sfi);
    }
    if (spec.translations) {
        const std::size_t vfi = w.begin(u"VarFileInfo", 0, 1);
        const std::size_t var = w.begin(u"Translation", std::uint16_t(spec.translations->size() * 4), 0);
        for (std::uint32_t t : *spec.translations)
            w.u32(t);
        w.end(var);
        w.end(vfi);
    }
    // wLength is 16 bits wide: a resource that does not fit is not written at all.
    if (w.bytes.size() > 0xFFFF)
        return {};
    w.end(root);
    return w.bytes;
}

// Packs a dotted version a.b.c.d into the MS/LS DWORD pair of the fixed block.
constexpr std::pair<std::uint32_t, std::uint32_t> packVersion(std::uint16_t a, std::uint16_t b,
                                                              std::uint16_t c, std::uint16_t d)
{
    return {(std::uint32_t(a) << 16) | b, (std::uint32_t(c) << 16) | d};
}

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
inline std::u16string utf8ToUtf16(std::string_view in)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = std::uint8_t(in[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        auto cont = [&](std::size_t k) {
            return i + k < in.size() && (std::uint8_t(in[i + k]) & 0xC0) == 0x80;
        };
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0 && cont(1)) {
            cp = ((b0 & 0x1Fu) << 6) | (std::uint8_t(in[i + 1]) & 0x3Fu);
            len = 2;
            if (cp < 0x80)
                cp = 0xFFFD;
        } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((b0 & 0x0Fu) << 12) | ((std::uint8_t(in[i + 1]) & 0x3Fu) << 6) |
                 (std::uint8_t(in[i + 2]) & 0x3Fu);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
        } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((b0 & 0x07u) << 18) | ((std::uint8_t(in[i + 1]) & 0x3Fu) << 12) |
                 ((std::uint8_t(in[i + 2]) & 0x3Fu) << 6) | (std::uint8_t(in[i + 3]) & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

} // namespace platform::verres
