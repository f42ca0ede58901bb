/*
 * From the profile content of an update catalogue this builds the list of files it names, sorted
 * by number, with lookup by number and by name. The constructor settles first how far the list is
 * read, from FORMAT and the extent asked for, and refuses a FORMAT it does not know. Numbers
 * beyond that limit are kept apart for a note to the user. Further details of a file are not
 * stored but read from the kept content, by section, when asked for.
 */
#include "updater/catalogue/catalogue_model.h"

#include "platform/path_case.h"
#include "updater/catalogue/catalogue_keys.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/settings_file.h"

#include <QDir>
#include <algorithm>

namespace updater {

namespace {

constexpr char16_t kMain[] = u"MAIN";
// Limits the ranges spelled out in unreadNote(); files beyond them are only counted.
constexpr int kMostRangesNamed = 8;

// The number n of a [MAIN] key FILEn, as the profile rules match key names (letter case aside);
// none for any other key, and for a number written with leading zeros, which names no entry.
std::optional<qint64> fileKeyNumber(const QString& key)
{
    // Digits have no letter case: only the first four characters can fold to "file".
    if (key.size() < 5 || key.size() > 4 + 18 || key[4] == u'0')
        return std::nullopt;
    // At most 18 digits get this far, so the number stays below 10^18 and cannot overflow qint64.
    // "FILE12" gives 12; "FILE0" and "FILE012" have already been turned away by the test of
    // key[4].
    qint64 number = 0;
    for (qsizetype i = 4; i < key.size(); ++i) {
        const char16_t c = key[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + (c - u'0');
    }
    const QStringView prefix = QStringView(key).first(4);
    const bool ascii = std::all_of(prefix.begin(), prefix.end(), [](QChar c) { return c.unicode() < 0x80; });
    // A plain ASCII prefix is compared in place; only a prefix with other characters needs the
    // folded copy.
    const bool file = ascii ? prefix.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0
                            : prefix.toString().toCaseFolded() == QLatin1String("file");
    return file ? std::optional(number) : std::nullopt;
}

QString keyRange(qint64 first, qint64 last)
{
    if (first == last)
        return CatalogueModel::sectionOf(first);
    return CatalogueModel::sectionOf(first) + QStringLiteral(" bis ") + CatalogueModel::sectionOf(last);
}

} // namespace

CatalogueModel::CatalogueModel() = default;

CatalogueModel::CatalogueModel(platform::IniSnapshot content, const QString& where, Extent extent)
    : m_content(std::move(content)), m_where(where)
{
    // A missing FORMAT is fine, but one that is present must be exactly 1 or 2. Text that is no
    // number, such as "2a", is refused like a number out of range.
    if (m_content.valueExists(kMain, catalogue::kFormatKey)) {
        const QString text = m_content.readString(kMain, catalogue::kFormatKey, QString());
        const std::optional<quint64> format = catalogue::parseDecimal(text);
        if (!format || *format < 1 || *format > 2) {
            // The path brings its own trailing space, so the sentence has no gap when no path is
            // known.
            const QString named = where.isEmpty() ? QString() : QDir::toNativeSeparators(where) + u' ';
            throw CatalogueRefused(
                QStringLiteral("Der Updatekatalog %1gibt FORMAT=%2 an; dieses Onlineupdate liest nur Kataloge "
                               "ohne FORMAT oder mit FORMAT=1 (bis FILE%3) und FORMAT=2 (bis FILE%4). Aus "
                               "diesem Katalog wird nichts installiert; bitte spielen Sie zuerst ein neueres "
                               "Onlineupdate ein.")
                    .arg(named, text.left(40))
                    .arg(kClassicFiles)
                    .arg(kMaxFiles));
        }
        m_format = int(*format);
    }
    // Extent::AllListed lifts the limit even when the catalogue does not give FORMAT=2.
    m_lastRead = (m_format == 2 || extent == Extent::AllListed) ? kMaxFiles : kClassicFiles;

    // The keys of [MAIN] once, rather than a lookup of every number that could be listed.
    const QStringList keys = m_content.readSection(kMain);
    std::vector<qint64> numbers;
    numbers.reserve(size_t(keys.size()));
    for (const QString& key : keys) {
        if (const std::optional<qint64> number = fileKeyNumber(key))
            numbers.push_back(*number);
    }
    // The keys may stand in any order, and FILE3 and file3 give the same number. std::unique drops
    // only neighbours, so the sort must come first. The ascending order carries over to m_entries,
    // which entry() searches by halves, and to m_unread, where unreadNote() looks for runs.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    m_entries.reserve(numbers.size());
    for (const qint64 number : numbers) {
        // The value as every reader of the profile file sees it: the first key of that name.
        const QString section = sectionOf(number);
        const QString name = m_content.readString(kMain, section, QString());
        // An empty value lists no file. As this is tested before the limit, such a number does not
        // turn up in the note on unread files either.
        if (name.isEmpty())
            continue;
        if (number > m_lastRead) {
            m_unread.push_back(number);
            continue;
        }
        Entry entry;
        entry.number = int(number);
        entry.name = name;
        entry.section = section;
        entry.version = m_content.readString(entry.section, u"VERSION", QString());
        const QString key = platform::nameCaseKey(name);
        // When two numbers name the same file, the lookup by name keeps the lower one, though both
        // stay in the list. The map holds an index, which is the size before the push_back below
        // and stays right when the vector moves its elements.
        if (!m_byName.contains(key))
            m_byName.insert(key, qsizetype(m_entries.size()));
        m_entries.push_back(std::move(entry));
    }
}

// Null for a number that is not listed, has an empty name or lies beyond the limit. The pointer
// leads into m_entries and must not outlive the model.
const CatalogueModel::Entry* CatalogueModel::entry(int number) const
{
    const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), number,
                                        [](const Entry& e, int n) { return e.number < n; });
    return found != m_entries.end() && found->number == number ? &*found : nullptr;
}

const CatalogueModel::Entry* CatalogueModel::entryNamed(QStringView name) const
{
    // The name must go through the same nameCaseKey as in the constructor, or differences of
    // letter case would hide the entry.
    const auto found = m_byName.constFind(platform::nameCaseKey(name));
    return found == m_byName.constEnd() ? nullptr : &m_entries[size_t(*found)];
}

QString CatalogueModel::unreadNote() const
{
    if (m_unread.empty())
        return {};
    QStringList ranges;
    qsizetype more = 0;
    // Each pass takes one run of consecutive numbers: 5, 6, 7, 9 gives the range 5 to 7 and then 9
    // alone. The index moves on only at the end of the body, to the number after the run.
    for (size_t i = 0; i < m_unread.size();) {
        size_t last = i;
        while (last + 1 < m_unread.size() && m_unread[last + 1] == m_unread[last] + 1)
            ++last;
        if (ranges.size() < kMostRangesNamed)
            ranges << keyRange(m_unread[i], m_unread[last]);
        else
            more += qsizetype(last - i + 1);
        i = last + 1;
    }
    QString named;
    // Being above 0 means that the list of ranges is full. The count is of files, not ranges: a
    // run of three left out adds 3.
    if (more > 0) {
        named = ranges.join(QStringLiteral(", ")) + QStringLiteral(" und %1 weitere").arg(more);
    } else if (ranges.size() > 1) {
        named = ranges.mid(0, ranges.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" und ") + ranges.last();
    } else {
        // One range is certain here, because an empty m_unread returned at the top.
        named = ranges.front();
    }
    // Counts files rather than ranges: a single range of three files still needs the plural
    // "werden".
    const bool one = m_unread.size() == 1;
    const QString why = m_lastRead == kClassicFiles
                            ? QStringLiteral("der Katalog gibt FORMAT=2 nicht an")
                            : QStringLiteral("mehr als FILE%1 liest das Onlineupdate nicht").arg(kMaxFiles);
    return QStringLiteral("Hinweis: %1 %2 nicht gelesen (%3).").arg(named, one ? u"wird" : u"werden", why);
}

// No value means that the section has no PFAD; an empty string means that PFAD is there but empty.
// The number needs no entry in the list.
std::optional<QString> CatalogueModel::pfad(int number) const
{
    const QString section = sectionOf(number);
    if (!m_content.valueExists(section, u"PFAD"))
        return std::nullopt;
    // Refused only when a PFAD is really there: a number beyond the limit without one has already
    // returned no value.
    if (!readsNumber(number)) {
        throw CatalogueRefused(
            QStringLiteral("Der Updatekatalog %1 gibt unter %2 einen Zielordner (PFAD) an, liest %2 aber nicht "
                           "(er gibt FORMAT=2 nicht an); der Zielordner der Datei ist daher nicht bekannt.")
                .arg(QDir::toNativeSeparators(m_where), section));
    }
    return m_content.readString(section, u"PFAD", QString());
}

ExpectedContent CatalogueModel::expectedContent(const Entry& entry) const
{
    return readExpectedContent(m_content, entry.section, entry.name);
}

// The section is read again on each call, and an exception from that reading reaches the caller
// here too.
QString CatalogueModel::minVersion(const Entry& entry) const
{
    return expectedContent(entry).minVersion;
}

Deliveries CatalogueModel::deliveries(const Entry& entry) const
{
    return readDeliveries(m_content, entry.section);
}

RolloutStages CatalogueModel::rolloutStages(const Entry& entry) const
{
    return readRolloutStages(m_content, entry.section, entry.name);
}

QString downloadNameOf(const QString& name)
{
    return name + QStringLiteral(".dat");
}

// For "a.dll" with version "1.2" the result is "a.dll1.2.old", and "a.dll.old" when the version is
// kNoInstalledVersion. The change log gets an empty name, which callers must not use as a file
// name.
QString backupNameOf(const QString& name, const QString& installedVersion)
{
    if (isChangeLog(name))
        return {};
    const bool unknown = installedVersion == QString::fromUtf16(kNoInstalledVersion);
    return name + (unknown ? QString() : installedVersion) + QStringLiteral(".old");
}

bool isChangeLog(QStringView name)
{
    return platform::sameNameIgnoringCase(name, QString::fromUtf16(names::kChangeLog));
}

} // namespace updater
