/*
 * Holds the text, number, path and command-line helpers. The functions in the unnamed namespace
 * carry the detailed rules, and the public ones combine them: CombinePaths folds its list through
 * combineTwo, and GetWhere searches an upper-case copy but cuts from the original text. Overloads
 * build on each other, so the decimal Round scales and calls the integer Round, and
 * GetParameterValue fetches the program's arguments and passes them on. Depending on the function,
 * unusable input raises an exception or gives an empty text.
 */
#include "JEL/base/JELBase.h"

#include "JEL/base/JELBase_errors.h"
#include "JEL/base/rtf_reader.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <cmath>

namespace {

// Both kinds count on every platform, so paths written in either style can be joined.
bool isPathSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

// Characters no path may hold: the control characters (with NUL, the only one Linux forbids) and
// " < > | (which Windows forbids). The wildcards * and ? are allowed.
bool hasInvalidPathCharacter(const QString& path)
{
    for (const QChar c : path) {
        if (c.unicode() < 32 || c == u'"' || c == u'<' || c == u'>' || c == u'|')
            return true;
    }
    return false;
}

// Makes a rejected part readable in the error message: a tab is shown as \x09, while printable
// characters stay as they are.
QString describePathPart(const QString& part)
{
    QString shown;
    for (const QChar c : part) {
        if (c.unicode() < 32)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

// The second test looks only for a colon in second place, so "C:" and "C:data" are rooted as well
// as "C:\data".
bool isRooted(const QString& path)
{
    return (!path.isEmpty() && isPathSeparator(path.front())) || (path.size() >= 2 && path[1] == u':');
}

// The separator a path already uses: "/" for a path written with "/" only, otherwise a backslash.
QChar separatorOf(const QString& path)
{
    // "a/b" gives "/"; "a\b/c" and a plain "a" give a backslash.
    return path.contains(u'/') && !path.contains(u'\\') ? QChar(u'/') : QChar(u'\\');
}

// The order of the tests matters. Empty parts return before the character check, and the check
// comes before the test for a rooted part, so a bad character raises even in a path that the
// rooted part would have replaced.
QString combineTwo(const QString& result, const QString& part)
{
    if (result.isEmpty())
        return part;
    if (part.isEmpty())
        return result;
    for (const QString* p : {&result, &part}) {
        if (hasInvalidPathCharacter(*p))
            throw jel::ArgumentError(
                QStringLiteral("Ungültige Zeichen im Pfad \"%1\".").arg(describePathPart(*p)));
    }
    if (isRooted(part))
        return part;
    const QChar last = result.back();
    // After a colon no separator is put in: "C:" and "data" give "C:data".
    if (isPathSeparator(last) || last == u':')
        return result + part;
    // The separator follows the path so far, not the new part: "a/b" and "c" give "a/b/c", "a" and
    // "b" give "a\b".
    return result + separatorOf(result) + part;
}

// Upper case per code point by the simple (one to one) mapping, so that every position of the copy
// matches the same position of the original.
QString upperCaseSameLength(const QString& value)
{
    // QString::toUpper may lengthen a text (ß becomes SS), which would shift all later positions;
    // here ß stays one unit.
    QString upper = value;
    for (qsizetype i = 0; i < upper.size(); ++i) {
        const QChar c = upper[i];
        if (c.isHighSurrogate() && i + 1 < upper.size() && upper[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, upper[i + 1]);
            const char32_t mapped = QChar::toUpper(code);
            // The pair is replaced only by another pair; a mapping that needs a single unit is
            // left out to keep the length.
            if (QChar::requiresSurrogates(mapped)) {
                upper[i] = QChar(QChar::highSurrogate(mapped));
                upper[i + 1] = QChar(QChar::lowSurrogate(mapped));
            }
            // Steps over the low half, which was handled together with the high one.
            ++i;
            continue;
        }
        const char32_t mapped = QChar::toUpper(char32_t(c.unicode()));
        if (!QChar::requiresSurrogates(mapped))
            upper[i] = QChar(char16_t(mapped));
    }
    return upper;
}

// Trim as the platform's Trim does: every character up to the blank (controls included) at both ends.
QString trimControlsAndBlanks(QStringView value)
{
    // The two ends stop at each other, so a text of blanks only gives an empty string.
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && value[begin].unicode() <= 32)
        ++begin;
    while (end > begin && value[end - 1].unicode() <= 32)
        --end;
    return value.mid(begin, end - begin).toString();
}

// Only a to z are folded, by subtracting 32. Other letters, umlauts among them, must match
// exactly.
bool equalsIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

QStringList commandLineArguments()
{
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::arguments();
    // Without an application object: the arguments as the kernel handed them to the program.
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    // Each argument ends with a NUL, so the two arguments "app" and "x=1" split into three pieces,
    // the last one empty. Only that one is removed below, which keeps a real empty argument at the
    // end.
    const QByteArrayList parts = file.readAll().split('\0');
    for (const QByteArray& part : parts)
        arguments.append(QString::fromLocal8Bit(part));
    if (!arguments.isEmpty() && arguments.back().isEmpty())
        arguments.removeLast(); // the list ends with a terminator
    return arguments;
}

} // namespace

QString TJELBase::CombinePaths(const QStringList& Paths, bool WithTrailingPathDelimiter)
{
    if (Paths.isEmpty())
        throw platform::Exception(QStringLiteral("Keine Pfade angegeben."));
    QString result = Paths.front();
    // Folds from left to right, so a rooted part discards what was joined before it: "a", "/b",
    // "c" gives "/b" and then "/b/c".
    for (qsizetype i = 1; i < Paths.size(); ++i)
        result = combineTwo(result, Paths[i]);
    // A colon at the end does not count as a delimiter here: "C:" becomes "C:\". An empty result
    // becomes a single backslash.
    if (WithTrailingPathDelimiter && !(result.endsWith(u'\\') || result.endsWith(u'/')))
        result += separatorOf(result);
    return result;
}

QString TJELBase::CopyStr(const QString& Value, qint32 StartIndex, qint32 Count, bool Elipsis)
{
    // Zero-based from here on, and in 64 bits so that the arithmetic cannot overflow.
    const qint64 start = std::max<qint64>(StartIndex, 1) - 1;
    QString piece;
    // A Count of 0 or less, or a start behind the end, leaves the piece empty; a Count that
    // reaches too far is cut to what is left.
    if (Count > 0 && start < Value.size())
        piece = Value.mid(start, std::min<qint64>(Count, Value.size() - start));
    // For "abcdef" with start 1 and Count 3 the test is 6 - 1 = 5 > 3, which gives "abc...".
    if (Elipsis && qint64(Value.size()) - StartIndex > Count)
        piece += QStringLiteral("...");
    return piece;
}

QString TJELBase::GetWhere(const QString& Value)
{
    const QString upper = upperCaseSameLength(Value);
    // Positions found in the copy are valid in Value, because both have the same length.
    const qsizetype wherePos = upper.indexOf(QLatin1StringView("WHERE"));
    qsizetype endPos = upper.indexOf(QLatin1StringView("GROUP"));
    if (endPos < 0)
        endPos = upper.indexOf(QLatin1StringView("HAVING"));
    if (endPos < 0)
        endPos = upper.indexOf(QLatin1StringView("ORDER"));
    if (wherePos < 0)
        return {};
    // Skips the five letters of the word and the one character after it. In "SELECT * FROM T WHERE
    // A=1 ORDER BY B" the word is at 16, so the cut runs from 22 to 26 and is trimmed to "A=1".
    const qsizetype begin = wherePos + 6;
    const qsizetype end = endPos < 0 ? Value.size() : endPos;
    // Also covers a clause word that stands before WHERE, and a WHERE with nothing after it.
    if (begin >= end)
        return {};
    return trimControlsAndBlanks(QStringView(Value).mid(begin, end - begin));
}

qint64 TJELBase::Round(double Value)
{
    // Half away from zero with a tolerance of 1e-9, in extended precision.
    constexpr long double kHalf = 0.500000001L;
    // The half is added away from zero and trunc then cuts towards zero: 2.5 gives 3, -2.5 gives
    // -3, and 2.4999999995 still gives 3. Zero takes the second branch and stays 0.
    const long double sum =
        Value > 0 ? static_cast<long double>(Value) + kHalf : static_cast<long double>(Value) - kHalf;
    // The range test below is written as a negation because every comparison with NaN is false;
    // this way NaN raises too.
    const long double whole = std::trunc(sum);
    // Not a number, or beyond the signed 64-bit range: no integer to give.
    if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L))
        throw jel::InvalidOperation(QStringLiteral("Ungültige Gleitkommaoperation"));
    return static_cast<qint64>(whole);
}

double TJELBase::Round(double Value, quint16 Komma)
{
    if (Komma == 0)
        return static_cast<double>(Round(Value));
    if (Komma > 9)
        throw jel::ArgumentError(
            QStringLiteral("Round: Komma muss zwischen 0 und 9 liegen, ist aber %1.").arg(Komma));
    // Nine places is the most this type can hold: 1000000000 fits into 32 bits, ten times that
    // does not.
    qint32 factor = 1;
    for (quint16 i = 0; i < Komma; ++i)
        factor *= 10;
    // The product is held as a double before it is rounded; that rounding is part of the rule.
    volatile double product = Value * factor;
    // For 1.005 and two places the product lies just below 100.5; the tolerance lifts it to 101,
    // so the result is 1.01. A product beyond the 64-bit range raises in the integer Round.
    const qint64 whole = Round(static_cast<double>(product));
    return static_cast<double>(static_cast<long double>(whole) / static_cast<long double>(factor));
}

QString TJELBase::RtfToPlainText(const QString& AContent)
{
    return jel::rtfToPlainText(AContent);
}

QString TJELBase::UnQuote(const QString& Value)
{
    auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    // A single quote character is both front and back, and gives an empty text.
    if (!Value.isEmpty() && isQuote(Value.front()) && isQuote(Value.back()))
        return Value.mid(1, std::max<qsizetype>(Value.size() - 2, 0));
    return Value;
}

QString TJELBase::GetParameterValue(const QString& ParamName)
{
    const QStringList arguments = commandLineArguments();
    // Drops the program path, which is the first entry; an empty list stays empty.
    return GetParameterValue(ParamName, arguments.mid(1));
}

QString TJELBase::GetParameterValue(const QString& ParamName, const QStringList& Arguments)
{
    for (const QString& argument : Arguments) {
        // Split at the first equals sign, so the value may contain more of them: "filter=a=b"
        // gives "a=b". Arguments without one are skipped.
        const qsizetype equals = argument.indexOf(u'=');
        if (equals < 0)
            continue;
        // The first match wins. An empty value returned here looks the same to the caller as a
        // name that was not found.
        if (equalsIgnoringAsciiCase(QStringView(argument).left(equals), ParamName))
            return argument.mid(equals + 1);
    }
    return {};
}

QString TJELBase::Guid2String(bool ReplaceSeparator)
{
    const QUuid guid = QUuid::createUuid();
    // A null GUID means that none could be created; it is raised rather than handed out as an
    // identifier.
    if (guid.isNull())
        throw jel::SystemError(QStringLiteral("Es konnte keine GUID erzeugt werden."));
    QString text = guid.toString(QUuid::WithoutBraces).toUpper();
    if (ReplaceSeparator)
        text.remove(u'-');
    return text;
}

QString TJELBase::GetCleanGUID()
{
    return Guid2String(true);
}

QString TJELBase::ReplaceUmlaut(const QString& Value)
{
    if (Value.isEmpty())
        return Value;
    // The replacements are plain ASCII, so no later step changes the output of an earlier one.
    // Capitals give two capitals whatever follows: "Übung" becomes "UEbung".
    QString result = Value;
    result.replace(u'ü', QLatin1StringView("ue"));
    result.replace(u'ö', QLatin1StringView("oe"));
    result.replace(u'ä', QLatin1StringView("ae"));
    result.replace(u'Ü', QLatin1StringView("UE"));
    result.replace(u'Ö', QLatin1StringView("OE"));
    result.replace(u'Ä', QLatin1StringView("AE"));
    result.replace(u'ß', QLatin1StringView("ss"));
    return result;
}
