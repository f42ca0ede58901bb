// Widget tests of the kit: tag records, header panel, buttons and panels (offscreen).

#include "JEL/kit/JELButton.h"
#include "JEL/kit/JELGlobal.h"
#include "JEL/kit/JELInfoPanel.h"
#include "JEL/kit/JELPanel.h"
#include "JEL/kit/JELToolButton.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Tag records

class OtherPersistent : public TPersistent
{
public:
    // Assign puts this name into the message of the EConvertError it throws, which is how
    // AssignFromAnotherKindRaisesAndKeepsValues tells the source apart from the target.
    QString ClassName() const override { return QStringLiteral("TOther"); }
};

// Derives the number and text fields from i, so a copied record shows where it came from. For i =
// 7 the record holds 7, 7 << 33, true, 7.5 and "tag 7".
void fill(TJELTags& t, int i)
{
    t.setInt32(i);
    // The cast has to come before the shift, because shifting a 32-bit int by 33 is undefined. The
    // low 32 bits of the result are zero, so a store that cut the value to 32 bits would read back
    // 0.
    t.setInt64(qint64(i) << 33);
    t.setBool(true);
    t.setFloat(i + 0.5);
    t.setText(QStringLiteral("tag %1").arg(i));
}

// Uses EXPECT rather than ASSERT throughout, so one wrong field does not hide the others in the
// report.
void expectTags(const TJELTags& t, qint32 i32, qint64 i64, bool b, double f, const QString& s)
{
    EXPECT_EQ(t.Int32(), i32);
    EXPECT_EQ(t.Int64(), i64);
    EXPECT_EQ(t.Bool(), b);
    EXPECT_DOUBLE_EQ(t.Float(), f);
    EXPECT_EQ(t.Text(), s);
}

TEST(KitTags, NewRecordIsEmpty)
{
    TJELTags t;
    expectTags(t, 0, 0, false, 0.0, QString());
    EXPECT_TRUE(t.IsEmpty());
}

// The writer takes a pointer but copies the values behind it: the two controls keep separate
// records, and a later change to a's text does not reach b.
TEST(KitTags, ControlWriterCopiesIntoItsOwnRecord)
{
    TJELToolbutton a;
    TJELInfoPanel b;
    fill(*a.JELTags(), 7);
    b.setJELTags(a.JELTags());
    EXPECT_NE(a.JELTags(), b.JELTags());
    expectTags(*b.JELTags(), 7, qint64(7) << 33, true, 7.5, QStringLiteral("tag 7"));
    a.JELTags()->setText(QStringLiteral("changed"));
    EXPECT_EQ(b.JELTags()->Text(), QStringLiteral("tag 7"));

    // Writing a control's own record leaves it as it is.
    b.setJELTags(b.JELTags());
    expectTags(*b.JELTags(), 7, qint64(7) << 33, true, 7.5, QStringLiteral("tag 7"));
}

TEST(KitTags, EveryKitControlStoresItsTagValuesWithTheForm)
{
    TJELInfoPanel infoPanel;
    TJELToolPanel toolPanel;
    TJELPanel panel;
    TJELToolbutton tool;
    TJELDBToolbutton db;
    TJELButton button;
    // The record pointers are taken before any property is written. Checking through them
    // afterwards proves that the writes land in the control's existing record and do not replace
    // it.
    const std::pair<QWidget*, TJELTags*> controls[] = {{&infoPanel, infoPanel.JELTags()},
                                                       {&toolPanel, toolPanel.JELTags()},
                                                       {&panel, panel.JELTags()},
                                                       {&tool, tool.JELTags()},
                                                       {&db, db.JELTags()},
                                                       {&button, button.JELTags()}};
    for (const auto& [control, tags] : controls) {
        const char* className = control->metaObject()->className();
        const QMetaObject* meta = control->metaObject();
        // These five flat properties carry the record into a form file, so each needs to be both
        // designable and stored.
        for (const char* name :
             {"JELTagsInt32", "JELTagsInt64", "JELTagsBool", "JELTagsFloat", "JELTagsText"}) {
            const int index = meta->indexOfProperty(name);
            // ASSERT, because property(-1) further down would yield an invalid property and the
            // messages would mislead.
            ASSERT_GE(index, 0) << className << " " << name;
            EXPECT_TRUE(meta->property(index).isDesignable()) << className << " " << name;
            EXPECT_TRUE(meta->property(index).isStored()) << className << " " << name;
        }
        ASSERT_TRUE(control->setProperty("JELTagsInt32", -4));
        // 1 << 35 does not fit in 32 bits, so a narrowing on the way through the property system
        // would show. The explicit qint64 keeps the variant's type the same on each platform.
        ASSERT_TRUE(control->setProperty("JELTagsInt64", QVariant::fromValue(qint64(1) << 35)));
        ASSERT_TRUE(control->setProperty("JELTagsBool", true));
        ASSERT_TRUE(control->setProperty("JELTagsFloat", 0.5));
        ASSERT_TRUE(control->setProperty("JELTagsText", QStringLiteral("Etikett")));
        expectTags(*tags, -4, qint64(1) << 35, true, 0.5, QStringLiteral("Etikett"));
        // The record is also readable as a whole, and that property hands out the control's own
        // object, not a copy.
        EXPECT_EQ(control->property("JELTags").value<TJELTags*>(), tags) << className;
    }
}

// A null source is refused with the same exception as a source of a foreign class. The check of t
// afterwards shows that a failed Assign leaves all five fields at their values from fill(t, 3).
TEST(KitTags, AssignFromAnotherKindRaisesAndKeepsValues)
{
    TJELTags t;
    fill(t, 3);
    OtherPersistent other;
    EXPECT_THROW(t.Assign(&other), EConvertError);
    EXPECT_THROW(t.Assign(nullptr), EConvertError);
    TJELPanel panel;
    EXPECT_THROW(panel.setJELTags(nullptr), EConvertError);
    expectTags(t, 3, qint64(3) << 33, true, 3.5, QStringLiteral("tag 3"));
    // A missing exception is already reported by the EXPECT_THROW above; this second attempt
    // exists to read the message, which has to name both the source and the target class.
    try {
        t.Assign(&other);
    } catch (const EConvertError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("TOther")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("TJELTags")));
    }
}

TEST(KitTags, EnumerationsHaveTheirOrdinalsAndNames)
{
    const QMetaEnum lines = QMetaEnum::fromType<JELGlobal::TJELBorderLine>();
    // The position in this array is the expected ordinal, so the order matters: "blLeft" stands at
    // index 4 and has to have the value 4.
    const char* names[] = {"blNone", "blFrame", "blTop",       "blBottom",
                           "blLeft", "blRight", "blLeftRight", "blTopBottom"};
    ASSERT_EQ(lines.keyCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(lines.keyToValue(names[i]), i) << names[i];
    const QMetaEnum roles = QMetaEnum::fromType<JELGlobal::TJELPanelBtn>();
    EXPECT_EQ(roles.keyCount(), 9);
    EXPECT_EQ(roles.keyToValue("pbRefresh"), 8);

    // Stored by name: the property system writes and reads the name.
    TJELToolbutton b;
    // Writing a string works because the enumeration is registered with the meta-object system,
    // which looks the key up. Renaming an enumerator would therefore break forms that store the
    // old name.
    ASSERT_TRUE(b.setProperty("BorderLines", QStringLiteral("blLeft")));
    EXPECT_EQ(b.BorderLines(), blLeft);
    EXPECT_EQ(int(b.BorderLines()), 4);
}

// ---------------------------------------------------------------------------------------------
// Header panel

// A collection that counts how often an image is drawn from it.
class CountingCollection : public TImageCollection
{
public:
    QPixmap pixmap(int index, const QSize& size) const override
    {
        // Counts the request first and then leaves the work to the base class, so the panel under
        // test still gets a real image.
        ++calls;
        lastSize = size;
        return TImageCollection::pixmap(index, size);
    }
    // Mutable because pixmap() is const in the base class and the counters have to change inside
    // it.
    mutable int calls = 0;
    mutable QSize lastSize;
};

// The list's counterpart to CountingCollection: here the drawing call is counted, since the panel
// gets a list image by having the list paint it.
class CountingList : public TImageList
{
public:
    void draw(QPainter& painter, int x, int y, int index) const override
    {
        ++calls;
        TImageList::draw(painter, x, y, index);
    }
    mutable int calls = 0;
};

// One uniform colour, so a single pixel identifies the image even after it has been scaled from 16
// to 48 pixels.
QImage solid(const QColor& c, int size = 16)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// Gives an invalid colour for an empty label. That equals none of the colours the tests expect, so
// a missing image fails the comparison instead of reading a pixel that does not exist.
QColor centreOf(const QLabel* label)
{
    const QImage img = label->pixmap().toImage();
    return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
}

// A form (window) holding a header panel; the panel is painted through grab().
struct KitHeaderPanel : ::testing::Test
{
    QWidget form;
    // A child of form, which deletes it; the fixture needs no delete of its own.
    TJELInfoPanel* panel = new TJELInfoPanel(&form);
    CountingCollection collection;
    CountingList list;

    // The four colours differ, so the colour shown tells both the source and the index: red and
    // green are 0 and 1 of the collection, blue and yellow are 0 and 1 of the list.
    void SetUp() override
    {
        form.resize(503, 383);
        panel->setGeometry(0, 0, 503, 383);
        collection.addImage(QStringLiteral("red"), solid(Qt::red));
        collection.addImage(QStringLiteral("green"), solid(Qt::green));
        list.add(QPixmap::fromImage(solid(Qt::blue)));
        list.add(QPixmap::fromImage(solid(Qt::yellow)));
    }
    // Grabbing runs the paint code without a visible window. The panel does part of its work while
    // painting, such as adjusting the band height, so tests call this after a change and before
    // they check the result.
    void paint() { (void)panel->grab(); }
    QColor shown() const { return centreOf(panel->HeaderImageWidget()); }
};

TEST_F(KitHeaderPanel, NewPanelHasItsBandAndAnEmptyImage)
{
    TJELInfoPanel p;
    EXPECT_TRUE(p.CaptionVisible());
    EXPECT_EQ(p.CaptionColor(), vcl::clWhite);
    EXPECT_EQ(p.CaptionHeight(), 60);
    EXPECT_EQ(p.HeaderHeight(), 60);
    EXPECT_EQ(p.CaptionIndent(), 60);
    EXPECT_EQ(p.CaptionTopIndent(), 10);
    EXPECT_EQ(p.HeaderImageIndex(), -1);
    EXPECT_EQ(p.Color(), vcl::fromTColor(16119285));
    EXPECT_EQ(p.BevelOuter(), vcl::bvNone);
    EXPECT_EQ(p.StatusBarBorderColor(), vcl::fromTColor(14803425));
    EXPECT_EQ(p.StatusBarBorderStyle(), vcl::bsSingle);
    EXPECT_EQ(p.StatusBarColor(), vcl::fromTColor(16579578));
    EXPECT_EQ(p.UIStyle(), vcl::tsCustom);
    EXPECT_EQ(p.HeaderImageWidget()->geometry(), QRect(4, 4, 48, 48));
    EXPECT_TRUE(p.HeaderImageWidget()->pixmap().isNull());
    EXPECT_EQ(p.contentsMargins().top(), 60); // children are placed below the band
}

// Each setter rebuilds the whole caption from the stored headline and head text. The two differ in
// the case of the closing font tag: setHeadline writes it in lower case, setHeadtext in upper
// case. These strings are compared exactly, so the difference is part of the behaviour.
TEST_F(KitHeaderPanel, CaptionTextShowsWhichSetterRanLast)
{
    panel->setHeadline(QStringLiteral("A"));
    EXPECT_EQ(panel->CaptionText(), QStringLiteral("<b><font size=\"14\">A</font></b><br>"));
    panel->setHeadtext(QStringLiteral("B"));
    EXPECT_EQ(panel->CaptionText(), QStringLiteral("<b><font size=\"14\">A</FONT></b><br>B"));
    panel->setHeadline(QStringLiteral("A"));
    EXPECT_EQ(panel->CaptionText(), QStringLiteral("<b><font size=\"14\">A</font></b><br>B"));
    // Text written directly is replaced at the next change.
    panel->setCaptionText(QStringLiteral("direct"));
    // An empty head text is still a change from "B", so the caption is rebuilt, the headline
    // returns from its stored value and nothing follows the line break.
    panel->setHeadtext(QString());
    EXPECT_EQ(panel->CaptionText(), QStringLiteral("<b><font size=\"14\">A</FONT></b><br>"));
}

TEST_F(KitHeaderPanel, CollectionImageLoadsOncePerIndexChange)
{
    panel->setHeaderImageCollection(&collection);
    paint();
    EXPECT_EQ(collection.calls, 0); // a new collection alone loads nothing
    panel->setHeaderImageIndex(0);
    paint();
    paint();
    // Two paints but one request: the second paint has to reuse the image already in the label.
    EXPECT_EQ(collection.calls, 1);
    // The collection is asked for the size of the image label, 48 x 48, not for the 16 x 16 of the
    // stored picture.
    EXPECT_EQ(collection.lastSize, QSize(48, 48));
    EXPECT_EQ(shown(), QColor(Qt::red));

    panel->setHeaderImageIndex(0); // same index: nothing
    paint();
    EXPECT_EQ(collection.calls, 1);

    panel->setHeaderImageIndex(1);
    paint();
    EXPECT_EQ(collection.calls, 2);
    EXPECT_EQ(shown(), QColor(Qt::green));

    panel->setHeaderImageIndex(-1);
    paint();
    EXPECT_TRUE(panel->HeaderImageWidget()->pixmap().isNull());

    // The collection holds indexes 0 and 1, so 5 lies outside it.
    panel->setHeaderImageIndex(5); // no source: empty, no failure
    paint();
    EXPECT_TRUE(panel->HeaderImageWidget()->pixmap().isNull());
}

// An index change stays pending until a source exists, and the first source assigned uses it up.
// Once it is used up, exchanging the list changes nothing on screen until the index changes again.
TEST_F(KitHeaderPanel, ImageListShowsOnlyWithTheNextIndexChange)
{
    panel->setHeaderImageIndex(1); // neither list nor collection: stays pending
    paint();
    panel->setHeaderImages(&list);
    paint();
    EXPECT_EQ(list.calls, 1); // the pending change is taken up by the new list
    EXPECT_EQ(shown(), QColor(Qt::yellow));

    CountingList other;
    other.add(QPixmap::fromImage(solid(Qt::black)));
    panel->setHeaderImages(&other);
    paint();
    // The first list has already used up the pending change, so the new list is not asked for an
    // image and the yellow one stays.
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(shown(), QColor(Qt::yellow));
    // Going from 1 to 0 is a real change, so the image is now fetched from the list currently
    // assigned.
    panel->setHeaderImageIndex(0);
    paint();
    EXPECT_EQ(other.calls, 1);
    EXPECT_EQ(shown(), QColor(Qt::black));
}

// Index 0 exists in both sources, red in the collection and blue in the list, so the colour shows
// which one was used. The zero count shows that the list is not even drawn and then painted over.
TEST_F(KitHeaderPanel, CollectionTakesPrecedenceOverTheList)
{
    panel->setHeaderImages(&list);
    panel->setHeaderImageCollection(&collection);
    panel->setHeaderImageIndex(0);
    paint();
    EXPECT_EQ(shown(), QColor(Qt::red));
    EXPECT_EQ(list.calls, 0);
}

TEST_F(KitHeaderPanel, HeaderPictureIsIgnoredWhileACollectionIsAssigned)
{
    const QPixmap blue = QPixmap::fromImage(solid(Qt::blue, 48));
    panel->setHeaderPicture(blue);
    // No paint() is needed here: a picture set directly reaches the label at once.
    EXPECT_EQ(centreOf(panel->HeaderImageWidget()), QColor(Qt::blue));
    EXPECT_FALSE(panel->HeaderPicture().isNull());

    panel->setHeaderImageCollection(&collection);
    // Assigning the collection makes the property read as empty, yet the label keeps the blue
    // picture, as the last check of this test shows.
    EXPECT_TRUE(panel->HeaderPicture().isNull());
    panel->setHeaderPicture(QPixmap::fromImage(solid(Qt::green, 48)));
    EXPECT_EQ(centreOf(panel->HeaderImageWidget()), QColor(Qt::blue));
}

// While painting on a form, the panel sets its caption height to the header height plus one. A
// form without a "Scaled" property counts as scaled; setting the property to false turns the
// adjustment off.
TEST_F(KitHeaderPanel, BandIsOnePixelHigherOnScaledFormsOnly)
{
    panel->setHeaderHeight(60);
    panel->setCaptionHeight(61);
    paint();
    EXPECT_EQ(panel->CaptionHeight(), 61);

    panel->setHeaderHeight(40);
    paint();
    // 40 from the header height plus 1. The top margin has to follow, or children would overlap
    // the band.
    EXPECT_EQ(panel->CaptionHeight(), 41);
    EXPECT_EQ(panel->contentsMargins().top(), 41);

    // From here on painting leaves the caption height alone, so 70 survives although the header
    // height is still 40.
    form.setProperty("Scaled", false);
    panel->setCaptionHeight(70);
    paint();
    EXPECT_EQ(panel->CaptionHeight(), 70);

    TJELInfoPanel alone; // outside any form
    alone.setHeaderHeight(20);
    (void)alone.grab();
    // Without a parent form the header height of 20 has no effect on painting, and the caption
    // height stays at its default of 60.
    EXPECT_EQ(alone.CaptionHeight(), 60);
}

TEST_F(KitHeaderPanel, BandIsDrawnWhiteOverTheSmokeBody)
{
    panel->setHeadline(QStringLiteral("ZUB Online Update"));
    const QImage img = panel->grab().toImage();
    // Row 55 lies low inside the 60-pixel band, row 200 well below it in the body.
    EXPECT_EQ(img.pixelColor(300, 55), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(300, 200), vcl::clWhitesmoke);
    // Some dark text pixels right of the indent.
    bool text = false;
    // Searches from the caption indents, 60 across and 10 down, and stops at the first dark pixel.
    // Asking for some dark pixel, not a certain one, keeps the test independent of the installed
    // font.
    for (int y = 10; y < 50 && !text; ++y)
        for (int x = 60; x < 300 && !text; ++x)
            text = img.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(text);
}

// ---------------------------------------------------------------------------------------------
// Buttons

QImage grabButton(QWidget& b)
{
    // RGB32 has no alpha channel, so pixels compare equal to the plain opaque colours used in the
    // checks.
    return b.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A 111 x 28 tool button without a frame of its own, so that only the kit's lines are seen.
template <typename Button> void prepareLineButton(Button& b, TJELBorderLine lines)
{
    b.resize(111, 28);
    b.setBorderStyle(vcl::bsNone);
    b.setTransparent(false);
    TGlowButtonAppearance a = b.Appearance();
    // With the resting fill colours all white, a red pixel can come from nothing but the border
    // lines.
    a.Color = a.ColorTo = a.ColorMirror = a.ColorMirrorTo = QColor(Qt::white);
    b.setAppearance(a);
    b.setBorderLines(lines);
    b.setBorderLinesColor(QColor(Qt::red));
}

// The pixels painted in the line colour.
QSet<QPair<int, int>> linePixels(const QImage& img)
{
    // Collects coordinates rather than a count, so a comparison finds both missing and stray
    // pixels. The colour has to match exactly; a blended edge pixel would not be counted.
    QSet<QPair<int, int>> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == QColor(Qt::red))
                out.insert({x, y});
    return out;
}

// A model of the line positions, kept apart from the drawing code. Single right and bottom lines
// sit one pixel in from the edge, while the frame uses the last column and row. At 111 x 28 that
// is x = 109 and y = 26 against x = 110 and y = 27.
QSet<QPair<int, int>> expectedPixels(TJELBorderLine lines, int W, int H, int frameInset)
{
    QSet<QPair<int, int>> out;
    auto hline = [&](int y) {
        for (int x = 0; x < W; ++x)
            out.insert({x, y});
    };
    auto vline = [&](int x) {
        for (int y = 0; y < H; ++y)
            out.insert({x, y});
    };
    switch (lines) {
    case blNone:
        break;
    case blFrame:
        // The inset moves the top and left sides and the starting ends of the other two. With an
        // inset of 1 at 111 x 28 the frame runs from (1, 1) to (110, 27).
        for (int x = frameInset; x < W; ++x)
            out.insert({x, frameInset}), out.insert({x, H - 1});
        for (int y = frameInset; y < H; ++y)
            out.insert({frameInset, y}), out.insert({W - 1, y});
        break;
    case blTop:
        hline(0);
        break;
    case blBottom:
        hline(H - 2);
        break;
    case blLeft:
        vline(0);
        break;
    case blRight:
        vline(W - 2);
        break;
    case blLeftRight:
        vline(0), vline(W - 2);
        break;
    case blTopBottom:
        hline(0), hline(H - 2);
        break;
    }
    return out;
}

TEST(KitButtons, NewToolButtonDefaults)
{
    TJELToolbutton b;
    EXPECT_EQ(b.BorderLines(), blNone);
    EXPECT_EQ(b.BorderLinesColor(), vcl::clSilver);
    EXPECT_EQ(b.BorderLinesWidth(), 1);
    EXPECT_FALSE(b.AppearanceWarn());
    EXPECT_EQ(b.Align(), vcl::alLeft);
    EXPECT_EQ(b.AntiAlias(), vcl::aaNone);
    EXPECT_TRUE(b.ParentFont());
    EXPECT_FALSE(b.IsDesignMode());

    // The data-aware button is square from the start, whereas a plain tool button loses its
    // rounding with its first drawing; see ToolButtonClearsRoundedAfterDrawing.
    TJELDBToolbutton db;
    EXPECT_TRUE(db.Transparent());
    EXPECT_EQ(db.BorderStyle(), vcl::bsNone);
    EXPECT_FALSE(db.Rounded());
    EXPECT_EQ(db.BorderLinesColor(), vcl::clSilver);
    EXPECT_EQ(db.Align(), vcl::alLeft);

    TJELButton n;
    EXPECT_EQ(n.BorderLines(), blNone);
    EXPECT_EQ(n.BorderLinesColor(), vcl::clSilver);
    EXPECT_EQ(n.BorderLinesWidth(), 1);
    EXPECT_FALSE(n.NavigationButton());
}

TEST(KitButtons, BorderLinePixelsOfEveryKind)
{
    const QMetaEnum kinds = QMetaEnum::fromType<JELGlobal::TJELBorderLine>();
    for (int k = 0; k < kinds.keyCount(); ++k) {
        // Using the key index as the value relies on the ordinals running from 0 without gaps,
        // which EnumerationsHaveTheirOrdinalsAndNames checks.
        const auto lines = TJELBorderLine(k);
        SCOPED_TRACE(kinds.key(k));
        TJELToolbutton tool;
        prepareLineButton(tool, lines);
        EXPECT_EQ(linePixels(grabButton(tool)), expectedPixels(lines, 111, 28, 0));
        TJELDBToolbutton db;
        prepareLineButton(db, lines);
        EXPECT_EQ(linePixels(grabButton(db)), expectedPixels(lines, 111, 28, 0));
        TJELButton button;
        prepareLineButton(button, lines);
        // TJELButton differs from the two tool buttons in its frame alone, which starts one pixel
        // further in; the other kinds give the same pixels for all three classes.
        EXPECT_EQ(linePixels(grabButton(button)), expectedPixels(lines, 111, 28, 1));
    }
}

TEST(KitButtons, LeftLineEndsAtTheLastRow)
{
    TJELToolbutton b;
    prepareLineButton(b, blLeft);
    const QImage img = grabButton(b);
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(0, 27), QColor(Qt::red));
    EXPECT_NE(img.pixelColor(1, 27), QColor(Qt::red));
}

// The end point is left out whichever way the line runs. The first line, from y = 2 to 8, paints
// rows 2 to 7; the second, from x = 15 back to 5, paints columns 15 to 6.
TEST(KitButtons, LinesLeaveTheirEndPointUnpaintedAndHonourTheWidth)
{
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    KitLines::drawLine(p, QPoint(2, 2), QPoint(2, 8), Qt::red, 1);
    KitLines::drawLine(p, QPoint(15, 10), QPoint(5, 10), Qt::red, 3);
    // The painter has to let go of the image before its pixels are read.
    p.end();
    EXPECT_EQ(img.pixelColor(2, 7), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(2, 8), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(15, 10), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(6, 9), QColor(Qt::red)); // three pixels wide
    EXPECT_EQ(img.pixelColor(6, 11), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(5, 10), QColor(Qt::white));
}

TEST(KitButtons, WritingBorderLinesShowsAfterTheNextRepaintOnly)
{
    TJELButton b;
    prepareLineButton(b, blNone);
    b.setBorderLines(blTop);
    EXPECT_EQ(b.BorderLines(), blTop);
    // grabButton paints the button, so the new line is visible here without an explicit update.
    EXPECT_EQ(linePixels(grabButton(b)), expectedPixels(blTop, 111, 28, 1));
}

// Painting itself changes the property, so the value read depends on whether the button has been
// drawn yet. TJELButton leaves the property alone.
TEST(KitButtons, ToolButtonClearsRoundedAfterDrawing)
{
    TJELToolbutton b;
    b.resize(111, 28);
    EXPECT_TRUE(b.Rounded());
    (void)b.grab();
    EXPECT_FALSE(b.Rounded());
    TJELButton other;
    other.resize(111, 28);
    (void)other.grab();
    EXPECT_TRUE(other.Rounded());
}

TEST(KitButtons, WarningLookOnAndOff)
{
    TJELToolbutton b;
    // Has to be a copy: Appearance() gives access to the live values, so a reference would change
    // along with the button and the later comparison would be meaningless.
    const TGlowButtonAppearance before = b.Appearance();
    b.setAppearanceWarn(true);
    const TGlowButtonAppearance& a = b.Appearance();
    const QColor red = vcl::fromTColor(7105791);
    // Both ends of the gradients and their mirrored halves get the same red, which makes the hot
    // and pressed fills flat.
    for (const QColor& c : {a.ColorDown, a.ColorDownTo, a.ColorMirrorDown, a.ColorMirrorDownTo, a.ColorHot,
                            a.ColorHotTo, a.ColorMirrorHot, a.ColorMirrorHotTo})
        EXPECT_EQ(c, red);
    EXPECT_EQ(a.TextColor, vcl::clMaroon);
    EXPECT_EQ(a.TextColorHot, vcl::clWhite);
    EXPECT_EQ(a.TextColorDown, vcl::clWhite);
    EXPECT_EQ(a.BorderColor, vcl::clSilver);
    EXPECT_EQ(a.BorderColorHot, vcl::fromTColor(12289087));
    EXPECT_EQ(a.ColorChecked, vcl::fromTColor(12695724));
    EXPECT_EQ(a.ColorDisabled, vcl::fromTColor(14671839));
    EXPECT_EQ(a.TextColorChecked, vcl::clWhite);
    EXPECT_FALSE(a.SystemFont);
    EXPECT_TRUE(b.Transparent());
    EXPECT_EQ(b.BorderStyle(), vcl::bsNone);
    EXPECT_NE(a, before);

    // Setting it again changes nothing, not even single values edited since.
    b.Appearance().ColorHot = QColor(Qt::cyan);
    // The setter returns early on an unchanged value; without that, a repeated write would
    // overwrite colours edited by hand.
    b.setAppearanceWarn(true);
    EXPECT_EQ(b.Appearance().ColorHot, QColor(Qt::cyan));

    // Turning the warning off writes the colours of the normal tool look, so the cyan edited above
    // is lost as well.
    b.setAppearanceWarn(false);
    EXPECT_EQ(b.Appearance().ColorHot, vcl::fromTColor(16635307));
    EXPECT_EQ(b.Appearance().ColorMirrorDownTo, vcl::fromTColor(16635307));
    EXPECT_EQ(b.Appearance().TextColor, vcl::clBlack);
    EXPECT_EQ(b.Appearance().TextColorHot, vcl::clBlack);
}

TEST(KitButtons, WarningLookIsDrawnWhenPressed)
{
    TJELToolbutton b;
    b.resize(111, 28);
    b.setAppearanceWarn(true);
    b.setDown(true); // a push button drawn down
    const QImage img = grabButton(b);
    // The middle of the 111 x 28 button. No caption is set, so the pixel shows the fill.
    EXPECT_EQ(img.pixelColor(55, 14), vcl::fromTColor(7105791));
}

TEST(KitButtons, NavigationAndPlainLooks)
{
    TJELButton b;
    // This switch changes the check style, border and font colour along with the appearance set.
    // Switching it off is no exact undo, as the second half of the test shows.
    b.setNavigationButton(true);
    EXPECT_EQ(b.Style(), vcl::bsCheck);
    EXPECT_EQ(b.BorderStyle(), vcl::bsNone);
    EXPECT_EQ(b.FontColor(), vcl::clWhite);
    EXPECT_EQ(b.Appearance().Color, vcl::clBtnShadow);
    EXPECT_EQ(b.Appearance().BorderColorHot, vcl::clBtnFace);
    EXPECT_EQ(b.Appearance().TextColorChecked, vcl::clBlack);

    // Bold is set between the two switches to prove that the plain look changes the font colour
    // but does not reset the font itself.
    QFont bold = b.font();
    bold.setBold(true);
    b.setFont(bold);
    b.setNavigationButton(false);
    EXPECT_EQ(b.Style(), vcl::bsCheck); // kept from the navigation look
    EXPECT_TRUE(b.font().bold());       // font style left as it is
    EXPECT_EQ(b.BorderStyle(), vcl::bsSingle);
    EXPECT_EQ(b.FontColor(), vcl::clBlack);
    EXPECT_EQ(b.Appearance().ColorChecked, vcl::fromTColor(16750899));
    EXPECT_FALSE(b.Appearance().ColorCheckedTo.isValid());
    EXPECT_EQ(b.Appearance().TextColorChecked, vcl::clWhite);
}

// The silver default acts as a mark for "not chosen": while a custom style is active, drawing
// replaces it with the palette's Mid colour. A colour set by hand stays, and so does the silver of
// a button in design mode.
TEST(KitButtons, CustomStyleReplacesTheSilverLineColourOnce)
{
    TJELToolbutton silver;
    prepareLineButton(silver, blLeft);
    silver.setBorderLinesColor(vcl::clSilver);
    QPalette pal = silver.palette();
    // An unusual colour, so that a match cannot come from the default palette.
    pal.setColor(QPalette::Mid, QColor(10, 20, 30));
    silver.setPalette(pal);
    TJELToolbutton own;
    prepareLineButton(own, blLeft);
    own.setBorderLinesColor(QColor(Qt::blue));
    TJELButton designed;
    prepareLineButton(designed, blLeft);
    designed.setBorderLinesColor(vcl::clSilver);
    designed.setDesignMode(true);

    // Default style: nothing replaced.
    (void)silver.grab();
    EXPECT_EQ(silver.BorderLinesColor(), vcl::clSilver);

    // A style sheet on the application is enough to count as a custom style. The rule concerns
    // check boxes alone, so it does not style the buttons under test.
    qApp->setStyleSheet(QStringLiteral("QCheckBox { color: black; }"));
    ASSERT_TRUE(TStyleManager::IsCustomStyleActive());
    EXPECT_EQ(grabButton(silver).pixelColor(0, 5), QColor(10, 20, 30));
    // The replacement is written into the property and not merely used for painting, which is why
    // it outlasts the style.
    EXPECT_EQ(silver.BorderLinesColor(), QColor(10, 20, 30));
    (void)own.grab();
    EXPECT_EQ(own.BorderLinesColor(), QColor(Qt::blue));
    (void)designed.grab();
    EXPECT_EQ(designed.BorderLinesColor(), vcl::clSilver);
    // The style sheet belongs to the whole application, so it has to be cleared or it would affect
    // the tests that follow.
    qApp->setStyleSheet(QString());

    // The replacement persists after the style is gone.
    EXPECT_FALSE(TStyleManager::IsCustomStyleActive());
    (void)silver.grab();
    EXPECT_EQ(silver.BorderLinesColor(), QColor(10, 20, 30));
}

TEST(KitButtons, DesignModeTakesThePanelImages)
{
    // Declared before the panels that point to it, so it is destroyed after them.
    TImageList images;
    TJELToolPanel toolPanel;
    toolPanel.setImages(&images);
    TJELPanel panel;
    panel.setImages(&images);

    // At run time the parent's images are never taken.
    auto* runtime = new TJELToolbutton(&toolPanel);
    EXPECT_EQ(runtime->Images(), nullptr);
    runtime->setParent(&panel);
    EXPECT_EQ(runtime->Images(), nullptr);

    // In the designer: the panel's list, and no look of its own (see ApplyNewButtonLook).
    auto* designed = new TJELToolbutton(&toolPanel);
    // The button already has its parent here, so switching design mode on has to fetch the panel's
    // images itself; no parent change follows to trigger it.
    designed->setDesignMode(true);
    EXPECT_EQ(designed->Images(), &images);
    // Compared with a freshly built button, to show that design mode leaves the constructor's
    // appearance values in place.
    EXPECT_EQ(designed->Appearance(), TJELToolbutton().Appearance());
    TImageList other;
    TJELPanel otherPanel;
    otherPanel.setImages(&other);
    // In design mode a change of parent fetches the images again, here from a TJELPanel after a
    // TJELToolPanel, so both panel classes are recognised.
    designed->setParent(&otherPanel);
    EXPECT_EQ(designed->Images(), &other);
    // A panel without images leaves the button without images too.
    TJELToolPanel bare;
    designed->setParent(&bare);
    EXPECT_EQ(designed->Images(), nullptr);
    // Any other parent leaves the images alone.
    designed->setImages(&images);
    QWidget plain;
    designed->setParent(&plain);
    EXPECT_EQ(designed->Images(), &images);

    auto* db = new TJELDBToolbutton(&panel);
    db->setDesignMode(true);
    EXPECT_EQ(db->Images(), &images);
    db->setParent(&bare);
    EXPECT_EQ(db->Images(), nullptr);
}

TEST(KitButtons, NewButtonLook)
{
    TJELToolbutton tool;
    tool.ApplyNewButtonLook();
    EXPECT_EQ(tool.Appearance().ColorHot, vcl::fromTColor(16635307));
    EXPECT_FALSE(tool.Rounded());
    EXPECT_TRUE(tool.Transparent());
    TJELToolbutton warn;
    warn.setAppearanceWarn(true);
    // The look applied depends on the warning switch: because it was turned on first, the hot
    // colour stays the warning red instead of the normal tool colour.
    warn.ApplyNewButtonLook();
    EXPECT_EQ(warn.Appearance().ColorHot, vcl::fromTColor(7105791));

    TJELButton nav;
    nav.ApplyNewButtonLook();
    EXPECT_EQ(nav.BorderStyle(), vcl::bsSingle);
    EXPECT_EQ(nav.Appearance().Color, vcl::fromTColor(16513011));
    EXPECT_FALSE(nav.Rounded());
}

TEST(KitButtons, AppearanceValuesAreStoredOneByOne)
{
    TJELToolbutton b;
    const QMetaObject* meta = b.metaObject();
    const QMetaProperty whole = meta->property(meta->indexOfProperty("Appearance"));
    // The set as a whole stays out of the designer, because its values are offered one by one
    // below.
    EXPECT_FALSE(whole.isDesignable());
    // Every value of the set is a designer property of its own; "none" is stored as transparent.
    const QMetaObject& set = TGlowButtonAppearance::staticMetaObject;
    // Walks the set's own properties instead of a fixed list, so a value added to the set without
    // a matching property on the control fails here.
    for (int i = set.propertyOffset(); i < set.propertyCount(); ++i) {
        // The naming rule is the prefix plus the value's own name: ColorHot becomes
        // AppearanceColorHot.
        const QByteArray name = QByteArray("Appearance") + set.property(i).name();
        const int index = meta->indexOfProperty(name.constData());
        ASSERT_GE(index, 0) << name.constData();
        EXPECT_TRUE(meta->property(index).isDesignable()) << name.constData();
        QVariant value = set.property(i).readOnGadget(&b.Appearance());
        // The control's property returns a colour in its stored form, where an invalid colour
        // becomes a transparent one. The raw value needs the same conversion before the two can be
        // compared.
        if (value.metaType() == QMetaType::fromType<QColor>())
            value = vcl::toStoredColor(value.value<QColor>());
        EXPECT_EQ(meta->property(index).read(&b), value) << name.constData();
    }
    ASSERT_TRUE(b.setProperty("AppearanceColorHot", QColor(1, 2, 3)));
    EXPECT_EQ(b.Appearance().ColorHot, QColor(1, 2, 3));
    // The way back: a colour with alpha 0 is turned into an invalid one, which means "none".
    ASSERT_TRUE(b.setProperty("AppearanceColorCheckedTo", QColor(0, 0, 0, 0)));
    EXPECT_FALSE(b.Appearance().ColorCheckedTo.isValid());
    ASSERT_TRUE(b.setProperty("AppearanceGradientHot", QVariant::fromValue(vcl::ggHorizontal)));
    EXPECT_EQ(b.Appearance().GradientHot, vcl::ggHorizontal);
}

TEST(KitButtons, OnlyTheDataAwareButtonRefusesComponentStyles)
{
    TJELToolbutton tool;
    TJELDBToolbutton db;
    TJELButton button;
    // Gives the three buttons the same starting look, so the data-aware button's values can serve
    // as the baseline for the other two.
    for (TGlowButton* b : std::initializer_list<TGlowButton*>{&tool, &db, &button})
        TJELToolbutton::ApplyToolLook(b, false);
    const TGlowButtonAppearance look = db.Appearance();
    tool.SetComponentStyle(vcl::tsWindows10);
    db.SetComponentStyle(vcl::tsWindows10);
    button.SetComponentStyle(vcl::tsWindows10);
    EXPECT_EQ(db.Appearance(), look);
    EXPECT_NE(tool.Appearance(), look);
    EXPECT_NE(button.Appearance(), look);
}

TEST(KitButtons, ButtonsAreRealButtonsForKeyboardAndScreenReaders)
{
    QWidget form;
    auto* b = new TJELToolbutton(&form);
    b->setText(QStringLiteral("Update starten"));
    form.show();
    b->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QSignalSpy clicks(b, &QAbstractButton::clicked);
    QTest::keyClick(b, Qt::Key_Space);
    QTest::keyClick(b, Qt::Key_Return);
    QTest::keyClick(b, Qt::Key_Enter);
    // One click for each key. A button that reacted to both press and release of a key would give
    // more than three.
    EXPECT_EQ(clicks.count(), 3);
    EXPECT_EQ(b->focusPolicy(), Qt::StrongFocus);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Update starten"));
    EXPECT_EQ(iface->role(), QAccessible::Button);

    // A caption hidden in small mode stays the accessible name.
    b->setShowCaption(false);
    // The same interface is asked again after the caption was hidden, so the name is read from the
    // button's text and not from what is drawn.
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Update starten"));
}

// A shared parent and the same group index are enough to make the two exclusive: pressing c
// releases a.
TEST(KitButtons, GroupedButtonsStayExclusive)
{
    QWidget bar;
    auto* a = new TJELButton(&bar);
    auto* c = new TJELButton(&bar);
    a->setGroupIndex(1);
    c->setGroupIndex(1);
    a->setDown(true);
    c->setDown(true);
    EXPECT_FALSE(a->Down());
    EXPECT_TRUE(c->Down());
    c->click(); // a down grouped button stays down
    EXPECT_TRUE(c->Down());
}

// ---------------------------------------------------------------------------------------------
// Panels

TEST(KitPanels, NewToolPanel)
{
    TJELToolPanel p;
    EXPECT_EQ(p.height(), 28);
    EXPECT_EQ(p.Align(), vcl::alBottom);
    EXPECT_EQ(p.BevelOuter(), vcl::bvNone);
    EXPECT_FALSE(p.ShowCaption());
    EXPECT_FALSE(p.ParentBackground());
    EXPECT_EQ(p.Color(), vcl::fromTColor(15132390));
    EXPECT_EQ(p.Images(), nullptr);
    p.resize(200, 28);
    // The colour number 15132390 is 230 * 65536 + 230 * 256 + 230, hence this grey. The point is
    // the middle of the 200 x 28 panel.
    EXPECT_EQ(p.grab().toImage().pixelColor(100, 14), QColor(230, 230, 230));
}

TEST(KitPanels, NewTwoHeightPanel)
{
    TJELPanel p;
    EXPECT_EQ(p.height(), 28);
    EXPECT_EQ(p.MinHeight(), 25);
    EXPECT_EQ(p.NormalHeight(), 28);
    EXPECT_FALSE(p.SmallHeight());
    EXPECT_FALSE(p.CaptionVisible());
    EXPECT_EQ(p.BevelOuter(), vcl::bvNone);
    EXPECT_FALSE(p.ParentBackground());
    EXPECT_TRUE(p.ParentDoubleBuffered());
    EXPECT_EQ(p.UIStyle(), vcl::tsCustom);
    EXPECT_EQ(p.Color(), vcl::fromTColor(15132390));
}

// The small height hides the captions of tool buttons that are direct children. The data-aware
// button, the check box and the tool button nested in another widget show the limits of that rule.
TEST(KitPanels, SmallHeightHidesOnlyTheOwnToolButtonCaptions)
{
    TJELPanel p;
    auto* tool = new TJELToolbutton(&p);
    auto* db = new TJELDBToolbutton(&p);
    auto* check = new QCheckBox(QStringLiteral("Box"), &p);
    auto* inner = new QWidget(&p);
    auto* nested = new TJELToolbutton(inner);

    p.setSmallHeight(true);
    EXPECT_EQ(p.height(), 25);
    EXPECT_EQ(p.sizeHint().height(), 25);
    EXPECT_FALSE(tool->ShowCaption());
    EXPECT_TRUE(db->ShowCaption());
    EXPECT_TRUE(nested->ShowCaption());
    EXPECT_EQ(check->text(), QStringLiteral("Box"));

    p.setMinHeight(20); // stored only
    EXPECT_EQ(p.height(), 25);

    tool->setShowCaption(true);
    // Writing the same value is not skipped here, unlike with the warning look: it picks up the
    // new minimum height of 20 and hides the caption that was just shown by hand.
    p.setSmallHeight(true); // same value: applied again
    EXPECT_EQ(p.height(), 20);
    EXPECT_FALSE(tool->ShowCaption());

    p.setSmallHeight(false);
    EXPECT_EQ(p.height(), 28);
    // Captions are shown again on leaving the small height.
    EXPECT_TRUE(tool->ShowCaption());
}

TEST(KitPanels, ToolPanelDocksItsButtons)
{
    TJELToolPanel p;
    p.resize(300, 28);
    p.show(); // a hidden widget gets its resize events when shown
    auto* right = new TJELToolbutton(&p);
    right->resize(111, 28);
    right->setAlign(vcl::alRight);
    auto* box = new QCheckBox(&p);
    box->setGeometry(7, 6, 106, 17);
    // Delivers the events queued by adding and aligning the children before the panel is resized.
    QApplication::sendPostedEvents();
    p.resize(400, 28);
    // The button keeps its width of 111 and moves with the right edge: 400 - 111 = 289. The check
    // box has no alignment and stays where it was put.
    EXPECT_EQ(right->geometry(), QRect(289, 0, 111, 28));
    EXPECT_EQ(box->geometry(), QRect(7, 6, 106, 17));
}

} // namespace
