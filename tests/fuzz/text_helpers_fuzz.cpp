// libFuzzer target for the text helpers that read outside input: the RTF reader, the hex scrambler's
// decoder and the path combination. Any crash, sanitizer report, hang or broken invariant is a finding.
#include "JEL/base/JELBase.h"
#include "JEL/base/JELBase_errors.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The first byte picks the operation and whether the rest is read as UTF-8 or as raw UTF-16 code units
// (which reaches unpaired surrogates).
QString textOf(const uint8_t* data, size_t size, bool utf16)
{
    if (utf16) {
        QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
        for (size_t i = 0; i + 1 < size; i += 2)
            text[static_cast<qsizetype>(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
        return text;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const QString text = textOf(data + 1, size - 1, (selector & 0x80) != 0);
    switch (selector % 4) {
    case 0: {
        const QString plain = TJELBase::RtfToPlainText(text);
        check(plain.size() <= 2 * text.size());
        break;
    }
    case 1: {
        const qsizetype split = text.indexOf(u'|');
        const QString key = split < 0 ? QString() : text.left(split);
        const QString crypted = split < 0 ? text : text.mid(split + 1);
        try {
            const QString plain = TJELBase::DecodeString(crypted, key);
            check(plain.size() == crypted.size() / 2);
        } catch (const jel::ConvertError&) {
        }
        break;
    }
    case 2: {
        const QStringList parts = text.split(u'\x01');
        try {
            const QString path = TJELBase::CombinePaths(parts, (selector & 0x40) != 0);
            check(path.size() <= text.size() + 1);
        } catch (const jel::ArgumentError&) {
        }
        break;
    }
    default: {
        // ASCII text with an ASCII key phrase survives the round trip; CryptString undoes itself.
        QString ascii;
        for (const QChar c : text)
            ascii += QChar(char16_t(c.unicode() & 0x7F));
        const qsizetype half = ascii.size() / 2;
        const QString key = ascii.left(half);
        const QString value = ascii.mid(half);
        check(TJELBase::DecodeString(TJELBase::EncodeString(value, key), key) == value);
        const qint32 cryptKey = selector % 32;
        check(TJELBase::CryptString(TJELBase::CryptString(text, cryptKey), cryptKey) == text);
        break;
    }
    }
    return 0;
}
