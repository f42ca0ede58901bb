#pragma once

// TCaptionPanel: the panel the kit's header and two-height panels build upon. It paints its body in
// its colour, an optional caption band at the top (two-colour gradient, rich text with <b>, <i>,
// <u>, <br> and <font size="n" color="..." face="...">) and an optional status bar at the bottom.
// Child widgets managed by a Qt layout are kept between band and status bar; children without a
// layout can dock themselves with their Align property (see KitAlign).

#include "JEL/kit/ImageCollection.h"
#include "JEL/kit/KitPlatform.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QTextDocument;

class TCaptionPanel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE setColor)
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(vcl::TAlign Align READ Align WRITE setAlign)
    Q_PROPERTY(vcl::TBevelCut BevelOuter READ BevelOuter WRITE setBevelOuter)
    Q_PROPERTY(bool ParentBackground READ ParentBackground WRITE setParentBackground)
    Q_PROPERTY(bool DoubleBuffered READ DoubleBuffered WRITE setDoubleBuffered)
    Q_PROPERTY(vcl::TUIStyle UIStyle READ UIStyle WRITE setUIStyle)
    Q_PROPERTY(TCustomImageList* Images READ Images WRITE setImages)
    Q_PROPERTY(int FullHeight READ FullHeight WRITE setFullHeight)
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE setBorderColor)
    Q_PROPERTY(QColor ShadowColor READ ShadowColor WRITE setShadowColor)
    Q_PROPERTY(int ShadowOffset READ ShadowOffset WRITE setShadowOffset)
    Q_PROPERTY(QColor CollapsColor READ CollapsColor WRITE setCollapsColor)
    Q_PROPERTY(int CollapsDelay READ CollapsDelay WRITE setCollapsDelay)
    // Caption band
    Q_PROPERTY(bool CaptionVisible READ CaptionVisible WRITE setCaptionVisible)
    Q_PROPERTY(QString CaptionText READ CaptionText WRITE setCaptionText)
    Q_PROPERTY(int CaptionHeight READ CaptionHeight WRITE setCaptionHeight)
    Q_PROPERTY(int CaptionIndent READ CaptionIndent WRITE setCaptionIndent)
    Q_PROPERTY(int CaptionTopIndent READ CaptionTopIndent WRITE setCaptionTopIndent)
    Q_PROPERTY(QColor CaptionColor READ CaptionColor WRITE setCaptionColor)
    Q_PROPERTY(QColor CaptionColorTo READ CaptionColorTo WRITE setCaptionColorTo)
    Q_PROPERTY(vcl::TGradientDirection CaptionGradientDirection READ CaptionGradientDirection WRITE
                   setCaptionGradientDirection)
    Q_PROPERTY(int CaptionShadeLight READ CaptionShadeLight WRITE setCaptionShadeLight)
    Q_PROPERTY(QFont CaptionFont READ CaptionFont WRITE setCaptionFont)
    // Status bar
    Q_PROPERTY(bool StatusBarVisible READ StatusBarVisible WRITE setStatusBarVisible)
    Q_PROPERTY(QString StatusBarText READ StatusBarText WRITE setStatusBarText)
    Q_PROPERTY(QColor StatusBarBorderColor READ StatusBarBorderColor WRITE setStatusBarBorderColor)
    Q_PROPERTY(vcl::TBorderStyle StatusBarBorderStyle READ StatusBarBorderStyle WRITE setStatusBarBorderStyle)
    Q_PROPERTY(QColor StatusBarColor READ StatusBarColor WRITE setStatusBarColor)
    Q_PROPERTY(QColor StatusBarColorTo READ StatusBarColorTo WRITE setStatusBarColorTo)
    Q_PROPERTY(vcl::TGradientDirection StatusBarGradientDirection READ StatusBarGradientDirection WRITE
                   setStatusBarGradientDirection)
    Q_PROPERTY(QColor StatusBarFontColor READ StatusBarFontColor WRITE setStatusBarFontColor)
    Q_PROPERTY(QFont StatusBarFont READ StatusBarFont WRITE setStatusBarFont)

public:
    using enum vcl::TAlign;
    using enum vcl::TBevelCut;
    using enum vcl::TBorderStyle;
    using enum vcl::TGradientDirection;
    using enum vcl::TUIStyle;

    static constexpr int StatusBarHeight = 18;

    explicit TCaptionPanel(QWidget* parent = nullptr);
    ~TCaptionPanel() override;

    QColor Color() const { return FColor; }
    void setColor(const QColor& c);
    QString Text() const { return FText; }
    void setText(const QString& t);
    vcl::TAlign Align() const { return FAlign; }
    void setAlign(vcl::TAlign a);
    vcl::TBevelCut BevelOuter() const { return FBevelOuter; }
    void setBevelOuter(vcl::TBevelCut b);
    bool ParentBackground() const { return FParentBackground; }
    void setParentBackground(bool v);
    bool DoubleBuffered() const { return FDoubleBuffered; }
    void setDoubleBuffered(bool v) { FDoubleBuffered = v; }
    vcl::TUIStyle UIStyle() const { return FUIStyle; }
    void setUIStyle(vcl::TUIStyle s) { FUIStyle = s; }
    TCustomImageList* Images() const { return FImages; }
    void setImages(TCustomImageList* list);
    int FullHeight() const { return FFullHeight; }
    void setFullHeight(int h) { FFullHeight = h; }
    QColor BorderColor() const { return FBorderColor; }
    void setBorderColor(const QColor& c);
    QColor ShadowColor() const { return FShadowColor; }
    void setShadowColor(const QColor& c);
    int ShadowOffset() const { return FShadowOffset; }
    void setShadowOffset(int v);
    QColor CollapsColor() const { return FCollapsColor; }
    void setCollapsColor(const QColor& c) { FCollapsColor = c; }
    int CollapsDelay() const { return FCollapsDelay; }
    void setCollapsDelay(int v) { FCollapsDelay = v; }

    bool CaptionVisible() const { return FCaptionVisible; }
    void setCaptionVisible(bool v);
    QString CaptionText() const { return FCaptionText; }
    void setCaptionText(const QString& t);
    int CaptionHeight() const { return FCaptionHeight; }
    void setCaptionHeight(int h);
    int CaptionIndent() const { return FCaptionIndent; }
    void setCaptionIndent(int v);
    int CaptionTopIndent() const { return FCaptionTopIndent; }
    void setCaptionTopIndent(int v);
    QColor CaptionColor() const { return FCaptionColor; }
    void setCaptionColor(const QColor& c);
    QColor CaptionColorTo() const { return FCaptionColorTo; }
    void setCaptionColorTo(const QColor& c);
    vcl::TGradientDirection CaptionGradientDirection() const { return FCaptionGradient; }
    void setCaptionGradientDirection(vcl::TGradientDirection d);
    int CaptionShadeLight() const { return FCaptionShadeLight; }
    void setCaptionShadeLight(int v) { FCaptionShadeLight = v; }
    QFont CaptionFont() const { return FCaptionFont; }
    void setCaptionFont(const QFont& f);

    bool StatusBarVisible() const { return FStatusVisible; }
    void setStatusBarVisible(bool v);
    QString StatusBarText() const { return FStatusText; }
    void setStatusBarText(const QString& t);
    QColor StatusBarBorderColor() const { return FStatusBorderColor; }
    void setStatusBarBorderColor(const QColor& c);
    vcl::TBorderStyle StatusBarBorderStyle() const { return FStatusBorderStyle; }
    void setStatusBarBorderStyle(vcl::TBorderStyle s);
    QColor StatusBarColor() const { return FStatusColor; }
    void setStatusBarColor(const QColor& c);
    QColor StatusBarColorTo() const { return FStatusColorTo; }
    void setStatusBarColorTo(const QColor& c);
    vcl::TGradientDirection StatusBarGradientDirection() const { return FStatusGradient; }
    void setStatusBarGradientDirection(vcl::TGradientDirection d);
    QColor StatusBarFontColor() const { return FStatusFontColor; }
    void setStatusBarFontColor(const QColor& c);
    QFont StatusBarFont() const { return FStatusFont; }
    void setStatusBarFont(const QFont& f);

    // The caption text as the band draws it (the font tags turned into point sizes).
    static QString CaptionHtml(const QString& captionText);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    // Paints body, caption band and status bar: what every panel of this kind shows. Only what
    // lies in `dirty` needs to be painted (an empty rectangle: everything).
    void paintPanel(QPainter& painter, const QRect& dirty = QRect());

private:
    void updateMargins();
    // The caption laid out for the band's width, made again only when text, font or width change.
    const QTextDocument& captionDocument(int textWidth);

    QColor FColor;
    QString FText;
    vcl::TAlign FAlign = vcl::alNone;
    vcl::TBevelCut FBevelOuter = vcl::bvRaised;
    bool FParentBackground = true;
    bool FDoubleBuffered = false;
    vcl::TUIStyle FUIStyle = vcl::tsWindows10;
    QPointer<TCustomImageList> FImages;
    int FFullHeight = 0;
    QColor FBorderColor;
    QColor FShadowColor;
    int FShadowOffset = 2;
    QColor FCollapsColor;
    int FCollapsDelay = 20;

    bool FCaptionVisible = false;
    QString FCaptionText;
    int FCaptionHeight = 20;
    int FCaptionIndent = 0;
    int FCaptionTopIndent = 0;
    QColor FCaptionColor;
    QColor FCaptionColorTo;
    vcl::TGradientDirection FCaptionGradient = vcl::gdHorizontal;
    int FCaptionShadeLight = 200;
    QFont FCaptionFont;
    std::unique_ptr<QTextDocument> m_captionDocument;
    QString m_captionDocumentHtml;
    QFont m_captionDocumentFont;

    bool FStatusVisible = false;
    QString FStatusText;
    QColor FStatusBorderColor;
    vcl::TBorderStyle FStatusBorderStyle = vcl::bsNone;
    QColor FStatusColor;
    QColor FStatusColorTo;
    vcl::TGradientDirection FStatusGradient = vcl::gdHorizontal;
    QColor FStatusFontColor;
    QFont FStatusFont;
};

// Docking of children that carry an Align property (vcl::TAlign) inside a parent without a Qt
// layout: top, bottom, left and right children take their strip of the parent's contents rectangle
// in child order, the client child the rest.
namespace KitAlign {
void arrange(QWidget* parent);
// Asks the parent of w to arrange its children again (after w's Align or size changed).
void requestArrange(QWidget* w);
} // namespace KitAlign
