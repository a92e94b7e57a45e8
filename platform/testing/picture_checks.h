#pragma once
// Pictures judged by their pixels: an independent rendering of the image (DCMTK's) stretched to
// the size the view draws it, and the differences between that and what was written.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace varkon::testing {

// An 8-bit grey picture of w x h from `grey`, stretched with bilinear weights whose corners
// meet the source's corners (the first and last pixels of a row land on the first and last).
inline QImage Stretched(const QImage& grey, int w, int h) {
    const QImage src = grey.convertToFormat(QImage::Format_Grayscale8);
    QImage out(w, h, QImage::Format_Grayscale8);
    if (src.isNull() || w < 1 || h < 1) return out;
    const double sx = w > 1 ? double(src.width() - 1) / (w - 1) : 0, sy = h > 1 ? double(src.height() - 1) / (h - 1) : 0;
    for (int y = 0; y < h; ++y) {
        const double fy = y * sy;
        const int y0 = std::min(int(fy), src.height() - 1), y1 = std::min(y0 + 1, src.height() - 1);
        const double wy = fy - y0;
        const uint8_t* r0 = src.constScanLine(y0);
        const uint8_t* r1 = src.constScanLine(y1);
        uint8_t* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double fx = x * sx;
            const int x0 = std::min(int(fx), src.width() - 1), x1 = std::min(x0 + 1, src.width() - 1);
            const double wx = fx - x0;
            const double top = r0[x0] * (1 - wx) + r0[x1] * wx, bottom = r1[x0] * (1 - wx) + r1[x1] * wx;
            o[x] = uint8_t(std::lround(top * (1 - wy) + bottom * wy));
        }
    }
    return out;
}

// The pixels of `written` whose red, green or blue is more than `tolerance` from the grey of
// `want`; every pixel when the sizes differ.
inline int PixelsOff(const QImage& written, const QImage& want, int tolerance) {
    if (written.size() != want.size() || written.isNull()) return std::max(1, want.width() * want.height());
    int off = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = written.pixel(x, y);
            const int g = qGray(want.pixel(x, y));
            off += std::abs(qRed(a) - g) > tolerance || std::abs(qGreen(a) - g) > tolerance ||
                   std::abs(qBlue(a) - g) > tolerance;
        }
    return off;
}

// The mean difference of grey between two pictures (256 when the sizes differ): the judge of a
// lossy picture, whose every pixel may stray a little.
inline double MeanDifference(const QImage& written, const QImage& want) {
    if (written.size() != want.size() || written.isNull()) return 256;
    double sum = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) sum += std::abs(qGray(written.pixel(x, y)) - qGray(want.pixel(x, y)));
    return sum / (double(want.width()) * want.height());
}

}  // namespace varkon::testing
