#include "imageio/tiff_writer.h"

#include <sstream>
#include "platform/write_road.h"

#include <fstream>

namespace varkon::imageio {
namespace {

class Out {
public:
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint32_t v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
    void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
    void text(const char* s, size_t n) { bytes(reinterpret_cast<const uint8_t*>(s), n); }
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t pos() const { return static_cast<uint32_t>(b.size()); }
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag), u16(type), u32(count);
        if (type == 3 && count == 1) u16(value), u16(0);  // a SHORT sits in the entry's first two bytes
        else u32(value);
    }
    std::vector<uint8_t> b;
};

constexpr uint16_t SHORT = 3, LONG = 4, RATIONAL = 5, ASCII = 2;

void header(Out& o) {
    o.text("II", 2);
    o.u16(42);
    o.u32(8);
}
void resolutions(Out& o, uint32_t& x, uint32_t& y) {
    x = o.pos();
    o.u32(877), o.u32(10);
    y = o.pos();
    o.u32(877), o.u32(10);
}
// An ASCII field ends in a zero byte that its count includes (readers warn of one without it);
// one more zero keeps what follows on a word boundary.
constexpr uint32_t kSoftwareCount = 11;
uint32_t softwareText(Out& o) {
    uint32_t at = o.pos();
    o.text("TESSALY SY\0", kSoftwareCount + 1);
    return at;
}

// What differs between the layouts; the directory itself is the same list of tags for all.
struct Directory {
    uint32_t width = 0, height = 0;
    uint32_t bitsCount = 1, bitsValue = 0;  // BitsPerSample: one value, or three at an offset
    uint32_t photometric = 0, strip = 0, samples = 1, stripBytes = 0;
    uint32_t xres = 0, yres = 0, soft = 0;
    bool planar = false;          // PlanarConfiguration (RGB only)
    uint32_t colourMapCount = 0;  // ColorMap values at offset 8 (palette only)
};

// Patches the header's directory offset and writes the directory at the current end.
void directory(Out& o, const Directory& d) {
    o.patch32(4, o.pos());
    o.u16(static_cast<uint32_t>(14 + (d.planar ? 1 : 0) + (d.colourMapCount ? 1 : 0)));
    o.entry(254, LONG, 1, 0);
    o.entry(256, SHORT, 1, d.width);
    o.entry(257, SHORT, 1, d.height);
    o.entry(258, SHORT, d.bitsCount, d.bitsValue);
    o.entry(259, SHORT, 1, 1);
    o.entry(262, SHORT, 1, d.photometric);
    o.entry(273, LONG, 1, d.strip);
    o.entry(277, SHORT, 1, d.samples);
    o.entry(278, LONG, 1, d.height);
    o.entry(279, LONG, 1, d.stripBytes);
    o.entry(282, RATIONAL, 1, d.xres);
    o.entry(283, RATIONAL, 1, d.yres);
    if (d.planar) o.entry(284, SHORT, 1, 1);
    o.entry(296, SHORT, 1, 2);
    o.entry(305, ASCII, kSoftwareCount, d.soft);
    if (d.colourMapCount) o.entry(320, SHORT, d.colourMapCount, 8);
    o.u32(0);
}

}  // namespace

bool WriteTiff(std::ostream& stream, const DibBitmap& bm) {
    const int bpp = bm.bitsPerPixel;
    if (bm.width <= 0 || bm.height <= 0 || bm.width > 65535 || bm.height > 65535) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    const size_t stride = bm.stride();
    if (bm.bits.size() < stride * static_cast<size_t>(bm.height)) return false;
    const uint32_t W = static_cast<uint32_t>(bm.width), H = static_cast<uint32_t>(bm.height);
    // Rows of the DIB are stored bottom row first: stored row h - 1 - y is picture row y.
    auto row = [&](uint32_t y) { return bm.bits.data() + (H - 1 - y) * stride; };
    Out o;
    uint32_t xres, yres, soft;
    if (bpp == 1) {
        const uint32_t rowBytes = (W + 7) / 8;
        header(o);
        for (uint32_t y = 0; y < H; ++y) o.bytes(row(y), rowBytes);
        resolutions(o, xres, yres);
        soft = softwareText(o);
        directory(o, {.width = W, .height = H, .bitsValue = 1, .photometric = 1, .strip = 8,
                      .stripBytes = H * rowBytes, .xres = xres, .yres = yres, .soft = soft});
    } else if (bpp == 4 || bpp == 8) {
        const uint32_t width = bpp == 4 ? W / 4 * 4 : W;
        if (width == 0) return false;
        const uint32_t rowBytes = bpp == 4 ? width / 2 : width;
        const uint32_t colours = 1u << bpp;
        header(o);
        for (int c = 2; c >= 0; --c)  // red, green, blue arrays from the B, G, R quadruples
            for (uint32_t i = 0; i < colours; ++i)
                o.u16(i < bm.colorTable.size() ? bm.colorTable[i][static_cast<size_t>(c)] * 256u : 0u);
        resolutions(o, xres, yres);
        soft = softwareText(o);
        const uint32_t strip = o.pos();
        for (uint32_t y = 0; y < H; ++y) o.bytes(row(y), rowBytes);
        directory(o, {.width = width, .height = H, .bitsValue = static_cast<uint32_t>(bpp), .photometric = 3,
                      .strip = strip, .stripBytes = H * rowBytes, .xres = xres, .yres = yres, .soft = soft,
                      .colourMapCount = 3 * colours});
    } else {
        header(o);
        resolutions(o, xres, yres);  // at 8 and 16
        o.u16(8), o.u16(8), o.u16(8);  // at 24
        soft = softwareText(o);        // at 30
        const uint32_t strip = o.pos();  // 42
        const size_t step = bpp == 32 ? 4 : 3;
        for (uint32_t y = 0; y < H; ++y) {
            const uint8_t* r = row(y);
            for (uint32_t x = 0; x < W; ++x) {
                const uint8_t* p = r + x * step;
                o.u8(p[2]), o.u8(p[1]), o.u8(p[0]);
            }
        }
        directory(o, {.width = W, .height = H, .bitsCount = 3, .bitsValue = 24, .photometric = 2, .strip = strip,
                      .samples = 3, .stripBytes = W * H * 3, .xres = xres, .yres = yres, .soft = soft,
                      .planar = true});
    }
    stream.write(reinterpret_cast<const char*>(o.b.data()), static_cast<std::streamsize>(o.b.size()));
    if (!stream) throw std::ios_base::failure("cannot write the TIFF file");
    return true;
}

bool SaveBitmapAsTiff(const std::string& fileName, const DibBitmap& bitmap) {
    std::ostringstream out(std::ios::binary);
    try {
        if (!WriteTiff(out, bitmap)) return false;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return platform::WriteWhole(fileName, std::move(out).str()) == 0;
}

}  // namespace varkon::imageio
