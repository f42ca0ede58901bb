#pragma once

// The kit's widgets for Qt Designer: one collection with a widget-box entry for each kit control.

#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <QObject>
#include <functional>

class KitWidgetEntry : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    using Factory = std::function<QWidget*(QWidget*)>;
    // Gives the widget-box template; asked once, when Designer first wants it (a button's template
    // is made from a button, which needs the running application).
    using DomXmlSource = std::function<QString()>;

    KitWidgetEntry(QString className, QString header, QString toolTip, bool container, DomXmlSource domXml,
                   Factory factory, QObject* parent);

    QString name() const override { return FClassName; }
    QString group() const override { return QStringLiteral("JEL Kit"); }
    QString toolTip() const override { return FToolTip; }
    QString whatsThis() const override { return FToolTip; }
    QString includeFile() const override { return FHeader; }
    QIcon icon() const override;
    bool isContainer() const override { return FContainer; }
    // The widget-box template: the class, a size and, for a button, its caption and the look a
    // newly placed button takes (see buttonDomXml in the .cpp).
    QString domXml() const override;
    bool isInitialized() const override { return FInitialized; }
    void initialize(QDesignerFormEditorInterface*) override { FInitialized = true; }
    // Creates the widget, a button in design mode. Designer creates the widgets of a stored form
    // through it as well, so it applies no look: a newly placed button takes its look from domXml().
    QWidget* createWidget(QWidget* parent) override;

private:
    QString FClassName;
    QString FHeader;
    QString FToolTip;
    bool FContainer;
    DomXmlSource FDomXmlSource;
    mutable QString FDomXml;
    Factory FFactory;
    bool FInitialized = false;
};

class KitDesignerPlugin : public QObject, public QDesignerCustomWidgetCollectionInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    explicit KitDesignerPlugin(QObject* parent = nullptr);
    QList<QDesignerCustomWidgetInterface*> customWidgets() const override { return FWidgets; }

private:
    QList<QDesignerCustomWidgetInterface*> FWidgets;
};
