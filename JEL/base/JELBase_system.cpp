#include "JEL/base/JELBase.h"

#include "platform/system_info.h"

QString TJELBase::GetInstallPathName()
{
    return platform::folderNameOf(platform::executablePath());
}

QString TJELBase::GetMachineName()
{
    return platform::computerName();
}

QString TJELBase::GetWinUserName()
{
    return platform::effectiveUserName();
}
