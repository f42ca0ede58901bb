#pragma once

#include <QString>

namespace jel {

// A small reader of Rich Text Format that returns the text a rich-text edit control shows for a
// document, with its line breaks as CR LF (as the control reports them).
//
// - A text that does not begin with "{\rtf" is no RTF document; the control loads it as plain text, so it
//   comes back as it is, with each CR, LF or CR LF made a CR LF.
// - Groups, control words with their parameters and control symbols are read; \par, \line, \sect and \row
//   give a line break, \tab and \cell a tab, \\ \{ \} the character itself, \~ a no-break space,
//   \emdash, \endash, \bullet, the quotes and spaces their Unicode characters. Other control words
//   (formatting) give nothing.
// - \'hh is a byte in the document's code page (\ansicpg, by default Windows-1252; \mac, \pc and \pca
//   select 10000, 437 and 850); consecutive bytes are decoded together, so double-byte code pages work
//   where Qt knows the code page, and Windows-1252 is used where it does not.
//   Characters outside 7-bit ASCII that stand in the text as they are (not as \'hh) are kept as they are.
// - \uN gives the UTF-16 code unit N (negative N count from 65536) and skips the \ucN following
//   characters (default 1), the fallback for readers without Unicode.
// - Destinations that carry no text are skipped with everything inside: \fonttbl, \colortbl, \stylesheet,
//   \info, \pict, headers and footers, list, revision and style tables, field instructions, object data
//   and every group that begins with \*. \binN skips N bytes of binary data.
// - The paragraph mark that ends the document belongs to the control's last paragraph and is not
//   reported: one line break at the very end of the result is dropped.
// - Whatever follows the group that closes the document is ignored; a truncated document gives the text
//   read up to its end. Groups are kept on an explicit stack (no recursion); beyond 100 000 nested groups
//   deeper groups share the state of the deepest one. Any input ends in time linear in its length.
QString rtfToPlainText(const QString& content);

} // namespace jel
