// Fold panel and tiled panels: folded sizes and the edge that stays, the fold click with its
// veto, hover glyph, caption of a folded strip, tiling and the shared background holder.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "controls/widgets/foldpanel.h"
#include "controls/widgets/tests/widget_test_util.h"

namespace varkon::controls {
namespace {

using test::grabImage;
using test::px;

// Each Host shows its own 800x600 form with a single panel. The four fold hooks append their names
// to events, so a test can check both the order of the calls and that none came.
struct Host {
    QWidget form;
    TFoldPanel* fp;
    std::vector<std::string> events;
    Host(TFoldOrientation o, TFoldPosition pos, QRect geometry) {
        form.resize(800, 600);
        fp = new TFoldPanel(&form);
        fp->setObjectName("fpStudies");
        fp->setOrientation(o);
        fp->setFoldPosition(pos);
        fp->setGeometry(geometry);
        fp->BeforeExpand = [this](TFoldPanel*) { events.push_back("BeforeExpand"); };
        fp->AfterExpand = [this](TFoldPanel*) { events.push_back("AfterExpand"); };
        fp->BeforeCollaps = [this](TFoldPanel*) { events.push_back("BeforeCollaps"); };
        fp->AfterCollaps = [this](TFoldPanel*) { events.push_back("AfterCollaps"); };
        // The form has to be on screen, because isVisible() on the panel's client is false as long
        // as a parent window is hidden.
        form.show();
        // A non-fatal check, since the ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
};

TEST(FoldPanel, FoldedSizeAndTheEdgeThatStays) {
    struct Case {
        TFoldOrientation o;
        TFoldPosition pos;
        QRect before, folded;
    };
    // The unfolded outer bevel edge decides where the strip lies. The far edge stays for the
    // bottom and right cases: 100 + 161 - 14 = 247 and 20 + 440 - 14 = 446. Vertical folding looks
    // only at top or bottom, and horizontal folding gives the same result for both left positions.
    const Case cases[] = {
        {foVertical, fpLeftTop, {10, 100, 300, 161}, {10, 100, 300, 14}},
        {foVertical, fpRightTop, {10, 100, 300, 161}, {10, 100, 300, 14}},
        {foVertical, fpLeftBottom, {10, 100, 300, 161}, {10, 247, 300, 14}},
        {foVertical, fpRightBottom, {10, 100, 300, 161}, {10, 247, 300, 14}},
        {foHorizontal, fpLeftTop, {20, 30, 440, 200}, {20, 30, 14, 200}},
        {foHorizontal, fpLeftBottom, {20, 30, 440, 200}, {20, 30, 14, 200}},
        {foHorizontal, fpRightTop, {20, 30, 440, 200}, {446, 30, 14, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.o << " position " << c.pos);
        // A fresh Host for each case, so that events holds exactly one fold and one unfold when it
        // is compared.
        Host h(c.o, c.pos, c.before);
        h.fp->Collapse();
        EXPECT_EQ(h.fp->geometry(), c.folded);
        EXPECT_TRUE(h.fp->IsCollapsed());
        EXPECT_FALSE(h.fp->Client()->isVisible());
        // A resize in the folding direction keeps the folded size.
        if (c.o == foVertical)
            h.fp->resize(300, 100);
        else
            h.fp->resize(200, 200);
        EXPECT_EQ(c.o == foVertical ? h.fp->height() : h.fp->width(), 14);
        h.fp->Expand();
        // The size asked for while folded (100 or 200) is not taken over: the panel opens with the
        // geometry it had before Collapse.
        EXPECT_EQ(h.fp->geometry(), c.before);
        EXPECT_TRUE(h.fp->Client()->isVisible());
        EXPECT_EQ(h.events,
                  (std::vector<std::string>{"BeforeCollaps", "AfterCollaps", "BeforeExpand", "AfterExpand"}));
    }
    // A single border and an inner bevel add to the folded size.
    Host b(foVertical, fpLeftTop, {0, 0, 300, 161});
    b.fp->setBorderStyle(bsSingle);
    b.fp->setBevelInner(bvLowered);
    b.fp->setBevelWidth(2);
    b.fp->Collapse();
    // Glyph 12, border 1 on both sides, then outer and inner bevel of width 2 on both sides: 12 +
    // 2 + 4 + 4 = 22. With the defaults only the outer bevel of width 1 counts, which gives the 14
    // used elsewhere.
    EXPECT_EQ(b.fp->height(), 12 + 2 + 2 * 2 + 2 * 2);
}

TEST(FoldPanel, BandAndClientWhileUnfolded) {
    Host h(foHorizontal, fpLeftTop, {0, 0, 440, 200});
    // Horizontal folding has its band along the top with a wide glyph; vertical folding has it at
    // the side with the glyph turned to 12x41.
    EXPECT_EQ(h.fp->CurrentGlyph().size(), QSize(41, 12));  // the collapse glyph in the top band
    // Band: glyph 12 + outer bevel 1 + separator 2; the client starts below it.
    EXPECT_EQ(h.fp->BandSize(), 15);
    EXPECT_EQ(h.fp->Client()->geometry().top(), 15);
    EXPECT_EQ(h.fp->GlyphRect(), QRect(1, 1, 41, 12));

    Host v(foVertical, fpRightTop, {0, 0, 300, 161});
    EXPECT_EQ(v.fp->CurrentGlyph().size(), QSize(12, 41));
    // The inside is 300 - 2 = 298 wide and 161 - 2 = 159 high. The band of 15 comes off the right
    // side, so the client is 283 wide and still starts at 1.
    EXPECT_EQ(v.fp->Client()->geometry(), QRect(1, 1, 298 - 15, 159));

    // Without folding the client uses the whole inside and folding requests are ignored.
    v.fp->setFolding(false);
    EXPECT_EQ(v.fp->Client()->geometry(), QRect(1, 1, 298, 159));
    v.fp->Collapse();
    EXPECT_TRUE(v.fp->IsExpanded());
}

TEST(FoldPanel, SettingTheCurrentStatusDoesNothing) {
    Host h(foVertical, fpLeftTop, {0, 0, 300, 161});
    // A new panel is already expanded, so this asks for the state it has and must call no hook.
    h.fp->Expand();
    EXPECT_TRUE(h.events.empty());
    h.fp->Collapse();
    h.events.clear();
    h.fp->Collapse();
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.fp->height(), 14);
}

TEST(FoldPanel, ClickOnTheGlyphFoldsUnlessVetoed) {
    Host h(foVertical, fpLeftTop, {0, 0, 300, 161});
    const QPoint g = h.fp->GlyphRect().center();
    int clicks = 0;
    h.fp->OnClick = [&](TFoldPanel*) { ++clicks; };
    // Starts as the opposite of the expected value, so the check below also proves that the hook
    // ran. The hook is given the status before the fold.
    TFoldStatus seen = fsCollapsed;
    bool veto = true;
    h.fp->OnFoldClick = [&](TFoldPanel*, TFoldStatus s, bool& doFold) {
        seen = s;
        // doFold arrives as true: when the hook leaves it alone, as later in this test, the fold
        // goes ahead.
        if (veto) doFold = false;
    };
    QTest::mouseClick(h.fp, Qt::LeftButton, {}, g);
    EXPECT_EQ(seen, fsExpanded);
    EXPECT_TRUE(h.fp->IsExpanded());
    // The veto is asked for before BeforeCollaps, so a refused fold leaves no trace in events.
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.fp->height(), 161);

    // Pressed on the glyph, released outside it: no fold; a plain click elsewhere is a click.
    veto = false;
    QTest::mousePress(h.fp, Qt::LeftButton, {}, g);
    QTest::mouseRelease(h.fp, Qt::LeftButton, {}, QPoint(5, 100));
    EXPECT_TRUE(h.fp->IsExpanded());
    // One click in total, from the release outside the glyph; the vetoed click on the glyph did
    // not count as a panel click.
    EXPECT_EQ(clicks, 1);

    QTest::mouseClick(h.fp, Qt::LeftButton, {}, g);
    EXPECT_TRUE(h.fp->IsCollapsed());
    EXPECT_EQ(h.fp->height(), 14);
    EXPECT_EQ(clicks, 1);
    // The glyph's place is asked for again, because g was taken from the unfolded panel.
    QTest::mouseClick(h.fp, Qt::LeftButton, {}, h.fp->GlyphRect().center());
    EXPECT_TRUE(h.fp->IsExpanded());
    EXPECT_EQ(h.fp->height(), 161);
}

TEST(FoldPanel, HoverShowsTheGlyphWithoutItsRedPart) {
    Host h(foVertical, fpLeftTop, {0, 0, 300, 161});
    const QImage normal = h.fp->CurrentGlyph();
    bool hasRed = false;
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x) hasRed |= px(normal, x, y) == QColor(255, 0, 0);
    // Without red in the normal glyph the check of the hover glyph would prove nothing.
    ASSERT_TRUE(hasRed);
    QTest::mouseMove(h.fp, h.fp->GlyphRect().center());
    const QImage hot = h.fp->CurrentGlyph();
    ASSERT_NE(hot, normal);
    for (int y = 0; y < hot.height(); ++y)
        for (int x = 0; x < hot.width(); ++x) ASSERT_EQ(px(hot, x, y).red(), 0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(h.fp, &leave);
    // The normal glyph may come back with a delay after the pointer leaves, so the event loop runs
    // for a while before the comparison.
    QTest::qWait(350);
    EXPECT_EQ(h.fp->CurrentGlyph(), normal);
}

TEST(FoldPanel, FoldedCaptionRunsDownBelowTheGlyph) {
    Host h(foHorizontal, fpLeftTop, {0, 0, 440, 300});
    h.fp->setCaption("Study List");
    QFont f("DejaVu Sans");
    f.setPixelSize(9);
    h.fp->setCaptionFont(f);
    h.fp->Collapse();
    const QImage img = grabImage(*h.fp);
    const QRect g = h.fp->GlyphRect();
    // The first row below the glyph; QRect::bottom() would give the row before it.
    const int gb = g.top() + g.height();
    int firstDark = -1, lastDark = -1;
    // The scan leaves out two columns at each side and the last row, so that dark frame lines are
    // not taken for text.
    for (int y = gb; y < img.height() - 1; ++y)
        for (int x = 2; x < img.width() - 2; ++x)
            if (px(img, x, y).lightness() < 60) {
                if (firstDark < 0) firstDark = y;
                lastDark = y;
            }
    ASSERT_GE(firstDark, 0);
    EXPECT_GE(firstDark, gb + 10);
    EXPECT_LE(firstDark, gb + 14);
    // Text of 9 pixels set across the strip would cover about one line height, so more than 40
    // rows means it runs down.
    EXPECT_GT(lastDark - firstDark, 40);  // the text runs downwards, not across
}

TEST(FoldPanel, ChildrenLiveInTheClient) {
    Host h(foVertical, fpLeftTop, {0, 0, 300, 161});
    auto* label = new QLabel("x", h.fp);
    label->show();
    // The label is created with the panel as its parent; pending events run first, so its move
    // into the client may happen after the constructor.
    QApplication::processEvents();
    EXPECT_EQ(label->parentWidget(), h.fp->Client());
    h.fp->Collapse();
    EXPECT_FALSE(label->isVisible());
}

TEST(FoldPanel, ClientMouseEventsComeFromThePanelInItsCoordinates) {
    Host h(foVertical, fpLeftTop, {0, 0, 300, 161});
    std::vector<QPoint> downs, ups;
    int clicks = 0, dbl = 0;
    h.fp->OnMouseDown = [&](TFoldPanel* s, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        EXPECT_EQ(s, h.fp);
        downs.emplace_back(x, y);
    };
    h.fp->OnMouseUp = [&](TFoldPanel*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) { ups.emplace_back(x, y); };
    h.fp->OnClick = [&](TFoldPanel*) { ++clicks; };
    h.fp->OnDblClick = [&](TFoldPanel*) { ++dbl; };
    const QPoint off = h.fp->Client()->pos();
    ASSERT_EQ(off, QPoint(15, 1));  // band 12 + bevel 1 + separator 2
    QTest::mouseClick(h.fp->Client(), Qt::LeftButton, {}, {10, 20});
    // The point (10, 20) in the client plus the client's offset (15, 1) is (25, 21) in the panel.
    EXPECT_EQ(downs, (std::vector<QPoint>{{25, 21}}));
    EXPECT_EQ(ups, (std::vector<QPoint>{{25, 21}}));
    EXPECT_EQ(clicks, 1);
    // Comes last because a double click brings presses and releases of its own, which would add to
    // the lists compared above.
    QTest::mouseDClick(h.fp->Client(), Qt::LeftButton, {}, {10, 20});
    EXPECT_EQ(dbl, 1);
}

// In a window's layout, as the study browser places them: the panel keeps its unfolded size
// and folds to a strip by the glyph, even when its owner had fixed its size before; a size set
// while it is folded is where it opens.
TEST(FoldPanel, InALayoutTheGlyphFoldsAndOpensIt) {
    for (TFoldOrientation o : {foHorizontal, foVertical}) {
        SCOPED_TRACE(o);
        QWidget form;
        form.resize(900, 600);
        // The two layout classes have no common type for the conditional operator, so one branch
        // is cast to the base class.
        auto* box = o == foHorizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(&form)) : new QVBoxLayout(&form);
        auto* fp = new TFoldPanel(&form);
        fp->setOrientation(o);
        if (o == foHorizontal) {
            fp->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
            // This sets minimum and maximum width to 200, limits that setLastDim(480) and the fold
            // to 14 both have to get past.
            fp->setFixedWidth(200);  // what an owner may have set at design time
        } else {
            fp->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            fp->setFixedHeight(120);
        }
        auto* rest = new QLabel("rest", &form);
        rest->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        box->addWidget(fp);
        box->addWidget(rest, 1);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        auto dim = [&] {
            // The layout applies a changed size through posted events, so these must run before
            // the size is read.
            QApplication::processEvents();
            return o == foHorizontal ? fp->width() : fp->height();
        };
        fp->setLastDim(480);
        EXPECT_EQ(dim(), 480);
        QTest::mouseClick(fp, Qt::LeftButton, {}, fp->GlyphRect().center());
        ASSERT_TRUE(fp->IsCollapsed());
        EXPECT_EQ(dim(), 14);
        // The strip still shows the glyph that opens it.
        const QImage strip = grabImage(*fp);
        const QRect g = fp->GlyphRect();
        // Checked first, since the loop below reads the image at the glyph's coordinates.
        ASSERT_TRUE(QRect(QPoint(0, 0), strip.size()).contains(g));
        int drawn = 0;
        for (int y = g.top(); y <= g.bottom(); ++y)
            for (int x = g.left(); x <= g.right(); ++x) drawn += px(strip, x, y) != fp->Color();
        EXPECT_GT(drawn, g.width() * g.height() / 2);
        // Unlike a plain resize, this is remembered while folded: the strip stays at 14 and the
        // next click opens it at 300.
        fp->setLastDim(300);
        EXPECT_EQ(dim(), 14);
        QTest::mouseClick(fp, Qt::LeftButton, {}, fp->GlyphRect().center());
        ASSERT_TRUE(fp->IsExpanded());
        EXPECT_EQ(dim(), 300);
        EXPECT_TRUE(fp->Client()->isVisible());
        // A window that grows gives the room to the rest, not to the panel.
        form.resize(1000, 700);
        EXPECT_EQ(dim(), 300);
    }
}

TEST(Paneles, TilesFromTheOriginAndCutsAtTheEdges) {
    QImage tile(4, 3, QImage::Format_RGB32);
    // Every pixel of the tile has its own colour, so a shift by even one pixel shows up.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) tile.setPixelColor(x, y, QColor(x * 60, y * 100, 7));
    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the canvas before the
        // pixels are read.
        QPainter p(&canvas);
        TileBitmapInto(p, tile, QRect(2, 1, 10, 7));
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 2 && x < 12 && y >= 1 && y < 8;
            // The pattern counts from the rectangle's corner, not the canvas origin: canvas pixel
            // (7, 5) is tile pixel (1, 1), colour (60, 100, 7). The 10x7 area holds two tiles each
            // way, plus two cut columns and one cut row.
            const QColor want = inside ? QColor((x - 2) % 4 * 60, (y - 1) % 3 * 100, 7) : QColor(Qt::white);
            ASSERT_EQ(px(canvas, x, y), want) << x << "," << y;
        }
}

TEST(Paneles, OwnPictureWinsOverTheHolder) {
    // Held by pointer so that it can be destroyed while the panels still exist; as a plain local
    // declared here it would outlive them.
    auto holder = std::make_unique<TBitmapHolder>();
    QImage green(8, 8, QImage::Format_RGB32), blue(8, 8, QImage::Format_RGB32);
    green.fill(QColor(0, 160, 0));
    blue.fill(QColor(0, 0, 200));
    holder->setBitmap(green);
    TPaneles a, b;
    a.setObjectName("TablePanel");
    for (TPaneles* p : {&a, &b}) {
        p->resize(40, 40);
        p->setBevelOuter(bvNone);
        p->setBitmapHolder(holder.get());
    }
    EXPECT_EQ(holder->LinkCount(), 2);
    EXPECT_EQ(px(grabImage(a), 20, 20), QColor(0, 160, 0));
    a.setBitmap(blue);
    // Only panels without a picture of their own count as links. Panel a still remembers the
    // holder, as the null image below links it again without another setBitmapHolder.
    EXPECT_EQ(holder->LinkCount(), 1);
    EXPECT_EQ(px(grabImage(a), 20, 20), QColor(0, 0, 200));
    a.setBitmap(QImage());
    EXPECT_EQ(holder->LinkCount(), 2);
    EXPECT_EQ(px(grabImage(a), 20, 20), QColor(0, 160, 0));

    // A changed holder picture reaches every panel; a destroyed holder leaves plain panels.
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(QColor(200, 0, 0));
    holder->setBitmap(red);
    EXPECT_EQ(px(grabImage(b), 5, 5), QColor(200, 0, 0));
    holder.reset();
    // The panel must drop its pointer when the holder goes, or the next paint would use a
    // destroyed object.
    EXPECT_EQ(b.BitmapHolder(), nullptr);
    b.setColor(QColor(1, 2, 3));
    EXPECT_EQ(px(grabImage(b), 5, 5), QColor(1, 2, 3));
}

}  // namespace
}  // namespace varkon::controls
