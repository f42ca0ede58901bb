/*
 * Compares dotted version texts by folding each into one number; isOffered folds both sides with
 * versionKey and compares only the results.
 */
#include "updater/catalogue/version_key.h"

#include "platform/str_to_int.h"
#include "updater/catalogue/catalogue_model.h"

#include <QString>

namespace updater {

double versionKey(QStringView text)
{
    static constexpr double kWeights[] = {1e12, 1e8, 1e4};

    double key = 0;
    QStringView rest = text;
    for (double weight : kWeights) {
        const qsizetype dot = rest.indexOf(u'.');
        if (dot < 0)
            break;
        key += double(platform::strToIntDef(rest.left(dot), 0)) * weight;
        rest = rest.mid(dot + 1);
    }
    if (!rest.isEmpty())
        key += double(platform::strToIntDef(rest, 0));
    return key;
}

bool isOffered(const QString& name, const QString& installed, const QString& offered)
{
    const double installedKey = versionKey(installed);
    const double offeredKey = versionKey(offered);
    // For the change log a lower key is offered too.
    if (isChangeLog(name) && offeredKey != installedKey)
        return true;
    return offeredKey > installedKey;
}

} // namespace updater
