#include "view/export/view_export.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "dicom/uid.h"
#include "imageio/sc_writer.h"
#include "imageio/tiff_writer.h"
#include "platform/text_lines.h"
#include "view/render/pixels.h"
#include "platform/write_road.h"

namespace varkon::view::exporting {
namespace {

std::string upperExt(const std::string& name) {
    const std::filesystem::path p(name);
    std::string ext = p.extension().string();
    for (auto& c : ext)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return ext;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

// Written beside and renamed over: a full disc or a lost folder leaves no cut or empty file
// under the chosen name, and the reason says why.
bool writeBytes(const std::string& name, std::string_view bytes, std::string& error) {
    std::string why;
    if (platform::replaceFile(name, bytes, -1, &why)) return true;
    error = "Cannot write " + name + ": " + why;
    return false;
}

bool isCt(const std::string& sop) {
    return sop == "1.2.840.10008.5.1.4.1.1.2" || sop == "1.2.840.10008.5.1.4.1.1.2.1";
}

bool hasWindow(const imageio::DICOMdata& d) { return d.WindowCenter != -666 && d.WindowWidth > 0; }

// The window centre that shows values T - x as the centre c shows x, inverted: with the
// usual linear window (centre - 0.5, width - 1) the mirror of c about T/2 is T - c + 1.
int32_t mirroredCentre(double t, int32_t centre) {
    const double c = std::nearbyint(t - double(centre)) + 1.0;
    return int32_t(std::clamp(c, -2147483647.0, 2147483647.0));
}

}  // namespace

ExportKind ExportKindOf(const std::string& fileName) {
    const std::string ext = upperExt(fileName);
    if (ext == ".HTM" || ext == ".HTML") return ExportKind::HtmlCopy;
    if (ext == ".JPG" || ext == ".JPEG") return ExportKind::Jpeg;
    if (ext == ".BMP") return ExportKind::Bmp;
    if (ext == ".TIFF") return ExportKind::Tiff;
    return ExportKind::Raw;
}

std::vector<uint8_t> RawDump(const render::ViewEngine& e) {
    const auto& b = e.Buffers();
    const auto& info = e.DicomInfo();
    std::vector<uint8_t> out;
    if (!b.B8.empty()) return b.B8;
    if (!b.B16.empty()) {
        const size_t n = std::min(b.B16.size(), size_t(std::max(info.Columns, 0)) * size_t(std::max(info.Rows, 0)));
        out.resize(n * 2);
        uint8_t* o = out.data();
        auto put = [&o](uint16_t v) {
            *o++ = uint8_t(v & 0xFF);
            *o++ = uint8_t(v >> 8);
        };
        const bool ct = isCt(info.SOPClassUID);
        const int bits = std::clamp(info.BitsStored, 1, 16);
        const render::Rescale rescale = e.CurrentRescale();
        const int32_t offset = e.ValueOffset();
        if (ct && rescale.Whole) {
            // The common CT case in integers, one pass.
            const int64_t slope = rescale.ISlope, intercept = int64_t(rescale.IIntercept) + offset + 1024;
            for (size_t i = 0; i < n; ++i)
                put(uint16_t(std::clamp<int64_t>(int64_t(b.B16[i]) * slope + intercept, 0, 65535)));
            return out;
        }
        for (size_t i = 0; i < n; ++i) {
            int32_t v = b.B16[i];
            if (ct) {
                const int32_t hu = rescale.value(v) + offset;
                put(uint16_t(std::clamp(hu + 1024, 0, 65535)));
            } else if (offset != 0) {
                // Unsigned data above 32767 is held with its top bit flipped; the dump gives
                // the file's own values back.
                put(uint16_t(uint16_t(v) ^ 0x8000));
            } else {
                if (info.BitsAllocated == 16 && info.IsSigned && v < 0) v += int32_t(1) << bits;
                put(uint16_t(v));
            }
        }
        return out;
    }
    if (!b.Rgb.empty()) return b.Rgb;
    return out;
}

namespace {

imageio::DibBitmap dibOf(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    imageio::DibBitmap dib;
    dib.width = rgb.width();
    dib.height = rgb.height();
    dib.bitsPerPixel = 24;
    const size_t stride = dib.stride();
    dib.bits.assign(stride * size_t(dib.height), 0);
    for (int y = 0; y < dib.height; ++y) {
        const uint8_t* src = rgb.constScanLine(y);
        uint8_t* dst = dib.bits.data() + stride * size_t(dib.height - 1 - y);  // bottom row first
        for (int x = 0; x < dib.width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return dib;
}

}  // namespace

bool EncodePicture(const QImage& picture, ExportKind kind, std::string& bytes) {
    bytes.clear();
    if (picture.isNull()) return false;
    if (kind == ExportKind::Tiff) {
        std::ostringstream out(std::ios::binary);
        if (!imageio::WriteTiff(out, dibOf(picture))) return false;
        bytes = std::move(out).str();
        return true;
    }
    if (kind != ExportKind::Jpeg && kind != ExportKind::Bmp) return false;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter w(&buffer, kind == ExportKind::Jpeg ? "jpeg" : "bmp");
    if (kind == ExportKind::Jpeg) w.setQuality(75);
    if (!w.write(picture.convertToFormat(QImage::Format_RGB888))) return false;
    bytes.assign(encoded.constData(), size_t(encoded.size()));
    return true;
}

bool WritePicture(const QImage& picture, ExportKind kind, const std::string& fileName, std::string& error) {
    error.clear();
    std::string bytes;
    if (!EncodePicture(picture, kind, bytes)) {
        error = "Cannot write " + fileName + ": the picture cannot be encoded";
        return false;
    }
    return writeBytes(fileName, bytes, error);
}

bool SavePictureAsTiff(const QImage& picture, const std::string& fileName) {
    std::string error;
    return !picture.isNull() && WritePicture(picture, ExportKind::Tiff, fileName, error);
}

bool SaveToFile(const std::string& fileName, const render::ViewEngine& e, const QImage& shown, std::string& error) {
    error.clear();
    const ExportKind kind = ExportKindOf(fileName);
    switch (kind) {
    case ExportKind::HtmlCopy: {
        const int failed = platform::CopyWhole(e.LoadedFileName(), fileName);
        if (failed) error = "Cannot copy " + e.LoadedFileName() + " to " + fileName + ": " + platform::CauseText(failed);
        return !failed;
    }
    case ExportKind::Jpeg:
    case ExportKind::Bmp:
    case ExportKind::Tiff:
        if (shown.isNull()) return false;
        return WritePicture(shown, kind, fileName, error);
    case ExportKind::Raw: break;
    }
    const std::vector<uint8_t> raw = RawDump(e);
    return writeBytes(fileName, std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), error);
}

bool SaveDicomFile(const std::string& fileName, const render::ViewEngine& e, std::string& error) {
    error.clear();
    const auto& b = e.Buffers();
    imageio::DICOMdata d = e.DicomInfo();
    const int cols = e.DisplayColumns(), rows = e.DisplayRows();
    const size_t n = size_t(std::max(cols, 0)) * size_t(std::max(rows, 0));
    d.Columns = cols;
    d.Rows = rows;
    d.FrameCount = 1;  // one frame is written, whatever the source held
    // The file is a new object: a secondary capture of what was shown, with its own instance UID,
    // not a second copy of the source's class and identity without that class's modules.
    // Made from a shown object's pixels, it is derived; a picture shown as it is stays original.
    d.ImageTypeValue = d.SOPClassUID.empty() ? std::string() : "DERIVED\\SECONDARY";
    d.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
    d.SOPInstanceUID = dicom::MakeUID(3, d.PatientID);
    d.RescaleIntercept = 0;
    if (d.RescaleSlope == 0) d.RescaleSlope = 1;

    const imageio::DICOMdata& src = e.DicomInfo();
    const bool grey16 = !b.B16.empty() && b.B16.size() >= n;
    const bool grey8 = !grey16 && !b.B8.empty() && b.B8.size() >= n;
    // The file's own value of a pixel: unsigned 16-bit data above 32767 is held with its top
    // bit flipped.
    const int32_t offset = e.ValueOffset() != 0 ? 32768 : 0;
    auto fileValue = [&](size_t i) { return grey16 ? int32_t(b.B16[i]) + offset : int32_t(b.B8[i]); };
    const double slope = d.RescaleSlope;

    // Palette indices: the file gets the colours the view shows them with, as the header writer
    // knows no palette of its own.
    const imageio::PaletteLut* lut = nullptr;
    if ((grey16 || grey8) && src.SamplesPerPixel == 1 && src.Photometric == 3) {
        lut = e.PaletteColours();
        if (!lut) {
            error = "The palette of " + e.LoadedFileName() + " cannot be read";
            return false;
        }
    }
    const bool palette = lut != nullptr;

    std::vector<uint8_t> pixels;
    if (palette) {
        pixels.resize(3 * n);
        for (size_t i = 0; i < n; ++i) {
            const int32_t v = fileValue(i);
            for (int c = 0; c < 3; ++c) pixels[3 * i + size_t(c)] = lut->Colour(c, v);
        }
        d.BitsAllocated = d.BitsStored = 8;
        d.SamplesPerPixel = 3;
        d.PlanarConfiguration = 0;
        d.IsSigned = false;
        d.Photometric = 3;
        d.RescaleSlope = 1;
        d.RescaleIntercept = 0;
        d.WindowCenter = d.WindowWidth = -666;  // the colours are shown as they are
    } else if (grey16 && src.Photometric == 1) {
        // MONOCHROME1 shows low values bright. The file is written MONOCHROME2, so the values
        // are turned over, u = K - value, within the bits stored: K is the largest unsigned
        // value, or -1 for signed values (the signed range onto itself). With the same rescale
        // the shown values become T - x for T = slope x K + 2 x intercept, and the window moves
        // with them, so every reader shows the picture the source showed.
        const int bits = offset != 0 ? 16 : (src.BitsStored >= 1 && src.BitsStored <= 16 ? src.BitsStored : 16);
        const int32_t top = int32_t((1u << bits) - 1);
        const int32_t lowest = src.IsSigned ? -int32_t(1u << (bits - 1)) : 0;
        const int32_t highest = src.IsSigned ? int32_t((1u << (bits - 1)) - 1) : top;
        const int32_t k = src.IsSigned ? -1 : top;
        pixels.reserve(n * 2);
        for (size_t i = 0; i < n; ++i)
            put16(pixels, uint16_t(int16_t(std::clamp(k - fileValue(i), lowest, highest) & 0xFFFF)));
        d.BitsAllocated = 16;
        d.BitsStored = bits;
        d.SamplesPerPixel = 1;
        d.PlanarConfiguration = 0;
        d.IsSigned = src.IsSigned;
        d.Photometric = 2;
        d.RescaleIntercept = src.RescaleIntercept;
        if (hasWindow(src)) d.WindowCenter = mirroredCentre(slope * k + 2.0 * src.RescaleIntercept, src.WindowCenter);
    } else if (grey16) {
        d.BitsAllocated = 16;
        d.SamplesPerPixel = 1;
        d.PlanarConfiguration = 0;
        // The view holds unsigned data above 32767 with its top bit flipped (value offset); the
        // file keeps the original values and the rescale that maps them to what is shown.
        int32_t minimum = 0;
        for (size_t i = 0; i < n; ++i) minimum = std::min<int32_t>(minimum, b.B16[i]);
        const bool shift = minimum < 0;
        // Written values: held + 32768 when any is negative (an unsigned file then), else held.
        // The source's value was held + offset, so the same rescaled values need
        // intercept' = intercept + slope x (offset - shift).
        const double intercept = double(src.RescaleIntercept) + slope * (double(offset) - (shift ? 32768.0 : 0.0));
        d.RescaleIntercept = float(intercept);
        if (shift) {
            d.IsSigned = false;
            d.BitsStored = 16;
        } else if (d.BitsStored < 1 || d.BitsStored > 16) {
            d.BitsStored = 16;
        }
        pixels.reserve(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t v = shift ? uint16_t(uint16_t(b.B16[i]) ^ 0x8000) : uint16_t(b.B16[i]);
            put16(pixels, v);
        }
    } else if (grey8) {
        d.BitsAllocated = d.BitsStored = 8;
        d.SamplesPerPixel = 1;
        d.PlanarConfiguration = 0;
        d.IsSigned = false;
        if (src.Photometric == 1) {
            // MONOCHROME1 written as MONOCHROME2: bytes turned over and the window with them
            // (the intercept is 0 here, so T = slope x 255).
            pixels.resize(n);
            for (size_t i = 0; i < n; ++i) pixels[i] = uint8_t(255 - b.B8[i]);
            d.Photometric = 2;
            if (hasWindow(src)) d.WindowCenter = mirroredCentre(slope * 255.0, src.WindowCenter);
        } else {
            pixels.assign(b.B8.begin(), b.B8.begin() + std::ptrdiff_t(n));
        }
    } else if (!b.Rgb.empty() && b.Rgb.size() >= 3 * n) {
        d.BitsAllocated = d.BitsStored = 8;
        d.SamplesPerPixel = 3;
        d.PlanarConfiguration = 0;  // the buffer holds R, G, B of each pixel together
        d.IsSigned = false;
        pixels.assign(b.Rgb.begin(), b.Rgb.begin() + std::ptrdiff_t(3 * n));
    } else {
        error = "No pixels to write to " + fileName;
        return false;
    }
    if (pixels.size() % 2) pixels.push_back(0);  // values of even length
    if (pixels.size() > 0xFFFFFFF0u) {
        error = "Image too large for " + fileName;
        return false;
    }
    d.PixelDataLength = int32_t(pixels.size());

    int32_t headerSize = 0;
    bool ok = false;
    // Header and pixels go beside the file; it takes the name only when both are written.
    platform::BesideFile beside(fileName);
    if (beside.Error()) {
        error = "Cannot write " + fileName + ": " + platform::CauseText(beside.Error());
        return false;
    }
    try {
        ok = imageio::WriteSecondaryCapture(beside.Name(), d, headerSize, true);
    } catch (const std::exception& x) {
        error = x.what();
        return false;
    }
    if (!ok) {
        error = "The header of " + fileName + " could not be made";
        return false;
    }
    bool written = false;
    {
        std::fstream f(beside.Name(), std::ios::in | std::ios::out | std::ios::binary);
        if (f) f.seekp(headerSize);
        if (f) f.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
        if (f) f.flush();
        written = static_cast<bool>(f);
    }
    if (const int why = beside.Commit(written)) {
        error = "Cannot write the pixels of " + fileName + ": " + platform::CauseText(why);
        return false;
    }
    return true;
}

}  // namespace varkon::view::exporting
