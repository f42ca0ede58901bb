#pragma once

// TJELButton: a glow button with border lines and the kit's button look, in a navigation variant
// (a check-style page-switch button with white text) and a plain variant. TJELBase::ResetNaviButtons
// switches a row of navigation buttons.

#include "JEL/kit/GlowButton.h"
#include "JEL/kit/JELGlobal.h"

#include <memory>

class TJELButton : public TGlowButton, public TJELTagOwner
{
    Q_OBJECT
    Q_PROPERTY(bool NavigationButton READ NavigationButton WRITE setNavigationButton)
    Q_PROPERTY(JELGlobal::TJELBorderLine BorderLines READ BorderLines WRITE setBorderLines)
    Q_PROPERTY(QColor BorderLinesColor READ BorderLinesColor WRITE setBorderLinesColor)
    Q_PROPERTY(int BorderLinesWidth READ BorderLinesWidth WRITE setBorderLinesWidth)
    JEL_TAGS_PROPERTIES

public:
    using enum JELGlobal::TJELBorderLine;

    explicit TJELButton(QWidget* parent = nullptr);
    ~TJELButton() override;

    bool NavigationButton() const { return FNavigationButton; }
    void setNavigationButton(bool v);
    // The border line setters store a changed value only; it shows at the next repaint.
    TJELBorderLine BorderLines() const { return FBorderLines; }
    void setBorderLines(TJELBorderLine v);
    QColor BorderLinesColor() const { return FBorderLinesColor; }
    void setBorderLinesColor(const QColor& c);
    int BorderLinesWidth() const { return FBorderLinesWidth; }
    void setBorderLinesWidth(int w);

    // Writes the button look (navigation or plain variant) into the button.
    static void ApplyButtonLook(TGlowButton* button, bool navigation);

    // The button look (navigation or plain variant), not rounded.
    void ApplyNewButtonLook() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool FNavigationButton = false;
    TJELBorderLine FBorderLines = blNone;
    QColor FBorderLinesColor;
    int FBorderLinesWidth = 1;
};
