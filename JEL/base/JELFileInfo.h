#pragma once

#include <QString>

// The version strings and release flags of a file, as TJELBase::GetFileInfo reads them. A value record:
// a default-constructed one has every string empty and every flag false.
struct TJELFileInfo
{
    QString FileType; // the shell's type name, at most 80 characters
    QString CompanyName;
    QString FileDescription;
    QString FileVersion; // the "FileVersion" string as stored
    QString InternalName;
    QString LegalCopyRight;
    QString LegalTradeMarks;
    QString OriginalFileName;
    QString ProductName;
    QString ProductVersion;
    QString ProductBuild; // file version of the fixed block plus the release-kind suffix, e.g. "1.5.1.6 DEMO"
    QString Comments;
    QString SpecialBuildStr;
    QString PrivateBuildStr;
    QString FileFunction;      // text for the file type and subtype of the fixed block
    bool DebugBuild = false;   // VS_FF_DEBUG
    bool TestVersion = false;  // VS_FF_PRERELEASE
    bool SpecialBuild = false; // VS_FF_SPECIALBUILD
    bool PrivateBuild = false; // VS_FF_PRIVATEBUILD
    bool Patched = false;      // VS_FF_PATCHED
    bool InfoInferred = false; // VS_FF_INFOINFERRED
};
