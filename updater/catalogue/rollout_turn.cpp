/*
 * Decides when this machine may take a staged release. rolloutStagesOf parses the catalogue's
 * texts into stages, readMachineId supplies the machine's identity, and rolloutPlace hashes that
 * identity with file name and version into a fixed place. rolloutTurn then compares the place with
 * the percentage and the clock. Nothing is stored: the same inputs give the same place on every
 * run, so a machine keeps its turn without remembering it.
 */
#include "updater/catalogue/rollout_turn.h"

#include "platform/file_system.h"

#include "updater/catalogue/catalogue_keys.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>

#ifndef ZUB_MACHINE_ID_FILE
#define ZUB_MACHINE_ID_FILE "/etc/machine-id"
#endif

namespace updater {

namespace {

// A machine id is 33 bytes; anything much longer is not one.
constexpr qint64 kMaxMachineIdBytes = 4096;

std::optional<QDateTime> parseStart(QStringView text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2})(?::(\\d{2}))?Z$"));
    // The pattern checks only the shape; QDate and QTime check the values. "2025-02-30T10:00Z"
    // matches but is refused as a date, and missing seconds count as 0.
    const QRegularExpressionMatch match = form.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), match.capturedLength(6) > 0 ? number(6) : 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

// The limit is inclusive and is compared in 64 bits before narrowing, so a huge number is refused
// instead of wrapping into range.
std::optional<int> parseWhole(QStringView text, int highest)
{
    const std::optional<quint64> value = catalogue::parseDecimal(text);
    if (!value || *value > quint64(highest))
        return std::nullopt;
    return int(*value);
}

} // namespace

int rolloutPlace(const std::optional<QByteArray>& machineId, const QString& name, const QString& version)
{
    // Without an identity the machine goes last, so it does not take a release ahead of machines
    // that can be placed.
    if (!machineId)
        return kRolloutLastPlace;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(*machineId);
    // The zero byte separates the fields, so that "ab" with "c" does not hash like "a" with "bc".
    // Since the version is hashed too, a machine's place is drawn anew for each release.
    hash.addData(QByteArrayView("\0", 1));
    // ASCII letters only, as file names match elsewhere (platform::sameNameIgnoringCase).
    QByteArray lowered = name.toUtf8();
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    hash.addData(lowered);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(version.trimmed().toUtf8());
    const QByteArray digest = hash.result();
    quint64 leading = 0;
    // Takes the first eight digest bytes, most significant first. The quint8 cast matters where
    // char is signed: a byte of 0x80 or more would otherwise be sign-extended and overwrite the
    // higher bits.
    for (int i = 0; i < 8; ++i)
        leading = (leading << 8) | quint8(digest[i]);
    // 2^64 is no multiple of 100, but the places above the last full round are 1 in 10^17.
    return int(leading % kRolloutPlaces);
}

RolloutTurn rolloutTurn(const std::optional<QByteArray>& machineId, const QString& name, const QString& version,
                        const std::optional<QDateTime>& start, int hours, int percent, bool urgent,
                        const QDateTime& now)
{
    RolloutTurn turn;
    turn.place = rolloutPlace(machineId, name, version);
    // The order sets the precedence: urgent overrides both the percentage and the start time, and
    // the percentage halts a machine whatever the time. Only the place is filled in here, and the
    // state keeps its default.
    if (urgent)
        return turn;
    // Places count from 0, so 10 percent lets places 0 to 9 through and halts place 10 and above;
    // 0 percent halts every machine.
    if (turn.place >= percent) {
        turn.state = RolloutTurn::State::Halted;
        return turn;
    }
    // Without a start there is nothing to wait for. Otherwise place 25 of a 48-hour rollout waits
    // 25 × 48 × 36 = 43200 seconds, or 12 hours, after the start, and place 0 begins at the start
    // itself.
    if (!start)
        return turn;
    // place × hours / 100 hours, in whole seconds: place × hours × 36.
    const QDateTime at = start->toUTC().addSecs(qint64(turn.place) * qint64(hours) * 36);
    // The turn has come at the exact moment too; at is set only while waiting.
    if (now < at) {
        turn.state = RolloutTurn::State::Waiting;
        turn.at = at;
    }
    return turn;
}

RolloutTurn rolloutTurn(const std::optional<QByteArray>& machineId, const QString& name, const QString& version,
                        const RolloutStages& stages, const QDateTime& now)
{
    // An unstaged release still reports the machine's place, but neither percentage nor time is
    // applied.
    if (!stages.staged()) {
        RolloutTurn turn;
        turn.place = rolloutPlace(machineId, name, version);
        return turn;
    }
    return rolloutTurn(machineId, name, version, stages.start, stages.hours, stages.percent, stages.urgent, now);
}

std::optional<QByteArray> readMachineId(const QString& file, QString* note)
{
    // A link at the file's name is the system's own choice (/etc/machine-id often is one).
    const platform::fs::SmallFile read =
        platform::fs::readSmallFileAt(file, kMaxMachineIdBytes, platform::fs::Links::Follow);
    if (note)
        *note = read.note;
    if (!read.ok())
        return std::nullopt;
    // Trimming removes the line end, which would otherwise enter the hash and change the place. A
    // blank file counts as no identity.
    const QByteArray id = read.bytes.trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

QString machineIdFile()
{
    return QStringLiteral(ZUB_MACHINE_ID_FILE);
}

RolloutStages rolloutStagesOf(const QString& fileName, const std::optional<QString>& startText,
                              const std::optional<QString>& hoursText, const std::optional<QString>& percentText,
                              const std::optional<QString>& urgentText)
{
    RolloutStages stages;
    // Keeps only the first problem found; parsing goes on, so later valid values are still stored.
    const auto wrong = [&](const char* key, const QString& text, const QString& form) {
        if (stages.problem.isEmpty()) {
            stages.problem = QStringLiteral("%1: der Wert %2=%3 ist %4; die Datei wird ohne Stufen angeboten.")
                                 .arg(fileName, QString::fromLatin1(key), text, form);
        }
    };
    // Only "1" means urgent; any other text, such as "true" or "01", counts as not urgent and is
    // not reported as a problem.
    if (urgentText)
        stages.urgent = urgentText->trimmed() == u"1";
    if (startText && !startText->trimmed().isEmpty()) {
        stages.start = parseStart(startText->trimmed());
        if (!stages.start)
            wrong("ROLLOUT_START", *startText, QStringLiteral("kein Zeitpunkt der Form JJJJ-MM-TTTHH:MM:SSZ (UTC)"));
    }
    // A blank value is treated like a missing key, here and for the start and the percentage: the
    // default stays and no problem is noted. A malformed number also leaves the default, but is
    // reported.
    if (hoursText && !hoursText->trimmed().isEmpty()) {
        if (const std::optional<int> hours = parseWhole(hoursText->trimmed(), kRolloutMaxHours))
            stages.hours = *hours;
        else
            wrong("ROLLOUT_HOURS", *hoursText,
                  QStringLiteral("keine Zahl ganzer Stunden von 0 bis %1").arg(kRolloutMaxHours));
    }
    if (percentText && !percentText->trimmed().isEmpty()) {
        if (const std::optional<int> percent = parseWhole(percentText->trimmed(), kRolloutPlaces))
            stages.percent = *percent;
        else
            wrong("ROLLOUT_PERCENT", *percentText, QStringLiteral("kein ganzer Prozentwert von 0 bis 100"));
    }
    return stages;
}

// Converts to the machine's local time for display, while the calculations above use UTC.
QString turnTimeText(const QDateTime& at)
{
    return at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace updater
