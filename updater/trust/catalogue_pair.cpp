#include "updater/trust/catalogue_pair.h"

#include "updater/trust/catalogue_signature.h"
#include "updater/catalogue/file_names.h"

namespace updater {

namespace fs = platform::fs;

namespace {

constexpr qint64 kMaxCopyBytes = 16 * 1024 * 1024;

} // namespace

PairWrite replaceCataloguePair(const fs::Folder& folder, const QByteArray& catalogue,
                               const std::optional<QByteArray>& signature,
                               const std::vector<Ed25519PublicKey>& keys)
{
    const QString catalogueName = QString::fromUtf16(names::kCatalogue);
    const QString signatureName = QString::fromUtf16(names::kCatalogueSignature);
    const std::optional<QByteArray> oldCatalogue = fs::readSmallFile(folder, catalogueName, kMaxCopyBytes).value();

    if (!signature) {
        if (oldCatalogue == catalogue)
            return PairWrite::Unchanged;
        fs::replaceContent(folder, catalogueName, catalogue);
        return PairWrite::Replaced;
    }

    const std::optional<QByteArray> oldSignature =
        fs::readSmallFile(folder, signatureName, kMaxSignatureFileBytes).value();
    if (oldCatalogue == catalogue) {
        // The same catalogue: a signature of other bytes (a key rolled over) signs it as well,
        // so one rename of the signature file keeps the pair whole.
        if (oldSignature != *signature)
            fs::replaceContent(folder, signatureName, *signature);
        return oldSignature == *signature ? PairWrite::Unchanged : PairWrite::Replaced;
    }

    // The line that signs the catalogue in place, if one does.
    QByteArray oldLine;
    if (oldCatalogue && oldSignature)
        signingLine(*oldCatalogue, *oldSignature, folder.pathOf(signatureName), keys, oldLine);
    const bool bridge = !oldLine.isEmpty() && !signature->contains(oldLine);
    if (bridge) {
        QByteArray both = signature->trimmed();
        both += '\n' + oldLine + '\n';
        fs::replaceContent(folder, signatureName, both);
    } else {
        fs::replaceContent(folder, signatureName, *signature);
    }
    fs::replaceContent(folder, catalogueName, catalogue);
    if (bridge)
        fs::replaceContent(folder, signatureName, *signature);
    return PairWrite::Replaced;
}

} // namespace updater
