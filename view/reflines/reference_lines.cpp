/*
 * Places a reference image in the pixel grid of another image, using the position, direction and
 * spacing both carry in patient coordinates. The reference is first gathered as texts in a
 * ReferenceState, from a record or a file header; ProjectReference later parses these together
 * with the receiving image and projects the corners. A state with an empty Source counts as no
 * reference, whatever its other fields hold. CalculateDistance works on two records directly, and
 * the last two functions turn a distance and an orientation into display text. Nothing is kept
 * between calls.
 */
#include "view/reflines/reference_lines.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "imageio/dicom_header.h"
#include "imageio/image_plane.h"
#include "platform/numtext.h"
#include "view/geometry/volume_math.h"

namespace varkon::view::reflines {

using platform::delphiRound;
using platform::delphiTrunc;

namespace {

// Refuses infinities and NaN on top of what the parser refuses. NaN compares unequal to 0, so it
// would slip past the zero spacing test in ProjectReference. After a false return p must not be
// used.
bool parsePlane(const std::string& orientation, const std::string& position, const std::string& spacing,
                const std::string& rows, const std::string& columns, imageio::ImagePlane& p) {
    if (!imageio::ParseImagePlane(orientation, position, spacing, rows, columns, p)) return false;
    const double all[] = {p.Xr, p.Yr, p.Zr, p.Xc, p.Yc, p.Zc, p.Xp, p.Yp, p.Zp, p.RowSpacing, p.ColumnSpacing};
    for (double v : all)
        if (!std::isfinite(v)) return false;
    return true;
}

TVolumeVector rowDir(const imageio::ImagePlane& p) { return VolumeVector(p.Xr, p.Yr, p.Zr); }
TVolumeVector colDir(const imageio::ImagePlane& p) { return VolumeVector(p.Xc, p.Yc, p.Zc); }
TVolumeVector origin(const imageio::ImagePlane& p) { return VolumeVector(p.Xp, p.Yp, p.Zp); }

// Keeps empty parts, so the count is the number of separators plus one and empty text gives one
// empty part. PatOrientation chooses its branch by this count.
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t cut = text.find('\\', start);
        out.emplace_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (cut == std::string_view::npos) return out;
        start = cut + 1;
    }
}

}  // namespace

std::string SpacingText(const imageio::DICOMdata& d) {
    return platform::floatToStr(d.PixelSpacingX) + "\\" + platform::floatToStr(d.PixelSpacingY);
}

// Takes the size from RowsRead and ColumnsRead, while the receiving image in ProjectReference is
// sized by Rows and Columns. A record needs the first pair filled to serve as a reference.
ReferenceState ReferenceFromRecord(const imageio::DICOMdata& d) {
    ReferenceState s;
    // Has to be non-empty, since ProjectReference treats an empty Source as no reference.
    s.Source = "fn";
    s.FrameOfReferenceUID = d.FrameOfReferenceUID;
    s.Rows = platform::intToStr(d.RowsRead);
    s.Columns = platform::intToStr(d.ColumnsRead);
    s.Orientation = d.ImageOrientationPatient;
    s.Position = d.ImagePositionPatient;
    s.CursorDistance = d.Sensitivity;
    s.Spacing = SpacingText(d);
    s.CursorX = d.CursorX;
    s.CursorY = d.CursorY;
    return s;
}

void TakeReferenceHeader(ReferenceState& s, const imageio::DICOMdata& header, std::string source) {
    s.Source = std::move(source);
    s.Orientation = header.ImageOrientationPatient;
    s.Position = header.ImagePositionPatient;
    s.Spacing = SpacingText(header);
    s.Rows = platform::intToStr(header.RowsRead);
    s.Columns = platform::intToStr(header.ColumnsRead);
    s.FrameOfReferenceUID = header.FrameOfReferenceUID;
}

void TakeReference(ReferenceState& s, const imageio::DICOMdata& value) {
    if (value.SourceFile.empty()) {
        s = ReferenceFromRecord(value);
        return;
    }
    // With the error_code overload a path that cannot be examined counts as no file instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(value.SourceFile), ec)) {
        // Clearing Source alone is enough to switch the reference off; the old geometry stays in
        // the state but ProjectReference no longer uses it.
        s.Source.clear();
        return;
    }
    imageio::DICOMdata header;
    imageio::ReaderTables tables;
    std::string text, name = value.SourceFile;
    bool recognised = false, ok = false;
    imageio::ReadDicomHeader(false, true, false, false, false, false, false, header, recognised, ok, text, name, tables);
    if (!ok || !recognised || text.empty()) {
        s.Source.clear();
        return;
    }
    TakeReferenceHeader(s, header, value.SourceFile);
}

// Lifts the reference's corners into patient space, takes their offset from this image's origin,
// and reads column and row as dot products with this image's two directions. The part along the
// normal drops out, so the projection is perpendicular to this image.
std::optional<ReferenceProjection> ProjectReference(const ReferenceState& ref, const imageio::DICOMdata& self,
                                                    int zoomPct, bool cursor3d) {
    if (ref.Orientation.empty() || ref.Position.empty() || ref.Spacing.empty() || ref.Rows.empty() ||
        ref.Columns.empty() || ref.Source.empty())
        return std::nullopt;
    if (ref.FrameOfReferenceUID != self.FrameOfReferenceUID || zoomPct <= 0) return std::nullopt;
    imageio::ImagePlane me, rp;
    if (!parsePlane(self.ImageOrientationPatient, self.ImagePositionPatient, SpacingText(self),
                    platform::intToStr(self.Rows), platform::intToStr(self.Columns), me) ||
        !parsePlane(ref.Orientation, ref.Position, ref.Spacing, ref.Rows, ref.Columns, rp))
        return std::nullopt;
    const double s1 = me.RowSpacing, s2 = me.ColumnSpacing;
    // Only this image's spacings are divisors. The reference's are only multiplied, so they need
    // no such test here.
    if (s1 == 0 || s2 == 0) return std::nullopt;

    const TVolumeVector p0 = origin(rp), r = rowDir(rp), c = colDir(rp);
    // Width along the row pairs the columns with the first spacing value, height the rows with
    // the second: the same pairing as the pixel-to-patient conversion of the cursor below.
    const double w = static_cast<double>(platform::strToIntDef(ref.Columns, 0)) * rp.RowSpacing;
    const double h = static_cast<double>(platform::strToIntDef(ref.Rows, 0)) * rp.ColumnSpacing;
    std::array<TVolumeVector, 5> pts;
    pts[0] = p0;
    // The corners run around the outline: origin, end of the first row, opposite corner, end of
    // the first column. The SameViewPort test below relies on this order.
    pts[1] = VolumeMove(p0, VolumeScale(r, w));
    pts[2] = VolumeMove(pts[1], VolumeScale(c, h));
    pts[3] = VolumeMove(p0, VolumeScale(c, h));
    // The cursor pixel: column x column spacing along the row, row x row spacing along the column
    // (the same as scaling the size by cursor / count, without dividing by a zero cursor).
    pts[4] = VolumeMove(VolumeMove(p0, VolumeScale(r, ref.CursorX * rp.RowSpacing)),
                        VolumeScale(c, ref.CursorY * rp.ColumnSpacing));

    ReferenceProjection out;
    // Without the cursor Points[4] keeps its initial value, so readers must look at HasCursor
    // first.
    out.HasCursor = cursor3d;
    const TVolumeVector myR = rowDir(me), myC = colDir(me), myP = origin(me);
    const int n = cursor3d ? 5 : 4;
    for (int i = 0; i < n; ++i) {
        const TVolumeVector d = VolumeSub(pts[i], myP);
        const double u = VolumeDot(d, myR), v = VolumeDot(d, myC);
        // Adds a half and cuts toward zero: 39.6 gives 40, and -2 gives -1.
        const double px = static_cast<double>(delphiTrunc(u / s1 + 0.5));
        const double py = static_cast<double>(delphiTrunc(v / s2 + 0.5));
        // One point beyond the limit drops the whole projection. The limit applies before zooming
        // and keeps the int casts below in range up to a zoom of about 21,400 %.
        if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e7 || std::fabs(py) > 1e7)
            return std::nullopt;
        // Zooming starts from whole pixels: 40.3 becomes 40 and then 80 at 200 %, not 81.
        out.Points[i] = {static_cast<int>(delphiRound(px * zoomPct / 100.0)),
                         static_cast<int>(delphiRound(py * zoomPct / 100.0))};
    }
    const TVolumeVector myN = VolumeCross(myR, myC), refN = VolumeCross(r, c);
    const double ln = VolumeLength(myN) * VolumeLength(refN);
    // Dividing by the lengths leaves the cosine; 0.999 allows about 2.5 degrees. The absolute
    // value accepts normals facing opposite ways, and ln > 0 keeps a zero normal out of the
    // division.
    const bool parallel = ln > 0 && std::fabs(VolumeDot(myN, refN)) / ln > 0.999;
    const auto& P = out.Points;
    // The limit of 5 is in zoomed pixels, so at 200 % it means 2.5 image pixels. The far ends are
    // not compared, so a reference of another size passes, and so does a parallel slice at another
    // depth.
    out.SameViewPort = parallel && std::abs(P[0].X) < 5 && std::abs(P[0].Y) < 5 && std::abs(P[1].Y) < 5 &&
                       std::abs(P[3].X) < 5;
    return out;
}

double CalculateDistance(const imageio::DICOMdata& self, const imageio::DICOMdata& other) {
    // A zero coordinate stands for no mouse point.
    if (self.CursorX == 0 || self.CursorY == 0) return -1;
    imageio::ImagePlane me, op;
    if (!parsePlane(self.ImageOrientationPatient, self.ImagePositionPatient, SpacingText(self),
                    platform::intToStr(self.Rows), platform::intToStr(self.Columns), me) ||
        !parsePlane(other.ImageOrientationPatient, other.ImagePositionPatient, SpacingText(other),
                    platform::intToStr(other.Rows), platform::intToStr(other.Columns), op))
        return -1;
    const TVolumeVector q0 = origin(op);
    const TVolumeVector q1 = VolumeMove(q0, VolumeScale(rowDir(op), other.Columns * op.RowSpacing));
    const TVolumeVector q2 = VolumeMove(q1, VolumeScale(colDir(op), other.Rows * op.ColumnSpacing));
    // Size and spacing only decide how far apart the three points lie; the plane through them
    // stays the same as long as they are not in one line.
    const TVolumePlane plane = PlaneFromPoints(q0, q1, q2);
    const TVolumeVector mouse = VolumeMove(VolumeMove(origin(me), VolumeScale(rowDir(me), self.CursorX * me.RowSpacing)),
                                           VolumeScale(colDir(me), self.CursorY * me.ColumnSpacing));
    const std::optional<double> d = PlaneDistance(mouse, plane);
    if (!d || !std::isfinite(*d)) return -1;
    // Dropping the sign loses the side of the plane but leaves negative results free to mean
    // failure.
    return std::fabs(*d);
}

std::string CursorDistanceText(double mm) {
    if (!std::isfinite(mm)) return "0.0 mm";
    // Must come before the logarithm, which is minus infinity at 0 and has no int value.
    if (mm == 0) return "0.0 mm";
    // The power of ten of the first digit: 1 for 12.34, so unit is 1 and v is 12; 0 for 5.67, so
    // unit is 0.1 and v is 5.7.
    const int e = static_cast<int>(std::floor(std::log10(std::fabs(mm))));
    const double unit = std::pow(10.0, e - 1);  // two significant digits
    double v = static_cast<double>(delphiRound(mm / unit)) * unit;
    // Rounding may carry into a third digit (99.6 -> 100).
    const int e2 = v == 0 ? e : static_cast<int>(std::floor(std::log10(std::fabs(v)) + 1e-12));
    // The exponent after rounding decides: 99.6 starts with 1 but becomes 100 and prints as 1E2.
    // For 123.4 the unit is 10, v is 120 and the mantissa 1.2.
    if (e2 >= 2) {
        const double mant = v / std::pow(10.0, e2);
        return platform::floatToStr(static_cast<double>(delphiRound(mant * 10)) / 10) + "E" + platform::intToStr(e2) +
               " mm";
    }
    // One decimal is printed even where the second digit lies further down: 0.456 becomes 0.46 and
    // then 0.5.
    return platform::formatFixed(v, 1) + " mm";
}

bool PatOrientation(std::string_view text, std::string& rowLetters, std::string& colLetters) {
    const std::vector<std::string> parts = split(text);
    if (parts.size() == 2) {
        rowLetters = parts[0];
        colLetters = parts[1];
        return true;
    }
    if (parts.size() != 6) return true;
    // All six numbers are parsed before an output is written, so a bad part leaves both untouched.
    double v[6];
    for (int i = 0; i < 6; ++i) {
        const auto d = platform::parseFloat(parts[i]);
        if (!d || !std::isfinite(*d)) return false;
        v[i] = *d;
    }
    // Names the axes of one direction from the strongest to the weakest, the sign choosing the
    // letter: (0.8, -0.5, 0.3) gives LAH.
    auto letters = [](const double* t) {
        const char* pos = "LPH";
        const char* neg = "RAF";
        double mag[3] = {std::fabs(t[0]), std::fabs(t[1]), std::fabs(t[2])};
        std::string out;
        for (int round = 0; round < 3; ++round) {
            int best = -1;
            for (int a = 0; a < 3; ++a) {
                const int b = (a + 1) % 3, c = (a + 2) % 3;
                // An axis must beat both others strictly, so two equal leaders end the search with
                // the letters found so far. The threshold keeps rounding residue from earning a
                // letter.
                if (mag[a] > 1e-4 && mag[a] > mag[b] && mag[a] > mag[c]) best = a;
            }
            if (best < 0) break;
            out += t[best] >= 0 ? pos[best] : neg[best];
            // Takes the named axis out of the running, so the next round finds the next strongest.
            mag[best] = 0;
        }
        return out;
    };
    rowLetters = letters(v);
    colLetters = letters(v + 3);
    return true;
}

}  // namespace varkon::view::reflines
