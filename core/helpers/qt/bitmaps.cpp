/*
 * Decodes and encodes pictures and resamples them by block averages. Saving goes through one
 * function that encodes in memory before it opens the file, so a picture that fails to encode
 * leaves the disk alone. The resampler first converts its source to 32-bit pixels and then asks
 * AverageBlockColor for one colour per target pixel. That function reads scan lines as QRgb, so a
 * direct caller must also pass a 32-bit picture.
 */
#include "core/helpers/qt/bitmaps.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>

#include "platform/numtext.h"
#include "platform/write_road.h"

#include <cerrno>
#include <string_view>

namespace varkon::core {

bool LoadJpegToBitmap(const std::string& fileName, QImage& bitmap) {
    QImageReader reader(QString::fromLocal8Bit(fileName.c_str()), "jpeg");
    QImage img = reader.read();
    if (img.isNull()) return false;
    bitmap = std::move(img);
    return true;
}

bool SaveBitmapAsJpeg(const QImage& bitmap, const std::string& fileName) {
    return SavePicture(bitmap, fileName, "JPEG") == 0;
}

int SavePicture(const QImage& picture, const std::string& fileName, const char* format, int quality) {
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, format, quality)) return EINVAL;
    return platform::WriteWhole(fileName, std::string_view(encoded.constData(), size_t(encoded.size())));
}

uint32_t AverageBlockColor(const QImage& bitmap, int x, int y, int bh, int bw) {
    // Taken before the clipping below, so a block over the edge is still divided by its full size.
    // Block 4 by 4 at (8, 8) of a 10 by 10 picture of grey 100 sums 4 pixels: 400 / (16 + 4) * 1.4
    // = 28.
    int64_t divisor = static_cast<int64_t>(bh) * bw;
    const int h = bitmap.height(), w = bitmap.width();
    if (y + bh >= h) bh = h - y - 1;
    if (x + bw >= w) bw = w - x - 1;
    int64_t r = 0, g = 0, b = 0;
    for (int row = std::max(0, y); row <= y + bh && row < h; ++row) {
        const QRgb* line = reinterpret_cast<const QRgb*>(bitmap.constScanLine(row));
        for (int col = std::max(0, x); col <= x + bw && col < w; ++col) {
            r += qRed(line[col]);
            g += qGreen(line[col]);
            b += qBlue(line[col]);
            ++divisor;
        }
    }
    // A zero-sized block outside the picture sums nothing; the result is then black instead of a
    // division by zero.
    if (divisor == 0) divisor = 1;
    auto channel = [&](int64_t sum) {
        const int64_t v = platform::delphiRound(static_cast<double>(sum) / static_cast<double>(divisor) * 1.4);
        return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255));
    };
    return channel(r) * 65536u + channel(g) * 256u + channel(b);
}

bool ResampleBitmap(QImage& bitmap, int width, int height) {
    if (width <= 0 || height <= 0) return true;
    const QImage src = bitmap.convertToFormat(QImage::Format_RGB32);
    QImage out(width, height, QImage::Format_RGB32);
    const float ry = static_cast<float>(src.height()) / static_cast<float>(height);
    const float rx = static_cast<float>(src.width()) / static_cast<float>(width);
    // The height ratio sets both sides of the block. Shrinking 200 by 100 to 50 by 25 gives 4;
    // enlarging 10 rows to 20 gives 0.5, cut to 0, which samples single pixels.
    const int block = static_cast<int>(ry);
    float fy = 0;
    for (int row = 0; row < height; ++row, fy += ry) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        const int y = static_cast<int>(platform::delphiRound(fy));
        float fx = 0;
        for (int col = 0; col < width; ++col, fx += rx) {
            const uint32_t c = AverageBlockColor(src, static_cast<int>(platform::delphiRound(fx)), y, block, block);
            line[col] = qRgb(static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF));
        }
    }
    bitmap = std::move(out);
    return true;
}

}  // namespace varkon::core
