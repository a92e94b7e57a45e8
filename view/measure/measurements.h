#pragma once
// The measurement list: one text line per measurement, fields separated by "\", the first field
// the image key (SOP Instance UID, "#", frame), the second the tool number, then tool values and
// points in image pixels. This file holds the record format, the angle and region arithmetic,
// calibration and the list operations; painting lives in the view. No Qt here.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/geometry/image_coords.h"

namespace varkon::view::measure {

// Tool numbers that leave records.
inline constexpr int ToolDistance = 5;
inline constexpr int ToolAngle = 8;
inline constexpr int ToolRectRegion = 9;
inline constexpr int ToolShutter = 12;
inline constexpr int ToolAnnotation = 13;
inline constexpr int ToolCobb = 14;
inline constexpr int ToolErase = 15;
inline constexpr int ToolModify = 16;
inline constexpr int ToolRoundRegion = 17;

// Number of points a record of the tool carries; 0 for tools that leave no record.
int PointCount(int tool);
// Number of tool values between the tool number and the points.
int ValueCount(int tool);

// "UID#frame".
std::string ImageKey(std::string_view sopInstanceUid, int frame);
// The key field of a line (up to the first "\"), the whole line when it has none.
std::string_view LineKey(std::string_view line);
// The line belongs to this frame: its key is exactly "UID#frame", or the UID alone (a line
// without frame number belongs to every frame). Keys are compared whole, so "1.2.3.4" never
// matches a line of "1.2.3.45".
bool LineBelongsToFrame(std::string_view line, std::string_view sopInstanceUid, int frame);
// The line belongs to any frame of the image: key "UID" or "UID#<digits>".
bool LineBelongsToImage(std::string_view line, std::string_view sopInstanceUid);

// Splits at every "\" (a trailing "\" gives one empty last field).
std::vector<std::string> SplitFields(std::string_view line);

struct MeasurementRecord {
    std::string Key;
    int Tool = 0;
    std::vector<std::string> Values;  // tool values (length, angle text, statistics, text)
    std::vector<ImagePoint> Points;   // image pixels
};

// Empty when the line has too few fields, an unknown tool or a point that is not an integer.
std::optional<MeasurementRecord> ParseRecord(std::string_view line);
// The line of a record; a Cobb's angle record ends with one more "\".
std::string FormatRecord(const MeasurementRecord& r);

// The distance length as the record keeps it (general format, up to 15 significant digits).
std::string FormatLength(double length);
// The distance label painted at the line's end: 2 decimals and "mm" or "pxl".
std::string DistanceLabel(double length, bool spacingKnown);
// Length of a drag of dX, dY image pixels with the given column (X) and row (Y) spacing.
double DistanceLength(int dX, int dY, double spacingX, double spacingY);

// Round(a), degree sign (byte 0xB0), "/", Round(180 - a), degree sign; a folded into 0..90.
std::string AngleText(double degrees);

struct LinesAngle {
    double Degrees = 0;        // 0..90
    ImagePoint Intersection;   // (0, 0) for parallel lines
    bool Parallel = false;
};
// Angle between the line through A1, A2 and the line through B1, B2 and their intersection.
// Each line's vector runs from its first point to the intersection (from its second point when
// the first one lies on the intersection).
LinesAngle AngleBetweenLines(ImagePoint A1, ImagePoint A2, ImagePoint B1, ImagePoint B2);

// Region statistics over display pixels Left <= X < Right, Top <= Y < Bottom.
struct RegionStats {
    double Mean = 0;
    double StdDev = 0;  // population standard deviation
    int Minimum = 0;
    int Maximum = 0;
    long Count = 0;     // pixels counted (the area in pixels)
};
struct PixelRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// The region between two zoomed display points: each coordinate x 100 / zoom (rounded), ordered,
// then clamped to the frame. Empty when the zoom is not above 0.
std::optional<PixelRect> RegionFromDrag(ImagePoint anchor, ImagePoint moving, int zoomPct, int columns, int rows);
// The same through the rendering's scale: a letterboxed picture's offset and unequal scales.
std::optional<PixelRect> RegionFromDrag(ImagePoint anchor, ImagePoint moving, const ViewScale& scale, int columns,
                                        int rows);
// True when (x, y), relative to the region's top-left corner, lies in the ellipse inscribed in a
// region of w x h pixels (pixel centres tested).
bool InsideEllipse(int x, int y, int w, int h);
// Empty when no pixel counts.
std::optional<RegionStats> RegionStatistics(const PixelRect& r, bool ellipse,
                                            const std::function<int(int, int)>& pixelValue);

// The three record values of a region: mean, minimum, maximum, rounded.
std::vector<std::string> RegionValues(const RegionStats& s);
// "mean: <m> HU" for CT images, "mean: <m> INT" otherwise.
std::string RegionMeanLabel(const std::string& mean, std::string_view sopClassUid);
std::string RegionMinMaxLabel(const std::string& minimum, const std::string& maximum);

// New pixel spacing from a calibration answer (millimetres) and the measured length (pixels).
// Empty, leaving the calibration unchanged, when the answer is not a number, not above 0 or not
// finite, or the measured length is not above 0.
std::optional<double> CalibratedSpacing(std::string_view answer, double measuredLength);

// Annotation text as it can be stored: "\" would split the record, so it becomes "/"; line
// breaks become blanks; cut to 255 characters.
std::string SanitizeAnnotation(std::string_view text);

// Index of the last line of the image (any frame); -1 when none.
int LastLineOfImage(const std::vector<std::string>& list, std::string_view sopInstanceUid);
// Removes every line of the image (any frame); returns how many were removed.
int DeleteImageLines(std::vector<std::string>& list, std::string_view sopInstanceUid);

// A copied line moved to another image: the key is rewritten; a region's statistics are taken
// afresh by `stats` over the record's two image points. Empty when the line does not parse or
// a region covers no pixel of the target.
using RegionStatsFn = std::function<std::optional<RegionStats>(int tool, ImagePoint p1, ImagePoint p2)>;
std::optional<std::string> PasteLine(std::string_view line, std::string_view sopInstanceUid, int frame,
                                     const RegionStatsFn& stats);

// A handle painted for a measurement, in display pixels.
struct Handle {
    int X = 0;
    int Y = 0;
    int Index = 0;        // line index in the measurement list
    bool Centre = false;  // the centre handle that moves the whole figure
};
// The first handle (painting order) within 8 pixels in both directions; -1 when none.
int HitTestHandles(const std::vector<Handle>& handles, int x, int y);

}  // namespace varkon::view::measure
