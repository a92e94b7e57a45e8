// JPEG lossless (process 14, selection value 1) compression and decompression of a CT series,
// file to file, once through Zondra's ConvertFileTS and once through DCMTK's dcmjpeg codecs,
// both in this process. The series (512 x 512 slices, 16 bits allocated, 12 stored, a few dozen
// elements each) is made at run time. Both sides compress the same source files, and both
// decompress the same compressed files (made by DCMTK once, before the rounds). Rounds
// alternate which side goes first; medians and their ratios are printed. Outside the timed
// part every decompressed file is compared with its source, pixel for pixel, and every file
// Zondra compressed is decompressed by DCMTK and compared too.
//
//   bench_zondra_convert [--count N] [--rounds R] [--keep] [--only zondra|dcmtk]
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/common/report.h"
#include "bench/common/options.h"
#include "zondra/zondra_exports.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLossless = "1.2.840.10008.1.2.4.70";
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool dcmtkConvert(const std::string& from, const std::string& to, E_TransferSyntax xfer, const DcmRepresentationParameter* p) {
    DcmFileFormat ff;
    return ff.loadFile(from.c_str()).good() && ff.getDataset()->chooseRepresentation(xfer, p).good() &&
           ff.saveFile(to.c_str(), xfer).good();
}

// The pixel data of a file as DCMTK decodes it (any transfer syntax); empty on failure.
std::vector<Uint16> pixelsOf(const std::string& file) {
    DcmFileFormat ff;
    if (ff.loadFile(file.c_str()).bad() || ff.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return {};
    const Uint16* p = nullptr;
    unsigned long n = 0;
    if (ff.getDataset()->findAndGetUint16Array(DCM_PixelData, p, &n).bad() || !p) return {};
    return std::vector<Uint16>(p, p + n);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 100);
    const int count = opt.count, rounds = opt.rounds;
    const bool keep = opt.keep;
    const std::string only = opt.only;
    const fs::path dir = fs::temp_directory_path() / ("zondra_bench_convert_" + std::to_string(::getpid()));
    const auto src = bench::makeCtSeries(dir / "src", count);
    if (src.empty()) return std::fprintf(stderr, "could not make the series\n"), 1;
    fs::create_directories(dir / "out");
    auto outName = [&](const char* kind, int z) { return (dir / "out" / (kind + std::to_string(z) + ".dcm")).string(); };

    DJEncoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
    const DJ_RPLossless lossless(1, 0);
    // The common input of decompression: the series compressed once by DCMTK.
    std::vector<std::string> compressed;
    for (int z = 0; z < count; ++z) {
        compressed.push_back(outName("common70_", z));
        if (!dcmtkConvert(src[z], compressed.back(), EXS_JPEGProcess14SV1, &lossless))
            return std::fprintf(stderr, "dcmtk could not compress the common input\n"), 1;
    }
    uintmax_t srcBytes = 0;
    for (const auto& f : src) srcBytes += fs::file_size(f);
    std::printf("series: %d CT slices 512x512, 16 bits allocated, 12 stored, %.1f MB; %d rounds\n", count,
                double(srcBytes) / 1e6, rounds);

    std::vector<double> zc, zd, dc, dd;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            const bool zondraNow = (side == 0) == (r % 2 == 0);
            if (!only.empty() && only != (zondraNow ? "zondra" : "dcmtk")) continue;
            const auto t0 = Clock::now();
            for (int z = 0; z < count; ++z) {
                const bool ok = zondraNow ? ConvertFileTS(outName("z70_", z).c_str(), src[z].c_str(), kLossless) == 1
                                          : dcmtkConvert(src[z], outName("d70_", z), EXS_JPEGProcess14SV1, &lossless);
                if (!ok) return std::fprintf(stderr, "%s compression failed\n", zondraNow ? "zondra" : "dcmtk"), 1;
            }
            const auto t1 = Clock::now();
            for (int z = 0; z < count; ++z) {
                const bool ok = zondraNow
                                    ? ConvertFileTS(outName("zle_", z).c_str(), compressed[z].c_str(), kExplicitLE) == 1
                                    : dcmtkConvert(compressed[z], outName("dle_", z), EXS_LittleEndianExplicit, nullptr);
                if (!ok) return std::fprintf(stderr, "%s decompression failed\n", zondraNow ? "zondra" : "dcmtk"), 1;
            }
            const auto t2 = Clock::now();
            (zondraNow ? zc : dc).push_back(seconds(t0, t1));
            (zondraNow ? zd : dd).push_back(seconds(t1, t2));
        }
        std::printf("round %d (%s first): compress zondra %.3f s dcmtk %.3f s; decompress zondra %.3f s dcmtk %.3f s\n",
                    r + 1, r % 2 == 0 ? "zondra" : "dcmtk", zc.empty() ? 0 : zc.back(), dc.empty() ? 0 : dc.back(),
                    zd.empty() ? 0 : zd.back(), dd.empty() ? 0 : dd.back());
    }

    // Checks, outside the timed part.
    int mismatches = 0;
    uintmax_t zBytes = 0, dBytes = 0;
    if (only.empty()) {
        for (int z = 0; z < count; ++z) {
            const auto want = pixelsOf(src[z]);
            if (want.empty() || pixelsOf(outName("zle_", z)) != want || pixelsOf(outName("dle_", z)) != want ||
                pixelsOf(outName("z70_", z)) != want || pixelsOf(outName("d70_", z)) != want)
                ++mismatches;
            zBytes += fs::file_size(outName("z70_", z));
            dBytes += fs::file_size(outName("d70_", z));
        }
    }
    // Figures of a run whose files differ from their sources mean nothing.
    if (mismatches) {
        if (!keep) fs::remove_all(dir);
        bench::mismatch("%d files differ from their sources", mismatches);
    }
    DJEncoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();

    const double mzc = bench::median(zc), mdc = bench::median(dc), mzd = bench::median(zd), mdd = bench::median(dd);
    std::printf("median compress   zondra %.3f s  dcmtk %.3f s  ratio zondra/dcmtk %.2f\n", mzc, mdc, mzc / mdc);
    std::printf("median decompress zondra %.3f s  dcmtk %.3f s  ratio zondra/dcmtk %.2f\n", mzd, mdd, mzd / mdd);
    if (only.empty()) {
        std::printf("compressed size zondra %.1f MB  dcmtk %.1f MB\n", double(zBytes) / 1e6, double(dBytes) / 1e6);
        std::printf("pixel check: %s\n", mismatches ? "MISMATCH" : "every file identical to its source");
    }
    if (!keep) fs::remove_all(dir);
    return mismatches ? 1 : 0;
}
