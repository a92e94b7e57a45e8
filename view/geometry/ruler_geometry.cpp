/*
 * Turns a length and a pixel spacing into the pixel geometry of the scale bar. PlaceRulerGeometry
 * corrects the spacing for zoom and takes the height from RulerHeightForValue, which adds Width
 * pixels for the caption; RulerLines subtracts the same Width again, so the two must change
 * together.
 */
#include "view/geometry/ruler_geometry.h"

#include <cmath>

#include "platform/numtext.h"

namespace varkon::view {
namespace {
constexpr double MaxWidgetSize = 16777215;
}

int RulerHeightForValue(double Value, double PixelSpacing, int Width) {
    if (PixelSpacing == 0) PixelSpacing = 1.0;
    const double q = Value / PixelSpacing;
    double h = 0;
    // NaN fails every comparison and so is caught first; infinite and huge quotients go next, so
    // only values in range reach the rounding.
    if (std::isnan(q))
        h = Width;
    else if (std::isinf(q) || std::fabs(q) > MaxWidgetSize)
        h = q > 0 ? MaxWidgetSize : 0;
    else
        h = static_cast<double>(platform::delphiRound(q)) + Width;
    if (h > MaxWidgetSize) h = MaxWidgetSize;
    if (h < 0) h = 0;
    return static_cast<int>(h);
}

RulerDrawing RulerLines(int Width, int Height, int PenWidth) {
    const int p = PenWidth;
    const int a = p / 2;
    // A pen of 0 still paints one pixel, so it is inset like a pen of 1: at Width 30 both give a =
    // 0 and x = 29.
    const int e = Width - p - (p == 0 ? 1 : 0);
    const int d = Height - p - Width - (p == 0 ? 1 : 0);
    const int x = a + e;
    RulerDrawing r;
    r.Top = {a, a, x, a};
    r.Right = {x, a, x, a + d};
    r.Bottom = {x, a + d, a, a + d};
    const int m = a + (d - a) / 2;
    r.MiddleTick = {x, m, a, m};
    const int half = a + (e - a) / 2;
    r.UpperTick = {x, a + (d - a) / 4, half, a + (d - a) / 4};
    r.LowerTick = {x, d - (d - a) / 4, half, d - (d - a) / 4};
    r.CaptionX = 0;
    r.CaptionY = d + 2;
    r.CaptionPointSize = Width / 3;
    return r;
}

RulerPlacement PlaceRulerGeometry(bool ShowSpacingRuler, bool PixelSpacingKnown, double PixelSpacingY,
                                  double DCMzoomPct, int ViewWidth, int ViewHeight, int PanelWidth) {
    RulerPlacement r;
    // A spacing or zoom of 0 (or less) would give a bar that claims 4 cm over an arbitrary
    // length: show none rather than a wrong one.
    if (!ShowSpacingRuler || !PixelSpacingKnown || !(PixelSpacingY > 0) || !(DCMzoomPct > 0) ||
        !std::isfinite(PixelSpacingY) || !std::isfinite(DCMzoomPct))
        return r;
    r.Visible = true;
    // Zooming in makes each screen pixel cover less: 0.2 mm at 200 % becomes 0.1 mm, so 40 mm
    // takes 400 pixels plus the caption's room.
    r.PixelSpacing = PixelSpacingY / (DCMzoomPct / 100);
    r.Value = 40;
    r.Width = ViewWidth / 30;
    r.Height = RulerHeightForValue(r.Value, r.PixelSpacing, r.Width);
    r.Left = PanelWidth - r.Width - 10;
    r.Top = ViewHeight / 2 - r.Height / 2;
    return r;
}

}  // namespace varkon::view
