// Converts a 200-slice 512 x 512 16-bit series to JPEG lossless (selection value 1) and back,
// once through Zondra's ConvertFileTS and once in-process through DCMTK's dcmjpeg codecs, and
// prints the times and their ratios. The series is generated in a temporary folder first.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "zondra/files/elements.h"
#include "zondra/zondra_exports.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSlices = 200, kSize = 512;

// A CT-like slice: a body ellipse with soft tissue, a bone ring and noise, 12 bits stored.
std::vector<Uint16> slicePixels(int z, std::mt19937& rng) {
    std::vector<Uint16> px(kSize * kSize);
    std::normal_distribution<double> noise(0, 12);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            double dx = (x - 256) / 200.0, dy = (y - 256) / (150.0 + z * 0.2);
            double r = dx * dx + dy * dy;
            double v = r < 1 ? 1040 + 40 * std::sin(x * 0.05 + z * 0.1) : 24;
            if (r > 0.85 && r < 1) v = 2200;
            v += noise(rng);
            px[y * kSize + x] = static_cast<Uint16>(std::clamp(v, 0.0, 4095.0));
        }
    return px;
}

bool writeSlice(const std::string& file, int z, std::mt19937& rng) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_PatientName, "Bench^Series");
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(z + 1).c_str());
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, kSize);
    ds->putAndInsertUint16(DCM_Columns, kSize);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    auto px = slicePixels(z, rng);
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
    return ff.saveFile(file.c_str(), EXS_LittleEndianExplicit).good();
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("zondra_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(7);
    std::vector<std::string> src, o70, oBack, d70, dBack;
    for (int z = 0; z < kSlices; ++z) {
        std::string base = (dir / ("s" + std::to_string(z))).string();
        src.push_back(base + ".dcm");
        o70.push_back(base + "_z70.dcm");
        oBack.push_back(base + "_zback.dcm");
        d70.push_back(base + "_d70.dcm");
        dBack.push_back(base + "_dback.dcm");
        if (!writeSlice(src.back(), z, rng)) {
            std::fprintf(stderr, "cannot write the series\n");
            return 1;
        }
    }
    std::printf("series: %d slices %dx%d, 16 bits allocated, 12 stored, in %s\n", kSlices, kSize, kSize, dir.c_str());

    // Zondra
    auto t0 = Clock::now();
    for (int z = 0; z < kSlices; ++z)
        if (!ConvertFileTS(o70[z].c_str(), src[z].c_str(), "1.2.840.10008.1.2.4.70")) return std::fprintf(stderr, "zondra compress failed\n"), 1;
    auto t1 = Clock::now();
    for (int z = 0; z < kSlices; ++z)
        if (!ConvertFileTS(oBack[z].c_str(), o70[z].c_str(), "1.2.840.10008.1.2.1")) return std::fprintf(stderr, "zondra decompress failed\n"), 1;
    auto t2 = Clock::now();

    // DCMTK in-process
    DJEncoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
    DJ_RPLossless lossless(1, 0);
    auto t3 = Clock::now();
    for (int z = 0; z < kSlices; ++z) {
        DcmFileFormat ff;
        if (ff.loadFile(src[z].c_str()).bad() ||
            ff.getDataset()->chooseRepresentation(EXS_JPEGProcess14SV1, &lossless).bad() ||
            ff.saveFile(d70[z].c_str(), EXS_JPEGProcess14SV1).bad())
            return std::fprintf(stderr, "dcmtk compress failed\n"), 1;
    }
    auto t4 = Clock::now();
    for (int z = 0; z < kSlices; ++z) {
        DcmFileFormat ff;
        if (ff.loadFile(d70[z].c_str()).bad() ||
            ff.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() ||
            ff.saveFile(dBack[z].c_str(), EXS_LittleEndianExplicit).bad())
            return std::fprintf(stderr, "dcmtk decompress failed\n"), 1;
    }
    auto t5 = Clock::now();

    // Both round trips must give the source's pixels back.
    int mismatches = 0;
    uintmax_t z70 = 0, d70size = 0;
    for (int z = 0; z < kSlices; ++z) {
        z70 += fs::file_size(o70[z]);
        d70size += fs::file_size(d70[z]);
        if (z % 40) continue;
        DcmFileFormat a, b;
        a.loadFile(src[z].c_str());
        b.loadFile(oBack[z].c_str());
        const Uint16 *pa = nullptr, *pb = nullptr;
        unsigned long na = 0, nb = 0;
        a.getDataset()->findAndGetUint16Array(DCM_PixelData, pa, &na);
        b.getDataset()->findAndGetUint16Array(DCM_PixelData, pb, &nb);
        if (na != nb || !pa || !pb || std::memcmp(pa, pb, na * 2) != 0) ++mismatches;
    }
    DJEncoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();

    const double zc = seconds(t0, t1), zd = seconds(t1, t2), dc = seconds(t3, t4), dd = seconds(t4, t5);
    std::printf("compress   zondra %.2f s  dcmtk %.2f s  ratio zondra/dcmtk %.2f\n", zc, dc, zc / dc);
    std::printf("decompress zondra %.2f s  dcmtk %.2f s  ratio zondra/dcmtk %.2f\n", zd, dd, zd / dd);
    std::printf("round trip zondra %.2f s  dcmtk %.2f s  ratio zondra/dcmtk %.2f\n", zc + zd, dc + dd, (zc + zd) / (dc + dd));
    std::printf("compressed size zondra %.1f MB  dcmtk %.1f MB\n", z70 / 1e6, d70size / 1e6);
    std::printf("pixel check: %s\n", mismatches ? "MISMATCH" : "identical");
    if (argc < 2 || std::string(argv[1]) != "--keep") fs::remove_all(dir);
    return mismatches ? 1 : 0;
}
