// Registration of files made at test time by DCMTK (dump2dcm, dcmcjpeg lossless and baseline,
// img2dcm): the golden index lines, the move / copy / decompress table, prefixes written by
// dcmodify and checked with dcmdump, and the failures that must leave no index line.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <tuple>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/binding/dcm_base.h"
#include "core/header/header_class.h"
#include "index/index_files.h"
#include "index/index_texts.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"
#include "platform/testing/full_disc.h"
#include "platform/testing/tempdir.h"
#include "platform/write_road.h"

using namespace varkon::core;
using varkon::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.7433.77";
const std::string kSeries = kStudy + ".1";
const std::string kSop = kSeries + ".1";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string run(const std::vector<std::string>& argv) {
    auto r = varkon::platform::runProcess(argv, std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// A small 8-bit CT written by dump2dcm; uids and the patient name can be changed.
fs::path makeCt(const fs::path& dir, const std::string& name, const std::string& study = kStudy,
                const std::string& series = kSeries, const std::string& sop = kSop,
                const std::string& patient = "Alpha^Beta", const std::string& patientId = "PID1",
                bool withStudyId = true) {
    fs::create_directories(dir);
    const fs::path dump = dir / (name + ".dump");
    std::ofstream(dump) << "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n"
                           "(0008,0016) UI =CTImageStorage\n"
                           "(0008,0018) UI [" << sop << "]\n"
                           "(0008,0020) DA [20260102]\n(0008,0021) DA [20260103]\n(0008,0023) DA [20260102]\n"
                           "(0008,0030) TM [101112]\n(0008,0031) TM [111213]\n(0008,0033) TM [121314]\n"
                           "(0008,0050) SH [ACC7]\n(0008,0060) CS [CT]\n(0008,0090) PN [Ref^Doc]\n"
                           "(0008,1030) LO [Head, neck & more]\n(0008,103e) LO [Axial]\n"
                           "(0010,0010) PN [" << patient << "]\n"
                        << (patientId.empty() ? "" : "(0010,0020) LO [" + patientId + "]\n") << "(0010,0030) DA [19700101]\n"
                           "(0018,0015) CS [HEAD]\n(0018,5100) CS [HFS]\n"
                           "(0020,000d) UI [" << study << "]\n(0020,000e) UI [" << series << "]\n"
                        << (withStudyId ? "(0020,0010) SH [S1]\n" : "") << "(0020,0011) IS [3]\n(0020,0012) IS [1]\n(0020,0013) IS [17]\n"
                           "(0020,0032) DS [-100\\-100\\-12.5]\n(0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
                           "(0020,1041) DS [-12.5]\n"
                           "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4\n(0028,0011) US 4\n"
                           "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
                           "(7fe0,0010) OB 00\\10\\20\\30\\40\\50\\60\\70\\80\\90\\a0\\b0\\c0\\d0\\e0\\f0\n";
    const fs::path out = dir / (name + ".dcm");
    run({"dump2dcm", dump.string(), out.string()});
    fs::remove(dump);
    return out;
}

std::string transferSyntax(const fs::path& file) {
    std::string out = run({"dcmdump", "-s", "-Un", "+P", "0002,0010", file.string()});
    size_t a = out.find('['), b = out.find(']');
    if (a == std::string::npos) {
        a = out.find('=');
        b = out.find(' ', a);
    }
    return a == std::string::npos ? std::string() : out.substr(a + 1, b - a - 1);
}

std::string dumpValue(const fs::path& file, const char* tag) {
    std::string out = run({"dcmdump", "-s", "+P", tag, file.string()});
    size_t a = out.find('['), b = out.find(']');
    return a == std::string::npos ? std::string() : out.substr(a + 1, b - a - 1);
}

struct Store {
    TempDir dir{"ixreg"};
    fs::path db = dir / "db";
    fs::path images = dir / "images";
    fs::path in = dir / "in";
    std::vector<std::string> log;
    std::unique_ptr<TpacsDatabaseClass> pacs;

    Store() {
        SetLibraryFolder(VARKON_BINARY_DIR "/dist");
        fs::create_directories(images);
        pacs = std::make_unique<TpacsDatabaseClass>(db.string(), images.string());
        pacs->LogControl = [this](const std::string& line, LogColour) { log.push_back(line); };
        pacs->WriteRetryWaitMs = 1;
    }
    bool reg(const fs::path& file) {
        pacs->FileToRegister = file.string();
        return pacs->RegisterImage();
    }
    fs::path stored(const std::string& sop = kSop, const std::string& study = kStudy,
                    const std::string& series = kSeries) const {
        return images / study / series / (sop + ".dcm");
    }
    std::vector<std::string> imageLines() const {
        std::vector<std::string> l;
        ReadIndexFile(db / kStudy / kSeries / "Image.dir", l);
        return l;
    }
};

}  // namespace

// The three index files of a registered file, byte for byte, and the stored copy.
TEST(Registration, GoldenIndexFiles) {
    Store s;
    const fs::path ct = makeCt(s.in, "ct");
    ASSERT_TRUE(s.reg(ct));
    // The patient's name is filed as the header service reads it.
    TStudyInfo read;
    ASSERT_TRUE(THeaderClass().ReadFileHeader(ct.string(), read, true));
    EXPECT_EQ(slurp(s.db / "ZelkStudy.dir"), kStudy + ",20260102,101112,PID1,19700101," + CleanIndexField(read.PatientName) +
                                                 ",Ref^Doc,ACC7,CT,Head^ neck ^ more,\xa7" + ShortDateToday() + "\r");
    EXPECT_EQ(slurp(s.db / kStudy / "Series.dir"), "0000000003," + kSeries + ",CT,20260103,111213,Axial,HFS,HEAD,,\r");
    const std::string image = slurp(s.db / kStudy / kSeries / "Image.dir");
    EXPECT_EQ(image.substr(0, image.rfind(',') + 1),
              "0000000001,0000000017," + kSop + ",20260102,121314,,,-12.5,1.2.840.10008.5.1.4.1.1.2,,1\\0\\0\\0\\1\\0,"
              "-100\\-100\\-12.5,");
    EXPECT_EQ(image.back(), '\r');
    EXPECT_EQ(slurp(s.stored()), slurp(ct));
    EXPECT_TRUE(fs::exists(ct));  // copied from outside the image box

    // The same file again: stored again, no second line, True.
    ASSERT_TRUE(s.reg(ct));
    EXPECT_EQ(s.imageLines().size(), 1u);
    // And the access object reads what was written.
    ASSERT_TRUE(s.pacs->SetStudyInstanceUID(kStudy));
    EXPECT_EQ(s.pacs->CurrentStudy.StudyDescription, "Head^ neck ^ more");
    ASSERT_TRUE(s.pacs->SetSeriesInstanceUID(kSeries));
    ASSERT_TRUE(s.pacs->SetSOPInstUID(kSop));
    EXPECT_EQ(s.pacs->CurrentImage.ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    EXPECT_EQ(s.pacs->CurrentImage.ImagePositionPatient, "-100\\-100\\-12.5");
    EXPECT_EQ(s.pacs->CurrentImage.FileName, s.stored().string());
}

// Compressed and uncompressed files from outside and from inside the image box, with
// decompression on and off.
TEST(Registration, MoveCopyDecompressTable) {
    Store s;
    const fs::path ct = makeCt(s.in, "ct");
    const fs::path ct70 = s.in / "ct70.dcm";
    const fs::path ct50 = s.in / "ct50.dcm";
    run({"dcmcjpeg", ct.string(), ct70.string()});
    run({"dcmcjpeg", "+eb", "+un", ct.string(), ct50.string()});
    const std::string kLossless = "1.2.840.10008.1.2.4.70";

    struct Case {
        const char* label;
        fs::path file;
        bool inRoot, decompress;
        std::string storedSyntax;  // "" = not a JPEG syntax
        bool sourceStays;
    };
    const Case cases[] = {
        {"lossless from outside, decompress", ct70, false, true, "", true},
        {"lossless from outside, keep", ct70, false, false, kLossless, true},
        {"lossless in the box, decompress", ct70, true, true, "", false},
        {"lossless in the box, keep", ct70, true, false, kLossless, false},
        {"baseline in the box, decompress on", ct50, true, true, "1.2.840.10008.1.2.4.50", false},
        {"plain in the box", ct, true, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(s.images / kStudy);
        fs::path file = c.file;
        if (c.inRoot) {
            file = s.images / ("received-" + c.file.filename().string());
            fs::copy_file(c.file, file, fs::copy_options::overwrite_existing);
        }
        s.pacs->Decompress = c.decompress;
        ASSERT_TRUE(s.reg(file));
        ASSERT_TRUE(fs::exists(s.stored()));
        const std::string ts = transferSyntax(s.stored());
        if (c.storedSyntax.empty())
            EXPECT_TRUE(ts.rfind("1.2.840.10008.1.2.4", 0) != 0 && !ts.empty()) << ts;
        else
            EXPECT_EQ(ts, c.storedSyntax);
        EXPECT_EQ(fs::exists(file), c.sourceStays);
        // Nothing is left beside the stored object.
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(s.stored().parent_path())) n += e.is_regular_file();
        EXPECT_EQ(n, 1u);
    }
    EXPECT_EQ(s.imageLines().size(), 1u);
}

// A compressed object received again with the same UID replaces the stored one.
TEST(Registration, ResentCompressedObjectReplacesTheStoredOne) {
    Store s;
    const fs::path first = makeCt(s.in, "first", kStudy, kSeries, kSop, "First^Sent");
    const fs::path second = makeCt(s.in, "second", kStudy, kSeries, kSop, "Second^Sent");
    run({"dcmcjpeg", first.string(), (s.in / "first70.dcm").string()});
    run({"dcmcjpeg", second.string(), (s.in / "second70.dcm").string()});
    s.pacs->Decompress = false;
    for (const char* name : {"first70.dcm", "second70.dcm"}) {
        const fs::path received = s.images / name;
        fs::copy_file(s.in / name, received);
        ASSERT_TRUE(s.reg(received)) << name;
        EXPECT_FALSE(fs::exists(received));
    }
    EXPECT_EQ(dumpValue(s.stored(), "0010,0010"), "Second^Sent");
    EXPECT_EQ(slurp(s.stored()), slurp(s.in / "second70.dcm"));
    // With decompression on, the decompressed second object replaces the first as well.
    s.pacs->Decompress = true;
    const fs::path received = s.images / "first-again.dcm";
    fs::copy_file(s.in / "first70.dcm", received);
    ASSERT_TRUE(s.reg(received));
    EXPECT_EQ(dumpValue(s.stored(), "0010,0010"), "First^Sent");
    EXPECT_NE(transferSyntax(s.stored()), "1.2.840.10008.1.2.4.70");
}

// A plain object copied in from outside is written at its place at once when none is stored
// there; one sent again (or a piece left by a registration that was killed) is replaced whole.
TEST(Registration, CopiedObjectSentAgainReplacesTheStoredOne) {
    Store s;
    const fs::path first = makeCt(s.in, "first", kStudy, kSeries, kSop, "First^Sent");
    const fs::path second = makeCt(s.in, "second", kStudy, kSeries, kSop, "Second^Sent");
    s.pacs->Decompress = false;
    ASSERT_TRUE(s.reg(first));
    EXPECT_EQ(slurp(s.stored()), slurp(first));
    ASSERT_TRUE(s.reg(second));
    EXPECT_EQ(slurp(s.stored()), slurp(second));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    // A cut copy where the object belongs, not listed in the index.
    {
        std::ofstream cut(s.stored(), std::ios::binary | std::ios::trunc);
        cut << slurp(first).substr(0, 100);
    }
    ASSERT_TRUE(s.reg(first));
    EXPECT_EQ(slurp(s.stored()), slurp(first));
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(s.stored().parent_path())) n += e.is_regular_file();
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(s.imageLines().size(), 1u);
}

// img2dcm's secondary capture (JPEG baseline) is stored as it is, with its own UIDs.
TEST(Registration, SecondaryCaptureFromImg2dcm) {
    Store s;
    const fs::path ct = makeCt(s.in, "ct");
    const fs::path jpg = s.in / "ct.jpg";
    run({"dcmj2pnm", "+oj", ct.string(), jpg.string()});
    const fs::path sc = s.in / "sc.dcm";
    run({"img2dcm", jpg.string(), sc.string()});
    ASSERT_TRUE(s.reg(sc));
    const std::string study = dumpValue(sc, "0020,000d"), series = dumpValue(sc, "0020,000e"),
                      sop = dumpValue(sc, "0008,0018");
    EXPECT_EQ(slurp(s.stored(sop, study, series)), slurp(sc));
    std::vector<std::string> lines;
    ASSERT_EQ(ReadIndexFile(s.db / study / series / "Image.dir", lines), ReadResult::Ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*IndexField(lines[0], 9), "1.2.840.10008.5.1.4.1.1.7");
}

// The prefixes end up in the stored object and in the index alike; dcmodify leaves no backup.
TEST(Registration, PrefixesInFileAndIndexAgree) {
    Store s;
    const fs::path ct = makeCt(s.in, "ct");
    s.pacs->PatientIDPrefix = "X-";
    s.pacs->AccessionPrefix = "A";
    ASSERT_TRUE(s.reg(ct));
    EXPECT_EQ(dumpValue(s.stored(), "0010,0020"), "X-PID1");
    EXPECT_EQ(dumpValue(s.stored(), "0008,0050"), "AACC7");
    EXPECT_EQ(dumpValue(s.stored(), "0020,0010"), "S1");
    EXPECT_EQ(dumpValue(ct, "0010,0020"), "PID1");  // the source is untouched
    std::vector<std::string> studies;
    ASSERT_EQ(ReadIndexFile(s.db / "ZelkStudy.dir", studies), ReadResult::Ok);
    EXPECT_EQ(*IndexField(studies.at(0), 4), "X-PID1");
    EXPECT_EQ(*IndexField(studies.at(0), 8), "AACC7");
    for (const auto& e : fs::directory_iterator(s.stored().parent_path()))
        EXPECT_EQ(e.path().filename().string(), kSop + ".dcm");

    // The prefix goes in front of the value as the file holds it ("_", "." and brackets are
    // no reason to change it), and an attribute the file lacks is not made up.
    {
        Store t;
        const fs::path odd = makeCt(t.in, "odd", kStudy, kSeries, kSop, "Alpha^Beta", "AB_12.3#x(7)");
        const fs::path bare = makeCt(t.in, "bare", kStudy, kSeries, kSop + "2", "Alpha^Beta", "", false);
        t.pacs->PatientIDPrefix = "P-";
        t.pacs->StudyIDPrefix = "S-";
        ASSERT_TRUE(t.reg(odd));
        ASSERT_TRUE(t.reg(bare));
        EXPECT_EQ(dumpValue(t.stored(), "0010,0020"), "P-AB_12.3#x(7)");
        EXPECT_EQ(dumpValue(t.stored(), "0020,0010"), "S-S1");
        const std::string bareDump = run({"dcmdump", t.stored(kSop + "2").string()});
        EXPECT_EQ(bareDump.find("(0010,0020)"), std::string::npos) << bareDump;
        EXPECT_EQ(bareDump.find("(0020,0010)"), std::string::npos) << bareDump;
        EXPECT_EQ(bareDump.find("NO ID"), std::string::npos) << bareDump;
        std::vector<std::string> studies;
        ASSERT_EQ(ReadIndexFile(t.db / "ZelkStudy.dir", studies), ReadResult::Ok);
        EXPECT_EQ(*IndexField(studies.at(0), 4), "P-AB_12.3#x(7)");
    }

    // An ID in a set other than Latin-1 gets the prefix in that set, from the object's own text
    // (its 8-bit text has "?" for a Cyrillic letter and another byte for a UTF-8 "\xC3\xBC"); the
    // study's own texts beside the index carry it too.
    for (const auto& [charset, id, shown] :
         {std::tuple{std::string("ISO_IR 144"), std::string("\xB6" "123"), std::string("\xD0\x96" "123")},
          std::tuple{std::string("ISO_IR 192"), std::string("M\xC3\xBC" "1"), std::string("M\xC3\xBC" "1")}}) {
        SCOPED_TRACE(charset);
        Store t;
        const fs::path f = makeCt(t.in, "cs", kStudy, kSeries, kSop, "Alpha^Beta", id);
        run({"dcmodify", "-nb", "-i", "(0008,0005)=" + charset, f.string()});
        t.pacs->PatientIDPrefix = "P-";
        ASSERT_TRUE(t.reg(f));
        EXPECT_EQ(dumpValue(t.stored(), "0010,0020"), "P-" + id);
        std::string texts;
        ASSERT_EQ(ReadIndexContent(t.db / kStudyTextsName, texts), ReadResult::Ok);
        EXPECT_NE(texts.find("\tP-" + shown + "\t"), std::string::npos) << texts;
    }

    // A dcmodify that fails (by exit status) or is missing: the object is stored unchanged,
    // the index holds the IDs the object holds, and the failure is logged.
    for (const std::string& program : {std::string("false"), std::string("/nonexistent/dcmodify")}) {
        Store t;
        const fs::path other = makeCt(t.in, "ct");
        t.pacs->DcmodifyProgram = program;
        t.pacs->StudyIDPrefix = "S-";
        ASSERT_TRUE(t.reg(other)) << program;
        EXPECT_EQ(slurp(t.stored()), slurp(other));
        std::vector<std::string> lines;
        ASSERT_EQ(ReadIndexFile(t.db / "ZelkStudy.dir", lines), ReadResult::Ok);
        EXPECT_EQ(*IndexField(lines.at(0), 4), "PID1");
        bool logged = false;
        for (const auto& l : t.log) logged = logged || l.find("Error: dcmodify failed") != std::string::npos;
        EXPECT_TRUE(logged) << program;
    }
}

// No index line for an object that is not stored; nothing at all for unusable UIDs.
TEST(Registration, FailuresLeaveNoIndexLine) {
    Store s;
    const fs::path ct = makeCt(s.in, "ct");
    // The object's place is taken by a folder: it cannot be stored.
    fs::create_directories(s.stored() / "blocked");
    EXPECT_FALSE(s.reg(ct));
    EXPECT_FALSE(fs::exists(s.db / "ZelkStudy.dir"));
    EXPECT_FALSE(fs::exists(s.db / kStudy / kSeries / "Image.dir"));
    EXPECT_TRUE(fs::exists(ct));
    // A received file that cannot be stored stays where it was.
    const fs::path received = s.images / "received.dcm";
    fs::copy_file(ct, received);
    EXPECT_FALSE(s.reg(received));
    EXPECT_TRUE(fs::exists(received));
    fs::remove_all(s.stored());
    fs::remove(received);

    // Unusable UIDs in the file: refused, nothing under either root.
    for (const std::string& bad : {std::string("../x"), std::string("1.2/.."), std::string(65, '9')}) {
        Store t;
        const fs::path f = makeCt(t.in, "bad", bad, kSeries, kSop);
        EXPECT_FALSE(t.reg(f)) << bad;
        EXPECT_TRUE(fs::is_empty(t.images)) << bad;
        EXPECT_FALSE(fs::exists(t.db / "ZelkStudy.dir")) << bad;
    }
    // A file without a Series Instance UID, and a file that is no DICOM file.
    {
        Store t;
        const fs::path f = makeCt(t.in, "noseries", kStudy, "", kSop);
        EXPECT_FALSE(t.reg(f));
        EXPECT_TRUE(t.log.empty());
        std::ofstream(t.in / "junk.dcm") << "not a dicom file";
        EXPECT_FALSE(t.reg(t.in / "junk.dcm"));
        EXPECT_TRUE(fs::is_empty(t.images));
    }
    // The index cannot be written: the failure is logged, the result is False.
    {
        Store t;
        t.pacs->WriteTries = 2;
        fs::create_directories(t.db / "ZelkStudy.dir");
        EXPECT_FALSE(t.reg(makeCt(t.in, "ct")));
        ASSERT_FALSE(t.log.empty());
        EXPECT_NE(t.log.back().find("Database registration failed with file: "), std::string::npos);
    }
}

// A registered structured report is listed by its page, made by the report page service beside
// the stored object when its series is selected.
TEST(Registration, ReportListedByItsPage) {
    Store s;
    const fs::path sr = varkon::testing::pydicomTestFiles() / "test-SR.dcm";
    ASSERT_TRUE(s.reg(sr));
    const std::string study = "1.2.276.0.7230010.3.1.4.2139363186.7819.982086466.2";
    const std::string series = "1.2.276.0.7230010.3.1.4.2139363186.7819.982086466.3";
    const std::string sop = "1.2.276.0.7230010.3.1.4.2139363186.7819.982086466.4";
    ASSERT_TRUE(s.pacs->SetStudyInstanceUID(study));
    ASSERT_TRUE(s.pacs->SetSeriesInstanceUID(series));
    EXPECT_EQ(s.pacs->SeriesFiles, std::vector<std::string>{sop + ".HTM"});
    EXPECT_EQ(s.pacs->SeriesSOPUIDs, std::vector<std::string>{sop});
    const fs::path page = s.images / study / series / (sop + ".HTM");
    ASSERT_TRUE(fs::exists(page));
    EXPECT_NE(slurp(page).find("<html"), std::string::npos);
}

namespace {

// Copies of `model` (made with SOP Instance UID `sop`) that differ only in that UID: each has
// `sop` with its last `digits` characters replaced by the copy's number.
std::vector<fs::path> copiesOf(const fs::path& model, const std::string& sop, const fs::path& dir,
                               const std::string& stem, int first, int count, size_t digits = 4) {
    const std::string bytes = slurp(model);
    std::vector<fs::path> out;
    for (int i = first; i < first + count; ++i) {
        std::string n = std::to_string(i);
        n.insert(0, digits - n.size(), '0');
        const std::string uid = sop.substr(0, sop.size() - digits) + n;
        std::string b = bytes;
        for (size_t at = b.find(sop); at != std::string::npos; at = b.find(sop, at + uid.size()))
            b.replace(at, sop.size(), uid);
        const fs::path f = dir / (stem + n + ".dcm");
        std::ofstream(f, std::ios::binary) << b;
        out.push_back(f);
    }
    return out;
}

// Every index file below a root (relative path to content) and every stored object's bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = slurp(e.path());
    return out;
}

}  // namespace

// Many files in one call write what one call per file writes: a table of runs with two series
// taking turns, an object sent twice within the run, files that cannot be registered between
// them, and a second call whose objects partly are there already. The outcomes come once per
// file, in the order of the files, and agree with RegisterImage's.
TEST(Registration, ManyFilesAtOnceWriteWhatOneByOneWrites) {
    TempDir src("ixregsrc");
    const std::string sopA = kSeries + ".1000", seriesB = kStudy + ".2", sopB = seriesB + ".1000";
    const auto a = copiesOf(makeCt(src / "m", "a", kStudy, kSeries, sopA), sopA, src.path(), "a", 1, 6);
    const auto b = copiesOf(makeCt(src / "m", "b", kStudy, seriesB, sopB), sopB, src.path(), "b", 1, 3);
    const fs::path cut = src / "cut.dcm";
    fs::copy_file(a[5], cut);
    fs::resize_file(cut, 200);
    std::ofstream(src / "junk.dcm") << "not a dicom file";
    const std::vector<std::vector<fs::path>> calls = {
        {a[0], a[1], b[0], a[2], cut, a[1], b[1], src / "junk.dcm", a[3], src / "missing.dcm"},
        {a[4], a[4], a[0], b[1], b[2], a[4]},
    };
    Store one, many;
    for (const auto& call : calls) {
        std::vector<std::string> names;
        std::vector<bool> expected;
        for (const auto& f : call) {
            names.push_back(f.string());
            expected.push_back(one.reg(f));
        }
        std::vector<size_t> order;
        std::vector<bool> outcome;
        const size_t registered = many.pacs->RegisterImages(names, [&](size_t i, bool ok) {
            order.push_back(i);
            outcome.push_back(ok);
        });
        std::vector<size_t> each(names.size());
        for (size_t i = 0; i < each.size(); ++i) each[i] = i;
        EXPECT_EQ(order, each);
        EXPECT_EQ(outcome, expected);
        EXPECT_EQ(registered, size_t(std::count(expected.begin(), expected.end(), true)));
        EXPECT_EQ(filesBelow(many.db), filesBelow(one.db));
        EXPECT_EQ(filesBelow(many.images), filesBelow(one.images));
    }
    // Each object once, the series in the order their first objects came.
    EXPECT_EQ(many.imageLines().size(), 5u);
    std::vector<std::string> series;
    ReadIndexFile(many.db / kStudy / "Series.dir", series);
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(*IndexField(series[1], 2), seriesB);
    EXPECT_EQ(many.imageLines().size() + 3, filesBelow(many.images).size());
}

// An image box on a full disc, then on a read-only one: an object sent again (one by one and in
// a run of many, which writes into the series folder held open) and a new object are not stored,
// the object stored before stays byte for byte with its one index line, nothing is left beside
// it, and the log says the cause in the words the installation's language gives. With room
// again the object is replaced.
TEST(Registration, AFullOrReadOnlyImageBoxKeepsWhatWasStoredAndSaysTheCause) {
    Store s;
    struct English {
        ~English() { varkon::platform::UseCauseWords({}); }
    } english;
    varkon::platform::UseCauseWords({"Kein Platz mehr auf dem Datentr\xc3\xa4ger", "Nur lesbar"});
    varkon::testing::FullDisc disc(s.images, "size=256k");
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    const fs::path first = makeCt(s.in, "first", kStudy, kSeries, kSop, "First^Sent");
    const fs::path second = makeCt(s.in, "second", kStudy, kSeries, kSop, "Second^Sent");
    const fs::path other = makeCt(s.in, "other", kStudy, kSeries, kSeries + ".2", "First^Sent");
    s.pacs->Decompress = false;
    ASSERT_TRUE(s.reg(first));
    const std::string stored = slurp(s.stored());
    const std::vector<std::string> lines = s.imageLines();
    auto namesBeside = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(s.stored().parent_path())) names.push_back(e.path().filename().string());
        return names;
    };
    const struct {
        const char* state;
        std::function<void()> make, undo;
        const char* cause;
    } states[] = {
        {"full", [&] { disc.Fill(); }, [&] { disc.Free(); }, "Kein Platz mehr auf dem Datentr\xc3\xa4ger"},
        {"read-only", [&] { ASSERT_TRUE(disc.ReadOnly(true)); }, [&] { ASSERT_TRUE(disc.ReadOnly(false)); },
         "Nur lesbar"},
    };
    for (const auto& st : states) {
        SCOPED_TRACE(st.state);
        st.make();
        s.log.clear();
        EXPECT_FALSE(s.reg(second));
        EXPECT_EQ(s.pacs->RegisterImages({second.string(), other.string()}), 0u);
        EXPECT_FALSE(s.reg(other));
        st.undo();
        EXPECT_EQ(slurp(s.stored()), stored);
        EXPECT_EQ(s.imageLines(), lines);
        EXPECT_EQ(namesBeside(), std::vector<std::string>{kSop + ".dcm"});
        ASSERT_EQ(s.log.size(), 4u);
        for (const std::string& line : s.log) {
            EXPECT_NE(line.find("not stored"), std::string::npos) << line;
            EXPECT_NE(line.find(st.cause), std::string::npos) << line;
        }
        EXPECT_TRUE(fs::exists(second));
    }
    ASSERT_TRUE(s.reg(second));
    EXPECT_EQ(slurp(s.stored()), slurp(second));
    EXPECT_EQ(dumpValue(s.stored(), "0010,0010"), "Second^Sent");
}

// Registering many files while another process files objects of the same series and rewrites
// its image index (as the store server and a flag change of another workstation do): every
// object of both ends up listed exactly once, every line whole, and a rewrite that replaced the
// index file between two runs is written into, not the file it replaced.
TEST(Registration, ManyFilesAtOnceBesideAnotherWriterProcess) {
    Store s;
    TempDir src("ixregsrc");
    const std::string sop = kSeries + ".1000";
    const auto files = copiesOf(makeCt(src / "m", "a", kStudy, kSeries, sop), sop, src.path(), "a", 1, 400);
    // The other process's objects: the same series, their own SOP Instance UIDs.
    IndexTexts other;
    ASSERT_TRUE([&] {
        HeaderIndexTexts h;
        if (!ReadHeaderIndexTexts(files[0].string(), h)) return false;
        other = h.texts;
        return true;
    }());
    const fs::path image = s.db / kStudy / kSeries / "Image.dir";
    const fs::path stop = src / "stop", count = src / "count";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Files until told to stop, then says how many.
        int filed = 0;
        for (int i = 0; !fs::exists(stop); ++i) {
            if (i % 7 == 6) {
                // A rewrite that keeps every line replaces the file.
                RewriteIndexFile(image, [](std::vector<std::string>&) { return true; });
                continue;
            }
            Text(other, kTextSopInstanceUid) = kSeries + ".2." + std::to_string(filed);
            WriteIndexOptions o;
            o.retryWait = std::chrono::milliseconds(1);
            if (WriteIndexRecordsEx(s.db, other, o) != WriteIndexResult::Written) _exit(2);
            ++filed;
            ::usleep(100);
        }
        std::ofstream(count) << filed;
        _exit(0);
    }
    // The other writer is at work before the first call.
    for (int i = 0; i < 5000 && !fs::exists(image); ++i) ::usleep(1000);
    // Three calls, so that the cached index of the series meets the replaced file between them.
    size_t registered = 0;
    for (size_t from = 0; from < files.size(); from += 150) {
        std::vector<std::string> names;
        for (size_t i = from; i < std::min(files.size(), from + 150); ++i) names.push_back(files[i].string());
        registered += s.pacs->RegisterImages(names);
        ::usleep(2000);
    }
    std::ofstream(stop) << "";
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(registered, files.size());
    const int kOther = std::stoi(slurp(count));
    EXPECT_GT(kOther, 0);
    // Cut or interleaved lines would show as lines of another field count or unknown UIDs.
    const std::string content = slurp(image);
    const auto lines = SplitIndexLines(content);
    std::set<std::string> listed;
    for (const auto& l : lines) {
        EXPECT_EQ(SplitIndexFields(l).size(), 13u) << l;
        EXPECT_TRUE(listed.insert(std::string(*IndexField(l, 3))).second) << "twice: " << l;
    }
    EXPECT_EQ(lines.size(), files.size() + kOther);
    for (size_t i = 1; i <= files.size(); ++i) {
        std::string n = std::to_string(i);
        n.insert(0, 4 - n.size(), '0');
        EXPECT_TRUE(listed.count(kSeries + "." + n)) << n;
        EXPECT_TRUE(fs::exists(s.stored(kSeries + "." + n))) << n;
    }
    for (int i = 0; i < kOther; ++i) EXPECT_TRUE(listed.count(kSeries + ".2." + std::to_string(i))) << i;
    std::vector<std::string> series, studies;
    ReadIndexFile(s.db / kStudy / "Series.dir", series);
    ReadIndexFile(s.db / "ZelkStudy.dir", studies);
    EXPECT_EQ(series.size(), 1u);
    EXPECT_EQ(studies.size(), 1u);
}

// A run of files holds its series folder open; the folder its path names is what counts. Moved
// away (as the database regeneration moves the image box) or removed between two calls, or
// during a call between two of its runs of index lines, the next objects go to their place.
TEST(Registration, ManyFilesAtOnceFollowTheSeriesFolderItsPathNames) {
    Store s;
    TempDir src("ixregsrc");
    const std::string sop = kSeries + ".1000";
    const auto a = copiesOf(makeCt(src / "m", "a", kStudy, kSeries, sop), sop, src.path(), "a", 1, 6);
    std::ofstream(src / "junk.dcm") << "not a dicom file";
    auto sopOf = [&](int i) { return kSeries + ".000" + std::to_string(i); };
    const fs::path study = s.images / kStudy, moved = s.images / "moved";
    ASSERT_EQ(s.pacs->RegisterImages({a[0].string()}), 1u);
    // Moved away between two calls.
    fs::rename(study, moved);
    ASSERT_EQ(s.pacs->RegisterImages({a[1].string()}), 1u);
    EXPECT_TRUE(fs::exists(s.stored(sopOf(2))));
    EXPECT_FALSE(fs::exists(moved / kSeries / (sopOf(2) + ".dcm")));
    // Removed between two calls.
    fs::remove_all(study);
    ASSERT_EQ(s.pacs->RegisterImages({a[2].string()}), 1u);
    EXPECT_TRUE(fs::exists(s.stored(sopOf(3))));
    // Within one call: the file that cannot be registered ends a run of index lines, and its
    // outcome comes after the objects before it; the folder is moved away then.
    std::vector<bool> outcome;
    const size_t n = s.pacs->RegisterImages({a[3].string(), (src / "junk.dcm").string(), a[4].string()},
                                            [&](size_t i, bool ok) {
                                                outcome.push_back(ok);
                                                if (i == 0) fs::rename(study, s.images / "moved2");
                                            });
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(outcome, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(fs::exists(s.stored(sopOf(5))));
    EXPECT_FALSE(fs::exists(s.images / "moved2" / kSeries / (sopOf(5) + ".dcm")));
    EXPECT_EQ(slurp(s.stored(sopOf(5))), slurp(a[4]));
    // Each object listed once.
    EXPECT_EQ(s.imageLines().size(), 5u);
}

// Another patient's object hard-linked or copied into a series folder, with its line appended to
// the series' image index: the series lists only its own objects (the viewer, the exports and the
// browser's image list read this listing), says what it left out, and a study about to open
// counts the index as damaged; a search, which reads no object, does not. The other patient's
// own listing is untouched.
TEST(Registration, AnotherPatientsObjectPutIntoASeriesFolderWithItsLineIsNotListedThere) {
    const std::string otherStudy = "1.2.826.0.1.3680043.9.7433.78", otherSeries = otherStudy + ".1",
                      otherSop = otherSeries + ".1";
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked" : "copied");
        Store s;
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(s.reg(makeCt(s.in, "a" + std::to_string(i), kStudy, kSeries, kSeries + "." + std::to_string(i))));
        ASSERT_TRUE(s.reg(makeCt(s.in, "b", otherStudy, otherSeries, otherSop, "Other^Patient", "OTHER-ID")));
        const fs::path intruder = s.stored(otherSop);
        if (linked) fs::create_hard_link(s.stored(otherSop, otherStudy, otherSeries), intruder);
        else fs::copy_file(s.stored(otherSop, otherStudy, otherSeries), intruder);
        std::ofstream(s.db / kStudy / kSeries / "Image.dir", std::ios::binary | std::ios::app)
            << slurp(s.db / otherStudy / otherSeries / "Image.dir");
        ASSERT_EQ(s.imageLines().size(), 4u);

        TpacsDatabaseClass& db = *s.pacs;
        EXPECT_EQ(db.DamagedSeriesIndexes({kStudy, otherStudy}), 0u);
        EXPECT_EQ(db.DamagedSeriesIndexes({kStudy, otherStudy}, true), 1u);
        EXPECT_EQ(db.DamagedSeriesIndexes({otherStudy}, true), 0u);
        ASSERT_TRUE(db.SetStudyInstanceUID(kStudy));
        ASSERT_TRUE(db.SetSeriesInstanceUID(kSeries));
        EXPECT_EQ(db.SeriesSOPUIDs, (std::vector<std::string>{kSeries + ".1", kSeries + ".2", kSeries + ".3"}));
        EXPECT_EQ(db.SeriesFiles.size(), 3u);
        const std::string notice = "not listed: the file of " + otherSop + " (study " + otherStudy + ", series " +
                                   otherSeries + ", object " + otherSop + ", patient ID OTHER-ID) in " +
                                   (s.images / kStudy / kSeries).string() +
                                   "/ holds another study's or series' object; run the database regenerator";
        EXPECT_EQ(db.ListNotices, std::vector<std::string>{notice});
        ASSERT_TRUE(db.GetStudyImageFiles());
        EXPECT_EQ(db.StudyFiles.size(), 3u);
        EXPECT_EQ(std::count(db.StudyFiles.begin(), db.StudyFiles.end(), otherSop + ".dcm"), 0);
        EXPECT_EQ(db.ListNotices, std::vector<std::string>{notice});
        // The other patient's series lists its object.
        ASSERT_TRUE(db.SetStudyInstanceUID(otherStudy));
        ASSERT_TRUE(db.SetSeriesInstanceUID(otherSeries));
        EXPECT_EQ(db.SeriesSOPUIDs, std::vector<std::string>{otherSop});
        EXPECT_TRUE(db.ListNotices.empty());
    }
}

// A listing reads an object's file once: later listings of the series and of its study, the look
// before a study opens, and a new index object (as a new process starts with) take what the file
// system says of the files. What is put at an object's place afterwards is read and left out: a
// copy written over the file (same size, its modification time set back) and another patient's
// object linked in its place. A record line whose numbers were changed vouches for nothing. The
// kernel's own count of the files opened (inotify) is the judge.
TEST(Registration, AListingReadsAnObjectsFileOnceAndAgainOnlyWhenItChanged) {
    const std::string otherStudy = "1.2.826.0.1.3680043.9.7433.78", otherSeries = otherStudy + ".1",
                      otherSop = otherSeries + ".2";
    Store s;
    std::vector<std::string> sops;
    for (int i = 1; i <= 3; ++i) {
        sops.push_back(kSeries + "." + std::to_string(i));
        ASSERT_TRUE(s.reg(makeCt(s.in, "a" + std::to_string(i), kStudy, kSeries, sops.back())));
    }
    // Names, IDs and UIDs as long as the series' own: its file is as long as theirs.
    ASSERT_TRUE(s.reg(makeCt(s.in, "b", otherStudy, otherSeries, otherSop, "Other^Pati", "PID2")));
    ASSERT_EQ(fs::file_size(s.stored(otherSop, otherStudy, otherSeries)), fs::file_size(s.stored(sops[1])));
    const fs::path folder = s.images / kStudy / kSeries;
    // The .dcm files opened in the series folder while `act` runs.
    auto opened = [&](const std::function<void()>& act) {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_OPEN), 0);
        act();
        std::set<std::string> names;
        alignas(inotify_event) char buf[16384];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len && fs::path(e->name).extension() == ".dcm") names.insert(fs::path(e->name).stem().string());
                p += sizeof(inotify_event) + e->len;
            }
        ::close(fd);
        return names;
    };
    // A file just written may be written again within the step of its times: it is trusted only
    // once its change time lies a little behind.
    auto settle = [&] {
        for (const fs::path& f : {s.stored(sops[0]), s.stored(sops[1]), s.stored(sops[2])})
            for (struct stat st {}; ::stat(f.c_str(), &st) == 0;) {
                const auto changed = std::chrono::system_clock::time_point(
                    std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec));
                if (std::chrono::system_clock::now() - changed > std::chrono::milliseconds(250)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
    };
    auto listSeries = [](TpacsDatabaseClass& db) {
        EXPECT_TRUE(db.SetStudyInstanceUID(kStudy));
        EXPECT_TRUE(db.SetSeriesInstanceUID(kSeries));
        return db.SeriesSOPUIDs;
    };
    auto everyListing = [&](TpacsDatabaseClass& db) {
        EXPECT_EQ(listSeries(db).size(), 3u);
        EXPECT_TRUE(db.GetStudyImageFiles());
        EXPECT_EQ(db.StudyFiles.size(), 3u);
        EXPECT_EQ(db.DamagedSeriesIndexes({kStudy}, true), 0u);
    };
    settle();
    EXPECT_EQ(opened([&] { everyListing(*s.pacs); }), std::set<std::string>(sops.begin(), sops.end()));
    EXPECT_EQ(opened([&] { everyListing(*s.pacs); }), std::set<std::string>{});
    {
        TpacsDatabaseClass fresh(s.db.string(), s.images.string());
        EXPECT_EQ(opened([&] { everyListing(fresh); }), std::set<std::string>{});
    }

    // Another patient's object written over the second object's file, its time set back.
    const auto mtime = fs::last_write_time(s.stored(sops[1]));
    {
        std::ofstream(s.stored(sops[1]), std::ios::binary | std::ios::trunc)
            << slurp(s.stored(otherSop, otherStudy, otherSeries));
    }
    fs::last_write_time(s.stored(sops[1]), mtime);
    // The third object's place: a link of another patient's object.
    fs::remove(s.stored(sops[2]));
    fs::create_hard_link(s.stored(otherSop, otherStudy, otherSeries), s.stored(sops[2]));
    auto listChanged = [&] {
        TpacsDatabaseClass fresh(s.db.string(), s.images.string());
        return opened([&] {
            EXPECT_EQ(listSeries(fresh), std::vector<std::string>{sops[0]});
            EXPECT_EQ(fresh.ListNotices.size(), 2u);
            EXPECT_EQ(fresh.DamagedSeriesIndexes({kStudy}, true), 1u);
        });
    };
    EXPECT_EQ(listChanged(), (std::set<std::string>{sops[1], sops[2]}));
    // The record's line of the second object made to name its file as it is now, its check left
    // as it was: still read, still left out.
    const fs::path record = s.db / kStudy / kSeries / kImageChecksName;
    std::string lines = slurp(record);
    struct stat now {};
    ASSERT_EQ(::stat(s.stored(sops[1]).c_str(), &now), 0);
    const size_t at = lines.find(sops[1] + "\t");
    ASSERT_NE(at, std::string::npos) << lines;
    const size_t checkAt = lines.find('\n', at) - 16;
    std::string forged = sops[1];
    for (const int64_t v : {int64_t(now.st_dev), int64_t(now.st_ino), int64_t(now.st_size),
                            int64_t(now.st_mtim.tv_sec * 1000000000LL + now.st_mtim.tv_nsec),
                            int64_t(now.st_ctim.tv_sec * 1000000000LL + now.st_ctim.tv_nsec)})
        forged += "\t" + std::to_string(v);
    lines.replace(at, checkAt - at, forged + "\t");
    std::ofstream(record, std::ios::binary | std::ios::trunc) << lines;
    EXPECT_EQ(listChanged(), (std::set<std::string>{sops[1], sops[2]}));
}

// Damage that a watch of the series folder does not hear of, once the series was listed in this
// process: another patient's object written over an object's file through a second name of that
// file in another folder, and the whole series folder moved away and another put at its path,
// holding that patient's object at an object's place. The next listing reads the file and leaves
// the object out.
TEST(Registration, DamageOutsideTheWatchedSeriesFolderIsStillSeen) {
    const std::string otherStudy = "1.2.826.0.1.3680043.9.7433.78", otherSeries = otherStudy + ".1",
                      otherSop = otherSeries + ".2";
    for (const bool throughLink : {true, false}) {
        SCOPED_TRACE(throughLink ? "written through another name" : "series folder replaced");
        Store s;
        const std::vector<std::string> sops{kSeries + ".1", kSeries + ".2"};
        for (size_t i = 0; i < sops.size(); ++i)
            ASSERT_TRUE(s.reg(makeCt(s.in, "a" + std::to_string(i), kStudy, kSeries, sops[i])));
        ASSERT_TRUE(s.reg(makeCt(s.in, "b", otherStudy, otherSeries, otherSop, "Other^Pati", "PID2")));
        const fs::path otherFile = s.stored(otherSop, otherStudy, otherSeries);
        ASSERT_EQ(fs::file_size(otherFile), fs::file_size(s.stored(sops[1])));
        const fs::path elsewhere = s.dir / "elsewhere.dcm", folder = s.images / kStudy / kSeries;
        if (throughLink) fs::create_hard_link(s.stored(sops[1]), elsewhere);
        TpacsDatabaseClass& db = *s.pacs;
        auto listed = [&] {
            EXPECT_TRUE(db.SetStudyInstanceUID(kStudy));
            EXPECT_TRUE(db.SetSeriesInstanceUID(kSeries));
            return db.SeriesSOPUIDs;
        };
        ASSERT_EQ(listed(), sops);
        ASSERT_EQ(listed(), sops);
        const auto mtime = fs::last_write_time(s.stored(sops[1]));
        if (throughLink) {
            std::ofstream(elsewhere, std::ios::binary | std::ios::trunc) << slurp(otherFile);
            fs::last_write_time(elsewhere, mtime);
        } else {
            const fs::path copy = s.images / kStudy / "copy";
            fs::copy(folder, copy);
            fs::copy_file(otherFile, copy / (sops[1] + ".dcm"), fs::copy_options::overwrite_existing);
            fs::last_write_time(copy / (sops[1] + ".dcm"), mtime);
            fs::rename(folder, s.images / kStudy / "away");
            fs::rename(copy, folder);
        }
        EXPECT_EQ(listed(), std::vector<std::string>{sops[0]});
        ASSERT_EQ(db.ListNotices.size(), 1u);
        EXPECT_NE(db.ListNotices[0].find("patient ID PID2"), std::string::npos) << db.ListNotices[0];
    }
}

// A study opened twice in one process, each open with an index object of its own as each viewer
// window has (its series and their own texts read from the index, then each series listed): the
// first open reads each object's file; the second opens none of them and looks at none but the
// first of the series (whose texts name the series), however many the series lists. strace,
// attached from outside, is the judge.
TEST(Registration, AStudyOpenedAgainLooksAtNoUnchangedObjectFile) {
    Store s;
    std::vector<std::string> sops;
    for (int i = 1; i <= 6; ++i) {
        sops.push_back(kSeries + "." + std::to_string(i));
        ASSERT_TRUE(s.reg(makeCt(s.in, "a" + std::to_string(i), kStudy, kSeries, sops.back())));
    }
    const fs::path log = s.dir / "trace.log";
    const std::string mark = (s.dir / "second-open").string();
    auto open = [&] {
        TpacsDatabaseClass db(s.db.string(), s.images.string());
        if (!db.SetStudyInstanceUID(kStudy)) return false;
        TarrStudyInfo studies{db.CurrentStudy};
        studies[0].Series.clear();
        if (!ReadStudySeriesFromIndex({}, db.DatabaseRoot, db.ImageRoot, studies, 0)) return false;
        return studies[0].Series.size() == 2 && db.SetSeriesInstanceUID(studies[0].Series[0].SeriesInstanceUID) &&
               db.SeriesSOPUIDs == sops;
    };
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        char c = 0;
        if (::read(go[0], &c, 1) != 1) _exit(3);
        if (!open()) _exit(4);
        ::access(mark.c_str(), F_OK);
        _exit(open() ? 0 : 5);
    }
    ::close(go[0]);
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        const std::string pid = std::to_string(child);
        ::execlp("strace", "strace", "-qq", "-f", "-e", "trace=%file", "-o", log.c_str(), "-p", pid.c_str(),
                 static_cast<char*>(nullptr));
        _exit(127);
    }
    // The child goes on once the tracer holds it.
    const fs::path status = "/proc/" + std::to_string(child) + "/status";
    bool traced = false;
    for (int i = 0; i < 1000 && !traced; ++i) {
        const std::string st = slurp(status);
        const size_t at = st.find("TracerPid:");
        traced = at != std::string::npos && std::stol(st.substr(at + 10)) != 0;
        if (!traced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(traced);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    int childStatus = -1, tracerStatus = -1;
    ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
    ASSERT_EQ(::waitpid(tracer, &tracerStatus, 0), tracer);
    ASSERT_TRUE(WIFEXITED(childStatus)) << childStatus;
    ASSERT_EQ(WEXITSTATUS(childStatus), 0);
    // The object files each open opened, and those it looked at otherwise (stat and the like).
    std::set<std::string> opened[2], looked[2];
    int part = -1;
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(mark) != std::string::npos) part = 1;
        else if (part < 0) part = 0;
        for (const std::string& sop : sops)
            if (line.find("\"" + sop + ".dcm\"") != std::string::npos || line.find("/" + sop + ".dcm\"") != std::string::npos)
                (line.find("open") != std::string::npos ? opened : looked)[part].insert(sop);
    }
    EXPECT_EQ(opened[0], std::set<std::string>(sops.begin(), sops.end()));
    EXPECT_EQ(opened[1], std::set<std::string>{});
    EXPECT_EQ(looked[1], std::set<std::string>{sops[0]});
}

// The check before an open answers for the objects the watch of their series folder knows to
// stand unchanged without a look at each; a file removed from the watched folder, or moved away
// from it, is still found missing and named, by the book's answer as by the index object's
// check (which waits for a writer moving it in, then counts the series).
TEST(Registration, TheCheckBeforeAnOpenFindsAFileGoneFromAWatchedSeries) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved away" : "removed");
        Store s;
        std::vector<std::string> sops;
        for (int i = 1; i <= 3; ++i) {
            sops.push_back(kSeries + "." + std::to_string(i));
            ASSERT_TRUE(s.reg(makeCt(s.in, "a" + std::to_string(i), kStudy, kSeries, sops.back())));
        }
        const fs::path folder = s.images / kStudy / kSeries;
        const std::string images = slurp(s.db / kStudy / kSeries / "Image.dir");
        TpacsDatabaseClass& db = *s.pacs;
        // Listed and checked once: the series folder is watched and its objects known there.
        EXPECT_EQ(db.DamagedSeriesIndexes({kStudy}, true), 0u);
        EXPECT_EQ(db.DamagedSeriesIndexes({kStudy}, true), 0u);
        ObjectPlaceBook book;
        auto without = [&] {
            ObjectPlaceBook::Listing places = book.listing({}, s.images.string(), kStudy, kSeries);
            for (const std::string& sop : sops) EXPECT_EQ(places.otherObjectAt(sop), "");
            ObjectPlaceBook::Listing again = book.listing({}, s.images.string(), kStudy, kSeries);
            std::vector<std::string> known;
            for (const std::string& sop : sops)
                if (again.knownThere(sop)) known.push_back(sop);
            return std::pair(known, ListedObjectsWithoutFile(images, folder, std::chrono::milliseconds(0),
                                                             [&](const std::string& sop) { return again.knownThere(sop); }));
        };
        EXPECT_EQ(without(), std::pair(sops, std::vector<std::string>{}));
        if (moved) fs::rename(s.stored(sops[1]), s.dir / "away.dcm");
        else fs::remove(s.stored(sops[1]));
        const auto [known, missing] = without();
        EXPECT_EQ(missing, std::vector<std::string>{sops[1]});
        EXPECT_EQ(std::count(known.begin(), known.end(), sops[1]), 0);
        EXPECT_EQ(db.DamagedSeriesIndexes({kStudy}, true), 1u);
        EXPECT_EQ(db.DamagedSeriesIndexes({kStudy}), 1u);
    }
}

// A series' own description comes from its first listed object that is its own: a cut file,
// another series' object put into its folder with its line first, and so is another study's object
// that names the same series UID (a device that reuses them) are passed over, an object
// written anew is read again, and a series none of whose objects can be read has none (its 8-bit
// text then stands for it). The index lists and the series record read the same.
TEST(Registration, ASeriesOwnTextsComeFromItsFirstReadableObjectOfItsOwn) {
    const std::string chest = "\xB3\xE0\xE3\xD4\xDD\xD0\xEF \xDA\xDB\xD5\xE2\xDA\xD0";  // ISO 8859-5
    const std::string otherStudy = "1.2.826.0.1.3680043.9.7433.79", otherSeries = otherStudy + ".1";
    enum class Damage { None, FirstCut, OtherObjectFirst, OtherStudysObjectOfTheSeriesUidFirst, NoneReadable, Rewritten };
    const struct {
        Damage damage;
        std::string own;  // the series' own description afterwards
    } cases[] = {
        {Damage::None, "Грудная клетка"},
        {Damage::FirstCut, "Грудная клетка"},
        {Damage::OtherObjectFirst, "Грудная клетка"},
        {Damage::OtherStudysObjectOfTheSeriesUidFirst, "Грудная клетка"},
        {Damage::NoneReadable, ""},
        {Damage::Rewritten, "Голова"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.damage));
        Store s;
        for (int i = 1; i <= 2; ++i) {
            const fs::path f = makeCt(s.in, "a" + std::to_string(i), kStudy, kSeries, kSeries + "." + std::to_string(i));
            run({"dcmodify", "-nb", "-i", "(0008,0005)=ISO_IR 144", "-m", "(0008,103e)=" + chest, f.string()});
            ASSERT_TRUE(s.reg(f));
        }
        const fs::path first = s.stored(kSeries + ".1");
        if (c.damage == Damage::FirstCut) fs::resize_file(first, 200);
        if (c.damage == Damage::OtherObjectFirst) {
            const std::string otherSop = otherSeries + ".1";
            ASSERT_TRUE(s.reg(makeCt(s.in, "b", otherStudy, otherSeries, otherSop, "Other^Patient", "OTHER-ID")));
            fs::create_hard_link(s.stored(otherSop, otherStudy, otherSeries), s.stored(otherSop));
            // Its line first, as the list reads them.
            const fs::path index = s.db / kStudy / kSeries / "Image.dir";
            const std::string own = slurp(index);
            std::ofstream(index, std::ios::binary | std::ios::trunc)
                << slurp(s.db / otherStudy / otherSeries / "Image.dir") << own;
        }
        if (c.damage == Damage::OtherStudysObjectOfTheSeriesUidFirst) {
            const std::string otherSop = kSeries + ".9";
            ASSERT_TRUE(s.reg(makeCt(s.in, "c", otherStudy, kSeries, otherSop, "Other^Patient", "OTHER-ID")));
            fs::create_hard_link(s.stored(otherSop, otherStudy, kSeries), s.stored(otherSop));
            const fs::path index = s.db / kStudy / kSeries / "Image.dir";
            const std::string own = slurp(index);
            std::ofstream(index, std::ios::binary | std::ios::trunc) << slurp(s.db / otherStudy / kSeries / "Image.dir") << own;
        }
        if (c.damage == Damage::NoneReadable)
            for (int i = 1; i <= 2; ++i) fs::resize_file(s.stored(kSeries + "." + std::to_string(i)), 200);
        TpacsDatabaseClass& db = *s.pacs;
        auto listed = [&] {
            EXPECT_TRUE(db.SetStudyInstanceUID(kStudy));
            EXPECT_TRUE(db.SetSeriesInstanceUID(kSeries));
            TarrStudyInfo studies(2);
            studies[0].StudyInstanceUID = kStudy;
            EXPECT_TRUE(ReadStudySeriesFromIndex(nullptr, s.db.string(), s.images.string(), studies, 0));
            EXPECT_EQ(studies[0].Series.at(0).Own, db.CurrentSeries.Own);
            return db.CurrentSeries.Own.SeriesDescription;
        };
        if (c.damage == Damage::Rewritten) {
            EXPECT_EQ(listed(), "Грудная клетка");
            for (int i = 1; i <= 2; ++i)
                run({"dcmodify", "-nb", "-m", "(0008,103e)=\xB3\xDE\xDB\xDE\xD2\xD0",
                     s.stored(kSeries + "." + std::to_string(i)).string()});
        }
        EXPECT_EQ(listed(), c.own);
        // The index keeps its 8-bit text, which a series without an own one shows.
        EXPECT_EQ(db.CurrentSeries.SeriesDescription, "??????? ??????");
        EXPECT_EQ(SeriesTextShown(db.CurrentSeries.Own.SeriesDescription, db.CurrentSeries.SeriesDescription),
                  c.own.empty() ? "??????? ??????" : c.own);
    }
}
