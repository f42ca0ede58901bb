/*
 * Opens the main form on a sandbox whose configuration names a public key, so the outcome depends
 * on who signed the catalogue. A signature by the fixture's key gets the file listed; one by
 * another key leads to an error box and a hidden window. Catalogue and signature have to be on
 * disk before open(), which shows the form and runs its pending events.
 */
#include "tests/support/signing_key.h"
#include "tests/updater/gui/form_environment.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class SignedCatalogueFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("ZUB-Belegix Onlineupdate"));
        Sandbox::write(sandbox.updaterFolder() + "zub_zev15.conf",
                       "[SERVER]\r\nPUBLIC_KEY=" + key.publicKeyBase64().toUtf8() + "\r\n");
        sandbox.writeSettings("[VERSION]\r\n");
    }

    TMainForm& open()
    {
        form = std::make_unique<TMainForm>(testEnvironment(sandbox, messages, started, [] { return 42; }));
        form->show();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        return *form;
    }

    Sandbox sandbox;
    testsupport::SigningKey key;
    std::shared_ptr<ScriptedMessages> messages = std::make_shared<ScriptedMessages>();
    QStringList started;
    // Declared last and so destroyed first, while the sandbox, messages and start list its
    // environment was built from still exist.
    std::unique_ptr<TMainForm> form;
};

const QByteArray kCatalogue = testsupport::releasable("[MAIN]\r\nFILE1=a.dll\r\n[FILE1]\r\nVERSION=1.0\r\n");

TEST_F(SignedCatalogueFormTest, CatalogueThatIsNotValidlySignedIsShownAndTheWindowCloses)
{
    sandbox.writeCatalogue(kCatalogue);
    // The signature covers exactly the catalogue's bytes but comes from a newly constructed key,
    // so the mismatch with the configured key is the cause of the refusal.
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig",
                   testsupport::SigningKey().signatureFile(kCatalogue));
    open();
    ASSERT_EQ(messages->boxes.size(), 1u);
    EXPECT_EQ(messages->boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(
        messages->boxes[0].text.startsWith(QStringLiteral("Der Updatekatalog ist nicht gültig signiert:")))
        << messages->boxes[0].text.toStdString();
    // The one row left has no name, so a.dll from the refused catalogue is not offered.
    EXPECT_EQ(form->updateList().allRows().size(), 1u);
    EXPECT_TRUE(form->updateList().allRows()[0].name.isEmpty());
    EXPECT_FALSE(form->findChild<QAbstractButton*>(QStringLiteral("UpdateBtn"))->isEnabled());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(SignedCatalogueFormTest, ValidlySignedCatalogueIsListed)
{
    sandbox.writeCatalogue(kCatalogue);
    Sandbox::write(sandbox.catalogueFolder() + "zub_zev15.ini.sig", key.signatureFile(kCatalogue));
    open();
    EXPECT_TRUE(messages->boxes.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->updateList().visibleRowCount(), 1);
    EXPECT_TRUE(form->findChild<QAbstractButton*>(QStringLiteral("UpdateBtn"))->isEnabled());
}

} // namespace
