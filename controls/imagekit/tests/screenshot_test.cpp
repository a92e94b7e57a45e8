// The kit's drawing on a real X server: a widget paints a 16-colour and a true-colour image
// through Draw, the screen is taken and its pixels checked. Runs under xvfb-run (see
// CMakeLists.txt); elsewhere it is skipped.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "controls/imagekit/dib_graphic.h"

using namespace varkon::imagekit;

namespace {

class PictureBox : public QWidget {
public:
    TDibGraphic left, right;
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        left.Draw(p, QRect(0, 0, 120, 90));
        right.Draw(p, QRect(120, 0, 120, 90));
    }
};

}  // namespace

TEST(Screenshot, DrawShowsTheImageColours) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    PictureBox box;
    box.setObjectName("PictureBox");
    box.setWindowFlags(Qt::FramelessWindowHint);
    // 16 colours, 4 x 3: four palette entries across, stretched 30 x 30 each.
    box.left.NewImage(4, 3, itColor16, nullptr, 96, 96);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) box.left.SetPixel(x, y, x == 0 ? 0xFF0000 : x == 1 ? 0x00AA00 : x == 2 ? 0x0000AA : 0xFFFFFF);
    // True colour 2 x 1 after the negative: (10,20,30) becomes (245,235,225).
    box.right.NewImage(2, 1, itTrueColor, nullptr, 96, 96);
    box.right.SetPixel(0, 0, 0x0A141E);
    box.right.SetPixel(1, 0, 0x000000);
    TNegativeTransform().Apply(box.right);
    box.setGeometry(40, 40, 240, 90);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::qWait(200);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    shot.save(QStringLiteral(VARKON_BINARY_DIR "/imagekit_draw_screenshot.png"));
    const QPoint o = box.mapToGlobal(QPoint(0, 0));
    auto at = [&](int x, int y) { return shot.pixel(o.x() + x, o.y() + y) & 0xFFFFFF; };
    EXPECT_EQ(at(15, 15), 0xAA0000u) << "pure red is drawn as the nearest of 16 colours";
    EXPECT_EQ(at(45, 45), 0x00AA00u);
    EXPECT_EQ(at(75, 75), 0x0000AAu);
    EXPECT_EQ(at(105, 15), 0xFFFFFFu);
    EXPECT_EQ(at(150, 45), 0xF5EBE1u);
    EXPECT_EQ(at(210, 45), 0xFFFFFFu);
}
