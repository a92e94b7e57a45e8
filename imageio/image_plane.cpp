/*
 * Turns the textual geometry of an image into numbers and multiplies 3x3 matrices by vectors.
 * Parsing splits each text, trims the pieces and converts them strictly, then fills the plane in
 * three stages: directions with their normal, position, and spacing with size. Each stage writes
 * only once its own values have parsed.
 */
#include "imageio/image_plane.h"

#include <charconv>
#include <vector>

namespace varkon::imageio {
namespace {

// Pieces between separators; a trailing separator adds no empty last piece.
std::vector<std::string> splitToList(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == sep) {
            out.push_back(piece);
            piece.clear();
        } else {
            piece += text[i];
            // The last piece is stored only when the text ends in a non-separator, so an empty
            // text gives no pieces, while "a\\b" keeps its empty middle one.
            if (i + 1 == text.size()) out.push_back(piece);
        }
    }
    return out;
}

// A trailing null goes too, since DICOM pads some values with one to an even length.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

// from_chars rejects a leading plus, so one is removed first. The whole text must be used up:
// "1.5mm" returns false, though v may already hold 1.5.
bool toDouble(std::string_view text, double& v) {
    std::string_view s = trimmed(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool toInt(std::string_view text, int& v) {
    std::string_view s = trimmed(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

bool ParseImagePlane(const std::string& orientation, const std::string& position, const std::string& pixelSpacing,
                     const std::string& rows, const std::string& columns, ImagePlane& plane) {
    const std::vector<std::string> o = splitToList(orientation, '\\');
    const std::vector<std::string> p = splitToList(position, '\\');
    double c[6];
    // Pieces beyond the sixth are ignored.
    if (o.size() < 6) return false;
    for (int i = 0; i < 6; ++i)
        if (!toDouble(o[i], c[i])) return false;
    plane.Xr = c[0], plane.Yr = c[1], plane.Zr = c[2];
    plane.Xc = c[3], plane.Yc = c[4], plane.Zc = c[5];
    // Cross product, not normalised: row 1,0,0 and column 0,1,0 give 0,0,1.
    plane.Xn = plane.Yr * plane.Zc - plane.Zr * plane.Yc;
    plane.Yn = plane.Zr * plane.Xc - plane.Xr * plane.Zc;
    plane.Zn = plane.Xr * plane.Yc - plane.Yr * plane.Xc;
    double q[3];
    if (p.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (!toDouble(p[i], q[i])) return false;
    plane.Xp = q[0], plane.Yp = q[1], plane.Zp = q[2];
    size_t cut = pixelSpacing.find('\\');
    if (cut == std::string::npos) cut = pixelSpacing.find(' ');
    if (cut == std::string::npos) return false;
    // Locals hold all four values, so a bad one leaves spacing and size untouched.
    double rs, cs;
    int nr, nc;
    if (!toDouble(std::string_view(pixelSpacing).substr(0, cut), rs) ||
        !toDouble(std::string_view(pixelSpacing).substr(cut + 1), cs) || !toInt(rows, nr) || !toInt(columns, nc))
        return false;
    plane.RowSpacing = rs;
    plane.ColumnSpacing = cs;
    // With spacing "0.5\0.7", 512 rows and 100 columns give height 256 and width 70.
    plane.Height = nr * rs;
    plane.Width = nc * cs;
    return true;
}

void TransformVector(double m11, double m12, double m13, double m21, double m22, double m23, double m31,
                     double m32, double m33, double v1, double v2, double v3, double& r1, double& r2,
                     double& r3) {
    // IEEE arithmetic raises no fault here; infinities and NaNs simply pass through.
    r1 = m11 * v1 + m12 * v2 + m13 * v3;
    r2 = m21 * v1 + m22 * v2 + m23 * v3;
    r3 = m31 * v1 + m32 * v2 + m33 * v3;
}

}  // namespace varkon::imageio
