#pragma once

#include <QString>
#include <QStringView>

namespace updater {

// Folds a dotted version text into one number for comparison: the first three dot-separated
// components weigh 10^12, 10^8 and 10^4, whatever follows the third dot is added as units, and a text
// with fewer dots gives its last component the weight 1 ("1.5" folds to 10^12 + 5). A component that
// is not an integer counts 0. All version comparisons of the updater go through this key.
double versionKey(QStringView text);

// Whether the catalogue offers `offered` for a file installed as `installed`: a newer version key,
// or for the change-log file any other key.
bool isOffered(const QString& name, const QString& installed, const QString& offered);

} // namespace updater
