#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "core/header/header_class.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

const fs::path kSamples = varkon::testing::pydicomTestFiles();

class Header : public ::testing::Test {
protected:
    void SetUp() override {
        SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
        SetShortDateFormat("dd.MM.yyyy");
    }
    varkon::testing::TempDir dir{"header"};
};

struct Obj {
    std::string patientId, patientName, studyUid, seriesUid, sopUid, modality;
    int seriesNumber, instance;
};

// One small CT-like object made with dump2dcm.
void makeObject(const fs::path& file, const Obj& o, const std::string& charset = "") {
    std::ostringstream d;
    if (!charset.empty()) d << "(0008,0005) CS [" << charset << "]\n";
    d << "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
      << "(0008,0018) UI [" << o.sopUid << "]\n(0008,0020) DA [20071231]\n(0008,0021) DA [20071230]\n"
      << "(0008,0030) TM [101010]\n(0008,0050) SH [ACC" << o.patientId << "]\n(0008,0060) CS [" << o.modality << "]\n"
      << "(0008,0064) CS [WSD]\n(0008,0090) PN [Ref^Doc]\n(0008,1030) LO [Study of " << o.patientId << "]\n"
      << "(0008,103e) LO [Series " << o.seriesNumber << "]\n(0010,0010) PN [" << o.patientName << "]\n"
      << "(0010,0020) LO [" << o.patientId << "]\n(0010,0030) DA [19700102]\n(0010,0040) CS [F]\n"
      << "(0018,0015) CS [HEAD]\n(0020,000d) UI [" << o.studyUid << "]\n(0020,000e) UI [" << o.seriesUid << "]\n"
      << "(0020,0010) SH [S1]\n(0020,0011) IS [" << o.seriesNumber << "]\n(0020,0013) IS [" << o.instance << "]\n"
      << "(0020,1041) DS [12.5]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
      << "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB 01\\02\\03\\04\n";
    std::ofstream(file.string() + ".dump") << d.str();
    auto r = zfix::run({"dump2dcm", "+te", file.string() + ".dump", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::remove(file.string() + ".dump");
}

}  // namespace

TEST_F(Header, FileHeaderFillsTheThreeRecords) {
    THeaderClass h;
    const std::string ct = (kSamples / "CT_small.dcm").string();
    TStudyInfo raw;
    ASSERT_TRUE(h.ReadFileHeader(ct, raw, true));
    ASSERT_EQ(raw.Series.size(), 1u);
    ASSERT_EQ(raw.Series[0].Images.size(), 1u);
    // Raw values are what the index files: the name keeps its "^" (the image header reader shows
    // it as a blank), and the study date is the file's Study Date, not the image date that the
    // reader lets stand in for it.
    EXPECT_EQ(raw.PatientName, "CompressedSamples^CT1");
    EXPECT_EQ(raw.Series[0].Images[0].ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    EXPECT_EQ(raw.PatientID, "1CT1");
    EXPECT_EQ(raw.StudyDate, "20040119");
    EXPECT_EQ(raw.Series[0].Images[0].ContentDate, "19970430");
    EXPECT_EQ(raw.ModalitiesInStudy, "CT");
    EXPECT_EQ(raw.StudyInstanceUID, "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322");
    EXPECT_FALSE(raw.Local);
    const TImageInfo& im = raw.Series[0].Images[0];
    EXPECT_EQ(im.FileName, ct);
    EXPECT_EQ(im.SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_FALSE(im.Compressed);
    EXPECT_EQ(raw.Series[0].Modality, "CT");
    EXPECT_FALSE(im.ImagePositionPatient.empty());
    TStudyInfo local;
    ASSERT_TRUE(h.ReadFileHeader(ct, local, false));
    EXPECT_EQ(local.StudyDate, "19.01.2004");
    EXPECT_EQ(local.Series[0].SeriesDate, "19970430");  // as stored

    // A JPEG lossless copy counts as compressed; an SR is read too.
    auto r = zfix::run({"dcmcjpeg", ct, (dir / "ct_jpeg.dcm").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TStudyInfo jpeg;
    ASSERT_TRUE(h.ReadFileHeader((dir / "ct_jpeg.dcm").string(), jpeg, true));
    EXPECT_TRUE(jpeg.Series[0].Images[0].Compressed);
    TStudyInfo sr;
    EXPECT_TRUE(h.ReadFileHeader((kSamples / "test-SR.dcm").string(), sr, true));
    EXPECT_EQ(sr.Series[0].Images[0].SOPClassUID.rfind("1.2.840.10008.5.1.4.1.1.88", 0), 0u);

    // Not a DICOM file: false and the record as it was.
    std::ofstream(dir / "text.txt") << "hello";
    TStudyInfo keep;
    keep.PatientName = "kept";
    EXPECT_FALSE(h.ReadFileHeader((dir / "text.txt").string(), keep, true));
    EXPECT_EQ(keep.PatientName, "kept");
    EXPECT_TRUE(keep.Series.empty());
}

TEST_F(Header, SeriesAndImageHeadersThroughTheLibrary) {
    THeaderClass h;
    ASSERT_EQ(h.BoundZondraEntries(), 31);
    makeObject(dir / "o.dcm", {"P1", "Doe^Jane", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1", "CT", 4, 7});
    TSeriesInfo s;
    ASSERT_TRUE(h.ReadSeriesHeader((dir / "o.dcm").string(), s));
    EXPECT_EQ(s.SeriesDate, "30.12.2007");
    EXPECT_EQ(s.SeriesDescription, "Series 4");
    EXPECT_EQ(s.SeriesInstanceUID, "1.2.3.1.1");
    EXPECT_EQ(s.SeriesNumber, "4");
    EXPECT_EQ(s.BodyPartExamined, "HEAD");
    TImageInfo i;
    ASSERT_TRUE(h.ReadImageHeader((dir / "o.dcm").string(), i));
    EXPECT_EQ(i.SOPInstanceUID, "1.2.3.1.1.1");
    EXPECT_EQ(i.InstanceNumber, "7");
    EXPECT_EQ(i.SliceLocation, "12.5");
    EXPECT_FALSE(i.Compressed);
    // Compressed follows the same table as the file reader: the JPEG lossless processes count,
    // baseline does not.
    for (const auto& [option, compressed] : {std::pair<std::string, bool>{"+el", true}, {"+e1", true}, {"+eb", false}}) {
        SCOPED_TRACE(option);
        auto r = zfix::run({"dcmcjpeg", option, (dir / "o.dcm").string(), (dir / "oj.dcm").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        TImageInfo j;
        ASSERT_TRUE(h.ReadImageHeader((dir / "oj.dcm").string(), j));
        EXPECT_EQ(j.Compressed, compressed);
    }
    TSeriesInfo untouched;
    untouched.SeriesNumber = "kept";
    EXPECT_FALSE(h.ReadSeriesHeader((dir / "none.dcm").string(), untouched));
    EXPECT_EQ(untouched.SeriesNumber, "kept");

    // Without the library: failure, nothing called.
    SetLibraryFolder((dir / "nolib").string());
    TdcmBaseClass none;
    EXPECT_EQ(none.BoundZondraEntries(), 0);
}

// Each record of a disc's directory is read in the set it declares, as is each file read by
// itself: the list shows the names as the objects spell them, and a letter the 8-bit list lacks
// is "?" rather than a wrong letter.
TEST_F(Header, DicomDirRecordsReadInTheirOwnCharacterSet) {
    const fs::path media = dir / "media";
    fs::create_directories(media / "DATA");
    const struct {
        const char* charset;
        std::string name, listed;
    } patients[] = {
        {"ISO_IR 100", "M\xFCller^J\xFCrgen", "M\xFCller, J\xFCrgen"},
        {"ISO_IR 192", "Gro\xC3\x9F^\xC3\x96skar", "Gro\xDF, \xD6skar"},
        {"ISO_IR 192", "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois", "Gon\xE7" "alves, Fran\xE7ois"},
        {"ISO_IR 192", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80", "??????, ????"},
        {"ISO_IR 6", "Smith^John", "Smith, John"},
    };
    int k = 0;
    for (const auto& p : patients) {
        ++k;
        const std::string n = std::to_string(k);
        makeObject(media / "DATA" / ("IM" + n), {"P" + n, p.name, "1.2.4." + n, "1.2.4." + n + ".1", "1.2.4." + n + ".1.1", "OT", 1, 1},
                   p.charset);
    }
    auto r = varkon::platform::runProcess({"dcmmkdir", "+r", "DATA"}, std::chrono::seconds(60), {}, {}, media.string());
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    THeaderClass h;
    // Each file read by itself: the raw name (with its "^") the index files.
    k = 0;
    for (const auto& p : patients) {
        TStudyInfo raw;
        ASSERT_TRUE(h.ReadFileHeader((media / "DATA" / ("IM" + std::to_string(++k))).string(), raw, true));
        std::string expected = p.listed;
        expected.replace(expected.find(", "), 2, "^");
        EXPECT_EQ(raw.PatientName, expected) << p.charset;
    }
    TarrStudyInfo st;
    ASSERT_TRUE(h.ReadDicomDir((media / "DICOMDIR").string(), st));
    std::map<std::string, std::string> names;
    for (const auto& s : st)
        if (!s.PatientID.empty()) names[s.PatientID] = s.PatientName;
    ASSERT_EQ(names.size(), std::size(patients));
    for (size_t i = 0; i < std::size(patients); ++i)
        EXPECT_EQ(names["P" + std::to_string(i + 1)], patients[i].listed) << patients[i].charset;
}

// A disc's series records that carry their description and protocol in their own set (a medium
// made by pydicom): the series' own texts have every letter.
TEST_F(Header, DicomDirSeriesRecordsKeepTheirOwnLetters) {
    const fs::path media = dir / "media";
    const struct {
        const char* charset;
        std::string text;  // the series' description and protocol, as a person reads them
    } series[] = {
        {"ISO_IR 144", "Грудная клетка"},
        {"ISO_IR 192", "胸部 𠮷"},
        {"\\ISO 2022 IR 149", "흉부 CT"},
    };
    // Each series in a study of its own, its object and its records in its set: python3 -c script
    // <media folder> <sample> (<charset> <text>)...
    const char* script =
        "import sys, pydicom\n"
        "from pydicom.fileset import FileSet\n"
        "fs = FileSet()\n"
        "args = sys.argv[3:]\n"
        "for i in range(0, len(args), 2):\n"
        "    n = str(i // 2 + 1)\n"
        "    ds = pydicom.dcmread(sys.argv[2])\n"
        "    cs = args[i].split('\\\\')\n"
        "    ds.SpecificCharacterSet = cs if len(cs) > 1 else cs[0]\n"
        "    ds.PatientID = 'P' + n\n"
        "    ds.StudyInstanceUID = '1.2.5.' + n\n"
        "    ds.SeriesInstanceUID = '1.2.5.' + n + '.1'\n"
        "    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = '1.2.5.' + n + '.1.1'\n"
        "    rec = fs.add(ds).node.parent._record\n"
        "    rec.SpecificCharacterSet = ds.SpecificCharacterSet\n"
        "    rec.SeriesDescription = rec.ProtocolName = args[i + 1]\n"
        "fs.write(sys.argv[1])\n";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script, media.string(),
                                  (varkon::testing::pydicomTestFiles() / "CT_small.dcm").string()};
    for (const auto& s : series) argv.insert(argv.end(), {s.charset, s.text});
    const auto r = varkon::platform::runProcess(argv, std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    THeaderClass h;
    TarrStudyInfo st;
    ASSERT_TRUE(h.ReadDicomDir((media / "DICOMDIR").string(), st));
    for (size_t i = 0; i < std::size(series); ++i) {
        SCOPED_TRACE(series[i].charset);
        const TStudyInfo* s = nullptr;
        for (const auto& x : st)
            if (x.StudyInstanceUID == "1.2.5." + std::to_string(i + 1)) s = &x;
        ASSERT_TRUE(s && s->Series.size() == 1u);
        EXPECT_EQ(s->Series[0].Own.SeriesDescription, series[i].text);
        EXPECT_EQ(s->Series[0].Own.ProtocolName, series[i].text);
    }
}

TEST_F(Header, DicomDirMadeByDcmmkdir) {
    const fs::path media = dir / "media";
    fs::create_directories(media / "DATA");
    // Patient P1 with two studies (one with two series), patient P2 with one.
    const Obj objects[] = {
        {"P1", "Doe^Jane", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1", "CT", 1, 1},
        {"P1", "Doe^Jane", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.2", "CT", 1, 2},
        {"P1", "Doe^Jane", "1.2.3.1", "1.2.3.1.2", "1.2.3.1.2.1", "MR", 2, 1},
        {"P1", "Doe^Jane", "1.2.3.2", "1.2.3.2.1", "1.2.3.2.1.1", "US", 1, 1},
        {"P2", "Roe^Rick", "1.2.3.3", "1.2.3.3.1", "1.2.3.3.1.1", "OT", 3, 9},
    };
    int k = 0;
    for (const Obj& o : objects) makeObject(media / "DATA" / ("IM" + std::to_string(++k)), o);
    auto r = varkon::platform::runProcess({"dcmmkdir", "+r", "DATA"}, std::chrono::seconds(60), {}, {}, media.string());
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const std::string dicomdir = (media / "DICOMDIR").string();

    THeaderClass h;
    TarrStudyInfo st;
    ASSERT_TRUE(h.ReadDicomDir(dicomdir, st));
    ASSERT_EQ(st.size(), 4u);  // three studies and the open slot
    EXPECT_TRUE(IsEmptyRecord(st[3]));
    auto byUid = [&](const std::string& uid) -> const TStudyInfo& {
        for (const auto& s : st)
            if (s.StudyInstanceUID == uid) return s;
        ADD_FAILURE() << "no study " << uid;
        return st[3];
    };
    for (int s = 0; s < 3; ++s) EXPECT_EQ(st[s].Source, "Filesystem");
    const TStudyInfo& a = byUid("1.2.3.1");
    const TStudyInfo& b = byUid("1.2.3.2");
    const TStudyInfo& c = byUid("1.2.3.3");
    EXPECT_EQ(a.PatientName, "Doe, Jane");
    EXPECT_EQ(b.PatientName, "Doe, Jane");  // carried over from the patient record
    EXPECT_EQ(b.PatientID, "P1");
    EXPECT_EQ(c.PatientName, "Roe, Rick");
    EXPECT_EQ(a.StudyDate, "31.12.2007");
    ASSERT_EQ(a.Series.size(), 2u);
    std::set<std::string> modalities{a.Series[0].Modality, a.Series[1].Modality};
    EXPECT_EQ(modalities, (std::set<std::string>{"CT", "MR"}));
    EXPECT_EQ(a.ModalitiesInStudy, a.Series[1].Modality);  // the last series wins
    ASSERT_EQ(b.Series.size(), 1u);  // the second study starts its own series
    EXPECT_EQ(b.Series[0].SeriesInstanceUID, "1.2.3.2.1");
    ASSERT_EQ(c.Series.size(), 1u);
    EXPECT_EQ(c.Series[0].Images[0].InstanceNumber, "9");
    std::set<std::string> sops;
    for (const auto& s : st)
        for (const auto& se : s.Series)
            for (const auto& im : se.Images) {
                EXPECT_TRUE(fs::exists(im.FileName)) << im.FileName;
                EXPECT_EQ(im.FileName.rfind((media / "DATA").string() + "/", 0), 0u);
                sops.insert(im.SOPInstanceUID);
            }
    EXPECT_EQ(sops.size(), 5u);

    // A hostile media: a file ID that climbs out of the media folder gives no file name, and a
    // record whose parent is missing is passed over with what follows it.
    std::string bytes = zfix::readAll(dicomdir);
    const size_t at = bytes.find("DATA\\IM1");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 8, "..\\..\\IM");  // same length
    std::ofstream(dir / "DICOMDIR_BAD", std::ios::binary) << bytes;
    TarrStudyInfo bad;
    ASSERT_TRUE(h.ReadDicomDir((dir / "DICOMDIR_BAD").string(), bad));
    for (const auto& s : bad)
        for (const auto& se : s.Series)
            for (const auto& im : se.Images) EXPECT_EQ(im.FileName.find(".."), std::string::npos);

    std::string orphan = zfix::readAll(dicomdir);
    orphan.replace(orphan.find("STUDY "), 6, "FOOBAR");
    std::ofstream(dir / "DICOMDIR_ORPHAN", std::ios::binary) << orphan;
    TarrStudyInfo o;
    ASSERT_TRUE(h.ReadDicomDir((dir / "DICOMDIR_ORPHAN").string(), o));
    // The study whose record lost its type is gone with its series; the other two are intact.
    std::set<std::string> uids;
    for (const auto& s : o)
        if (!s.StudyInstanceUID.empty()) {
            uids.insert(s.StudyInstanceUID);
            EXPECT_FALSE(s.Series.empty());
            for (const auto& se : s.Series) EXPECT_EQ(se.SeriesInstanceUID.rfind(s.StudyInstanceUID + ".", 0), 0u);
        }
    EXPECT_EQ(uids.size(), 2u);

    // Unreadable: nothing changes.
    TarrStudyInfo kept{TStudyInfo{}};
    kept[0].PatientID = "kept";
    EXPECT_FALSE(h.ReadDicomDir((dir / "missing").string(), kept));
    EXPECT_EQ(kept[0].PatientID, "kept");
}

TEST_F(Header, IsDicomFileChecksInProcess) {
    std::string ct = zfix::readAll((kSamples / "CT_small.dcm").string());
    std::ofstream(dir / "cut_meta.dcm", std::ios::binary) << ct.substr(0, 150);
    std::ofstream(dir / "empty.dcm", std::ios::binary);
    std::ofstream(dir / "preamble_only.dcm", std::ios::binary) << std::string(128, '\0') << "DICM";
    std::string badVr = ct;
    badVr[132 + 4] = '\x01';
    std::ofstream(dir / "bad_vr.dcm", std::ios::binary) << badVr;
    struct C {
        std::string file;
        bool dicom;
    };
    for (const C& c : {C{(kSamples / "CT_small.dcm").string(), true}, C{(kSamples / "ExplVR_BigEnd.dcm").string(), true},
                       C{(kSamples / "no_meta.dcm").string(), false}, C{(kSamples / "ExplVR_LitEndNoMeta.dcm").string(), false},
                       C{(dir / "cut_meta.dcm").string(), false}, C{(dir / "empty.dcm").string(), false},
                       C{(dir / "preamble_only.dcm").string(), false}, C{(dir / "bad_vr.dcm").string(), false},
                       C{(dir / "missing.dcm").string(), false}})
        EXPECT_EQ(THeaderClass::IsDicomFile(c.file), c.dicom) << c.file;
}
