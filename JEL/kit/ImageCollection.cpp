/*
 * Keeps pictures by index and hands them out as pixmaps, icons or direct drawing. TImageCollection
 * holds the sources, SVG renderers or raster images, and renders them at the size requested; its
 * icons put that work off through an icon engine that remembers the sizes it has drawn. The image
 * lists work at one size instead: TVirtualImageList stores only indexes into a collection and
 * forwards requests to it, while TImageList keeps scaled pixmaps of its own. Their common base
 * builds icon() and draw() on the virtual pixmap().
 */
#include "JEL/kit/ImageCollection.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <map>
#include <utility>

TImageCollection::TImageCollection(QObject* parent) : QObject(parent) {}

TImageCollection::~TImageCollection() = default;

int TImageCollection::add(const QString& name, const QString& svgPath)
{
    Item item;
    item.name = name;
    auto renderer = std::make_shared<QSvgRenderer>(svgPath);
    // An unreadable source leaves svg null, which is how hasSource() later tells that there is
    // nothing to draw.
    if (renderer->isValid())
        item.svg = std::move(renderer);
    FItems.append(std::move(item));
    Q_EMIT changed();
    return int(FItems.size()) - 1;
}

int TImageCollection::addImage(const QString& name, const QImage& image)
{
    FItems.append(Item{name, nullptr, image});
    Q_EMIT changed();
    return int(FItems.size()) - 1;
}

void TImageCollection::clear()
{
    FItems.clear();
    Q_EMIT changed();
}

QString TImageCollection::name(int index) const
{
    return index >= 0 && index < FItems.size() ? FItems[index].name : QString();
}

int TImageCollection::indexOf(const QString& name) const
{
    // With duplicate names the lowest index wins.
    for (int i = 0; i < FItems.size(); ++i)
        if (FItems[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TImageCollection::hasSource(int index) const
{
    if (index < 0 || index >= FItems.size())
        return false;
    return FItems[index].svg || !FItems[index].image.isNull();
}

QPixmap TImageCollection::pixmap(int index, const QSize& size) const
{
    // isEmpty() is true as soon as one side is zero or negative, so 16 x 0 gives a null pixmap
    // too.
    if (!hasSource(index) || size.isEmpty())
        return QPixmap();
    const Item& item = FItems[index];
    if (item.svg) {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents; without the fill, the parts the SVG leaves
        // uncovered would show garbage.
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, FSmooth);
        p.setRenderHint(QPainter::SmoothPixmapTransform, FSmooth);
        item.svg->render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
        p.end();
        return QPixmap::fromImage(img);
    }
    // The aspect ratio is given up to meet the size exactly: a 32 x 32 picture asked for at 16 x
    // 24 comes out 16 x 24, stretched.
    return QPixmap::fromImage(item.image.scaled(size, Qt::IgnoreAspectRatio,
                                                FSmooth ? Qt::SmoothTransformation : Qt::FastTransformation));
}

namespace {

// Draws an image of a collection at the size asked for, when it is asked for: a window icon that no
// one shows costs nothing at start.
class CollectionIconEngine : public QIconEngine
{
public:
    CollectionIconEngine(const TImageCollection* collection, int index)
        : m_collection(collection), m_index(index)
    {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        // The size alone is the cache key. The State is ignored, and the disabled look is derived
        // from the cached normal pixmap at each request rather than stored.
        const auto key = std::make_pair(size.width(), size.height());
        auto cached = m_pixmaps.find(key);
        if (cached == m_pixmaps.end()) {
            // The QPointer turns null when the collection is destroyed, so a size not drawn before
            // then becomes a null pixmap.
            cached = m_pixmaps.emplace(key, m_collection ? m_collection->pixmap(m_index, size) : QPixmap()).first;
        }
        if (mode == QIcon::Disabled && !cached->second.isNull()) {
            QStyleOption option;
            return QApplication::style()->generatedIconPixmap(mode, cached->second, &option);
        }
        return cached->second;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // These sizes are only what the icon advertises; pixmap() draws other sizes as well, such
        // as 20 x 20.
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
    }

    QIconEngine* clone() const override { return new CollectionIconEngine(m_collection, m_index); }
    QString key() const override { return QStringLiteral("TImageCollection"); }

private:
    QPointer<const TImageCollection> m_collection;
    int m_index;
    std::map<std::pair<int, int>, QPixmap> m_pixmaps;
};

} // namespace

QIcon TImageCollection::icon(int index) const
{
    if (!hasSource(index))
        return QIcon();
    // QIcon takes ownership of the engine. Nothing is rendered until the icon is asked for a
    // pixmap or painted.
    return QIcon(new CollectionIconEngine(this, index));
}

// ---------------------------------------------------------------------------------------------

TCustomImageList::TCustomImageList(QObject* parent) : QObject(parent) {}

void TCustomImageList::setWidth(int w)
{
    if (w > 0 && w != FWidth) {
        FWidth = w;
        Q_EMIT changed();
    }
}

void TCustomImageList::setHeight(int h)
{
    if (h > 0 && h != FHeight) {
        FHeight = h;
        Q_EMIT changed();
    }
}

QIcon TCustomImageList::icon(int index) const
{
    // The icon holds this one pixmap, taken now at the list's size; later changes to the list do
    // not reach it.
    const QPixmap pm = pixmap(index);
    return pm.isNull() ? QIcon() : QIcon(pm);
}

void TCustomImageList::draw(QPainter& painter, int x, int y, int index) const
{
    const QPixmap pm = pixmap(index);
    if (!pm.isNull())
        painter.drawPixmap(x, y, pm);
}

// ---------------------------------------------------------------------------------------------

TVirtualImageList::TVirtualImageList(QObject* parent) : TCustomImageList(parent) {}

void TVirtualImageList::setImageCollection(TImageCollection* collection)
{
    if (collection == FCollection)
        return;
    // The stored indexes are kept and from now on point into the new collection.
    FCollection = collection;
    Q_EMIT changed();
}

int TVirtualImageList::add(int collectionIndex)
{
    FIndexes.append(collectionIndex);
    Q_EMIT changed();
    return int(FIndexes.size()) - 1;
}

int TVirtualImageList::add(const QString& name)
{
    // The name is resolved once, here. An unknown name or an unset collection stores -1, which
    // still takes a list position, so later entries keep their expected indexes; pixmap() then
    // answers null for it.
    return add(FCollection ? FCollection->indexOf(name) : -1);
}

void TVirtualImageList::clear()
{
    FIndexes.clear();
    Q_EMIT changed();
}

int TVirtualImageList::collectionIndex(int index) const
{
    return index >= 0 && index < FIndexes.size() ? FIndexes[index] : -1;
}

QPixmap TVirtualImageList::pixmap(int index) const
{
    if (!FCollection)
        return QPixmap();
    return FCollection->pixmap(collectionIndex(index), size());
}

// ---------------------------------------------------------------------------------------------

TImageList::TImageList(QObject* parent) : TCustomImageList(parent) {}

int TImageList::add(const QPixmap& pixmap)
{
    // Scaling happens only here, with the size valid at this moment, so set Width and Height
    // before adding. A null pixmap is stored as it is and holds its index.
    FImages.append(pixmap.isNull() ? pixmap
                                   : pixmap.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    Q_EMIT changed();
    return int(FImages.size()) - 1;
}

void TImageList::clear()
{
    FImages.clear();
    Q_EMIT changed();
}

QPixmap TImageList::pixmap(int index) const
{
    return index >= 0 && index < FImages.size() ? FImages[index] : QPixmap();
}
