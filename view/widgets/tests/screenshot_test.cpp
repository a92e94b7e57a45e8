// The scale bar and a heavy-recessed label shown in a window on a real X server, taken from the
// screen and checked at known places. Runs only on the xcb platform (under xvfb-run); the picture
// is also left in the build folder for a person to look at.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "view/widgets/label3d.h"
#include "view/widgets/ruler.h"

namespace varkon::view {
namespace {

TEST(Screenshot, RulerAndLabelOnScreen) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    QWidget panel;
    panel.setObjectName("BgrPanel");
    panel.setWindowFlags(Qt::FramelessWindowHint);
    panel.setAutoFillBackground(true);
    QPalette pal = panel.palette();
    pal.setColor(QPalette::Window, Qt::black);
    panel.setPalette(pal);
    panel.setGeometry(100, 100, 300, 240);

    TRuler ruler(&panel);
    ruler.resize(20, 10);
    ruler.setPen(QPen(Qt::yellow, 1));
    ruler.setPixelSpacing(0.25);
    ruler.setValue(40);
    ruler.move(300 - 20 - 10, 120 - 90);  // the view's placement: 10 from the right, centred

    // A mid-grey patch of "image" under the label, so that its black outline shows.
    QWidget image(&panel);
    image.setAutoFillBackground(true);
    QPalette grey = image.palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    image.setPalette(grey);
    image.setGeometry(0, 0, 200, 60);

    TLabel3D label(&panel);
    label.setObjectName("LeftTopLabel1");
    QFont f("Arial");
    f.setPixelSize(28);
    f.setBold(true);
    f.setStyleStrategy(QFont::NoAntialias);
    label.setFont(f);
    label.setFontColor(QColor(0xDF, 0xDF, 0xFF));
    label.setTransparent(true);
    label.setCaption("CT 42");
    label.move(8, 8);

    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTest::qWait(300);
    const QImage shot = panel.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(QStringLiteral(VARKON_BINARY_DIR "/view_widgets_screenshot.png"));
    const QPoint o = panel.mapToGlobal(QPoint(0, 0)) - panel.screen()->geometry().topLeft();
    auto at = [&](int x, int y) { return QColor(shot.pixel(o.x() + x, o.y() + y)); };

    const QColor yellow(Qt::yellow), black(Qt::black);
    const int rx = 270, ry = 30;
    EXPECT_EQ(at(rx + 19, ry + 80), yellow);  // right edge of the bar
    EXPECT_EQ(at(rx + 0, ry + 0), yellow);    // top line
    EXPECT_EQ(at(rx + 0, ry + 79), yellow);   // middle tick
    EXPECT_EQ(at(rx + 0, ry + 100), black);   // the bar is open on the left
    EXPECT_EQ(at(rx + 10, ry + 60), black);

    // The label: pale text with its black outline on the grey patch. Every text pixel whose
    // neighbour down and right is not text has a black pixel there, and so up and left.
    const QColor pale(0xDF, 0xDF, 0xFF), grey128(128, 128, 128);
    int text = 0, outline = 0, missing = 0;
    for (int y = 8; y < 8 + label.height(); ++y)
        for (int x = 8; x < 8 + label.width(); ++x) {
            if (at(x, y) != pale) continue;
            ++text;
            for (int d : {1, -1}) {
                const QColor n = at(x + d, y + d);
                if (n == black)
                    ++outline;
                else if (n != pale)
                    ++missing;
            }
        }
    EXPECT_GT(text, 80);
    EXPECT_GT(outline, 40);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(at(190, 50), grey128);  // the patch away from the text
    EXPECT_EQ(at(150, 200), black);  // the panel elsewhere
}

}  // namespace
}  // namespace varkon::view
