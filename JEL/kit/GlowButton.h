#pragma once

// TGlowButton: the flat "glow" button the kit's buttons build upon. It is a real button
// (QAbstractButton): it takes the keyboard focus, Space and Enter press it, it emits clicked(), and
// the accessibility interface names it by its caption. Its look comes from an Appearance set of
// colours for the normal, hot (mouse over), down, checked and disabled states; each state fills
// the upper half from Color to ColorTo and the lower half (the mirror) from ColorMirror to
// ColorMirrorTo.

#include "JEL/kit/ImageCollection.h"
#include "JEL/kit/JELGlobal.h"
#include "JEL/kit/KitPlatform.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointer>

#include <QMenu>

// The appearance colours of a glow button. Invalid colours mean "none" (clNone).
struct TGlowButtonAppearance
{
    Q_GADGET
    Q_PROPERTY(QColor BorderColor MEMBER BorderColor)
    Q_PROPERTY(QColor BorderColorHot MEMBER BorderColorHot)
    Q_PROPERTY(QColor BorderColorDown MEMBER BorderColorDown)
    Q_PROPERTY(QColor BorderColorChecked MEMBER BorderColorChecked)
    Q_PROPERTY(QColor BorderColorCheckedHot MEMBER BorderColorCheckedHot)
    Q_PROPERTY(QColor BorderColorFocused MEMBER BorderColorFocused)
    Q_PROPERTY(QColor BorderColorDisabled MEMBER BorderColorDisabled)
    Q_PROPERTY(QColor Color MEMBER Color)
    Q_PROPERTY(QColor ColorTo MEMBER ColorTo)
    Q_PROPERTY(QColor ColorMirror MEMBER ColorMirror)
    Q_PROPERTY(QColor ColorMirrorTo MEMBER ColorMirrorTo)
    Q_PROPERTY(QColor ColorHot MEMBER ColorHot)
    Q_PROPERTY(QColor ColorHotTo MEMBER ColorHotTo)
    Q_PROPERTY(QColor ColorMirrorHot MEMBER ColorMirrorHot)
    Q_PROPERTY(QColor ColorMirrorHotTo MEMBER ColorMirrorHotTo)
    Q_PROPERTY(QColor ColorDown MEMBER ColorDown)
    Q_PROPERTY(QColor ColorDownTo MEMBER ColorDownTo)
    Q_PROPERTY(QColor ColorMirrorDown MEMBER ColorMirrorDown)
    Q_PROPERTY(QColor ColorMirrorDownTo MEMBER ColorMirrorDownTo)
    Q_PROPERTY(QColor ColorChecked MEMBER ColorChecked)
    Q_PROPERTY(QColor ColorCheckedTo MEMBER ColorCheckedTo)
    Q_PROPERTY(QColor ColorMirrorChecked MEMBER ColorMirrorChecked)
    Q_PROPERTY(QColor ColorMirrorCheckedTo MEMBER ColorMirrorCheckedTo)
    Q_PROPERTY(QColor ColorDisabled MEMBER ColorDisabled)
    Q_PROPERTY(QColor ColorDisabledTo MEMBER ColorDisabledTo)
    Q_PROPERTY(QColor ColorMirrorDisabled MEMBER ColorMirrorDisabled)
    Q_PROPERTY(QColor ColorMirrorDisabledTo MEMBER ColorMirrorDisabledTo)
    Q_PROPERTY(vcl::TGlowGradient Gradient MEMBER Gradient)
    Q_PROPERTY(vcl::TGlowGradient GradientMirror MEMBER GradientMirror)
    Q_PROPERTY(vcl::TGlowGradient GradientHot MEMBER GradientHot)
    Q_PROPERTY(vcl::TGlowGradient GradientMirrorHot MEMBER GradientMirrorHot)
    Q_PROPERTY(vcl::TGlowGradient GradientDown MEMBER GradientDown)
    Q_PROPERTY(vcl::TGlowGradient GradientMirrorDown MEMBER GradientMirrorDown)
    Q_PROPERTY(vcl::TGlowGradient GradientChecked MEMBER GradientChecked)
    Q_PROPERTY(vcl::TGlowGradient GradientMirrorChecked MEMBER GradientMirrorChecked)
    Q_PROPERTY(vcl::TGlowGradient GradientDisabled MEMBER GradientDisabled)
    Q_PROPERTY(vcl::TGlowGradient GradientMirrorDisabled MEMBER GradientMirrorDisabled)
    Q_PROPERTY(QColor TextColor MEMBER TextColor)
    Q_PROPERTY(QColor TextColorHot MEMBER TextColorHot)
    Q_PROPERTY(QColor TextColorDown MEMBER TextColorDown)
    Q_PROPERTY(QColor TextColorChecked MEMBER TextColorChecked)
    Q_PROPERTY(QColor TextColorDisabled MEMBER TextColorDisabled)
    Q_PROPERTY(bool SystemFont MEMBER SystemFont)

public:
    QColor BorderColor{vcl::fromTColor(0xC0C0C0)};
    QColor BorderColorHot{vcl::fromTColor(0x996633)};
    QColor BorderColorDown{vcl::fromTColor(0x996633)};
    QColor BorderColorChecked{vcl::fromTColor(0x996633)};
    QColor BorderColorCheckedHot{vcl::fromTColor(0x996633)};
    QColor BorderColorFocused{vcl::fromTColor(0x996633)};
    QColor BorderColorDisabled{vcl::clGray};
    QColor Color{vcl::fromTColor(0xF3F3F3)};
    QColor ColorTo{vcl::fromTColor(0xF3F3F3)};
    QColor ColorMirror{vcl::fromTColor(0xF3F3F3)};
    QColor ColorMirrorTo{vcl::fromTColor(0xF3F3F3)};
    QColor ColorHot{vcl::fromTColor(0xF2E1D5)};
    QColor ColorHotTo{vcl::fromTColor(0xF2E1D5)};
    QColor ColorMirrorHot{vcl::fromTColor(0xF2E1D5)};
    QColor ColorMirrorHotTo{vcl::fromTColor(0xF2E1D5)};
    QColor ColorDown{vcl::fromTColor(0xE3C8B4)};
    QColor ColorDownTo{vcl::fromTColor(0xE3C8B4)};
    QColor ColorMirrorDown{vcl::fromTColor(0xE3C8B4)};
    QColor ColorMirrorDownTo{vcl::fromTColor(0xE3C8B4)};
    QColor ColorChecked{vcl::fromTColor(0xB59285)};
    QColor ColorCheckedTo{vcl::fromTColor(0xB59285)};
    QColor ColorMirrorChecked{vcl::fromTColor(0xB59285)};
    QColor ColorMirrorCheckedTo{vcl::fromTColor(0xB59285)};
    QColor ColorDisabled{vcl::fromTColor(0xDFDFDF)};
    QColor ColorDisabledTo{vcl::fromTColor(0xDFDFDF)};
    QColor ColorMirrorDisabled{vcl::fromTColor(0xDFDFDF)};
    QColor ColorMirrorDisabledTo{vcl::fromTColor(0xDFDFDF)};
    vcl::TGlowGradient Gradient = vcl::ggVertical;
    vcl::TGlowGradient GradientMirror = vcl::ggVertical;
    vcl::TGlowGradient GradientHot = vcl::ggRadial;
    vcl::TGlowGradient GradientMirrorHot = vcl::ggRadial;
    vcl::TGlowGradient GradientDown = vcl::ggRadial;
    vcl::TGlowGradient GradientMirrorDown = vcl::ggRadial;
    vcl::TGlowGradient GradientChecked = vcl::ggRadial;
    vcl::TGlowGradient GradientMirrorChecked = vcl::ggVertical;
    vcl::TGlowGradient GradientDisabled = vcl::ggVertical;
    vcl::TGlowGradient GradientMirrorDisabled = vcl::ggVertical;
    QColor TextColor;
    QColor TextColorHot;
    QColor TextColorDown;
    QColor TextColorChecked;
    QColor TextColorDisabled{vcl::clGray};
    bool SystemFont = true;

    bool operator==(const TGlowButtonAppearance&) const = default;
};

// Every value of TGlowButtonAppearance is also a property of the button of its own, named
// "Appearance" followed by the value's name (AppearanceColorHot, ...), so that Qt Designer shows it
// and a form file stores it: neither knows nested objects. Colours follow the form file's rule that
// a fully transparent colour stands for "none" (clNone).
// clang-format off
#define KIT_GLOW_APPEARANCE_COLORS(X) \
    X(BorderColor) X(BorderColorHot) X(BorderColorDown) X(BorderColorChecked) \
    X(BorderColorCheckedHot) X(BorderColorFocused) X(BorderColorDisabled) X(Color) \
    X(ColorTo) X(ColorMirror) X(ColorMirrorTo) X(ColorHot) \
    X(ColorHotTo) X(ColorMirrorHot) X(ColorMirrorHotTo) X(ColorDown) \
    X(ColorDownTo) X(ColorMirrorDown) X(ColorMirrorDownTo) X(ColorChecked) \
    X(ColorCheckedTo) X(ColorMirrorChecked) X(ColorMirrorCheckedTo) X(ColorDisabled) \
    X(ColorDisabledTo) X(ColorMirrorDisabled) X(ColorMirrorDisabledTo) X(TextColor) \
    X(TextColorHot) X(TextColorDown) X(TextColorChecked) X(TextColorDisabled)
#define KIT_GLOW_APPEARANCE_GRADIENTS(X) \
    X(Gradient) X(GradientMirror) X(GradientHot) X(GradientMirrorHot) \
    X(GradientDown) X(GradientMirrorDown) X(GradientChecked) X(GradientMirrorChecked) \
    X(GradientDisabled) X(GradientMirrorDisabled)
#define KIT_GLOW_APPEARANCE_COLOR_PROPERTY(Name) \
    Q_PROPERTY(QColor Appearance##Name READ Appearance##Name WRITE setAppearance##Name)
#define KIT_GLOW_APPEARANCE_GRADIENT_PROPERTY(Name) \
    Q_PROPERTY(vcl::TGlowGradient Appearance##Name READ Appearance##Name WRITE setAppearance##Name)
#define KIT_GLOW_APPEARANCE_COLOR_ACCESSORS(Name) \
    QColor Appearance##Name() const { return vcl::toStoredColor(FAppearance.Name); } \
    void setAppearance##Name(const QColor& c) \
    { \
        FAppearance.Name = vcl::fromStoredColor(c); \
        update(); \
    }
#define KIT_GLOW_APPEARANCE_GRADIENT_ACCESSORS(Name) \
    vcl::TGlowGradient Appearance##Name() const { return FAppearance.Name; } \
    void setAppearance##Name(vcl::TGlowGradient g) \
    { \
        FAppearance.Name = g; \
        update(); \
    }
// clang-format on

class TGlowButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ text WRITE setCaption)
    // The whole set for code; a form stores the values one by one (the properties below).
    Q_PROPERTY(
        TGlowButtonAppearance Appearance READ Appearance WRITE setAppearance DESIGNABLE false STORED false)
    KIT_GLOW_APPEARANCE_COLORS(KIT_GLOW_APPEARANCE_COLOR_PROPERTY)
    KIT_GLOW_APPEARANCE_GRADIENTS(KIT_GLOW_APPEARANCE_GRADIENT_PROPERTY)
    Q_PROPERTY(bool AppearanceSystemFont READ AppearanceSystemFont WRITE setAppearanceSystemFont)
    Q_PROPERTY(TCustomImageList* Images READ Images WRITE setImages)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE setImageIndex)
    Q_PROPERTY(bool ShowCaption READ ShowCaption WRITE setShowCaption)
    Q_PROPERTY(vcl::TAlign Align READ Align WRITE setAlign)
    Q_PROPERTY(bool Rounded READ Rounded WRITE setRounded)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(vcl::TBorderStyle BorderStyle READ BorderStyle WRITE setBorderStyle)
    Q_PROPERTY(vcl::TAntiAlias AntiAlias READ AntiAlias WRITE setAntiAlias)
    Q_PROPERTY(bool ParentFont READ ParentFont WRITE setParentFont)
    Q_PROPERTY(QFont NotesFont READ NotesFont WRITE setNotesFont)
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE setAllowAllUp)
    Q_PROPERTY(bool AlwaysShowAccel READ AlwaysShowAccel WRITE setAlwaysShowAccel)
    Q_PROPERTY(bool Down READ Down WRITE setDown)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE setGroupIndex)
    Q_PROPERTY(vcl::TButtonLayout Layout READ Layout WRITE setLayout)
    Q_PROPERTY(vcl::TGlowButtonStyle Style READ Style WRITE setStyle)
    Q_PROPERTY(vcl::TButtonSizeState MaxButtonSizeState READ MaxButtonSizeState WRITE setMaxButtonSizeState)
    Q_PROPERTY(vcl::TButtonSizeState MinButtonSizeState READ MinButtonSizeState WRITE setMinButtonSizeState)
    Q_PROPERTY(bool DropDownButton READ DropDownButton WRITE setDropDownButton)
    Q_PROPERTY(vcl::TDropDownPosition DropDownPosition READ DropDownPosition WRITE setDropDownPosition)
    Q_PROPERTY(vcl::TDropDownDirection DropDownDirection READ DropDownDirection WRITE setDropDownDirection)
    Q_PROPERTY(bool DropDownSplit READ DropDownSplit WRITE setDropDownSplit)
    Q_PROPERTY(int DropDownWidth READ DropDownWidth WRITE setDropDownWidth)
    Q_PROPERTY(QMenu* DropDownMenu READ DropDownMenu WRITE setDropDownMenu)
    Q_PROPERTY(vcl::TUIStyle UIStyle READ UIStyle WRITE setUIStyle)
    Q_PROPERTY(vcl::TStyleElements StyleElements READ StyleElements WRITE setStyleElements)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE setFontColor)

public:
    using enum vcl::TAlign;
    using enum vcl::TBorderStyle;
    using enum vcl::TAntiAlias;
    using enum vcl::TButtonLayout;
    using enum vcl::TGlowButtonStyle;
    using enum vcl::TButtonSizeState;
    using enum vcl::TDropDownPosition;
    using enum vcl::TDropDownDirection;
    using enum vcl::TUIStyle;

    explicit TGlowButton(QWidget* parent = nullptr);
    ~TGlowButton() override;

    // The caption is the button's text; it is also its accessible name.
    void setCaption(const QString& caption) { setText(caption); }

    const TGlowButtonAppearance& Appearance() const { return FAppearance; }
    // Direct access for changing single values; they show at the next repaint.
    TGlowButtonAppearance& Appearance() { return FAppearance; }
    void setAppearance(const TGlowButtonAppearance& a);
    // The values one by one (see KIT_GLOW_APPEARANCE_COLORS): AppearanceColorHot(),
    // setAppearanceColorHot(), ...
    KIT_GLOW_APPEARANCE_COLORS(KIT_GLOW_APPEARANCE_COLOR_ACCESSORS)
    KIT_GLOW_APPEARANCE_GRADIENTS(KIT_GLOW_APPEARANCE_GRADIENT_ACCESSORS)
    bool AppearanceSystemFont() const { return FAppearance.SystemFont; }
    void setAppearanceSystemFont(bool v)
    {
        FAppearance.SystemFont = v;
        update();
    }

    TCustomImageList* Images() const { return FImages; }
    void setImages(TCustomImageList* list);
    int ImageIndex() const { return FImageIndex; }
    void setImageIndex(int index);
    bool ShowCaption() const { return FShowCaption; }
    void setShowCaption(bool v);
    vcl::TAlign Align() const { return FAlign; }
    void setAlign(vcl::TAlign a);
    bool Rounded() const { return FRounded; }
    void setRounded(bool v);
    bool Transparent() const { return FTransparent; }
    void setTransparent(bool v);
    vcl::TBorderStyle BorderStyle() const { return FBorderStyle; }
    void setBorderStyle(vcl::TBorderStyle s);
    vcl::TAntiAlias AntiAlias() const { return FAntiAlias; }
    void setAntiAlias(vcl::TAntiAlias a);
    // True while the button takes its font from its parent.
    bool ParentFont() const;
    void setParentFont(bool v);
    QFont NotesFont() const { return FNotesFont; }
    void setNotesFont(const QFont& f) { FNotesFont = f; }
    bool AllowAllUp() const { return FAllowAllUp; }
    void setAllowAllUp(bool v) { FAllowAllUp = v; }
    bool AlwaysShowAccel() const { return FAlwaysShowAccel; }
    void setAlwaysShowAccel(bool v) { FAlwaysShowAccel = v; }
    // Down: a check-style (or grouped) button is checked; a push button is drawn pressed.
    bool Down() const;
    void setDown(bool v);
    int GroupIndex() const { return FGroupIndex; }
    void setGroupIndex(int v);
    vcl::TButtonLayout Layout() const { return FLayout; }
    void setLayout(vcl::TButtonLayout l);
    vcl::TGlowButtonStyle Style() const { return FStyle; }
    void setStyle(vcl::TGlowButtonStyle s);
    vcl::TButtonSizeState MaxButtonSizeState() const { return FMaxSize; }
    void setMaxButtonSizeState(vcl::TButtonSizeState s) { FMaxSize = s; }
    vcl::TButtonSizeState MinButtonSizeState() const { return FMinSize; }
    void setMinButtonSizeState(vcl::TButtonSizeState s) { FMinSize = s; }
    bool DropDownButton() const { return FDropDownButton; }
    void setDropDownButton(bool v);
    vcl::TDropDownPosition DropDownPosition() const { return FDropDownPosition; }
    void setDropDownPosition(vcl::TDropDownPosition p);
    vcl::TDropDownDirection DropDownDirection() const { return FDropDownDirection; }
    void setDropDownDirection(vcl::TDropDownDirection d) { FDropDownDirection = d; }
    bool DropDownSplit() const { return FDropDownSplit; }
    void setDropDownSplit(bool v);
    int DropDownWidth() const { return FDropDownWidth; }
    void setDropDownWidth(int v);
    QMenu* DropDownMenu() const { return FDropDownMenu; }
    void setDropDownMenu(QMenu* menu) { FDropDownMenu = menu; }
    vcl::TUIStyle UIStyle() const { return FUIStyle; }
    void setUIStyle(vcl::TUIStyle s) { FUIStyle = s; }
    vcl::TStyleElements StyleElements() const { return FStyleElements; }
    void setStyleElements(vcl::TStyleElements e) { FStyleElements = e; }
    // The font colour: the caption's colour in every state whose Appearance text colour is none.
    QColor FontColor() const;
    void setFontColor(const QColor& c);

    // A colour scheme pushed to the button (as a style applied to all components of a form):
    // writes the scheme's colours into Appearance.
    virtual void SetComponentStyle(vcl::TUIStyle style);

    // Design mode: the button lives in Qt Designer. The designer plugin switches it on right after
    // creating the widget, for a button newly placed and for one of a stored form alike: the
    // button then takes its kit panel's images (see ParentChanged) and keeps its line colour.
    bool IsDesignMode() const { return FDesignMode; }
    void setDesignMode(bool on);

    // The look a button takes when it is newly placed on a form in the designer (the kit buttons:
    // their kit look, not rounded). The designer plugin writes it into the button's widget-box
    // template, so a newly placed button gets it as properties of the form, which the form file
    // stores; a button of a stored form keeps the values stored with it.
    virtual void ApplyNewButtonLook() {}

    // The mouse is over the button (hot state).
    bool IsHot() const { return FHot; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The drop-down part was pressed (after the drop-down menu, if any, was shown).
    void DropDown();

protected:
    // Called after the button got a new parent widget, and when it enters design mode.
    virtual void ParentChanged() {}

    // Paints the glow button: background of the current state, border, image, caption, drop-down
    // arrow. Subclasses paint over it in their own paintEvent.
    void paintEvent(QPaintEvent* event) override;
    void paintButton(QPainter& painter);

    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    void updateCheckable();
    void releaseGroup();
    QRect dropDownRect() const;

    TGlowButtonAppearance FAppearance;
    QPointer<TCustomImageList> FImages;
    int FImageIndex = -1;
    bool FShowCaption = true;
    vcl::TAlign FAlign = vcl::alNone;
    bool FRounded = true;
    bool FTransparent = false;
    vcl::TBorderStyle FBorderStyle = vcl::bsSingle;
    vcl::TAntiAlias FAntiAlias = vcl::aaClearType;
    QFont FNotesFont;
    bool FAllowAllUp = false;
    bool FAlwaysShowAccel = false;
    bool FPushedDown = false;
    int FGroupIndex = 0;
    vcl::TButtonLayout FLayout = vcl::blGlyphLeft;
    vcl::TGlowButtonStyle FStyle = vcl::bsButton;
    vcl::TButtonSizeState FMaxSize = vcl::bsLarge;
    vcl::TButtonSizeState FMinSize = vcl::bsGlyph;
    bool FDropDownButton = false;
    vcl::TDropDownPosition FDropDownPosition = vcl::dpRight;
    vcl::TDropDownDirection FDropDownDirection = vcl::ddDown;
    bool FDropDownSplit = true;
    int FDropDownWidth = 14;
    QPointer<QMenu> FDropDownMenu;
    vcl::TUIStyle FUIStyle = vcl::tsCustom;
    vcl::TStyleElements FStyleElements = vcl::seFont | vcl::seClient | vcl::seBorder;
    bool FDesignMode = false;
    bool FHot = false;
};

// The kit's border lines, drawn over a painted button: each line from its first point to its second,
// the second point itself left unpainted, with the given pen colour and width.
namespace KitLines {
void drawLine(QPainter& p, QPoint from, QPoint to, const QColor& color, int width);
void drawPolyline(QPainter& p, const QList<QPoint>& points, const QColor& color, int width);

// Draws `lines` on a button of the given size. The frame rectangle runs from (frameInset,
// frameInset) to (width - 1, height - 1); bottom and right lines lie two pixels inside the far edge.
void drawBorderLines(QPainter& p, TJELBorderLine lines, QSize size, const QColor& color, int width,
                     int frameInset);

// The line colour a button draws with: while a custom style is active and the button is not in
// design mode, the default silver gives way to the style's border colour.
QColor adaptedLineColor(const QColor& current, const TGlowButton* button);
} // namespace KitLines
