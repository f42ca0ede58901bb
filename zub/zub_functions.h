#pragma once

#include <QString>

// Scrambles a login password for the settings store: every UTF-16 code unit of Value is added to the code of
// the key phrase character at the same position (the phrase repeats), and each sum is appended in upper-case
// hexadecimal with as many digits as it needs (no leading zeros). An empty Key selects the product's default
// phrase. An empty Value gives an empty result.
//
// The result is part of the registry.zub format that the product's other programs read, so the scheme must
// not change. It is a scrambling, not an encryption, and it cannot be reversed reliably (sums have no fixed
// width).
QString HexEncodeString(const QString& Value, const QString& Key = QString());
