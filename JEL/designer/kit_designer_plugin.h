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

    KitWidgetEntry(QString className, QString header, QString toolTip, bool container, QString domXml,
                   Factory factory, QObject* parent);

    QString name() const override { return FClassName; }
    QString group() const override { return QStringLiteral("JEL Kit"); }
    QString toolTip() const override { return FToolTip; }
    QString whatsThis() const override { return FToolTip; }
    QString includeFile() const override { return FHeader; }
    QIcon icon() const override;
    bool isContainer() const override { return FContainer; }
    QString domXml() const override { return FDomXml; }
    bool isInitialized() const override { return FInitialized; }
    void initialize(QDesignerFormEditorInterface*) override { FInitialized = true; }
    // Creates the widget in design mode.
    QWidget* createWidget(QWidget* parent) override;

private:
    QString FClassName;
    QString FHeader;
    QString FToolTip;
    bool FContainer;
    QString FDomXml;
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
