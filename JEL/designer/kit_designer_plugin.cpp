#include "kit_designer_plugin.h"

#include "JEL/kit/JELButton.h"
#include "JEL/kit/JELInfoPanel.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/JELToolButton.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace {

QString domXml(const QString& className, const QString& objectName, int w, int h)
{
    return QStringLiteral("<ui language=\"c++\">\n"
                          " <widget class=\"%1\" name=\"%2\">\n"
                          "  <property name=\"geometry\">\n"
                          "   <rect><x>0</x><y>0</y><width>%3</width><height>%4</height></rect>\n"
                          "  </property>\n"
                          " </widget>\n"
                          "</ui>\n")
        .arg(className, objectName)
        .arg(w)
        .arg(h);
}

template <typename Button> QWidget* createButton(QWidget* parent, const QString& caption)
{
    auto* b = new Button(parent);
    b->setText(caption);
    b->setDesignMode(true);
    return b;
}

} // namespace

KitWidgetEntry::KitWidgetEntry(QString className, QString header, QString toolTip, bool container,
                               QString xml, Factory factory, QObject* parent)
    : QObject(parent), FClassName(std::move(className)), FHeader(std::move(header)),
      FToolTip(std::move(toolTip)), FContainer(container), FDomXml(std::move(xml)),
      FFactory(std::move(factory))
{}

QIcon KitWidgetEntry::icon() const
{
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(vcl::fromTColor(12289087));
    p.setBrush(vcl::fromTColor(16513011));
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
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELInfoPanel"), kit + QStringLiteral("JELInfoPanel.h"),
        QStringLiteral("Panel with a header band: image, headline and head text"), true,
        domXml(QStringLiteral("TJELInfoPanel"), QStringLiteral("JELInfoPanel1"), 300, 200),
        [](QWidget* parent) -> QWidget* { return new TJELInfoPanel(parent); }, this));
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELToolPanel"), kit + QStringLiteral("JELPanel.h"),
        QStringLiteral("Light grey tool bar for tool buttons"), true,
        domXml(QStringLiteral("TJELToolPanel"), QStringLiteral("JELToolPanel1"), 300, 28),
        [](QWidget* parent) -> QWidget* { return new TJELToolPanel(parent); }, this));
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELPanel"), kit + QStringLiteral("JELPanel.h"),
        QStringLiteral("Light grey panel with a normal and a small height"), true,
        domXml(QStringLiteral("TJELPanel"), QStringLiteral("JELPanel1"), 300, 28),
        [](QWidget* parent) -> QWidget* { return new TJELPanel(parent); }, this));
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELToolbutton"), kit + QStringLiteral("JELToolButton.h"),
        QStringLiteral("Flat tool-bar button with border lines"), false,
        domXml(QStringLiteral("TJELToolbutton"), QStringLiteral("JELToolbutton1"), 111, 28),
        [](QWidget* parent) { return createButton<TJELToolbutton>(parent, QStringLiteral("JELToolbutton")); },
        this));
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELDBToolbutton"), kit + QStringLiteral("JELToolButton.h"),
        QStringLiteral("Flat tool-bar button that keeps its colours under a component style"), false,
        domXml(QStringLiteral("TJELDBToolbutton"), QStringLiteral("JELDBToolbutton1"), 111, 28),
        [](QWidget* parent) {
            return createButton<TJELDBToolbutton>(parent, QStringLiteral("JELDBToolbutton"));
        },
        this));
    FWidgets.append(new KitWidgetEntry(
        QStringLiteral("TJELButton"), kit + QStringLiteral("JELButton.h"),
        QStringLiteral("Glow button, also as a navigation button"), false,
        domXml(QStringLiteral("TJELButton"), QStringLiteral("JELButton1"), 111, 28),
        [](QWidget* parent) { return createButton<TJELButton>(parent, QStringLiteral("JELButton")); }, this));
}
