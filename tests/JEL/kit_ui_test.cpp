// A Designer form with kit widgets, compiled by uic: the stored settings reach the widgets through
// their property setters, enumerations stored by name included.

#include "JEL/kit/JELInfoPanel.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/JELToolButton.h"

#include "ui_kit_ui_test_form.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

TEST(KitUiForm, StoredSettingsReachTheWidgets)
{
    QWidget form;
    Ui::KitUiTestForm ui;
    ui.setupUi(&form);
    TImageCollection collection;
    collection.addImage(QStringLiteral("internet-download"), QImage(16, 16, QImage::Format_ARGB32));
    TVirtualImageList img;
    img.setImageCollection(&collection);
    ui.pnlMain->setHeaderImageCollection(&collection);
    ui.JELPanel1->setImages(&img);
    ui.UpdateBtn->setImages(&img);

    EXPECT_EQ(ui.pnlMain->HeaderHeight(), 60);
    EXPECT_EQ(ui.pnlMain->Headline(), QStringLiteral("ZUB Online Update"));
    EXPECT_EQ(ui.pnlMain->CaptionText(),
              QStringLiteral("<b><font size=\"14\">ZUB Online Update</font></b><br>"));
    EXPECT_EQ(ui.pnlMain->CaptionHeight(), 61);
    EXPECT_EQ(ui.pnlMain->CaptionGradientDirection(), vcl::gdVertical);
    EXPECT_EQ(ui.pnlMain->HeaderImageIndex(), 0);
    EXPECT_EQ(ui.pnlMain->Color(), vcl::clWhitesmoke);
    EXPECT_EQ(ui.pnlMain->ShadowOffset(), 0);

    EXPECT_EQ(ui.JELPanel1->Color(), vcl::fromTColor(15132390));
    EXPECT_FALSE(ui.JELPanel1->ShowCaption());
    EXPECT_EQ(ui.JELPanel1->Images(), &img);

    EXPECT_EQ(ui.UpdateBtn->BorderLines(), blLeft);
    EXPECT_EQ(int(ui.UpdateBtn->BorderLines()), 4);
    EXPECT_EQ(ui.UpdateBtn->BorderLinesColor(), vcl::clSilver);
    EXPECT_EQ(ui.UpdateBtn->BorderStyle(), vcl::bsNone);
    EXPECT_EQ(ui.UpdateBtn->AntiAlias(), vcl::aaNone);
    EXPECT_EQ(ui.UpdateBtn->Align(), vcl::alRight);
    EXPECT_TRUE(ui.UpdateBtn->Transparent());
    EXPECT_EQ(ui.UpdateBtn->ImageIndex(), 2);
    EXPECT_EQ(ui.UpdateBtn->text(), QStringLiteral("Update starten"));
    // Appearance values and tag values are stored one by one; a transparent colour is "none".
    EXPECT_EQ(ui.UpdateBtn->Appearance().ColorHot, vcl::fromTColor(16635307));
    EXPECT_FALSE(ui.UpdateBtn->Appearance().ColorCheckedTo.isValid());
    EXPECT_EQ(ui.UpdateBtn->Appearance().GradientHot, vcl::ggVertical);
    EXPECT_EQ(ui.UpdateBtn->JELTags()->Int32(), -7);
    EXPECT_EQ(ui.UpdateBtn->JELTags()->Int64(), Q_INT64_C(1099511627776));
    EXPECT_TRUE(ui.UpdateBtn->JELTags()->Bool());
    EXPECT_EQ(ui.UpdateBtn->JELTags()->Float(), 2.5);
    EXPECT_EQ(ui.UpdateBtn->JELTags()->Text(), QStringLiteral("Knopf"));

    // Laid out: the page sits below the band, the button docks right on the tool bar.
    form.show();
    QApplication::sendPostedEvents();
    (void)form.grab();
    QApplication::sendPostedEvents();
    EXPECT_EQ(ui.pnlMain->CaptionHeight(), 61);
    EXPECT_GE(ui.TabSheet1->y(), 61);
    EXPECT_EQ(ui.JELPanel1->height(), 28);
    EXPECT_EQ(ui.UpdateBtn->geometry().right(), ui.JELPanel1->width() - 1);
    EXPECT_EQ(ui.UpdateBtn->size(), QSize(111, 28));
    // The only kit drawing on the resting button: the silver line down its left edge.
    const QImage shot = ui.UpdateBtn->grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 27), vcl::clSilver);
}

} // namespace
