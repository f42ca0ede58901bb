#pragma once

// Image sources of the kit: a collection of named images (drawn from SVG files or resources at any
// size) and image lists that hand out images of one fixed size by index.

#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <memory>

class QPainter;
class QSvgRenderer;

// Named images in their source form. An SVG source is drawn at the size asked for; a raster source
// is scaled to it.
class TImageCollection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool SmoothScaling READ SmoothScaling WRITE setSmoothScaling)

public:
    explicit TImageCollection(QObject* parent = nullptr);
    ~TImageCollection() override;

    // Adds an image drawn from an SVG file or resource (":/..."); answers its index. A source that
    // cannot be read still takes its index and draws nothing.
    int add(const QString& name, const QString& svgPath);
    // Adds an image from a raster picture.
    int addImage(const QString& name, const QImage& image);
    void clear();

    int count() const { return int(FItems.size()); }
    QString name(int index) const;
    int indexOf(const QString& name) const; // -1 when absent; case-insensitive
    // True when the index is valid and the item has a source that can be drawn.
    bool hasSource(int index) const;

    // The image scaled to exactly size; a null pixmap for an index without a source.
    virtual QPixmap pixmap(int index, const QSize& size) const;
    // The image as an icon of 16, 24, 32 and 48 pixels, each drawn when it is first asked for; an
    // icon of the collection draws nothing once the collection is gone.
    QIcon icon(int index) const;

    // Interpolation used when a raster source is scaled (smooth by default).
    bool SmoothScaling() const { return FSmooth; }
    void setSmoothScaling(bool v) { FSmooth = v; }

Q_SIGNALS:
    void changed();

private:
    struct Item
    {
        QString name;
        std::shared_ptr<QSvgRenderer> svg;
        QImage image;
    };
    QList<Item> FItems;
    bool FSmooth = true;
};

// The common base of image lists: images of one size, by index.
class TCustomImageList : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int Width READ Width WRITE setWidth)
    Q_PROPERTY(int Height READ Height WRITE setHeight)

public:
    explicit TCustomImageList(QObject* parent = nullptr);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void setWidth(int w);
    void setHeight(int h);
    QSize size() const { return QSize(FWidth, FHeight); }

    virtual int count() const = 0;
    // The image at index, Width x Height; a null pixmap for an index the list does not hold.
    virtual QPixmap pixmap(int index) const = 0;
    // The image as an icon of 16, 24, 32 and 48 pixels, each drawn when it is first asked for; an
    // icon of the collection draws nothing once the collection is gone.
    QIcon icon(int index) const;
    // Draws the image at index with its top-left corner at (x, y); draws nothing for an index the
    // list does not hold.
    virtual void draw(QPainter& painter, int x, int y, int index) const;

Q_SIGNALS:
    void changed();

private:
    int FWidth = 16;
    int FHeight = 16;
};

// An image list whose images come from a collection, drawn at the list's size.
class TVirtualImageList : public TCustomImageList
{
    Q_OBJECT

public:
    explicit TVirtualImageList(QObject* parent = nullptr);

    TImageCollection* ImageCollection() const { return FCollection; }
    void setImageCollection(TImageCollection* collection);

    // Appends the collection's image (by index or name); answers the list index.
    int add(int collectionIndex);
    int add(const QString& name);
    void clear();

    int count() const override { return int(FIndexes.size()); }
    int collectionIndex(int index) const; // -1 when out of range
    QPixmap pixmap(int index) const override;

private:
    TImageCollection* FCollection = nullptr;
    QList<int> FIndexes;
};

// An image list holding its own pictures.
class TImageList : public TCustomImageList
{
    Q_OBJECT

public:
    explicit TImageList(QObject* parent = nullptr);

    int add(const QPixmap& pixmap); // scaled to the list's size
    void clear();
    int count() const override { return int(FImages.size()); }
    QPixmap pixmap(int index) const override;

private:
    QList<QPixmap> FImages;
};
