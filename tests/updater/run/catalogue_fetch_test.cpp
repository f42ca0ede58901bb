// The fetch of the signed catalogue against nginx: asked for only when it changed (a 304 keeps the
// copy, which is checked all the same), replaced as a matching pair whatever fails on the way, and
// never older than the user's copy ever was, also once that copy is lost.

#include "platform/exception.h"
#include "platform/file_system_faults.h"
#include "tests/support/nginx_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/catalogue/server_defaults.h"
#include "updater/run/update_check.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/trust/verified_catalogue.h"
#include "updater/run/catalogue_fetch.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>

namespace faults = platform::fs::faults;

namespace {

class CatalogueFetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
        testsupport::NginxOptions options;
        options.root = served.path();
        nginx = std::make_unique<testsupport::NginxServer>(options);
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf",
                       "[SERVER]\r\nURL=" + nginx->baseUrl().toUtf8() + "\r\nPUBLIC_KEY=" +
                           key.publicKeyBase64().toUtf8() + "\r\n");
    }
    void TearDown() override { faults::reset(); }

    static QByteArray catalogue(quint64 serial)
    {
        return testsupport::releasable("[MAIN]\r\nSERIAL=" + QByteArray::number(serial) +
                                       "\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=" + QByteArray::number(serial) +
                                       ".0\r\n");
    }

    // Puts the signed catalogue of `serial` on the server, each offer with a time of its own, so
    // that nginx's validators (time and size) tell the offers apart.
    void offer(quint64 serial)
    {
        offerAt(serial, QDateTime::fromSecsSinceEpoch(1700000000 + 100 * qint64(++m_offers)));
    }
    // The same with the files' time given: catalogues of one length offered at one time get the
    // same validators from nginx, as a catalogue published again within the same second does.
    void offerAt(quint64 serial, const QDateTime& time)
    {
        const QByteArray bytes = catalogue(serial);
        Sandbox::writeAt(served.filePath("zub_zev15.ini"), bytes, time);
        Sandbox::writeAt(served.filePath("zub_zev15.ini.sig"), key.signatureFile(bytes), time);
    }

    updater::UpdateCheckFolders folders() const
    {
        return {sandbox.updaterFolder(), sandbox.localAppData(), stateFolder()};
    }
    QString stateFolder() const { return sandbox.root() + "/state/zub_zev15/"; }
    QString copy() const { return sandbox.catalogueFolder() + "zub_zev15.ini"; }

    updater::CatalogueFetchResult fetch(bool alsoUpdaterFolder = false) const
    {
        return updater::fetchCatalogue(folders(), alsoUpdaterFolder);
    }

    // The user's copy as a check reads it, against no floor: which catalogue it is, when its pair
    // matches.
    std::optional<QByteArray> verifiedCopy(const QString& path = QString()) const
    {
        updater::CatalogueTrust trust;
        trust.keys = updater::parsePublicKeys(key.publicKeyBase64());
        trust.product = QString::fromUtf8(updater::defaults::kProduct);
        try {
            const auto verified = updater::readVerifiedCatalogue(path.isEmpty() ? copy() : path, trust);
            return verified ? std::optional(verified->bytes) : std::nullopt;
        } catch (const updater::CatalogueRefused&) {
            return std::nullopt;
        }
    }

    // The lines of nginx's log from `from` on.
    QList<testsupport::AccessLogEntry> requestsFrom(qsizetype from) const
    {
        return nginx->accessLog(from + 2).mid(from);
    }

    void tortureFetch(bool both);

    // The serial floor kept in `folder`; 0 when none is kept.
    static quint64 floorIn(const QString& folder)
    {
        const QString file = folder + "/zub_zev15.serial";
        return Sandbox::exists(file) ? Sandbox::read(file).trimmed().toULongLong() : 0;
    }

    // Rewrites each line of the validators kept beside the user's copy whose second word is `key`
    // (its value is the rest of the line; an empty result drops the line).
    void rewriteValidators(const QByteArray& key, const std::function<QByteArray(const QByteArray& file,
                                                                                   const QByteArray& value)>& change) const
    {
        const QString path = sandbox.catalogueFolder() + "zub_zev15.ini.validators";
        QByteArray text;
        for (const QByteArray& line : Sandbox::read(path).split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() < 3 || words[1] != key) {
                if (!line.isEmpty())
                    text += line + '\n';
                continue;
            }
            const QByteArray value = change(words[0], line.mid(words[0].size() + key.size() + 2));
            if (!value.isEmpty())
                text += words[0] + ' ' + key + ' ' + value + '\n';
        }
        Sandbox::write(path, text);
    }

    Sandbox sandbox;
    QTemporaryDir served;
    testsupport::SigningKey key;
    std::unique_ptr<testsupport::NginxServer> nginx;
    int m_offers = 0;
};

TEST_F(CatalogueFetchTest, AnUnchangedCatalogueIsAnswered304AndCheckedAsIfFetched)
{
    offer(5);
    const updater::CatalogueFetchResult first = fetch();
    EXPECT_FALSE(first.notModified);
    EXPECT_EQ(first.serial, 5u);
    const QList<testsupport::AccessLogEntry> whole = requestsFrom(0);
    ASSERT_EQ(whole.size(), 2);
    EXPECT_EQ(whole[0].status, 200);
    EXPECT_EQ(whole[1].status, 200);
    EXPECT_TRUE(Sandbox::exists(sandbox.catalogueFolder() + "zub_zev15.ini.validators"));

    // Asked again: the server answers that nothing changed, for the catalogue and its signature,
    // and sends no body; the copy stays and passes its check.
    const updater::CatalogueFetchResult second = fetch();
    EXPECT_TRUE(second.notModified);
    EXPECT_EQ(second.serial, 5u);
    EXPECT_EQ(second.replaced, first.replaced);
    const QList<testsupport::AccessLogEntry> unchanged = requestsFrom(2);
    ASSERT_EQ(unchanged.size(), 2);
    EXPECT_EQ(unchanged[0].request, QStringLiteral("GET /zub_zev15.ini HTTP/1.1"));
    EXPECT_EQ(unchanged[1].request, QStringLiteral("GET /zub_zev15.ini.sig HTTP/1.1"));
    for (const testsupport::AccessLogEntry& entry : unchanged) {
        EXPECT_EQ(entry.status, 304) << entry.request.toStdString();
        EXPECT_EQ(entry.bodyBytes, 0) << entry.request.toStdString();
    }
    EXPECT_EQ(verifiedCopy(), catalogue(5));

    // A copy kept is checked as a fetched one: above the floor, or refused.
    Sandbox::write(sandbox.updaterFolder() + "zub_zev15.serial", "6\n");
    EXPECT_THROW(fetch(), updater::CatalogueRefused);
    EXPECT_EQ(requestsFrom(4).value(0).status, 304);
    QFile::remove(sandbox.updaterFolder() + "zub_zev15.serial");

    // A changed catalogue comes whole, with its signature.
    offer(6);
    const updater::CatalogueFetchResult changed = fetch();
    EXPECT_FALSE(changed.notModified);
    EXPECT_EQ(changed.serial, 6u);
    const QList<testsupport::AccessLogEntry> again = requestsFrom(6);
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0].status, 200);
    EXPECT_EQ(again[0].bodyBytes, catalogue(6).size());
    EXPECT_EQ(again[1].status, 200);
    EXPECT_EQ(verifiedCopy(), catalogue(6));

    // A copy changed by hand is no longer the one the validators belong to: fetched whole.
    Sandbox::write(copy(), catalogue(6) + "; von Hand\r\n");
    fetch();
    EXPECT_EQ(requestsFrom(8).value(0).status, 200);
    EXPECT_EQ(verifiedCopy(), catalogue(6));
}

// The catalogue comes over TLS 1.3 where the server offers it; TLS_MAX=1.2 in the administrator's
// zub_zev15.conf keeps the fetch to TLS 1.2, so a server that offers TLS 1.3 alone is refused; a
// value that names no version is an error that names the key. Nothing is replaced by a refused fetch.
TEST_F(CatalogueFetchTest, TlsMaxOfTheServerSettingsHoldsForTheFetch)
{
    offer(5);
    testsupport::NginxOptions options;
    options.root = served.path();
    options.tls = true;
    options.tlsProtocols = "TLSv1.3";
    const testsupport::NginxServer secure(options);
    const struct
    {
        const char* line; // of [SERVER]
        const char* fails; // empty: fetched
    } cases[] = {
        {"TLS_MAX=1.2\r\n", "der Server muss TLS 1.2 anbieten; TLS_MAX=1.2"},
        {"TLS_MAX=1.4\r\n", "Der Wert TLS_MAX=1.4 in zub_zev15.conf (Abschnitt SERVER) ist ungültig"},
        {"", ""},
        {"TLS_MAX=1.3\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf",
                       "[SERVER]\r\nURL=" + secure.baseUrl().toUtf8() + "\r\nCA_FILE=" +
                           QFile::encodeName(secure.caFile()) + "\r\nPUBLIC_KEY=" + key.publicKeyBase64().toUtf8() +
                           "\r\n" + c.line);
        const qsizetype before = secure.accessLog().size();
        if (*c.fails) {
            try {
                fetch();
                ADD_FAILURE() << "fetched";
            } catch (const std::exception& error) {
                EXPECT_TRUE(platform::messageOf(error).contains(QString::fromUtf8(c.fails)))
                    << platform::messageOf(error).toStdString();
            }
            EXPECT_EQ(secure.accessLog().size(), before);
            EXPECT_FALSE(Sandbox::exists(copy()));
        } else {
            QFile::remove(copy()); // fetched whole, not answered 304
            EXPECT_EQ(fetch().serial, 5u);
            const QList<testsupport::AccessLogEntry> log = secure.accessLog(before + 2);
            ASSERT_EQ(log.size(), before + 2);
            EXPECT_EQ(log[before].tlsProtocol, QStringLiteral("TLSv1.3"));
            EXPECT_EQ(log[before + 1].tlsProtocol, QStringLiteral("TLSv1.3"));
        }
    }
}

// Every call of the fetch that changes the disk, failed (an I/O error, a full disk) or stopped as a
// killed program stops: each copy is the old pair or the new one, signed, and an older catalogue is
// refused afterwards. Also where root replaces the updater folder's copy as well.
TEST_F(CatalogueFetchTest, EveryFaultOfAFetchLeavesAMatchingPair)
{
    for (const bool both : {false, true}) {
        SCOPED_TRACE(both ? "both copies" : "the user's copy");
        tortureFetch(both);
    }
}

void CatalogueFetchTest::tortureFetch(bool both)
{
    const QString updaterCopy = sandbox.updaterFolder() + "zub_zev15.ini";
    const auto prepare = [&] {
        QDir(sandbox.catalogueFolder()).removeRecursively();
        QDir(stateFolder()).removeRecursively();
        QFile::remove(sandbox.updaterFolder() + "zub_zev15.serial");
        for (const QString& path : {copy(), updaterCopy}) {
            Sandbox::write(path, catalogue(5));
            Sandbox::write(path + ".sig", key.signatureFile(catalogue(5)));
        }
        offer(6);
    };
    prepare();
    faults::crashAt(LONG_MAX); // counts only
    fetch(both);
    const long calls = faults::calls();
    faults::reset();
    ASSERT_GT(calls, both ? 24 : 12);

    struct Stop
    {
        const char* name;
        int error; // 0: a crash
    };
    for (const Stop stop : {Stop{"I/O error", EIO}, Stop{"full disk", ENOSPC}, Stop{"killed", 0}}) {
        for (long k = 1; k <= calls; ++k) {
            SCOPED_TRACE(std::string(stop.name) + " at call " + std::to_string(k));
            prepare();
            if (stop.error)
                faults::failAt(k, stop.error);
            else
                faults::crashAt(k);
            try {
                fetch(both);
            } catch (const faults::SimulatedCrash&) {
                EXPECT_EQ(stop.error, 0);
            } catch (const platform::Exception&) {
                EXPECT_NE(stop.error, 0);
            }
            EXPECT_TRUE(faults::fired());
            faults::reset();

            const std::optional<QByteArray> pair = verifiedCopy();
            ASSERT_TRUE(pair) << "the copy's pair does not match";
            EXPECT_TRUE(*pair == catalogue(5) || *pair == catalogue(6));
            const std::optional<QByteArray> updaterPair = verifiedCopy(updaterCopy);
            ASSERT_TRUE(updaterPair) << "the updater folder's pair does not match";
            EXPECT_TRUE(*updaterPair == catalogue(5) || *updaterPair == catalogue(6));

            // No floor names a serial above a copy it guards: the user's floor the user's copy, the
            // installation's floor both. So the checks that follow without a fetch (--check, the
            // window, and the next one again) take the copies as they are.
            const quint64 userSerial = *pair == catalogue(6) ? 6 : 5;
            const quint64 updaterSerial = *updaterPair == catalogue(6) ? 6 : 5;
            EXPECT_LE(floorIn(stateFolder()), userSerial);
            EXPECT_LE(floorIn(sandbox.updaterFolder()), std::min(userSerial, updaterSerial));
            for (const char* check : {"first check", "second check"}) {
                SCOPED_TRACE(check);
                updater::UpdateListModel list;
                updater::UpdateCheckResult result;
                try {
                    updater::runUpdateCheck(folders(), list, result);
                } catch (const platform::Exception& error) {
                    ADD_FAILURE() << "the check refused the copies in place: " << error.message().toStdString();
                }
                EXPECT_TRUE(result.catalogueFound);
                EXPECT_EQ(result.listedCatalogue, *pair);
                EXPECT_EQ(result.catalogueSerial, std::max(userSerial, updaterSerial));
            }

            offer(4);
            EXPECT_THROW(fetch(both), updater::CatalogueRefused);
            EXPECT_EQ(verifiedCopy(), pair);
            EXPECT_EQ(verifiedCopy(updaterCopy), updaterPair);
        }
    }
}

// The floor of the user's copy is kept on its own: a copy deleted or broken (in an installation
// whose own floor the user cannot raise) does not let an older catalogue in, fetched or placed.
TEST_F(CatalogueFetchTest, ALostCopyDoesNotLowerTheFloor)
{
    struct Case
    {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"deleted", [this] { QDir(sandbox.catalogueFolder()).removeRecursively(); }},
        {"broken", [this] { Sandbox::write(copy(), QByteArray("[MAIN]\0\1binary", 14)); }},
        {"signature lost", [this] { QFile::remove(copy() + ".sig"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(stateFolder()).removeRecursively();
        offer(5);
        fetch();
        EXPECT_EQ(Sandbox::read(stateFolder() + "zub_zev15.serial"), "5\n");
        // The floor of the installation is not the user's to keep.
        QFile::remove(sandbox.updaterFolder() + "zub_zev15.serial");
        c.damage();

        offer(4);
        try {
            fetch();
            ADD_FAILURE() << "an older catalogue was taken";
        } catch (const updater::CatalogueRefused& refused) {
            EXPECT_TRUE(refused.message().contains(u"SERIAL=4, zuletzt SERIAL=5")) << refused.message().toStdString();
        }

        // Nor does a check take an older copy put in place by other means.
        Sandbox::write(copy(), catalogue(4));
        Sandbox::write(copy() + ".sig", key.signatureFile(catalogue(4)));
        updater::UpdateListModel list;
        updater::UpdateCheckResult result;
        EXPECT_THROW(updater::runUpdateCheck(folders(), list, result), updater::CatalogueRefused);
        EXPECT_EQ(Sandbox::read(stateFolder() + "zub_zev15.serial"), "5\n");
    }
}

// nginx's validators are the time and length of a file: a catalogue published again within the
// same second and of the same length gets the ETag and Last-Modified of the one before. A "304" is
// believed only for a copy that has not expired and came whole less than a day ago; else both files
// are fetched whole, and the seat reaches the new serial.
TEST_F(CatalogueFetchTest, AValidatorThatNewBytesShareHoldsTheCopyForADayAtMost)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto fetchedAt = [this](qint64 time) {
        return [this, time] { rewriteValidators("fetched", [time](const QByteArray&, const QByteArray&) {
                                  return QByteArray::number(time);
                              }); };
    };
    struct Case
    {
        const char* name;
        std::function<void()> change; // of the copy or of what is kept of its fetch
        bool believed;
    };
    const Case cases[] = {
        {"fetched whole an hour ago", fetchedAt(now - 3600), true},
        {"fetched whole a day ago", fetchedAt(now - 24 * 3600 - 60), false},
        {"fetched whole tomorrow (the clock was set back)", fetchedAt(now + 24 * 3600), false},
        {"time of the whole fetch not kept (an earlier updater's validators)",
         [this] { rewriteValidators("fetched", [](const QByteArray&, const QByteArray&) { return QByteArray(); }); },
         false},
        {"time of the whole fetch no number",
         [this] { rewriteValidators("fetched", [](const QByteArray&, const QByteArray&) { return "gestern"; }); },
         false},
        {"the copy expired",
         [this] {
             // The copy of serial 5 as it was signed with an end in the past, its validators
             // those of the copy: only its age tells it from a good one.
             const QByteArray expired = QByteArray(catalogue(5)).replace("EXPIRES=2099-12-31", "EXPIRES=2020-01-01");
             ASSERT_NE(expired, catalogue(5));
             const QMap<QByteArray, QByteArray> kept{{"zub_zev15.ini", expired},
                                                    {"zub_zev15.ini.sig", key.signatureFile(expired)}};
             for (auto it = kept.begin(); it != kept.end(); ++it)
                 Sandbox::write(sandbox.catalogueFolder() + QString::fromLatin1(it.key()), it.value());
             rewriteValidators("sha256", [&kept](const QByteArray& file, const QByteArray&) {
                 return QCryptographicHash::hash(kept.value(file), QCryptographicHash::Sha256).toHex();
             });
         },
         false},
    };
    const QDateTime published = QDateTime::fromSecsSinceEpoch(1700000000);
    qsizetype requested = 0; // two requests a fetch
    const auto lastFetch = [&] {
        requested += 2;
        return requestsFrom(requested - 2);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(sandbox.catalogueFolder()).removeRecursively();
        QDir(stateFolder()).removeRecursively();
        QFile::remove(sandbox.updaterFolder() + "zub_zev15.serial");
        offerAt(5, published);
        ASSERT_EQ(fetch().serial, 5u);
        lastFetch();
        ASSERT_TRUE(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini.validators").contains(" fetched "));
        offerAt(6, published);
        c.change();

        updater::CatalogueFetchResult result;
        try {
            result = fetch();
        } catch (const platform::Exception& error) {
            FAIL() << "the fetch failed: " << error.message().toStdString();
        }
        QList<testsupport::AccessLogEntry> requests = lastFetch();
        if (c.believed) {
            // Within the day the server's word holds: nothing new came.
            EXPECT_TRUE(result.notModified);
            EXPECT_EQ(result.serial, 5u);
            ASSERT_EQ(requests.size(), 2);
            EXPECT_EQ(requests[0].status, 304);
            EXPECT_EQ(verifiedCopy(), catalogue(5));
            // A day after the whole fetch, the condition is no longer sent.
            fetchedAt(now - 24 * 3600 - 60)();
            result = fetch();
            requests = lastFetch();
        }
        EXPECT_FALSE(result.notModified);
        EXPECT_EQ(result.serial, 6u);
        ASSERT_EQ(requests.size(), 2);
        for (const testsupport::AccessLogEntry& entry : requests)
            EXPECT_EQ(entry.status, 200) << entry.request.toStdString();
        EXPECT_EQ(verifiedCopy(), catalogue(6));
        EXPECT_EQ(floorIn(stateFolder()), 6u);

        // The whole fetch counts from now: the next one may be answered 304 again.
        EXPECT_TRUE(fetch().notModified);
        lastFetch();
        EXPECT_EQ(verifiedCopy(), catalogue(6));
    }
}

} // namespace
