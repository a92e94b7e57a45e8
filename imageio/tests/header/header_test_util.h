/*
 * Builds DICOM test files, reads them back and gathers what the reader under test reports, so that
 * a test can compare the bytes, a dcmdump listing and a ReadResult of one file. A dump text from
 * imageDump goes through makeDicom, which writes it beside its output and runs dump2dcm on it;
 * readHeader then passes the resulting path to ReadDicomHeader. Pixel files must be written with
 * writeFile before makeDicom runs, because the dump only names them. The helpers keep no state
 * between calls.
 */
#pragma once
// Helpers for the header reader tests: DCMTK tools at test time, dcmdump parsing, small readers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "imageio/dicom_header.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace varkon::imageio::test {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs a DCMTK tool; the test fails when it does not succeed.
inline std::string tool(const std::vector<std::string>& argv) {
    const auto r = platform::runProcess(argv, std::chrono::seconds(60));
    // A non-fatal check, since a gtest ASSERT cannot be used in a function that returns a value.
    // The caller therefore goes on after a failed tool, with whatever output there was.
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

// dump2dcm from a dump text; extra options before the file names.
inline std::filesystem::path makeDicom(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& dump, std::vector<std::string> opts = {}) {
    const auto dumpFile = dir / (name + ".dump");
    writeFile(dumpFile, dump);
    std::vector<std::string> argv{"dump2dcm", "-q"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(dumpFile.string());
    argv.push_back((dir / name).string());
    tool(argv);
    return dir / name;
}

struct DumpValue {
    std::string vr;
    std::string value;  // without brackets
    int64_t length = -1;
};

// Top-level elements of a dcmdump listing (meta group included), keyed "gggg,eeee" (lower case).
inline std::map<std::string, DumpValue> dcmdump(const std::filesystem::path& file) {
    std::map<std::string, DumpValue> m;
    // +L prints long values in full instead of shortened, and -Un keeps UIDs as numbers, so values
    // can be compared with the reader's.
    const std::string out = tool({"dcmdump", "-q", "+L", "-Un", file.string()});
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        if (eol == std::string::npos) eol = out.size();
        const std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        // In a line such as "(0010,0010) PN [Test^Patient]  #  12, 1 PatientName" the tag fills
        // positions 1 to 9, the VR 12 and 13, and the value starts at 15. Elements inside
        // sequences are indented, so their first character is a space and they are skipped here.
        if (line.size() < 15 || line[0] != '(') continue;
        DumpValue v;
        const std::string tag = line.substr(1, 9);
        v.vr = line.substr(12, 2);
        // Searched from the right, because a text value may hold " # " itself.
        const size_t hash = line.rfind(" # ");
        std::string val = line.substr(15, hash == std::string::npos ? std::string::npos : hash - 15);
        while (!val.empty() && val.back() == ' ') val.pop_back();
        if (val.size() >= 2 && val.front() == '[' && val.back() == ']') val = val.substr(1, val.size() - 2);
        if (val == "(no value available)") val.clear();
        v.value = val;
        if (hash != std::string::npos) {
            const std::string rest = line.substr(hash + 3);
            const size_t comma = rest.find(',');
            try {
                v.length = std::stoll(rest.substr(0, comma));
            } catch (...) {
                v.length = -1;  // "u/l"
            }
        }
        // A tag met twice keeps its first value.
        if (!m.count(tag)) m[tag] = v;
    }
    return m;
}

inline std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

struct ReadResult {
    DICOMdata info;
    ReaderTables tables;
    bool recognised = false;
    bool ok = false;
    std::string headerText;
    std::string fileName;
    std::vector<std::string> messages;
};

// The flags of a view opening a file (everything on) unless given.
struct Flags {
    bool allowJPEG = true, makeHeaderText = true, declineECAT = true, probe = true, declineGenesis = true,
         palettes = true;
};

inline ReadResult readHeader(const std::filesystem::path& file, Flags f = {}) {
    ReadResult r;
    // Passed by reference and possibly replaced: after the call it names the file that was really
    // read.
    r.fileName = file.string();
    ReadDicomHeader(f.allowJPEG, f.makeHeaderText, f.declineECAT, false, f.probe, f.declineGenesis, f.palettes, r.info,
                    r.recognised, r.ok, r.headerText, r.fileName, r.tables,
                    [&r](const std::string& m) { r.messages.push_back(m); });
    return r;
}

// A basic uncompressed image as a dump; extra lines are appended before the pixel data.
inline std::string imageDump(int rows, int cols, const std::string& pixelFile, const std::string& extra = {}) {
    return "(0008,0016) UI =SecondaryCaptureImageStorage\n"
           "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.1]\n"
           "(0008,0060) CS [OT]\n"
           "(0010,0010) PN [Test^Patient]\n"
           "(0010,0020) LO [ID42]\n"
           "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.2]\n"
           "(0020,000e) UI [1.2.826.0.1.3680043.2.1143.3]\n" +
           extra +
           "(0028,0002) US 1\n"
           "(0028,0004) CS [MONOCHROME2]\n"
           "(0028,0010) US " + std::to_string(rows) + "\n"
           "(0028,0011) US " + std::to_string(cols) + "\n"
           "(0028,0100) US 16\n"
           "(0028,0101) US 12\n"
           "(0028,0102) US 11\n"
           "(0028,0103) US 0\n"
           "(7fe0,0010) OW =" + pixelFile + "\n";
}

// Pseudo-random pixel bytes (noise compresses badly, so JPEG fragments stay large).
inline std::string noise(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step in wrapping 32-bit arithmetic; the top byte is taken because
        // the low bits of such a generator repeat after few steps. Seed 1 gives 1015568748 and so
        // a first byte of 0x3C. The same seed gives the same bytes in every run.
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

}  // namespace varkon::imageio::test
