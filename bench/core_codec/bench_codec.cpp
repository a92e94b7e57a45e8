// The codec library's file codec against DCMTK's dcmjpeg codecs, both in this process, file to
// file: JPEG lossless compression of a CT series (512 x 512, 16 bits allocated, 12 stored, a
// few dozen elements each), JPEG lossless decompression of that series as DCMTK compressed it,
// and JPEG baseline compression (quality 90) of the same slices reduced to 8 bits. The series
// is made at run time; rounds alternate which side goes first; medians and their ratios are
// printed. Outside the timed part every file either side wrote is decoded by DCMTK and compared
// with its source (exactly for lossless, by mean error for baseline).
//
//   bench_core_codec [--count N] [--rounds R] [--keep]
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/common/report.h"
#include "bench/common/options.h"
#include "core/outside/file_codec.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Loads, converts in memory and saves, stopping at the first step that fails. The JPEG
// conversions, both ways, find their codec through DCMTK's global registration, so main registers
// the codecs before the first call. `p` carries the encoder's settings and is null when the target
// is uncompressed.
bool dcmtkConvert(const std::string& from, const std::string& to, E_TransferSyntax xfer, const DcmRepresentationParameter* p) {
    DcmFileFormat ff;
    return ff.loadFile(from.c_str()).good() && ff.getDataset()->chooseRepresentation(xfer, p).good() &&
           ff.saveFile(to.c_str(), xfer).good();
}

// Samples as DCMTK decodes them, widened to 16 bits.
std::vector<int> pixelsOf(const std::string& file) {
    // An empty result stands for any failure to load, decompress or find the pixels, so a caller
    // has to tell it from a real picture before comparing.
    DcmFileFormat ff;
    if (ff.loadFile(file.c_str()).bad() || ff.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return {};
    // Stays 0 when the attribute can't be read, which leads to the 16-bit branch below.
    Uint16 bits = 0;
    ff.getDataset()->findAndGetUint16(DCM_BitsAllocated, bits);
    if (bits == 8) {
        const Uint8* p = nullptr;
        unsigned long n = 0;
        if (ff.getDataset()->findAndGetUint8Array(DCM_PixelData, p, &n).bad() || !p) return {};
        // The pointer refers to memory the dataset owns, so the samples are copied out before `ff`
        // goes away.
        return std::vector<int>(p, p + n);
    }
    const Uint16* p = nullptr;
    unsigned long n = 0;
    if (ff.getDataset()->findAndGetUint16Array(DCM_PixelData, p, &n).bad() || !p) return {};
    return std::vector<int>(p, p + n);
}

// The slice with its samples reduced to 8 bits (a secondary-capture-like grey picture).
bool to8Bit(const std::string& from, const std::string& to) {
    DcmFileFormat ff;
    if (ff.loadFile(from.c_str()).bad()) return false;
    DcmDataset* ds = ff.getDataset();
    const Uint16* p = nullptr;
    unsigned long n = 0;
    if (ds->findAndGetUint16Array(DCM_PixelData, p, &n).bad() || !p) return false;
    std::vector<Uint8> px(n);
    // Dropping the low 4 of 12 stored bits maps 0..4095 onto 0..255: 4095 becomes 255, 2200
    // becomes 137 and 1040 becomes 65.
    for (unsigned long i = 0; i < n; ++i) px[i] = static_cast<Uint8>(p[i] >> 4);
    // The depth attributes have to agree with the new samples, the high bit being one less than
    // the bits stored. Pixel data is replaced last, from `px`, because `p` points into the element
    // being replaced.
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertUint8Array(DCM_PixelData, px.data(), n);
    return ff.saveFile(to.c_str(), EXS_LittleEndianExplicit).good();
}

// One entry per round and side, each the time for the whole series and not for one slice.
struct Times {
    std::vector<double> ours, dcmtk;
};

}  // namespace

int main(int argc, char** argv) {
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 30);
    const int count = opt.count, rounds = opt.rounds;
    const bool keep = opt.keep;
    const fs::path dir = fs::temp_directory_path() / ("core_bench_codec_" + std::to_string(::getpid()));
    const auto src = bench::makeCtSeries(dir / "src", count);
    if (src.empty()) return std::fprintf(stderr, "could not make the series\n"), 1;
    fs::create_directories(dir / "out");
    auto out = [&](const std::string& kind, int z) { return (dir / "out" / (kind + std::to_string(z) + ".dcm")).string(); };

    // Has to come before the inputs are made, since these are compressed with DCMTK. The decoders
    // serve the timed decompression and also `pixelsOf` in the checks.
    DJEncoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
    // Predictor 1 is the one EXS_JPEGProcess14SV1 calls for. Point transform 0 keeps all bits; a
    // higher value would discard low bits and the exact comparison would fail.
    const DJ_RPLossless lossless(1, 0);
    const DJ_RPLossy lossy(90);
    std::vector<std::string> common, src8;
    for (int z = 0; z < count; ++z) {
        common.push_back(out("common70_", z));
        src8.push_back(out("src8_", z));
        if (!dcmtkConvert(src[z], common.back(), EXS_JPEGProcess14SV1, &lossless) || !to8Bit(src[z], src8.back()))
            return std::fprintf(stderr, "could not make the inputs\n"), 1;
    }
    std::printf("series: %d CT slices 512x512 (16 bits allocated, 12 stored) and the same at 8 bits; %d rounds\n",
                count, rounds);

    Times enc, dec, base;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            // True when our side runs now. In round 0, side 0 is ours and side 1 DCMTK's; in round
            // 1, side 0 gives true == false, so DCMTK goes first.
            const bool oursNow = (side == 0) == (r % 2 == 0);
            // The four clock readings are shared: the end of one step is the start of the next.
            // Anything added between the loops would count towards a step's time.
            const auto t0 = Clock::now();
            for (int z = 0; z < count; ++z) {
                // The prefixes "o" and "d" keep the two sides' outputs apart. Names don't include
                // the round, so later rounds overwrite earlier ones and the checks see the last
                // round's files.
                const bool ok = oursNow ? varkon::outside::EncodeDicomFile(src[z], out("o70_", z), 0, 100).Code == 0
                                        : dcmtkConvert(src[z], out("d70_", z), EXS_JPEGProcess14SV1, &lossless);
                if (!ok) return std::fprintf(stderr, "lossless compression failed\n"), 1;
            }
            const auto t1 = Clock::now();
            for (int z = 0; z < count; ++z) {
                const bool ok = oursNow ? varkon::outside::DecodeDicomFile(common[z], out("ole_", z)).Code == 0
                                        : dcmtkConvert(common[z], out("dle_", z), EXS_LittleEndianExplicit, nullptr);
                if (!ok) return std::fprintf(stderr, "decompression failed\n"), 1;
            }
            const auto t2 = Clock::now();
            for (int z = 0; z < count; ++z) {
                // The 90 here matches `lossy(90)` on the other side; change both together, or
                // times, errors and sizes no longer compare like with like.
                const bool ok = oursNow ? varkon::outside::EncodeDicomFile(src8[z], out("o50_", z), 1, 90).Code == 0
                                        : dcmtkConvert(src8[z], out("d50_", z), EXS_JPEGProcess1, &lossy);
                if (!ok) return std::fprintf(stderr, "baseline compression failed\n"), 1;
            }
            const auto t3 = Clock::now();
            (oursNow ? enc.ours : enc.dcmtk).push_back(seconds(t0, t1));
            (oursNow ? dec.ours : dec.dcmtk).push_back(seconds(t1, t2));
            (oursNow ? base.ours : base.dcmtk).push_back(seconds(t2, t3));
        }
        std::printf("round %d (%s first): lossless ours %.3f dcmtk %.3f; decode ours %.3f dcmtk %.3f; baseline ours %.3f dcmtk %.3f s\n",
                    r + 1, r % 2 == 0 ? "ours" : "dcmtk", enc.ours.back(), enc.dcmtk.back(), dec.ours.back(),
                    dec.dcmtk.back(), base.ours.back(), base.dcmtk.back());
    }

    // Checks, outside the timed part.
    int mismatches = 0;
    // Sums of absolute grey-level differences over all slices, divided by the sample count only
    // when printed.
    double baseErrOurs = 0, baseErrDcmtk = 0;
    uintmax_t bytesOurs = 0, bytesDcmtk = 0;
    for (int z = 0; z < count; ++z) {
        const auto want = pixelsOf(src[z]);
        // The empty test matters because failed reads all give empty vectors, which would
        // otherwise compare equal and pass.
        if (want.empty() || pixelsOf(out("o70_", z)) != want || pixelsOf(out("d70_", z)) != want ||
            pixelsOf(out("ole_", z)) != want || pixelsOf(out("dle_", z)) != want)
            ++mismatches;
        const auto want8 = pixelsOf(src8[z]), o8 = pixelsOf(out("o50_", z)), d8 = pixelsOf(out("d50_", z));
        // The loop below indexes all three vectors by the source's size, so a shorter output must
        // not reach it.
        if (o8.size() != want8.size() || d8.size() != want8.size()) {
            ++mismatches;
            continue;
        }
        for (size_t i = 0; i < want8.size(); ++i) {
            // Samples are held as int, so the difference can go negative: 10 against 12 gives -2
            // and counts as 2.
            baseErrOurs += std::abs(o8[i] - want8[i]);
            baseErrDcmtk += std::abs(d8[i] - want8[i]);
        }
        bytesOurs += fs::file_size(out("o50_", z));
        bytesDcmtk += fs::file_size(out("d50_", z));
    }
    // Figures of a run whose lossless files differ from their sources mean nothing.
    if (mismatches) {
        // Removed here because `mismatch` exits the process and never gets to the removal at the
        // end.
        if (!keep) fs::remove_all(dir);
        bench::mismatch("%d lossless files differ from their sources", mismatches);
    }
    // Relies on `makeCtSeries` being called with its default size of 512; with 30 slices this is
    // 7,864,320 samples.
    const double samples = double(count) * 512 * 512;
    // Only after the last `pixelsOf`, which needs the decoders for the compressed files.
    DJEncoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();

    auto report = [](const char* what, const Times& t) {
        // A ratio below 1 means our side was faster: 0.5 s against 1.0 s prints 0.50.
        const double o = bench::median(t.ours), d = bench::median(t.dcmtk);
        std::printf("median %-22s ours %.3f s  dcmtk %.3f s  ratio ours/dcmtk %.2f\n", what, o, d, o / d);
    };
    report("lossless compress", enc);
    report("lossless decompress", dec);
    report("baseline q90 compress", base);
    std::printf("baseline: mean error ours %.2f dcmtk %.2f; size ours %.1f MB dcmtk %.1f MB\n", baseErrOurs / samples,
                baseErrDcmtk / samples, double(bytesOurs) / 1e6, double(bytesDcmtk) / 1e6);
    std::printf("pixel check: %s\n", mismatches ? "MISMATCH" : "every lossless file identical to its source");
    if (!keep) fs::remove_all(dir);
    return mismatches ? 1 : 0;
}
