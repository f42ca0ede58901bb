#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The channel between the window and the installer program zub_zev15-install, version 1.
//
// The window starts the installer once per run with a connected stream socket as its standard input
// and output, and sends requests; the installer answers some of them. Both sides read and write
// whole messages:
//
//   kind     1 byte, an ASCII letter (below)
//   length   4 bytes, unsigned, big-endian: the number of payload bytes that follow
//   payload  for data messages the bytes of the body; for all others a list of fields, each a 4-byte
//            big-endian length followed by that many bytes of UTF-8 text
//
// A payload is at most kMaxControlPayload bytes (data: kMaxDataPayload), a field at most
// kMaxFieldLength bytes. Each kind has a fixed number of fields.
//
// Requests (window to installer) and the installer's answer:
//   'H' hello      [protocol version]                          -> 'O' [protocol version] | 'X'
//   'B' begin      [catalogue number, file name, installed     -> 'O' []                 | 'X'
//                   version, target folder as the window sees it]
//   'D' data       the next bytes of the body                  (no answer)
//   'E' end        [body length in decimal]                    -> 'O' []                 | 'X'
//   'A' abort      []                                          -> 'O' []                 | 'X'
//   'V' version    [file name, version]                        -> 'O' []                 | 'X'
//   'P' proxy      []                                          -> 'O' []                 | 'X'
//   'S' serial     []                                          -> 'O' []                 | 'X'
//   'Q' quit       []                                          (no answer; the installer ends)
//
// Order: hello first, once. Between files: begin, version, proxy, serial or quit. After begin: data
// messages, then end or abort. Anything else is refused.
//
// begin: the installer reads the target folder of the catalogue entry itself (the catalogue in the
// updater folder, the table of special folders) and refuses the request when it is not the folder
// the window names, when the name is not a bare file name, or when the file, its ".dat" copy or its
// backup is anything but a regular file. It then creates a new temporary file in that folder.
// It also reads SHA256 and SIZE of the entry from that catalogue, when given (a malformed value
// refuses the request). data: appended to the temporary file, while the installer computes the
// digest of the bytes; a body that grows beyond SIZE is refused. end: the body must be exactly as
// long as announced, and as long as SIZE and of the digest SHA256 where the catalogue gives them;
// the temporary file becomes "<name>.dat", the installed file is kept as its backup, and the ".dat"
// copy replaces it. abort: the temporary file is deleted. version: records the version of a file
// in ZUB15.cfg in the updater folder. proxy: writes the missing proxy keys into that ZUB15.cfg.
// serial: records the SERIAL of the catalogue in the updater folder (the installer's own copy,
// never a number from the window) in that ZUB15.cfg, section UPDATE, when it is higher than the one
// recorded there; a catalogue without SERIAL records nothing.
//
// 'X' [message] refuses a request with a German message for the user; the installer then deletes
// its temporary file and ends. An end of the channel (the window closed it, or died) does the same.
namespace updater::protocol {

inline constexpr int kVersion = 1;
inline constexpr quint32 kMaxControlPayload = 64 * 1024;
inline constexpr quint32 kMaxDataPayload = 1024 * 1024;
inline constexpr quint32 kMaxFieldLength = 4096;

enum class Kind : char {
    Hello = 'H',
    Begin = 'B',
    Data = 'D',
    End = 'E',
    Abort = 'A',
    Version = 'V',
    Proxy = 'P',
    Serial = 'S',
    Quit = 'Q',
    Ok = 'O',
    Refused = 'X',
};

struct Message
{
    Kind kind = Kind::Quit;
    QList<QString> fields; // control messages
    QByteArray data;       // data messages
};

// The number of fields a kind carries; nullopt for an unknown kind or a data message.
std::optional<int> fieldCount(Kind kind);

QByteArray encode(Kind kind, const QList<QString>& fields = {});
QByteArray encodeData(const char* data, quint32 size);

// A message that breaks the rules above: unknown kind, too long, wrong number of fields, a field
// that is no UTF-8 text.
struct ProtocolError
{
    QString message;
};

// Reads one whole message from `fd`. Returns nullopt at an end of the channel before the first byte
// of a message; throws ProtocolError for a message cut off by the end of the channel or breaking
// the rules, and platform::Exception for a read error.
std::optional<Message> readMessage(int fd);

// Writes all of `bytes`; returns 0 or the errno of the failure (EPIPE when the other side is gone).
int writeMessage(int fd, const QByteArray& bytes) noexcept;

} // namespace updater::protocol
