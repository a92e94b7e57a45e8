// The tool button: where the picture lands on the face, the popup edge by click and by resting,
// tint and grey, the active frame and the popup menu kept aside while grey.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "controls/widgets/tests/widget_test_util.h"
#include "controls/widgets/toolbutton.h"

namespace varkon::controls {
namespace {

using test::px;

QImage solid(const QColor& c, int w = 47, int h = 47) {
    QImage i(w, h, QImage::Format_RGB32);
    i.fill(c);
    return i;
}

struct Fixture {
    TImageList list{47, 47};
    TOlvetToolButton b;
    int clicks = 0, edges = 0;
    Fixture() {
        list.Add(solid(QColor(200, 100, 50)));
        list.Add(solid(QColor(10, 20, 31)));
        b.setObjectName("ToolButton");
        b.setGlyphs(&list);
        b.OnClick = [this](TOlvetToolButton*) { ++clicks; };
        b.PopupEdgeClick = [this](TOlvetToolButton*) { ++edges; };
        b.move(0, 0);
        b.show();
    }
};

TEST(ToolButton, PictureLandsInTheFaceWithTheMarker) {
    Fixture f;
    EXPECT_EQ(f.b.size(), QSize(57, 57));
    EXPECT_EQ(f.b.GlyphIndex(), 0);
    const QImage& g = f.b.Glyph();
    ASSERT_EQ(g.size(), QSize(53, 53));
    const QColor pic(200, 100, 50), face = f.b.palette().color(QPalette::Button);
    // The 47 x 47 picture covers (2, 2) to (50, 50), the right and bottom edges excluded.
    EXPECT_EQ(px(g, 2, 2), pic);
    EXPECT_EQ(px(g, 49, 2), pic);
    EXPECT_EQ(px(g, 2, 49), pic);
    EXPECT_EQ(px(g, 1, 2), face);
    EXPECT_EQ(px(g, 50, 2), face);
    EXPECT_EQ(px(g, 2, 50), face);
    // The popup-edge triangle in the lower right corner.
    EXPECT_EQ(px(g, 51, 51), QColor(Qt::black));
    EXPECT_EQ(px(g, 49, 49), QColor(Qt::black));
    EXPECT_EQ(px(g, 44, 44), pic);

    // Out of range: -1, the picture stays as it was.
    f.b.setGlyphIndex(7);
    EXPECT_EQ(f.b.GlyphIndex(), -1);
    TOlvetToolButton none;
    EXPECT_EQ(none.GlyphCount(), -1);
    none.setGlyphIndex(0);
    EXPECT_EQ(none.GlyphIndex(), -1);
    none.setGrayed(true);
    EXPECT_FALSE(none.Grayed());
}

TEST(ToolButton, ClickOnTheEdgeRaisesThePopupEvent) {
    struct Case {
        QPoint at;
        int clicks, edges;
    };
    for (const Case& c : {Case{{50, 50}, 0, 1}, Case{{40, 50}, 1, 0}, Case{{50, 40}, 1, 0}}) {
        Fixture f;
        QTest::mouseMove(&f.b, c.at);
        QTest::mouseClick(&f.b, Qt::LeftButton, {}, c.at);
        EXPECT_EQ(f.clicks, c.clicks) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(f.edges, c.edges) << c.at.x() << "," << c.at.y();
    }
    // Without OnClick nothing at all happens, not even the edge event.
    Fixture f;
    f.b.OnClick = nullptr;
    QTest::mouseMove(&f.b, {50, 50});
    QTest::mouseClick(&f.b, Qt::LeftButton, {}, {50, 50});
    EXPECT_EQ(f.edges, 0);
    // The keyboard does not click.
    Fixture k;
    k.b.setFocus();
    QTest::keyClick(&k.b, Qt::Key_Space);
    EXPECT_EQ(k.clicks, 0);
}

TEST(ToolButton, RestingOnTheEdgeRaisesThePopupEventOnce) {
    Fixture f;
    QTest::mouseMove(&f.b, {20, 20});
    QTest::mouseMove(&f.b, {50, 50});
    EXPECT_TRUE(f.b.PopupTimerActive());
    QTest::qWait(2300);
    EXPECT_EQ(f.edges, 1);
    EXPECT_EQ(f.clicks, 0);

    // Leaving the button before the second has passed raises nothing.
    Fixture l;
    QTest::mouseMove(&l.b, {50, 50});
    QTest::qWait(300);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&l.b, &leave);
    EXPECT_FALSE(l.b.PopupTimerActive());
    QTest::qWait(1000);
    EXPECT_EQ(l.edges, 0);
}

TEST(ToolButton, TintAndGrey) {
    const QImage src = solid(QColor(10, 20, 31), 2, 2);
    EXPECT_EQ(px(TOlvetToolButton::GrayBitmap(src).convertToFormat(QImage::Format_RGB32), 0, 0), QColor(20, 20, 20));
    EXPECT_EQ(px(TOlvetToolButton::TintBitmap(src, Qt::white).convertToFormat(QImage::Format_RGB32), 1, 1),
              QColor(10, 20, 31));
    EXPECT_EQ(px(TOlvetToolButton::TintBitmap(src, Qt::black).convertToFormat(QImage::Format_RGB32), 1, 1),
              QColor(0, 0, 0));
    // 200 * 234 / 255 = 183, 100 * 240 / 255 = 94, 50 * 251 / 255 = 49
    EXPECT_EQ(px(TOlvetToolButton::TintBitmap(solid(QColor(200, 100, 50), 1, 1), QColor(234, 240, 251))
                     .convertToFormat(QImage::Format_RGB32), 0, 0),
              QColor(183, 94, 49));

    // The pointer over the button shows the tinted face, leaving shows the plain one again.
    Fixture f;
    f.b.setHighlightColor(QColor(128, 255, 255));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&f.b, &enter);
    EXPECT_TRUE(f.b.Highlighted());
    EXPECT_EQ(px(f.b.Glyph().convertToFormat(QImage::Format_RGB32), 10, 10), QColor(100, 100, 50));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.b, &leave);
    EXPECT_FALSE(f.b.Highlighted());
    EXPECT_EQ(px(f.b.Glyph(), 10, 10), QColor(200, 100, 50));
}

TEST(ToolButton, GreyKeepsTheMenuAsideAndGlyphIndexEndsIt) {
    Fixture f;
    QMenu first, second;
    f.b.setPopupMenu(&first);
    f.b.setGlyphIndex(1);
    f.b.setGrayed(true);
    EXPECT_TRUE(f.b.Grayed());
    EXPECT_EQ(f.b.PopupMenu(), nullptr);
    EXPECT_EQ(f.b.Glyph().size(), QSize(47, 47));  // the picture alone, without face or marker
    EXPECT_EQ(px(f.b.Glyph().convertToFormat(QImage::Format_RGB32), 46, 46), QColor(20, 20, 20));
    f.b.setPopupMenu(&second);
    f.b.setGrayed(true);  // greying again keeps the first menu aside
    f.b.setGrayed(false);
    EXPECT_EQ(f.b.PopupMenu(), &first);
    f.b.setGrayed(false);  // never grey since: the menu stays
    EXPECT_EQ(f.b.PopupMenu(), &first);

    // Choosing a picture on a grey button shows it in colour and ends the grey state.
    f.b.setGrayed(true);
    f.b.setGlyphIndex(0);
    EXPECT_FALSE(f.b.Grayed());
    EXPECT_EQ(px(f.b.Glyph(), 10, 10), QColor(200, 100, 50));
}

TEST(ToolButton, ActiveFrame) {
    Fixture f;
    f.b.setActive(true);
    EXPECT_EQ(px(f.b.FaceBitmap(), 1, 20), QColor(Qt::red));
    EXPECT_EQ(px(f.b.Glyph(), 20, 1), QColor(Qt::red));
    EXPECT_EQ(px(f.b.Glyph(), 20, 20), QColor(200, 100, 50));  // the picture lies over the middle
    QImage once = f.b.FaceBitmap();
    f.b.setActive(true);
    EXPECT_EQ(f.b.FaceBitmap(), once);
    f.b.setActive(false);
    EXPECT_EQ(px(f.b.FaceBitmap(), 1, 20), QColor(Qt::white));
}

}  // namespace
}  // namespace varkon::controls
