// The image-format kit against bare libjpeg and libtiff, both in-process on the same bytes in
// memory: a 512 x 512 grey CT slice and a 1024 x 768 colour picture, read from JPEG (baseline
// and progressive) and from TIFF (PackBits and deflate), and written as JPEG. The bare side does
// the same work: decode and place every row in a bottom-up 32-bit-padded bitmap (colour as blue,
// green, red). Rounds alternate the order; medians are reported; outputs are compared outside
// the timed part.
#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "controls/imagekit/jpeg_graphic.h"
#include "controls/imagekit/tiff_graphic.h"

using namespace varkon::imagekit;
using Clock = std::chrono::steady_clock;

namespace {

// Result of the bare side: rows stored bottom-up, each padded to a multiple of 4 bytes, with one
// grey byte or three bytes in blue, green, red order per pixel.
struct Dib {
    int w = 0, h = 0, comps = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits;
};

// ---- inputs ----

void fillCt(TDibGraphic& g, int size) {
    // The fixed seed gives the same noise on each run of the program.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 6);
    g.NewImage(size, size, itGray256, nullptr, 72, 72);
    const double c = size / 2.0;
    for (int y = 0; y < size; ++y) {
        uint8_t* row = g.ScanLine(y);
        for (int x = 0; x < size; ++x) {
            // Distances are scaled so that r reaches 1 on the edge of an ellipse; for size 512 its
            // half axes are about 200 and 148 pixels. The band from 0.85 to 1 becomes a bright
            // rim.
            const double dx = (x - c) / (size * 0.39), dy = (y - c) / (size * 0.29);
            const double r = dx * dx + dy * dy;
            double v = r < 1 ? 120 + 20 * std::sin(x * 0.05) : 4;
            if (r > 0.85 && r < 1) v = 240;
            // Noise can push the background value 4 below zero, and converting an out-of-range
            // double to uint8_t is undefined, hence the clamp.
            row[x] = uint8_t(std::clamp(v + noise(rng), 0.0, 255.0));
        }
    }
}

// Fills smooth colour gradients with noise, in blue, green, red order. Red rises from left to
// right: at x = 512 of 1024 it is 30 + 100 = 130 before noise.
void fillPhoto(TDibGraphic& g, int w, int h) {
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0, 5);
    g.NewImage(w, h, itTrueColor, nullptr, 72, 72);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = g.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const double s = std::sin(x * 0.01) * std::cos(y * 0.013);
            row[3 * x] = uint8_t(std::clamp(128 + 100 * s + noise(rng), 0.0, 255.0));
            row[3 * x + 1] = uint8_t(std::clamp(90 + 60 * std::cos(x * 0.004 + y * 0.006) + noise(rng), 0.0, 255.0));
            row[3 * x + 2] = uint8_t(std::clamp(30 + double(x) * 200 / w + noise(rng), 0.0, 255.0));
        }
    }
}

// ---- bare libjpeg ----

void bareJpegRead(const std::vector<uint8_t>& in, Dib& out) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr e{};
    // The standard error manager prints a message and ends the process on a fatal error, so the
    // calls below need no checks of their own.
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, in.data(), static_cast<unsigned long>(in.size()));
    jpeg_read_header(&c, TRUE);
    // Grey stays at one component and the rest is decoded to RGB, so the swap below only has to
    // deal with three components.
    c.out_color_space = c.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&c);
    out.w = int(c.output_width), out.h = int(c.output_height), out.comps = c.output_components;
    // Rounds the row up to whole 32-bit words: 3 colour pixels are 72 bits, which gives 3 words or
    // 12 bytes for 9 bytes of pixels.
    out.stride = ((size_t(out.w) * out.comps * 8 + 31) / 32) * 4;
    out.bits.assign(out.stride * size_t(out.h), 0);
    while (c.output_scanline < c.output_height) {
        // The first decoded line goes to the last row of the buffer. The address is worked out
        // before the read because the read advances output_scanline.
        JSAMPROW row = out.bits.data() + size_t(out.h - 1 - int(c.output_scanline)) * out.stride;
        jpeg_read_scanlines(&c, &row, 1);
        if (out.comps == 3)
            for (int x = 0; x < out.w; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

std::vector<uint8_t> bareJpegWrite(const TDibGraphic& g, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // Starting from null and 0 makes libjpeg allocate the buffer and replace it as it grows. Both
    // values are final only after jpeg_finish_compress, and the caller has to free the buffer.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    const bool colour = g.ImageType() == itTrueColor;
    c.image_width = JDIMENSION(g.Width()), c.image_height = JDIMENSION(g.Height());
    c.input_components = colour ? 3 : 1;
    c.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    // Density goes into the file header, so it must come from the same picture for main's
    // byte-for-byte comparison to hold.
    c.density_unit = 1, c.X_density = g.XDotsPerInch(), c.Y_density = g.YDotsPerInch();
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(g.Width()) * (colour ? 3 : 1));
    while (c.next_scanline < c.image_height) {
        // The swap works on a copy because the source picture is written again in later
        // repetitions and by the kit.
        std::memcpy(row.data(), g.ScanLine(int(c.next_scanline)), row.size());
        if (colour)
            for (size_t x = 0; x + 2 < row.size(); x += 3) std::swap(row[x], row[x + 2]);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    free(mem);
    jpeg_destroy_compress(&c);
    return out;
}

// ---- bare libtiff on memory ----

struct Mem {
    const std::vector<uint8_t>* b;
    uint64_t pos = 0;
};
tmsize_t mRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<Mem*>(h);
    // Limiting the position to the size first keeps the unsigned subtraction from wrapping when a
    // seek went past the end. With 100 bytes, position 90 and a request for 20, k is 10.
    const size_t k = size_t(std::min<uint64_t>(uint64_t(n), m->b->size() - std::min<uint64_t>(m->pos, m->b->size())));
    std::memcpy(buf, m->b->data() + m->pos, k);
    m->pos += k;
    return tmsize_t(k);
}
tmsize_t mWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t mSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Mem*>(h);
    // The offset is unsigned, so a backward seek arrives as a huge value and wraps to the right
    // position.
    m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->b->size() + off;
    return m->pos;
}
int mClose(thandle_t) { return 0; }
toff_t mSize(thandle_t h) { return static_cast<Mem*>(h)->b->size(); }
int mMap(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<Mem*>(h);
    *base = const_cast<uint8_t*>(m->b->data()), *size = m->b->size();
    // A result of 1 tells libtiff that the whole file is mapped, so it can take strip data from
    // the vector without going through mRead.
    return 1;
}
// Nothing to release: the bytes belong to the caller's vector.
void mUnmap(thandle_t, void*, toff_t) {}

void bareTiffRead(const std::vector<uint8_t>& in, Dib& out) {
    Mem m{&in};
    TIFF* t = TIFFClientOpen("mem", "r", &m, mRead, mWrite, mSeek, mClose, mSize, mMap, mUnmap);
    uint32_t w = 0, h = 0, rps = 0;
    uint16_t spp = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    // Without the tag the default is the largest 32-bit value, meaning a single strip, so it is
    // capped at the image height.
    rps = std::min(rps, h);
    out.w = int(w), out.h = int(h), out.comps = spp;
    out.stride = ((size_t(w) * spp * 8 + 31) / 32) * 4;
    out.bits.assign(out.stride * h, 0);
    std::vector<uint8_t> strip(size_t(TIFFStripSize(t)));
    const size_t line = size_t(w) * spp;
    uint32_t y = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t) && y < h; ++s) {
        TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size()));
        // The test on y ends a short last strip: 100 rows in strips of 16 leave 4 rows for the
        // seventh.
        for (uint32_t r = 0; r < rps && y < h; ++r, ++y) {
            uint8_t* row = out.bits.data() + size_t(h - 1 - y) * out.stride;
            const uint8_t* src = strip.data() + size_t(r) * line;
            if (spp == 3)
                for (uint32_t x = 0; x < w; ++x) row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
            else
                std::memcpy(row, src, line);
        }
    }
    TIFFClose(t);
}

// ---- timing ----

double median(std::vector<double> v) {
    // Sorts its own copy, so the caller's order stays. The input must not be empty; for the 9
    // rounds of race it picks index 4.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times both sides over 9 rounds, each giving the mean of inner calls, and prints the ratio of the
// medians: 2 ms against 4 ms shows as 0.50. Both callbacks leave their last result in the caller's
// variables, which main compares afterwards.
void race(const std::string& what, int inner, const std::function<void()>& kit, const std::function<void()>& bare) {
    std::vector<double> k, b;
    auto time = [&](const std::function<void()>& f) {
        const auto t0 = Clock::now();
        for (int i = 0; i < inner; ++i) f();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / inner;
    };
    for (int round = 0; round < 9; ++round) {
        // Even rounds start with the kit and odd ones with the bare library, so neither side
        // always runs on caches warmed by the other.
        if (round % 2 == 0) {
            k.push_back(time(kit));
            b.push_back(time(bare));
        } else {
            b.push_back(time(bare));
            k.push_back(time(kit));
        }
    }
    const double mk = median(k), mb = median(b);
    std::printf("%-38s kit %8.3f ms   bare library %8.3f ms   kit/bare %.2f\n", what.c_str(), mk, mb, mk / mb);
}

// Compares pixel bytes only, leaving out the row padding. ScanLine counts from the top, so the Dib
// row index is reversed.
bool same(const TDibGraphic& g, const Dib& d) {
    if (g.Width() != d.w || g.Height() != d.h) return false;
    for (int y = 0; y < d.h; ++y)
        if (std::memcmp(g.ScanLine(y), d.bits.data() + size_t(d.h - 1 - y) * d.stride, size_t(d.w) * d.comps) != 0)
            return false;
    return true;
}

}  // namespace

int main() {
    TJpegGraphic ct, photo;
    fillCt(ct, 512);
    fillPhoto(photo, 1024, 768);
    for (auto* src : {&ct, &photo}) {
        const std::string name = src == &ct ? "512x512 grey CT" : "1024x768 colour";
        for (bool progressive : {false, true}) {
            TMemoryStream s;
            // Must equal the quality passed to bareJpegWrite below, else the written bytes differ.
            src->Quality = 90;
            src->Progressive = progressive;
            src->SaveToStream(s);
            const std::vector<uint8_t> bytes = s.Bytes();
            TJpegGraphic kitOut;
            Dib bareOut;
            race("JPEG read " + name + (progressive ? " progressive" : ""), 20,
                 [&] {
                     // Building the stream lies inside the timed call and counts towards the kit's
                     // time.
                     TMemoryStream in(bytes);
                     kitOut.LoadFromStream(in);
                 },
                 [&] { bareJpegRead(bytes, bareOut); });
            if (!same(kitOut, bareOut)) bench::mismatch("JPEG read %s: the kit's picture differs from libjpeg's", name.c_str());
        }
        // The loop above ends with progressive on, while bareJpegWrite writes baseline.
        src->Progressive = false;
        std::vector<uint8_t> kitBytes, bareBytes;
        race("JPEG write " + name, 20,
             [&] {
                 TMemoryStream out;
                 src->SaveToStream(out);
                 kitBytes = out.Bytes();
             },
             [&] { bareBytes = bareJpegWrite(*src, 90); });
        if (kitBytes != bareBytes) bench::mismatch("JPEG write %s: the kit's bytes differ from libjpeg's", name.c_str());
        for (uint8_t setting : {tcPackBits, tcZLib}) {
            TTiffGraphic t;
            // The TIFF is made from the original picture, not from a decoded JPEG, and both sides
            // then read the same bytes.
            t.Assign(src);
            t.SetCompression(setting);
            t.RowsPerStrip = 16;
            TMemoryStream s;
            t.SaveToStream(s);
            const std::vector<uint8_t> bytes = s.Bytes();
            TTiffGraphic kitOut;
            Dib bareOut;
            race("TIFF read " + name + " " + CompressionName(setting), 20,
                 [&] {
                     TMemoryStream in(bytes);
                     kitOut.LoadFromStream(in);
                 },
                 [&] { bareTiffRead(bytes, bareOut); });
            if (!same(kitOut, bareOut)) bench::mismatch("TIFF read %s: the kit's picture differs from libtiff's", name.c_str());
        }
    }
    return 0;
}
