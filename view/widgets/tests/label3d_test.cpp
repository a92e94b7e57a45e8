// The 3D text label: its defaults, the escapement's range, links, and the black copies under
// the text, checked pixel by pixel against the plain text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <functional>

#include "view/widgets/label3d.h"
#include "widget_test_util.h"

namespace varkon::view {
namespace {

using test::grabImage;
using test::px;

// Mid-grey equals neither the white text nor the black copies, so one colour comparison is enough
// to sort a pixel into text, copy or background.
const QColor background(128, 128, 128);
const QColor textColour(Qt::white);

// An opaque label with a large, non-antialiased font so that each pixel is either background,
// black copy or text.
void setUp(TLabel3D& l, const QString& caption, int style) {
    QFont f("Arial");
    f.setPixelSize(24);
    f.setBold(true);
    f.setStyleStrategy(QFont::NoAntialias);
    l.setFont(f);
    l.setColor(background);
    l.setFontColor(textColour);
    l.setTextStyle(style);
    l.setCaption(caption);
    // Switched off before the resize, so that every label is exactly 120 x 40 whatever its
    // caption. The masks and the images compared with them then have the same size, and tests that
    // want AutoSize turn it on again afterwards.
    l.setAutoSize(false);
    l.resize(120, 40);
}

// Pixels of the plain text (style tsNone) at the same place.
std::vector<std::vector<bool>> textMask(const QString& caption, int escapement = 0) {
    TLabel3D plain;
    setUp(plain, caption, tsNone);
    plain.setEscapement(escapement);
    const QImage img = grabImage(plain);
    // Indexed row first, m[y][x], with true where the plain text has a pixel.
    std::vector<std::vector<bool>> m(img.height(), std::vector<bool>(img.width()));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) m[y][x] = px(img, x, y) == textColour;
    return m;
}

// What a label with copies at the given offsets must show: text, else black where a copy of
// the text falls, else the background.
void expectCopies(const QImage& img, const std::vector<std::vector<bool>>& m, const std::vector<QPoint>& offsets,
                  const QColor& text) {
    // The two counters show that there was something to compare; wrong counts every mismatch,
    // including those that are not reported singly.
    int textPixels = 0, copyPixels = 0, wrong = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QColor want = background;
            // Text is looked up before the copies because it is painted over them: a pixel covered
            // by both must show the text colour.
            if (m[y][x]) {
                want = text;
                ++textPixels;
            } else {
                for (const QPoint& o : offsets) {
                    // Looks back from the pixel to its source. With offset (1,1), pixel (11,6)
                    // must be black if the mask has text at (10,5). Sources outside the mask, such
                    // as x = 0 with offset 1, count as no text.
                    const int sx = x - o.x(), sy = y - o.y();
                    if (sx >= 0 && sy >= 0 && sy < (int)m.size() && sx < (int)m[0].size() && m[sy][sx]) {
                        want = Qt::black;
                        ++copyPixels;
                        // One copy is enough to make the pixel black; stopping here also counts a
                        // pixel under two copies only once.
                        break;
                    }
                }
            }
            // Only the first five wrong pixels are printed, which keeps a misplaced text from
            // flooding the log.
            if (px(img, x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << px(img, x, y).name().toStdString()
                              << ", expected " << want.name().toStdString();
        }
    // Without these minimums a label that drew nothing would match an empty mask and pass.
    EXPECT_GT(textPixels, 50);
    if (!offsets.empty()) EXPECT_GT(copyPixels, 20);
    EXPECT_EQ(wrong, 0);
}

TEST(TLabel3D, CreationDefaults) {
    TLabel3D l;
    EXPECT_EQ(l.BorderColor(), QColor(Qt::red));
    EXPECT_EQ(l.BorderPenStyle(), Qt::SolidLine);
    EXPECT_EQ(l.BorderWidth(), 1);
    EXPECT_FALSE(l.Border());
    EXPECT_EQ(l.BorderType(), btDefault);
    EXPECT_EQ(l.Escapement(), 0);
    EXPECT_EQ(l.TextStyle(), tsHeavyRecessed);
    EXPECT_EQ(l.LabelStyle(), lsDefault);
    EXPECT_TRUE(l.Address().isEmpty());
    EXPECT_EQ(l.EllipsesStyle(), esNone);
    EXPECT_EQ(l.Shift(), 1);
    // Nothing here sets a font, so the family must come from the label's constructor.
    EXPECT_EQ(l.font().family(), "Arial");
    EXPECT_TRUE(l.AutoSize());
    // The published names reach the same values through the property system.
    EXPECT_EQ(l.property("TextStyle").toInt(), tsHeavyRecessed);
    // Goes through the property's WRITE function, so the angle is normalised as in a direct call:
    // -90 + 360 = 270.
    EXPECT_TRUE(l.setProperty("Escapement", -90));
    EXPECT_EQ(l.Escapement(), 270);
}

TEST(TLabel3D, EscapementRangeAndEllipsisTurnsAutoSizeOff) {
    TLabel3D l;
    // Whole turns are added or removed until the angle lies in range: 450 - 360 = 90. The range
    // includes its upper end, so 360 stays 360, while -720 ends at 0.
    for (auto [in, out] : {std::pair{-90, 270}, {450, 90}, {360, 360}, {-720, 0}}) {
        l.setEscapement(in);
        EXPECT_EQ(l.Escapement(), out) << in;
    }
    // AutoSize is on by default, so the false below can only come from choosing an ellipsis style.
    l.setEllipsesStyle(esEnd);
    EXPECT_FALSE(l.AutoSize());
}

TEST(TLabel3D, AutoSizeFitsPlainAndTurnedText) {
    TLabel3D l;
    setUp(l, "Wide text", tsNone);
    l.setAutoSize(true);
    const QSize flat = l.size();
    // The text has to be clearly wider than high, or the swap of width and height after the turn
    // would prove little.
    EXPECT_GT(flat.width(), 2 * flat.height());
    l.setEscapement(90);
    EXPECT_EQ(l.size(), QSize(flat.height(), flat.width()));
    // The turned text is drawn upwards inside that box.
    const QImage img = grabImage(l);
    // The box of the text pixels starts inside out, so the first pixel found sets all four limits.
    // If none is found, maxX stays -1 and the assertion below stops the test.
    int minX = img.width(), maxX = -1, minY = img.height(), maxY = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (px(img, x, y) == textColour)
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    ASSERT_GE(maxX, 0) << "no text drawn";
    EXPECT_GT(maxY - minY, 3 * (maxX - minX));
    EXPECT_GT(maxY - minY, flat.width() / 2);
}

TEST(TLabel3D, CopiesUnderTheTextForEachStyle) {
    const QString caption = "Hi 42";
    // One mask serves all the styles, since setUp gives each label the same font, caption and size
    // and the style must not move the text itself.
    const auto m = textMask(caption);
    const struct {
        int style;
        int shift;
        std::vector<QPoint> offsets;
    } cases[] = {
        {tsNone, 1, {}},
        {tsRaised, 1, {{1, 1}}},
        {tsRecessed, 1, {{1, 1}}},
        {tsLightRaised, 1, {{1, 1}, {-1, -1}}},
        {tsHeavyRecessed, 1, {{1, 1}, {-1, -1}}},
        {tsShadow, 3, {{3, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        TLabel3D l;
        setUp(l, caption, c.style);
        // The shadow case uses 3 instead of the default 1, so its copy must lie at (3,3) and a
        // shift that was ignored would fail.
        l.setShift(c.shift);
        expectCopies(grabImage(l), m, c.offsets, textColour);
    }
}

TEST(TLabel3D, DisabledTextIsGrayOverBlackCopies) {
    const QString caption = "Hi 42";
    // Taken from an enabled label: disabling may change the colour of the text but not its place.
    const auto m = textMask(caption);
    TLabel3D l;
    setUp(l, caption, tsHeavyRecessed);
    l.setEnabled(false);
    const QColor gray = l.palette().color(QPalette::Disabled, QPalette::WindowText);
    // If the palette's grey were the normal text colour, the comparison could not tell a disabled
    // label from an enabled one.
    ASSERT_NE(gray, textColour);
    expectCopies(grabImage(l), m, {{1, 1}, {-1, -1}}, gray);
}

TEST(TLabel3D, BordersAndTransparency) {
    const struct {
        int type;
        QColor topLeft, bottomRight;
    } cases[] = {
        {btDefault, Qt::red, Qt::red},  // the stored colour, set or not
        {btRecessed, QColor(0x80, 0x80, 0x80), Qt::white},
        {btRaised, Qt::white, QColor(0x80, 0x80, 0x80)},
    };
    for (const auto& c : cases) {
        TLabel3D l;
        // An empty caption leaves only border and background, so the points checked below cannot
        // fall on text.
        setUp(l, "", tsNone);
        // The grey that setUp chooses is 128 in each channel, the same as the 0x80 border shade;
        // green keeps border and background apart.
        l.setColor(Qt::darkGreen);
        l.setBorderType(c.type);
        l.setBorder(true);
        const QImage img = grabImage(l);
        EXPECT_EQ(px(img, 0, 0), c.topLeft) << c.type;
        EXPECT_EQ(px(img, 0, 20), c.topLeft) << c.type;
        // The last pixel of a 120 x 40 label, which belongs to the right and bottom edges.
        EXPECT_EQ(px(img, 119, 39), c.bottomRight) << c.type;
        EXPECT_EQ(px(img, 60, 39), c.bottomRight) << c.type;
        EXPECT_EQ(px(img, 60, 20), QColor(Qt::darkGreen)) << c.type;
    }
    // A set colour and width take effect.
    TLabel3D l;
    setUp(l, "", tsNone);
    l.setBorder(true);
    l.setBorderColor(Qt::blue);
    l.setBorderWidth(3);
    QImage img = grabImage(l);
    // A width of 3 covers columns 0 to 2 on the left and 117 to 119 on the right, so column 3 is
    // the first one inside.
    EXPECT_EQ(px(img, 2, 20), QColor(Qt::blue));
    EXPECT_EQ(px(img, 117, 20), QColor(Qt::blue));
    EXPECT_EQ(px(img, 3, 20), background);
    l.setBorderWidth(0);  // no border at all
    img = grabImage(l);
    EXPECT_EQ(px(img, 0, 20), background);

    // Transparent: what lies below shows through.
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, Qt::darkBlue);
    parent.setPalette(pal);
    parent.resize(120, 40);
    TLabel3D t(&parent);
    setUp(t, "", tsNone);
    t.setTransparent(true);
    // The parent is grabbed, not the label, so that the picture holds both. setUp gave the label a
    // grey colour, which must not appear once it is transparent.
    EXPECT_EQ(px(grabImage(parent), 60, 20), QColor(Qt::darkBlue));
}

TEST(TLabel3D, AlignmentAndLayoutPlaceTheText) {
    auto textBox = [](int alignment, int layout) {
        TLabel3D l;
        setUp(l, "ab", tsNone);
        l.resize(200, 80);
        l.setAlignment(alignment);
        l.setLayout(layout);
        const QImage img = grabImage(l);
        // Starts as a null rectangle; uniting it with one-pixel rectangles grows it to the exact
        // box of the text.
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (px(img, x, y) == textColour) box |= QRect(x, y, 1, 1);
        return box;
    };
    const QRect leftTop = textBox(taLeftJustify, tlTop);
    const QRect rightBottom = textBox(taRightJustify, tlBottom);
    const QRect centre = textBox(taCenter, tlCenter);
    EXPECT_LT(leftTop.left(), 10);
    EXPECT_LT(leftTop.top(), 20);
    EXPECT_GT(rightBottom.right(), 190);
    EXPECT_GT(rightBottom.bottom(), 60);
    // The tolerances allow for glyphs that do not fill their line evenly, so the middle of the
    // visible text can differ a little from the middle of the label.
    EXPECT_NEAR(centre.center().x(), 100, 6);
    EXPECT_NEAR(centre.center().y(), 40, 8);
}

TEST(TLabel3D, RightAlignedAutoSizeKeepsTheRightEdge) {
    QWidget parent;
    parent.resize(400, 100);
    TLabel3D l(&parent);
    setUp(l, "x", tsNone);
    l.setAlignment(taRightJustify);
    l.setAutoSize(true);
    // Done after AutoSize is on, because only then is the width the text's own. The label ends
    // just before x = 300, so right() is 299.
    l.move(300 - l.width(), 10);
    const int right = l.geometry().right();
    // Longer and shorter captions are both tried: the label has to move its left edge out and back
    // while this value stays.
    l.setCaption("a much longer text");
    EXPECT_EQ(l.geometry().right(), right);
    EXPECT_GT(l.width(), 100);
    l.setCaption("y");
    EXPECT_EQ(l.geometry().right(), right);

    // A left-aligned one keeps its left edge.
    TLabel3D m(&parent);
    setUp(m, "x", tsNone);
    m.setAutoSize(true);
    m.move(50, 10);
    m.setCaption("a much longer text");
    EXPECT_EQ(m.x(), 50);
}

TEST(TLabel3D, TurnedTextFollowsTheAlignment) {
    // Upright text (90 degrees) in a wide label that does not size itself: left, centre or right.
    auto columns = [](int alignment) {
        TLabel3D l;
        setUp(l, "ab", tsNone);
        l.setEscapement(90);
        // AutoSize is off, so the label stays 200 wide and the narrow column of turned text has
        // room to move sideways.
        l.resize(200, 80);
        l.setAlignment(alignment);
        const QImage img = grabImage(l);
        int lo = 1000, hi = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (px(img, x, y) == textColour) lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair{lo, hi};
    };
    const auto [l0, l1] = columns(taLeftJustify);
    const auto [c0, c1] = columns(taCenter);
    const auto [r0, r1] = columns(taRightJustify);
    ASSERT_GE(l1, 0) << "no text drawn";
    EXPECT_LT(l1, 40);
    EXPECT_NEAR((c0 + c1) / 2, 100, 8);
    EXPECT_GT(r0, 160);
    EXPECT_LE(r1, 199);
}

TEST(TLabel3D, EllipsisAtTheEndAndInsideAPath) {
    TLabel3D l;
    l.setCaption("A caption far too long for the label");
    // The width is passed in, so the label's own size plays no part in these checks.
    EXPECT_EQ(l.ShownText(40), l.Caption());  // esNone: never shortened
    l.setEllipsesStyle(esEnd);
    const QString end = l.ShownText(80);
    EXPECT_TRUE(end.startsWith("A")) << end.toStdString();
    // Either form is accepted, the single ellipsis character or three dots.
    EXPECT_TRUE(end.endsWith(QChar(0x2026)) || end.endsWith("...")) << end.toStdString();
    EXPECT_LE(QFontMetrics(l.font()).horizontalAdvance(end), 80);
    // A text that fits comes back unchanged, without an ellipsis.
    EXPECT_EQ(l.ShownText(10000), l.Caption());

    l.setCaption("/home/user/studies/series/image0001.dcm");
    l.setEllipsesStyle(esPath);
    const QString path = l.ShownText(150);
    // In path style the shortening falls before the file name, which must survive whole with its
    // separator.
    EXPECT_TRUE(path.endsWith("/image0001.dcm")) << path.toStdString();
    EXPECT_LT(path.size(), l.Caption().size());
}

TEST(TLabel3D, LinksOpenOnlyWebAndMailAddressesThenClickRuns) {
    const struct {
        int style;
        const char* address;
        const char* opened;  // nullptr: nothing is opened
    } cases[] = {
        {lsDefault, "www.example.org", nullptr},
        {lsWWWAddress, "", nullptr},
        {lsWWWAddress, "www.example.org", "http://www.example.org"},
        {lsWWWAddress, "https://example.org/a?b=1", "https://example.org/a?b=1"},
        {lsWWWAddress, "/usr/bin/xterm", nullptr},
        {lsWWWAddress, "file:///etc/passwd", nullptr},
        {lsEMailAddress, "someone@example.org", "mailto:someone@example.org"},
        {lsEMailAddress, "someone@example.org?attach=/etc/passwd", nullptr},
        {lsEMailAddress, "a@b.org\nBcc: c@d.org", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        TLabel3D l;
        l.resize(60, 20);
        l.setLabelStyle(c.style);
        l.setAddress(c.address);
        QStringList opened;
        int clicks = 0;
        // Takes the place of the desktop's handler, so the test records the address and starts no
        // browser or mail program.
        l.OpenAddress = [&](const QString& u) {
            opened << u;
            return true;
        };
        l.OnClick = [&](TLabel3D*) { ++clicks; };
        QTest::mouseClick(&l, Qt::LeftButton, {}, QPoint(10, 10));
        // Expected in every row, including those where no address is opened.
        EXPECT_EQ(clicks, 1);
        if (c.opened)
            EXPECT_EQ(opened, QStringList{c.opened});
        else
            EXPECT_TRUE(opened.isEmpty());
    }
}

TEST(TLabel3D, LinkHoverUnderlinesInRedAndRestores) {
    TLabel3D l;
    l.setLabelStyle(lsWWWAddress);
    // Differs from the red used while hovering, so both the change and the return to the old
    // colour can be seen.
    l.setFontColor(Qt::blue);
    int enters = 0, exits = 0;
    l.OnMouseEnter = [&](TLabel3D*) { ++enters; };
    l.OnMouseExit = [&](TLabel3D*) { ++exits; };
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // Sent straight to the label, so the result does not depend on where the real pointer is.
    QApplication::sendEvent(&l, &enter);
    EXPECT_TRUE(l.font().underline());
    EXPECT_EQ(l.FontColor(), QColor(Qt::red));
    EXPECT_EQ(l.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&l, &leave);
    EXPECT_FALSE(l.font().underline());
    EXPECT_EQ(l.FontColor(), QColor(Qt::blue));
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(exits, 1);

    // A plain label only passes the events on.
    TLabel3D p;
    p.setFontColor(Qt::blue);
    QApplication::sendEvent(&p, &enter);
    EXPECT_FALSE(p.font().underline());
    EXPECT_EQ(p.FontColor(), QColor(Qt::blue));
}

}  // namespace
}  // namespace varkon::view
