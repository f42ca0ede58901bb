/*
 * Fills and paints the header band of the panel. The setters only store a source or an index and
 * request a repaint; the paint event then draws the panel, loads a pending image into the child
 * label and sets the band height. FChangeImage links the two sides: a new index sets it and a
 * finished load clears it. Headline and text take another path, straight into the caption.
 */
#include "JEL/kit/JELInfoPanel.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

TJELInfoPanel::TJELInfoPanel(QWidget* parent) : TCaptionPanel(parent)
{
    FHeaderImageIndex = -1;
    // The panel is the label's Qt parent and deletes it, so the destructor has nothing to free.
    FHeaderImage = new QLabel(this);
    FHeaderImage->setObjectName(QStringLiteral("HeaderImage"));
    FHeaderImage->setGeometry(4, 4, 48, 48);
    FHeaderImage->setScaledContents(true);                    // stretched to 48 x 48
    FHeaderImage->setAttribute(Qt::WA_TranslucentBackground); // transparent over the band
    FHeaderImage->setAutoFillBackground(false);
    FHeaderImage->setAccessibleName(QString());
    FHeaderPicture = QPixmap();
    FHeaderBitmap = QPixmap();
    setBevelOuter(vcl::bvNone);
    setCaptionColor(vcl::clWhite);
    setCaptionHeight(60);
    // The image ends at 4 + 48 = 52 pixels, so an indent of 60 keeps the caption text 8 pixels
    // clear of it.
    setCaptionIndent(60);
    setCaptionTopIndent(10);
    setCaptionVisible(true);
    // Must follow setCaptionHeight(60): this nominal height is what adjustBandHeight builds on.
    FHeaderHeight = CaptionHeight();
    setColor(vcl::fromTColor(16119285));
    setStatusBarBorderColor(vcl::fromTColor(14803425));
    setStatusBarBorderStyle(vcl::bsSingle);
    setStatusBarColor(vcl::fromTColor(16579578));
    setDoubleBuffered(true);
    setUIStyle(vcl::tsCustom);
}

TJELInfoPanel::~TJELInfoPanel() = default;

void TJELInfoPanel::setHeaderImageCollection(TImageCollection* collection)
{
    FHeaderImageCollection = collection;
    update();
}

void TJELInfoPanel::setHeaderImages(TCustomImageList* list)
{
    FHeaderImages = list;
    update();
}

void TJELInfoPanel::setHeaderImageIndex(int index)
{
    if (index == FHeaderImageIndex)
        return;
    FChangeImage = true;
    FHeaderImageIndex = index;
    update();
}

QPixmap TJELInfoPanel::HeaderPicture() const
{
    if (FHeaderImageCollection)
        return FHeaderPicture;
    return FHeaderImage->pixmap();
}

void TJELInfoPanel::setHeaderPicture(const QPixmap& picture)
{
    if (FHeaderImageCollection)
        return;
    FHeaderImage->setPixmap(picture);
}

void TJELInfoPanel::setHeadline(const QString& text)
{
    FHeadline = text;
    // Both setters rebuild the whole caption from the two stored parts, so they can be called in
    // either order. The closing tags differ only in letter case.
    setCaptionText(OpeningTag + FHeadline + HeadlineClosingTag + FHeadtext);
}

void TJELInfoPanel::setHeadtext(const QString& text)
{
    FHeadtext = text;
    setCaptionText(OpeningTag + FHeadline + HeadtextClosingTag + FHeadtext);
}

void TJELInfoPanel::paintEvent(QPaintEvent* event)
{
    {
        // The painter ends with this block, before the label and the caption height are changed
        // below.
        QPainter p(this);
        paintPanel(p, event->rect());
    }
    loadHeaderImage();
    adjustBandHeight();
}

void TJELInfoPanel::loadHeaderImage()
{
    // A collection takes precedence over the image list while the index is 0 or higher. With such
    // an index and neither source, no branch runs and FChangeImage stays set, so a source assigned
    // later is loaded at the next paint.
    if (FHeaderImageCollection && FHeaderImageIndex >= 0) {
        if (!FChangeImage)
            return;
        // Scaled once, to the child's size at this moment; an index without a source shows nothing.
        const QPixmap scaled = FHeaderImageCollection->pixmap(FHeaderImageIndex, FHeaderImage->size());
        FChangeImage = false;
        FHeaderImage->setPixmap(scaled);
        return;
    }
    if (FHeaderImages && FHeaderImageIndex >= 0 && FChangeImage) {
        // Drawn at the list's own image size; the label stretches it to its 48 x 48.
        QPixmap bitmap(FHeaderImages->size());
        // A new QPixmap has undefined content, so it is cleared before the image is drawn over it.
        bitmap.fill(Qt::transparent);
        {
            QPainter bp(&bitmap);
            FHeaderImages->draw(bp, 0, 0, FHeaderImageIndex);
        }
        FHeaderBitmap = bitmap;
        FHeaderImage->setPixmap(FHeaderBitmap);
        FChangeImage = false;
    } else if (FHeaderImageIndex < 0 && FChangeImage) {
        FHeaderImage->setPixmap(QPixmap());
        FHeaderImage->clear();
        FChangeImage = false;
    }
}

void TJELInfoPanel::adjustBandHeight()
{
    // The outermost form that holds the panel; a form is scaled unless it says otherwise through
    // its "Scaled" property. A panel that is a window of its own lies outside any form.
    QWidget* form = window();
    if (!form || form == this)
        return;
    // A form without the property gives an invalid QVariant and counts as scaled; only an existing
    // value that reads as false stops here.
    const QVariant scaled = form->property("Scaled");
    if (scaled.isValid() && !scaled.toBool())
        return;
    // Starts from the nominal height, not the current one, so repeated paints do not add up: 60
    // gives 61 each time.
    setCaptionHeight(FHeaderHeight + 1);
}
