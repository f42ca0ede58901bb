/*
 * Builds a version resource block and wraps it in small PE or ELF images in memory. Both image
 * builders work out the offsets of their parts first and then write fields at absolute positions
 * through ImageWriter, which fills gaps with zeros; header fields that are not written therefore
 * read as zero. The offsets depend on each other, so a change of one part's size has to go into
 * the layout, not just into the write.
 */
#include "tests/support/pe_elf_writer.h"

#include <QFile>

#include <tuple>

namespace testsupport {

namespace {

// Writes little- or big-endian numbers at fixed offsets, growing the image as needed.
class ImageWriter
{
public:
    explicit ImageWriter(bool bigEndian = false) : m_big(bigEndian) {}

    // Stores the low width bytes of value. For 0x0102 with width 2 the shifts are 0 and 8 in
    // little-endian order, giving 02 01, and 8 and 0 in big-endian order, giving 01 02.
    void put(qsizetype at, quint64 value, int width)
    {
        if (m_bytes.size() < at + width)
            m_bytes.resize(at + width, '\0');
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (m_big ? width - 1 - i : i);
            m_bytes[at + i] = char((value >> shift) & 0xFF);
        }
    }
    void put16(qsizetype at, quint64 v) { put(at, v, 2); }
    void put32(qsizetype at, quint64 v) { put(at, v, 4); }
    void put64(qsizetype at, quint64 v) { put(at, v, 8); }
    // Copies data as it is, whatever the byte order. The image is grown first, so replace()
    // overwrites the same number of bytes and moves nothing behind them.
    void bytes(qsizetype at, const QByteArray& data)
    {
        if (m_bytes.size() < at + data.size())
            m_bytes.resize(at + data.size(), '\0');
        m_bytes.replace(at, data.size(), data);
    }
    void padTo(qsizetype size)
    {
        if (m_bytes.size() < size)
            m_bytes.resize(size, '\0');
    }
    qsizetype size() const { return m_bytes.size(); }
    const QByteArray& data() const { return m_bytes; }

private:
    bool m_big;
    QByteArray m_bytes;
};

// Rounds v up to a multiple of a: 0x201 with a = 0x200 gives 0x400, while 0x200 stays as it is.
constexpr qsizetype align(qsizetype v, qsizetype a)
{
    return (v + a - 1) / a * a;
}

} // namespace

QByteArray versionBlob(const platform::verres::VersionInfoSpec& spec)
{
    const std::vector<std::uint8_t> bytes = platform::verres::buildVersionInfo(spec);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

platform::verres::VersionInfoSpec releaseSpec(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                              std::uint16_t d)
{
    namespace v = platform::verres;
    v::FixedFileInfo fixed;
    // The same four numbers go into both binary versions here and into both version strings below,
    // so the two forms agree.
    std::tie(fixed.fileVersionMS, fixed.fileVersionLS) = v::packVersion(a, b, c, d);
    std::tie(fixed.productVersionMS, fixed.productVersionLS) = v::packVersion(a, b, c, d);
    fixed.fileFlagsMask = 0x3F;
    fixed.fileFlags = 0;
    fixed.fileType = v::FileTypeApp;

    const std::u16string version = QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d).toStdU16String();
    v::VersionInfoSpec spec;
    spec.fixed = fixed;
    // Language 0x0407 and code page 0x04E4 as eight hex digits. The translation below names the
    // same pair, which is how a reader finds this table.
    spec.stringTable = u"040704e4";
    spec.strings = {
        {u"CompanyName", u"JEL Software"},
        {u"FileDescription", u"ZUB-Belegix Onlineupdate"},
        {u"FileVersion", version},
        {u"InternalName", u"zub_zev15"},
        {u"LegalCopyright", u"(c) JEL Software"},
        {u"LegalTrademarks", u"ZUB\u00ae"},
        {u"OriginalFilename", u"zub_zev15.exe"},
        {u"ProductName", u"ZUB-Belegix"},
        {u"ProductVersion", version},
        {u"Comments", u"Onlineupdate f\u00fcr Version 1.5"},
        {u"SpecialBuild", u"special"},
        {u"PrivateBuild", u"private"},
    };
    spec.translations = std::vector<std::uint32_t>{v::translation(0x0407, 0x04E4)};
    return spec;
}

QByteArray peImage(const QByteArray& versionResource, const PeOptions& options)
{
    ImageWriter w;
    // DOS header with the offset of the PE header.
    w.bytes(0, "MZ");
    w.put32(0x3C, 0x40);

    const qsizetype pe = 0x40;
    // The fixed part plus 16 directories of 8 bytes: 112 + 128 = 240 for PE32+, 96 + 128 = 224 for
    // PE32.
    const qsizetype optionalSize = options.pe32plus ? 240 : 224;
    w.bytes(pe, QByteArray("PE\0\0", 4));
    w.put16(pe + 4, options.pe32plus ? 0x8664 : 0x014C);
    w.put16(pe + 6, 1); // one section
    w.put16(pe + 20, optionalSize);
    // Executable, then large address aware (64-bit) or 32-bit machine, then the DLL flag if
    // wanted.
    w.put16(pe + 22, 0x0002 | (options.pe32plus ? 0x0020 : 0x0100) | (options.dll ? 0x2000 : 0));

    // Optional header: magic, 16 data directories; directory 2 is the resource directory.
    const qsizetype opt = pe + 24;
    const qsizetype dirs = opt + (options.pe32plus ? 112 : 96);
    w.put16(opt, options.pe32plus ? 0x20B : 0x10B);
    // The directory count is the last fixed field, directly ahead of the directories in both
    // formats.
    w.put32(dirs - 4, 16);

    // Resource section: type directory -> name directory -> language directory -> data entry -> data.
    const quint32 rva = 0x1000;
    // Differs from the RVA, so a reader must translate through the section header. The headers end
    // at 0x170 at most (0x40 + 24 + 240 + 40) and fit below it.
    const qsizetype raw = 0x200;
    ImageWriter r;
    // Set in an entry's offset, this bit means that it leads to another directory and not to a
    // data entry.
    const quint32 sub = 0x80000000u;
    const int typeCount = (options.otherTypeFirst ? 1 : 0) + (options.withVersion ? 1 : 0);
    // A directory takes 16 bytes plus 8 per entry, and the two lower ones have one entry each.
    // With both types present, names is 32, languages 56, dataEntry 80 and data 96.
    const qsizetype names = 16 + typeCount * 8;
    const qsizetype languages = names + 24;
    const qsizetype dataEntry = languages + 24;
    const qsizetype data = dataEntry + 16;
    // Offset 14 counts the entries with numeric IDs; the count of named entries before it stays
    // zero.
    r.put16(14, typeCount);
    qsizetype entry = 16;
    if (options.otherTypeFirst) {
        r.put32(entry, 3); // RT_ICON, sharing the name directory
        r.put32(entry + 4, sub | names);
        entry += 8;
    }
    if (options.withVersion) {
        r.put32(entry, platform::verres::PeResourceTypeVersion);
        r.put32(entry + 4, sub | names);
    }
    r.put16(names + 14, 1);
    r.put32(names + 16, 1); // VS_VERSION_INFO
    r.put32(names + 20, sub | languages);
    r.put16(languages + 14, 1);
    r.put32(languages + 16, 0x0407);
    r.put32(languages + 20, dataEntry);
    // An RVA, unlike the directory offsets above, which count from the start of the section.
    r.put32(dataEntry, rva + data);
    r.put32(dataEntry + 4, versionResource.size());
    r.bytes(data, versionResource);
    // A 500-byte resource at offset 96 ends at 596 and is padded to 1024. As r is padded before
    // its size is written, the directory size and VirtualSize carry the rounded value too.
    const qsizetype rawSize = align(r.size(), 0x200);
    r.padTo(rawSize);

    w.put32(dirs + 2 * 8, rva);
    w.put32(dirs + 2 * 8 + 4, r.size());

    const qsizetype section = opt + optionalSize;
    w.bytes(section, ".rsrc");
    w.put32(section + 8, r.size()); // VirtualSize
    w.put32(section + 12, rva);
    w.put32(section + 16, rawSize);
    w.put32(section + 20, raw);
    w.put32(section + 36, 0x40000040); // initialised data, readable

    w.padTo(raw);
    w.bytes(raw, r.data());
    return w.data();
}

QByteArray elfImage(const QByteArray& versionResource, const ElfOptions& options)
{
    const bool is64 = options.is64;
    ImageWriter w(options.bigEndian);
    const qsizetype ehsize = is64 ? 64 : 52;
    const qsizetype phentsize = is64 ? 56 : 32;
    const qsizetype shentsize = is64 ? 64 : 40;
    const int phnum = options.interpreter ? 1 : 0;

    // Layout: header, program headers, interpreter path, resource, section names, section headers.
    const QByteArray interp("/lib/ld-linux.so.2\0", 19);
    const qsizetype interpAt = ehsize + phnum * phentsize;
    // With 64-bit headers and an interpreter, the path runs from 120 to 139, so the resource
    // starts at 140.
    const qsizetype resourceAt = align(interpAt + (options.interpreter ? interp.size() : 0), 4);
    // The leading NUL makes offset 0 the empty name, which the null section uses; the resource's
    // section name starts at 1.
    const QByteArray names = QByteArray(1, '\0') + options.sectionName + '\0' + ".shstrtab" + '\0';
    const qsizetype namesAt = resourceAt + versionResource.size();
    const qsizetype shoff = align(namesAt + names.size(), 8);

    w.bytes(0, "\x7F"
               "ELF");
    w.put(4, is64 ? 2 : 1, 1);
    w.put(5, options.bigEndian ? 2 : 1, 1);
    w.put(6, 1, 1);
    w.put16(16, options.type);
    w.put16(18, is64 ? 62 : 3);
    w.put32(20, 1);
    if (is64) {
        w.put64(32, phnum ? ehsize : 0);
        w.put64(40, shoff);
    } else {
        w.put32(28, phnum ? ehsize : 0);
        w.put32(32, shoff);
    }
    // From here on both classes have the same 16-bit fields, only at another start.
    const qsizetype tail = is64 ? 52 : 40;
    w.put16(tail, ehsize);
    w.put16(tail + 2, phentsize);
    w.put16(tail + 4, phnum);
    w.put16(tail + 6, shentsize);
    w.put16(tail + 8, 3); // null, resource, names
    // Index of the section that holds the names; it must match the section(2, ...) call below.
    w.put16(tail + 10, 2);

    if (options.interpreter) {
        const qsizetype p = ehsize;
        w.put32(p, 3); // PT_INTERP
        if (is64) {
            w.put64(p + 8, interpAt);
            // File offset and sizes only; the addresses stay zero. The 32-bit header orders its
            // fields differently, hence the separate branch.
            w.put64(p + 32, interp.size());
            w.put64(p + 40, interp.size());
        } else {
            w.put32(p + 4, interpAt);
            w.put32(p + 16, interp.size());
            w.put32(p + 20, interp.size());
        }
        w.bytes(interpAt, interp);
    }
    w.padTo(resourceAt);
    w.bytes(resourceAt, versionResource);
    w.bytes(namesAt, names);
    w.padTo(shoff);

    // Writes one section header; name is an offset into names, and the section's address stays
    // zero.
    auto section = [&](int index, quint32 name, quint32 type, quint64 flags, qsizetype offset,
                       qsizetype size) {
        const qsizetype s = shoff + index * shentsize;
        w.put32(s, name);
        w.put32(s + 4, type);
        if (is64) {
            w.put64(s + 8, flags);
            w.put64(s + 24, offset);
            w.put64(s + 32, size);
            w.put64(s + 48, 1);
        } else {
            w.put32(s + 8, flags);
            w.put32(s + 16, offset);
            w.put32(s + 20, size);
            w.put32(s + 32, 1);
        }
    };
    section(0, 0, 0, 0, 0, 0);
    section(1, 1, 1 /* SHT_PROGBITS */, 2 /* SHF_ALLOC */, resourceAt, versionResource.size());
    // ".shstrtab" follows the first NUL, the section name and its NUL: 1 + 13 + 1 = 15 for
    // ".version_info".
    section(2, quint32(1 + options.sectionName.size() + 1), 3 /* SHT_STRTAB */, 0, namesAt, names.size());
    // The last header's final field is not written, so the padding completes the table.
    w.padTo(shoff + 3 * shentsize);
    return w.data();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // write() may only buffer; flush() brings a late disk error into the result.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

} // namespace testsupport
