/*
 * Describes the kit's controls to Qt Designer and creates them for it. The KitDesignerPlugin
 * constructor makes one KitWidgetEntry per control, each with two functions: one yields the
 * widget-box template, the other creates the widget. Panel templates are fixed text with a size,
 * while a button's template is found by comparing a plain button with one that has the new look.
 * The template text is built at the first domXml() call of an entry and then kept.
 */
#include "kit_designer_plugin.h"

#include "JEL/kit/JELButton.h"
#include "JEL/kit/JELInfoPanel.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/JELToolButton.h"

#include <QIcon>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPainter>
#include <QPixmap>

namespace {

// Fills the template in several steps, with the properties last: a caption containing a percent
// sign and a digit would otherwise be taken for a place marker by a later arg(). The properties
// must be complete elements, or empty for a control that needs only its size.
QString domXml(const QString& className, const QString& objectName, int w, int h,
               const QString& properties = QString())
{
    return QStringLiteral("<ui language=\"c++\">\n"
                          " <widget class=\"%1\" name=\"%2\">\n"
                          "  <property name=\"geometry\">\n"
                          "   <rect><x>0</x><y>0</y><width>%3</width><height>%4</height></rect>\n"
                          "  </property>\n"
                          "%5"
                          " </widget>\n"
                          "</ui>\n")
        .arg(className, objectName)
        .arg(w)
        .arg(h)
        .arg(properties);
}

// A property value as a form file writes it; empty for a kind the kit's looks never set.
QString valueXml(const QMetaProperty& property, const QVariant& value)
{
    // Tested before the switch, because an enum value has a type of its own that no case below
    // covers. It is written by name, with the scope in front.
    if (property.isEnumType()) {
        const QMetaEnum e = property.enumerator();
        const char* key = e.valueToKey(value.toInt());
        // A number without a name in the enum cannot be written; the empty result makes
        // changedProperties() leave the property out.
        if (!key)
            return {};
        return QStringLiteral("<enum>%1::%2</enum>")
            .arg(QString::fromLatin1(e.scope()), QString::fromLatin1(key));
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QStringLiteral("<bool>%1</bool>").arg(value.toBool() ? u"true" : u"false");
    case QMetaType::Int:
        return QStringLiteral("<number>%1</number>").arg(value.toInt());
    case QMetaType::QString:
        // Escaped, since an ampersand or angle bracket in a caption would break the XML.
        return QStringLiteral("<string>%1</string>").arg(value.toString().toHtmlEscaped());
    case QMetaType::QColor: {
        const QColor c = value.value<QColor>();
        return QStringLiteral("<color alpha=\"%1\"><red>%2</red><green>%3</green><blue>%4</blue></color>")
            .arg(c.alpha())
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue());
    }
    // A property of any other type is left out of the template without notice; a look that sets
    // one needs a case here.
    default:
        return {};
    }
}

// The <property> elements of every stored designer property in which `designed` differs from
// `plain`.
QString changedProperties(const QObject& plain, const QObject& designed)
{
    QString xml;
    const QMetaObject* meta = designed.metaObject();
    // Starts at 0 and not at the class's own first property, so inherited ones such as the size
    // limits or the font are compared too.
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Leaves out what a form file would not store or could not set again.
        if (!property.isDesignable() || !property.isStored() || !property.isWritable())
            continue;
        const QVariant value = property.read(&designed);
        if (value == property.read(&plain))
            continue;
        const QString valueText = valueXml(property, value);
        if (!valueText.isEmpty())
            xml += QStringLiteral("  <property name=\"%1\">%2</property>\n")
                       .arg(QString::fromLatin1(property.name()), valueText);
    }
    return xml;
}

// The widget-box template of a kit button: a caption, and the look a newly placed button takes,
// as properties. Designer applies them to a button dropped onto a form and marks them changed,
// so the form file stores them; a button of a stored form is created with its stored values only.
template <typename Button> QString buttonDomXml(const QString& className, const QString& caption)
{
    // Both buttons come from the same constructor, so only the caption and the look can make them
    // differ. They have no parent and go away at the end of the call.
    Button plain;
    Button designed;
    designed.setText(caption);
    designed.ApplyNewButtonLook();
    // The object name is the class name without its first letter and with a 1 added: TJELButton
    // gives JELButton1.
    return domXml(className, className.mid(1) + u'1', 111, 28, changedProperties(plain, designed));
}

template <typename Button> QWidget* createButton(QWidget* parent)
{
    // The widget belongs to the given parent through Qt's ownership; without one, the caller has
    // to delete it.
    auto* b = new Button(parent);
    b->setDesignMode(true);
    return b;
}

} // namespace

KitWidgetEntry::KitWidgetEntry(QString className, QString header, QString toolTip, bool container,
                               DomXmlSource xml, Factory factory, QObject* parent)
    : QObject(parent), FClassName(std::move(className)), FHeader(std::move(header)),
      FToolTip(std::move(toolTip)), FContainer(container), FDomXmlSource(std::move(xml)),
      FFactory(std::move(factory))
{}

QString KitWidgetEntry::domXml() const
{
    // FDomXml is mutable so that this const method can keep the result. Empty means not built yet.
    if (FDomXml.isEmpty())
        FDomXml = FDomXmlSource();
    return FDomXml;
}

QIcon KitWidgetEntry::icon() const
{
    QPixmap pm(22, 22);
    // A new pixmap has undefined content, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(vcl::fromTColor(12289087));
    p.setBrush(vcl::fromTColor(16513011));
    // With its one-pixel outline the box covers x 1 to 20 and y 4 to 17, so one clear column is
    // left at each side of the 22 pixels.
    p.drawRect(1, 4, 19, 13);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("J"));
    return QIcon(pm);
}

QWidget* KitWidgetEntry::createWidget(QWidget* parent)
{
    return FFactory(parent);
}

KitDesignerPlugin::KitDesignerPlugin(QObject* parent) : QObject(parent)
{
    const QString kit = QStringLiteral("JEL/kit/");
    // The entry gets the plugin as its parent, which deletes it; FWidgets only holds pointers. The
    // header path given here is what a form's generated code includes, so it must match the place
    // of the class.
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELInfoPanel"), kit + QStringLiteral("JELInfoPanel.h"),
        QStringLiteral("Panel with a header band: image, headline and head text"), true,
        [] { return domXml(QStringLiteral("TJELInfoPanel"), QStringLiteral("JELInfoPanel1"), 300, 200); },
        [](QWidget* parent) -> QWidget* { return new TJELInfoPanel(parent); }, this));
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELToolPanel"), kit + QStringLiteral("JELPanel.h"),
        QStringLiteral("Light grey tool bar for tool buttons"), true,
        [] { return domXml(QStringLiteral("TJELToolPanel"), QStringLiteral("JELToolPanel1"), 300, 28); },
        [](QWidget* parent) -> QWidget* { return new TJELToolPanel(parent); }, this));
    // Shares its header with TJELToolPanel.
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELPanel"), kit + QStringLiteral("JELPanel.h"),
        QStringLiteral("Light grey panel with a normal and a small height"), true,
        [] { return domXml(QStringLiteral("TJELPanel"), QStringLiteral("JELPanel1"), 300, 28); },
        [](QWidget* parent) -> QWidget* { return new TJELPanel(parent); }, this));
    // For a button the template function only runs on request. Calling buttonDomXml() right here
    // would create widgets while the plugin is still being loaded.
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELToolbutton"), kit + QStringLiteral("JELToolButton.h"),
        QStringLiteral("Flat tool-bar button with border lines"), false,
        [] {
            return buttonDomXml<TJELToolbutton>(QStringLiteral("TJELToolbutton"),
                                                QStringLiteral("JELToolbutton"));
        },
        &createButton<TJELToolbutton>, this));
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELDBToolbutton"), kit + QStringLiteral("JELToolButton.h"),
        QStringLiteral("Flat tool-bar button that keeps its colours under a component style"), false,
        [] {
            return buttonDomXml<TJELDBToolbutton>(QStringLiteral("TJELDBToolbutton"),
                                                  QStringLiteral("JELDBToolbutton"));
        },
        &createButton<TJELDBToolbutton>, this));
    // The class name must be the same in the entry and in the template, because Designer finds the
    // entry for a widget by that name.
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELButton"), kit + QStringLiteral("JELButton.h"),
        QStringLiteral("Glow button, also as a navigation button"), false,
        [] { return buttonDomXml<TJELButton>(QStringLiteral("TJELButton"), QStringLiteral("JELButton")); },
        &createButton<TJELButton>, this));
}
