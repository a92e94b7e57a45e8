// The annotation arrow and the cross bar drawn onto a bitmap.
#include <gtest/gtest.h>

#include <QImage>

#include "view/widgets/arrows.h"

namespace varkon::view {
namespace {

QColor at(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

TEST(Arrows, PointerArrowLineDotAndHead) {
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setPen(QPen(Qt::red, 1));
        DrawPointerArrow(p, {20, 100}, {150, 100});
    }
    const QColor red(Qt::red), black(Qt::black), white(Qt::white);
    EXPECT_EQ(at(img, 80, 100), red);     // the line
    EXPECT_EQ(at(img, 20, 100), black);   // the dot at Start, filled black
    EXPECT_EQ(at(img, 17, 100), white);   // the dot's radius is 2
    EXPECT_EQ(at(img, 140, 98), black);   // inside the head
    EXPECT_EQ(at(img, 140, 102), black);
    EXPECT_EQ(at(img, 140, 90), white);   // outside it
    EXPECT_EQ(at(img, 155, 100), white);  // nothing beyond the tip
    EXPECT_EQ(at(img, 80, 95), white);
}

TEST(Arrows, PointerArrowWithStartAtTipPointsRight) {
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setPen(QPen(Qt::red, 1));
        DrawPointerArrow(p, {50, 50}, {50, 50});
    }
    EXPECT_EQ(at(img, 40, 50), QColor(Qt::black));  // the head lies to the left of the tip
    EXPECT_EQ(at(img, 60, 50), QColor(Qt::white));
}

TEST(Arrows, CrossBarLineBarAndReportedEnds) {
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPoint bar[2];
    {
        QPainter p(&img);
        p.setPen(QPen(Qt::red, 1));
        DrawCrossBar(p, {20, 100}, {150, 100}, bar);
    }
    EXPECT_EQ(bar[0], QPoint(115, 120));
    EXPECT_EQ(bar[1], QPoint(115, 80));
    const QColor red(Qt::red), white(Qt::white);
    EXPECT_EQ(at(img, 60, 100), red);
    EXPECT_EQ(at(img, 115, 85), red);
    EXPECT_EQ(at(img, 115, 118), red);
    EXPECT_EQ(at(img, 100, 90), white);
    EXPECT_EQ(at(img, 115, 125), white);
}

}  // namespace
}  // namespace varkon::view
