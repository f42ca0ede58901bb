/*
 * Gives two sibling glow buttons the same fixed look, image source and border lines. ApplyToolLook
 * is the one place where the colours are set; both classes reach it when AppearanceWarn changes
 * and from ApplyNewButtonLook. ParentChanged fetches the panel's images in the designer through
 * takePanelImages. On each paint the base class draws the button first and the border lines go on
 * top.
 */
#include "JEL/kit/JELToolButton.h"

#include "JEL/kit/JELPanel.h"

#include <QPainter>

namespace {

// In the designer a button placed on a kit panel takes the panel's image list, also when the panel
// has none; at run time, and on any other parent, the button keeps its own.
void takePanelImages(TGlowButton* button)
{
    if (!button->IsDesignMode())
        return;
    // The condition tests whether the optional has a value, not whether the pointer is set, so a
    // panel without a list clears the button's images.
    if (const std::optional<TCustomImageList*> images = KitPanelImages(button->parentWidget()))
        button->setImages(*images);
}

} // namespace

void TJELToolbutton::ApplyToolLook(TGlowButton* button, bool warn)
{
    // The reference writes straight into the button's own appearance, so the update at the end
    // requests the repaint for all these changes together.
    TGlowButtonAppearance& a = button->Appearance();
    a.BorderColor = vcl::clSilver;
    a.BorderColorDown = a.BorderColorHot = a.BorderColorFocused = a.BorderColorChecked =
        vcl::fromTColor(12289087);
    a.BorderColorDisabled = vcl::clGray;
    // All four colours of a state are equal, so its gradients come out flat. The stored value is
    // 0x00BBGGRR: 16513011 is 0xFBF7F3, the pale blue (243, 247, 251).
    a.Color = a.ColorTo = a.ColorMirror = a.ColorMirrorTo = vcl::fromTColor(16513011);
    a.ColorChecked = a.ColorCheckedTo = a.ColorMirrorChecked = a.ColorMirrorCheckedTo =
        vcl::fromTColor(12695724);
    // Hot and down share one colour: 7105791 is the red (255, 108, 108) for the warning look,
    // 16635307 the light blue (171, 213, 253) otherwise.
    const QColor hotDown = vcl::fromTColor(warn ? 7105791 : 16635307);
    a.ColorDown = a.ColorDownTo = a.ColorMirrorDown = a.ColorMirrorDownTo = hotDown;
    a.ColorHot = a.ColorHotTo = a.ColorMirrorHot = a.ColorMirrorHotTo = hotDown;
    a.ColorDisabled = a.ColorDisabledTo = a.ColorMirrorDisabled = a.ColorMirrorDisabledTo =
        vcl::fromTColor(14671839);
    a.GradientHot = a.GradientMirrorHot = a.GradientDown = a.GradientMirrorDown = a.GradientChecked =
        vcl::ggVertical;
    a.TextColorChecked = vcl::clWhite;
    a.TextColorDisabled = vcl::clGray;
    a.TextColor = warn ? vcl::clMaroon : vcl::clBlack;
    a.TextColorDown = a.TextColorHot = warn ? vcl::clWhite : vcl::clBlack;
    a.SystemFont = false;
    button->setTransparent(true);
    button->setBorderStyle(vcl::bsNone);
    button->update();
}

// ---------------------------------------------------------------------------------------------

TJELToolbutton::TJELToolbutton(QWidget* parent) : TGlowButton(parent)
{
    setAlign(vcl::alLeft);
    FBorderLine = blNone;
    FLinesColor = vcl::clSilver;
    FLinesWidth = 1;
    setAppearanceWarn(false);
    setAntiAlias(vcl::aaNone);
    setParentFont(true);
}

TJELToolbutton::~TJELToolbutton() = default;

void TJELToolbutton::setTransparentLayout(bool v)
{
    FTransparentLayout = v;
}

void TJELToolbutton::setAppearanceWarn(bool v)
{
    // The flag starts as false, so writing false to a new button returns here and leaves its
    // appearance untouched; ApplyNewButtonLook applies the look without this test.
    if (v == FAppearanceWarn)
        return;
    FAppearanceWarn = v;
    ApplyToolLook(this, FAppearanceWarn);
}

void TJELToolbutton::ApplyNewButtonLook()
{
    ApplyToolLook(this, FAppearanceWarn);
    // ApplyToolLook does not touch the rounding, so it is set separately.
    setRounded(false);
}

void TJELToolbutton::ParentChanged()
{
    takePanelImages(this);
}

void TJELToolbutton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintButton(p);
    // The adapted colour is stored back, so BorderLinesColor afterwards reads the colour last
    // painted and the next paint adapts from that.
    FLinesColor = KitLines::adaptedLineColor(FLinesColor, this);
    KitLines::drawBorderLines(p, FBorderLine, size(), FLinesColor, FLinesWidth, 0);
    setRounded(false);
}

// ---------------------------------------------------------------------------------------------

TJELDBToolbutton::TJELDBToolbutton(QWidget* parent) : TGlowButton(parent)
{
    setTransparent(true);
    setBorderStyle(vcl::bsNone);
    setRounded(false);
    FBorderLine = blNone;
    FBorderLinesColor = vcl::clSilver;
    FBorderLinesWidth = 1;
    FAppearanceWarn = false;
    setAlign(vcl::alLeft);
    setAntiAlias(vcl::aaNone);
    setParentFont(true);
}

TJELDBToolbutton::~TJELDBToolbutton() = default;

void TJELDBToolbutton::setTransparentLayout(bool v)
{
    FTransparentLayout = v;
}

void TJELDBToolbutton::setAppearanceWarn(bool v)
{
    if (v == FAppearanceWarn)
        return;
    FAppearanceWarn = v;
    // The static helper takes any TGlowButton, which lets this class share the look although it
    // does not derive from TJELToolbutton.
    TJELToolbutton::ApplyToolLook(this, FAppearanceWarn);
}

void TJELDBToolbutton::SetComponentStyle(vcl::TUIStyle)
{
    // The kit's colours stay: a scheme pushed to all components of a form is ignored here.
}

void TJELDBToolbutton::ApplyNewButtonLook()
{
    TJELToolbutton::ApplyToolLook(this, FAppearanceWarn);
    setRounded(false);
}

void TJELDBToolbutton::ParentChanged()
{
    takePanelImages(this);
}

void TJELDBToolbutton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The lines must follow paintButton, or the button's face would cover them.
    paintButton(p);
    FBorderLinesColor = KitLines::adaptedLineColor(FBorderLinesColor, this);
    KitLines::drawBorderLines(p, FBorderLine, size(), FBorderLinesColor, FBorderLinesWidth, 0);
}
