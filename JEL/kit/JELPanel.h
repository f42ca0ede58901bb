#pragma once

// The kit's flat panels: TJELToolPanel, a light grey tool bar that docks at the bottom of its
// parent and offers an image list to the tool buttons placed on it, and TJELPanel, a light grey
// panel with a normal and a small height (in the small height its tool buttons show images only).

#include "JEL/kit/CaptionPanel.h"
#include "JEL/kit/ImageCollection.h"
#include "JEL/kit/JELGlobal.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class TJELToolPanel : public QWidget, public TJELTagOwner
{
    Q_OBJECT
    Q_PROPERTY(vcl::TAlign Align READ Align WRITE setAlign)
    Q_PROPERTY(vcl::TBevelCut BevelOuter READ BevelOuter WRITE setBevelOuter)
    Q_PROPERTY(vcl::TBevelCut BevelInner READ BevelInner WRITE setBevelInner)
    Q_PROPERTY(vcl::TBorderStyle BorderStyle READ BorderStyle WRITE setBorderStyle)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(bool ShowCaption READ ShowCaption WRITE setShowCaption)
    Q_PROPERTY(QColor Color READ Color WRITE setColor)
    Q_PROPERTY(bool ParentBackground READ ParentBackground WRITE setParentBackground)
    Q_PROPERTY(bool DoubleBuffered READ DoubleBuffered WRITE setDoubleBuffered)
    Q_PROPERTY(TCustomImageList* Images READ Images WRITE setImages)
    JEL_TAGS_PROPERTIES

public:
    using enum vcl::TAlign;
    using enum vcl::TBevelCut;
    using enum vcl::TBorderStyle;

    explicit TJELToolPanel(QWidget* parent = nullptr);
    ~TJELToolPanel() override;

    vcl::TAlign Align() const { return FAlign; }
    void setAlign(vcl::TAlign a);
    vcl::TBevelCut BevelOuter() const { return FBevelOuter; }
    void setBevelOuter(vcl::TBevelCut b);
    vcl::TBevelCut BevelInner() const { return FBevelInner; }
    void setBevelInner(vcl::TBevelCut b);
    vcl::TBorderStyle BorderStyle() const { return FBorderStyle; }
    void setBorderStyle(vcl::TBorderStyle s);
    QString Caption() const { return FCaption; }
    void setCaption(const QString& c);
    bool ShowCaption() const { return FShowCaption; }
    void setShowCaption(bool v);
    QColor Color() const { return FColor; }
    void setColor(const QColor& c);
    bool ParentBackground() const { return FParentBackground; }
    void setParentBackground(bool v);
    bool DoubleBuffered() const { return FDoubleBuffered; }
    void setDoubleBuffered(bool v) { FDoubleBuffered = v; }

    // The image list offered to tool buttons placed on the panel in the designer; not owned.
    TCustomImageList* Images() const { return FImages; }
    void setImages(TCustomImageList* list);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    vcl::TAlign FAlign = vcl::alNone;
    vcl::TBevelCut FBevelOuter = vcl::bvRaised;
    vcl::TBevelCut FBevelInner = vcl::bvNone;
    vcl::TBorderStyle FBorderStyle = vcl::bsNone;
    QString FCaption;
    bool FShowCaption = true;
    QColor FColor;
    bool FParentBackground = true;
    bool FDoubleBuffered = false;
    int FHeightHint = 41;
    QPointer<TCustomImageList> FImages;
};

class TJELPanel : public TCaptionPanel, public TJELTagOwner
{
    Q_OBJECT
    Q_PROPERTY(int MinHeight READ MinHeight WRITE setMinHeight)
    Q_PROPERTY(int NormalHeight READ NormalHeight WRITE setNormalHeight)
    Q_PROPERTY(bool SmallHeight READ SmallHeight WRITE setSmallHeight)
    Q_PROPERTY(bool ParentDoubleBuffered READ ParentDoubleBuffered WRITE setParentDoubleBuffered)
    JEL_TAGS_PROPERTIES

public:
    explicit TJELPanel(QWidget* parent = nullptr);
    ~TJELPanel() override;

    // Both store the value only; the height follows at the next write of SmallHeight.
    int MinHeight() const { return FMinHeight; }
    void setMinHeight(int v) { FMinHeight = v; }
    int NormalHeight() const { return FNormalHeight; }
    void setNormalHeight(int v) { FNormalHeight = v; }

    bool SmallHeight() const { return FSmallHeight; }
    // Stores the value, tells the buttons directly on the panel (IJELPanelButton: the
    // TJELToolbutton, which hides its caption in small mode) and sets the height to MinHeight or
    // NormalHeight, also when the value does not change.
    void setSmallHeight(bool v);

    bool ParentDoubleBuffered() const { return FParentDoubleBuffered; }
    void setParentDoubleBuffered(bool v) { FParentDoubleBuffered = v; }

    // The panel's height; in a Qt layout the panel keeps exactly this height.
    void setPanelHeight(int h);

    QSize sizeHint() const override;

private:
    int FMinHeight = 0;
    int FNormalHeight = 0;
    bool FSmallHeight = false;
    bool FParentDoubleBuffered = true;
    int FHeightHint = 41;
};

// The image list a kit panel (TJELPanel or TJELToolPanel) offers to the tool buttons placed on it,
// possibly none; no value at all for a widget that is no kit panel.
std::optional<TCustomImageList*> KitPanelImages(const QWidget* widget);
