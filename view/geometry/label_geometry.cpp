/*
 * Places rotated text: brings the angle into 0..360, then computes the size of the box around the
 * turned text and the offset of the text's origin within it.
 */
#include "view/geometry/label_geometry.h"

#include <cmath>
#include <cstdlib>

#include "platform/numtext.h"
#include "view/geometry/image_coords.h"

namespace varkon::view {

int NormalizeEscapement(int Escapement) {
    // The same as adding or taking away 360 step by step, without looping over huge values.
    if (Escapement < 0) {
        Escapement %= 360;
        if (Escapement < 0) Escapement += 360;
    } else if (Escapement > 360) {
        // 360 itself is kept, so 720 gives 360 and not 0, while -360 gives 0.
        Escapement %= 360;
        if (Escapement == 0) Escapement = 360;
    }
    return Escapement;
}

namespace {
int trunc(double v) { return static_cast<int>(platform::delphiTrunc(v)); }
double sinD(double deg) { return std::sin(DegToRad(deg)); }
double cosD(double deg) { return std::cos(DegToRad(deg)); }
}  // namespace

TextOffset RotatedTextOffset(int Escapement, int w, int h) {
    const double t = Escapement;
    // Expects an angle already in 0..360, as the last case takes everything above 270. For w = 100
    // and h = 20, 90 gives {0, 100} and 180 gives {100, 20}.
    if (t <= 90) return {0, trunc(sinD(t) * w)};
    if (t <= 180) return {trunc(-cosD(t) * w), trunc(sinD(t) * w + cosD(180 - t) * h)};
    if (t <= 270) return {trunc(-cosD(t) * w + sinD(t - 180) * h), trunc(sinD(270 - t) * h)};
    return {trunc(sinD(360 - t) * h), 0};
}

TextBox RotatedTextBox(int Escapement, int w, int h) {
    const double t = Escapement;
    // Each term is cut on its own: at 45 that size gives 70 + 14 = 84 both ways.
    return {std::abs(trunc(cosD(t) * w)) + std::abs(trunc(sinD(t) * h)),
            std::abs(trunc(sinD(t) * w)) + std::abs(trunc(cosD(t) * h))};
}

}  // namespace varkon::view
