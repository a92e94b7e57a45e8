// Tab control and track bar: the default tab drawing with and without a picture, the sheet in
// the active tab's colour, parent colour, owner drawing switched on later, and the mouse-up of the
// track bar.
#include <gtest/gtest.h>

#include <map>

#include <QPainter>
#include <QTest>

#include "controls/widgets/tabcontrol.h"
#include "controls/widgets/tests/widget_test_util.h"

namespace varkon::controls {
namespace {

using test::grabImage;
using test::px;

const QColor kYellow(0xFF, 0xFF, 0x8C), kFace(212, 208, 200);

struct Strip {
    QWidget form;
    TCEOTabControl* tc;
    TImageList images{16, 16};
    std::vector<std::pair<int, QRect>> fgs;
    Strip() {
        form.resize(500, 200);
        QPalette pal = form.palette();
        pal.setColor(QPalette::Button, kFace);
        form.setPalette(pal);
        tc = new TCEOTabControl(&form);
        tc->setObjectName("TabControl1");
        tc->setGeometry(0, 0, 400, 150);
        QFont f("DejaVu Sans");
        f.setPixelSize(12);
        f.setStyleStrategy(QFont::NoAntialias);
        tc->setFont(f);
        tc->AddTab("Study one");
        tc->AddTab("Two");
        tc->AddTab("Three");
        QImage blue(16, 16, QImage::Format_RGB32);
        blue.fill(QColor(0, 0, 255));
        images.Add(blue);
        tc->setStyle(tsOwnerDraw);
        // The viewer's handler: yellow for the selected tab, button face for the others.
        tc->OnDrawTab = [this](TCEOTabControl* s, QPainter& c, const QRect& fg, const QRect& bg, int i, bool active) {
            fgs.emplace_back(i, fg);
            c.setBrush(active ? kYellow : kFace);
            s->DrawTabDefault(c, fg, bg, i, active);
        };
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    QRect fgOf(int i) {
        for (auto it = fgs.rbegin(); it != fgs.rend(); ++it)
            if (it->first == i) return it->second;
        return {};
    }
};

TEST(TabControl, TabsWithoutPicturesCentreTheirText) {
    Strip s;
    EXPECT_EQ(s.tc->GetTabImageIndex(0), -1);  // no Images: -1 for every tab
    EXPECT_EQ(s.tc->GetTabImageIndex(2), -1);
    s.tc->setImages(&s.images);
    EXPECT_EQ(s.tc->GetTabImageIndex(1), 1);  // a new tab's picture is its own index
    s.tc->SetTabImageIndex(1, -1);
    s.tc->SetTabImageIndex(0, 0);
    s.fgs.clear();
    const QImage img = grabImage(*s.tc);
    // Tab 0: the picture at fg.left + 6, centred vertically.
    const QRect fg0 = s.fgOf(0);
    EXPECT_EQ(px(img, fg0.left() + 6, fg0.top() + (fg0.height() - 16) / 2), QColor(0, 0, 255));
    EXPECT_EQ(px(img, fg0.left() + 6 + 15, fg0.top() + (fg0.height() - 16) / 2 + 15), QColor(0, 0, 255));
    // Tab 1: text only, its dark pixels centred in the whole content rectangle.
    const QRect fg1 = s.fgOf(1);
    int minX = 10000, maxX = -1;
    for (int y = fg1.top(); y <= fg1.bottom(); ++y)
        for (int x = fg1.left(); x <= fg1.right(); ++x)
            if (px(img, x, y).lightness() < 80) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    ASSERT_GE(maxX, 0);
    EXPECT_NEAR((minX + maxX) / 2.0, fg1.left() + fg1.width() / 2.0, 2.0);
}

// The viewer's strip of study tabs (24 pixels high, its font and pictures): an inactive tab shows
// its whole caption, descenders of "ç" and "," included, as tall as the active tab shows it.
TEST(TabControl, InactiveTabShowsItsWholeCaption) {
    QWidget form;
    form.resize(600, 60);
    auto* tc = new TCEOTabControl(&form);
    tc->setGeometry(0, 0, 600, 24);
    QFont f("Liberation Sans");
    f.setPixelSize(13);
    f.setStyleStrategy(QFont::NoAntialias);
    tc->setFont(f);
    TImageList images{24, 24};  // the browser's small pictures, taller than the strip's tabs
    QImage pic(24, 24, QImage::Format_RGB32);
    pic.fill(QColor(0, 200, 0));
    images.Add(pic);
    tc->setImages(&images);
    const QString caption = QString::fromUtf8("Gon\xC3\xA7\x61lves, Maria");
    tc->AddTab(caption);
    tc->AddTab(caption);
    tc->setTabIndex(0);
    tc->setStyle(tsOwnerDraw);
    std::map<int, QRect> fgs;
    tc->OnDrawTab = [&](TCEOTabControl* t, QPainter& c, const QRect& fg, const QRect& bg, int i, bool active) {
        fgs[i] = fg;
        c.setBrush(active ? kYellow : kFace);
        t->DrawTabDefault(c, fg, bg, i, active);
    };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QImage img = grabImage(*tc);
    auto rows = [&](const QRect& r) {
        int top = 10000, bottom = -1;
        for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), img.height() - 1); ++y)
            for (int x = r.left() + 34; x <= r.right() - 2; ++x)  // beside the picture
                if (px(img, x, y).lightness() < 80) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return std::pair{top, bottom};
    };
    const auto active = rows(fgs.at(0)), inactive = rows(fgs.at(1));
    ASSERT_GE(active.second, 0);
    ASSERT_GE(inactive.second, 0);
    EXPECT_EQ(inactive.second - inactive.first, active.second - active.first) << "the inactive caption is cut";
    EXPECT_LT(inactive.second, tc->height() - 1) << "the caption touches the control's bottom edge";
}

TEST(TabControl, SheetTakesTheActiveTabsColour) {
    Strip s;
    const QRect sheet = s.tc->GetSheetRect();
    const QPoint in = sheet.center();
    s.tc->setSheetStyle(scSameAsTab);
    s.tc->setTabIndex(1);
    EXPECT_EQ(px(grabImage(*s.tc), in.x(), in.y()), kYellow);
    // A handler that colours tab 2 differently: switching to it repaints the sheet in that colour.
    s.tc->OnDrawTab = [](TCEOTabControl* t, QPainter& c, const QRect& fg, const QRect& bg, int i, bool a) {
        c.setBrush(a && i == 2 ? QColor(0, 128, 0) : kFace);
        t->DrawTabDefault(c, fg, bg, i, a);
    };
    int changes = 0;
    s.tc->OnChange = [&](TCEOTabControl*) { ++changes; };
    QTest::mouseClick(s.tc, Qt::LeftButton, {}, s.tc->TabRect(2).center());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(s.tc->TabIndex(), 2);
    EXPECT_EQ(px(grabImage(*s.tc), in.x(), in.y()), QColor(0, 128, 0));
    // scDefault: the control's colour whatever the tab's.
    s.tc->setSheetStyle(scDefault);
    EXPECT_EQ(px(grabImage(*s.tc), in.x(), in.y()), kFace);
    EXPECT_EQ(sheet, QRect(2, s.tc->TabRect(0).height() + 4, 400 - 5, 150 - 2 - s.tc->TabRect(0).height() - 4));
}

TEST(TabControl, ParentColourAndOwnActiveColour) {
    Strip s;
    QPalette pal = s.form.palette();
    pal.setColor(QPalette::Button, QColor(10, 20, 30));
    s.form.setPalette(pal);
    EXPECT_EQ(s.tc->Color(), QColor(10, 20, 30));
    EXPECT_EQ(s.tc->TabActiveColor(), QColor(10, 20, 30));

    s.tc->setTabActiveColor(QColor(200, 0, 0));
    pal.setColor(QPalette::Button, QColor(40, 50, 60));
    s.form.setPalette(pal);
    EXPECT_EQ(s.tc->Color(), QColor(40, 50, 60));
    EXPECT_EQ(s.tc->TabActiveColor(), QColor(200, 0, 0));

    // The active font follows the control's font while it was the same.
    QFont big = s.tc->font();
    big.setPixelSize(20);
    s.tc->setFont(big);
    EXPECT_EQ(s.tc->TabActiveFont().pixelSize(), 20);
}

TEST(TabControl, OwnerDrawingSwitchedOnLaterDrawsEveryTab) {
    QWidget form;
    TCEOTabControl tc(&form);
    tc.resize(300, 100);
    tc.AddTab("a");
    tc.AddTab("b");
    std::vector<int> drawn;
    tc.OnDrawTab = [&](TCEOTabControl*, QPainter&, const QRect&, const QRect&, int i, bool) { drawn.push_back(i); };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    tc.grab();
    EXPECT_TRUE(drawn.empty());  // standard tabs: the style draws them
    tc.setStyle(tsOwnerDraw);
    tc.grab();
    EXPECT_EQ(drawn, (std::vector<int>{0, 1}));
}

TEST(TrackBar, MouseUpOnceWhenTheSliderIsReleased) {
    TExtTrackBar tb;
    tb.setObjectName("FastStackBar");
    tb.setOrientation(Qt::Horizontal);
    tb.setRange(0, 100);
    tb.resize(200, 30);
    tb.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tb));
    int downs = 0, ups = 0;
    tb.OnMouseDown = [&](TExtTrackBar* s, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        EXPECT_EQ(s, &tb);
        EXPECT_EQ(b, Qt::LeftButton);
        ++downs;
    };
    tb.OnMouseUp = [&](TExtTrackBar*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int) {
        ++ups;
        EXPECT_GT(x, 100);
    };
    const QPoint handle(5, 15);
    QTest::mousePress(&tb, Qt::LeftButton, {}, handle);
    QTest::mouseMove(&tb, {120, 15});
    QTest::mouseRelease(&tb, Qt::LeftButton, {}, {150, 15});
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
}

}  // namespace
}  // namespace varkon::controls
