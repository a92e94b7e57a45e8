#pragma once
// The arithmetic of the view's mouse tools: window sliders, zoom steps, frame stepping, the
// click test and pointer conversion. No Qt here.
#include <optional>

#include "view/geometry/image_coords.h"

namespace varkon::view::tools {

// The window tool drives width and centre through two slider positions: slope (width) and
// level (centre).
struct WindowSliders {
    int Slope = 0;
    int Level = 0;
};
// Slider positions of a 16-bit window over the frame's value range.
WindowSliders SlidersFromWindow(double centre, double width, double minimum, double maximum);
struct Window16 {
    double Width = 0;
    double Centre = 0;
};
// Clamps the sliders (slope 1..1024, level 0..1024) and gives the window they stand for.
Window16 WindowFromSliders(WindowSliders& s, double minimum, double maximum);
// 8-bit and colour data: sliders clamped to 0..255 (the slope to 1..255 for the width, where 0
// would ask for an endless window); width = 2 x Round(128 / tan(slope x 0.352059 degrees)).
int ByteWindowWidth(WindowSliders& s);

// One zoom step of a vertical drag: the pointer below the anchor shrinks, above it grows, by an
// eighth of the distance; kept in 10..1000 %.
int ZoomStep(int workingZoom, int pointerY, int anchorY);
// Whether a screen point of the view lies in the band (a sixth of the size) along its edges.
bool InEdgeBand(int x, int y, int clientWidth, int clientHeight);

// The frame after a vertical move of dy (one frame at most), wrapping at both ends; frames 1..count.
int ScrollFrame(int frame, int frameCount, int dy);

// A release that lies less than 2 pixels from the press in both directions, and less than 2
// pixels horizontally from the moving point, is a click for the drawing tools.
bool IsClick(int tool, ImagePoint press, ImagePoint release, ImagePoint moving);

// Tools whose presses count only on the image itself and whose pointer is kept on it.
bool ImageOnlyTool(int tool);

// Display pixel of the zoomed rendering to image pixel: x 100 / zoom (rounded), then through the
// flips and the turn. Empty when the zoom is not above 0.
std::optional<ImagePoint> DisplayToImage(const DisplayOrientation& o, int x, int y, int zoomPct);
// Image pixel to display pixel of the zoomed rendering.
ImagePoint ImageToDisplay(const DisplayOrientation& o, ImagePoint p, int zoomPct);

}  // namespace varkon::view::tools
