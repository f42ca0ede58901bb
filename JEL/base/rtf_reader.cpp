/*
 * Turns RTF markup into plain text in one forward pass, and gives any other text CR LF line
 * breaks. rtfToPlainText() picks the path by the first characters; for RTF, Reader::run() splits
 * the input into braces, control words, control symbols and text. Output goes through put(),
 * putByte() or breakLine(), which give nothing inside a skipped destination. Escaped bytes collect
 * in m_bytes until flushBytes() decodes them, so code that appends to m_out or changes the code
 * page must flush first, or text comes out of order or wrongly decoded.
 */
#include "JEL/base/rtf_reader.h"
#include "JEL/base/hex_digit.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <vector>

namespace jel {

namespace {

// Limits the memory the group stack can take: past this depth run() only counts braces and pushes
// no more states.
constexpr qsizetype kMaxDepth = 100000;
// Longer words are cut to this length for the comparison, though read to their end. The longest
// name compared has 18 letters, so a cut word matches none of them.
constexpr int kMaxControlWordLength = 32;
// Ten digits give at most 9999999999, which fits the qint64 parameter but would not fit 32 bits.
constexpr int kMaxParameterDigits = 10;

const QString kLineBreak = QStringLiteral("\r\n");

// Bytes 0x80 to 0x9F of Windows-1252 (0 marks the five unused positions, which map to themselves).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

QString decodeCp1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char ch : bytes) {
        // The cast matters where char is signed: byte 0x80 would be negative there and miss the
        // range test. As unsigned it takes entry 0 of the table, U+20AC, while 0x81 finds a 0
        // there and stays U+0081.
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0)
            text.append(QChar(kCp1252High[b - 0x80]));
        else
            text.append(QChar(char16_t(b)));
    }
    return text;
}

// The decoder of a code page where Qt knows it (through ICU); an invalid decoder where it does not.
QStringDecoder decoderFor(int codePage)
{
    // The converter's name for a page varies, so three spellings are tried in turn, for 437
    // "windows-437", "cp437" and "IBM437"; the first valid one wins.
    for (const QByteArray& name :
         {"windows-" + QByteArray::number(codePage), "cp" + QByteArray::number(codePage),
          "IBM" + QByteArray::number(codePage)}) {
        QStringDecoder decoder(name.constData());
        if (decoder.isValid())
            return decoder;
    }
    return QStringDecoder();
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Destinations whose content is not part of the document's text.
bool isSkippedDestination(QStringView word)
{
    static const char* const kNames[] = {"fonttbl",      "colortbl",   "stylesheet",
                                         "info",         "pict",       "header",
                                         "headerl",      "headerr",    "headerf",
                                         "footer",       "footerl",    "footerr",
                                         "footerf",      "listtable",  "listoverridetable",
                                         "revtbl",       "rsidtbl",    "generator",
                                         "xmlnstbl",     "themedata",  "colorschememapping",
                                         "latentstyles", "datastore",  "fldinst",
                                         "objdata",      "nonshppict", "footnote",
                                         "pgdsctbl",     "filetbl",    "private",
                                         "template",     "userprops",  "docvar",
                                         "mmathPr",      "listtext",   "pntext",
                                         "pntxta",       "pntxtb",     "shpinst",
                                         "xe",           "tc",         "bkmkstart",
                                         "bkmkend",      "atnid",      "atnauthor",
                                         "annotation",   "comment"};
    // The comparison is case-sensitive and needs the whole word, so "header" does not cover
    // "headerl" and each form has its own entry.
    for (const char* name : kNames)
        if (word == QLatin1StringView(name))
            return true;
    return false;
}

// What a group inherits from the one around it. run() pushes a copy at an opening brace and drops
// it at the closing one, so a change made inside ends with the group. The code page is not kept
// here and stays changed after the group closes.
struct GroupState
{
    bool skip = false;   // inside a destination without text
    int unicodeSkip = 1; // \ucN: characters that follow \uN as its fallback
};

// Serves for one run() only, as position, output and code page are not reset. It keeps a reference
// to the content, which must outlive it.
class Reader
{
public:
    explicit Reader(const QString& content) : m_in(content) {}

    QString run();

private:
    void put(QChar c);
    void putByte(unsigned char b);
    void flushBytes();
    QString decode(const QByteArray& bytes);
    void breakLine();
    void controlWord(QStringView word, bool hasParameter, qint64 parameter);
    void skipFallbackCharacter();

    GroupState& state() { return m_stack.back(); }

    const QString& m_in;
    qsizetype m_pos = 0;
    QString m_out;
    QByteArray m_bytes; // \'hh bytes waiting to be decoded together
    std::vector<GroupState> m_stack;
    qsizetype m_excessDepth = 0; // groups beyond kMaxDepth, which share the deepest state
    // Belongs to the reader, not to a group: each brace sets it to 0, so a fallback never reaches
    // across a group's border.
    int m_pendingSkip = 0;       // fallback characters of the last \uN still to skip
    int m_codePage = 1252;
    QStringDecoder m_decoder; // for code pages other than 1252, UTF-8 and Latin-1
    // The page m_decoder was made for. It starts at 0, which no control word can select, so the
    // first use of another page always looks for a decoder.
    int m_decoderPage = 0;
    bool m_endsWithParagraph = false;
};

QString Reader::decode(const QByteArray& bytes)
{
    if (m_codePage == 1252)
        return decodeCp1252(bytes);
    if (m_codePage == 65001)
        return QString::fromUtf8(bytes);
    if (m_codePage == 28591)
        return QString::fromLatin1(bytes);
    // The page is noted even when no decoder was found, so the names are not tried again for each
    // run of bytes.
    if (m_decoderPage != m_codePage) {
        m_decoder = decoderFor(m_codePage);
        m_decoderPage = m_codePage;
    }
    if (!m_decoder.isValid())
        return decodeCp1252(bytes);
    // Clears what an earlier run left behind; a lone lead byte at its end would otherwise join the
    // first byte of this one.
    m_decoder.resetState();
    return m_decoder.decode(bytes);
}

void Reader::flushBytes()
{
    // Leaving early also keeps m_endsWithParagraph as it is. run() flushes once more at the end,
    // and without this return that call would clear the mark of a final line break.
    if (m_bytes.isEmpty())
        return;
    m_out.append(decode(m_bytes));
    m_bytes.clear();
    m_endsWithParagraph = false;
}

void Reader::put(QChar c)
{
    if (state().skip)
        return;
    if (m_pendingSkip > 0) {
        --m_pendingSkip;
        return;
    }
    // Waiting bytes stand before this character in the document, so they must reach m_out first.
    flushBytes();
    m_out.append(c);
    m_endsWithParagraph = false;
}

void Reader::putByte(unsigned char b)
{
    if (state().skip)
        return;
    if (m_pendingSkip > 0) {
        --m_pendingSkip;
        return;
    }
    // Not decoded yet, because the next \'hh may be the second half of the same character.
    m_bytes.append(static_cast<char>(b));
}

void Reader::skipFallbackCharacter()
{
    if (m_pendingSkip > 0)
        --m_pendingSkip;
}

void Reader::breakLine()
{
    if (state().skip)
        return;
    m_pendingSkip = 0;
    flushBytes();
    m_out.append(kLineBreak);
    m_endsWithParagraph = true;
}

void Reader::controlWord(QStringView word, bool hasParameter, qint64 parameter)
{
    if (word == u"par" || word == u"line" || word == u"sect" || word == u"row") {
        breakLine();
    } else if (word == u"tab" || word == u"cell") {
        put(QChar(u'\t'));
    } else if (word == u"u") {
        if (!hasParameter)
            return;
        // A signed 16-bit value; values no UTF-16 code unit stands for give nothing.
        if (!state().skip && parameter >= -32768 && parameter <= 65535) {
            m_pendingSkip = 0;
            put(QChar(static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter)));
        }
        // Set only after put(), which would otherwise swallow the character itself. It is also set
        // when the value was out of range, so the fallback is dropped then too.
        m_pendingSkip = state().skip ? 0 : state().unicodeSkip;
    } else if (word == u"uc") {
        // Holds for this group and those opened in it from here on. Without a parameter it goes
        // back to 1; the limits rule out negative and very large counts.
        state().unicodeSkip = hasParameter ? static_cast<int>(std::clamp<qint64>(parameter, 0, 1000)) : 1;
    } else if (word == u"ansicpg") {
        if (hasParameter && parameter > 0 && parameter < 100000) {
            // Bytes read so far belong to the old code page and must be decoded before it changes.
            flushBytes();
            m_codePage = static_cast<int>(parameter);
        }
    } else if (word == u"mac") {
        flushBytes();
        m_codePage = 10000;
    } else if (word == u"pc") {
        flushBytes();
        m_codePage = 437;
    } else if (word == u"pca") {
        flushBytes();
        m_codePage = 850;
    } else if (word == u"bin") {
        // Binary data follows the delimiter: skip it whole.
        const qint64 count = hasParameter ? std::max<qint64>(parameter, 0) : 0;
        // The count is cut to what is left, so m_pos never passes the end. The bytes must be
        // jumped over unread, as braces or backslashes among them would upset the group structure.
        m_pos += static_cast<qsizetype>(std::min<qint64>(count, m_in.size() - m_pos));
        // The word and its data count together as one fallback character.
        skipFallbackCharacter();
    } else if (word == u"emdash") {
        put(QChar(0x2014));
    } else if (word == u"endash") {
        put(QChar(0x2013));
    } else if (word == u"emspace") {
        put(QChar(0x2003));
    } else if (word == u"enspace") {
        put(QChar(0x2002));
    } else if (word == u"qmspace") {
        put(QChar(0x2005));
    } else if (word == u"bullet") {
        put(QChar(0x2022));
    } else if (word == u"lquote") {
        put(QChar(0x2018));
    } else if (word == u"rquote") {
        put(QChar(0x2019));
    } else if (word == u"ldblquote") {
        put(QChar(0x201C));
    } else if (word == u"rdblquote") {
        put(QChar(0x201D));
    } else if (isSkippedDestination(word)) {
        // Lasts until the group closes, when the outer group's state comes back. Groups opened
        // inside copy the flag and are skipped as well.
        state().skip = true;
    } else {
        // A formatting word: it counts as one fallback character of a preceding \uN.
        skipFallbackCharacter();
    }
}

QString Reader::run()
{
    m_stack.reserve(64);
    // The state of the outer group is there before its brace is read, so state() is valid from the
    // start; the first brace therefore pushes nothing.
    m_stack.push_back(GroupState{});
    bool opened = false; // the document's outer group was opened
    const qsizetype size = m_in.size();
    while (m_pos < size) {
        const QChar c = m_in[m_pos++];
        if (c == u'{') {
            m_pendingSkip = 0;
            if (opened && static_cast<qsizetype>(m_stack.size()) - 1 >= kMaxDepth)
                ++m_excessDepth;
            else if (opened)
                m_stack.push_back(m_stack.back());
            opened = true;
            continue;
        }
        if (c == u'}') {
            m_pendingSkip = 0;
            // Groups beyond the limit are the innermost ones, so their closing braces come first
            // and must not pop a stored state.
            if (m_excessDepth > 0) {
                --m_excessDepth;
                continue;
            }
            if (m_stack.size() <= 1)
                break; // the document's outer group is closed: the rest is not read
            flushBytes();
            m_stack.pop_back();
            continue;
        }
        if (c == u'\\') {
            if (m_pos >= size)
                break;
            const QChar next = m_in[m_pos];
            if (isAsciiLetter(next)) {
                const qsizetype wordStart = m_pos;
                while (m_pos < size && isAsciiLetter(m_in[m_pos]))
                    ++m_pos;
                const QStringView word = QStringView(m_in).mid(
                    wordStart, std::min<qsizetype>(m_pos - wordStart, kMaxControlWordLength));
                bool negative = false;
                // A minus sign belongs to the word only if a digit follows; in "\par-x" it stays
                // text.
                if (m_pos + 1 < size && m_in[m_pos] == u'-' && isDigit(m_in[m_pos + 1])) {
                    negative = true;
                    ++m_pos;
                }
                bool hasParameter = false;
                qint64 parameter = 0;
                int digits = 0;
                // Digits past the tenth are read but dropped, so they do not turn up as text.
                while (m_pos < size && isDigit(m_in[m_pos])) {
                    if (digits < kMaxParameterDigits)
                        parameter = parameter * 10 + (m_in[m_pos].unicode() - u'0');
                    ++digits;
                    ++m_pos;
                    hasParameter = true;
                }
                if (negative)
                    parameter = -parameter;
                if (m_pos < size && m_in[m_pos] == u' ')
                    ++m_pos; // the delimiter belongs to the control word
                controlWord(word, hasParameter, parameter);
                continue;
            }
            ++m_pos;
            switch (next.unicode()) {
            case u'\'': {
                const int high = m_pos < size ? jel::hexDigitValue(m_in[m_pos]) : -1;
                const int low = m_pos + 1 < size ? jel::hexDigitValue(m_in[m_pos + 1]) : -1;
                // \'e9 gives 14 * 16 + 9 = 233. With only one valid digit that digit is dropped;
                // with none, what follows is read as ordinary input.
                if (high >= 0 && low >= 0) {
                    m_pos += 2;
                    putByte(static_cast<unsigned char>(high * 16 + low));
                } else if (high >= 0) {
                    ++m_pos;
                }
                break;
            }
            case u'*':
                // An optional destination: readers that do not know it skip it, and none of them
                // carries document text.
                state().skip = true;
                break;
            case u'\\':
            case u'{':
            case u'}':
                put(next);
                break;
            case u'~':
                put(QChar(0x00A0));
                break;
            case u'_':
                put(QChar(0x2011));
                break;
            case u'\r':
            // After a backslash with CR LF, the CR gives the break and the LF is then ignored as a
            // bare line end, so only one break results.
            case u'\n':
                breakLine();
                break;
            default: // \- optional hyphen, \| \: and unknown symbols give nothing
                skipFallbackCharacter();
                break;
            }
            continue;
        }
        // Bare line ends only wrap the RTF source; breaks in the text come from control words or
        // an escaped line end.
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            continue;
        put(c);
    }
    flushBytes();
    // The flag tells a break made by breakLine() from a CR LF that came as \'0d\'0a, which stays.
    // "{\rtf1 a\par b\par}" gives a, CR LF, b; of several final breaks only one goes.
    if (m_endsWithParagraph && m_out.endsWith(kLineBreak))
        m_out.chop(kLineBreak.size());
    return m_out;
}

QString plainTextLines(const QString& content)
{
    QString text;
    // Leaves some room for growth, since a lone CR or LF becomes two characters.
    text.reserve(content.size() + content.size() / 16);
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content[i];
        if (c == u'\r') {
            // Takes the LF along with its CR, so the pair gives one break and not two.
            if (i + 1 < content.size() && content[i + 1] == u'\n')
                ++i;
            text.append(kLineBreak);
        } else if (c == u'\n') {
            text.append(kLineBreak);
        } else {
            text.append(c);
        }
    }
    return text;
}

} // namespace

QString rtfToPlainText(const QString& content)
{
    if (content.isEmpty())
        return {};
    if (!content.startsWith(QLatin1StringView("{\\rtf")))
        return plainTextLines(content);
    return Reader(content).run();
}

} // namespace jel
