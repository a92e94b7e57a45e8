// The index must read the same whichever writer filed an object: the workstation's registration
// and the storage server's filing of a received object are given the same files, and their
// ZelkStudy.dir, Series.dir and Image.dir lines are compared field by field.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/binding/dcm_base.h"
#include "core/index/index_files.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "zondra/server/filing.h"
#include "zondra/zondra_exports.h"

using namespace varkon::core;
using varkon::testing::TempDir;
namespace fs = std::filesystem;

namespace {

struct Object {
    std::string study, series, sop, dump;
};

// A small CT whose content date differs from its study date, with a person name, a
// multi-valued Image Type and texts that the index must clean.
Object makeObject(const std::string& n, const std::string& studyDate, const std::string& name,
                  const std::string& imageType) {
    Object o;
    o.study = "1.2.826.0.1.3680043.9.7433.8" + n;
    o.series = o.study + ".1";
    o.sop = o.series + ".1";
    std::ostringstream d;
    d << "(0008,0008) CS [" << imageType << "]\n"
      << "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [" << o.sop << "]\n"
      << (studyDate.empty() ? "" : "(0008,0020) DA [" + studyDate + "]\n")
      << "(0008,0021) DA [20260103]\n(0008,0023) DA [20260104]\n"
      << "(0008,0030) TM [101112]\n(0008,0031) TM [111213]\n(0008,0033) TM [121314]\n"
      << "(0008,0050) SH [ACC7]\n(0008,0060) CS [CT]\n(0008,0090) PN [Ref^Doc]\n"
      << "(0008,1030) LO [Head, neck & more]\n(0008,103e) LO [Axial]\n"
      << "(0010,0010) PN [" << name << "]\n(0010,0020) LO [PID1]\n(0010,0030) DA [19700101]\n"
      << "(0018,0015) CS [HEAD]\n(0018,5100) CS [HFS]\n"
      << "(0020,000d) UI [" << o.study << "]\n(0020,000e) UI [" << o.series << "]\n"
      << "(0020,0010) SH [S1]\n(0020,0011) IS [3]\n(0020,0012) IS [1]\n(0020,0013) IS [17]\n"
      << "(0020,0032) DS [-100\\-100\\-12.5]\n(0020,0037) DS [1\\0\\0\\0\\1\\0]\n(0020,1041) DS [-12.5]\n"
      << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4\n(0028,0011) US 4\n"
      << "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
      << "(7fe0,0010) OB 00\\10\\20\\30\\40\\50\\60\\70\\80\\90\\a0\\b0\\c0\\d0\\e0\\f0\n";
    o.dump = d.str();
    return o;
}

std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> l;
    ReadIndexFile(p, l);
    return l;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        const size_t c = line.find(',', start);
        f.push_back(line.substr(start, c == std::string::npos ? std::string::npos : c - start));
        if (c == std::string::npos) break;
        start = c + 1;
    }
    return f;
}

void expectSameLines(const fs::path& a, const fs::path& b) {
    SCOPED_TRACE(a.filename().string());
    const auto la = lines(a), lb = lines(b);
    ASSERT_EQ(la.size(), 1u);
    ASSERT_EQ(lb.size(), 1u);
    const auto fa = fields(la[0]), fb = fields(lb[0]);
    ASSERT_EQ(fa.size(), fb.size()) << la[0] << "\n" << lb[0];
    for (size_t i = 0; i < fa.size(); ++i)
        EXPECT_EQ(fa[i], fb[i]) << "field " << i + 1 << " of\n" << la[0] << "\n" << lb[0];
}

}  // namespace

TEST(WritersAgree, RegistrationAndServerFilingWriteTheSameIndexLines) {
    TempDir dir("fix-writers");
    SetLibraryFolder(VARKON_BINARY_DIR "/dist");
    const fs::path in = dir / "in", ws = dir / "ws", srv = dir / "srv";
    fs::create_directories(in);
    fs::create_directories(ws / "images");
    TpacsDatabaseClass pacs((ws / "db").string(), (ws / "images").string());
    pacs.WriteRetryWaitMs = 1;

    // The study date, the name's "^" and the whole Image Type were where the writers parted.
    const Object objects[] = {
        makeObject("1", "20260102", "Alpha^Beta", "ORIGINAL\\PRIMARY\\AXIAL"),
        makeObject("2", "", "Gamma^Delta^^Dr", "DERIVED\\SECONDARY"),
    };
    for (const Object& o : objects) {
        SCOPED_TRACE(o.study);
        const fs::path dump = in / (o.sop + ".dump"), file = in / (o.sop + ".dcm");
        std::ofstream(dump) << o.dump;
        const auto r = varkon::platform::runProcess({"dump2dcm", dump.string(), file.string()}, std::chrono::seconds(60));
        ASSERT_EQ(r.exitCode, 0) << r.err;

        pacs.FileToRegister = file.string();
        ASSERT_TRUE(pacs.RegisterImage());

        // The server files what it received: the data set of the file, stored below its root.
        const fs::path stored = srv / "images" / o.study / o.series / (o.sop + ".dcm");
        fs::create_directories(stored.parent_path());
        fs::copy_file(file, stored);
        TList* meta = TList_New();
        TList* data = TList_New();
        uint8_t explicitVR = 0;
        ASSERT_TRUE(DICOMFile(stored.c_str(), meta, data, &explicitVR));
        const bool filed = varkon::zondra::FileReceivedObject(stored.string(), (srv / "db").string(), data);
        ClearTags(meta);
        ClearTags(data);
        TList_Free(meta);
        TList_Free(data);
        ASSERT_TRUE(filed);

        expectSameLines(ws / "db" / o.study / "Series.dir", srv / "db" / o.study / "Series.dir");
        expectSameLines(ws / "db" / o.study / o.series / "Image.dir", srv / "db" / o.study / o.series / "Image.dir");
    }
    const auto wa = lines(ws / "db" / "ZelkStudy.dir"), sa = lines(srv / "db" / "ZelkStudy.dir");
    ASSERT_EQ(wa.size(), 2u);
    ASSERT_EQ(sa.size(), 2u);
    for (size_t i = 0; i < wa.size(); ++i) {
        const auto fa = fields(wa[i]), fb = fields(sa[i]);
        ASSERT_EQ(fa.size(), fb.size()) << wa[i] << "\n" << sa[i];
        for (size_t k = 0; k < fa.size(); ++k) EXPECT_EQ(fa[k], fb[k]) << "study field " << k + 1;
    }
    // And what they agree on is the value as stored: the name with its "^", no content date
    // for a missing study date, the whole Image Type.
    EXPECT_EQ(fields(wa[0])[5], "Alpha^Beta");
    EXPECT_EQ(fields(wa[0])[1], "20260102");
    EXPECT_EQ(fields(wa[1])[1], "");
    const auto image = lines(ws / "db" / objects[0].study / objects[0].series / "Image.dir");
    EXPECT_EQ(fields(image.at(0)).back(), "ORIGINAL\\PRIMARY\\AXIAL");
}
