#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dump_compare.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

using namespace varkon::zondra;
namespace fs = std::filesystem;
using varkon::testing::TempDir;
using ztest::readAll;
using ztest::writeAll;

namespace {

struct Lists {
    TList* meta = TList_New();
    TList* ds = TList_New();
    ~Lists() {
        ClearTags(meta);
        ClearTags(ds);
        TList_Free(meta);
        TList_Free(ds);
    }
};


void run(const std::vector<std::string>& argv) {
    auto r = varkon::platform::runProcess(argv, std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
}

// A small data set with a sequence, a retired multi-VR attribute and pixel data.
const char* kDump = R"((0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.3.4.5.6]
(0008,0060) CS [OT]
(0008,1115) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0008,1150) UI [1.2.840.10008.5.1.4.1.1.7]
    (0020,000e) UI [1.2.3.4.5]
  (fffe,e00d) na (ItemDelimitationItem)
  (fffe,e000) na (Item with undefined length)
    (0008,1155) UI [1.2.3.4.5.7]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0010,0010) PN [Doe^John]
(0010,0020) LO [ID1]
(0018,0050) DS [2.5]
(0018,1060) DS [12.5]
(0020,000d) UI [1.2.3]
(0020,000e) UI [1.2.3.1]
(0028,0002) US 1
(0028,0010) US 2
(0028,0011) US 2
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,0106) US 3
(0028,9001) UL 7
(0040,9210) SH [LABEL]
(7fe0,0010) OW 0001\0002\0003\0004
)";

// Compares DICOMFile and DICOMHeader on a file with dcmdump's view of it.
void expectAgreesWithDcmdump(const std::string& path, int wantExplicit = -1) {
    SCOPED_TRACE(path);
    Lists l;
    uint8_t explicitVR = 7;
    ASSERT_EQ(DICOMFile(path.c_str(), l.meta, l.ds, &explicitVR), 1);
    std::vector<ztest::DumpEntry> dump;
    std::string raw;
    ASSERT_TRUE(ztest::runDcmdump(path, dump, raw)) << raw;
    if (wantExplicit < 0) {
        // As dcmdump saw the data set's encoding.
        size_t ds = raw.find("# Dicom-Data-Set");
        wantExplicit = raw.find("Little Endian Implicit", ds) == std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(explicitVR, wantExplicit);
    std::string ts = TagText(l.meta, 0x0002, 0x0010);
    bool be = ts == kExplicitVRBigEndian;
    EXPECT_EQ(ztest::compareWithDump(ztest::elementsOf(l.meta, l.ds), dump, be), "") << raw.substr(0, 4000);

    // The header reader gives the same elements up to the first one of group 7FE0.
    Lists h;
    ASSERT_EQ(DICOMHeader(path.c_str(), h.ds), 1);
    auto all = ztest::elementsOf(l.meta, l.ds);
    size_t n = 0;
    while (n < all.size() && all[n]->Group != 0x7FE0) ++n;
    ASSERT_EQ(size_t(TList_Count(h.ds)), n);
    for (size_t i = 0; i < n; ++i) {
        auto* a = static_cast<DataElement*>(TList_Get(h.ds, int(i)));
        EXPECT_EQ(a->Group, all[i]->Group);
        EXPECT_EQ(a->Element, all[i]->Element);
        ASSERT_EQ(a->Length, all[i]->Length);
        if (HasValue(a)) {
            EXPECT_EQ(std::memcmp(a->Value, all[i]->Value, a->Length), 0);
        }
    }
}

}  // namespace

TEST(ZondraDicomFile, PydicomSamplesAgreeWithDcmdump) {
    fs::path dir = varkon::testing::pydicomTestFiles();
    struct Sample {
        const char* name;
        int explicitVR;
    } samples[] = {
        {"CT_small.dcm", 1},          {"MR_small.dcm", 1},          {"MR_small_bigendian.dcm", 1},
        {"MR_small_implicit.dcm", 0}, {"ExplVR_BigEnd.dcm", 1},     {"rtplan.dcm", 0},
        {"rtdose.dcm", -1},           {"JPEG2000.dcm", 1},          {"SC_rgb_jpeg_dcmtk.dcm", 1},
        {"MR_small_RLE.dcm", 1},      {"nested_priv_SQ.dcm", 0},    {"test-SR.dcm", -1},
        {"waveform_ecg.dcm", -1},     {"liver_1frame.dcm", -1},     {"reportsi.dcm", -1},
        {"emri_small_jpeg_2k_lossless.dcm", -1}, {"priv_SQ.dcm", -1}, {"SC_rgb_small_odd.dcm", -1},
        {"JPEG2000-embedded-sequence-delimiter.dcm", -1}, {"MR_small_padded.dcm", -1},
        {"UN_sequence.dcm", 1},
    };
    for (const Sample& s : samples) {
        fs::path p = dir / s.name;
        if (!fs::exists(p)) continue;
        expectAgreesWithDcmdump(p.string(), s.explicitVR);
    }
}

TEST(ZondraDicomFile, DcmtkMadeEncodingsAgreeWithDcmdump) {
    TempDir t("zfiles");
    writeAll(t / "in.dump", kDump);
    std::string in = (t / "in.dump").string();
    run({"dump2dcm", "-q", "+te", "-e", in, (t / "ex_undef.dcm").string()});
    run({"dump2dcm", "-q", "+te", "+e", in, (t / "ex_def.dcm").string()});
    run({"dump2dcm", "-q", "+ti", "-e", in, (t / "im.dcm").string()});
    run({"dump2dcm", "-q", "+tb", in, (t / "be.dcm").string()});
    run({"dcmconv", "-q", "+ti", (t / "be.dcm").string(), (t / "im2.dcm").string()});
    run({"dcmconv", "-q", "+tb", "-g", (t / "ex_def.dcm").string(), (t / "be_nogl.dcm").string()});
    expectAgreesWithDcmdump((t / "ex_undef.dcm").string(), 1);
    expectAgreesWithDcmdump((t / "ex_def.dcm").string(), 1);
    expectAgreesWithDcmdump((t / "im.dcm").string(), 0);
    expectAgreesWithDcmdump((t / "be.dcm").string(), 1);
    expectAgreesWithDcmdump((t / "im2.dcm").string(), 0);
    // Without the meta group's length the group ends at the first tag above group 0002; that
    // tag already belongs to the data set and is read in its byte order.
    for (const char* name : {"be.dcm", "im.dcm", "ex_def.dcm"}) {
        std::string bytes = readAll(t / name);
        ASSERT_EQ(bytes.substr(132, 8), std::string("\2\0\0\0UL\4\0", 8)) << name;
        writeAll(t / "nogl.dcm", bytes.substr(0, 132) + bytes.substr(144));
        expectAgreesWithDcmdump((t / "nogl.dcm").string(), std::string(name) == "im.dcm" ? 0 : 1);
    }

    // Big endian: after the meta group tags and lengths are read big endian, values kept.
    Lists l;
    uint8_t ex = 0;
    ASSERT_EQ(DICOMFile((t / "be.dcm").string().c_str(), l.meta, l.ds, &ex), 1);
    DataElement* rows = FindTag(l.ds, 0x0028, 0x0010);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->Value[0], 0x00);
    EXPECT_EQ(rows->Value[1], 0x02);
    // The flat sequence: SQ (undefined), item, two elements, delimiters.
    DataElement* sq = FindTag(l.ds, 0x0008, 0x1115);
    ASSERT_NE(sq, nullptr);
}

TEST(ZondraDicomFile, MetaGroupWrittenInImplicitVR) {
    TempDir t("zfiles");
    writeAll(t / "in.dump", kDump);
    auto el = [](uint16_t e, std::string v) {
        if (v.size() % 2) v.push_back('\0');
        std::string s(8, '\0');
        s[0] = 2;
        s[2] = char(e & 0xFF);
        s[3] = char(e >> 8);
        uint32_t n = uint32_t(v.size());
        for (int i = 0; i < 4; ++i) s[4 + i] = char(n >> (8 * i));
        return s + v;
    };
    // The meta group's encoding says nothing about the data set's: that one is named by
    // (0002,0010), whichever it is and wherever it stands in the meta group.
    struct Syntax {
        const char* uid;
        const char* dump2dcm;
        int explicitVR;
        bool dcmdumpReadsIt;  // not with native pixel data under a JPEG syntax
    } syntaxes[] = {
        {kImplicitVRLittleEndian, "+ti", 0, true},
        {kExplicitVRLittleEndian, "+te", 1, true},
        {kExplicitVRBigEndian, "+tb", 1, true},
        {"1.2.840.10008.1.2.4.70", "+te", 1, false},
    };
    for (const Syntax& sx : syntaxes) {
        SCOPED_TRACE(sx.uid);
        run({"dump2dcm", "-q", "-F", sx.dump2dcm, (t / "in.dump").string(), (t / "bare.bin").string()});
        for (bool transferLast : {true, false}) {
            std::string rest = el(1, std::string("\0\1", 2));
            if (!transferLast) rest += el(0x10, sx.uid);
            rest += el(2, "1.2.840.10008.5.1.4.1.1.7") + el(3, "1.2.3.4.5.6");
            if (transferLast) rest += el(0x10, sx.uid);
            std::string len(4, '\0');
            len[0] = char(rest.size());
            std::string file = std::string(128, '\0') + "DICM" + el(0, len) + rest + readAll(t / "bare.bin");
            writeAll(t / "mi.dcm", file);
            if (transferLast && sx.dcmdumpReadsIt)  // dcmdump shows the meta group sorted
                expectAgreesWithDcmdump((t / "mi.dcm").string(), sx.explicitVR);
            Lists l;
            uint8_t ex = 9;
            ASSERT_EQ(DICOMFile((t / "mi.dcm").string().c_str(), l.meta, l.ds, &ex), 1);
            EXPECT_EQ(ex, sx.explicitVR);
            EXPECT_EQ(static_cast<DataElement*>(TList_Get(l.meta, 0))->Length, 4u);
            EXPECT_EQ(TList_Count(l.meta), 5);
            EXPECT_EQ(TagText(l.ds, 0x0010, 0x0010), "Doe^John");
            EXPECT_EQ(TagText(l.ds, 0x0028, 0x0010), sx.uid == std::string(kExplicitVRBigEndian) ? "512" : "2");
            Lists h;
            ASSERT_EQ(DICOMHeader((t / "mi.dcm").string().c_str(), h.ds), 1);
            EXPECT_EQ(TagText(h.ds, 0x0020, 0x000E), "1.2.3.1");
        }
    }
}

TEST(ZondraDicomFile, RefusesWhatIsNoPart10File) {
    TempDir t("zfiles");
    writeAll(t / "in.dump", kDump);
    run({"dump2dcm", "-q", "-F", "+te", (t / "in.dump").string(), (t / "bare.dcm").string()});
    writeAll(t / "short.dcm", std::string(130, '\0'));
    std::string rtstruct = (varkon::testing::pydicomTestFiles() / "rtstruct.dcm").string();  // no preamble
    for (std::string name : std::vector<std::string>{"bare.dcm", "short.dcm", "missing.dcm", rtstruct}) {
        std::string p = (t / name).string();
        Lists l;
        uint8_t ex = 9;
        EXPECT_EQ(DICOMFile(p.c_str(), l.meta, l.ds, &ex), 0) << name;
        EXPECT_EQ(ex, 9);
        EXPECT_EQ(DICOMHeader(p.c_str(), l.ds), 0) << name;
        EXPECT_EQ(TList_Count(l.meta) + TList_Count(l.ds), 0);
    }
    Lists l;
    EXPECT_EQ(DICOMFile(t.str().c_str(), l.meta, l.ds, nullptr), 0);  // a folder
}

TEST(ZondraDicomFile, ValueOneByteShortIsZeroFilledShorterFails) {
    TempDir t("zfiles");
    writeAll(t / "in.dump", kDump);
    run({"dump2dcm", "-q", "+te", (t / "in.dump").string(), (t / "ex.dcm").string()});
    std::string whole = readAll(t / "ex.dcm");
    ASSERT_EQ(whole.substr(whole.size() - 8), std::string("\1\0\2\0\3\0\4\0", 8));

    writeAll(t / "one.dcm", whole.substr(0, whole.size() - 1));
    {
        Lists l;
        uint8_t ex = 0;
        ASSERT_EQ(DICOMFile((t / "one.dcm").string().c_str(), l.meta, l.ds, &ex), 1);
        auto* px = static_cast<DataElement*>(TList_Get(l.ds, TList_Count(l.ds) - 1));
        ASSERT_EQ(px->Group, 0x7FE0);
        ASSERT_EQ(px->Length, 8u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(px->Value), 8), std::string("\1\0\2\0\3\0\4\0", 8));
    }
    writeAll(t / "one_b.dcm", whole.substr(0, whole.size() - 2) + std::string("\x05", 1));
    {
        // The byte that is missing reads as zero, not as whatever lies behind the buffer.
        Lists l;
        ASSERT_EQ(DICOMFile((t / "one_b.dcm").string().c_str(), l.meta, l.ds, nullptr), 1);
        auto* px = static_cast<DataElement*>(TList_Get(l.ds, TList_Count(l.ds) - 1));
        EXPECT_EQ(px->Value[6], 0x05);
        EXPECT_EQ(px->Value[7], 0x00);
    }
    writeAll(t / "two.dcm", whole.substr(0, whole.size() - 2));
    {
        Lists l;
        uint8_t ex = 9;
        EXPECT_EQ(DICOMFile((t / "two.dcm").string().c_str(), l.meta, l.ds, &ex), 0);
        EXPECT_EQ(ex, 9);
        // What was read before the cut stays in the lists for the caller to free.
        EXPECT_EQ(TagText(l.ds, 0x0010, 0x0020), "ID1");
        EXPECT_EQ(FindTag(l.ds, 0x7FE0, 0x0010), nullptr);
        // The header reader stops before the pixel data and never sees the cut.
        Lists h;
        EXPECT_EQ(DICOMHeader((t / "two.dcm").string().c_str(), h.ds), 1);
    }
    // Lengths far beyond the file, odd lengths, undefined lengths without delimiters.
    size_t posPN = whole.find(std::string("\x10\x00\x10\x00PN", 6));
    ASSERT_NE(posPN, std::string::npos);
    struct Bad {
        const char* what;
        std::string bytes;
        bool fileOk;
        bool headerOk;  // the header reader stops before group 7FE0 and so sees only cuts before it
    };
    std::string huge = whole;
    huge[posPN + 6] = char(0xF0);
    huge[posPN + 7] = char(0xFF);
    std::string hugeLong = whole;
    size_t posOW = whole.find(std::string("\xE0\x7F\x10\x00OW", 6));
    ASSERT_NE(posOW, std::string::npos);
    hugeLong.replace(posOW + 8, 4, std::string("\xF0\xFF\xFF\xFF", 4));
    std::string undef = whole.substr(0, posOW) + std::string("\xE0\x7F\x10\x00OB\0\0\xFF\xFF\xFF\xFF", 12);
    std::string odd = whole.substr(0, posOW) + std::string("\x09\x00\x10\x00LO\x03\x00" "abc", 11);
    Bad cases[] = {
        {"16-bit length past the end", huge, false, false},
        {"32-bit length near 4 GiB", hugeLong, false, true},
        {"undefined length, no delimiter", undef, true, true},
        {"odd length at the end", odd, true, true},
        {"header cut short", whole.substr(0, posOW + 5), false, true},
    };
    for (const Bad& b : cases) {
        writeAll(t / "bad.dcm", b.bytes);
        Lists l;
        EXPECT_EQ(DICOMFile((t / "bad.dcm").string().c_str(), l.meta, l.ds, nullptr), b.fileOk ? 1 : 0)
            << b.what;
        // A value that runs past the end is not taken as read: the header reader reports the
        // cut file as unreadable instead of handing out a value the file does not hold.
        Lists h;
        EXPECT_EQ(DICOMHeader((t / "bad.dcm").string().c_str(), h.ds), b.headerOk ? 1 : 0) << b.what;
        if (!b.headerOk) EXPECT_EQ(FindTag(h.ds, 0x0010, 0x0010), nullptr) << b.what;
    }
}

TEST(ZondraDicomFile, BuildMetaHeaderLengths) {
    TList* meta = TList_New();
    std::string cls(25, '1');
    BuildMetaHeader(meta, cls, "1.2.3.4", kImplicitVRLittleEndian, false);
    ASSERT_EQ(TList_Count(meta), 7);
    EXPECT_EQ(FindTag(meta, 2, 2)->Length, 26u);
    EXPECT_EQ(FindTag(meta, 2, 2)->Value[25], 0);
    EXPECT_EQ(FindTag(meta, 2, 0x10)->Length, 18u);
    EXPECT_EQ(FindTag(meta, 2, 0x13)->Length, 12u);
    DataElement* gl = FindTag(meta, 2, 0);
    uint32_t n = gl->Value[0] | gl->Value[1] << 8;
    EXPECT_EQ(n, TagListSize(meta, true) - 12);
    EXPECT_EQ(n, 14u + 8 + 26 + 8 + 8 + 8 + 18 + 8 + uint32_t(varkon::platform::ImplementationClassUID().size() + 1) / 2 * 2 + 8 + 12);
    ClearTags(meta);
    TList_Free(meta);
}

TEST(ZondraDicomFile, AppendMetaHeaderMakesAPart10File) {
    TempDir t("zfiles");
    writeAll(t / "in.dump", kDump);
    for (std::string ts : {std::string(kImplicitVRLittleEndian), std::string(kExplicitVRLittleEndian),
                           std::string(kExplicitVRBigEndian)}) {
        SCOPED_TRACE(ts);
        std::string opt = ts == kImplicitVRLittleEndian ? "+ti" : ts == kExplicitVRBigEndian ? "+tb" : "+te";
        fs::path bare = t / "bare.dcm";
        run({"dump2dcm", "-q", "-F", opt, (t / "in.dump").string(), bare.string()});
        std::vector<ztest::DumpEntry> before;
        std::string raw;
        ASSERT_TRUE(ztest::runDcmdump(bare.string(), before, raw, {"-f", "-" + opt.substr(1)})) << raw;
        // Refused by both readers as it stands, accepted by AppendMetaHeader.
        Lists l0;
        EXPECT_EQ(DICOMFile(bare.string().c_str(), l0.meta, l0.ds, nullptr), 0);
        ASSERT_EQ(AppendMetaHeader(bare.string().c_str(), ts.c_str()), 1);
        std::string now = readAll(bare);
        ASSERT_GT(now.size(), 140u);
        EXPECT_EQ(now.substr(128, 4), "DICM");
        EXPECT_EQ(now.substr(132, 6), std::string("\x02\x00\x00\x00UL", 6));  // meta always explicit
        expectAgreesWithDcmdump(bare.string(), ts == kImplicitVRLittleEndian ? 0 : 1);
        Lists l;
        ASSERT_EQ(DICOMFile(bare.string().c_str(), l.meta, l.ds, nullptr), 1);
        EXPECT_EQ(TagText(l.meta, 2, 2), "1.2.840.10008.5.1.4.1.1.7");
        EXPECT_EQ(TagText(l.meta, 2, 3), "1.2.3.4.5.6");
        EXPECT_EQ(TagText(l.meta, 2, 0x10), ts);
        // The data set is what it was before.
        std::vector<ztest::DumpEntry> dsOnly;
        for (auto& d : before)
            if (d.group != 2) dsOnly.push_back(d);
        EXPECT_EQ(ztest::compareWithDump(ztest::elementsOf(l.ds), dsOnly, ts == kExplicitVRBigEndian), "");
    }
    // The written file passes the DCMTK checker of file structure.
    auto r = varkon::platform::runProcess({"dcmdump", "-q", "+E", (t / "bare.dcm").string()},
                                          std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(ZondraDicomFile, AppendMetaHeaderKeepsTheFileWhenTheRewriteFails) {
    TempDir t("zfiles");
    writeAll(t / "in.dump", kDump);
    fs::path bare = t / "bare.dcm";
    run({"dump2dcm", "-q", "-F", "+te", (t / "in.dump").string(), bare.string()});
    std::string original = readAll(bare);
    // A file size limit below what the new file needs makes the write fail part-way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = original.size() + 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    uint8_t r = AppendMetaHeader(bare.string().c_str(), kExplicitVRLittleEndian);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(readAll(bare), original);
    int files = 0;
    for (auto& e : fs::directory_iterator(t.path())) (void)e, ++files;
    EXPECT_EQ(files, 2);  // in.dump and bare.dcm: no temporary file left behind
    // Unreadable input and a data set that does not parse leave the file alone, too.
    EXPECT_EQ(AppendMetaHeader((t / "missing").string().c_str(), kExplicitVRLittleEndian), 0);
    writeAll(t / "junk.dcm", std::string("\x08\x00\x10\x00LO\xFF\x7F", 8) + "abc");
    EXPECT_EQ(AppendMetaHeader((t / "junk.dcm").string().c_str(), kExplicitVRLittleEndian), 0);
    EXPECT_EQ(readAll(t / "junk.dcm").size(), 11u);
}

TEST(ZondraDicomFile, WriteDicomFileRoundTrips) {
    TempDir t("zfiles");
    writeAll(t / "in.dump", kDump);
    run({"dump2dcm", "-q", "+tb", (t / "in.dump").string(), (t / "be.dcm").string()});
    fs::path ct = varkon::testing::pydicomTestFiles() / "CT_small.dcm";
    // A private sequence stored as UN of undefined length is written back as the sequence it is.
    fs::path un = varkon::testing::pydicomTestFiles() / "UN_sequence.dcm";
    for (fs::path src : {ct, t / "be.dcm", un}) {
        SCOPED_TRACE(src.string());
        Lists l;
        uint8_t ex = 0;
        ASSERT_EQ(DICOMFile(src.string().c_str(), l.meta, l.ds, &ex), 1);
        std::string ts = TagText(l.meta, 2, 0x10);
        Lists m;
        BuildMetaHeader(m.meta, TagText(l.ds, 8, 0x16), TagText(l.ds, 8, 0x18), ts, ex);
        fs::path out = t / "out.dcm";
        ASSERT_TRUE(WriteDicomFile(out.string(), m.meta, l.ds, ex));
        expectAgreesWithDcmdump(out.string(), ex);
        std::vector<ztest::DumpEntry> a, b;
        std::string raw;
        ASSERT_TRUE(ztest::runDcmdump(src.string(), a, raw));
        ASSERT_TRUE(ztest::runDcmdump(out.string(), b, raw));
        auto dsOnly = [](std::vector<ztest::DumpEntry> v) {
            std::vector<ztest::DumpEntry> r;
            for (auto& d : v)
                if (!d.meta) r.push_back(d);
            return r;
        };
        auto da = dsOnly(a), db = dsOnly(b);
        ASSERT_EQ(da.size(), db.size());
        for (size_t i = 0; i < da.size(); ++i) {
            EXPECT_EQ(da[i].value, db[i].value) << i;
            EXPECT_EQ(da[i].length, db[i].length) << i;
        }
    }
    // A folder that does not exist: false, nothing written.
    Lists e;
    EXPECT_FALSE(WriteDicomFile((t / "no" / "x.dcm").string(), nullptr, e.ds, true));
}

TEST(ZondraDicomFile, HeaderReaderReadsLargeHeadersPiecewise) {
    TempDir t("zfiles");
    Lists l;
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    AddTextTag(l.ds, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    AddTextTag(l.ds, 0x0008, 0x0018, "UI", "1.2.3");
    for (uint16_t e = 0x1000; e < 0x1010; ++e) AddTag(l.ds, 0x0009, e, 70000, big.data() + e, "OB");
    AddTag(l.ds, 0x0009, 0x2000, 200000, big.data(), "OB");
    AddTag(l.ds, 0x7FE0, 0x0010, 4, "\1\2\3\4", "OB");
    BuildMetaHeader(l.meta, "1.2.840.10008.5.1.4.1.1.7", "1.2.3", kExplicitVRLittleEndian, true);
    std::string path = (t / "big.dcm").string();
    ASSERT_TRUE(WriteDicomFile(path, l.meta, l.ds, true));
    expectAgreesWithDcmdump(path, 1);
    Lists h;
    ASSERT_EQ(DICOMHeader(path.c_str(), h.ds), 1);
    ASSERT_EQ(TList_Count(h.ds), 7 + 2 + 17);
    auto* last = static_cast<DataElement*>(TList_Get(h.ds, TList_Count(h.ds) - 1));
    EXPECT_EQ(last->Element, 0x2000);
    ASSERT_EQ(last->Length, 200000u);
    EXPECT_EQ(std::memcmp(last->Value, big.data(), big.size()), 0);
}

TEST(ZondraDicomFile, HeaderReaderStopsAtTheFirstElementOfGroup7FE0) {
    TempDir t("zfiles");
    for (bool explicitVR : {true, false}) {
        Lists l;
        AddTextTag(l.ds, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
        AddTextTag(l.ds, 0x0008, 0x0018, "UI", "1.2.3");
        AddTextTag(l.ds, 0x0010, 0x0010, "PN", "DOE^JOHN");
        AddUInt32Tag(l.ds, 0x7FE0, 0x0000, "UL", 12);
        AddTag(l.ds, 0x7FE0, 0x0010, 4, "\1\2\3\4", "OW");
        AddTag(l.ds, 0xFFFC, 0xFFFC, 4, "\0\0\0\0", "OB");
        BuildMetaHeader(l.meta, "1.2.840.10008.5.1.4.1.1.7", "1.2.3",
                        explicitVR ? kExplicitVRLittleEndian : kImplicitVRLittleEndian, explicitVR);
        std::string path = (t / "gl.dcm").string();
        ASSERT_TRUE(WriteDicomFile(path, l.meta, l.ds, explicitVR));
        expectAgreesWithDcmdump(path, explicitVR ? 1 : 0);
        Lists h;
        ASSERT_EQ(DICOMHeader(path.c_str(), h.ds), 1);
        ASSERT_EQ(TList_Count(h.ds), 7 + 3);
        EXPECT_EQ(TagText(h.ds, 0x0010, 0x0010), "DOE^JOHN");
        EXPECT_EQ(FindTag(h.ds, 0x7FE0, 0x0000), nullptr);
        EXPECT_EQ(FindTag(h.ds, 0xFFFC, 0xFFFC), nullptr);
    }
}

// ---- the file readers against the memory readers -------------------------------------------
//
// The file readers take a file in blocks and read long values straight into their own memory;
// the memory readers see the whole file at once. On the same bytes both must give the same
// answer and the same elements, wherever element headers and values fall against the blocks,
// and however the file is cut.

namespace {

// Empty when both lists hold the same elements with the same values; else the first difference.
std::string listDiff(const TList* a, const TList* b) {
    if (TList_Count(a) != TList_Count(b))
        return "counts " + std::to_string(TList_Count(a)) + " and " + std::to_string(TList_Count(b));
    for (int i = 0; i < TList_Count(a); ++i) {
        auto* x = static_cast<const DataElement*>(TList_Get(a, i));
        auto* y = static_cast<const DataElement*>(TList_Get(b, i));
        bool same = x->Group == y->Group && x->Element == y->Element && x->Length == y->Length &&
                    x->VR[0] == y->VR[0] && x->VR[1] == y->VR[1] && (x->Value == nullptr) == (y->Value == nullptr) &&
                    (!HasValue(x) || !x->Value || std::memcmp(x->Value, y->Value, x->Length) == 0);
        if (!same) return "element " + std::to_string(i);
    }
    return "";
}

// Reads the file with every file reader and its bytes with the matching memory reader, and
// expects the same results and elements.
void expectFileReadsAsBuffer(const std::string& path, const std::string& what, bool raw = true) {
    SCOPED_TRACE(what);
    std::string bytes = readAll(path);
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    {
        Lists f, m;
        ReaderState sf, sm;
        bool okFile = ReadDicomFile(sf, path, f.meta, f.ds);
        bool okMem = ReadDicomBuffer(sm, data, bytes.size(), m.meta, m.ds);
        ASSERT_EQ(okFile, okMem);
        if (okFile) EXPECT_EQ(sf.ExplicitVR, sm.ExplicitVR);
        EXPECT_EQ(listDiff(f.meta, m.meta), "");
        EXPECT_EQ(listDiff(f.ds, m.ds), "");
        Lists w;
        std::string ts;
        EXPECT_EQ(ReadFileWithSyntax(path, w.ds, ts), okMem && FindTag(m.meta, 2, 0x10));
        EXPECT_EQ(listDiff(w.ds, m.ds), "");
    }
    {
        Lists f, m;
        ReaderState sf, sm;
        EXPECT_EQ(ReadHeaderFile(sf, path, f.ds), ReadHeaderBuffer(sm, data, bytes.size(), m.ds));
        EXPECT_EQ(listDiff(f.ds, m.ds), "");
    }
    if (!raw) return;
    for (const char* ts : {kImplicitVRLittleEndian, kExplicitVRLittleEndian, kExplicitVRBigEndian}) {
        Lists f, m;
        EXPECT_EQ(ReadRawDataSet(path, f.ds, ts), ReadRawBuffer(data, bytes.size(), m.ds, ts)) << ts;
        EXPECT_EQ(listDiff(f.ds, m.ds), "") << ts;
    }
}

// A data set whose elements fall everywhere against the read blocks: a pad of `pad` bytes at
// the start shifts everything after it, a few hundred short values of scattered sizes put
// element headers and values across every block end, and long values (some just above and
// below the sizes a reader might treat differently) end in pixel data.
struct Layout {
    std::string bytes;
    std::vector<uint64_t> starts;  // the file offset of every element, the meta group's too
};

void straddlingLists(Lists& l, size_t pad, const char* syntax) {
    std::vector<uint8_t> fill(400000);
    for (size_t i = 0; i < fill.size(); ++i) fill[i] = uint8_t(i * 131 + i / 251);
    AddTextTag(l.ds, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    AddTextTag(l.ds, 0x0008, 0x0018, "UI", "1.2.3.4.5." + std::to_string(pad));
    AddTextTag(l.ds, 0x0009, 0x0010, "LO", "PAD");
    AddTag(l.ds, 0x0009, 0x1000, uint32_t(pad), fill.data(), "OB");
    uint32_t seed = 12345;
    for (uint16_t e = 0; e < 300; ++e) {
        seed = seed * 1103515245u + 12345u;
        uint32_t len = (seed >> 16) % 700;
        AddTag(l.ds, 0x0011, uint16_t(0x1000 + e), len, fill.data() + e, "OB");
    }
    uint16_t e = 0x1000;
    for (uint32_t len : {6000u, 8190u, 2u, 32766u, 32768u, 32770u, 4u, 65534u, 65536u, 10u, 70000u,
                         131072u, 7u, 140001u})
        AddTag(l.ds, 0x0013, e++, len, fill.data() + len % 97, "OB");
    AddTextTag(l.ds, 0x0020, 0x000D, "UI", "1.2.3");
    AddTag(l.ds, 0x7FE0, 0x0010, 300000, fill.data() + 3, "OW");
    BuildMetaHeader(l.meta, "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.5", syntax,
                    syntax != std::string(kImplicitVRLittleEndian));
}

Layout straddlingFile(const fs::path& dir, size_t pad, bool explicitVR) {
    Lists l;
    straddlingLists(l, pad, explicitVR ? kExplicitVRLittleEndian : kImplicitVRLittleEndian);
    fs::path p = dir / "straddle.dcm";
    EXPECT_TRUE(WriteDicomFile(p.string(), l.meta, l.ds, explicitVR));
    Layout out;
    out.bytes = readAll(p);
    uint64_t at = 132;
    for (int i = 0; i < TList_Count(l.meta); ++i) {
        out.starts.push_back(at);
        at += WriteTagSize(static_cast<DataElement*>(TList_Get(l.meta, i)), true);
    }
    for (int i = 0; i < TList_Count(l.ds); ++i) {
        out.starts.push_back(at);
        at += WriteTagSize(static_cast<DataElement*>(TList_Get(l.ds, i)), explicitVR);
    }
    EXPECT_EQ(at, out.bytes.size());
    return out;
}

}  // namespace

TEST(ZondraDicomFile, FileReadersAgreeWithMemoryReaders) {
    TempDir t("zfiles");
    std::string path = (t / "f.dcm").string();
    // Elements against block ends, in both encodings, with the start shifted byte by byte.
    for (bool explicitVR : {true, false}) {
        for (size_t pad = 0; pad < 16; ++pad) {
            Layout f = straddlingFile(t.path(), pad, explicitVR);
            writeAll(path, f.bytes);
            expectFileReadsAsBuffer(path, (explicitVR ? "explicit, pad " : "implicit, pad ") + std::to_string(pad));
            Lists l;
            std::string ts;
            ASSERT_TRUE(ReadFileWithSyntax(path, l.ds, ts));
            EXPECT_EQ(ts, explicitVR ? kExplicitVRLittleEndian : kImplicitVRLittleEndian);
            const DataElement* px = FindTag(l.ds, 0x7FE0, 0x0010);
            ASSERT_NE(px, nullptr);
            ASSERT_EQ(px->Length, 300000u);
            EXPECT_EQ(std::memcmp(px->Value, f.bytes.data() + f.bytes.size() - 300000, 300000), 0);
        }
    }
    // The seed inputs of the file reader's fuzz target (hostile lengths among them) and the
    // sample files of another toolkit.
    std::vector<fs::path> inputs;
    for (auto& e : fs::directory_iterator(varkon::testing::sourceDir() / "fuzz" / "zondra_dicomfile" / "corpus"))
        inputs.push_back(e.path());
    for (auto& e : fs::directory_iterator(varkon::testing::pydicomTestFiles()))
        if (e.path().extension() == ".dcm" && e.is_regular_file() && e.file_size() < 8000000) inputs.push_back(e.path());
    ASSERT_GT(inputs.size(), 20u);
    for (const fs::path& p : inputs) expectFileReadsAsBuffer(p.string(), p.filename().string());
}

// A file cut anywhere near an element's start or its value's end, before and after the block
// ends: the file readers fail exactly where the memory readers do (a value one byte short at the
// end taken with a zero, anything shorter refused) and keep the same elements. One test per
// encoding, so that the two halves of this long run go side by side.
static void expectCutFilesReadAsTheirBytesSay(bool explicitVR) {
    TempDir t("zfiles");
    std::string path = (t / "cut.dcm").string();
    {
        const size_t pad = explicitVR ? 0 : 5;
        Layout f = straddlingFile(t.path(), pad, explicitVR);
        std::vector<uint64_t> cuts;
        for (uint64_t c = 0; c < 140; c += 9) cuts.push_back(c);
        // Every element of the meta group and the long values; a sample of the short ones.
        const size_t shortFrom = 7 + 4, shortTo = shortFrom + 300;
        for (size_t i = 0; i < f.starts.size(); ++i) {
            if (i >= shortFrom && i < shortTo && i % 17 != 0) continue;
            uint64_t next = i + 1 < f.starts.size() ? f.starts[i + 1] : f.bytes.size();
            for (uint64_t d : {0, 1, 4, 7, 8, 11, 12, 13}) cuts.push_back(f.starts[i] + d);
            for (uint64_t d : {1, 2}) cuts.push_back(next - d);
        }
        for (uint64_t c : cuts) {
            if (c >= f.bytes.size()) continue;
            writeAll(path, f.bytes.substr(0, size_t(c)));
            expectFileReadsAsBuffer(path, std::string(explicitVR ? "explicit" : "implicit") + " cut at " +
                                              std::to_string(c), false);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ZondraDicomFile, CutExplicitFilesReadAsTheirBytesSay) { expectCutFilesReadAsTheirBytesSay(true); }
TEST(ZondraDicomFile, CutImplicitFilesReadAsTheirBytesSay) { expectCutFilesReadAsTheirBytesSay(false); }

TEST(ZondraDicomFile, ThreadsReadFilesAtTheSameTime) {
    // Every thread reads through a block of its own.
    TempDir t("zfiles");
    std::vector<std::string> files;
    std::vector<std::string> pixels;
    for (size_t i = 0; i < 4; ++i) {
        Layout f = straddlingFile(t.path(), i * 3, i % 2 == 0);
        files.push_back((t / ("t" + std::to_string(i) + ".dcm")).string());
        writeAll(files.back(), f.bytes);
        pixels.push_back(f.bytes.substr(f.bytes.size() - 300000));
    }
    std::vector<int> bad(files.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 25; ++round) {
                TList* ds = TList_New();
                std::string ts;
                bool ok = ReadFileWithSyntax(files[(i + size_t(round)) % files.size()], ds, ts);
                const DataElement* px = FindTag(ds, 0x7FE0, 0x0010);
                if (!ok || !px || px->Length != 300000 ||
                    std::memcmp(px->Value, pixels[(i + size_t(round)) % files.size()].data(), 300000) != 0)
                    ++bad[i];
                ClearTags(ds);
                TList_Free(ds);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(bad[i], 0) << "thread " << i;
}

TEST(ZondraDicomFile, WrittenFileHoldsExactlyTheEncodedLists) {
    // The writer puts headers and short values together in a block and long values straight
    // from the elements: the file is byte for byte what the list encoder makes, in every
    // encoding, with values of every size and elements that have a length but no value (zeros).
    TempDir t("zfiles");
    std::string path = (t / "w.dcm").string();
    for (const char* ts : {kExplicitVRLittleEndian, kImplicitVRLittleEndian, kExplicitVRBigEndian}) {
        SCOPED_TRACE(ts);
        const bool explicitVR = ts != std::string(kImplicitVRLittleEndian);
        Lists l;
        straddlingLists(l, 3, ts);
        for (uint32_t len : {100u, 70000u}) {
            auto* e = static_cast<DataElement*>(std::calloc(1, sizeof(DataElement)));
            e->Group = 0x0015;
            e->Element = uint16_t(len);
            e->Length = len;
            e->VR[0] = 'O';
            e->VR[1] = 'B';
            ASSERT_GE(TList_Add(l.ds, e), 0);
        }
        AddTag(l.ds, 0x0017, 0x0010, 6, "\1\2\3\4\5\6", "US");  // swapped when big endian
        ASSERT_TRUE(WriteDicomFile(path, l.meta, l.ds, explicitVR));
        std::vector<uint8_t> meta = EncodeFileTags(l.meta, true, false);
        std::vector<uint8_t> ds = EncodeFileTags(l.ds, explicitVR, ts == std::string(kExplicitVRBigEndian));
        std::string want = std::string(128, '\0') + "DICM" + std::string(meta.begin(), meta.end()) +
                           std::string(ds.begin(), ds.end());
        std::string got = readAll(path);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        auto r = varkon::platform::runProcess({"dcmdump", "-q", "+E", path}, std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Without a meta list the file is the data set alone, little endian (no list names
        // another byte order).
        ASSERT_TRUE(WriteDicomFile(path, nullptr, l.ds, explicitVR));
        std::vector<uint8_t> le = EncodeFileTags(l.ds, explicitVR, false);
        EXPECT_TRUE(readAll(path) == std::string(le.begin(), le.end()));
    }
}
