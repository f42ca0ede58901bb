#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

// A release reaches the seats in stages. The catalogue may give, in [MAIN] for all files or in a
// file's [FILEn] (the file's value wins):
//   ROLLOUT_START=   when the first seats take part: 2027-01-05T08:00:00Z (ISO 8601, UTC, seconds optional)
//   ROLLOUT_HOURS=   over how many whole hours the seats follow (0 to 8760; default 0: all at the start)
//   ROLLOUT_PERCENT= how many of the hundred places take part at all (0 to 100; default 100)
// and in [FILEn]:
//   URGENT=1         the file skips the stages
// Each seat has a place from 0 to 99 for each release of a file, from the SHA-256 of its machine id,
// the file's name and the offered version: a seat early for one release is late for another. Its
// turn comes at ROLLOUT_START + place × ROLLOUT_HOURS / 100; a place at or above ROLLOUT_PERCENT
// never takes part (the release is halted there) until the percent rises. A seat without a machine
// id it can read takes part last (place 99). A value of the wrong form means no stages for the file:
// it is offered as without the keys, and the check says so in its notes.
namespace updater {

inline constexpr int kRolloutPlaces = 100;
inline constexpr int kRolloutLastPlace = kRolloutPlaces - 1;
inline constexpr int kRolloutMaxHours = 8760;

// The stages a catalogue gives for one file.
struct RolloutStages
{
    std::optional<QDateTime> start; // none: no start time, the stages (if any) have begun
    int hours = 0;
    int percent = 100;
    bool urgent = false;
    // Set when a value has the wrong form ("ROLLOUT_START=morgen"): the file has no stages.
    QString problem;

    // Whether the keys hold anything back at all.
    bool staged() const { return problem.isEmpty() && !urgent && (start || percent < kRolloutPlaces); }
};

// Where a seat stands in a release's stages.
struct RolloutTurn
{
    enum class State {
        Now,     // no stages, or the seat's turn has come
        Waiting, // the seat's turn comes at `at`
        Halted   // the seat's place does not take part (ROLLOUT_PERCENT)
    };
    State state = State::Now;
    QDateTime at; // Waiting: the seat's turn, in UTC
    int place = 0;

    bool deferred() const { return state != State::Now; }
};

// A turn's time as every message gives it: local time, "dd.MM.yyyy HH:mm".
QString turnTimeText(const QDateTime& at);

// The seat's place (0..99) for the release `version` of the file `name`; no machine id: the last.
// Names count without regard to letter case in ASCII, as everywhere in the catalogue.
int rolloutPlace(const std::optional<QByteArray>& machineId, const QString& name, const QString& version);

// Where the seat with `machineId` stands at `now` in the stages of `version` of `name`.
RolloutTurn rolloutTurn(const std::optional<QByteArray>& machineId, const QString& name, const QString& version,
                        const std::optional<QDateTime>& start, int hours, int percent, bool urgent,
                        const QDateTime& now);
RolloutTurn rolloutTurn(const std::optional<QByteArray>& machineId, const QString& name, const QString& version,
                        const RolloutStages& stages, const QDateTime& now);

// The seat's machine id: the contents of `file` without surrounding white space; none when the file
// is missing, cannot be read, is empty, or is no regular file of a few KiB (a FIFO or device there is
// never waited on). Why a file that is there was not read goes to `note`, where given.
std::optional<QByteArray> readMachineId(const QString& file, QString* note = nullptr);
// The machine id file of this build (ZUB_MACHINE_ID_FILE, by default /etc/machine-id).
QString machineIdFile();

// The stages of a file from the texts of its keys (none: not given; a [FILEn] value before the
// [MAIN] one). `fileName` names the file in `problem`.
RolloutStages rolloutStagesOf(const QString& fileName, const std::optional<QString>& startText,
                              const std::optional<QString>& hoursText, const std::optional<QString>& percentText,
                              const std::optional<QString>& urgentText);

// Reads the stage keys of `section` and [MAIN] from a catalogue (platform::IniFile or IniSnapshot).
template <typename Catalogue>
RolloutStages readRolloutStages(const Catalogue& catalogue, const QString& section, const QString& fileName)
{
    const auto value = [&](const char16_t* key, bool fromMain) -> std::optional<QString> {
        if (catalogue.valueExists(section, key))
            return catalogue.readString(section, key, QString());
        if (fromMain && catalogue.valueExists(u"MAIN", key))
            return catalogue.readString(u"MAIN", key, QString());
        return std::nullopt;
    };
    return rolloutStagesOf(fileName, value(u"ROLLOUT_START", true), value(u"ROLLOUT_HOURS", true),
                           value(u"ROLLOUT_PERCENT", true), value(u"URGENT", false));
}

} // namespace updater
