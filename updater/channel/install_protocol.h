#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

// The channel between the window and the installer program zub_zev15-install, version 6.
//
// The window starts the installer once per run with a connected stream socket as its standard input
// and output, and sends requests; the installer answers some of them. Both sides read and write
// whole messages:
//
//   kind     1 byte, an ASCII letter (below)
//   length   4 bytes, unsigned, big-endian: the number of payload bytes that follow
//   payload  for data messages the bytes of the body; for the catalogue and rotation messages one
//            field (below) followed by the document's bytes; for all others a list of fields, each a 4-byte
//            big-endian length followed by that many bytes of UTF-8 text
//
// A payload is at most kMaxControlPayload bytes (data: kMaxDataPayload, catalogue and rotation:
// kMaxCataloguePayload), a field at most kMaxFieldLength bytes. Each kind has a fixed number of
// fields.
//
// Requests (window to installer) and the installer's answer:
//   'H' hello      [protocol version]                          -> 'O' [protocol version] | 'X'
//   'T' rotation   [content of the signature file] + the exact -> 'O' []                 | 'X'
//                  bytes of a rotation of the trust file
//   'C' catalogue  [content of the signature file] + the exact -> 'O' []                 | 'X'
//                  bytes of the catalogue copy the list came from
//   'B' begin      [catalogue number, file name, installed     -> 'O' [] or ["fetch"]    | 'X'
//                   version, target folder as the window sees it]
//   'D' data       the next bytes of the body                  (no answer)
//   'E' end        [body length in decimal]                    -> 'O' [] or [note]       | 'X'
//   'F' fetch      []                                          -> 'O' [] or [note]       | 'X'
//   'A' abort      []                                          -> 'O' []                 | 'X'
//   'V' version    [file name, version]                        -> 'O' []                 | 'X'
//   'P' proxy      []                                          -> 'O' []                 | 'X'
//   'S' serial     []                                          -> 'O' []                 | 'X'
//   'K' check      []                                          -> 'W' [outcome, command, | 'X'
//                                                                      failure, output, notes]
//   'R' restore    [what]                                      -> 'O' [] or [notes]      | 'X'
//   'Q' quit       []                                          (no answer; the installer ends)
//
// Order: hello first, once; then rotations, in the order of their versions, at most
// kMaxRotations; then catalogue, at most once and before the first begin; between
// files: begin, version, proxy, serial, check, restore or quit; after a check or a restore only
// quit. After begin: data messages, then end or abort; after a begin answered with "fetch": fetch
// or abort. Anything else is refused.
//
// What the installer serves and trusts. It serves only a registered installation (the folder built
// in, or one listed in the administrator's installations file), whose folders only root can change.
// The publisher's keys are the built-in ones or PUBLIC_KEY of that installation's root-owned
// zub_zev15.conf; the installer reads them itself.
//
// rotation: where the installation has a trust file (zub_zev15.trust in the updater folder, root's;
// trust_file.h), the window hands over the rotations its user took that root's chain does not
// reach yet. The installer takes one only by the rules of a rotation, against its own trust file
// followed through the rotations kept in the updater folder: VERSION one above root's, signed by the
// threshold of root's current roots and of its own. Then it sets root's floors to its SERIAL_FLOOR
// (the floor file, the SERIAL its ZUB15.cfg records), and keeps the rotation beside its trust
// file. A rotation root holds already is answered 'O' and changes nothing; any other is refused,
// and nothing of it is kept. Key, threshold and floor come only from a rotation that passed.
//
// catalogue: with keys, the window sends the catalogue copy its list came from (the per-user copy)
// with its signature; the installer checks signature, SERIAL (not below the one recorded in
// ZUB15.cfg) and EXPIRES itself. Without keys the message is not needed and its content ignored.
//
// begin: the entry must be listed: [MAIN] FILE<n> must give the name (letter case aside, in ASCII)
// in the catalogue that names the files, n from 1 to CatalogueModel::kMaxFiles and as far as that
// catalogue's FORMAT reads (catalogue_model.h) (with keys the copy checked above, without keys the installer's
// own copy in the updater folder, which must exist). Control files (the catalogue, its signature,
// zub_zev15.conf, ZUB15.cfg) are never written. The target folder comes from PFAD of the
// installer's own copy (with keys it must be validly signed too) and the table of special folders;
// the request is refused when it is not the folder the window names, when the name is not a bare
// file name, when this session installed the file already (each listed file at most once per
// session, so that the journal holds the run's files and no more, whatever a caller repeats), or
// when the file, its ".dat" copy or its backup is anything but a regular file. SHA256
// and SIZE come from the catalogue that names the files; with keys an entry without both is
// refused. The installer then creates a new temporary file without a name in that folder. Unless
// that catalogue gives both SHA256 and SIZE for the entry, the installer takes no bytes from the
// window for it: it answers "fetch" and loads the file itself when asked to (fetch), from the
// installation's own server (zub_zev15.conf of the updater folder over the built-in values, the
// proxy of its ZUB15.cfg; both root's), as a window's run would, into its temporary file with the
// checks of data and end below, SHA256 or SIZE where one is given; then it goes on as after end.
// data: appended to the temporary file while the installer computes the digest; a body that grows
// beyond SIZE, or that would leave less free room on the file system than the download reserve, is
// refused. end: the body must be exactly as long as announced, and as long as SIZE and of the
// digest SHA256 where the catalogue gives them; the temporary file is linked in as "<name>.dat"
// (never with set-id bits, in place of a ".dat" copy left over), the installed file is kept as its
// backup, and the ".dat" copy replaces it. A versioned backup that holds other bytes than the
// installed file is moved aside under a numbered name; the answer then carries a German note for
// the window's log.
// abort: the temporary file is deleted.
//
// version: only for a file this session installed (a successful end). Where the catalogue that
// names the files gives a digest for the entry, the version must be its VERSION, which is what is
// recorded; otherwise the window's version text is recorded. proxy: writes the missing proxy keys
// into ZUB15.cfg in the updater folder. serial: records the highest SERIAL of the catalogue copies
// the installer checked (without keys: of its own copy; never a number from the window) in that
// ZUB15.cfg, section UPDATE, when it is higher than the one recorded there. A recorded SERIAL that
// is no number is an error.
//
// check: the check after the update of the run this session installed (the session must have
// installed a file). The verdict is the installer's own: it runs HEALTH_CHECK of the installation's
// root-owned zub_zev15.conf ([INSTALL], with HEALTH_TIMEOUT) itself, as HEALTH_USER (never as root;
// health_check.h), and nothing of the caller's goes into it. Without a HEALTH_CHECK the run is
// confirmed at once; a check that passes confirms it; a check that fails takes the run back as the
// journal records it (as restore does below) and holds its releases, with the installer's own
// German reason in the journal. The answer tells the window what became of the run: outcome "none"
// (no check configured: confirmed), "passed" (confirmed), "failed" (taken back) or "restore-failed"
// (the check failed and the restore could not put every file back: the journal says so, and the next
// session tries again); the command that ran, why it failed (German), the end of what it wrote, and
// one line per file of what the restore did (each cut to what a field holds). A session that installed files and ends without a check (quit, or the channel closed between
// files or after a refusal) has the installer run the same check then: no run stands or goes back
// on the caller's word.
//
// restore: takes back a run as the installer's own root-owned journal records it (run_journal.h),
// never by a name, path or version of the caller's, and only from backups whose SHA-256 the
// journal holds; the releases taken back are held, and MIN_VERSION of the installer's checked
// catalogue is never gone below. The only restore is what = "rollback": only the rollback program
// zub_zev15-rollback serves it, under a polkit action of its own that asks for an administrator
// every time; it takes back the newest confirmed run of the kept journals; the rollback program
// serves nothing but hello, restore and quit. The journal's reason is the installer's own text. The
// answer's notes say, one per line, what was restored, left alone and why.
// The journal: the first end (or fetch) of a session begins a new journal beside ZUB15.cfg of the
// updater folder; each file is listed in it before it replaces the installed one. The check (asked
// for, or at the session's end) confirms the run or takes it back; a session killed before leaves it
// unconfirmed when the installation has a check after the update (zub_zev15.conf [INSTALL]
// HEALTH_CHECK), and every session first finishes what a killed session left: a restore under way,
// a run never confirmed (taken back, its releases not held: it was never checked).
//
// 'L' [message] answers hello when another update holds the installation's lock: the German message
// names the holder, and the window reports it as "another update is running" (the command line's
// exit code 75). The installer then ends without having touched anything.
// 'X' [message] refuses a request with a German message for the user; the installer then deletes
// its temporary file and ends. An end of the channel (the window closed it, or died) does the same,
// and so does a window that sends no message for five minutes, stops half-way through one or takes
// no answer for as long. However busy the window keeps it, a session ends after SESSION_SECONDS
// (zub_zev15.conf of the updater folder, [INSTALL], root's alone; install_session.h) with such a
// refusal: the installation's lock is never held longer by a caller.
//
// Whatever ends the installer, no file of it stays behind: a body is received into a file without
// a name in the target folder, which is gone with the installer's last descriptor, and only a
// complete body that passed its checks is linked in as "<name>.dat". Where the file system cannot
// create a file without a name, the body goes to a temporary name ".zub-download-<16 hex digits>.part"
// as before; one that a killed installer left and no process uses is deleted when the next begin
// names that folder. The caller's process state does not steer the installer either (main.cpp):
// its terminal, its signals and its resource limits end no body half-way.
namespace updater::protocol {

inline constexpr int kVersion = 6;
// At most this many rotations a session takes.
inline constexpr int kMaxRotations = 64;
// The field of a restore request.
inline constexpr char16_t kRestoreRollback[] = u"rollback";
// The first field of the answer to check: what became of the run.
inline constexpr char16_t kVerdictNone[] = u"none";     // no check configured: confirmed
inline constexpr char16_t kVerdictPassed[] = u"passed"; // confirmed
inline constexpr char16_t kVerdictFailed[] = u"failed"; // taken back, its releases held
// The check failed, and the restore could not put every file back (the notes say which and why).
inline constexpr char16_t kVerdictRestoreFailed[] = u"restore-failed";
// The field of the answer to begin when the installer fetches the file itself.
inline constexpr char16_t kFetchesItself[] = u"fetch";
inline constexpr quint32 kMaxControlPayload = 64 * 1024;
inline constexpr quint32 kMaxDataPayload = 1024 * 1024;
inline constexpr quint32 kMaxCataloguePayload = 1024 * 1024;
inline constexpr quint32 kMaxFieldLength = 4096;

enum class Kind : char {
    Hello = 'H',
    Catalogue = 'C',
    Rotation = 'T',
    Begin = 'B',
    Data = 'D',
    End = 'E',
    Fetch = 'F',
    Abort = 'A',
    Version = 'V',
    Proxy = 'P',
    Serial = 'S',
    Check = 'K',
    Restore = 'R',
    Quit = 'Q',
    Ok = 'O',
    Verdict = 'W',
    Refused = 'X',
    Busy = 'L',
};

struct Message
{
    Kind kind = Kind::Quit;
    QList<QString> fields; // control messages; the catalogue and rotation messages: the signature
    QByteArray data;       // data messages; the catalogue and rotation messages: the document's bytes
};

// The number of fields a kind carries; nullopt for an unknown kind or a data message.
std::optional<int> fieldCount(Kind kind);

QByteArray encode(Kind kind, const QList<QString>& fields = {});
QByteArray encodeData(const char* data, quint32 size);
QByteArray encodeCatalogue(const QByteArray& catalogue, const QByteArray& signature);
QByteArray encodeRotation(const QByteArray& rotation, const QByteArray& signature);

// A message that breaks the rules above: unknown kind, too long, wrong number of fields, a field
// that is no UTF-8 text.
struct ProtocolError
{
    QString message;
};

// Reads one whole message from `fd`. Returns nullopt at an end of the channel before the first byte
// of a message; throws ProtocolError for a message cut off by the end of the channel or breaking
// the rules, and platform::Exception for a read error. With a `timeout`, it waits at most that long
// for a message's header and as long again for the rest of it; then it throws ProtocolError. With
// `notAfter`, it waits for no part of the message beyond that moment either.
std::optional<Message> readMessage(int fd, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                   std::optional<std::chrono::steady_clock::time_point> notAfter = std::nullopt);

// Writes all of `bytes`; returns 0 or the errno of the failure (EPIPE when the other side is gone).
// With a `timeout`, a side that takes nothing for that long fails it with ETIMEDOUT.
int writeMessage(int fd, const QByteArray& bytes,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt) noexcept;

} // namespace updater::protocol
