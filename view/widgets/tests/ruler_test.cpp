// The scale bar: its settings, the height it takes for 40 mm, and what it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QPalette>

#include "view/widgets/ruler.h"
#include "widget_test_util.h"

namespace varkon::view {
namespace {

using test::grabImage;
using test::px;

TEST(TRuler, CreationAndSettings) {
    TRuler r;
    EXPECT_EQ(r.objectName(), "Ruler");
    EXPECT_EQ(r.size(), QSize(65, 65));
    EXPECT_EQ(r.PixelSpacing(), 1.0);
    r.setPixelSpacing(0);
    EXPECT_EQ(r.PixelSpacing(), 1.0);
    EXPECT_EQ(r.property("PixelSpacing").toDouble(), 1.0);

    // 200 % zoom of 0.5 mm pixels: 0.25 mm per screen pixel, so 40 mm are 160 pixels plus the
    // caption room of one width.
    r.resize(20, 10);
    r.setPixelSpacing(0.25);
    r.setValue(40);
    EXPECT_EQ(r.height(), 180);
    EXPECT_EQ(r.width(), 20);
    EXPECT_DOUBLE_EQ(r.Value(), 45);  // reading includes the caption room
    // Spacing alone leaves the height alone.
    r.setPixelSpacing(0.5);
    EXPECT_EQ(r.height(), 180);
}

TEST(TRuler, PaintsOutlineTicksAndCaption) {
    QWidget panel;
    panel.setAutoFillBackground(true);
    QPalette pal = panel.palette();
    pal.setColor(QPalette::Window, Qt::black);
    panel.setPalette(pal);
    panel.resize(40, 200);
    TRuler r(&panel);
    r.move(0, 0);
    r.resize(20, 10);
    r.setPen(QPen(Qt::yellow, 1));
    r.setBrush(QBrush(Qt::yellow));
    r.setPixelSpacing(0.25);
    r.setValue(40);  // 180 high: the bar's lines at x 0..19, y 0..159
    const QImage img = grabImage(panel);
    const QColor yellow(Qt::yellow), black(Qt::black);

    const struct {
        int x, y;
        QColor c;
        const char* what;
    } points[] = {
        {0, 0, yellow, "top line, left end"},          {19, 0, yellow, "top right corner"},
        {19, 100, yellow, "right edge"},               {0, 159, yellow, "bottom line, left end"},
        {19, 159, yellow, "bottom right corner"},      {0, 79, yellow, "middle tick reaches the left"},
        {9, 39, yellow, "upper tick to the middle"},   {5, 39, black, "upper tick stops half way"},
        {9, 120, yellow, "lower tick to the middle"},  {5, 120, black, "lower tick stops half way"},
        {0, 100, black, "no left edge"},               {10, 60, black, "inside not filled"},
        {25, 100, black, "right of the bar"},          {10, 160, black, "below the bottom line"},
    };
    for (const auto& p : points) EXPECT_EQ(px(img, p.x, p.y), p.c) << p.what << " at " << p.x << "," << p.y;

    // The caption: yellow text (smoothed at its edges) on black in the bottom room, and
    // nothing of it above.
    int yellowInCaption = 0, other = 0;
    for (int y = 161; y < 180; ++y)
        for (int x = 0; x < 20; ++x) {
            const QColor c = px(img, x, y);
            if (c.red() > 150 && c.green() > 150 && c.blue() < 60)
                ++yellowInCaption;
            else if (c.blue() > 0 || c.red() != c.green())
                ++other;  // neither black nor a shade of yellow
        }
    EXPECT_GT(yellowInCaption, 5);
    EXPECT_EQ(other, 0);
}

TEST(TRuler, EnterAndLeaveFireTheEventsAndSetHover) {
    TRuler r;
    int entered = 0, left = 0;
    r.OnMouseEnter = [&](TRuler* s) { entered += s == &r; };
    r.OnMouseLeave = [&](TRuler* s) { left += s == &r; };
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&r, &enter);
    EXPECT_EQ(entered, 1);
    EXPECT_TRUE(r.Hover());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&r, &leave);
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(r.Hover());
    // Unassigned events are simply not called.
    r.OnMouseEnter = nullptr;
    QApplication::sendEvent(&r, &enter);
    EXPECT_TRUE(r.Hover());
}

}  // namespace
}  // namespace varkon::view
