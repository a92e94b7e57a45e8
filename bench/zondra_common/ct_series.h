#pragma once
// Realistic CT series for the network benchmarks, made at bench time: 512x512 16-bit slices
// with a few dozen elements each (patient, study, series, equipment, geometry, windowing) and
// pixel data that differs from slice to slice (a body outline with organs and noise), so that
// no side profits from identical objects. Header-only: each benchmark includes it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

namespace zbench {

namespace fs = std::filesystem;
using namespace varkon::zondra;

inline constexpr const char* kCTImageStorage = "1.2.840.10008.5.1.4.1.1.2";

// One slice's pixels: water-like body (about 1000), a denser spine, darker lungs, noise from a
// generator seeded by the slice, so every slice is its own.
inline std::vector<uint16_t> SlicePixels(int slice, int rows, int cols) {
    std::vector<uint16_t> px(size_t(rows) * cols);
    uint32_t seed = 2166136261u ^ uint32_t(slice * 7919);
    const double cz = std::sin(slice * 0.05) * 20.0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double dx = (x - cols / 2.0) / (cols * 0.42), dy = (y - rows / 2.0) / (rows * 0.32);
            const double r = dx * dx + dy * dy;
            int v = 0;  // air
            if (r < 1.0) {
                v = 1000 + int((seed >> 24) % 40) - 20;
                const double lx = std::abs(dx) - 0.45, ly = dy + 0.1;
                if (lx * lx * 4 + ly * ly * 2 < 0.12 + cz * 0.001) v = 200 + int((seed >> 20) % 60);
                const double sx = dx, sy = dy - 0.55;
                if (sx * sx * 40 + sy * sy * 30 < 1.0) v = 1700 + int((seed >> 22) % 120);
            }
            px[size_t(y) * cols + x] = uint16_t(v);
        }
    }
    return px;
}

// Writes `slices` files img0000.dcm ... into dir, in explicit VR little endian (or implicit).
// Gives false when a file cannot be written.
inline bool MakeCtSeries(const fs::path& dir, int slices, const std::string& uidRoot,
                         bool explicitVR = true, int rows = 512, int cols = 512) {
    fs::create_directories(dir);
    const std::string study = uidRoot + ".1", series = study + ".2";
    for (int i = 0; i < slices; ++i) {
        const std::string sop = series + "." + std::to_string(i + 1);
        const std::vector<uint16_t> px = SlicePixels(i, rows, cols);
        TList ds{}, meta{};
        char text[64];
        auto txt = [&](uint16_t g, uint16_t e, const char* vr, const std::string& v) {
            AddTextTag(&ds, g, e, vr, v.c_str());
        };
        txt(0x0008, 0x0005, "CS", "ISO_IR 100");
        txt(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL");
        txt(0x0008, 0x0016, "UI", kCTImageStorage);
        txt(0x0008, 0x0018, "UI", sop);
        txt(0x0008, 0x0020, "DA", "20261213");
        txt(0x0008, 0x0021, "DA", "20261213");
        txt(0x0008, 0x0023, "DA", "20261213");
        txt(0x0008, 0x0030, "TM", "101500");
        std::snprintf(text, sizeof text, "1016%02d.%03d", i / 1000 % 60, i % 1000);
        txt(0x0008, 0x0033, "TM", text);
        txt(0x0008, 0x0050, "SH", "ACC2026121301");
        txt(0x0008, 0x0060, "CS", "CT");
        txt(0x0008, 0x0070, "LO", "Bench Scanners");
        txt(0x0008, 0x0080, "LO", "General Hospital");
        txt(0x0008, 0x0090, "PN", "Referring^Doctor");
        txt(0x0008, 0x1030, "LO", "CT THORAX WITH CONTRAST");
        txt(0x0008, 0x103E, "LO", "AXIAL 1.0 B30F");
        txt(0x0010, 0x0010, "PN", "Bench^Patient^Q");
        txt(0x0010, 0x0020, "LO", "PID-20261213");
        txt(0x0010, 0x0030, "DA", "19580412");
        txt(0x0010, 0x0040, "CS", "F");
        txt(0x0018, 0x0050, "DS", "1.0");
        txt(0x0018, 0x0060, "DS", "120");
        txt(0x0018, 0x1150, "IS", "500");
        txt(0x0018, 0x1151, "IS", "240");
        txt(0x0018, 0x5100, "CS", "HFS");
        txt(0x0020, 0x000D, "UI", study);
        txt(0x0020, 0x000E, "UI", series);
        txt(0x0020, 0x0010, "SH", "4711");
        txt(0x0020, 0x0011, "IS", "2");
        txt(0x0020, 0x0013, "IS", std::to_string(i + 1));
        std::snprintf(text, sizeof text, "-249.5\\-180.2\\%.1f", -100.0 - i);
        txt(0x0020, 0x0032, "DS", text);
        txt(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
        txt(0x0020, 0x0052, "UI", study + ".9");
        std::snprintf(text, sizeof text, "%.1f", -100.0 - i);
        txt(0x0020, 0x1041, "DS", text);
        AddUInt16Tag(&ds, 0x0028, 0x0002, "US", 1);
        txt(0x0028, 0x0004, "CS", "MONOCHROME2");
        AddUInt16Tag(&ds, 0x0028, 0x0010, "US", uint16_t(rows));
        AddUInt16Tag(&ds, 0x0028, 0x0011, "US", uint16_t(cols));
        txt(0x0028, 0x0030, "DS", "0.976\\0.976");
        AddUInt16Tag(&ds, 0x0028, 0x0100, "US", 16);
        AddUInt16Tag(&ds, 0x0028, 0x0101, "US", 12);
        AddUInt16Tag(&ds, 0x0028, 0x0102, "US", 11);
        AddUInt16Tag(&ds, 0x0028, 0x0103, "US", 0);
        txt(0x0028, 0x1050, "DS", "40");
        txt(0x0028, 0x1051, "DS", "400");
        txt(0x0028, 0x1052, "DS", "-1024");
        txt(0x0028, 0x1053, "DS", "1");
        AddTag(&ds, 0x7FE0, 0x0010, uint32_t(px.size() * 2), px.data(), "OW");
        const std::string ts = explicitVR ? kExplicitVRLittleEndian : kImplicitVRLittleEndian;
        BuildMetaHeader(&meta, kCTImageStorage, sop, ts, true);
        char name[32];
        std::snprintf(name, sizeof name, "img%04d.dcm", i);
        const bool ok = WriteDicomFile((dir / name).string(), &meta, &ds, explicitVR);
        ClearTags(&ds);
        ClearTags(&meta);
        std::free(ds.Items);
        std::free(meta.Items);
        if (!ok) return false;
    }
    return true;
}

// SOP Instance UID and pixel data bytes of a file, read with Zondra's reader; empty when the
// file cannot be read.
inline std::pair<std::string, std::string> UidAndPixels(const fs::path& file) {
    TList ds{};
    std::string ts, uid, pixels;
    if (ReadFileWithSyntax(file.string(), &ds, ts)) {
        uid = TagText(&ds, 0x0008, 0x0018);
        if (const DataElement* p = FindTag(&ds, 0x7FE0, 0x0010); p && p->Value)
            pixels.assign(reinterpret_cast<const char*>(p->Value), p->Length);
    }
    ClearTags(&ds);
    std::free(ds.Items);
    return {uid, pixels};
}

// Every regular *.dcm file below dir.
inline std::vector<fs::path> DicomFilesBelow(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name[0] != '.' &&
            (it->path().extension() == ".dcm" || name.rfind("CT.", 0) == 0))
            out.push_back(it->path());
    }
    return out;
}

// The received files match the sent series: as many, every SOP Instance UID once, and each
// file's pixel data the same bytes as the source slice with that UID.
inline bool ReceivedMatches(const fs::path& received, const fs::path& sent, std::string& why) {
    std::vector<fs::path> got = DicomFilesBelow(received), src = DicomFilesBelow(sent);
    if (got.size() != src.size()) {
        why = "received " + std::to_string(got.size()) + " of " + std::to_string(src.size());
        return false;
    }
    std::vector<std::pair<std::string, std::string>> a, b;
    for (auto& f : src) a.push_back(UidAndPixels(f));
    for (auto& f : got) b.push_back(UidAndPixels(f));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) {
        why = "received objects differ from the sent ones";
        return false;
    }
    return true;
}

inline void EmptyFolder(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace zbench
