/*
 * Reads the version resource of an executable program into a TJELFileInfo and builds a window
 * caption from it. versionInfoOf does the reading in two stages: first the strings of the first
 * translation, then the fixed block with flags, type and build number. The second stage runs even
 * when the first finds no strings. GetFileInfo adds the shell's type name to that record, while
 * SetApplicationTitle takes only the build out of it. Missing data leaves fields at their
 * defaults, and this code raises nothing of its own.
 */
#include "JEL/base/JELBase.h"

#include "platform/file_type.h"
#include "platform/version_resource.h"

#include <QCoreApplication>
#include <QObject>
#include <QVariant>

#include <iterator>

namespace {

// Counted in UTF-16 code units, because the cut is made on a QString.
constexpr qsizetype MaxTypeNameLength = 80;

// The width pads with zeros but never shortens: hex(0x407, 4) gives "0407", and a value that needs
// more digits keeps them all.
QString hex(quint32 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// The subtype matters only for drivers, fonts and the virtual device case; the other types ignore
// it. A type not listed gives an empty text.
QString fileFunction(quint32 type, quint32 subtype)
{
    namespace v = platform::verres;
    switch (type) {
    case v::FileTypeUnknown:
        return QStringLiteral("Unknown");
    case v::FileTypeApp:
        return QStringLiteral("Application");
    case v::FileTypeDll:
        return QStringLiteral("DLL");
    case v::FileTypeDriver: {
        static const char* const drivers[] = {"Unknown Driver",  "Printer Driver",       "Keyboard Driver",
                                              "Language Driver", "Display Driver",       "Mouse Driver",
                                              "Network Driver",  "System Driver",        "InstallableDriver",
                                              "Sound Driver",    "Communications Driver"};
        // The subtype is the index into the table, so the order of the names must stay as it is.
        // The size test keeps a number read from the file from indexing past the end: 1 gives
        // "Printer Driver", 11 and above an empty text.
        return subtype < std::size(drivers) ? QString::fromLatin1(drivers[subtype]) : QString();
    }
    case v::FileTypeFont: {
        static const char* const fonts[] = {"Unknown Font", "Raster Font", "Vector Font", "Truetype Font"};
        return subtype < std::size(fonts) ? QString::fromLatin1(fonts[subtype]) : QString();
    }
    case v::FileTypeVxd:
        return QStringLiteral("Virtual Defice Identifier = ") + hex(subtype, 8);
    case v::FileTypeStaticLib:
        return QStringLiteral("Static-link Library");
    default:
        return {};
    }
}

// Everything GetFileInfo gives but the shell's type name, which needs the MIME database.
TJELFileInfo versionInfoOf(const QString& FFile)
{
    namespace v = platform::verres;
    TJELFileInfo info;
    // Tested before the resource is read, so for any other file the record stays at its defaults.
    if (!platform::isExecutableProgram(FFile))
        return info;

    const QByteArray resource = platform::versionResourceOfFile(FFile);
    if (resource.isEmpty())
        return info;
    const platform::VersionInfo version(resource);

    // Only the first translation entry is used; its string table is named language + code page in hex.
    if (const auto translation = version.firstTranslation()) {
        // The low word comes first, then the high word: a translation value of 0x04B00407 gives
        // the table name "040704B0".
        const QString table = hex(*translation & 0xFFFF, 4) + hex(*translation >> 16, 4);
        const auto lookup = [&](const char* key) {
            // A key the table does not have gives an empty string, so one absent entry does not
            // disturb the others.
            return version
                .queryString(QStringLiteral("\\StringFileInfo\\%1\\%2").arg(table, QLatin1String(key)))
                .value_or(QString());
        };
        info.CompanyName = lookup("CompanyName");
        info.FileDescription = lookup("FileDescription");
        info.FileVersion = lookup("FileVersion");
        info.InternalName = lookup("InternalName");
        info.LegalCopyRight = lookup("LegalCopyRight");
        info.LegalTradeMarks = lookup("LegalTradeMarks");
        info.OriginalFileName = lookup("OriginalFileName");
        info.ProductName = lookup("ProductName");
        info.ProductVersion = lookup("ProductVersion");
        info.Comments = lookup("Comments");
        info.SpecialBuildStr = lookup("SpecialBuild");
        info.PrivateBuildStr = lookup("PrivateBuild");
    }

    const auto fixed = version.fixedFileInfo();
    // Without a fixed block the strings read above are still returned; the flags stay false, and
    // FileFunction and ProductBuild stay empty.
    if (!fixed)
        return info;
    // A flag counts only if its bit is set in the mask as well; a bit outside the mask is treated
    // as not set.
    const quint32 flags = fixed->fileFlagsMask & fixed->fileFlags;
    info.DebugBuild = (flags & v::FlagDebug) != 0;
    info.TestVersion = (flags & v::FlagPrerelease) != 0;
    info.SpecialBuild = (flags & v::FlagSpecialBuild) != 0;
    info.PrivateBuild = (flags & v::FlagPrivateBuild) != 0;
    info.Patched = (flags & v::FlagPatched) != 0;
    info.InfoInferred = (flags & v::FlagInfoInferred) != 0;

    info.FileFunction = fileFunction(fixed->fileType, fixed->fileSubtype);

    info.ProductBuild = QStringLiteral("%1.%2.%3.%4")
                            .arg(fixed->fileVersionMS >> 16)
                            .arg(fixed->fileVersionMS & 0xFFFF)
                            .arg(fixed->fileVersionLS >> 16)
                            .arg(fixed->fileVersionLS & 0xFFFF);
    // At most one suffix: the first flag that is set, in this order.
    if (info.DebugBuild)
        info.ProductBuild += QStringLiteral(" DEBUG");
    else if (info.TestVersion)
        info.ProductBuild += QStringLiteral(" DEMO");
    else if (info.SpecialBuild)
        info.ProductBuild += QStringLiteral(" BETA");
    else if (info.PrivateBuild)
        info.ProductBuild += QStringLiteral(" TEST");
    return info;
}

} // namespace

TJELFileInfo TJELBase::GetFileInfo(const QString& FFile)
{
    TJELFileInfo info = versionInfoOf(FFile);
    // Set after versionInfoOf and whatever it found, so a file without version data gets its type
    // name too.
    info.FileType = platform::shellTypeName(FFile).left(MaxTypeNameLength);
    return info;
}

void TJELBase::SetApplicationTitle(QObject* AForm, const QString& ATitle)
{
    if (AForm == nullptr)
        return;
    // Only the build is needed; the type name would load the MIME database at every start.
    const QString build = versionInfoOf(QCoreApplication::applicationFilePath()).ProductBuild;
    // If the program has no version data, build is empty and the caption holds an empty pair of
    // brackets: "<name> 32Bit () <title>".
    const QString caption = QCoreApplication::applicationName() + QStringLiteral(" 32Bit (") + build +
                            QStringLiteral(") ") + ATitle;
    // Setting the property by name needs only QObject. On an object that declares no such property
    // Qt merely stores the value as a dynamic property.
    AForm->setProperty("windowTitle", caption);
}
