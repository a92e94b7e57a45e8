// The scanner's TIFF reader with raw output: a 3000 x 3000 16-bit grey TIFF (made at bench time
// with libtiff, uncompressed, libtiff's default strips) read by ReadTiffToBitmap into its raw
// file, against libtiff reading the same strips (TIFFReadEncodedStrip) into a raw file of its
// own. Each round reads the file `reads` times per side, in alternating order; the raw files
// are compared byte for byte outside the timed part.
#include <QImage>

#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "exchange/import/tiff_reader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Width and height alike. The raw files must therefore hold 3000 * 3000 * 2 = 18,000,000 bytes
// each, which main checks.
constexpr uint32_t kSize = 3000;

void makeTiff(const std::string& file) {
    TIFF* t = TIFFOpen(file.c_str(), "w");
    if (!t) bench::mismatch("cannot write %s", file.c_str());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSize);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSize);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Asking for 0 rows makes libtiff choose the number from the size of a row, so width, sample
    // size and samples per pixel have to be set before this call.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint16_t> row(kSize);
    for (uint32_t y = 0; y < kSize; ++y) {
        // The product term keeps a row from being a mere shifted copy of its neighbour. At x =
        // 100, y = 3 the value is 700 + 39 + 300 % 251 = 788; the largest possible is under
        // 60,231, so the mask cuts nothing off.
        for (uint32_t x = 0; x < kSize; ++x) row[x] = uint16_t((x * 7 + y * 13 + (x * y) % 251) & 0xFFFF);
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) bench::mismatch("cannot write row %u", y);
    }
    // Closing writes out the last strip and the directory; until then the file cannot be read
    // back.
    TIFFClose(t);
}

// Returns the seconds for all `reads` passes together, not for one. The options are built before
// the clock starts.
double ours(const std::string& tif, const std::string& raw, int reads) {
    varkon::exchange::TiffReadOptions options;
    options.RawFile = raw;
    options.Message = [](const std::string& m) { bench::mismatch("reader: %s", m.c_str()); };
    const auto t0 = Clock::now();
    for (int i = 0; i < reads; ++i) {
        // A new bitmap for each pass, so no pass can reuse the pixels of the one before.
        QImage bitmap;
        if (!varkon::exchange::ReadTiffToBitmap(tif, bitmap, options) || bitmap.width() != int(kSize))
            bench::mismatch("our reader read nothing");
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double theirs(const std::string& tif, const std::string& raw, int reads) {
    const auto t0 = Clock::now();
    for (int i = 0; i < reads; ++i) {
        TIFF* t = TIFFOpen(tif.c_str(), "r");
        if (!t) bench::mismatch("libtiff cannot open %s", tif.c_str());
        // "wb" empties the file on each pass, so it ends up with one image however many reads are
        // made.
        std::FILE* out = std::fopen(raw.c_str(), "wb");
        std::vector<uint8_t> strip(size_t(TIFFStripSize(t)));
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            // Returns the decoded byte count, which may be below the buffer size for a short last
            // strip, or -1 on failure; hence the test before the cast to size_t.
            const tmsize_t n = TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size()));
            if (n < 0) bench::mismatch("libtiff strip %u", unsigned(s));
            std::fwrite(strip.data(), 1, size_t(n), out);
        }
        // Flushes the buffered bytes inside the timed part, and before main compares the files.
        std::fclose(out);
        TIFFClose(t);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A file that cannot be opened gives an empty string, which the size check in main catches.
std::string slurp(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path root = fs::temp_directory_path() / ("bench-tiff-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string tif = (root / "dx.tif").string(), rawOurs = (root / "ours.raw").string(),
                      rawTheirs = (root / "libtiff.raw").string();
    makeTiff(tif);
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(ours(tif, rawOurs, reads));
            b.push_back(theirs(tif, rawTheirs, reads));
        } else {
            b.push_back(theirs(tif, rawTheirs, reads));
            a.push_back(ours(tif, rawOurs, reads));
        }
        const std::string x = slurp(rawOurs), y = slurp(rawTheirs);
        // Equality alone would accept two empty files, so the size is checked too.
        if (x.size() != size_t(kSize) * kSize * 2 || x != y) bench::mismatch("raw files differ (%zu vs %zu bytes)", x.size(), y.size());
    }
    const bench::Spread o = bench::spread(a), t = bench::spread(b);
    std::printf("TIFF with raw output: %ux%u 16-bit grey, %d reads per round, %d rounds, load %s\n", kSize, kSize, reads,
                rounds, bench::loadAverage().c_str());
    std::printf("  ours    (ReadTiffToBitmap):      median %.3f s (%.3f .. %.3f)\n", o.median, o.lo, o.hi);
    std::printf("  libtiff (TIFFReadEncodedStrip):  median %.3f s (%.3f .. %.3f)\n", t.median, t.lo, t.hi);
    // Above 1 our reader is the faster: medians of 0.6 s for libtiff and 0.4 s for ours print
    // 1.50.
    std::printf("  ratio libtiff/ours: %.2f\n", t.median / o.median);
    fs::remove_all(root);
    return 0;
}
