#pragma once
// Image pixels (as stored in the file) against display pixels (mirrored and turned), and the
// arithmetic of the annotation arrow and the Cobb's-angle cross bar. All coordinates are pixels
// of the rendered image at 100 %; the caller applies the zoom.
#include <optional>
#include <string_view>

namespace varkon::view {

struct ImagePoint {
    int X = 0;  // to the right
    int Y = 0;  // downwards
    bool operator==(const ImagePoint&) const = default;
};

// The view's orientation state that the mapping needs.
struct DisplayOrientation {
    bool DCMflipImageRight = false;
    bool DCMflipImageDown = false;
    double DCMimageRotationAngle = 0;  // degrees, clockwise on screen
    int Columns = 0;                   // working columns c of the pixel buffers (after any quarter turn)
    int Rows = 0;                      // working rows d
};

double DegToRad(double X);
double RadToDeg(double X);

// Turns (X, Y) by Angle degrees clockwise on screen about (Round(Columns / 2), Round(Rows / 2)),
// each coordinate rounded half to even.
void RotatePoint(int& X, int& Y, double Angle, int Rows, int Columns);

// How the rendering lies on the display. A plain zoom (Aspect false) scales both directions by
// ZoomPct / 100. A picture corrected for non-square pixels is drawn into a centred rectangle
// of the rendering (letterboxed): X and Y are then the display pixels per buffer pixel across
// and down, Left and Top where the buffer's first pixel lands, Width and Height the rendering's
// size (the turn by an angle other than a quarter works about its centre).
struct ViewScale {
    int ZoomPct = 100;
    bool Aspect = false;
    double X = 1;
    double Y = 1;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    static ViewScale Zoom(int ZoomPct);
};

// Display pixel to pixel of the shown buffers (flipped and quarter-turned, unzoomed), rounded;
// empty when the scale is not above 0.
std::optional<ImagePoint> DisplayToBuffer(const ViewScale& S, int X, int Y);
// The same, cut towards zero as the pixel-value readouts count (the pixel the pointer is on).
std::optional<ImagePoint> DisplayToBufferPixel(const ViewScale& S, int X, int Y);
// Buffer pixel to display pixel, rounded.
ImagePoint BufferToDisplay(const ViewScale& S, ImagePoint P);

// Display pixel of the rendering to image pixel and back, through the scale (letterbox
// included), the flips and the turn: every conversion between the screen and the image (mouse
// tools, measurements, regions, shutters, reference outlines) goes through these two. A
// letterboxed picture turned by an angle other than a quarter is turned about the rendering's
// centre after its unequal scaling, as the rendering is.
std::optional<ImagePoint> DisplayToImage(const DisplayOrientation& O, int X, int Y, const ViewScale& S);
ImagePoint ImageToDisplay(const DisplayOrientation& O, ImagePoint P, const ViewScale& S);

// The display point of image point (X, Y) when ToImage is false, the image point of display
// point (X, Y) when true.
ImagePoint MapImagePoint(const DisplayOrientation& O, int X, int Y, bool ToImage);

// The same with X and Y as decimal texts, as measurement records store them. Empty when either
// text is not an integer.
std::optional<ImagePoint> MapImagePointText(const DisplayOrientation& O, std::string_view XText,
                                            std::string_view YText, bool ToImage);

// Direction of the line from Start to Tip in degrees counter-clockwise with Y up, in 0..360;
// 0 when Start = Tip.
double LineDirectionAngle(const ImagePoint& Start, const ImagePoint& Tip);

// The two back corners of the annotation arrow's head: 20 pixels from Tip, 25 degrees either
// side of the line (A at t - 25, B at t + 25).
struct ArrowHead {
    ImagePoint A;
    ImagePoint B;
};
ArrowHead PointerArrowHead(const ImagePoint& Start, const ImagePoint& Tip);

// The Cobb's-angle cross bar: its ends 40 pixels from Tip, 30 degrees either side of the line;
// First is the end at t + 30, Second the end at t - 30 (the order the bar is reported in).
struct CrossBarEnds {
    ImagePoint First;
    ImagePoint Second;
};
CrossBarEnds CrossBar(const ImagePoint& Start, const ImagePoint& Tip);

}  // namespace varkon::view
