/*
 * Draws a panel with an optional caption band on top and status bar at the bottom, and places
 * child widgets by their Align value. Most setters store a value and ask for a repaint; those that
 * show, hide or resize a band also go through updateMargins(), which reserves its space as
 * contents margins. KitAlign::arrange() then shares out the contents rectangle among the children.
 * It runs again on a resize, when children come or go, and on the LayoutRequest that
 * requestArrange() posts to a parent.
 */
#include "JEL/kit/CaptionPanel.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>

namespace {

void fillGradient(QPainter& p, const QRect& r, const QColor& from, const QColor& to,
                  vcl::TGradientDirection dir)
{
    // An invalid start colour means no fill at all, so what lies beneath stays visible.
    if (!from.isValid())
        return;
    // Without a second colour, or with the same one twice, a plain fill does.
    if (!to.isValid() || to == from) {
        p.fillRect(r, from);
        return;
    }
    // Vertical runs from top to bottom; any other direction runs from left to right.
    QLinearGradient g = dir == vcl::gdVertical ? QLinearGradient(r.topLeft(), r.bottomLeft())
                                               : QLinearGradient(r.topLeft(), r.topRight());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(r, g);
}

} // namespace

TCaptionPanel::TCaptionPanel(QWidget* parent) : QWidget(parent)
{
    FColor = vcl::clBtnFace;
    FBorderColor = vcl::clGray;
    FShadowColor = vcl::clGray;
    FCaptionColor = vcl::clGray;
    FCaptionColorTo = vcl::clNone;
    FStatusBorderColor = vcl::clGray;
    FStatusColor = vcl::clBtnFace;
    FStatusColorTo = vcl::clNone;
    FStatusFontColor = vcl::clBlack;
    // The band fonts are copies taken now; a later change of the panel's own font does not reach
    // them.
    FCaptionFont = font();
    FStatusFont = font();
    // Comes last so that the margins match the initial visibility of both bands before a child is
    // added.
    updateMargins();
}

TCaptionPanel::~TCaptionPanel() = default;

void TCaptionPanel::setColor(const QColor& c)
{
    FColor = c;
    update();
}

void TCaptionPanel::setText(const QString& t)
{
    FText = t;
    update();
}

void TCaptionPanel::setAlign(vcl::TAlign a)
{
    FAlign = a;
    // The panel's own place is up to its parent, so the request goes there and nothing is
    // repainted here.
    KitAlign::requestArrange(this);
}

void TCaptionPanel::setBevelOuter(vcl::TBevelCut b)
{
    FBevelOuter = b;
    update();
}

void TCaptionPanel::setParentBackground(bool v)
{
    FParentBackground = v;
    update();
}

void TCaptionPanel::setImages(TCustomImageList* list)
{
    FImages = list;
    update();
}

void TCaptionPanel::setBorderColor(const QColor& c)
{
    FBorderColor = c;
    update();
}

void TCaptionPanel::setShadowColor(const QColor& c)
{
    FShadowColor = c;
    update();
}

void TCaptionPanel::setShadowOffset(int v)
{
    FShadowOffset = v;
    update();
}

void TCaptionPanel::setCaptionVisible(bool v)
{
    FCaptionVisible = v;
    updateMargins();
    update();
}

void TCaptionPanel::setCaptionText(const QString& t)
{
    FCaptionText = t;
    update();
}

void TCaptionPanel::setCaptionHeight(int h)
{
    // An unchanged height would only cause a needless new arrangement and repaint.
    if (h == FCaptionHeight)
        return;
    FCaptionHeight = h;
    updateMargins();
    update();
}

void TCaptionPanel::setCaptionIndent(int v)
{
    FCaptionIndent = v;
    update();
}

void TCaptionPanel::setCaptionTopIndent(int v)
{
    FCaptionTopIndent = v;
    update();
}

void TCaptionPanel::setCaptionColor(const QColor& c)
{
    FCaptionColor = c;
    update();
}

void TCaptionPanel::setCaptionColorTo(const QColor& c)
{
    FCaptionColorTo = c;
    update();
}

void TCaptionPanel::setCaptionGradientDirection(vcl::TGradientDirection d)
{
    FCaptionGradient = d;
    update();
}

void TCaptionPanel::setCaptionFont(const QFont& f)
{
    FCaptionFont = f;
    update();
}

void TCaptionPanel::setStatusBarVisible(bool v)
{
    FStatusVisible = v;
    updateMargins();
    update();
}

void TCaptionPanel::setStatusBarText(const QString& t)
{
    FStatusText = t;
    update();
}

void TCaptionPanel::setStatusBarBorderColor(const QColor& c)
{
    FStatusBorderColor = c;
    update();
}

void TCaptionPanel::setStatusBarBorderStyle(vcl::TBorderStyle s)
{
    FStatusBorderStyle = s;
    update();
}

void TCaptionPanel::setStatusBarColor(const QColor& c)
{
    FStatusColor = c;
    update();
}

void TCaptionPanel::setStatusBarColorTo(const QColor& c)
{
    FStatusColorTo = c;
    update();
}

void TCaptionPanel::setStatusBarGradientDirection(vcl::TGradientDirection d)
{
    FStatusGradient = d;
    update();
}

void TCaptionPanel::setStatusBarFontColor(const QColor& c)
{
    FStatusFontColor = c;
    update();
}

void TCaptionPanel::setStatusBarFont(const QFont& f)
{
    FStatusFont = f;
    update();
}

void TCaptionPanel::updateMargins()
{
    // A hidden band takes no space. With a caption 24 high and no status bar the contents start at
    // y = 24 and reach to the bottom edge.
    setContentsMargins(0, FCaptionVisible ? FCaptionHeight : 0, 0, FStatusVisible ? StatusBarHeight : 0);
    // Needed after the margins change, since the room for aligned children has just grown or
    // shrunk.
    KitAlign::arrange(this);
}

// Rewrites font tags for QTextDocument, which would read the size as an HTML step: size 9 becomes
// a style of font-size:9pt. Attributes after the size are kept. A tag in which another attribute
// comes before the size does not match and stays as it is.
QString TCaptionPanel::CaptionHtml(const QString& captionText)
{
    // The band's size attribute is a point size, not an HTML size step.
    static const QRegularExpression fontTag(QStringLiteral("<font\\s+size\\s*=\\s*\"?(\\d+)\"?([^>]*)>"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString html = captionText;
    html.replace(fontTag, QStringLiteral("<font style=\"font-size:\\1pt\"\\2>"));
    return html;
}

QSize TCaptionPanel::sizeHint() const
{
    // The band's height comes on top of the 41 pixels: with a visible band of 24 the hint is 65
    // high.
    return QSize(185, 41 + (FCaptionVisible ? FCaptionHeight : 0));
}

void TCaptionPanel::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    paintPanel(p, event->rect());
}

// Keeps one parsed document between paints and parses again only when the converted text or the
// font has changed, so the setters need not clear anything. The returned reference holds until the
// next rebuild.
const QTextDocument& TCaptionPanel::captionDocument(int textWidth)
{
    const QString html = CaptionHtml(FCaptionText);
    if (!m_captionDocument || html != m_captionDocumentHtml || FCaptionFont != m_captionDocumentFont) {
        m_captionDocument = std::make_unique<QTextDocument>();
        // Applies wherever the HTML names no font of its own, which is why a font change needs a
        // rebuild.
        m_captionDocument->setDefaultFont(FCaptionFont);
        m_captionDocument->setDocumentMargin(0);
        m_captionDocument->setHtml(html);
        m_captionDocumentHtml = html;
        m_captionDocumentFont = FCaptionFont;
    }
    // A new width alone needs a new line layout but no parsing, and an equal one needs neither.
    if (m_captionDocument->textWidth() != textWidth)
        m_captionDocument->setTextWidth(textWidth);
    return *m_captionDocument;
}

void TCaptionPanel::paintPanel(QPainter& p, const QRect& dirty)
{
    const QRect all = rect();
    // The fill is left out only if the parent's background is wanted and no valid colour is set; a
    // valid colour wins over FParentBackground.
    if (!FParentBackground || FColor.isValid())
        p.fillRect(all, FColor.isValid() ? FColor : palette().color(QPalette::Window));

    const QRect band(0, 0, width(), FCaptionHeight);
    // An empty dirty rectangle stands for painting everything. Otherwise the band is drawn only if
    // the rectangle touches it, which spares the text layout.
    if (FCaptionVisible && FCaptionHeight > 0 && (dirty.isEmpty() || dirty.intersects(band))) {
        fillGradient(p, band, FCaptionColor, FCaptionColorTo, FCaptionGradient);
        if (!FCaptionText.isEmpty()) {
            // Leaves 4 pixels free at the right: a panel 185 wide with an indent of 8 wraps at
            // 173. The lower limit of 0 matters in narrow panels, because QTextDocument takes -1
            // to mean no wrapping.
            const QTextDocument& doc = captionDocument(qMax(0, width() - FCaptionIndent - 4));
            p.save();
            // From here on coordinates count from the text's corner, so the clip below starts at
            // 0, 0 and loses the indents from its size. Long text is cut at the lower edge of the
            // band.
            p.translate(FCaptionIndent, FCaptionTopIndent);
            const QRect clip(0, 0, width() - FCaptionIndent, FCaptionHeight - FCaptionTopIndent);
            QAbstractTextDocumentLayout::PaintContext ctx;
            // This clip lets the layout pass over blocks outside it; setClipRect() is what cuts
            // off the pixels.
            ctx.clip = clip;
            // Text without a colour of its own is black, whatever the application's palette says.
            ctx.palette.setColor(QPalette::Text, vcl::clBlack);
            p.setClipRect(clip);
            doc.documentLayout()->draw(&p, ctx);
            // Takes back the shift and the clip, without which the status bar and bevel would be
            // displaced and cut off.
            p.restore();
        }
    }

    if (FStatusVisible) {
        const QRect bar(0, height() - StatusBarHeight, width(), StatusBarHeight);
        fillGradient(p, bar, FStatusColor, FStatusColorTo, FStatusGradient);
        // The single border is just a line along the bar's top edge.
        if (FStatusBorderStyle == vcl::bsSingle && FStatusBorderColor.isValid()) {
            p.setPen(FStatusBorderColor);
            p.drawLine(bar.topLeft(), bar.topRight());
        }
        if (!FStatusText.isEmpty()) {
            p.setFont(FStatusFont);
            p.setPen(FStatusFontColor.isValid() ? FStatusFontColor : vcl::clBlack);
            p.drawText(bar.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, FStatusText);
        }
    }

    // The plain text shows only while the caption band is hidden. It is centred in the contents
    // rectangle and so stays clear of the status bar.
    if (!FText.isEmpty() && !FCaptionVisible) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(contentsRect(), Qt::AlignCenter, FText);
    }

    // Drawn last, so the edge lies over the bands. Raised is light at the top and left and dark at
    // the bottom and right, lowered the reverse; the second pair of lines also covers the top
    // right and bottom left corners.
    if (FBevelOuter == vcl::bvRaised || FBevelOuter == vcl::bvLowered) {
        const QColor light = vcl::clWhite;
        const QColor dark = vcl::clBtnShadow;
        const QColor tl = FBevelOuter == vcl::bvRaised ? light : dark;
        const QColor br = FBevelOuter == vcl::bvRaised ? dark : light;
        p.setPen(tl);
        p.drawLine(0, 0, width() - 1, 0);
        p.drawLine(0, 0, 0, height() - 1);
        p.setPen(br);
        p.drawLine(width() - 1, 0, width() - 1, height() - 1);
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
}

void TCaptionPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Aligned children take their width or height from the panel, so each new size means placing
    // them again.
    KitAlign::arrange(this);
}

bool TCaptionPanel::event(QEvent* event)
{
    // The base class handles the event first; its result is returned unchanged, whether or not
    // children are arranged.
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded ||
        event->type() == QEvent::ChildRemoved)
        KitAlign::arrange(this);
    return result;
}

// ---------------------------------------------------------------------------------------------

namespace KitAlign {

void arrange(QWidget* parent)
{
    // A parent with a QLayout is left alone, as the two would compete for the children's geometry.
    if (!parent || parent->layout())
        return;
    QRect room = parent->contentsRect();
    QWidget* client = nullptr;
    // A copy of the list, so the loops keep to the same children even if moving one makes a
    // handler change the parent's list.
    const auto kids = parent->children();
    // Hidden only because they were created after the parent was shown still take their place;
    // controls hidden on purpose do not.
    auto skipped = [](const QWidget* w) {
        return w->isWindow() || (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide));
    };
    auto alignOf = [](QObject* o) -> int {
        // Read by name, so any widget with such a property can take part without a common base
        // class. One without it counts as alNone and is not moved.
        const QVariant v = o->property("Align");
        return v.isValid() ? v.toInt() : int(vcl::alNone);
    };
    // VCL order: top, bottom, left, right, then the client.
    for (int pass : {int(vcl::alTop), int(vcl::alBottom), int(vcl::alLeft), int(vcl::alRight)}) {
        // Children with the same Align are placed in list order, the first one nearest the edge.
        // raise() and lower() change that order in Qt.
        for (QObject* o : kids) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || skipped(w) || alignOf(w) != pass)
                continue;
            QRect g = w->geometry();
            switch (pass) {
            case vcl::alTop:
                // Takes the full width and keeps its height: in a room of 300 x 200 a child 28
                // high gets y 0 to 27, and the room then starts at 28.
                g = QRect(room.left(), room.top(), room.width(), g.height());
                room.setTop(room.top() + g.height());
                break;
            case vcl::alBottom:
                // QRect::bottom() is the last row inside, hence the + 1. In a room with rows 0 to
                // 199 a child 20 high starts at 180, and the room's new bottom is 179.
                g = QRect(room.left(), room.bottom() + 1 - g.height(), room.width(), g.height());
                room.setBottom(room.bottom() - g.height());
                break;
            case vcl::alLeft:
                // Left and right children come after top and bottom ones, so their height is only
                // what those have left.
                g = QRect(room.left(), room.top(), g.width(), room.height());
                room.setLeft(room.left() + g.width());
                break;
            case vcl::alRight:
                // right() is the last column inside, as with bottom(): for columns 0 to 299 and a
                // width of 50 the child starts at 250 and the room ends at 249.
                g = QRect(room.right() + 1 - g.width(), room.top(), g.width(), room.height());
                room.setRight(room.right() - g.width());
                break;
            default:
                break;
            }
            if (w->geometry() != g)
                w->setGeometry(g);
        }
    }
    for (QObject* o : kids) {
        auto* w = qobject_cast<QWidget*>(o);
        // Only the first client child gets the remaining room; further ones keep their geometry.
        if (w && !skipped(w) && alignOf(w) == vcl::alClient) {
            client = w;
            break;
        }
    }
    if (client && client->geometry() != room)
        client->setGeometry(room);
}

// Posts the request instead of arranging at once, so it is handled when the event loop next runs.
// It works for a parent that answers LayoutRequest by arranging, as TCaptionPanel::event() does; a
// null widget or one without a parent is ignored.
void requestArrange(QWidget* w)
{
    if (w && w->parentWidget())
        QApplication::postEvent(w->parentWidget(), new QEvent(QEvent::LayoutRequest));
}

} // namespace KitAlign
