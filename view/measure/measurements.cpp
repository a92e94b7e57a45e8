/*
 * Converts measurement lines to records and back, computes the numbers they carry, and searches
 * and edits the list of lines. The functions keep no state of their own: the caller owns the list,
 * and pixel values and region statistics come in through callbacks. PointCount and ValueCount fix
 * the field layout that ParseRecord checks, so a new tool with records needs an entry in
 * PointCount, and in ValueCount if it stores values. For regions the results chain from
 * RegionFromDrag through RegionStatistics and RegionValues to the text fields of a record.
 */
#include "view/measure/measurements.h"

#include <algorithm>
#include <cmath>

#include "imageio/dicomdata.h"
#include "platform/numtext.h"
#include "view/geometry/planar_math.h"

namespace varkon::view::measure {

using platform::delphiRound;

int PointCount(int tool) {
    switch (tool) {
        case ToolDistance:
        case ToolRectRegion:
        case ToolShutter:
        case ToolAnnotation:
        case ToolRoundRegion: return 2;
        case ToolAngle: return 5;
        case ToolCobb: return 10;
        default: return 0;
    }
}

// A 0 here does not mean that the tool has no record: a shutter has two points and no values.
// ParseRecord therefore rejects tools by PointCount alone.
int ValueCount(int tool) {
    switch (tool) {
        case ToolDistance:
        case ToolAngle:
        case ToolAnnotation:
        case ToolCobb: return 1;
        case ToolRectRegion:
        case ToolRoundRegion: return 3;
        default: return 0;
    }
}

std::string ImageKey(std::string_view sopInstanceUid, int frame) {
    return std::string(sopInstanceUid) + "#" + platform::intToStr(frame);
}

// The result is a view into the argument, so it must not outlive the text it was taken from.
std::string_view LineKey(std::string_view line) {
    const size_t cut = line.find('\\');
    return cut == std::string_view::npos ? line : line.substr(0, cut);
}

// A line without a separator is refused first, because LineKey would return it whole and a bare
// UID would then match.
bool LineBelongsToFrame(std::string_view line, std::string_view sopInstanceUid, int frame) {
    if (line.find('\\') == std::string_view::npos) return false;
    const std::string_view key = LineKey(line);
    return key == sopInstanceUid || key == ImageKey(sopInstanceUid, frame);
}

bool LineBelongsToImage(std::string_view line, std::string_view sopInstanceUid) {
    if (line.find('\\') == std::string_view::npos) return false;
    const std::string_view key = LineKey(line);
    if (key == sopInstanceUid) return true;
    // The size test rejects "UID#" with nothing after it, which all_of below would accept because
    // it is true for an empty range. It also keeps the index of the "#" inside the key.
    if (key.size() <= sopInstanceUid.size() + 1 || key.substr(0, sopInstanceUid.size()) != sopInstanceUid ||
        key[sopInstanceUid.size()] != '#')
        return false;
    const std::string_view frame = key.substr(sopInstanceUid.size() + 1);
    return std::all_of(frame.begin(), frame.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The result has at least one field: an empty line gives one empty string, and "a\b\" gives "a",
// "b" and "".
std::vector<std::string> SplitFields(std::string_view line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t cut = line.find('\\', start);
        if (cut == std::string_view::npos) {
            out.emplace_back(line.substr(start));
            return out;
        }
        out.emplace_back(line.substr(start, cut - start));
        start = cut + 1;
    }
}

// Values are taken over as text without a check; only the tool number and the points must be
// integers.
std::optional<MeasurementRecord> ParseRecord(std::string_view line) {
    const std::vector<std::string> f = SplitFields(line);
    if (f.size() < 2) return std::nullopt;
    const auto tool = platform::parseInt(f[1]);
    if (!tool) return std::nullopt;
    MeasurementRecord r;
    r.Key = f[0];
    r.Tool = static_cast<int>(*tool);
    const int points = PointCount(r.Tool);
    const int values = ValueCount(r.Tool);
    if (points == 0) return std::nullopt;
    // Key and tool number, then the values, then two fields per point: a distance needs 2 + 1 + 2
    // * 2 = 7. Further fields are ignored, which lets the closing "\" of a Cobb record through.
    const size_t need = 2 + static_cast<size_t>(values) + 2 * static_cast<size_t>(points);
    if (f.size() < need) return std::nullopt;
    for (int i = 0; i < values; ++i) r.Values.push_back(f[2 + i]);
    for (int i = 0; i < points; ++i) {
        const auto x = platform::parseInt(f[2 + values + 2 * i]);
        const auto y = platform::parseInt(f[3 + values + 2 * i]);
        // The range is tested before the casts below, so a coordinate too large for int rejects
        // the line instead of changing its value.
        if (!x || !y || *x < INT32_MIN || *x > INT32_MAX || *y < INT32_MIN || *y > INT32_MAX) return std::nullopt;
        r.Points.push_back({static_cast<int>(*x), static_cast<int>(*y)});
    }
    return r;
}

// Nothing is escaped here. A "\" inside a value would shift the fields after it, so free text has
// to go through SanitizeAnnotation first.
std::string FormatRecord(const MeasurementRecord& r) {
    std::string s = r.Key + "\\" + platform::intToStr(r.Tool);
    for (const std::string& v : r.Values) s.append("\\").append(v);
    for (const ImagePoint& p : r.Points)
        s.append("\\").append(platform::intToStr(p.X)).append("\\").append(platform::intToStr(p.Y));
    if (r.Tool == ToolCobb) s += "\\";
    return s;
}

std::string FormatLength(double length) { return platform::floatToStr(length); }

std::string DistanceLabel(double length, bool spacingKnown) {
    // Fixed with two decimals; beyond 8 significant digits the general form with an exponent.
    std::string text = std::fabs(length) < 1e8 ? platform::formatFixed(length, 2) : platform::floatToStr(length);
    return text + (spacingKnown ? "mm" : "pxl");
}

// Each axis is scaled before squaring because the spacings may differ: 3 and 4 pixels at 0.5 give
// 1.5 and 2, so 2.5.
double DistanceLength(int dX, int dY, double spacingX, double spacingY) {
    const double x = dX * spacingX;
    const double y = dY * spacingY;
    return std::sqrt(x * x + y * y);
}

std::string AngleText(double degrees) {
    // The sign and full half turns drop out, then the larger angle is replaced by its supplement:
    // -30 gives 30, 200 gives 20, and 135 gives 45, shown with 135 as the second number.
    double a = std::fabs(std::fmod(degrees, 180.0));
    if (a > 90) a = 180 - a;
    return platform::intToStr(delphiRound(a)) + "\xB0/" + platform::intToStr(delphiRound(180 - a)) + "\xB0";
}

LinesAngle AngleBetweenLines(ImagePoint A1, ImagePoint A2, ImagePoint B1, ImagePoint B2) {
    LinesAngle out;
    const TPlanarPoint a1{double(A1.X), double(A1.Y)}, a2{double(A2.X), double(A2.Y)};
    const TPlanarPoint b1{double(B1.X), double(B1.Y)}, b2{double(B2.X), double(B2.Y)};
    TPlanarPoint x;
    // A line whose two points coincide has no direction and is reported as parallel too. The 1e9
    // limit treats nearly parallel lines the same way and keeps the rounded intersection within
    // int.
    if (PlanarDistance(a1, a2) < GeometryEpsilon || PlanarDistance(b1, b2) < GeometryEpsilon ||
        !PlanarLineIntersection(a1, a2, b1, b2, x) || !std::isfinite(x.X) || !std::isfinite(x.Y) ||
        std::fabs(x.X) > 1e9 || std::fabs(x.Y) > 1e9) {
        out.Parallel = true;
        return out;
    }
    const ImagePoint xi{static_cast<int>(delphiRound(x.X)), static_cast<int>(delphiRound(x.Y))};
    // A first point on the intersection would give a vector of almost no length and no usable
    // direction, so the second point stands in. The comparison uses the rounded intersection, the
    // vector the exact one.
    const TPlanarPoint v1 = PlanarSub(A1 == xi ? a2 : a1, x);
    const TPlanarPoint v2 = PlanarSub(B1 == xi ? b2 : b1, x);
    double deg = RadToDeg(PlanarAngle(v1, v2));
    // The vectors may point either way along their lines, so 120 degrees here means the lines
    // cross at 60.
    if (deg > 90) deg = 180 - deg;
    out.Degrees = deg;
    out.Intersection = xi;
    return out;
}

std::optional<PixelRect> RegionFromDrag(ImagePoint anchor, ImagePoint moving, int zoomPct, int columns, int rows) {
    return RegionFromDrag(anchor, moving, ViewScale::Zoom(zoomPct), columns, rows);
}

std::optional<PixelRect> RegionFromDrag(ImagePoint anchor, ImagePoint moving, const ViewScale& scale, int columns,
                                        int rows) {
    // std::clamp needs its lower bound not above the upper one, so an empty frame has to be turned
    // away before the clamping to columns - 1 and rows - 1.
    if (columns <= 0 || rows <= 0) return std::nullopt;
    const auto a = DisplayToBuffer(scale, std::min(anchor.X, moving.X), std::min(anchor.Y, moving.Y));
    const auto b = DisplayToBuffer(scale, std::max(anchor.X, moving.X), std::max(anchor.Y, moving.Y));
    if (!a || !b) return std::nullopt;
    PixelRect r;
    // A drag wholly to one side of the frame collapses to Left == Right, for which
    // RegionStatistics returns empty.
    r.Left = std::clamp(a->X, 0, columns - 1);
    r.Right = std::clamp(b->X, 0, columns - 1);
    r.Top = std::clamp(a->Y, 0, rows - 1);
    r.Bottom = std::clamp(b->Y, 0, rows - 1);
    return r;
}

bool InsideEllipse(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return false;
    const double rx = w / 2.0, ry = h / 2.0;
    // The centre is scaled to a unit circle. In a 4 x 4 region pixel (0, 0) gives -0.75 on both
    // axes, sum 1.125, and is outside; (1, 0) gives 0.0625 + 0.5625 = 0.625 and is inside. Twelve
    // of the 16 pixels count.
    const double dx = (x + 0.5 - rx) / rx, dy = (y + 0.5 - ry) / ry;
    return dx * dx + dy * dy <= 1.0;
}

std::optional<RegionStats> RegionStatistics(const PixelRect& r, bool ellipse,
                                            const std::function<int(int, int)>& pixelValue) {
    const int w = r.Right - r.Left, h = r.Bottom - r.Top;
    if (w <= 0 || h <= 0) return std::nullopt;
    RegionStats s;
    double sum = 0, sumSq = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            if (ellipse && !InsideEllipse(x - r.Left, y - r.Top, w, h)) continue;
            const int v = pixelValue(x, y);
            // The first counted pixel seeds both limits; starting from 0 would report a maximum of
            // 0 for a region of negative values only.
            if (s.Count == 0) s.Minimum = s.Maximum = v;
            s.Minimum = std::min(s.Minimum, v);
            s.Maximum = std::max(s.Maximum, v);
            sum += v;
            // The cast comes before the multiplication so that the square of a large value cannot
            // overflow int.
            sumSq += static_cast<double>(v) * v;
            ++s.Count;
        }
    if (s.Count == 0) return std::nullopt;
    s.Mean = sum / s.Count;
    // Mean of squares minus squared mean: values 1 and 3 give 5 - 4 = 1. Rounding can push the
    // difference slightly below 0 for a uniform region, and the square root would then be NaN.
    s.StdDev = std::sqrt(std::max(0.0, sumSq / s.Count - s.Mean * s.Mean));
    return s;
}

// The order must stay as it is, and the count must match the 3 that ValueCount gives for both
// region tools. The deviation and the pixel count are not stored.
std::vector<std::string> RegionValues(const RegionStats& s) {
    return {platform::intToStr(delphiRound(s.Mean)), platform::intToStr(s.Minimum), platform::intToStr(s.Maximum)};
}

std::string RegionMeanLabel(const std::string& mean, std::string_view sopClassUid) {
    const bool ct = sopClassUid == "1.2.840.10008.5.1.4.1.1.2" || sopClassUid == "1.2.840.10008.5.1.4.1.1.2.1";
    return "mean: " + mean + (ct ? " HU" : " INT");
}

std::string RegionMinMaxLabel(const std::string& minimum, const std::string& maximum) {
    return "min: " + minimum + " max: " + maximum;
}

// An answer of 50 for a length of 200 pixels gives 0.25 mm per pixel.
std::optional<double> CalibratedSpacing(std::string_view answer, double measuredLength) {
    const auto mm = platform::parseFloat(answer);
    if (!mm || !std::isfinite(*mm) || *mm <= 0) return std::nullopt;
    if (!std::isfinite(measuredLength) || measuredLength <= 0) return std::nullopt;
    const double spacing = *mm / measuredLength;
    // Only a spacing the file can be read back with counts: one it would take for none is refused.
    if (!imageio::SaneSpacing(spacing)) return std::nullopt;
    return spacing;
}

// Each replacement is one character for one, so the length stays within the cut, and "\r\n"
// becomes two blanks.
std::string SanitizeAnnotation(std::string_view text) {
    std::string s(text.substr(0, 255));
    for (char& c : s) {
        if (c == '\\') c = '/';
        if (c == '\r' || c == '\n') c = ' ';
    }
    return s;
}

int LastLineOfImage(const std::vector<std::string>& list, std::string_view sopInstanceUid) {
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
        if (LineBelongsToImage(list[i], sopInstanceUid)) return i;
    return -1;
}

// The remaining lines keep their order but move up, so line indexes held in a Handle from before
// the call no longer fit.
int DeleteImageLines(std::vector<std::string>& list, std::string_view sopInstanceUid) {
    const size_t before = list.size();
    std::erase_if(list, [&](const std::string& l) { return LineBelongsToImage(l, sopInstanceUid); });
    return static_cast<int>(before - list.size());
}

// A line without any separator yields only two fields after the new key is put in front, too few
// for every tool, so it comes back empty.
std::optional<std::string> PasteLine(std::string_view line, std::string_view sopInstanceUid, int frame,
                                     const RegionStatsFn& stats) {
    const size_t cut = line.find('\\');
    const std::string key = ImageKey(sopInstanceUid, frame);
    const std::string rest(cut == std::string_view::npos ? line : line.substr(cut + 1));
    std::string moved = key + "\\" + rest;
    auto rec = ParseRecord(moved);
    if (!rec) return std::nullopt;
    // ParseRecord has already ensured that both points exist for these tools. Mean, minimum and
    // maximum describe the source's pixels, so they are replaced by those of the target.
    if (rec->Tool == ToolRectRegion || rec->Tool == ToolRoundRegion) {
        if (!stats) return std::nullopt;
        const auto s = stats(rec->Tool, rec->Points[0], rec->Points[1]);
        if (!s) return std::nullopt;
        rec->Values = RegionValues(*s);
        return FormatRecord(*rec);
    }
    // Other tools keep their text exactly, values and a closing "\" included; only the key
    // differs.
    return moved;
}

// The comparison is strict: an offset of 7 hits, 8 misses. The result is the position in
// `handles`, not the handle's own Index, and where handles overlap the earlier one wins.
int HitTestHandles(const std::vector<Handle>& handles, int x, int y) {
    for (size_t i = 0; i < handles.size(); ++i)
        if (std::abs(handles[i].X - x) < 8 && std::abs(handles[i].Y - y) < 8) return static_cast<int>(i);
    return -1;
}

}  // namespace varkon::view::measure
