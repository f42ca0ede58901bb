/*
 * Frames, sends and reads the messages of the installer channel. The encode functions build a
 * complete message in memory, and writeMessage pushes its bytes out. readMessage goes the other
 * way: it reads the header, checks kind and length, then reads the payload and splits it into
 * fields. Both directions share the big-endian length helpers and the deadline helpers, and
 * fieldCount decides which kinds and field numbers are accepted. Nothing is kept between calls, so
 * the order of messages is left to the callers.
 */
#include "updater/channel/install_protocol.h"

#include "platform/exception.h"
#include "platform/system_info.h"

#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace updater::protocol {

namespace {

// One byte of kind and four bytes of length.
constexpr int kHeaderSize = 5;

// Most significant byte first: 258 is written as 00 00 01 02. lengthAt is the inverse.
void appendLength(QByteArray& out, quint32 length)
{
    out.append(char((length >> 24) & 0xff));
    out.append(char((length >> 16) & 0xff));
    out.append(char((length >> 8) & 0xff));
    out.append(char(length & 0xff));
}

// The caller must have four bytes at `p`. The uchar casts keep a byte from 0x80 upwards from being
// sign-extended and spoiling the higher bits.
quint32 lengthAt(const char* p)
{
    return (quint32(uchar(p[0])) << 24) | (quint32(uchar(p[1])) << 16) | (quint32(uchar(p[2])) << 8) |
           quint32(uchar(p[3]));
}

using Clock = std::chrono::steady_clock;

QString tooLong()
{
    return QStringLiteral("Das Installationsprogramm hat zu lange auf eine Nachricht gewartet und beendet sich.");
}

// Waits until `fd` is ready for `events` or `deadline` has passed; false then.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    // Each pass measures the time left against the fixed deadline, so a signal that interrupts
    // poll does not lengthen the wait.
    for (;;) {
        // Rounded up, so that a remainder of 0.3 ms still waits 1 ms instead of counting as
        // expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(std::min<qint64>(left.count(), INT_MAX)));
        if (ready > 0)
            return true; // readiness, an error or a hang-up: the call that follows tells
        if (ready < 0 && errno != EINTR)
            return true; // the call that follows reports it
    }
}

// Reads exactly `size` bytes; returns how many it got before the end of the channel. With a
// deadline, throws ProtocolError when they have not come by then.
qsizetype readFully(int fd, char* into, qsizetype size, std::optional<Clock::time_point> deadline)
{
    // A count below `size` means the channel ended; the caller decides whether that is a regular
    // end or a message cut off. A `size` of 0 returns at once without touching the channel.
    qsizetype got = 0;
    while (got < size) {
        if (deadline && !waitFor(fd, POLLIN, *deadline))
            throw ProtocolError{tooLong()};
        const ssize_t n = ::read(fd, into + got, size_t(size - got));
        // A side that closes the channel with requests still unread resets it: for the reader that
        // is the end of the channel too, once everything sent before has been read.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            break;
        if (n < 0) {
            // Neither is a failure: the loop tries again, and with a deadline it first goes back
            // through waitFor.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw platform::Exception(
                QStringLiteral("Die Verbindung zum Installationsprogramm ist gestört: %1")
                    .arg(platform::systemErrorText(errno)));
        }
        got += n;
    }
    return got;
}

// Gives the earlier of the two limits: a timeout of 300 s with `notAfter` 20 s away leaves 20 s.
// With neither there is no deadline, and the read or write may wait without end.
std::optional<Clock::time_point> deadlineAfter(std::optional<std::chrono::milliseconds> timeout,
                                               std::optional<Clock::time_point> notAfter = std::nullopt)
{
    if (!timeout)
        return notAfter;
    const Clock::time_point deadline = Clock::now() + *timeout;
    return notAfter ? std::min(deadline, *notAfter) : deadline;
}

// Quotes printable ASCII and shows any other byte as its number from 0 to 255, so control
// characters never reach the message text.
QString kindText(char kind)
{
    if (kind >= 0x21 && kind <= 0x7e)
        return QStringLiteral("\"%1\"").arg(QChar::fromLatin1(kind));
    return QStringLiteral("%1").arg(int(uchar(kind)));
}

} // namespace

std::optional<int> fieldCount(Kind kind)
{
    switch (kind) {
    case Kind::Hello:
    case Kind::Catalogue:
    case Kind::Rotation:
    case Kind::End:
    case Kind::Restore:
    case Kind::Ok: // the answer to hello carries the version; every other Ok carries nothing
    case Kind::Refused:
    case Kind::Busy:
        return 1;
    case Kind::Begin:
        return 4;
    case Kind::Version:
        return 2;
    case Kind::Verdict:
        return 5;
    case Kind::Abort:
    case Kind::Check:
    case Kind::Fetch:
    case Kind::Proxy:
    case Kind::Serial:
    case Kind::Quit:
        return 0;
    // Shares nullopt with unknown kinds, so readMessage has to test for Data before it treats
    // nullopt as an error.
    case Kind::Data:
        break;
    }
    return std::nullopt;
}

// Lengths count UTF-8 bytes, not characters. The single field "6" gives a payload of 5 bytes and a
// message of 10. Limits are not checked here: the caller must keep to them, since readMessage
// refuses anything longer.
QByteArray encode(Kind kind, const QList<QString>& fields)
{
    QByteArray payload;
    for (const QString& field : fields) {
        const QByteArray bytes = field.toUtf8();
        appendLength(payload, quint32(bytes.size()));
        payload.append(bytes);
    }
    QByteArray out;
    out.reserve(kHeaderSize + payload.size());
    out.append(char(kind));
    appendLength(out, quint32(payload.size()));
    out.append(payload);
    return out;
}

// The body follows the header directly, without a field length. `size` must not exceed
// kMaxDataPayload, or the reader refuses the message.
QByteArray encodeData(const char* data, quint32 size)
{
    QByteArray out;
    out.reserve(kHeaderSize + qsizetype(size));
    out.append(char(Kind::Data));
    appendLength(out, size);
    out.append(data, size);
    return out;
}

namespace {
// Only the signature has its own length; the document takes the rest of the payload. A signature
// of 100 bytes and a document of 5000 give a payload length of 5104 and a field length of 100.
QByteArray encodeSigned(Kind kind, const QByteArray& document, const QByteArray& signature)
{
    QByteArray out;
    out.reserve(kHeaderSize + 4 + signature.size() + document.size());
    out.append(char(kind));
    appendLength(out, quint32(4 + signature.size() + document.size()));
    appendLength(out, quint32(signature.size()));
    out.append(signature);
    out.append(document);
    return out;
}
} // namespace

QByteArray encodeCatalogue(const QByteArray& catalogue, const QByteArray& signature)
{
    return encodeSigned(Kind::Catalogue, catalogue, signature);
}

QByteArray encodeRotation(const QByteArray& rotation, const QByteArray& signature)
{
    return encodeSigned(Kind::Rotation, rotation, signature);
}

std::optional<Message> readMessage(int fd, std::optional<std::chrono::milliseconds> timeout,
                                   std::optional<Clock::time_point> notAfter)
{
    char header[kHeaderSize];
    const qsizetype got = readFully(fd, header, kHeaderSize, deadlineAfter(timeout, notAfter));
    // No byte at all is a regular end between messages; one to four bytes are a header cut off.
    if (got == 0)
        return std::nullopt;
    if (got < kHeaderSize)
        throw ProtocolError{QStringLiteral("Eine Nachricht an das Installationsprogramm ist unvollständig.")};

    Message message;
    // The enum has char as its underlying type, so any byte may be cast; fieldCount then sorts out
    // the unknown ones.
    message.kind = Kind(header[0]);
    const quint32 length = lengthAt(header + 1);
    const bool isData = message.kind == Kind::Data;
    const std::optional<int> count = fieldCount(message.kind);
    if (!isData && !count) {
        throw ProtocolError{QStringLiteral("Das Installationsprogramm kennt die Nachricht %1 nicht.")
                                .arg(kindText(header[0]))};
    }
    const bool isCatalogue = message.kind == Kind::Catalogue || message.kind == Kind::Rotation;
    // Must come before the payload is allocated: the four length bytes could otherwise demand
    // almost 4 GiB.
    if (length > (isData ? kMaxDataPayload : isCatalogue ? kMaxCataloguePayload : kMaxControlPayload)) {
        throw ProtocolError{
            QStringLiteral("Eine Nachricht an das Installationsprogramm ist zu lang (%1 Bytes).")
                .arg(length)};
    }
    // Left uninitialized because a short read throws, so unfilled bytes are never passed on.
    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    // The deadline is computed afresh, so the payload gets the full timeout again, though never
    // beyond `notAfter`.
    if (readFully(fd, payload.data(), payload.size(), deadlineAfter(timeout, notAfter)) < payload.size())
        throw ProtocolError{QStringLiteral("Eine Nachricht an das Installationsprogramm ist unvollständig.")};
    if (isData) {
        message.data = std::move(payload);
        return message;
    }

    qsizetype at = 0;
    // For a catalogue or rotation the loop ends after the signature, as the bytes behind it are
    // the document and not fields.
    while (at < payload.size() && !(isCatalogue && message.fields.size() == 1)) {
        if (payload.size() - at < 4)
            throw ProtocolError{
                QStringLiteral("Eine Nachricht an das Installationsprogramm ist fehlerhaft.")};
        const quint32 fieldLength = lengthAt(payload.constData() + at);
        at += 4;
        // The second test keeps the decoder from reading past the payload; the difference cannot
        // be negative, since four bytes were there before `at` moved on.
        if (fieldLength > kMaxFieldLength || fieldLength > quint32(payload.size() - at))
            throw ProtocolError{
                QStringLiteral("Eine Nachricht an das Installationsprogramm ist fehlerhaft.")};
        // A new decoder for each field keeps an error in one from affecting the next.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(payload.constData() + at, qsizetype(fieldLength)));
        if (decoder.hasError())
            throw ProtocolError{
                QStringLiteral("Eine Nachricht an das Installationsprogramm ist kein UTF-8-Text.")};
        message.fields.append(std::move(text));
        at += fieldLength;
    }
    if (isCatalogue)
        message.data = payload.sliced(at); // the catalogue's bytes, as they are
    // Ok is listed with one field but may come with none, so both forms pass. An empty catalogue
    // payload, by contrast, has no signature field and is refused below.
    const bool okWithoutVersion = message.kind == Kind::Ok && message.fields.isEmpty();
    if (message.fields.size() != *count && !okWithoutVersion)
        throw ProtocolError{QStringLiteral("Eine Nachricht an das Installationsprogramm ist fehlerhaft.")};
    return message;
}

int writeMessage(int fd, const QByteArray& bytes, std::optional<std::chrono::milliseconds> timeout) noexcept
{
    // Set once, so the timeout covers the whole message and not each partial send.
    const std::optional<Clock::time_point> deadline = deadlineAfter(timeout);
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        if (deadline && !waitFor(fd, POLLOUT, *deadline))
            return ETIMEDOUT;
        // With a deadline no call may wait on its own: it takes what fits and the wait above
        // bounds the rest.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        // send works on sockets only; for a pipe or file write takes over. It has no counterpart
        // to MSG_NOSIGNAL, so EPIPE is returned there only if SIGPIPE does not end the process.
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, p, left);
        if (n < 0) {
            // With a deadline EAGAIN means the buffer is full, and waitFor waits for room; without
            // one it is returned to the caller like any other error.
            if (errno == EINTR || (deadline && errno == EAGAIN))
                continue;
            return errno;
        }
        p += n;
        left -= size_t(n);
    }
    return 0;
}

} // namespace updater::protocol
