// The kit's Qt Designer plugin, driven the way Designer drives it, through Qt's form builder:
// every kit widget is offered; a button placed anew from the widget box takes the kit look as
// properties of the form; a button of a stored form keeps the values stored with it; appearance
// values and tag records travel through the form file.

#include "JEL/kit/JELButton.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/JELToolButton.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QtDesigner/QFormBuilder>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <gtest/gtest.h>

#include <functional>

namespace {

QString pluginFolder()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../plugins/designer"));
}

QString pluginPath()
{
    return QDir(pluginFolder()).absoluteFilePath(QStringLiteral("libjel_kit_designer.so"));
}

// Qt's form builder as Designer writes forms: the designer properties, of the kinds a form file
// holds (enumerations of the kit, which Designer writes through its own property sheet, are left
// to the form compiler's test).
class FormBuilder : public QFormBuilder
{
protected:
    bool checkProperty(QObject* object, const QString& name) const override
    {
        const QMetaObject* meta = object->metaObject();
        const int index = meta->indexOfProperty(name.toLatin1().constData());
        if (index < 0)
            return QFormBuilder::checkProperty(object, name);
        const QMetaProperty property = meta->property(index);
        static const QList<QMetaType> kinds = {
            QMetaType::fromType<bool>(),   QMetaType::fromType<int>(),     QMetaType::fromType<qlonglong>(),
            QMetaType::fromType<double>(), QMetaType::fromType<QString>(), QMetaType::fromType<QColor>(),
            QMetaType::fromType<QRect>(),  QMetaType::fromType<QSize>(),   QMetaType::fromType<QFont>()};
        return property.isDesignable() && property.isStored() && !property.isEnumType() &&
               kinds.contains(property.metaType());
    }
};

// The plugin's widget-box entries by class name.
class KitDesigner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(pluginPath())) << "plugin not built: " << qPrintable(pluginPath());
        QObject* root = loader.instance();
        ASSERT_NE(root, nullptr) << qPrintable(loader.errorString());
        auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(root);
        ASSERT_NE(collection, nullptr);
        for (QDesignerCustomWidgetInterface* w : collection->customWidgets())
            entries.insert(w->name(), w);
        builder.setPluginPath({pluginFolder()});
    }

    // Creates the widgets of a form file as Designer does: through the plugin, then the stored
    // properties.
    QWidget* load(const QString& ui, QWidget* parent)
    {
        QByteArray bytes = ui.toUtf8();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QWidget* widget = builder.load(&buffer, parent);
        EXPECT_NE(widget, nullptr) << qPrintable(builder.errorString());
        return widget;
    }

    QString save(QWidget* form)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        builder.save(&buffer, form);
        return QString::fromUtf8(buffer.data());
    }

    static TGlowButtonAppearance appearance(const QWidget* w)
    {
        return w->property("Appearance").value<TGlowButtonAppearance>();
    }

    QPluginLoader loader{pluginPath()};
    QMap<QString, QDesignerCustomWidgetInterface*> entries;
    FormBuilder builder;
    QWidget form;
};

TEST_F(KitDesigner, OffersTheKitAndCreatesButtonsInDesignModeWithoutALook)
{
    const QStringList expected = {QStringLiteral("TJELButton"),    QStringLiteral("TJELDBToolbutton"),
                                  QStringLiteral("TJELInfoPanel"), QStringLiteral("TJELPanel"),
                                  QStringLiteral("TJELToolPanel"), QStringLiteral("TJELToolbutton")};
    EXPECT_EQ(entries.keys(), expected);
    EXPECT_TRUE(entries[QStringLiteral("TJELInfoPanel")]->isContainer());
    EXPECT_FALSE(entries[QStringLiteral("TJELToolbutton")]->isContainer());
    EXPECT_EQ(entries[QStringLiteral("TJELToolbutton")]->includeFile(),
              QStringLiteral("JEL/kit/JELToolButton.h"));
    for (const QString& name : expected)
        EXPECT_TRUE(entries[name]->domXml().contains(QStringLiteral("class=\"%1\"").arg(name)))
            << qPrintable(name);

    // The widgets come from the plugin's own copy of the kit, so they are checked through their
    // properties rather than their C++ types.
    QWidget* panel = entries[QStringLiteral("TJELToolPanel")]->createWidget(&form);
    TImageList images;
    ASSERT_TRUE(panel->setProperty("Images", QVariant::fromValue<TCustomImageList*>(&images)));
    QWidget* button = entries[QStringLiteral("TJELToolbutton")]->createWidget(panel);
    EXPECT_EQ(button->property("Images").value<TCustomImageList*>(), &images);
    // Designer creates the buttons of a stored form the same way: no look of its own.
    EXPECT_EQ(appearance(button), TJELToolbutton().Appearance());
    EXPECT_TRUE(button->property("Rounded").toBool());
}

TEST_F(KitDesigner, NewlyPlacedButtonsTakeTheKitLookAsPropertiesOfTheForm)
{
    TJELToolbutton tool;
    TJELDBToolbutton db;
    TJELButton button;
    const struct
    {
        QString name;
        TGlowButton* prototype;
    } cases[] = {{QStringLiteral("TJELToolbutton"), &tool},
                 {QStringLiteral("TJELDBToolbutton"), &db},
                 {QStringLiteral("TJELButton"), &button}};
    for (const auto& c : cases) {
        c.prototype->ApplyNewButtonLook();
        const QString xml = entries[c.name]->domXml();
        // The template carries the look, so Designer marks it as set and the form file stores it.
        EXPECT_TRUE(xml.contains(QStringLiteral("<property name=\"AppearanceColorHot\">")))
            << qPrintable(c.name);

        QWidget* placed = load(xml, &form);
        ASSERT_NE(placed, nullptr) << qPrintable(c.name);
        EXPECT_EQ(appearance(placed), c.prototype->Appearance()) << qPrintable(c.name);
        EXPECT_FALSE(placed->property("Rounded").toBool()) << qPrintable(c.name);
        EXPECT_EQ(placed->property("BorderStyle").toInt(), int(c.prototype->BorderStyle()))
            << qPrintable(c.name);
        EXPECT_EQ(placed->property("text").toString(), c.name.mid(1)) << qPrintable(c.name);
    }
    EXPECT_EQ(tool.Appearance().ColorHot, vcl::fromTColor(16635307));
    EXPECT_EQ(button.Appearance().ColorCheckedTo, vcl::clNone); // "none" survives the form file
}

TEST_F(KitDesigner, ButtonOfAStoredFormKeepsItsStoredValues)
{
    const QString ui = QStringLiteral(R"(<ui version="4.0">
 <widget class="TJELToolbutton" name="stored">
  <property name="text"><string>Gespeichert</string></property>
  <property name="AppearanceColorHot"><color><red>255</red><green>0</green><blue>0</blue></color></property>
 </widget>
</ui>
)");
    QWidget* stored = load(ui, &form);
    ASSERT_NE(stored, nullptr);
    TGlowButtonAppearance expected = TJELToolbutton().Appearance();
    expected.ColorHot = QColor(255, 0, 0);
    EXPECT_EQ(appearance(stored), expected);
    EXPECT_TRUE(stored->property("Rounded").toBool());
    EXPECT_EQ(stored->property("text").toString(), QStringLiteral("Gespeichert"));
}

TEST_F(KitDesigner, AppearanceAndTagsAreStoredWithTheForm)
{
    QWidget* panel = load(entries[QStringLiteral("TJELToolPanel")]->domXml(), &form);
    QWidget* button = load(entries[QStringLiteral("TJELToolbutton")]->domXml(), panel);
    ASSERT_TRUE(panel && button);
    ASSERT_TRUE(button->setProperty("AppearanceWarn", true)); // the warning look
    const auto setTags = [](QWidget* w, qint32 i, qint64 l, bool b, double f, const QString& t) {
        EXPECT_TRUE(w->setProperty("JELTagsInt32", i));
        EXPECT_TRUE(w->setProperty("JELTagsInt64", l));
        EXPECT_TRUE(w->setProperty("JELTagsBool", b));
        EXPECT_TRUE(w->setProperty("JELTagsFloat", f));
        EXPECT_TRUE(w->setProperty("JELTagsText", t));
    };
    setTags(button, -7, Q_INT64_C(1) << 40, true, 2.5, QStringLiteral("Knopf"));
    setTags(panel, 3, -5, false, -0.25, QStringLiteral("Leiste"));

    const QString xml = save(&form);
    for (const char* name : {"AppearanceColorHot", "AppearanceTextColor", "JELTagsInt64", "JELTagsText"})
        EXPECT_TRUE(xml.contains(QStringLiteral("name=\"%1\"").arg(QLatin1String(name)))) << name;

    QWidget reopened;
    QWidget* copy = load(xml, &reopened);
    ASSERT_NE(copy, nullptr);
    auto* copiedButton = copy->findChild<QWidget*>(button->objectName());
    auto* copiedPanel = copy->findChild<QWidget*>(panel->objectName());
    ASSERT_TRUE(copiedButton && copiedPanel);
    EXPECT_EQ(appearance(copiedButton), appearance(button));
    EXPECT_EQ(appearance(copiedButton).ColorHot, vcl::fromTColor(7105791));
    for (const char* name : {"JELTagsInt32", "JELTagsInt64", "JELTagsBool", "JELTagsFloat", "JELTagsText"}) {
        EXPECT_EQ(copiedButton->property(name), button->property(name)) << name;
        EXPECT_EQ(copiedPanel->property(name), panel->property(name)) << name;
    }
    EXPECT_EQ(copiedButton->property("JELTagsInt64").toLongLong(), Q_INT64_C(1) << 40);
}

} // namespace
