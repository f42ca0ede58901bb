#pragma once

// TJELInfoPanel: a panel with a white header band at its top: a 48 x 48 image at the left of the
// band, and to its right a bold headline with an optional line of text under it. The band is the
// panel's caption; child widgets (in a layout or docked) are placed below it.

#include "JEL/kit/CaptionPanel.h"
#include "JEL/kit/ImageCollection.h"
#include "JEL/kit/JELGlobal.h"

#include <QPixmap>
#include <QPointer>

#include <memory>

class QLabel;

class TJELInfoPanel : public TCaptionPanel, public TJELTagOwner
{
    Q_OBJECT
    Q_PROPERTY(int HeaderHeight READ HeaderHeight WRITE setHeaderHeight)
    Q_PROPERTY(
        TImageCollection* HeaderImageCollection READ HeaderImageCollection WRITE setHeaderImageCollection)
    Q_PROPERTY(QPixmap HeaderPicture READ HeaderPicture WRITE setHeaderPicture)
    Q_PROPERTY(QString Headline READ Headline WRITE setHeadline)
    Q_PROPERTY(QString Headtext READ Headtext WRITE setHeadtext)
    Q_PROPERTY(TCustomImageList* HeaderImages READ HeaderImages WRITE setHeaderImages)
    Q_PROPERTY(int HeaderImageIndex READ HeaderImageIndex WRITE setHeaderImageIndex)
    JEL_TAGS_PROPERTIES

public:
    static inline const QString OpeningTag = QStringLiteral("<b><font size=\"14\">");
    static inline const QString HeadlineClosingTag = QStringLiteral("</font></b><br>");
    static inline const QString HeadtextClosingTag = QStringLiteral("</FONT></b><br>");

    explicit TJELInfoPanel(QWidget* parent = nullptr);
    ~TJELInfoPanel() override;

    // Nominal band height; on a scaled form the band is drawn one pixel higher.
    int HeaderHeight() const { return FHeaderHeight; }
    void setHeaderHeight(int h) { FHeaderHeight = h; }

    // The image sources; a new source shows with the next change of HeaderImageIndex. Not owned.
    TImageCollection* HeaderImageCollection() const { return FHeaderImageCollection; }
    void setHeaderImageCollection(TImageCollection* collection);
    TCustomImageList* HeaderImages() const { return FHeaderImages; }
    void setHeaderImages(TCustomImageList* list);
    int HeaderImageIndex() const { return FHeaderImageIndex; }
    // A new index marks the image for loading at the next paint; the same index does nothing.
    void setHeaderImageIndex(int index);

    // While a collection is assigned: reads an empty picture and ignores writes. Otherwise the
    // picture shown in the band.
    QPixmap HeaderPicture() const;
    void setHeaderPicture(const QPixmap& picture);

    QString Headline() const { return FHeadline; }
    void setHeadline(const QString& text);
    QString Headtext() const { return FHeadtext; }
    void setHeadtext(const QString& text);

    // The child that shows the header image (48 x 48 at 4, 4).
    QLabel* HeaderImageWidget() const { return FHeaderImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadHeaderImage();
    void adjustBandHeight();

    int FHeaderHeight = 0;
    QPixmap FHeaderPicture;
    QPointer<TCustomImageList> FHeaderImages;
    int FHeaderImageIndex = -1;
    QPixmap FHeaderBitmap;
    QLabel* FHeaderImage = nullptr;
    QString FHeadline;
    QString FHeadtext;
    bool FChangeImage = false;
    QPointer<TImageCollection> FHeaderImageCollection;
};
