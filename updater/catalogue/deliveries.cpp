/*
 * Accepts a name only without separators of either platform, NUL or the directory entries "." and
 * "..".
 */
#include "updater/catalogue/deliveries.h"

namespace updater {

bool isBareServerName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(u'\\') && !name.contains(u'\0');
}

} // namespace updater
