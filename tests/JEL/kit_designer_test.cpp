// The kit's Qt Designer plugin: every kit widget is offered, and a widget created through the
// plugin is in design mode (kit look applied, the panel's images taken).

#include "JEL/kit/JELButton.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/JELToolButton.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <gtest/gtest.h>

namespace {

QString pluginPath()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../plugins/designer/libjel_kit_designer.so"));
}

TEST(KitDesignerPlugin, OffersTheKitAndCreatesInDesignMode)
{
    ASSERT_TRUE(QFile::exists(pluginPath())) << "plugin not built: " << qPrintable(pluginPath());
    QPluginLoader loader(pluginPath());
    QObject* root = loader.instance();
    ASSERT_NE(root, nullptr) << qPrintable(loader.errorString());
    auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(root);
    ASSERT_NE(collection, nullptr);

    QMap<QString, QDesignerCustomWidgetInterface*> byName;
    for (QDesignerCustomWidgetInterface* w : collection->customWidgets())
        byName.insert(w->name(), w);
    const QStringList expected = {QStringLiteral("TJELButton"),    QStringLiteral("TJELDBToolbutton"),
                                  QStringLiteral("TJELInfoPanel"), QStringLiteral("TJELPanel"),
                                  QStringLiteral("TJELToolPanel"), QStringLiteral("TJELToolbutton")};
    EXPECT_EQ(byName.keys(), expected);
    EXPECT_TRUE(byName[QStringLiteral("TJELInfoPanel")]->isContainer());
    EXPECT_FALSE(byName[QStringLiteral("TJELToolbutton")]->isContainer());
    EXPECT_EQ(byName[QStringLiteral("TJELToolbutton")]->includeFile(),
              QStringLiteral("JEL/kit/JELToolButton.h"));
    EXPECT_TRUE(byName[QStringLiteral("TJELToolbutton")]->domXml().contains(
        QStringLiteral("class=\"TJELToolbutton\"")));

    // The widgets come from the plugin's own copy of the kit, so they are checked through their
    // properties rather than their C++ types.
    QWidget* panel = byName[QStringLiteral("TJELToolPanel")]->createWidget(nullptr);
    TImageList images;
    ASSERT_TRUE(panel->setProperty("Images", QVariant::fromValue<TCustomImageList*>(&images)));
    QWidget* button = byName[QStringLiteral("TJELToolbutton")]->createWidget(panel);
    EXPECT_EQ(button->property("Images").value<TCustomImageList*>(), &images);
    EXPECT_FALSE(button->property("Rounded").toBool());
    EXPECT_TRUE(button->property("Transparent").toBool());
    EXPECT_EQ(button->property("Appearance").value<TGlowButtonAppearance>().ColorHot,
              vcl::fromTColor(16635307));
    EXPECT_TRUE(button->property("Appearance").isValid());

    QWidget* nav = byName[QStringLiteral("TJELButton")]->createWidget(nullptr);
    EXPECT_EQ(nav->property("Appearance").value<TGlowButtonAppearance>().Color, vcl::fromTColor(16513011));
    delete nav;
    delete panel;
}

} // namespace
