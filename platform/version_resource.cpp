/*
 * Tells what kind of program image a PE or ELF file is, finds the version resource inside it and
 * answers queries on that resource. Image bytes come through ByteSource, from memory or from a
 * file, which refuses ranges outside the image. The header readers recognise the format and keep
 * the fields the later steps need; from these the format's own lookup reaches the raw resource
 * bytes. VersionInfo works on such bytes alone: its queries walk the tree of nested blocks anew
 * through findBlock, and nothing is cached between them.
 */
#include "platform/version_resource.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

// No single structure we read from an image is larger than this; a header that claims more is damaged.
constexpr quint64 MaxRead = 64ull * 1024 * 1024;
// wLength of VS_VERSIONINFO is 16 bits wide.
constexpr quint64 MaxVersionResource = 0x10000;

// ---------------------------------------------------------------------------------------------------
// Byte access with bounds checks

quint64 readUnsigned(const QByteArray& d, qsizetype at, int width, bool bigEndian)
{
    // The bound is written as a subtraction so that a large `at` cannot overflow; data shorter
    // than `width` makes the right side negative and is refused too. The 0 returned then looks
    // like a stored 0, so callers for whom that matters check the size first.
    if (at < 0 || width <= 0 || at > d.size() - width)
        return 0;
    quint64 v = 0;
    for (int i = 0; i < width; ++i) {
        // The most significant byte is taken first in either order: the bytes 34 12 give 0x1234 in
        // little-endian and 0x3412 in big-endian order.
        const auto byte = quint64(quint8(d[at + (bigEndian ? i : width - 1 - i)]));
        v = (v << 8) | byte;
    }
    return v;
}

quint16 u16(const QByteArray& d, qsizetype at, bool big = false)
{
    return quint16(readUnsigned(d, at, 2, big));
}
quint32 u32(const QByteArray& d, qsizetype at, bool big = false)
{
    return quint32(readUnsigned(d, at, 4, big));
}
quint64 u64(const QByteArray& d, qsizetype at, bool big = false)
{
    return readUnsigned(d, at, 8, big);
}

// Random access to an image, in memory or in a file; read() refuses anything outside it.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual quint64 size() const = 0;

    // Gives exactly `length` bytes or no value, never a shorter piece. A length of 0 at an offset
    // within the image or at its very end succeeds with empty bytes, so callers still have to
    // check the size before they rely on a field.
    std::optional<QByteArray> read(quint64 offset, quint64 length) const
    {
        const quint64 total = size();
        // Offset and length come from the image and may be huge. Comparing with `total - offset`,
        // after `offset > total` has been ruled out, avoids the sum `offset + length`, which could
        // wrap around and pass.
        if (length > MaxRead || offset > total || length > total - offset)
            return std::nullopt;
        QByteArray out(qsizetype(length), Qt::Uninitialized);
        if (length > 0 && !readInto(offset, out.data(), qint64(length)))
            return std::nullopt;
        return out;
    }

protected:
    virtual bool readInto(quint64 offset, char* dst, qint64 length) const = 0;
};

class MemorySource final : public ByteSource
{
public:
    explicit MemorySource(const QByteArray& data) : m_data(data) {}
    quint64 size() const override { return quint64(m_data.size()); }

protected:
    bool readInto(quint64 offset, char* dst, qint64 length) const override
    {
        std::memcpy(dst, m_data.constData() + offset, size_t(length));
        return true;
    }

private:
    // A reference, not a copy: the array has to outlive the source. The callers below keep to this
    // by using the source as a temporary within a single call.
    const QByteArray& m_data;
};

// Reads by position instead of mapping the file, so a file that shrinks while we read it gives a failed
// read rather than a fault. Only regular files are opened (a FIFO would block).
class FileSource final : public ByteSource
{
public:
    // When the path is not a regular file or cannot be opened, the size stays 0. Reads of even one
    // byte are then refused, so such a file ends up as an image of no known kind.
    explicit FileSource(const QString& path)
    {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return;
        m_file.setFileName(path);
        if (m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            m_size = quint64(std::max<qint64>(m_file.size(), 0));
    }
    quint64 size() const override { return m_size; }

protected:
    bool readInto(quint64 offset, char* dst, qint64 length) const override
    {
        if (!m_file.isOpen() || !m_file.seek(qint64(offset)))
            return false;
        qint64 done = 0;
        // A read may deliver less than asked for, so it is repeated until the range is full.
        // Getting 0 bytes means that the file now ends earlier than its size at opening said, and
        // that fails the whole read.
        while (done < length) {
            const qint64 n = m_file.read(dst + done, length - done);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

private:
    // Mutable because reading moves the file position although the source is const; one source
    // must therefore not be read from two threads at once.
    mutable QFile m_file;
    quint64 m_size = 0;
};

// ---------------------------------------------------------------------------------------------------
// PE

constexpr quint16 PeFileDll = 0x2000;

struct PeSection
{
    QByteArray name;
    quint32 virtualAddress = 0;
    quint32 rawSize = 0;
    quint32 rawOffset = 0;
};

struct PeHeaders
{
    bool dll = false;
    quint32 resourceRva = 0;
    QList<PeSection> sections;
};

// Gives no value only when the "MZ" or "PE" signature cannot be confirmed. An unreadable optional
// header or section table is tolerated: the image still counts as PE and its kind is known, only
// the resource may not be found.
std::optional<PeHeaders> readPeHeaders(const ByteSource& src)
{
    const auto dos = src.read(0, 64);
    if (!dos || !dos->startsWith("MZ"))
        return std::nullopt;
    // The offset is 32 bits wide but held in 64, so the sums below that add header sizes to it
    // cannot wrap around.
    const quint64 peOffset = u32(*dos, 0x3C);
    const auto coff = src.read(peOffset, 24);
    if (!coff || std::memcmp(coff->constData(), "PE\0\0", 4) != 0)
        return std::nullopt;

    PeHeaders h;
    const quint16 sectionCount = u16(*coff, 6);
    const quint16 optionalSize = u16(*coff, 20);
    h.dll = (u16(*coff, 22) & PeFileDll) != 0;

    // Data directory 2 of the optional header locates the resource directory.
    if (const auto opt = src.read(peOffset + 24, optionalSize); opt && opt->size() >= 2) {
        const quint16 magic = u16(*opt, 0);
        // The position of the directory count depends on the optional header's format: 92 for PE32
        // (0x10B), 108 for PE32+ (0x20B). Two entries of 8 bytes come before the resource entry,
        // which puts it at 92 + 4 + 16 = 112 or at 128.
        const qsizetype countAt = magic == 0x10B ? 92 : magic == 0x20B ? 108 : -1;
        if (countAt > 0 && opt->size() >= countAt + 4) {
            const quint32 directoryCount = u32(*opt, countAt);
            const qsizetype resourceEntry = countAt + 4 + 2 * 8;
            if (directoryCount > 2 && opt->size() >= resourceEntry + 8)
                h.resourceRva = u32(*opt, resourceEntry);
        }
    }

    if (const auto table = src.read(peOffset + 24 + optionalSize, quint64(sectionCount) * 40)) {
        for (int i = 0; i < sectionCount; ++i) {
            const qsizetype at = qsizetype(i) * 40;
            PeSection s;
            s.name = table->mid(at, 8);
            // A name of the full 8 bytes has no terminator; a shorter one is padded with zeros,
            // which have to go before it can equal ".rsrc".
            s.name.truncate(s.name.indexOf('\0') < 0 ? s.name.size() : s.name.indexOf('\0'));
            s.virtualAddress = u32(*table, at + 12);
            s.rawSize = u32(*table, at + 16);
            s.rawOffset = u32(*table, at + 20);
            h.sections.append(s);
        }
    }
    // Without a usable directory entry, the start of the section named ".rsrc" is taken as the
    // root of the resource tree. If several sections have that name, the last one counts.
    if (h.resourceRva == 0) {
        for (const PeSection& s : std::as_const(h.sections))
            if (s.name == ".rsrc")
                h.resourceRva = s.virtualAddress;
    }
    return h;
}

// Reads `length` bytes at a relative virtual address; the range must lie in one section's file data.
std::optional<QByteArray> readRva(const ByteSource& src, const PeHeaders& h, quint64 rva, quint64 length)
{
    for (const PeSection& s : h.sections) {
        if (rva < s.virtualAddress)
            continue;
        const quint64 inSection = rva - s.virtualAddress;
        // The range is measured against the bytes stored in the file, since a section may be
        // larger in memory than on disk. With a section at address 0x3000 and file offset 0x1800,
        // address 0x3010 is read at 0x1810.
        if (inSection >= s.rawSize || length > s.rawSize - inSection)
            continue;
        return src.read(quint64(s.rawOffset) + inSection, length);
    }
    return std::nullopt;
}

struct ResourceEntry
{
    // With the high bit set the entry is identified by a string, and the remaining bits locate it;
    // otherwise this is a plain number.
    quint32 name = 0;
    quint32 offset = 0; // high bit: subdirectory
};

// The entries of the resource directory at `offset` (relative to the start of the resource section).
QList<ResourceEntry> resourceDirectory(const ByteSource& src, const PeHeaders& h, quint64 offset)
{
    QList<ResourceEntry> entries;
    const auto header = readRva(src, h, quint64(h.resourceRva) + offset, 16);
    if (!header)
        return entries;
    // Entries with a string name and entries with a number are counted separately but stored in
    // one table, the named ones first. Two 16-bit counts at 8 bytes each stay near 1 MiB, well
    // below MaxRead.
    const quint64 count = quint64(u16(*header, 12)) + u16(*header, 14);
    const auto table = readRva(src, h, quint64(h.resourceRva) + offset + 16, count * 8);
    if (!table)
        return entries;
    for (quint64 i = 0; i < count; ++i)
        entries.append({u32(*table, qsizetype(i * 8)), u32(*table, qsizetype(i * 8 + 4))});
    return entries;
}

// Walks the three fixed levels type, name and language. The high bit of an entry's offset has to
// be set on the first two levels and clear on the third; a tree of another shape gives empty
// bytes.
QByteArray peVersionResource(const ByteSource& src, const PeHeaders& h)
{
    if (h.resourceRva == 0)
        return {};
    constexpr quint32 Subdirectory = 0x80000000u;

    // Level 1: the resource type RT_VERSION (an entry by number, not by name).
    const auto types = resourceDirectory(src, h, 0);
    const auto type = std::find_if(types.cbegin(), types.cend(), [](const ResourceEntry& e) {
        return (e.name & Subdirectory) == 0 && e.name == verres::PeResourceTypeVersion &&
               (e.offset & Subdirectory) != 0;
    });
    if (type == types.cend())
        return {};
    // Level 2: the first name.
    const auto names = resourceDirectory(src, h, type->offset & ~Subdirectory);
    if (names.isEmpty() || (names.first().offset & Subdirectory) == 0)
        return {};
    // Level 3: the first language, whose entry leads to the data.
    const auto languages = resourceDirectory(src, h, names.first().offset & ~Subdirectory);
    if (languages.isEmpty() || (languages.first().offset & Subdirectory) != 0)
        return {};
    // Two kinds of address meet here: the entry's offset counts from the start of the resource
    // tree, whereas the address stored in the data entry is relative to the whole image, so
    // resourceRva is not added to it again.
    const auto dataEntry = readRva(src, h, quint64(h.resourceRva) + languages.first().offset, 16);
    if (!dataEntry)
        return {};
    const quint32 dataRva = u32(*dataEntry, 0);
    // A larger claimed size is cut, not refused, because the resource's own 16-bit length cannot
    // describe more.
    const quint64 dataSize = std::min<quint64>(u32(*dataEntry, 4), MaxVersionResource);
    return readRva(src, h, dataRva, dataSize).value_or(QByteArray());
}

// ---------------------------------------------------------------------------------------------------
// ELF

constexpr quint16 ElfTypeExec = 2;
constexpr quint16 ElfTypeDyn = 3;
constexpr quint32 ElfProgramInterp = 3;
constexpr quint32 ElfSectionNoBits = 8;

struct ElfHeaders
{
    bool is64 = false;
    bool big = false;
    quint16 type = 0;
    quint64 phoff = 0;
    quint64 shoff = 0;
    quint16 phentsize = 0;
    quint64 phnum = 0;
    quint16 shentsize = 0;
    quint64 shnum = 0;
    quint64 shstrndx = 0;
};

struct ElfSection
{
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
    quint32 link = 0;
    quint32 info = 0;
};

// Reads only the fields used here. Address-sized fields are 8 bytes wide in the 64-bit class, so
// everything after `type` lies at other positions there. `at` must leave room for a whole entry,
// since missing bytes would read as 0.
ElfSection elfSectionAt(const QByteArray& table, qsizetype at, const ElfHeaders& h)
{
    ElfSection s;
    s.name = u32(table, at, h.big);
    s.type = u32(table, at + 4, h.big);
    if (h.is64) {
        s.offset = u64(table, at + 24, h.big);
        s.size = u64(table, at + 32, h.big);
        s.link = u32(table, at + 40, h.big);
        s.info = u32(table, at + 44, h.big);
    } else {
        s.offset = u32(table, at + 16, h.big);
        s.size = u32(table, at + 20, h.big);
        s.link = u32(table, at + 24, h.big);
        s.info = u32(table, at + 28, h.big);
    }
    return s;
}

std::optional<ElfHeaders> readElfHeaders(const ByteSource& src)
{
    const auto ident = src.read(0, 16);
    if (!ident || !ident->startsWith("\x7F"
                                     "ELF"))
        return std::nullopt;
    const char cls = (*ident)[4];
    const char data = (*ident)[5];
    // Class and byte order decide how all later fields are read, so an unknown value in either
    // ends the attempt instead of being guessed.
    if ((cls != 1 && cls != 2) || (data != 1 && data != 2))
        return std::nullopt;

    ElfHeaders h;
    h.is64 = cls == 2;
    h.big = data == 2;
    const auto hdr = src.read(0, h.is64 ? 64 : 52);
    if (!hdr)
        return std::nullopt;
    h.type = u16(*hdr, 16, h.big);
    if (h.is64) {
        h.phoff = u64(*hdr, 32, h.big);
        h.shoff = u64(*hdr, 40, h.big);
    } else {
        h.phoff = u32(*hdr, 28, h.big);
        h.shoff = u32(*hdr, 32, h.big);
    }
    // From here on both classes have the same run of 16-bit fields, only starting at a different
    // position.
    const qsizetype tail = h.is64 ? 54 : 42;
    h.phentsize = u16(*hdr, tail, h.big);
    h.phnum = u16(*hdr, tail + 2, h.big);
    h.shentsize = u16(*hdr, tail + 4, h.big);
    h.shnum = u16(*hdr, tail + 6, h.big);
    h.shstrndx = u16(*hdr, tail + 8, h.big);

    // Counts that do not fit the header live in section 0 (PN_XNUM, SHN_XINDEX, e_shnum 0).
    const bool extended = h.phnum == 0xFFFF || h.shstrndx == 0xFFFF || (h.shnum == 0 && h.shoff != 0);
    // The entry must be large enough for the fields elfSectionAt() reads. With 70000 sections, for
    // example, the header holds shnum 0 and the real count is in the size field of section 0. If
    // that entry cannot be read, the header's values stay as they are and the range checks of the
    // later steps deal with them.
    if (extended && h.shoff != 0 && h.shentsize >= (h.is64 ? 64 : 40)) {
        if (const auto first = src.read(h.shoff, h.shentsize)) {
            const ElfSection s0 = elfSectionAt(*first, 0, h);
            if (h.shnum == 0)
                h.shnum = s0.size;
            if (h.shstrndx == 0xFFFF)
                h.shstrndx = s0.link;
            if (h.phnum == 0xFFFF)
                h.phnum = s0.info;
        }
    }
    return h;
}

bool elfHasInterpreter(const ByteSource& src, const ElfHeaders& h)
{
    // The minimum entry size is tested first, so the division never has a zero divisor. Limiting
    // the count by division also keeps the product `phnum * phentsize` from overflowing.
    if (h.phoff == 0 || h.phentsize < (h.is64 ? 56 : 32) || h.phnum == 0 || h.phnum > MaxRead / h.phentsize)
        return false;
    const auto table = src.read(h.phoff, h.phnum * h.phentsize);
    if (!table)
        return false;
    // The step is the entry size stated by the file, which may exceed the fields known here. The
    // segment type is the first field in both classes, so no distinction is needed.
    for (quint64 i = 0; i < h.phnum; ++i)
        if (u32(*table, qsizetype(i * h.phentsize), h.big) == ElfProgramInterp)
            return true;
    return false;
}

QByteArray elfVersionResource(const ByteSource& src, const ElfHeaders& h)
{
    // Section counts can be as wide as 64 bits once taken from section 0, hence the division
    // instead of a product. The name table's index must lie inside the table because its entry is
    // read by that index below.
    if (h.shoff == 0 || h.shentsize < (h.is64 ? 64 : 40) || h.shnum == 0 || h.shnum > MaxRead / h.shentsize ||
        h.shstrndx >= h.shnum)
        return {};
    const auto table = src.read(h.shoff, h.shnum * h.shentsize);
    if (!table)
        return {};
    const ElfSection strings = elfSectionAt(*table, qsizetype(h.shstrndx * h.shentsize), h);
    // A section of this type occupies no bytes in the file, so its offset leads to no content.
    if (strings.type == ElfSectionNoBits)
        return {};
    const auto names = src.read(strings.offset, std::min<quint64>(strings.size, MaxRead));
    if (!names)
        return {};

    // The terminator is part of the comparison, so a section whose name merely begins with the
    // wanted one does not match.
    const QByteArray wanted = QByteArray(verres::ElfSectionName) + '\0';
    for (quint64 i = 0; i < h.shnum; ++i) {
        const ElfSection s = elfSectionAt(*table, qsizetype(i * h.shentsize), h);
        // The order of these tests matters: the name offset is first known to lie within the
        // table, then the whole wanted name has to fit behind it, and only then are the bytes
        // compared.
        if (s.type == ElfSectionNoBits || s.name >= quint64(names->size()) ||
            names->size() - qsizetype(s.name) < wanted.size() ||
            std::memcmp(names->constData() + s.name, wanted.constData(), size_t(wanted.size())) != 0)
            continue;
        return src.read(s.offset, std::min<quint64>(s.size, MaxVersionResource)).value_or(QByteArray());
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------

ImageKind imageKind(const ByteSource& src)
{
    if (const auto pe = readPeHeaders(src))
        return pe->dll ? ImageKind::PeLibrary : ImageKind::PeProgram;
    if (const auto elf = readElfHeaders(src)) {
        // Shared libraries and position-independent programs carry the same type, ElfTypeDyn. What
        // counts as the mark of a program is a segment that names an interpreter, the dynamic
        // loader.
        if (elf->type == ElfTypeExec || (elf->type == ElfTypeDyn && elfHasInterpreter(src, *elf)))
            return ImageKind::ElfProgram;
        return ImageKind::ElfOther;
    }
    return ImageKind::None;
}

QByteArray versionResource(const ByteSource& src)
{
    // Once the PE signature is confirmed the answer is final: a PE image without a version
    // resource gives empty bytes and is not tried as ELF.
    if (const auto pe = readPeHeaders(src))
        return peVersionResource(src, *pe);
    if (const auto elf = readElfHeaders(src))
        return elfVersionResource(src, *elf);
    return {};
}

// ---------------------------------------------------------------------------------------------------
// VS_VERSIONINFO blocks: wLength, wValueLength, wType, zero-terminated UTF-16 key, padding to 32 bits,
// value, padding, children. Offsets are relative to the start of the resource.

struct Block
{
    qsizetype end = 0; // start + wLength, cut at the end of the parent
    quint16 valueLength = 0;
    quint16 type = 0; // 1: text, 0: binary
    QString key;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    // Aligned but not cut, so it can lie up to 3 bytes past `end`; readBlock() then finds no room
    // for a child and the search ends.
    qsizetype childrenStart = 0;
};

constexpr qsizetype align4(qsizetype v)
{
    return (v + 3) & ~qsizetype(3);
}

// Reads one block that starts at `start` and may not reach past `limit`. For a root block with the
// 15-character key VS_VERSION_INFO the terminator is at 6 + 30 = 36, the value starts at
// align4(38) = 40, and with 52 bytes of value the children start at 92.
std::optional<Block> readBlock(const QByteArray& d, qsizetype start, qsizetype limit)
{
    limit = std::min(limit, d.size());
    if (start < 0 || start > limit - 6)
        return std::nullopt;
    const quint16 length = u16(d, start);
    // The three 16-bit fields alone take 6 bytes. Refusing less also stops the walk over siblings
    // at zero padding, and guarantees that it moves forward.
    if (length < 6)
        return std::nullopt;
    Block b;
    b.end = std::min(start + qsizetype(length), limit);
    b.valueLength = u16(d, start + 2);
    b.type = u16(d, start + 4);
    qsizetype p = start + 6;
    for (;; p += 2) {
        if (p > b.end - 2)
            return std::nullopt; // key without terminator
        const quint16 c = u16(d, p);
        if (c == 0)
            break;
        b.key.append(QChar(c));
    }
    b.valueStart = std::min(align4(p + 2), b.end);
    // Text values give their length in UTF-16 units, binary ones in bytes: a text length of 5
    // covers 10 bytes. The result is cut at the block's end below, so an overstated length cannot
    // reach into the next block.
    const qsizetype valueBytes = b.type == 1 ? qsizetype(b.valueLength) * 2 : qsizetype(b.valueLength);
    b.valueEnd = std::min(b.valueStart + valueBytes, b.end);
    b.childrenStart = align4(b.valueEnd);
    return b;
}

std::optional<Block> findBlock(const QByteArray& d, QStringView path)
{
    auto current = readBlock(d, 0, d.size());
    if (!current)
        return std::nullopt;
    // Empty parts are skipped, so "\" alone has no parts and yields the root block. Each further
    // part descends one level, and the first child with an equal key, letter case aside, is taken.
    for (QStringView part : path.split(u'\\', Qt::SkipEmptyParts)) {
        std::optional<Block> match;
        qsizetype at = current->childrenStart;
        while (!match) {
            // The parent's end is the limit, so a damaged child length cannot lead the search into
            // blocks outside the parent.
            const auto child = readBlock(d, at, current->end);
            if (!child)
                break;
            if (part.compare(child->key, Qt::CaseInsensitive) == 0)
                match = child;
            at = align4(child->end); // wLength >= 6, so this always moves on
        }
        if (!match)
            return std::nullopt;
        current = match;
    }
    return current;
}

} // namespace

ImageKind imageKindOfFile(const QString& path)
{
    return imageKind(FileSource(path));
}

ImageKind imageKindOfImage(const QByteArray& image)
{
    return imageKind(MemorySource(image));
}

QByteArray versionResourceOfFile(const QString& path)
{
    return versionResource(FileSource(path));
}

QByteArray versionResourceOfImage(const QByteArray& image)
{
    return versionResource(MemorySource(image));
}

std::optional<QByteArray> VersionInfo::queryValue(QStringView subBlock) const
{
    const auto block = findBlock(m_data, subBlock);
    if (!block)
        return std::nullopt;
    // A block that exists without a value gives an empty array, which callers can tell from no
    // value, the answer for a path that was not found.
    return m_data.mid(block->valueStart, block->valueEnd - block->valueStart);
}

std::optional<QString> VersionInfo::queryString(QStringView subBlock) const
{
    const auto block = findBlock(m_data, subBlock);
    if (!block)
        return std::nullopt;
    // The text runs to its terminator; some resource writers count wValueLength in bytes, so the end of
    // the block, not wValueLength, bounds it.
    QString text;
    // Without this exit the loop below would run on into the block's children and take their bytes
    // for text.
    if (block->valueLength == 0)
        return text;
    for (qsizetype p = block->valueStart; p <= block->end - 2; p += 2) {
        const quint16 c = u16(m_data, p);
        if (c == 0)
            break;
        text.append(QChar(c));
    }
    return text;
}

std::optional<verres::FixedFileInfo> VersionInfo::fixedFileInfo() const
{
    const auto value = queryValue(u"\\");
    // More bytes than needed are accepted and the rest ignored; fewer would make the missing
    // fields read as 0.
    if (!value || value->size() < qsizetype(verres::FixedFileInfoSize))
        return std::nullopt;
    verres::FixedFileInfo f;
    // The order of the pointers is the order of the fields in the resource: entry i is read from
    // byte i * 4, so fileVersionMS at index 2 comes from byte 8. Reordering the list would mix up
    // the fields without an error.
    quint32* fields[] = {&f.signature,        &f.strucVersion,     &f.fileVersionMS, &f.fileVersionLS,
                         &f.productVersionMS, &f.productVersionLS, &f.fileFlagsMask, &f.fileFlags,
                         &f.fileOS,           &f.fileType,         &f.fileSubtype,   &f.fileDateMS,
                         &f.fileDateLS};
    for (qsizetype i = 0; i < qsizetype(std::size(fields)); ++i)
        *fields[i] = u32(*value, i * 4);
    if (f.signature != verres::FixedFileInfoSignature)
        return std::nullopt;
    return f;
}

std::optional<quint32> VersionInfo::firstTranslation() const
{
    const auto value = queryValue(u"\\VarFileInfo\\Translation");
    if (!value || value->size() < 4)
        return std::nullopt;
    // Only the first pair counts, even if the value lists more. The language is in the low half
    // and the code page in the high half: the bytes 09 04 E4 04 give 0x04E40409.
    return u32(*value, 0);
}

} // namespace platform
