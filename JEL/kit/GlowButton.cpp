/*
 * Implements a push button painted from a table of per-state colours, with optional image, caption
 * and drop-down part, plus line-drawing helpers for borders. Property setters store a value and
 * mostly ask for a repaint, with a geometry update where the preferred size may change. Mouse,
 * keyboard and enabled changes feed the hot, pressed and checked flags, and paintButton() turns
 * these into one set of colours before it draws background, border, content and arrow in that
 * order. The down state lives either in Qt's checked flag or in FPushedDown, depending on whether
 * the button is checkable, and updateCheckable() carries it across when that changes.
 */
#include "JEL/kit/GlowButton.h"

#include "JEL/kit/CaptionPanel.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// The colours resolved for the state being painted. paintButton() fills this by position, and the
// first six members share one type, so reordering them would still compile but mix up the colours.
struct StateColors
{
    QColor border, from, to, mirrorFrom, mirrorTo, text;
    vcl::TGlowGradient gradient, mirrorGradient;
};

void fillGlow(QPainter& p, const QRectF& r, const QColor& from, const QColor& to, vcl::TGlowGradient kind)
{
    // An invalid start colour means nothing is painted here, even if the end colour is valid.
    if (!from.isValid())
        return;
    // A missing or equal end colour gives a flat fill, so an appearance needs to set only the
    // start colour for a plain area.
    if (!to.isValid() || to == from) {
        p.fillRect(r, from);
        return;
    }
    switch (kind) {
    case vcl::ggHorizontal: {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, from);
        g.setColorAt(1, to);
        p.fillRect(r, g);
        break;
    }
    case vcl::ggRadial: {
        QRadialGradient g(r.center(), qMax(r.width(), r.height()) / 2.0);
        // The radial kind runs outwards, so the end colour sits in the centre and the start colour
        // at the rim. The radius is half the longer side: an area of 100 by 16 gets radius 50.
        g.setColorAt(0, to);
        g.setColorAt(1, from);
        p.fillRect(r, g);
        break;
    }
    case vcl::ggVertical:
    default: {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, from);
        g.setColorAt(1, to);
        p.fillRect(r, g);
        break;
    }
    }
}

} // namespace

TGlowButton::TGlowButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // This is a copy of the font at construction time; later changes of the button's font do not
    // reach it.
    FNotesFont = font();
    resize(100, 32);
}

TGlowButton::~TGlowButton() = default;

void TGlowButton::setAppearance(const TGlowButtonAppearance& a)
{
    FAppearance = a;
    update();
}

void TGlowButton::setImages(TCustomImageList* list)
{
    if (FImages == list)
        return;
    // The old list must be disconnected first, or its changes would go on repainting this button.
    // The null receiver method drops all connections from that list to this button.
    if (FImages)
        disconnect(FImages, nullptr, this, nullptr);
    FImages = list;
    if (list)
        connect(list, &TCustomImageList::changed, this, qOverload<>(&QWidget::update));
    updateGeometry();
    update();
}

void TGlowButton::setImageIndex(int index)
{
    FImageIndex = index;
    update();
}

void TGlowButton::setShowCaption(bool v)
{
    if (FShowCaption == v)
        return;
    FShowCaption = v;
    updateGeometry();
    update();
}

void TGlowButton::setAlign(vcl::TAlign a)
{
    FAlign = a;
    // The button does not move itself; its parent has to share out the space among its aligned
    // children again.
    KitAlign::requestArrange(this);
}

void TGlowButton::setRounded(bool v)
{
    FRounded = v;
}

void TGlowButton::setTransparent(bool v)
{
    FTransparent = v;
    update();
}

void TGlowButton::setBorderStyle(vcl::TBorderStyle s)
{
    FBorderStyle = s;
    update();
}

void TGlowButton::setAntiAlias(vcl::TAntiAlias a)
{
    FAntiAlias = a;
    update();
}

bool TGlowButton::ParentFont() const
{
    // No flag is kept for this: Qt marks a widget that has been given a font of its own with
    // WA_SetFont.
    return !testAttribute(Qt::WA_SetFont);
}

void TGlowButton::setParentFont(bool v)
{
    if (v)
        setFont(QFont()); // an empty font resolves nothing: the parent's font is used again
    else if (!testAttribute(Qt::WA_SetFont))
        setFont(font().resolve(QFont()));
}

// A checkable button keeps its down state in Qt's checked flag, others in FPushedDown. This is not
// isDown(), which is Qt's flag for a button being held pressed.
bool TGlowButton::Down() const
{
    return isCheckable() ? isChecked() : FPushedDown;
}

void TGlowButton::setDown(bool v)
{
    if (isCheckable()) {
        // This bypasses nextCheckState(), so code can raise the last down button of a group even
        // where a user's click could not.
        setChecked(v);
    } else {
        FPushedDown = v;
    }
    update();
}

void TGlowButton::setGroupIndex(int v)
{
    FGroupIndex = v;
    updateCheckable();
}

void TGlowButton::setLayout(vcl::TButtonLayout l)
{
    FLayout = l;
    updateGeometry();
    update();
}

void TGlowButton::setStyle(vcl::TGlowButtonStyle s)
{
    FStyle = s;
    updateCheckable();
}

// Makes the button checkable if it has the check style or a positive group index, and keeps its
// down state through the switch. Both setStyle() and setGroupIndex() store their value first and
// then call this.
void TGlowButton::updateCheckable()
{
    const bool checkable = FStyle == vcl::bsCheck || FGroupIndex > 0;
    if (checkable == isCheckable())
        return;
    // Read this before setCheckable(), because Down() chooses its source by isCheckable() and
    // would look at the wrong flag afterwards.
    const bool down = Down();
    setCheckable(checkable);
    if (checkable)
        setChecked(down);
    else
        FPushedDown = down;
    update();
}

void TGlowButton::setDropDownButton(bool v)
{
    FDropDownButton = v;
    updateGeometry();
    update();
}

void TGlowButton::setDropDownPosition(vcl::TDropDownPosition p)
{
    FDropDownPosition = p;
    update();
}

void TGlowButton::setDropDownSplit(bool v)
{
    FDropDownSplit = v;
    update();
}

void TGlowButton::setDropDownWidth(int v)
{
    FDropDownWidth = v;
    updateGeometry();
    update();
}

void TGlowButton::SetComponentStyle(vcl::TUIStyle style)
{
    FUIStyle = style;
    // The custom style keeps the present appearance. Every other style replaces it as a whole, so
    // colours set one by one before this call are lost.
    if (style == vcl::tsCustom)
        return;
    TGlowButtonAppearance a;
    if (style == vcl::tsWindows10) {
        a.BorderColor = vcl::fromTColor(0xADADAD);
        a.BorderColorHot = a.BorderColorDown = a.BorderColorChecked = a.BorderColorFocused =
            vcl::fromTColor(0xD77800);
        // Equal start and end colours in both halves make fillGlow() paint the face flat.
        a.Color = a.ColorTo = a.ColorMirror = a.ColorMirrorTo = vcl::fromTColor(0xE1E1E1);
        a.ColorHot = a.ColorHotTo = a.ColorMirrorHot = a.ColorMirrorHotTo = vcl::fromTColor(0xFBF1E5);
        a.ColorDown = a.ColorDownTo = a.ColorMirrorDown = a.ColorMirrorDownTo = vcl::fromTColor(0xF7E4CC);
        a.ColorChecked = a.ColorCheckedTo = a.ColorMirrorChecked = a.ColorMirrorCheckedTo =
            vcl::fromTColor(0xF7E4CC);
    } else {
        a.BorderColor = vcl::fromTColor(0xC6C6C6);
        a.Color = a.ColorTo = a.ColorMirror = a.ColorMirrorTo = vcl::clWhite;
        a.ColorHot = a.ColorHotTo = a.ColorMirrorHot = a.ColorMirrorHotTo = vcl::fromTColor(0xF2E1D5);
    }
    setAppearance(a);
}

void TGlowButton::setDesignMode(bool on)
{
    if (FDesignMode == on)
        return;
    FDesignMode = on;
    // Only switching design mode on runs ParentChanged() again; switching it off leaves things as
    // they are.
    if (on)
        ParentChanged();
}

// The strip that holds the arrow, used for painting and for hit testing alike. FDropDownWidth is
// the strip's height when it lies at the bottom: with 12 on a button of 100 by 32, the strip is
// the last 12 columns or the last 12 rows. Without a drop-down part the result is a null
// rectangle, which callers test for.
QRect TGlowButton::dropDownRect() const
{
    if (!FDropDownButton)
        return QRect();
    if (FDropDownPosition == vcl::dpBottom)
        return QRect(0, height() - FDropDownWidth, width(), FDropDownWidth);
    return QRect(width() - FDropDownWidth, 0, FDropDownWidth, height());
}

// Adds up padding, image, caption and drop-down strip, with 24 as the least value each way. For a
// 16 by 16 image, a caption 40 wide and a font height of 15, side by side gives 8 + 16 + 44 = 68
// by 24; with the image above or below, it gives 48 wide and 24 + 15 = 39 high.
QSize TGlowButton::sizeHint() const
{
    const QFontMetrics fm(font());
    int w = 8;
    int h = fm.height() + 8;
    const bool image = FImages && FImageIndex >= 0;
    if (image) {
        w += FImages->Width();
        h = qMax(h, FImages->Height() + 8);
    } else if (!icon().isNull()) {
        w += iconSize().width();
        h = qMax(h, iconSize().height() + 8);
    }
    if (FShowCaption && !text().isEmpty()) {
        if (FLayout == vcl::blGlyphTop || FLayout == vcl::blGlyphBottom)
            w = qMax(w, fm.horizontalAdvance(text()) + 8), h += fm.height();
        else
            w += fm.horizontalAdvance(text()) + 4;
    }
    if (FDropDownButton)
        w += FDropDownWidth;
    return QSize(qMax(w, 24), qMax(h, 24));
}

QSize TGlowButton::minimumSizeHint() const
{
    return QSize(16, 16);
}

void TGlowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintButton(p);
}

void TGlowButton::paintButton(QPainter& p)
{
    const TGlowButtonAppearance& a = FAppearance;
    const bool enabled = isEnabled();
    const bool checked = isCheckable() && isChecked();
    const bool pressed = isDown() || (!isCheckable() && FPushedDown);
    const bool hot = FHot && enabled;

    StateColors s;
    // The order of these tests is the priority of the states: disabled, pressed, checked, hot,
    // then at rest. A checked button under the mouse keeps its checked fill and changes only its
    // border.
    if (!enabled) {
        s = {a.BorderColorDisabled,   a.ColorDisabled,     a.ColorDisabledTo,  a.ColorMirrorDisabled,
             a.ColorMirrorDisabledTo, a.TextColorDisabled, a.GradientDisabled, a.GradientMirrorDisabled};
    } else if (pressed) {
        s = {a.BorderColorDown,   a.ColorDown,     a.ColorDownTo,  a.ColorMirrorDown,
             a.ColorMirrorDownTo, a.TextColorDown, a.GradientDown, a.GradientMirrorDown};
    } else if (checked) {
        s = {hot ? a.BorderColorCheckedHot : a.BorderColorChecked,
             a.ColorChecked,
             a.ColorCheckedTo,
             a.ColorMirrorChecked,
             a.ColorMirrorCheckedTo,
             a.TextColorChecked,
             a.GradientChecked,
             a.GradientMirrorChecked};
    } else if (hot) {
        s = {a.BorderColorHot,   a.ColorHot,     a.ColorHotTo,  a.ColorMirrorHot,
             a.ColorMirrorHotTo, a.TextColorHot, a.GradientHot, a.GradientMirrorHot};
    } else {
        s = {a.BorderColor,   a.Color,     a.ColorTo,  a.ColorMirror,
             a.ColorMirrorTo, a.TextColor, a.Gradient, a.GradientMirror};
        // The focus colour replaces the border only at rest; in the other states the state's own
        // border colour wins.
        if (hasFocus() && a.BorderColorFocused.isValid())
            s.border = a.BorderColorFocused;
    }

    const bool normal = enabled && !pressed && !checked && !hot;
    const QRectF r = rect();
    const qreal radius = FRounded ? 3.0 : 0.0;

    // Background: a transparent button lets its parent show through while it rests.
    if (!(FTransparent && normal)) {
        p.save();
        if (FRounded) {
            QPainterPath clip;
            clip.addRoundedRect(r, radius, radius);
            p.setClipPath(clip);
        }
        const QRectF upper(r.left(), r.top(), r.width(), r.height() / 2.0);
        // The lower half takes the remaining height, so both halves meet exactly even for odd
        // heights: 33 splits into 16.5 and 16.5.
        const QRectF lower(r.left(), r.top() + r.height() / 2.0, r.width(), r.height() - r.height() / 2.0);
        fillGlow(p, upper, s.from, s.to, s.gradient);
        fillGlow(p, lower, s.mirrorFrom, s.mirrorTo, s.mirrorGradient);
        p.restore();
    }

    // Border: always for a single border, and for a borderless button while it is not at rest or
    // has the keyboard focus, so that the focus stays visible.
    const bool drawBorder = FBorderStyle == vcl::bsSingle || !normal || hasFocus();
    if (drawBorder && s.border.isValid()) {
        p.save();
        p.setPen(QPen(s.border, 1));
        p.setBrush(Qt::NoBrush);
        // A pen one unit wide is centred on its path, so moving the path in by half a unit keeps
        // the whole line inside the button.
        const QRectF br = r.adjusted(0.5, 0.5, -0.5, -0.5);
        if (FRounded) {
            p.setRenderHint(QPainter::Antialiasing, true);
            p.drawRoundedRect(br, radius, radius);
        } else {
            p.drawRect(br);
        }
        p.restore();
    }

    // Content: image and caption.
    QRect content = rect().adjusted(3, 2, -3, -2);
    const QRect dd = dropDownRect();
    // QRect edges are inclusive, so the content ends one unit before the strip: a strip starting
    // at 88 leaves 87 as the last content column.
    if (!dd.isNull()) {
        if (FDropDownPosition == vcl::dpBottom)
            content.setBottom(dd.top() - 1);
        else
            content.setRight(dd.left() - 1);
    }

    QPixmap image;
    if (FImages && FImageIndex >= 0) {
        image = FImages->pixmap(FImageIndex);
    } else if (!icon().isNull()) {
        image = icon().pixmap(iconSize(), enabled ? QIcon::Normal : QIcon::Disabled);
    }
    if (!image.isNull() && !enabled) {
        // Format_ARGB32 lets each scan line be read as QRgb with colour not multiplied by alpha.
        // Grey can then be written with half the alpha (255 becomes 127) without rescaling the
        // colour.
        QImage gray = image.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < gray.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(gray.scanLine(y));
            for (int x = 0; x < gray.width(); ++x) {
                const int g = qGray(line[x]);
                line[x] = qRgba(g, g, g, qAlpha(line[x]) / 2);
            }
        }
        image = QPixmap::fromImage(gray);
    }

    QFont f = font();
    if (FAntiAlias == vcl::aaNone)
        f.setStyleStrategy(QFont::NoAntialias);
    p.setFont(f);
    const QString caption = FShowCaption ? text() : QString();
    const QFontMetrics fm(f);
    // The mnemonic marker is not drawn as a character, so it must not count: "&Save" is measured
    // as "Save". The removal works on a copy because the caption is still needed with its marker
    // for drawing.
    const int textW = caption.isEmpty() ? 0 : fm.horizontalAdvance(QString(caption).remove(QLatin1Char('&')));
    // Layout works in logical units, so a pixmap 32 pixels wide with a device pixel ratio of 2
    // counts as 16.
    const int imgW = image.isNull() ? 0 : int(image.width() / image.devicePixelRatio());
    const int imgH = image.isNull() ? 0 : int(image.height() / image.devicePixelRatio());
    const int gap = (imgW && textW) ? 3 : 0;

    QRect imgRect, textRect;
    if (FLayout == vcl::blGlyphTop || FLayout == vcl::blGlyphBottom) {
        const int total = imgH + gap + (textW ? fm.height() : 0);
        int y = content.top() + (content.height() - total) / 2;
        const int ix = content.left() + (content.width() - imgW) / 2;
        if (FLayout == vcl::blGlyphTop) {
            imgRect = QRect(ix, y, imgW, imgH);
            textRect = QRect(content.left(), y + imgH + gap, content.width(), fm.height());
        } else {
            textRect = QRect(content.left(), y, content.width(), fm.height());
            imgRect = QRect(ix, y + fm.height() + gap, imgW, imgH);
        }
    } else {
        const int total = imgW + gap + textW;
        // Image, gap and text are centred as one block. On a button 100 wide without a drop-down
        // strip, the content starts at 3 and is 94 wide; a 16 wide image, gap 3 and text 40 total
        // 59, so x = 3 + 35 / 2 = 20 and the text starts at 39. The lower bound of 0 keeps the
        // start visible when the block is too wide, so it overruns to the right.
        const int x = content.left() + qMax(0, (content.width() - total) / 2);
        const int iy = content.top() + (content.height() - imgH) / 2;
        if (FLayout == vcl::blGlyphLeft) {
            imgRect = QRect(x, iy, imgW, imgH);
            textRect = QRect(x + imgW + gap, content.top(), content.right() - (x + imgW + gap) + 1,
                             content.height());
        } else {
            textRect = QRect(x, content.top(), textW, content.height());
            imgRect = QRect(x + textW + gap, iy, imgW, imgH);
        }
    }
    if (!image.isNull())
        p.drawPixmap(imgRect.topLeft(), image);
    if (!caption.isEmpty()) {
        p.setPen(s.text.isValid() ? s.text : palette().color(QPalette::ButtonText));
        const int align =
            (FLayout == vcl::blGlyphTop || FLayout == vcl::blGlyphBottom ? Qt::AlignHCenter : Qt::AlignLeft) |
            Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextDontClip;
        p.drawText(textRect, align, caption);
    }

    if (!dd.isNull()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(s.text.isValid() ? s.text : palette().color(QPalette::ButtonText));
        const QPointF c = QRectF(dd).center();
        QPolygonF tri;
        tri << QPointF(c.x() - 3, c.y() - 1.5) << QPointF(c.x() + 3, c.y() - 1.5)
            << QPointF(c.x(), c.y() + 2);
        p.drawPolygon(tri);
        // The dividing line appears only when the button is not at rest, and stops 2 units short
        // of the edges. It needs a pen again because the arrow was filled without one.
        if (FDropDownSplit && s.border.isValid() && !normal) {
            p.setPen(s.border);
            if (FDropDownPosition == vcl::dpBottom)
                p.drawLine(dd.left() + 2, dd.top(), dd.right() - 2, dd.top());
            else
                p.drawLine(dd.left(), dd.top() + 2, dd.left(), dd.bottom() - 2);
        }
        p.restore();
    }
}

bool TGlowButton::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange) {
        // The base class handles the event first, so ParentChanged() runs after Qt's own
        // processing.
        const bool result = QAbstractButton::event(e);
        ParentChanged();
        return result;
    }
    return QAbstractButton::event(e);
}

void TGlowButton::changeEvent(QEvent* e)
{
    // The hot flag is dropped on disabling, so it does not linger from before when the button is
    // enabled again.
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        FHot = false;
    QAbstractButton::changeEvent(e);
}

void TGlowButton::enterEvent(QEnterEvent* e)
{
    FHot = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TGlowButton::leaveEvent(QEvent* e)
{
    FHot = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void TGlowButton::keyPressEvent(QKeyEvent* e)
{
    // Return without modifiers clicks as soon as it is pressed. It goes straight to click(), so it
    // does not open the drop-down menu as a mouse press may.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        click();
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void TGlowButton::mousePressEvent(QMouseEvent* e)
{
    const QRect dd = dropDownRect();
    // With a split button only the strip opens the drop-down; without the split, a press anywhere
    // does, provided there is a menu. Returning here skips the base class, so such a press neither
    // pushes the button down nor leads to a click.
    if (e->button() == Qt::LeftButton && !dd.isNull() && (FDropDownSplit ? dd.contains(e->pos()) : true) &&
        (FDropDownMenu || FDropDownSplit)) {
        if (FDropDownMenu) {
            const QPoint at = FDropDownDirection == vcl::ddRight ? mapToGlobal(QPoint(width(), 0))
                                                                 : mapToGlobal(QPoint(0, height()));
            // popup() returns at once, so DropDown is emitted while the menu is open, not after a
            // choice. A split button without a menu still emits it.
            FDropDownMenu->popup(at);
        }
        Q_EMIT DropDown();
        e->accept();
        return;
    }
    QAbstractButton::mousePressEvent(e);
}

void TGlowButton::nextCheckState()
{
    // In a group, a down button stays down unless the group allows all buttons up.
    if (FGroupIndex > 0 && isChecked() && !FAllowAllUp)
        return;
    QAbstractButton::nextCheckState();
}

void TGlowButton::checkStateSet()
{
    QAbstractButton::checkStateSet();
    // Only a button that becomes checked releases its siblings. The setChecked(false) calls in
    // releaseGroup() come back here on those siblings and end at this test, so there is no endless
    // recursion.
    if (isChecked())
        releaseGroup();
}

// A group consists of the direct children of one parent that share a positive group index; buttons
// under different parents do not affect each other, even with the same index.
void TGlowButton::releaseGroup()
{
    if (FGroupIndex <= 0 || !parentWidget())
        return;
    const auto siblings = parentWidget()->findChildren<TGlowButton*>(Qt::FindDirectChildrenOnly);
    for (TGlowButton* b : siblings)
        if (b != this && b->GroupIndex() == FGroupIndex && b->isChecked())
            b->setChecked(false);
}

// ---------------------------------------------------------------------------------------------

namespace KitLines {

// One axis-parallel line of the given width, from `from` up to but not including `to`; a wide pen is
// centred on the line as a drawing pen is.
void drawLine(QPainter& p, QPoint from, QPoint to, const QColor& color, int width)
{
    if (from == to)
        return;
    const int w = qMax(1, width);
    // An even width cannot be centred, so the extra row or column goes below or to the right:
    // width 3 at y = 10 covers rows 9 to 11, width 4 covers 9 to 12.
    const int off = (w - 1) / 2;
    if (from.y() == to.y()) {
        // The step leaves out the end point in either direction: from x = 10 to x = 5 gives x2 = 6
        // and paints columns 6 to 10.
        const int step = to.x() > from.x() ? 1 : -1;
        const int x1 = from.x();
        const int x2 = to.x() - step; // last painted pixel
        p.fillRect(QRect(QPoint(qMin(x1, x2), from.y() - off), QSize(qAbs(x2 - x1) + 1, w)), color);
    } else if (from.x() == to.x()) {
        const int step = to.y() > from.y() ? 1 : -1;
        const int y1 = from.y();
        const int y2 = to.y() - step;
        p.fillRect(QRect(QPoint(from.x() - off, qMin(y1, y2)), QSize(w, qAbs(y2 - y1) + 1)), color);
    } else {
        // A slanted line is left to the painter's pen; the rule about the unpainted end point does
        // not apply to it.
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(color, w));
        p.drawLine(from, to);
        p.restore();
    }
}

// Each segment leaves its end unpainted and the next one starts there, so corners are not painted
// twice by thin lines. Fewer than two points draw nothing.
void drawPolyline(QPainter& p, const QList<QPoint>& points, const QColor& color, int width)
{
    for (int i = 1; i < points.size(); ++i)
        drawLine(p, points[i - 1], points[i], color, width);
}

} // namespace KitLines

namespace KitLines {

void drawBorderLines(QPainter& p, TJELBorderLine lines, QSize size, const QColor& color, int width,
                     int frameInset)
{
    const int W = size.width();
    const int H = size.height();
    auto top = [&] { drawLine(p, QPoint(0, 0), QPoint(W, 0), color, width); };
    // The offset of 2 suits a width of 2: at height 32, rows 30 and 31 are filled. The right edge
    // works the same way.
    auto bottom = [&] { drawLine(p, QPoint(0, H - 2), QPoint(W, H - 2), color, width); };
    auto left = [&] { drawLine(p, QPoint(0, 0), QPoint(0, H), color, width); };
    auto right = [&] { drawLine(p, QPoint(W - 2, 0), QPoint(W - 2, H), color, width); };
    switch (lines) {
    case blNone:
        break;
    case blFrame: {
        // The inset moves only the left and top sides; the right and bottom sides stay on the last
        // column and row. The other line kinds ignore it.
        const int L = frameInset, T = frameInset, R = W - 1, B = H - 1;
        drawPolyline(p, {QPoint(L, B), QPoint(L, T), QPoint(R, T)}, color, width);
        drawPolyline(p, {QPoint(R, T), QPoint(R, B), QPoint(L, B)}, color, width);
        // A polyline leaves its last point unpainted; the first polyline's start covers (L, B).
        break;
    }
    case blTop:
        top();
        break;
    case blBottom:
        bottom();
        break;
    case blLeft:
        left();
        break;
    case blRight:
        right();
        break;
    case blLeftRight:
        left();
        right();
        break;
    case blTopBottom:
        top();
        bottom();
        break;
    }
}

QColor adaptedLineColor(const QColor& current, const TGlowButton* button)
{
    // Only silver gives way to the style's border colour, so any other chosen colour is kept. The
    // button must not be null once a custom style is active.
    if (TStyleManager::IsCustomStyleActive() && !button->IsDesignMode() && current == vcl::clSilver)
        return TStyleManager::BorderColor(button);
    return current;
}

} // namespace KitLines

QColor TGlowButton::FontColor() const
{
    return palette().color(QPalette::ButtonText);
}

// Changes one role in a copy of the palette, so the other roles stay. paintButton() uses this
// colour only for states whose own text colour is invalid.
void TGlowButton::setFontColor(const QColor& c)
{
    QPalette pal = palette();
    pal.setColor(QPalette::ButtonText, c);
    setPalette(pal);
    update();
}
