#pragma once

// The kit's tool-bar buttons: TJELToolbutton and its data-aware sibling TJELDBToolbutton. Both are
// glow buttons with optional border lines drawn over the button and a fixed kit look (the tool
// look, or the warning look with red hot and down colours) applied when the button is first placed
// in Qt Designer and whenever AppearanceWarn changes.

#include "JEL/kit/GlowButton.h"
#include "JEL/kit/JELGlobal.h"
#include "JEL/kit/JELPanelButton.h"

#include <memory>

class TJELToolbutton : public TGlowButton, public IJELPanelButton, public TJELTagOwner
{
    Q_OBJECT
    Q_PROPERTY(bool TransparentLayout READ TransparentLayout WRITE setTransparentLayout)
    Q_PROPERTY(JELGlobal::TJELBorderLine BorderLines READ BorderLines WRITE setBorderLines)
    Q_PROPERTY(QColor BorderLinesColor READ BorderLinesColor WRITE setBorderLinesColor)
    Q_PROPERTY(int BorderLinesWidth READ BorderLinesWidth WRITE setBorderLinesWidth)
    Q_PROPERTY(bool AppearanceWarn READ AppearanceWarn WRITE setAppearanceWarn)
    JEL_TAGS_PROPERTIES
    Q_PROPERTY(JELGlobal::TJELPanelBtn Index READ Index WRITE setIndex STORED false DESIGNABLE false)

public:
    using enum JELGlobal::TJELBorderLine;
    using enum JELGlobal::TJELPanelBtn;

    explicit TJELToolbutton(QWidget* parent = nullptr);
    ~TJELToolbutton() override;

    bool TransparentLayout() const { return FTransparentLayout; }
    void setTransparentLayout(bool v);
    // The border line properties store their value only; it shows at the next repaint.
    TJELBorderLine BorderLines() const { return FBorderLine; }
    void setBorderLines(TJELBorderLine v) { FBorderLine = v; }
    QColor BorderLinesColor() const { return FLinesColor; }
    void setBorderLinesColor(const QColor& c) { FLinesColor = c; }
    int BorderLinesWidth() const { return FLinesWidth; }
    void setBorderLinesWidth(int w) { FLinesWidth = w; }
    bool AppearanceWarn() const { return FAppearanceWarn; }
    void setAppearanceWarn(bool v);
    TJELPanelBtn Index() const { return FIndex; }
    void setIndex(TJELPanelBtn v) { FIndex = v; }

    // Writes the tool look (or, with warn, the warning look) into a glow button's Appearance and
    // makes it transparent and borderless.
    static void ApplyToolLook(TGlowButton* button, bool warn);

    // On a TJELPanel in its small height the button shows its image only.
    void PanelSmallHeightChanged(bool small) override { setShowCaption(!small); }

    // The tool look (or the warning look while AppearanceWarn is on), not rounded.
    void ApplyNewButtonLook() override;

protected:
    void ParentChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool FAppearanceWarn = false;
    bool FTransparentLayout = false;
    TJELPanelBtn FIndex = pbFirst;
    TJELBorderLine FBorderLine = blNone;
    QColor FLinesColor;
    int FLinesWidth = 1;
};

// The tool button without data binding: the same look and lines; a colour scheme pushed to it
// through SetComponentStyle is ignored, so it keeps its colours.
class TJELDBToolbutton : public TGlowButton, public TJELTagOwner
{
    Q_OBJECT
    Q_PROPERTY(bool AppearanceWarn READ AppearanceWarn WRITE setAppearanceWarn)
    Q_PROPERTY(bool TransparentLayout READ TransparentLayout WRITE setTransparentLayout)
    Q_PROPERTY(JELGlobal::TJELBorderLine BorderLines READ BorderLines WRITE setBorderLines)
    Q_PROPERTY(QColor BorderLinesColor READ BorderLinesColor WRITE setBorderLinesColor)
    Q_PROPERTY(int BorderLinesWidth READ BorderLinesWidth WRITE setBorderLinesWidth)
    JEL_TAGS_PROPERTIES

public:
    using enum JELGlobal::TJELBorderLine;

    explicit TJELDBToolbutton(QWidget* parent = nullptr);
    ~TJELDBToolbutton() override;

    bool TransparentLayout() const { return FTransparentLayout; }
    void setTransparentLayout(bool v);
    TJELBorderLine BorderLines() const { return FBorderLine; }
    void setBorderLines(TJELBorderLine v) { FBorderLine = v; }
    QColor BorderLinesColor() const { return FBorderLinesColor; }
    void setBorderLinesColor(const QColor& c) { FBorderLinesColor = c; }
    int BorderLinesWidth() const { return FBorderLinesWidth; }
    void setBorderLinesWidth(int w) { FBorderLinesWidth = w; }
    bool AppearanceWarn() const { return FAppearanceWarn; }
    void setAppearanceWarn(bool v);

    void SetComponentStyle(vcl::TUIStyle style) override;

    // The tool look (or the warning look while AppearanceWarn is on), not rounded.
    void ApplyNewButtonLook() override;

protected:
    void ParentChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool FTransparentLayout = false;
    TJELBorderLine FBorderLine = blNone;
    int FBorderLinesWidth = 1;
    QColor FBorderLinesColor;
    bool FAppearanceWarn = false;
};
