/*
 * Paints and sizes two kinds of panel. TJELToolPanel draws its own background, frame, bevels and
 * caption, and has KitAlign arrange its children again after a resize or a change among them.
 * TJELPanel leaves painting to its base class and switches between two heights, telling its
 * buttons first. Both hold their height through sizeHint and a Fixed vertical policy, and
 * KitPanelImages lets buttons read the image list of either.
 */
#include "JEL/kit/JELPanel.h"

#include "JEL/kit/JELPanelButton.h"

#include <QEvent>
#include <QPainter>

TJELToolPanel::TJELToolPanel(QWidget* parent) : QWidget(parent)
{
    FColor = vcl::clBtnFace;
    FHeightHint = 28;
    resize(width(), 28);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    FBevelOuter = vcl::bvNone;
    FParentBackground = false;
    FShowCaption = false;
    // 15132390 is 0xE6E6E6, the grey (230, 230, 230).
    FColor = vcl::fromTColor(15132390);
    setAlign(vcl::alBottom);
}

TJELToolPanel::~TJELToolPanel() = default;

void TJELToolPanel::setAlign(vcl::TAlign a)
{
    FAlign = a;
    KitAlign::requestArrange(this);
}

void TJELToolPanel::setBevelOuter(vcl::TBevelCut b)
{
    FBevelOuter = b;
    update();
}

void TJELToolPanel::setBevelInner(vcl::TBevelCut b)
{
    FBevelInner = b;
    update();
}

void TJELToolPanel::setBorderStyle(vcl::TBorderStyle s)
{
    FBorderStyle = s;
    update();
}

void TJELToolPanel::setCaption(const QString& c)
{
    FCaption = c;
    update();
}

void TJELToolPanel::setShowCaption(bool v)
{
    FShowCaption = v;
    update();
}

void TJELToolPanel::setColor(const QColor& c)
{
    FColor = c;
    update();
}

void TJELToolPanel::setParentBackground(bool v)
{
    FParentBackground = v;
    update();
}

void TJELToolPanel::setImages(TCustomImageList* list)
{
    // Buttons already on the panel are not told of the new list; the QPointer becomes null when
    // the list is destroyed.
    if (FImages != list)
        FImages = list;
}

QSize TJELToolPanel::sizeHint() const
{
    return QSize(185, FHeightHint);
}

void TJELToolPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!FParentBackground)
        p.fillRect(rect(), FColor.isValid() ? FColor : palette().color(QPalette::Window));
    // Raised means white top and left edges with shadowed right and bottom ones; lowered swaps the
    // colours, and bvNone and bvSpace draw nothing.
    auto bevel = [&](vcl::TBevelCut cut, int inset) {
        if (cut != vcl::bvRaised && cut != vcl::bvLowered)
            return;
        const QRect r = rect().adjusted(inset, inset, -inset - 1, -inset - 1);
        const QColor tl = cut == vcl::bvRaised ? vcl::clWhite : vcl::clBtnShadow;
        const QColor br = cut == vcl::bvRaised ? vcl::clBtnShadow : vcl::clWhite;
        p.setPen(tl);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(br);
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
    };
    int inset = 0;
    if (FBorderStyle == vcl::bsSingle) {
        p.setPen(vcl::clBlack);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        inset = 1;
    }
    // The bevels nest inside the frame line: insets 1 and 2 with a frame, 0 and 1 without.
    bevel(FBevelOuter, inset);
    bevel(FBevelInner, inset + 1);
    if (FShowCaption && !FCaption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, FCaption);
    }
}

void TJELToolPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    KitAlign::arrange(this);
}

bool TJELToolPanel::event(QEvent* event)
{
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded ||
        event->type() == QEvent::ChildRemoved)
        KitAlign::arrange(this);
    return result;
}

// ---------------------------------------------------------------------------------------------

TJELPanel::TJELPanel(QWidget* parent) : TCaptionPanel(parent)
{
    FNormalHeight = 28;
    FMinHeight = 25;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setPanelHeight(FNormalHeight);
    setBevelOuter(vcl::bvNone);
    setParentBackground(false);
    setDoubleBuffered(true);
    setCaptionVisible(false);
    setUIStyle(vcl::tsCustom);
    setColor(vcl::fromTColor(15132390));
}

TJELPanel::~TJELPanel() = default;

void TJELPanel::setPanelHeight(int h)
{
    // The hint must be stored before updateGeometry, which makes a surrounding layout ask sizeHint
    // again; resize serves a panel outside a layout.
    FHeightHint = h;
    resize(width(), h);
    updateGeometry();
}

QSize TJELPanel::sizeHint() const
{
    return QSize(185, FHeightHint);
}

void TJELPanel::setSmallHeight(bool v)
{
    FSmallHeight = v;
    // IJELPanelButton is no QObject, hence the dynamic_cast; a TJELDBToolbutton does not implement
    // it and keeps its caption.
    for (QObject* child : children()) {
        // Only the buttons directly on the panel that follow its height (the TJELToolbutton).
        if (auto* button = dynamic_cast<IJELPanelButton*>(child))
            button->PanelSmallHeightChanged(v);
    }
    // With the constructor's values this gives 25 when small and 28 otherwise.
    setPanelHeight(v ? FMinHeight : FNormalHeight);
}

// A null widget fails both casts and yields no value, whereas a panel without a list yields a
// value holding null, so test the optional before the pointer.
std::optional<TCustomImageList*> KitPanelImages(const QWidget* widget)
{
    if (const auto* p = qobject_cast<const TJELPanel*>(widget))
        return p->Images();
    if (const auto* p = qobject_cast<const TJELToolPanel*>(widget))
        return p->Images();
    return std::nullopt;
}
