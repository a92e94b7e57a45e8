/*
 * Turns an Obj description into a DICOM file by writing a text dump and, for an image, a raw pixel
 * file, which dump2dcm then combines. Store opens a database over two folders below the caller's
 * root and registers such files in it. A test makes the object first, checks that the returned
 * text is empty and then adds the file. Outside tools are started through run, here and in the
 * tests.
 */
#pragma once
// Objects for disc tests, made at test time with dump2dcm, and a small local index holding them.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/binding/dcm_base.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"

namespace discfix {

namespace fs = std::filesystem;

// The tests fill this with designated initialisers, so it has to stay an aggregate, and moving a
// field breaks callers that name fields in the present order. The three UIDs have no default and
// come from the caller.
struct Obj {
    std::string patientId = "PID1", patientName = "Test^Patient", studyUid, seriesUid, sopUid;
    std::string modality = "CT", studyDate = "20240102";
    int instance = 1, seriesNumber = 1, frames = 1, rows = 32, columns = 32;
    bool implicitVR = false;
    bool report = false;  // a basic text report instead of an image
    bool noise = false;   // pixels that do not compress (a large archive from few objects)
    std::string charset = "ISO_IR 100";  // (0008,0005); the name's bytes are written as given
};

inline varkon::platform::ProcessResult run(const std::vector<std::string>& argv, const std::string& dir = {}) {
    return varkon::platform::runProcess(argv, std::chrono::seconds(120), {}, {}, dir);
}

// "" on success, else dump2dcm's complaint.
inline std::string makeObject(const fs::path& file, const Obj& o) {
    std::ostringstream d;
    const std::string raw = file.string() + ".raw";
    // The value goes in unchanged, so "\ISO 2022 IR 149" declares two sets, the first one empty,
    // as code extensions allow.
    d << "(0008,0005) CS [" << o.charset << "]\n";
    if (o.report) {
        d << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.88.11]\n";
    } else {
        d << "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n";
        d << "(0008,0016) UI [" << (o.frames > 1 ? "1.2.840.10008.5.1.4.1.1.7.2" : "1.2.840.10008.5.1.4.1.1.7") << "]\n";
    }
    d << "(0008,0018) UI [" << o.sopUid << "]\n";
    // An empty date leaves the element out altogether instead of writing it empty; the content
    // date below stays fixed either way.
    if (!o.studyDate.empty()) d << "(0008,0020) DA [" << o.studyDate << "]\n";
    d << "(0008,0023) DA [20240102]\n(0008,0030) TM [101010]\n(0008,0033) TM [101010]\n(0008,0050) SH [ACC1]\n"
      << "(0008,0060) CS [" << (o.report ? "SR" : o.modality) << "]\n(0008,0064) CS [WSD]\n(0008,0070) LO [Maker]\n"
      << "(0008,0090) PN [Ref^Doc]\n(0008,1030) LO [Study " << o.patientId << "]\n"
      << "(0008,103e) LO [Series " << o.seriesNumber << "]\n(0010,0010) PN [" << o.patientName << "]\n";
    if (!o.patientId.empty()) d << "(0010,0020) LO [" << o.patientId << "]\n";
    d << "(0010,0030) DA [19700102]\n(0010,0040) CS [F]\n"
      << "(0020,000d) UI [" << o.studyUid << "]\n(0020,000e) UI [" << o.seriesUid << "]\n"
      << "(0020,0010) SH [1]\n(0020,0011) IS [" << o.seriesNumber << "]\n(0020,0013) IS [" << o.instance << "]\n";
    if (o.report) {
        d << "(0040,a040) CS [CONTAINER]\n(0040,a043) SQ (Sequence with explicit length #=1)\n"
          << "(fffe,e000) na (Item with explicit length #=3)\n(0008,0100) SH [11528-7]\n(0008,0102) SH [LN]\n"
          << "(0008,0104) LO [Radiology Report]\n(fffe,e00d) na (ItemDelimitationItem for re-encoding)\n"
          << "(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)\n"
          << "(0040,a050) CS [SEPARATE]\n(0040,a491) CS [COMPLETE]\n(0040,a493) CS [UNVERIFIED]\n"
          << "(0040,a730) SQ (Sequence with explicit length #=1)\n(fffe,e000) na (Item with explicit length #=4)\n"
          << "(0040,a010) CS [CONTAINS]\n(0040,a040) CS [TEXT]\n(0040,a043) SQ (Sequence with explicit length #=1)\n"
          << "(fffe,e000) na (Item with explicit length #=3)\n(0008,0100) SH [121071]\n(0008,0102) SH [DCM]\n"
          << "(0008,0104) LO [Finding]\n(fffe,e00d) na (ItemDelimitationItem for re-encoding)\n"
          << "(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)\n(0040,a160) UT [No findings.]\n"
          << "(fffe,e00d) na (ItemDelimitationItem for re-encoding)\n"
          << "(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)\n";
    } else {
        std::vector<char> px(static_cast<size_t>(o.rows * o.columns * o.frames));
        // The fixed start value gives the same noise on each run, and the unsigned state wraps at
        // 32 bits by definition. Without noise the bytes form a regular pattern: pixel 33 of a
        // 32-wide image is 33 * 7 + 1 * 3 = 234.
        uint32_t seed = 12345;
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<char>(o.noise ? (seed = seed * 1664525u + 1013904223u) >> 24 : (i * 7 + i / o.columns * 3) & 0xFF);
        // The temporary stream closes at the end of the statement, so the pixels are on disk
        // before dump2dcm reads them.
        std::ofstream(raw, std::ios::binary).write(px.data(), static_cast<std::streamsize>(px.size()));
        d << "(0020,0020) CS [L\\F]\n(0020,0060) CS (no value available)\n(0028,0002) US 1\n"
          << "(0028,0004) CS [MONOCHROME2]\n";
        if (o.frames > 1) d << "(0028,0008) IS [" << o.frames << "]\n(0028,0009) AT (0018,2001)\n";
        d << "(0028,0010) US " << o.rows << "\n(0028,0011) US " << o.columns << "\n"
          << "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n";
        // The frame increment pointer above names (0018,2001), so a multi-frame object needs that
        // vector with one value per frame: 3 frames give 1\2\3. It may follow the higher groups
        // because DCMTK sorts a data set by tag.
        if (o.frames > 1) {
            d << "(0018,2001) IS [";
            for (int f = 1; f <= o.frames; ++f) d << (f > 1 ? "\\" : "") << f;
            d << "]\n(2050,0020) CS [IDENTITY]\n";
        }
        // "=" makes dump2dcm load the value from the named file.
        d << "(7fe0,0010) OB =" << raw << "\n";
    }
    const std::string dump = file.string() + ".dump";
    std::ofstream(dump) << d.str();
    auto r = run({"dump2dcm", o.implicitVR ? "+ti" : "+te", dump, file.string()});
    // A report has no raw file; removing a missing path just returns false. Both helpers go before
    // the result is looked at, so a failed conversion leaves neither behind.
    fs::remove(raw);
    fs::remove(dump);
    return r.exitCode == 0 ? std::string() : r.err + r.out;
}

// An image box with its index: objects are registered the way received ones are.
struct Store {
    fs::path root;
    std::string box, db;
    // Held by pointer because it can be built only after the constructor has set both paths.
    std::unique_ptr<varkon::core::TpacsDatabaseClass> pacs;
    explicit Store(const fs::path& r) : root(r) {
        varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
        // The closing slash is part of the value: tests append a study UID straight to box.
        box = (root / "box").string() + "/";
        db = (root / "db").string() + "/";
        fs::create_directories(box);
        fs::create_directories(db);
        pacs = std::make_unique<varkon::core::TpacsDatabaseClass>(db, box);
        pacs->WriteRetryWaitMs = 1;
    }
    // The path is handed over through a member of pacs, so each call overwrites the last one. The
    // filed copy is then found under box as study UID/series UID/SOP UID.dcm, where one test cuts
    // it short.
    bool add(const fs::path& file) {
        pacs->FileToRegister = file.string();
        return pacs->RegisterImage();
    }
};

}  // namespace discfix
