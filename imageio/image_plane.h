#pragma once
// Image plane geometry for measurements and reference lines between images.
#include <string>

namespace varkon::imageio {

struct ImagePlane {
    double Xr = 0, Yr = 0, Zr = 0;  // row direction cosines
    double Xc = 0, Yc = 0, Zc = 0;  // column direction cosines
    double Xn = 0, Yn = 0, Zn = 0;  // normal = row x column
    double Xp = 0, Yp = 0, Zp = 0;  // position of the first pixel
    double RowSpacing = 0, ColumnSpacing = 0;
    double Height = 0, Width = 0;   // Rows x row spacing, Columns x column spacing
};

// Parses Image Orientation (Patient), Image Position (Patient) (both "\"-separated), the pixel
// spacing text (split at "\", else at the first blank) and Rows and Columns as decimal texts.
// On failure returns false; the parts set before the failing step keep their new values, the
// others are left as they were.
bool ParseImagePlane(const std::string& orientation, const std::string& position, const std::string& pixelSpacing,
                     const std::string& rows, const std::string& columns, ImagePlane& plane);

// R = M x V, M given row by row.
void TransformVector(double m11, double m12, double m13, double m21, double m22, double m23, double m31,
                     double m32, double m33, double v1, double v2, double v3, double& r1, double& r2,
                     double& r3);

}  // namespace varkon::imageio
