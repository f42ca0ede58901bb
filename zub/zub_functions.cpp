#include "zub/zub_functions.h"

namespace {

// The phrase the product's scramblers fall back to when the caller gives none.
const QString kDefaultKeyPhrase = QStringLiteral("5120vbn643qWErt21");

} // namespace

QString HexEncodeString(const QString& Value, const QString& Key)
{
    if (Value.isEmpty())
        return QString();
    const QString& phrase = Key.isEmpty() ? kDefaultKeyPhrase : Key;

    QString result;
    result.reserve(Value.size() * 2);
    for (qsizetype i = 0; i < Value.size(); ++i) {
        const uint sum = uint(Value.at(i).unicode()) + uint(phrase.at(i % phrase.size()).unicode());
        result += QString::number(sum, 16).toUpper();
    }
    return result;
}
