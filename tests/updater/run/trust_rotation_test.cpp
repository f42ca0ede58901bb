// Rotations of the trust file against nginx: taken beside the catalogue only when signed by the
// threshold of the old and of the new root keys, after which the new catalogue key counts and the
// retired one does not; a rotation naming SERIAL_FLOOR undoes a catalogue signed with a stolen key.

#include "tests/support/nginx_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/signing_key.h"
#include "updater/trust/catalogue_signature.h"
#include "updater/trust/trust_file.h"
#include "updater/trust/verified_catalogue.h"
#include "updater/run/catalogue_fetch.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::SigningKey;
using testsupport::catalogueKey;
using testsupport::firstTrust;
using testsupport::rootKey;
using testsupport::secondTrust;
using testsupport::TrustText;

namespace {

class TrustRotationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sandbox.writeSettings("[VERSION]\r\na.dll=1.0\r\n");
        testsupport::NginxOptions options;
        options.root = served.path();
        nginx = std::make_unique<testsupport::NginxServer>(options);
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf",
                       "[SERVER]\r\nURL=" + nginx->baseUrl().toUtf8() + "\r\n");
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.trust", firstTrust().text());
    }

    static QByteArray catalogue(quint64 serial)
    {
        return testsupport::releasable("[MAIN]\r\nSERIAL=" + QByteArray::number(serial) +
                                       "\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.1\r\n");
    }

    // Each offer with a time of its own, so that nginx's validators (time and size) tell them apart.
    void offer(quint64 serial, const SigningKey& by)
    {
        const QByteArray bytes = catalogue(serial);
        const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000 + 100 * qint64(++m_offers));
        Sandbox::writeAt(served.filePath("zub_zev15.ini"), bytes, time);
        Sandbox::writeAt(served.filePath("zub_zev15.ini.sig"), by.signedLine(bytes), time);
    }

    // Puts `text` on the server as the rotation named for `version`, signed by `signers`.
    void publishRotation(int version, const TrustText& text, const std::vector<const SigningKey*>& signers) const
    {
        const QString name = "zub_zev15.trust." + QString::number(version);
        Sandbox::write(served.filePath(name), text.text());
        Sandbox::write(served.filePath(name + ".sig"), testsupport::signedLines(text.text(), signers));
    }

    updater::CatalogueFetchResult fetch(bool alsoUpdaterFolder = false) const
    {
        return updater::fetchCatalogue({sandbox.updaterFolder(), sandbox.localAppData(), stateFolder()},
                                       alsoUpdaterFolder);
    }
    // The message of the refusal of a fetch, empty when it succeeded.
    QString fetchRefusal() const
    {
        try {
            fetch();
            return {};
        } catch (const updater::CatalogueRefused& refused) {
            return refused.message();
        }
    }

    // The trust file the user's seat goes by now.
    quint64 trustVersion() const
    {
        return updater::effectiveTrustFile(sandbox.updaterFolder(), sandbox.catalogueFolder())->version;
    }

    QString stateFolder() const { return sandbox.root() + "/state/zub_zev15/"; }
    static quint64 floorIn(const QString& folder)
    {
        const QString file = folder + "/zub_zev15.serial";
        return Sandbox::exists(file) ? Sandbox::read(file).trimmed().toULongLong() : 0;
    }

    Sandbox sandbox;
    QTemporaryDir served;
    std::unique_ptr<testsupport::NginxServer> nginx;
    int m_offers = 0;
};

TEST_F(TrustRotationTest, RotationWithTheThresholdOfOldAndNewRootsIsTakenAndItsCatalogueKeyCounts)
{
    offer(3, catalogueKey(0));
    ASSERT_EQ(fetch().serial, 3u);
    // Two of three old roots (0, 2) and two of three new ones (0, 3).
    publishRotation(2, secondTrust(), {&rootKey(0), &rootKey(2), &rootKey(3)});
    offer(4, catalogueKey(1));
    EXPECT_EQ(fetch().serial, 4u);
    EXPECT_EQ(trustVersion(), 2u);
    EXPECT_TRUE(Sandbox::exists(sandbox.catalogueFolder() + "zub_zev15.trust.2.sig"));
    // The shipped file in the updater folder stays as it was: the user's chain starts from it.
    EXPECT_EQ(Sandbox::read(sandbox.updaterFolder() + "zub_zev15.trust"), firstTrust().text());

    // The retired catalogue key is refused by its id.
    offer(5, catalogueKey(0));
    const QString refused = fetchRefusal();
    EXPECT_TRUE(refused.contains(QString::fromLatin1(catalogueKey(0).keyId()))) << refused.toStdString();
    EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini"), catalogue(4));
}

TEST_F(TrustRotationTest, RotationsNotSignedAsAskedAreRefusedAndTheTrustStays)
{
    TrustText version3InTheFileOf2 = secondTrust();
    version3InTheFileOf2.version = 3;
    const struct
    {
        const char* name;
        TrustText text;
        std::vector<const SigningKey*> signers;
        const char* expected;
    } cases[] = {
        {"one_old_signature", secondTrust(), {&rootKey(0), &rootKey(3)}, "1 der bisherigen"},
        {"same_key_twice", secondTrust(), {&rootKey(0), &rootKey(0), &rootKey(0)}, "1 der bisherigen"},
        {"version_3_in_the_file_named_2", version3InTheFileOf2, {&rootKey(0), &rootKey(1)}, "VERSION=3"},
        {"retired_root_only", secondTrust(), {&rootKey(2)}, "1 der bisherigen"},
    };
    offer(3, catalogueKey(0));
    ASSERT_EQ(fetch().serial, 3u);
    for (const auto& c : cases) {
        publishRotation(2, c.text, c.signers);
        offer(4, catalogueKey(1));
        const QString refused = fetchRefusal();
        EXPECT_TRUE(refused.contains(QString::fromUtf8(c.expected))) << c.name << ": " << refused.toStdString();
        EXPECT_EQ(trustVersion(), 1u) << c.name;
        EXPECT_FALSE(Sandbox::exists(sandbox.catalogueFolder() + "zub_zev15.trust.2")) << c.name;
        EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini"), catalogue(3)) << c.name;
    }
}

TEST_F(TrustRotationTest, RotationWithSerialFloorUndoesACatalogueSignedWithAStolenKey)
{
    // A stolen catalogue key publishes a serial no genuine catalogue can pass, and a run records it.
    offer(quint64(1) << 62, catalogueKey(0));
    ASSERT_EQ(fetch().serial, quint64(1) << 62);
    sandbox.writeSettings("[VERSION]\r\na.dll=1.1\r\n[UPDATE]\r\nSERIAL=4611686018427387904\r\n");
    offer(6, catalogueKey(0));
    EXPECT_FALSE(fetchRefusal().isEmpty());

    TrustText recovery = secondTrust();
    recovery.serialFloor = 0;
    publishRotation(2, recovery, {&rootKey(0), &rootKey(1)});
    offer(6, catalogueKey(1));
    EXPECT_EQ(fetch().serial, 6u);
    EXPECT_EQ(floorIn(stateFolder()), 6u);
    EXPECT_EQ(floorIn(sandbox.updaterFolder()), 6u);
    EXPECT_EQ(Sandbox::read(sandbox.catalogueFolder() + "zub_zev15.ini"), catalogue(6));
    // The record is the floor's now; the next run's end raises it again.
    EXPECT_TRUE(Sandbox::read(sandbox.updaterFolder() + "ZUB15.cfg").contains("SERIAL=0\r\n"));
}

// Where the user could not set the installation's records (root's, on a root-owned installation),
// a reset that only the user's chain holds sets them aside; once root holds the rotation too, they
// count again (root set them when it took it).
TEST_F(TrustRotationTest, RecordsTheUserCouldNotLowerCountForNothingUntilRootHoldsTheReset)
{
    const QByteArray stolen = "4611686018427387904";
    sandbox.writeSettings("[VERSION]\r\na.dll=1.1\r\n[UPDATE]\r\nSERIAL=" + stolen + "\r\n");
    Sandbox::write(sandbox.updaterFolder() + "zub_zev15.serial", stolen + "\n");
    TrustText recovery = secondTrust();
    recovery.serialFloor = 0;
    const QByteArray signature = testsupport::signedLines(recovery.text(), {&rootKey(0), &rootKey(1)});
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.trust.2", recovery.text());
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.trust.2.sig", signature);

    const auto highestSerial = [&] {
        const platform::IniFile settings(sandbox.updaterFolder() + "ZUB15.cfg");
        return updater::loadCatalogueTrust({}, settings, sandbox.updaterFolder(), sandbox.catalogueFolder())
            .highestSerial;
    };
    EXPECT_EQ(highestSerial(), 0u);
    Sandbox::write(sandbox.updaterFolder() + "zub_zev15.trust.2", recovery.text());
    Sandbox::write(sandbox.updaterFolder() + "zub_zev15.trust.2.sig", signature);
    EXPECT_EQ(highestSerial(), stolen.toULongLong());
}

TEST_F(TrustRotationTest, ExpiredTrustFileStillTakesARotation)
{
    TrustText expired = firstTrust();
    expired.expires = "2020-01-31";
    Sandbox::write(sandbox.updaterFolder() + "zub_zev15.trust", expired.text());
    publishRotation(2, secondTrust(), {&rootKey(0), &rootKey(1)});
    offer(4, catalogueKey(1));
    EXPECT_EQ(fetch().serial, 4u);
    EXPECT_EQ(trustVersion(), 2u);
}

TEST_F(TrustRotationTest, TwoRotationsWaitingAreTakenInOneFetch)
{
    TrustText version3 = secondTrust();
    version3.version = 3;
    version3.roots = {&rootKey(0), &rootKey(3), &rootKey(4)};
    version3.catalogueKeys = {&catalogueKey(2)};
    publishRotation(2, secondTrust(), {&rootKey(0), &rootKey(1)});
    publishRotation(3, version3, {&rootKey(1), &rootKey(3), &rootKey(0), &rootKey(4)});
    offer(4, catalogueKey(2));
    EXPECT_EQ(fetch().serial, 4u);
    EXPECT_EQ(trustVersion(), 3u);
}

TEST_F(TrustRotationTest, AFetchTakesAtMostSixteenRotations)
{
    // Versions 2 to 18, each signed by the same two roots.
    for (int version = 2; version <= 18; ++version) {
        TrustText text = secondTrust();
        text.version = version;
        publishRotation(version, text, {&rootKey(0), &rootKey(1)});
    }
    offer(4, catalogueKey(1));
    EXPECT_EQ(fetch().serial, 4u);
    EXPECT_EQ(trustVersion(), 17u);
    // The next fetch goes on from there.
    offer(5, catalogueKey(1));
    EXPECT_EQ(fetch().serial, 5u);
    EXPECT_EQ(trustVersion(), 18u);
}

// Root's fetch on a root-owned installation keeps the rotation in the updater folder, where the
// installer, which never reads a user's chain, finds it.
TEST_F(TrustRotationTest, AFetchForTheUpdaterFolderKeepsTheRotationThere)
{
    publishRotation(2, secondTrust(), {&rootKey(0), &rootKey(1)});
    offer(4, catalogueKey(1));
    EXPECT_EQ(fetch(true).serial, 4u);
    EXPECT_TRUE(Sandbox::exists(sandbox.updaterFolder() + "zub_zev15.trust.2"));
    EXPECT_FALSE(Sandbox::exists(sandbox.catalogueFolder() + "zub_zev15.trust.2"));
    EXPECT_EQ(updater::effectiveTrustFile(sandbox.updaterFolder(), QString())->version, 2u);
}

} // namespace
