/*
 * Keeps the list of held releases in memory and moves it to and from a small JSON file. read fills
 * a ReleaseHolds through add, holds answers whether an offer is the held release, and write stores
 * the list again. Entries are keyed by the case-folded file name, so each file has at most one
 * hold.
 */
#include "updater/catalogue/release_holds.h"

#include "platform/path_case.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace updater {

namespace fs = platform::fs;

namespace {
constexpr qint64 kMaxHoldBytes = 1024 * 1024;
}

ReleaseHolds ReleaseHolds::read(const fs::Folder& folder, QString* note)
{
    ReleaseHolds holds;
    try {
        const fs::SmallFile read = fs::readSmallFile(folder, QString::fromUtf16(kFileName), kMaxHoldBytes);
        if (note)
            *note = read.note;
        const std::optional<QByteArray> bytes = read.value();
        if (!bytes)
            return holds;
        // Broken JSON or a missing "holds" array yields an empty array here, so the loop simply
        // does not run. An element that is no object has no name and is skipped.
        for (const QJsonValue& value : QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("holds")).toArray()) {
            const QJsonObject object = value.toObject();
            const QString file = object.value(QStringLiteral("name")).toString();
            if (file.isEmpty())
                continue;
            holds.add(file, object.value(QStringLiteral("version")).toString(),
                      QByteArray::fromHex(object.value(QStringLiteral("sha256")).toString().toLatin1()));
        }
    } catch (const std::exception&) {
        // Unreadable: nothing is held, as before there were holds.
    }
    return holds;
}

ReleaseHolds ReleaseHolds::read(const QString& folderPath, QString* note)
{
    // Opening the folder can throw before the other overload's own try block is entered, so it
    // needs its own catch to give an empty list.
    try {
        return read(fs::Folder::open(folderPath), note);
    } catch (const std::exception&) {
        return {};
    }
}

bool ReleaseHolds::holds(const QString& name, const QString& offered, const std::optional<QByteArray>& sha256) const
{
    // Versions compare as trimmed text, so "1.2" and "1.2.0" differ. If "1.2" is held with digest
    // A, an offer of "1.2" with digest B is free to install; when either side has no digest, the
    // version alone decides.
    const auto hold = m_holds.constFind(platform::nameCaseKey(name));
    if (hold == m_holds.constEnd() || hold->version.trimmed() != offered.trimmed())
        return false;
    // Other bytes under the same version are another release.
    return !sha256 || hold->sha256.isEmpty() || *sha256 == hold->sha256;
}

void ReleaseHolds::add(const QString& name, const QString& version, const QByteArray& sha256)
{
    // The key is folded but the name keeps its given spelling, which is what write stores. A later
    // entry for the same file wins.
    m_holds.insert(platform::nameCaseKey(name), {name, version, sha256});
}

void ReleaseHolds::write(const fs::Folder& folder) const
{
    QJsonArray list;
    for (const Hold& hold : m_holds) {
        list.append(QJsonObject{{QStringLiteral("name"), hold.name},
                                {QStringLiteral("version"), hold.version},
                                {QStringLiteral("sha256"), QString::fromLatin1(hold.sha256.toHex())}});
    }
    fs::replaceContent(folder, QString::fromUtf16(kFileName),
                       QJsonDocument(QJsonObject{{QStringLiteral("holds"), list}}).toJson(QJsonDocument::Indented));
}

} // namespace updater
