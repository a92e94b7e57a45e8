/*
 * Drives external DICOM tools and turns files on disc into strings, lists and sets that tests can
 * compare directly. Index text goes from raw bytes to lines and then to comma-separated fields,
 * while DICOM files are read into a pair of tag lists that live as long as the object holding
 * them. Tool-based helpers start a process, wait for its result and then read its output text or
 * the file it wrote. Nothing is shared between calls except the file system, so callers choose the
 * folders and keep names apart.
 */
#pragma once
// Shared helpers of the server and print tests: running DCMTK tools, reading back what the
// server wrote, making fixture objects.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "zondra/data_element.h"
#include "zondra/zlist.h"
#include "zondra/zondra_exports.h"

namespace varkon::zondra::testing {

namespace fs = std::filesystem;

inline platform::ProcessResult run(const std::vector<std::string>& argv, int seconds = 60,
                                   const std::string& workDir = {}) {
    return platform::runProcess(argv, std::chrono::seconds(seconds), {}, {}, workDir);
}

// A file that cannot be opened gives an empty string, so a missing index file reads as zero lines,
// just like an empty one.
inline std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The lines of an index file: CR, LF and CR LF end a line (appends end in CR, rewrites in
// CR LF); a last line without an end is marked as partial.
inline std::vector<std::string> indexLines(const fs::path& p) {
    std::vector<std::string> out;
    std::string all = readAll(p), cur;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\r' || all[i] == '\n') {
            out.push_back(cur);
            cur.clear();
            // Skips the LF of a CR LF pair so it does not add an empty line: "a\r\nb\r" gives "a"
            // and "b", while "a\r\rb\r" keeps the empty line between them.
            if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
        } else {
            cur += all[i];
        }
    }
    // The marker makes a cut-off last line differ from the complete line in a comparison.
    if (!cur.empty()) out.push_back(cur + "<partial>");
    return out;
}

inline std::vector<std::string> splitFields(const std::string& line) {
    // Starting with one empty field gives one field more than there are commas: "a,,b" gives
    // three, the middle one empty, and an empty line gives one.
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The data set and meta group of a Part 10 file as Zondra's reader gives them.
struct FileLists {
    TList* meta = TList_New();
    TList* data = TList_New();
    bool ok = false;
    explicit FileLists(const fs::path& p) {
        uint8_t ex = 0;
        ok = DICOMFile(p.c_str(), meta, data, &ex) != 0;
    }
    ~FileLists() {
        ClearTags(meta);
        ClearTags(data);
        TList_Free(meta);
        TList_Free(data);
    }
    // Each object frees its two lists in the destructor, so a copy would free the same lists
    // twice.
    FileLists(const FileLists&) = delete;
    FileLists& operator=(const FileLists&) = delete;
    // Gives the first matching element without its trailing NULs and spaces, the padding DICOM
    // adds to reach an even length. An absent element and an empty one both give an empty string;
    // has() tells them apart for the data set.
    static std::string value(TList* l, uint16_t g, uint16_t e) {
        for (int i = 0; i < TList_Count(l); ++i) {
            auto* d = static_cast<DataElement*>(TList_Get(l, i));
            if (d->Group == g && d->Element == e) {
                // 0xFFFFFFFF is DICOM's mark for undefined length, not a byte count, so it must
                // not reach the string constructor below.
                if (!d->Value || d->Length == 0xFFFFFFFFu) return {};
                std::string s(reinterpret_cast<char*>(d->Value), d->Length);
                while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
                return s;
            }
        }
        return {};
    }
    bool has(uint16_t g, uint16_t e) const {
        for (int i = 0; i < TList_Count(data); ++i) {
            auto* d = static_cast<DataElement*>(TList_Get(data, i));
            if (d->Group == g && d->Element == e) return true;
        }
        return false;
    }
    std::string transferSyntax() const { return value(meta, 0x0002, 0x0010); }
    std::string get(uint16_t g, uint16_t e) const { return value(data, g, e); }
};

// Pixel data bytes of a file after decompression by dcmdjpeg (a copy for uncompressed files).
inline std::string decompressedPixels(const fs::path& file, const fs::path& work) {
    // The name comes from the input's file name alone, so inputs of the same name share one output
    // file in the same work folder.
    fs::path out = work / (file.filename().string() + ".dj.dcm");
    auto r = run({"dcmdjpeg", file.string(), out.string()});
    // Failures come back as text starting with '<', which callers can check before comparing
    // pixels.
    if (r.exitCode != 0) return "<dcmdjpeg failed: " + r.err + ">";
    FileLists l(out);
    if (!l.ok) return "<unreadable>";
    for (int i = 0; i < TList_Count(l.data); ++i) {
        auto* d = static_cast<DataElement*>(TList_Get(l.data, i));
        if (d->Group == 0x7FE0 && d->Element == 0x0010 && d->Value)
            return std::string(reinterpret_cast<char*>(d->Value), d->Length);
    }
    return {};
}

// The "Error" lines dciodvfy reports for a file.
inline std::set<std::string> dciodvfyErrors(const fs::path& file) {
    auto r = run({"dciodvfy", file.string()});
    std::set<std::string> out;
    // Both output streams are searched, and the set folds repeated messages into one.
    std::istringstream s(r.out + r.err);
    for (std::string line; std::getline(s, line);)
        if (line.rfind("Error", 0) == 0) out.insert(line);
    return out;
}

inline std::string pydicomFile(const std::string& name) {
    return (varkon::testing::pydicomTestFiles() / name).string();
}

// An ultrasound multi-frame object (3 frames of 16 x 16, 8 bits) made with dump2dcm.
inline bool makeUltrasoundMultiframe(const fs::path& out, const std::string& sopUid = "1.2.826.0.1.3680043.2.1143.77.3") {
    std::string pixels;
    for (int i = 0; i < 3 * 16 * 16; ++i) {
        char b[4];
        // Bytes step by 7 and wrap at 256: i = 36 gives "fc", i = 37 gives 259 & 255 = 3, written
        // "03".
        std::snprintf(b, sizeof b, "%02x", (i * 7) & 255);
        // Backslash separates values in a dump, so none goes before the first: "00\07\0e".
        if (i) pixels += '\\';
        pixels += b;
    }
    fs::path dump = out.string() + ".dump";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // dump before dump2dcm opens it.
    std::ofstream(dump) << "(0002,0010) UI [1.2.840.10008.1.2.1]\n"
                           "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.3.1]\n"
                           "(0008,0018) UI [" << sopUid << "]\n"
                           "(0008,0020) DA [20260101]\n"
                           "(0008,0030) TM [101010]\n"
                           "(0008,0060) CS [US]\n"
                           "(0010,0010) PN [Test^Us]\n"
                           "(0010,0020) LO [US1]\n"
                           "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.77.1]\n"
                           "(0020,000e) UI [1.2.826.0.1.3680043.2.1143.77.2]\n"
                           "(0020,0013) IS [1]\n"
                           "(0028,0002) US 1\n"
                           "(0028,0004) CS [MONOCHROME2]\n"
                           "(0028,0008) IS [3]\n"
                           "(0028,0010) US 16\n"
                           "(0028,0011) US 16\n"
                           "(0028,0100) US 8\n"
                           "(0028,0101) US 8\n"
                           "(0028,0102) US 7\n"
                           "(0028,0103) US 0\n"
                           "(7fe0,0010) OB " << pixels << "\n";
    auto r = run({"dump2dcm", "+te", dump.string(), out.string()});
    // Removed before the exit code is looked at, so a failed conversion leaves no dump behind
    // either.
    fs::remove(dump);
    return r.exitCode == 0;
}

}  // namespace varkon::zondra::testing
