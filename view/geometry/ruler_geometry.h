#pragma once
// Arithmetic of the scale bar: its height for a length in millimetres, the lines and ticks it
// paints, and where the view places it.

namespace varkon::view {

// Height of the bar for Value millimetres at PixelSpacing millimetres per screen pixel: the bar
// itself plus Width pixels of room for the caption. A spacing of 0 counts as 1.0; the result
// is kept within 0..16777215 (the largest widget height).
int RulerHeightForValue(double Value, double PixelSpacing, int Width);

struct RulerLine {
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

// What Paint draws for a control of Width x Height with a pen of PenWidth.
struct RulerDrawing {
    RulerLine Top, Right, Bottom;       // the bar's outline, open on the left
    RulerLine MiddleTick;               // full width, half way down
    RulerLine UpperTick, LowerTick;     // half width, a quarter from either end
    int CaptionX = 0, CaptionY = 0;     // top-left corner of the "4cm" caption
    int CaptionPointSize = 0;           // Width div 3
};
RulerDrawing RulerLines(int Width, int Height, int PenWidth);

// Where the view puts its bar, and what it gives it.
struct RulerPlacement {
    bool Visible = false;
    double PixelSpacing = 1.0;  // mm per screen pixel
    double Value = 40;          // mm
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// Shown when the view's ShowSpacingRuler is on and the image's spacing is known and usable
// (above 0, as is the zoom). The bar is 40 mm long and a thirtieth of the view wide, 10 pixels
// from the panel's right edge and centred in the view's height.
RulerPlacement PlaceRulerGeometry(bool ShowSpacingRuler, bool PixelSpacingKnown, double PixelSpacingY,
                                  double DCMzoomPct, int ViewWidth, int ViewHeight, int PanelWidth);

}  // namespace varkon::view
