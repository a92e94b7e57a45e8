/*
 * Turns a described image into a real DICOM file and reads it back. A test fills an ImageSpec,
 * gets samples from makePixels or its own loop, and makeImage writes a text dump that dump2dcm
 * converts. DataSet then loads the file into two tag lists for checking. The same spec has to go
 * to makePixels and makeImage, because the header's size fields come from the spec and the pixel
 * bytes from the buffer.
 */
#pragma once
// Test fixtures made at test time with DCMTK's tools, and helpers to read what they hold.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

namespace zfix {

struct ImageSpec {
    int rows = 64, columns = 48;
    // Allocated is 8 or 16, as any value but 8 is written as two bytes a sample. Stored sets the
    // largest sample value and the high bit.
    int bitsAllocated = 8, bitsStored = 8;
    int samples = 1;  // 1 grey, 3 RGB
    int frames = 1;   // above 1 writes Number of Frames
    std::string photometric = "MONOCHROME2";
    bool implicitVR = false;
    int windowCenter = 0, windowWidth = 0;  // written when width is not 0
};

inline varkon::platform::ProcessResult run(const std::vector<std::string>& argv) {
    return varkon::platform::runProcess(argv, std::chrono::seconds(60));
}

// Samples with edges, ramps and noise over the whole stored range.
inline std::vector<uint8_t> makePixels(const ImageSpec& s, unsigned seed = 1) {
    std::mt19937 rng(seed);
    const size_t count = static_cast<size_t>(s.rows) * s.columns * s.samples * s.frames;
    const uint32_t maxValue = (1u << s.bitsStored) - 1;
    std::vector<uint8_t> bytes(count * (s.bitsAllocated / 8));
    for (size_t i = 0; i < count; ++i) {
        size_t px = i / s.samples;
        size_t x = px % s.columns, y = (px / s.columns) % s.rows, f = px / (static_cast<size_t>(s.columns) * s.rows);
        // The last factor spreads the pattern over deeper samples: 2 for 8 bits, 17 for 12 and 258
        // for 16. In 8 bits, x = 8 in row 0 gives 776 x 2 = 1552, modulo 256 is 16, and the next
        // line, in an odd 8 x 8 square, turns it into 239.
        uint32_t v = static_cast<uint32_t>((x * 97 + y * 31 + f * 500 + (i % s.samples) * 70) * (maxValue / 255 + 1)) % (maxValue + 1);
        if ((x / 8 + y / 8) % 2) v = maxValue - v;
        if (x % 11 == 3) v = rng() % (maxValue + 1);
        if (s.bitsAllocated == 8) {
            bytes[i] = static_cast<uint8_t>(v);
        } else {
            bytes[2 * i] = static_cast<uint8_t>(v);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return bytes;
}

// Writes a secondary-capture image with all the attributes its modules ask for; gives "" on
// success or dump2dcm's complaint.
inline std::string makeImage(const std::filesystem::path& file, const ImageSpec& s,
                             const std::vector<uint8_t>& pixels) {
    const std::string raw = file.string() + ".raw";
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // dump2dcm reads them; the dump below relies on the same.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    std::ostringstream d;
    const bool multi = s.frames > 1;
    const char* sopClass = !multi ? "1.2.840.10008.5.1.4.1.1.7"
                           : s.samples == 3 ? "1.2.840.10008.5.1.4.1.1.7.4"
                           : s.bitsAllocated == 8 ? "1.2.840.10008.5.1.4.1.1.7.2"
                                                  : "1.2.840.10008.5.1.4.1.1.7.3";
    // The instance UID ends in a number derived from the spec, 448 + 48 + 104 + 101 + 1 = 702 for
    // the defaults, so equal specs give equal UIDs.
    d << "(0008,0008) CS [DERIVED\\SECONDARY]\n"
      << "(0008,0016) UI [" << sopClass << "]\n"
      << "(0008,0018) UI [1.2.826.0.1.3680043.2.1143." << (s.rows * 7 + s.columns + s.bitsStored * 13 + s.frames * 101 + s.samples) << "]\n"
      << "(0008,0020) DA [20240102]\n(0008,0030) TM [101010]\n(0008,0050) SH [ACC1]\n"
      << "(0008,0060) CS [OT]\n(0008,0064) CS [WSD]\n(0008,0090) PN [Ref^Doc]\n"
      << "(0010,0010) PN [Test^Patient]\n(0010,0020) LO [PID1]\n(0010,0030) DA [19700101]\n(0010,0040) CS [O]\n"
      << "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.1]\n(0020,000e) UI [1.2.826.0.1.3680043.2.1143.2]\n"
      << "(0020,0010) SH [S1]\n(0020,0011) IS [1]\n(0020,0013) IS [1]\n(0020,0020) CS [L\\F]\n(0020,0060) CS (no value available)\n"
      << "(0028,0002) US " << s.samples << "\n"
      << "(0028,0004) CS [" << s.photometric << "]\n";
    if (s.samples == 3) d << "(0028,0006) US 0\n";
    // The frame increment pointer names (0018,2001), so that vector has to be written below with
    // one entry a frame: 1, 2, 3 for three frames.
    if (multi) d << "(0028,0008) IS [" << s.frames << "]\n(0028,0009) AT (0018,2001)\n";
    d << "(0028,0010) US " << s.rows << "\n(0028,0011) US " << s.columns << "\n"
      << "(0028,0100) US " << s.bitsAllocated << "\n(0028,0101) US " << s.bitsStored << "\n"
      << "(0028,0102) US " << (s.bitsStored - 1) << "\n(0028,0103) US 0\n";
    if (s.windowWidth) d << "(0028,1050) DS [" << s.windowCenter << "]\n(0028,1051) DS [" << s.windowWidth << "]\n";
    if (multi) {
        d << "(0018,2001) IS [";
        for (int f = 1; f <= s.frames; ++f) d << (f > 1 ? "\\" : "") << f;
        d << "]\n";
        if (s.samples == 1 && s.bitsAllocated == 16) d << "(0028,1052) DS [0]\n(0028,1053) DS [1]\n(0028,1054) LO [US]\n";
        if (s.samples == 1 && s.bitsAllocated == 8) d << "(2050,0020) CS [IDENTITY]\n";
    }
    // The = form makes dump2dcm take the value from the raw file, which therefore has to stay
    // until the tool has ended.
    d << "(7fe0,0010) " << (s.bitsAllocated == 8 ? "OB" : "OW") << " =" << raw << "\n";
    const std::string dump = file.string() + ".dump";
    std::ofstream(dump) << d.str();
    auto r = run({"dump2dcm", s.implicitVR ? "+ti" : "+te", dump, file.string()});
    std::filesystem::remove(raw);
    std::filesystem::remove(dump);
    return r.exitCode == 0 ? std::string() : r.err + r.out;
}

// The data set of a Part 10 file, read by the library's reader; frees itself.
struct DataSet {
    TList* meta = TList_New();
    TList* ds = TList_New();
    bool ok = false;
    // Both lists exist before the reader runs, so the destructor has them to free even when the
    // read fails and ok is false.
    explicit DataSet(const std::string& file) {
        uint8_t explicitVR = 0;
        ok = DICOMFile(file.c_str(), meta, ds, &explicitVR) == 1;
    }
    ~DataSet() {
        ClearTags(meta);
        ClearTags(ds);
        TList_Free(meta);
        TList_Free(ds);
    }
    std::string syntax() const { return varkon::zondra::TagText(meta, 0x0002, 0x0010); }
    std::vector<uint8_t> pixels() const {
        // A missing or empty element gives an empty vector; otherwise the bytes are copied and may
        // outlive the DataSet.
        const DataElement* e = varkon::zondra::FindTag(ds, 0x7FE0, 0x0010);
        if (!e || !varkon::zondra::HasValue(e)) return {};
        return {e->Value, e->Value + e->Length};
    }
};

// The "Error" lines of dciodvfy for a file.
inline std::set<std::string> dciodvfyErrors(const std::string& file) {
    auto r = run({"dciodvfy", file});
    std::set<std::string> errors;
    // The newline keeps the last line of one stream from joining the first of the other. The set
    // drops repeats and order, so the results of two files can be compared.
    std::istringstream in(r.out + "\n" + r.err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Error", 0) == 0) errors.insert(line);
    return errors;
}

inline std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zfix
