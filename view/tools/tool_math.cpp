/*
 * Converts between window values and slider positions through an angle whose tangent is the value
 * range divided by the width, and turns pointer positions into zoom, frame, click and image-pixel
 * results. Nothing is kept between calls. WindowFromSliders and ByteWindowWidth write the clamped
 * positions back to the caller's struct, so a drag cannot pile up travel beyond the ends.
 */
#include "view/tools/tool_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/numtext.h"

namespace varkon::view::tools {

using platform::delphiRound;

namespace {
constexpr double Pi = 3.14159265358979323846;
}

WindowSliders SlidersFromWindow(double centre, double width, double minimum, double maximum) {
    const double range = maximum - minimum;
    WindowSliders s;
    s.Level = range < 1 ? 512 : static_cast<int>(delphiRound((centre - minimum) / range * 1024));
    // 666 stands in for an endless ratio; its angle rounds to slope 1024, the narrowest window.
    const double ratio = width > 0 ? range / width : 666;
    s.Slope = static_cast<int>(delphiRound(std::atan(ratio) * 180 / Pi / 0.0878));
    s.Slope = std::clamp(s.Slope, 1, 1024);
    s.Level = std::clamp(s.Level, 0, 1024);
    return s;
}

Window16 WindowFromSliders(WindowSliders& s, double minimum, double maximum) {
    s.Slope = std::clamp(s.Slope, 1, 1024);
    s.Level = std::clamp(s.Level, 0, 1024);
    const double range = maximum - minimum;
    Window16 w;
    // Slopes 1 to 1024 span 0.0878 to about 89.9 degrees, so the tangent is neither 0 nor
    // unbounded. For a range of 4095, slope 1024 gives a width of 6.
    w.Width = static_cast<double>(platform::delphiTrunc(range / std::tan(s.Slope * 0.0878 * Pi / 180)));
    w.Centre = static_cast<double>(delphiRound(s.Level / 1024.0 * range + minimum));
    return w;
}

int ByteWindowWidth(WindowSliders& s) {
    s.Slope = std::clamp(s.Slope, 0, 255);
    s.Level = std::clamp(s.Level, 0, 255);
    const int slope = std::max(s.Slope, 1);
    return 2 * static_cast<int>(delphiRound(128 / std::tan(slope * 0.352059 * Pi / 180)));
}

int ZoomStep(int workingZoom, int pointerY, int anchorY) {
    // Whole-number division drops the remainder: 80 pixels change the zoom by 10, 7 pixels by
    // nothing.
    if (pointerY > anchorY) workingZoom -= (pointerY - anchorY) / 8;
    else if (pointerY < anchorY) workingZoom += (anchorY - pointerY) / 8;
    return std::clamp(workingZoom, 10, 1000);
}

bool InEdgeBand(int x, int y, int clientWidth, int clientHeight) {
    const int bx = static_cast<int>(delphiRound(clientWidth / 6.0));
    const int by = static_cast<int>(delphiRound(clientHeight / 6.0));
    // At a width of 600 the band is 100 pixels: x 99 and 501 are inside, 100 and 500 are not.
    // Points beyond the edges count as inside too.
    return x < bx || x > clientWidth - bx || y < by || y > clientHeight - by;
}

int ScrollFrame(int frame, int frameCount, int dy) {
    if (frameCount < 1) return frame;
    if (dy < 0) return frame > 1 ? frame - 1 : frameCount;
    if (dy > 0) return frame < frameCount ? frame + 1 : 1;
    return frame;
}

bool IsClick(int tool, ImagePoint press, ImagePoint release, ImagePoint moving) {
    const bool drawing = tool == 5 || tool == 13 || tool == 12 || tool == 9 || tool == 17;
    return drawing && std::abs(release.X - press.X) < 2 && std::abs(release.Y - press.Y) < 2 &&
           std::abs(release.X - moving.X) < 2;
}

bool ImageOnlyTool(int tool) {
    return tool == 5 || tool == 8 || tool == 14 || tool == 12 || tool == 13 || tool == 9 || tool == 17;
}

std::optional<ImagePoint> DisplayToImage(const DisplayOrientation& o, int x, int y, int zoomPct) {
    if (zoomPct <= 0) return std::nullopt;
    // The zoom is undone before the orientation, the reverse of the order in ImageToDisplay.
    const int ux = static_cast<int>(delphiRound(x * 100.0 / zoomPct));
    const int uy = static_cast<int>(delphiRound(y * 100.0 / zoomPct));
    return MapImagePoint(o, ux, uy, true);
}

ImagePoint ImageToDisplay(const DisplayOrientation& o, ImagePoint p, int zoomPct) {
    const ImagePoint d = MapImagePoint(o, p.X, p.Y, false);
    return {static_cast<int>(delphiRound(d.X * zoomPct / 100.0)), static_cast<int>(delphiRound(d.Y * zoomPct / 100.0))};
}

}  // namespace varkon::view::tools
