#pragma once

#include <QString>

#include "JEL/base/JELFileInfo.h"

class QObject;

// TJELBase: the in-house utility library. It holds no state and is never instantiated; every
// operation is a class-level function, called as TJELBase::Name. It is a namespace rather than a
// class so that the form helpers, which need Qt Widgets and the kit, are declared by the kit
// (JEL/kit/JELBase_forms.h, in jel_kit): a program that links only jel_base cannot call them.
// The operations are implemented by topic in files of their own:
//   JELBase_fileinfo.cpp   version information and window title
//   JELBase_text.cpp       text, number and path helpers
//   JELBase_system.cpp     system, shell and file helpers
//   JELBase_scramble.cpp   string scramblers
namespace TJELBase {

// --- version information and window title (JELBase_fileinfo.cpp) ---
// The version strings, release flags and shell type name of a file. Never fails: a missing or
// unreadable file gives empty fields; a file that is no executable program gives FileType only.
TJELFileInfo GetFileInfo(const QString& FFile);
// Sets the caption of AForm (its "windowTitle" property) to
// "<application title> 32Bit (<ProductBuild of the running program>) <ATitle>".
void SetApplicationTitle(QObject* AForm, const QString& ATitle);

// --- text, number and path helpers (JELBase_text.cpp) ---
// Joins path parts in order: a rooted part (beginning with a backslash or "/", or "C:") drops the
// parts before it; a part is joined with a backslash (or "/" where the path so far is written with "/"
// only) unless the path so far ends with a backslash, "/" or ":". Empty parts are left out. Raises
// platform::Exception "Keine Pfade angegeben." for an empty list and jel::ArgumentError for a part
// with control characters or " < > | (once two non-empty parts are joined; a single part is returned
// unchecked).
QString CombinePaths(const QStringList& Paths, bool WithTrailingPathDelimiter = false);
// Count characters from the 1-based StartIndex (below 1 counts as 1); with Elipsis, "..." is appended
// when Length(Value) - StartIndex > Count (StartIndex as given).
QString CopyStr(const QString& Value, qint32 StartIndex, qint32 Count, bool Elipsis = false);
// The condition of an SQL statement's WHERE clause (up to GROUP, else HAVING, else ORDER), trimmed.
QString GetWhere(const QString& Value);
// Half away from zero with a tolerance of 1e-9 (0.500000001 added in long double). Raises
// jel::InvalidOperation "Ungültige Gleitkommaoperation" for NaN and results beyond the 64-bit range.
qint64 Round(double Value);
// Rounds to Komma decimal places (0 to 9) by the rule above; Komma 10 and more raises jel::ArgumentError.
double Round(double Value, quint16 Komma);
// The plain text of an RTF document, line breaks as CR LF (see JEL/base/rtf_reader.h).
QString RtfToPlainText(const QString& AContent);
// Value without one pair of enclosing quotes (" or ', which need not match).
QString UnQuote(const QString& Value);
// The value of the first command-line argument name=value whose name is ParamName (A-Z case ignored).
QString GetParameterValue(const QString& ParamName);
// The same over a given argument list (the program path not included).
QString GetParameterValue(const QString& ParamName, const QStringList& Arguments);
// A new random GUID in upper case without braces (36 characters); without hyphens (32 characters)
// when ReplaceSeparator is true. GetCleanGUID gives the 32-character form.
QString Guid2String(bool ReplaceSeparator);
QString GetCleanGUID();
// German umlauts and sharp s spelled out: ü ue, ö oe, ä ae, Ü UE, Ö OE, Ä AE, ß ss.
QString ReplaceUmlaut(const QString& Value);

// --- system, shell and file helpers (JELBase_system.cpp) ---
// The name of the folder that holds the running program (the last folder name only, not a path);
// empty for a program directly in the root folder.
QString GetInstallPathName();
// The computer name (on Linux the host name); empty if it cannot be read or is longer than 15 characters.
QString GetMachineName();
// The name of the user the program runs as (on Linux the effective user); empty if it cannot be read.
QString GetWinUserName();
// Whether a file can be created and deleted in Dir (a unique file "DA....tmp" is made and removed).
bool IsDirectoryWritable(const QString& Dir);
// Opens a document, folder or address with the desktop's default application, or starts an executable
// file; true when the request was accepted. Does not wait.
bool ShellOpen(const QString& URL);
// Starts AppName (taken whole; if it begins with a double quote, the first word of AppName and AppArgs)
// with AppArgs split as a shell splits words (no shell runs), in the folder part of AppName, and waits:
// Wait 0 not at all (true, ExitCode 0); Wait > 0 up to Wait ms for the end (true and its exit code, or on
// time-out the program is killed, ExitCode 1, false); Wait < 0 until the program has started, however
// large -Wait is: Linux has no "finished its start-up and waits for input" state, so the call returns
// once the program runs, true with ExitCode 259 (still active), and never terminates it. False with
// ExitCode 0 when it cannot be started.
bool ShellExecuteAndWait(const QString& AppName, const QString& AppArgs, qint32 Wait, quint32& ExitCode);
// Creates FileName anew (emptied if it exists), or an empty name a new "TMP..." file in the temporary
// folder, and returns its open handle (a file descriptor; close it with ::close). The file is removed at
// once and its content when the last handle closes. Raises platform::Exception with
// "Konnte kein temporäres Verzeichnis abrufen.", "Konnte keinen temporären Dateinamen erstellen."
// or "Konnte temporäre Datei nicht erstellen: <system message>".
quint32 CreateTempFileWithAutoDelete(const QString& FileName = QString());
// The MD5 digest of a file as 32 lower-case hexadecimal digits; empty if no file exists there. A file
// that exists but cannot be opened or read raises jel::FileOpenError.
QString GetFileMD5(const QString& FileName);
// Brings a window to the front: restores it if minimised, raises and activates it. AHandle is a QWindow
// (a top-level QWidget given as QObject is restored and raised only). Nothing happens for null, for an
// object that is no window, and for the active window.
void BringToFront(QObject* AHandle);
// The same for a form (a top-level QWidget); creates its native window if it has none yet. Defined here
// so that the library itself needs no Qt Widgets: the caller, who has the form, does.
template <class Form>
    requires requires(Form* form) {
        form->activateWindow();
        form->isActiveWindow();
        form->winId();
    }
void BringToFront(Form* AForm)
{
    if (AForm == nullptr || !AForm->isWindow() || AForm->isActiveWindow())
        return;
    (void)AForm->winId();
    if (AForm->isMinimized())
        AForm->showNormal();
    AForm->raise();
    AForm->activateWindow();
}

// --- string scramblers (JELBase_scramble.cpp) ---
// Exclusive or of the key (0 counts as 3) with every UTF-16 code unit of 32 and above; applying it twice
// gives the text back. A key outside 0 to 31 raises jel::AssertionError
// "Key muss ein Integer zwischen 0 und 31 sein, ist aber <Key>".
QString CryptString(const QString& Value, qint32 Key);
// Each code unit plus the code of the matching key phrase character (cycled), as upper-case hexadecimal
// digits, at least two per unit. An empty Key means the built-in default phrase.
QString EncodeString(const QString& StrValue, const QString& Key = QString());
// Reverses EncodeString for pairs of hexadecimal digits (a single digit left at the end is ignored). A
// pair that is no hexadecimal number raises jel::ConvertError "'$<pair>' ist kein gültiger Integerwert".
QString DecodeString(const QString& CryptedString, const QString& Key = QString());
} // namespace TJELBase
