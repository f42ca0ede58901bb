/*
 * Holds the kit's button look and the border lines drawn over a glow button. ApplyButtonLook
 * writes one of two colour sets into a button's appearance, and it is reached through
 * setNavigationButton when the flag changes or through ApplyNewButtonLook at any time. The
 * constructor sets only the border line defaults, so a new plain button gets the plain look from
 * ApplyNewButtonLook. Painting draws the button first and the lines on top.
 */
#include "JEL/kit/JELButton.h"

#include <QEvent>
#include <QPainter>

TJELButton::TJELButton(QWidget* parent) : TGlowButton(parent)
{
    FBorderLines = blNone;
    FBorderLinesColor = vcl::clSilver;
    FBorderLinesWidth = 1;
}

TJELButton::~TJELButton() = default;

void TJELButton::setNavigationButton(bool v)
{
    // The flag starts as false, so passing false to a new button ends here and applies no look.
    // Repeating the current value likewise leaves colours set by hand alone.
    if (v == FNavigationButton)
        return;
    FNavigationButton = v;
    ApplyButtonLook(this, FNavigationButton);
}

void TJELButton::setBorderLines(TJELBorderLine v)
{
    if (v != FBorderLines)
        FBorderLines = v;
}

void TJELButton::setBorderLinesColor(const QColor& c)
{
    if (c != FBorderLinesColor)
        FBorderLinesColor = c;
}

void TJELButton::setBorderLinesWidth(int w)
{
    if (w != FBorderLinesWidth)
        FBorderLinesWidth = w;
}

void TJELButton::ApplyButtonLook(TGlowButton* button, bool navigation)
{
    // A reference, so the assignments below change the button's own appearance; update() at the
    // end requests the repaint.
    TGlowButtonAppearance& a = button->Appearance();
    const QColor accent = vcl::fromTColor(12289087);
    a.BorderColor = navigation ? vcl::clBtnFace : vcl::clSilver;
    a.BorderColorDown = a.BorderColorHot = a.BorderColorFocused = a.BorderColorChecked =
        navigation ? vcl::clBtnFace : accent;
    a.BorderColorDisabled = vcl::clGray;
    a.Color = a.ColorTo = a.ColorMirror = a.ColorMirrorTo =
        navigation ? vcl::clBtnShadow : vcl::fromTColor(16513011);
    a.ColorChecked = a.ColorMirrorChecked = navigation ? vcl::clBtnFace : vcl::fromTColor(16750899);
    a.ColorCheckedTo = a.ColorMirrorCheckedTo = navigation ? vcl::clBtnFace : vcl::clNone;
    // One colour fills all hot and down fields, so pressing a hovered button does not change its
    // fill. In the navigation variant it equals the checked fill too.
    const QColor hotDown = navigation ? vcl::clBtnFace : vcl::fromTColor(16635307);
    a.ColorDown = a.ColorDownTo = a.ColorMirrorDown = a.ColorMirrorDownTo = hotDown;
    a.ColorHot = a.ColorHotTo = a.ColorMirrorHot = a.ColorMirrorHotTo = hotDown;
    a.ColorDisabled = a.ColorDisabledTo = a.ColorMirrorDisabled = a.ColorMirrorDisabledTo =
        navigation ? vcl::clBtnShadow : vcl::fromTColor(14671839);
    a.GradientHot = a.GradientMirrorHot = a.GradientDown = a.GradientMirrorDown = a.GradientChecked =
        vcl::ggVertical;
    a.TextColorChecked = navigation ? vcl::clBlack : vcl::clWhite;
    if (navigation) {
        button->setBorderStyle(vcl::bsNone);
        button->setStyle(vcl::bsCheck);
        button->setFontColor(vcl::clWhite);
        // Works on a copy of the current font, so family and size stay and only the four style
        // flags are cleared.
        QFont f = button->font();
        f.setBold(false);
        f.setItalic(false);
        f.setUnderline(false);
        f.setStrikeOut(false);
        button->setFont(f);
    } else {
        button->setBorderStyle(vcl::bsSingle);
        button->setFontColor(vcl::clBlack);
    }
    button->update();
}

void TJELButton::ApplyNewButtonLook()
{
    ApplyButtonLook(this, FNavigationButton);
    // Rounding is switched off only here; setNavigationButton leaves it as it is.
    setRounded(false);
}

void TJELButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintButton(p);
    FBorderLinesColor = KitLines::adaptedLineColor(FBorderLinesColor, this);
    KitLines::drawBorderLines(p, FBorderLines, size(), FBorderLinesColor, FBorderLinesWidth, 1);
}

void TJELButton::changeEvent(QEvent* event)
{
    // The base class handles the event first; the extra repaint makes a font switch, such as the
    // bold one of ResetNaviButtons, visible.
    TGlowButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        update();
}
