// The index must read the same whichever writer filed an object: the workstation's registration,
// the registration library's regimage and the storage server's filing of a received object are
// given the same files, and their ZelkStudy.dir, Series.dir and Image.dir lines are compared
// field by field, and against the cleaning of the index format applied to the raw values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/binding/dcm_base.h"
#include "index/index_files.h"
#include "core/localdb/pacs_database.h"
#include "dorrit/lib/received_object.h"
#include "dorrit/lib/registration.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "zondra/server/filing.h"
#include "zondra/zondra_exports.h"

using namespace varkon::core;
using varkon::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// One object per row: attributes set to the given Latin-1 text, or left out with "<absent>".
struct Row {
    // Also names the file and tags the failure traces. It must be digits without a leading zero,
    // since it is glued to the last UID component: id "1" gives a study UID ending in ".81", its
    // series ".81.1" and its object ".81.1.1".
    const char* id;  // appended to the UIDs
    const char* patientId;
    const char* patientName;
    const char* accession;
    const char* studyDate;
    const char* seriesNumber;
    const char* description;
    // Study line fields 4, 6, 8, 2 and 10, and Series.dir field 1, as the index must hold them.
    const char* wantId;
    const char* wantName;
    const char* wantAccession;
    const char* wantDate;
    const char* wantDescription;
    // Zero-filled to ten digits, so "3" becomes "0000000003", but an absent or empty number stays
    // empty and does not turn into zeros.
    const char* wantSeriesNumber;
};

// Each row covers different cleaning cases. Commas and ampersands become carets ("1,2&3" gives
// "1^2^3"), CR, LF and the byte 0xA7 vanish, and outer blanks are trimmed. Dropping 0xA7 in row 3
// leaves the two blanks around it, hence the double space. Row 3 leaves attributes out while row 4
// has them present but empty or blank; both must end as empty fields. The position of a row
// matters, because the final checks match study line i with row i.
const Row kRows[] = {
    {"1", "AB_12.3#x(7)", "Alpha^Beta", "ACC7", "20260102", "3", "Head, neck & more",
     "AB_12.3#x(7)", "Alpha^Beta", "ACC7", "20260102", "Head^ neck ^ more", "0000000003"},
    {"2", "1,2&3", "Line\rBreak,Name", "A,B&C", "20260103", "12", "Abdomen^Pelvis",
     "1^2^3", "LineBreak^Name", "A^B^C", "20260103", "Abdomen^Pelvis", "0000000012"},
    {"3", "<absent>", "M\xfcller^J\xfcrgen", "<absent>", "<absent>", "<absent>", "the date after \xa7 01.01.2026",
     "", "M\xfcller^J\xfcrgen", "", "", "the date after  01.01.2026", ""},
    {"4", "", " Padded^Name ", "  ", "", "", "x\r\n,y",
     "", "Padded^Name", "", "", "x^y", ""},
};

// Writes the rows as small CT files through pydicom (Latin-1, explicit VR little endian).
void makeFiles(const fs::path& dir) {
    std::ostringstream py;
    py << "import pydicom, sys\nfrom pydicom.dataset import Dataset, FileMetaDataset\n"
          "from pydicom.uid import ExplicitVRLittleEndian\n"
          "def make(path, uid, vals):\n"
          "    ds = Dataset()\n"
          "    ds.SpecificCharacterSet = 'ISO_IR 100'\n"
          "    ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.2'\n"
          "    ds.StudyInstanceUID = uid\n    ds.SeriesInstanceUID = uid + '.1'\n    ds.SOPInstanceUID = uid + '.1.1'\n"
          "    ds.Modality = 'CT'\n    ds.ImageType = ['ORIGINAL', 'PRIMARY', 'AXIAL']\n"
          "    ds.SeriesDate = '20260103'\n    ds.StudyTime = '101112'\n    ds.InstanceNumber = '17'\n"
          "    ds.ImagePositionPatient = ['-100', '-100', '-12.5']\n    ds.ImageOrientationPatient = ['1','0','0','0','1','0']\n"
          "    for kw, vr, v in vals:\n"
          "        if v is not None: ds.add_new(pydicom.datadict.tag_for_keyword(kw), vr, v.encode('latin-1'))\n"
          "    ds.SamplesPerPixel = 1\n    ds.PhotometricInterpretation = 'MONOCHROME2'\n"
          "    ds.Rows = 2\n    ds.Columns = 2\n    ds.BitsAllocated = 8\n    ds.BitsStored = 8\n    ds.HighBit = 7\n"
          "    ds.PixelRepresentation = 0\n    ds.PixelData = bytes([0, 64, 128, 255])\n"
          "    m = FileMetaDataset()\n    m.MediaStorageSOPClassUID = ds.SOPClassUID\n"
          "    m.MediaStorageSOPInstanceUID = ds.SOPInstanceUID\n    m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
          "    ds.file_meta = m\n    ds.is_little_endian = True\n    ds.is_implicit_VR = False\n"
          "    ds.save_as(path, write_like_original=False)\n";
    // Turns a value into a Python literal. "<absent>" becomes None, which the script skips, so the
    // attribute is missing; an empty string becomes '' and is written as an empty element. Every
    // byte is escaped, so quotes, backslashes and line breaks can't end the literal early. The
    // script's encode('latin-1') then turns each character back into the same single byte.
    auto lit = [](const char* v) {
        if (std::string(v) == "<absent>") return std::string("None");
        std::string out = "'";
        // Reading the bytes as unsigned keeps 0xFC as "\xfc"; a negative char would be widened and
        // printed with extra leading f digits.
        for (const unsigned char c : std::string(v)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
        return out + "'";
    };
    for (const Row& r : kRows) {
        // One make() call per row; the target folder is not written into the script but comes in
        // as its first argument.
        py << "make(sys.argv[1] + '/" << r.id << ".dcm', '1.2.826.0.1.3680043.9.7433.8" << r.id << "', ["
           << "('PatientID', 'LO', " << lit(r.patientId) << "), ('PatientName', 'PN', " << lit(r.patientName)
           << "), ('AccessionNumber', 'SH', " << lit(r.accession) << "), ('StudyDate', 'DA', " << lit(r.studyDate)
           << "), ('SeriesNumber', 'IS', " << lit(r.seriesNumber) << "), ('StudyDescription', 'LO', "
           << lit(r.description) << ")])\n";
    }
    const fs::path script = dir / "make.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python is started on it.
    std::ofstream(script) << py.str();
    const auto r = varkon::platform::runProcess({"/usr/bin/python3", script.string(), dir.string()},
                                                std::chrono::seconds(60));
    // A failed ASSERT only leaves this function, so the caller has to check for it. The message
    // carries the script's error output.
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> l;
    ReadIndexFile(p, l);
    return l;
}

// Lines are paired by position, so the same lines in another order count as a difference. The
// counts are asserted before indexing; a mismatch ends only this call, and the remaining files are
// still compared. Field numbers in the message start at 1.
void expectSameLines(const std::string& what, const std::vector<std::string>& a, const std::vector<std::string>& b) {
    SCOPED_TRACE(what);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const auto fa = SplitIndexFields(a[i]), fb = SplitIndexFields(b[i]);
        ASSERT_EQ(fa.size(), fb.size()) << a[i] << "\n" << b[i];
        for (size_t k = 0; k < fa.size(); ++k) EXPECT_EQ(fa[k], fb[k]) << "field " << k + 1 << " of\n" << a[i] << "\n" << b[i];
    }
}

}  // namespace

TEST(WritersAgree, RegistrationRegimageAndServerFilingWriteTheSameIndexLines) {
    TempDir dir("fix-writers");
    SetLibraryFolder(VARKON_BINARY_DIR "/dist");
    const fs::path in = dir / "in", ws = dir / "ws", srv = dir / "srv", host = dir / "host";
    fs::create_directories(in);
    fs::create_directories(ws / "images");
    fs::create_directories(host / "box");
    // Without this wrapper the test would carry on without its input files after a failure inside
    // makeFiles.
    ASSERT_NO_FATAL_FAILURE(makeFiles(in));
    TpacsDatabaseClass pacs((ws / "db").string(), (ws / "images").string());
    pacs.WriteRetryWaitMs = 1;
    varkon::dorrit::ResetRegistrationState();
    varkon::dorrit::RegistrationSetup setup;
    setup.HostFolder = host.string() + "/";
    // Stands in for the real notification: it sends nothing and reports success.
    setup.Notify = [](const std::string&) { return true; };

    // All three writers file a row before the next one starts, so their indexes grow in the same
    // order and can be compared line by line.
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        const fs::path file = in / (std::string(row.id) + ".dcm");
        // The workstation registers the file.
        pacs.FileToRegister = file.string();
        ASSERT_TRUE(pacs.RegisterImage());

        // regimage files it as the store server hands it over after its move into the box.
        auto texts = varkon::dorrit::ReadIndexTexts(file.string(), {});
        ASSERT_TRUE(texts);
        const fs::path boxed = host / "box" / Text(*texts, kTextStudyInstanceUid) / Text(*texts, kTextSeriesInstanceUid) /
                               (Text(*texts, kTextSopInstanceUid) + ".dcm");
        fs::create_directories(boxed.parent_path());
        fs::copy_file(file, boxed);
        // The texts were read from the input file, so the file name has to be pointed at the copy
        // in the box before registering.
        Text(*texts, kTextFileName) = boxed.string();
        ASSERT_TRUE(varkon::dorrit::RegisterImage36(*texts, setup));

        // The server's own filing of what it received: the data set of the file.
        const fs::path stored = srv / "images" / (std::string(row.id) + ".dcm");
        fs::create_directories(stored.parent_path());
        fs::copy_file(file, stored);
        TList* meta = TList_New();
        TList* data = TList_New();
        uint8_t explicitVR = 0;
        ASSERT_TRUE(DICOMFile(stored.c_str(), meta, data, &explicitVR));
        // The result is kept and asserted only after both lists are released, because a failing
        // ASSERT returns at once and would skip the cleanup.
        const bool filed = varkon::zondra::FileReceivedObject(stored.string(), (srv / "db").string(), data);
        ClearTags(meta);
        ClearTags(data);
        TList_Free(meta);
        TList_Free(data);
        ASSERT_TRUE(filed);
    }
    const fs::path roots[] = {ws / "db", host / "Database", srv / "db"};
    const char* names[] = {"registration", "regimage", "server filing"};
    // Starts at 1 because the workstation's index is the reference; two comparisons against it
    // cover all three writers.
    for (int w = 1; w < 3; ++w) {
        const std::string pair = std::string(names[0]) + " / " + names[w];
        expectSameLines(pair + " ZelkStudy.dir", lines(roots[0] / "ZelkStudy.dir"), lines(roots[w] / "ZelkStudy.dir"));
        for (const Row& row : kRows) {
            const std::string study = std::string("1.2.826.0.1.3680043.9.7433.8") + row.id, series = study + ".1";
            expectSameLines(pair + " Series.dir " + row.id, lines(roots[0] / study / "Series.dir"),
                            lines(roots[w] / study / "Series.dir"));
            expectSameLines(pair + " Image.dir " + row.id, lines(roots[0] / study / series / "Image.dir"),
                            lines(roots[w] / study / series / "Image.dir"));
        }
    }
    // What they agree on is the raw value cleaned by the index format: no reader default, no
    // filtered text.
    const auto studies = lines(ws / "db" / "ZelkStudy.dir");
    // Two empty indexes would also agree with each other, so the number of studies is pinned here.
    // Only the workstation's index is read from here on, the others having been compared with it
    // above.
    ASSERT_EQ(studies.size(), std::size(kRows));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(row.id);
        const auto f = SplitIndexFields(studies[i]);
        // Asserted before the fixed positions below are used. Indexes count from 0, so f[3] is
        // field 4.
        ASSERT_EQ(f.size(), 11u) << studies[i];
        EXPECT_EQ(f[3], row.wantId);
        EXPECT_EQ(f[5], row.wantName);
        EXPECT_EQ(f[7], row.wantAccession);
        EXPECT_EQ(f[1], row.wantDate);
        EXPECT_EQ(f[9], row.wantDescription);
        // Field 11 opens with 0xA7, the same byte that is dropped from row 3's description.
        EXPECT_EQ(f[10].substr(0, 1), "\xa7");
        const std::string study = std::string("1.2.826.0.1.3680043.9.7433.8") + row.id;
        const auto series = lines(ws / "db" / study / "Series.dir");
        // Every row has UIDs of its own, so each study holds exactly one series and that series
        // one image.
        ASSERT_EQ(series.size(), 1u);
        EXPECT_EQ(SplitIndexFields(series[0])[0], row.wantSeriesNumber);
        const auto image = lines(ws / "db" / study / (study + ".1") / "Image.dir");
        ASSERT_EQ(image.size(), 1u);
        // The image type is the last field, its three values still joined by single backslashes.
        EXPECT_EQ(SplitIndexFields(image[0]).back(), "ORIGINAL\\PRIMARY\\AXIAL");
        EXPECT_EQ(SplitIndexFields(image[0])[0], "");  // no Acquisition Number: no "0000000000"
    }
}
