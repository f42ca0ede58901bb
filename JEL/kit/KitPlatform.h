#pragma once

// The kit's own small platform layer: the enumerations, colour values and the persistence base that
// the kit controls were designed around, expressed for Qt Widgets. Everything the kit needs from
// the control pack it builds upon lives here or in the stand-in classes of CaptionPanel.h,
// GlowButton.h and ImageCollection.h.

#include "platform/exception.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>

namespace vcl {
Q_NAMESPACE

// Where a control docks inside its parent when the parent has no Qt layout of its own.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
Q_ENUM_NS(TAlign)

// Outer bevel of a panel.
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
Q_ENUM_NS(TBevelCut)

// Single frame line around a control, or none.
enum TBorderStyle { bsNone, bsSingle };
Q_ENUM_NS(TBorderStyle)

// Direction of a two-colour gradient.
enum TGradientDirection { gdHorizontal, gdVertical };
Q_ENUM_NS(TGradientDirection)

// Gradient kind of a glow button state.
enum TGlowGradient { ggRadial, ggVertical, ggHorizontal };
Q_ENUM_NS(TGlowGradient)

// Colour scheme selector; the kit always uses tsCustom (its own colours).
enum TUIStyle { tsCustom, tsWindows10, tsOffice2019White };
Q_ENUM_NS(TUIStyle)

// Text anti-aliasing of a glow button.
enum TAntiAlias { aaNone, aaClearType, aaAntiAlias };
Q_ENUM_NS(TAntiAlias)

// Placement of a glow button's image relative to its caption.
enum TButtonLayout { blGlyphLeft, blGlyphTop, blGlyphRight, blGlyphBottom };
Q_ENUM_NS(TButtonLayout)

// bsButton: a push button; bsCheck: a button that stays down when clicked.
enum TGlowButtonStyle { bsButton, bsCheck };
Q_ENUM_NS(TGlowButtonStyle)

// Size states of a glow button in a collapsing tool bar.
enum TButtonSizeState { bsGlyph, bsSmall, bsLarge };
Q_ENUM_NS(TButtonSizeState)

enum TDropDownPosition { dpRight, dpBottom };
Q_ENUM_NS(TDropDownPosition)

enum TDropDownDirection { ddDown, ddRight };
Q_ENUM_NS(TDropDownDirection)

// Which parts of a control follow the active style.
enum TStyleElement { seFont = 0x1, seClient = 0x2, seBorder = 0x4 };
Q_DECLARE_FLAGS(TStyleElements, TStyleElement)
Q_FLAG_NS(TStyleElements)

// Three-state value of a check box.
enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
Q_ENUM_NS(TCheckBoxState)

// A colour value as forms store it: 0x00BBGGRR.
inline QColor fromTColor(quint32 bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

// The colour back as a stored value; an invalid colour (clNone) gives 0x1FFFFFFF.
inline quint32 toTColor(const QColor& c)
{
    if (!c.isValid())
        return 0x1FFFFFFFu;
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

// A colour as a form file stores it: "none" (clNone, the invalid colour) as fully transparent,
// since a form file has no invalid colour.
inline QColor toStoredColor(const QColor& c)
{
    return c.isValid() ? c : QColor(0, 0, 0, 0);
}

// The colour a form file gives: fully transparent means "none".
inline QColor fromStoredColor(const QColor& c)
{
    return c.isValid() && c.alpha() == 0 ? QColor() : c;
}

// The named colours the kit uses. clNone is the invalid colour ("no colour"). The two system
// colours carry the classic desktop values so that the kit looks the same under every style.
inline const QColor clNone;
inline const QColor clBlack(0, 0, 0);
inline const QColor clWhite(255, 255, 255);
inline const QColor clSilver(192, 192, 192);
inline const QColor clGray(128, 128, 128);
inline const QColor clMaroon(128, 0, 0);
inline const QColor clWhitesmoke(245, 245, 245);
inline const QColor clBtnFace(240, 240, 240);
inline const QColor clBtnShadow(160, 160, 160);

} // namespace vcl

Q_DECLARE_OPERATORS_FOR_FLAGS(vcl::TStyleElements)

// Raised when one persistent object cannot take the values of another.
class EConvertError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// Base of the objects whose values can be copied from one another with Assign. An object that
// knows how to copy itself into a target overrides AssignTo; Assign asks the source when the
// target does not know the source's kind, and raises EConvertError when neither side can.
class TPersistent
{
public:
    virtual ~TPersistent() = default;

    virtual void Assign(const TPersistent* source);

    // The class name used in messages.
    virtual QString ClassName() const { return QStringLiteral("TPersistent"); }

protected:
    // Copies this object's values into dest; answers false when it does not know dest's kind.
    virtual bool AssignTo(TPersistent* dest) const;
};

// A frame: a reusable group of controls placed on a form. The form helpers treat the controls
// inside a frame as the frame's own, not the form's.
class TFrame : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame(QWidget* parent = nullptr) : QWidget(parent) {}
};

// The style manager: the application chooses its style here. The kit asks it whether a custom
// style is active (a style other than the desktop's default, or a style sheet) and for that
// style's border colour.
class TStyleManager
{
public:
    TStyleManager() = delete;

    // Makes the named Qt style the application's style; an empty name or "Windows" returns to the
    // desktop's default. Answers false when no style of that name exists.
    static bool SetStyle(const QString& name);

    // "Windows" while the desktop's default style is in use, otherwise the style's name.
    static QString ActiveStyleName();

    // True while a style chosen through SetStyle or an application style sheet is active.
    static bool IsCustomStyleActive();

    // The border colour of the active style: the palette's frame colour.
    static QColor BorderColor(const QWidget* w = nullptr);
};
