/*
 * Converts points between the file's pixels, the shown buffer and the zoomed or letterboxed
 * display, and derives the arrow and bar corners from a line's direction. ImageToDisplay applies
 * the flips and turn in MapImagePoint, then the scale in BufferToDisplay; DisplayToImage undoes
 * these in the opposite order. A letterboxed picture at a free angle is the exception: RotatePoint
 * turns it on display pixels instead. Each stage rounds, so a trip there and back need not return
 * the exact start.
 */
#include "view/geometry/image_coords.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "platform/numtext.h"

namespace varkon::view {
namespace {

int roundInt(double v) {
    const int64_t r = platform::delphiRound(v);
    if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (r < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

}  // namespace

double DegToRad(double X) { return X * 2 * std::numbers::pi / 360; }
double RadToDeg(double X) { return X * 360 / (2 * std::numbers::pi); }

void RotatePoint(int& X, int& Y, double Angle, int Rows, int Columns) {
    const double cx = static_cast<double>(platform::delphiRound(Columns / 2.0));
    const double cy = static_cast<double>(platform::delphiRound(Rows / 2.0));
    const double a = DegToRad(Angle);
    const double c = std::cos(a), s = std::sin(a);
    // Both differences are taken before X is overwritten, as Y needs the old X. With Y downwards a
    // positive angle turns clockwise: in a 100 x 100 image, (60, 50) turned by 90 becomes (50,
    // 60).
    const double dx = X - cx, dy = Y - cy;
    X = roundInt(cx + c * dx - s * dy);
    Y = roundInt(cy + s * dx + c * dy);
}

ImagePoint MapImagePoint(const DisplayOrientation& O, int X, int Y, bool ToImage) {
    // Worked in 64 bits: a stored point far outside the image (a damaged measurement record)
    // must not overflow; the result is held to the int range.
    const int64_t c = O.Columns, d = O.Rows;
    // Columns and Rows already describe the quarter-turned buffer, so the file's own width W and
    // height H are the two swapped.
    const bool quarter = O.DCMimageRotationAngle == 90 || O.DCMimageRotationAngle == 270;
    const int64_t W = quarter ? d : c;
    const int64_t H = quarter ? c : d;

    int64_t px = X, py = Y;
    auto mirror = [&] {
        if (O.DCMflipImageRight) px = W - px;
        if (O.DCMflipImageDown) py = H - py;
    };
    // Flips belong to the unturned image, so they come before the turn towards the display and
    // after the turn back.
    if (!ToImage) mirror();

    const int64_t g = platform::delphiRound(ToImage ? -O.DCMimageRotationAngle : O.DCMimageRotationAngle);
    if (g != 0) {
        // The turn of RotatePoint, on 64-bit coordinates.
        const double cx = static_cast<double>(platform::delphiRound(O.Columns / 2.0));
        const double cy = static_cast<double>(platform::delphiRound(O.Rows / 2.0));
        const double a = DegToRad(static_cast<double>(g));
        const double cs = std::cos(a), sn = std::sin(a);
        const double dx = static_cast<double>(px) - cx, dy = static_cast<double>(py) - cy;
        px = platform::delphiRound(cx + cs * dx - sn * dy);
        py = platform::delphiRound(cy + sn * dx + cs * dy);
        // The turn used the turned buffer's centre, which lies half the size difference away from
        // the file image's centre; these shifts make up for it. For a 200 x 100 file image turned
        // by 90, c = 100 and d = 200: (0, 0) turns to (150, 50) and moves by -50 each way to (100,
        // 0), the top right corner.
        const int64_t dw = std::llabs(W - c) / 2, dh = std::llabs(H - d) / 2;
        if (g == 90) {
            if (W < c) {
                px += dw;
                py += dh;
            } else {
                px -= dw;
                py -= dh;
            }
        } else if (g == 270) {
            if (W < c) {
                px -= dw;
                py -= dh;
            } else {
                px += dw;
                py += dh;
            }
        } else if (g == -90 || g == -270) {
            // The way back uses signed halves, which suit wide and tall images alike: in the same
            // example (100, 0) turns to (-50, 50) and becomes (0, 0).
            px -= (c - W) / 2;
            py -= (d - H) / 2;
        }
    }

    if (ToImage) mirror();
    auto toInt = [](int64_t v) {
        return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    return {toInt(px), toInt(py)};
}

std::optional<ImagePoint> MapImagePointText(const DisplayOrientation& O, std::string_view XText,
                                            std::string_view YText, bool ToImage) {
    const std::optional<int64_t> x = platform::parseInt(XText);
    const std::optional<int64_t> y = platform::parseInt(YText);
    // A number beyond the int range is refused like a text that is no number, not clamped.
    auto fits = [](const std::optional<int64_t>& v) {
        return v && *v >= std::numeric_limits<int>::min() && *v <= std::numeric_limits<int>::max();
    };
    if (!fits(x) || !fits(y)) return std::nullopt;
    return MapImagePoint(O, static_cast<int>(*x), static_cast<int>(*y), ToImage);
}

ViewScale ViewScale::Zoom(int ZoomPct) {
    ViewScale s;
    s.ZoomPct = ZoomPct;
    s.X = s.Y = ZoomPct / 100.0;
    return s;
}

std::optional<ImagePoint> DisplayToBuffer(const ViewScale& S, int X, int Y) {
    if (!S.Aspect) {
        if (S.ZoomPct <= 0) return std::nullopt;
        return ImagePoint{roundInt(X * 100.0 / S.ZoomPct), roundInt(Y * 100.0 / S.ZoomPct)};
    }
    if (!(S.X > 0) || !(S.Y > 0)) return std::nullopt;
    return ImagePoint{roundInt((static_cast<double>(X) - S.Left) / S.X),
                      roundInt((static_cast<double>(Y) - S.Top) / S.Y)};
}

std::optional<ImagePoint> DisplayToBufferPixel(const ViewScale& S, int X, int Y) {
    if (!S.Aspect) {
        if (S.ZoomPct <= 0) return std::nullopt;
        // At 200 %, X = 7 gives 3 here, while DisplayToBuffer rounds 3.5 to 4. The product is
        // 64-bit since X * 100 can exceed int.
        const int64_t x = int64_t(X) * 100 / S.ZoomPct, y = int64_t(Y) * 100 / S.ZoomPct;
        return ImagePoint{static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                          static_cast<int>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))};
    }
    if (!(S.X > 0) || !(S.Y > 0)) return std::nullopt;
    // Left of the letterboxed picture lies outside it, not on its first column.
    const double x = std::floor((static_cast<double>(X) - S.Left) / S.X);
    const double y = std::floor((static_cast<double>(Y) - S.Top) / S.Y);
    return ImagePoint{static_cast<int>(std::clamp(x, -2147483648.0, 2147483647.0)),
                      static_cast<int>(std::clamp(y, -2147483648.0, 2147483647.0))};
}

ImagePoint BufferToDisplay(const ViewScale& S, ImagePoint P) {
    if (!S.Aspect) return {roundInt(P.X * S.ZoomPct / 100.0), roundInt(P.Y * S.ZoomPct / 100.0)};
    return {roundInt(S.Left + P.X * S.X), roundInt(S.Top + P.Y * S.Y)};
}

namespace {
bool turnOnDisplay(const DisplayOrientation& O, const ViewScale& S) {
    if (!S.Aspect) return false;
    const int64_t g = platform::delphiRound(O.DCMimageRotationAngle);
    // Quarter turns are already in the buffer; any other turn has to follow the unequal scaling,
    // as the two cannot be swapped.
    return g != 0 && g != 90 && g != 270;
}
}  // namespace

std::optional<ImagePoint> DisplayToImage(const DisplayOrientation& O, int X, int Y, const ViewScale& S) {
    DisplayOrientation o = O;
    if (turnOnDisplay(O, S)) {
        // The turn was the last step towards the display, so it is undone first; the angle then
        // becomes 0 to keep MapImagePoint from undoing it again.
        RotatePoint(X, Y, -O.DCMimageRotationAngle, S.Height, S.Width);
        o.DCMimageRotationAngle = 0;
    }
    const auto b = DisplayToBuffer(S, X, Y);
    if (!b) return std::nullopt;
    return MapImagePoint(o, b->X, b->Y, true);
}

ImagePoint ImageToDisplay(const DisplayOrientation& O, ImagePoint P, const ViewScale& S) {
    const bool turn = turnOnDisplay(O, S);
    DisplayOrientation o = O;
    if (turn) o.DCMimageRotationAngle = 0;
    ImagePoint d = BufferToDisplay(S, MapImagePoint(o, P.X, P.Y, false));
    if (turn) RotatePoint(d.X, d.Y, O.DCMimageRotationAngle, S.Height, S.Width);
    return d;
}

double LineDirectionAngle(const ImagePoint& Start, const ImagePoint& Tip) {
    const double dx = static_cast<double>(Tip.X) - Start.X;
    const double dy = static_cast<double>(Tip.Y) - Start.Y;
    if (dx == 0) {
        if (dy < 0) return 90;
        if (dy > 0) return 270;
        return 0;
    }
    // The quotient loses the quadrant, so the signs of dx and dy restore it: from (0, 0), the tips
    // (10, -10) and (-10, 10) both give a = -45, but the results are 45 and 225.
    const double a = RadToDeg(std::atan(dy / dx));
    if (dx > 0) {
        if (dy == 0) return 0;
        if (dy < 0) return -a;
        return 360 - a;
    }
    if (dy == 0) return 180;
    return 180 - a;
}

namespace {
// The point Length pixels back from Tip at Offset degrees from the line's direction t.
ImagePoint backCorner(const ImagePoint& Tip, double t, double Offset, double Length) {
    const double r = DegToRad(t + Offset);
    // The Y term is added because t counts with Y up while pixels run downwards. For a line to the
    // right with its tip at (100, 100), the arrow corners are (82, 92) and (82, 108).
    return {roundInt(Tip.X - Length * std::cos(r)), roundInt(Tip.Y + Length * std::sin(r))};
}
}  // namespace

ArrowHead PointerArrowHead(const ImagePoint& Start, const ImagePoint& Tip) {
    const double t = LineDirectionAngle(Start, Tip);
    return {backCorner(Tip, t, -25, 20), backCorner(Tip, t, 25, 20)};
}

CrossBarEnds CrossBar(const ImagePoint& Start, const ImagePoint& Tip) {
    // For that same line the bar ends at (65, 120) and (65, 80).
    const double t = LineDirectionAngle(Start, Tip);
    return {backCorner(Tip, t, 30, 40), backCorner(Tip, t, -30, 40)};
}

}  // namespace varkon::view
