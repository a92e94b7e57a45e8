/*
 * Exercises the import code that turns pictures and DICOM files into new DICOM objects, from
 * numbering and identifiers to the finished file and the folder for previews. The plain tests call
 * free functions with hand-made values. The fixture tests write a source file into a temporary
 * folder, pass it with a context and typed patient fields to CreateDCMFile, then read the result
 * back and compare tags, pixels and messages. Nearly all of these conversions go to one output
 * path, so a later one replaces an earlier one, and several failure checks delete the old file
 * first. Command line DICOM tools, a Python script and pydicom's sample files must be present on
 * the machine.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include "core/binding/dcm_base.h"
#include "dicom/uid.h"
#include "exchange/import/import_objects.h"
#include "exchange/import/preview_folder.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::exchange;
using varkon::zondra::TagText;
namespace fs = std::filesystem;

TEST(ImportNumbers, NumberTextsAndAges) {
    // One digit gives four characters, while 10 and above give five, so the width changes between
    // 9 and 10. A number with more than five digits keeps its last five: 123456 becomes "23456".
    const std::pair<int, const char*> texts[] = {{1, "0001"},   {9, "0009"},   {10, "00010"},   {12, "00012"},
                                                 {91, "00091"}, {123, "00123"}, {12345, "12345"}, {123456, "23456"}};
    for (auto [k, t] : texts) EXPECT_EQ(ImportNumberText(k), t) << k;
    struct Age {
        QDate birth, date;
        int years;
    };
    // The birthday itself completes a year and the day before does not: 9 May 2024 gives 53, 10
    // May gives 54. Someone born on 29 February turns one on 1 March in a year without that day,
    // so 28 February 2001 still gives 0.
    const Age ages[] = {
        {{1970, 5, 10}, {1970, 5, 10}, 0},  {{1970, 5, 10}, {2024, 5, 10}, 54}, {{1970, 5, 10}, {2024, 5, 9}, 53},
        {{1970, 5, 10}, {2024, 4, 30}, 53}, {{1970, 5, 10}, {2024, 6, 1}, 54},  {{2000, 2, 29}, {2001, 2, 28}, 0},
        {{2000, 2, 29}, {2001, 3, 1}, 1},
    };
    for (const Age& a : ages) EXPECT_EQ(CalculateAge(a.birth, a.date), a.years) << a.date.toString().toStdString();
}

TEST(ImportNumbers, ObjectIdentitiesBySplitMode) {
    const std::string seed = "Seed";
    {  // one series: ten images, one series UID and number; a dropped study starts at 90
        for (int start : {0, 90}) {
            ImportRunState s;
            s.SeriesCounter = start;
            BeginImportRun(s, seed);
            EXPECT_EQ(s.LastImportStudyUID, s.ImportStudyUID);
            std::vector<ImportObjectIds> ids;
            // Image indices start at 1, so ids[8] belongs to image 9 and ids[9] to image 10, the
            // two sides of the width change.
            for (int i = 1; i <= 10; ++i) ids.push_back(ImportIdsFor(s, i, kSplitOneSeries, seed));
            EXPECT_EQ(ids[0].BaseName, "Image0001");
            EXPECT_EQ(ids[8].BaseName, "Image0009");
            // Sorting these names as text does not give image order: "Image00010" comes before
            // "Image0009".
            EXPECT_EQ(ids[9].BaseName, "Image00010");
            EXPECT_EQ(ids[9].InstanceNumber, "00010");
            for (const auto& id : ids) {
                // The counter holds the last number used, so a run starting from 0 is series 1 and
                // one starting from 90 is series 91. Ten images in this mode share that number.
                EXPECT_EQ(id.SeriesNumber, start == 0 ? "0001" : "00091");
                EXPECT_EQ(id.SeriesInstanceUID, ids[0].SeriesInstanceUID);
                EXPECT_EQ(id.StudyInstanceUID, s.ImportStudyUID);
                EXPECT_TRUE(varkon::dicom::IsValidUid(id.SeriesInstanceUID));
            }
            // The next run ("another series") keeps the study and takes the next number.
            const std::string study = s.ImportStudyUID;
            // The same state is passed again without a reset. That is what carries the study UID
            // into the next run, while the series number rises by one and the series UID changes.
            BeginImportRun(s, seed);
            const ImportObjectIds next = ImportIdsFor(s, 1, kSplitOneSeries, seed);
            EXPECT_EQ(next.StudyInstanceUID, study);
            EXPECT_EQ(next.SeriesNumber, start == 0 ? "0002" : "00092");
            EXPECT_NE(next.SeriesInstanceUID, ids[0].SeriesInstanceUID);
        }
    }
    {  // one study, a series per image
        ImportRunState s;
        BeginImportRun(s, seed);
        // A set drops duplicates, so a size of 3 at the end proves that the three series UIDs
        // differ.
        std::set<std::string> series;
        for (int i = 1; i <= 3; ++i) {
            const ImportObjectIds id = ImportIdsFor(s, i, kSplitSeries, seed);
            // The state starts with its counter at zero, so here the series number equals the
            // image index. Each series holds one image, which is why the instance number stays at
            // 0001.
            EXPECT_EQ(id.SeriesNumber, ImportNumberText(i));
            EXPECT_EQ(id.InstanceNumber, "0001");
            EXPECT_EQ(id.StudyInstanceUID, s.ImportStudyUID);
            series.insert(id.SeriesInstanceUID);
        }
        EXPECT_EQ(series.size(), 3u);
    }
    {  // a study per image: the run's series number for each, no last imported study
        ImportRunState s;
        BeginImportRun(s, seed);
        const ImportObjectIds a = ImportIdsFor(s, 1, kSplitStudies, seed);
        const ImportObjectIds b = ImportIdsFor(s, 2, kSplitStudies, seed);
        EXPECT_NE(a.StudyInstanceUID, b.StudyInstanceUID);
        // The run's own study UID is not given to this object; in this mode the study UIDs are
        // made per image.
        EXPECT_NE(a.StudyInstanceUID, s.ImportStudyUID);
        EXPECT_EQ(a.SeriesNumber, "0001");
        EXPECT_EQ(b.SeriesNumber, "0001");
        EXPECT_EQ(a.InstanceNumber, "0001");
        // BeginImportRun fills this field, as the first block checks, so it is ImportIdsFor that
        // must empty it in this mode. No single study could stand for the whole run.
        EXPECT_TRUE(s.LastImportStudyUID.empty());
        // One run start and two images move the counter from 0 to 3, although both objects carry
        // series number 0001. The number written therefore cannot be read back from the counter
        // afterwards.
        EXPECT_EQ(s.SeriesCounter, 3);
    }
}

TEST(ImportNumbers, HistogramPeakAndExposureWindow) {
    // The braces zero all the bins, so each case contains only the counts set here. The same array
    // is cleared again before the later cases.
    varkon::view::filters::Histogram4097 h{};
    // A single isolated bin has no peak.
    h[500] = 100;
    EXPECT_EQ(FindHistogramPeak(h), 0);
    // Runs 100..399 and 1000..1099, each ended by a small count; bins below 20 never count.
    h = {};
    for (int i = 100; i <= 399; ++i) h[i] = 50;
    h[400] = 1;
    for (int i = 1000; i <= 1099; ++i) h[i] = 40;
    h[1100] = 2;
    for (int i = 0; i < 20; ++i) h[i] = 60000;
    // The top bins from 4081 on are ignored just like the lowest twenty. If either end counted,
    // the peak would be 60000 instead of 50.
    for (int i = 4081; i <= 4096; ++i) h[i] = 60000;
    const int peak = FindHistogramPeak(h);
    // The peak is a count, not a bin index: 50 is the height of the run from 100 to 399.
    EXPECT_EQ(peak, 50);
    // Starting from -1 shows whether the function really writes its results, since 0 is itself a
    // possible answer.
    int low = -1, high = -1, middle = -1;
    FindHistogramWindow(h, peak, low, high, middle);
    // The window covers the first run only, which is also the longer one. The second run, with
    // counts of 40, neither widens nor replaces it.
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 399);
    EXPECT_EQ(middle, 250);  // 249.5 to the even neighbour
    EXPECT_NEAR(std::log10(middle), 2.39794, 1e-5);
    // A run still open at the end does not count.
    h = {};
    // The run reaches 4080, the last bin that counts, without a smaller count to end it. No window
    // is found and both high and middle come back as 0.
    for (int i = 3000; i <= 4080; ++i) h[i] = 30;
    FindHistogramWindow(h, FindHistogramPeak(h), low, high, middle);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(middle, 0);
}

namespace {

class ImportObjects : public ::testing::Test {
protected:
    varkon::testing::TempDir t{"import"};
    // Ends in a slash, because output paths are formed by joining the file name straight onto it.
    std::string converter;
    ImportContext ctx;
    ImportFields fields;
    // Both callbacks append here in call order, user messages with the prefix "inform: " and log
    // entries with their source. Tests compare the whole list, so an unexpected extra message
    // fails them too.
    std::vector<std::string> messages;

    void SetUp() override {
        converter = (t / "Converter").string() + "/";
        fs::create_directories(converter);
        ctx.ConverterFolder = converter;
        ctx.UIDSeed = "Test";
        ctx.LogLevel = 3;
        ctx.Inform = [this](const ImportProblem& p) { messages.push_back("inform: " + ImportProblemText(p)); };
        ctx.Log = [this](const std::string& s, const std::string& m) { messages.push_back(s + ": " + m); };
        // The comma here and the ampersand in Operator are there to be converted: both must appear
        // as a caret in the finished object.
        fields.PatientName = "Doe, John";
        fields.PatientID = "PID-77";
        fields.PatientSex = "M";
        fields.BirthDate = QDate(1961, 7, 3);
        fields.StudyDate = QDate(2024, 3, 5);
        fields.AccessionNumber = "ACC9";
        fields.ReferringPhysician = "Ref, Erich";
        fields.Modality = "US";
        fields.StudyDescription = "Import test";
        fields.PerformingPhysician = "Dr. A";
        fields.Operator = "Rad & Co";
        // Used while Institution is empty; a test below sets Institution and expects it to win.
        fields.DefaultInstitution = "Settings Clinic";
    }
    std::string make(const std::string& rel, const zfix::ImageSpec& spec, const std::vector<uint8_t>& px) {
        const fs::path p = t / rel;
        fs::create_directories(p.parent_path());
        // An empty string from makeImage means success. EXPECT is used because the ASSERT macros
        // return without a value and so cannot stand in a function that returns a string.
        EXPECT_EQ(zfix::makeImage(p, spec, px), "");
        return p.string();
    }
    // Runs one conversion with fixed names and identifiers. Series number 0003 and instance number
    // 0001 differ, as do the study UID ending in 500 and the series UID ending in 501, so swapped
    // arguments would show in the tags. Success returns the output path and failure an empty
    // string.
    std::string create(const std::string& source, double wc = 0, double ww = 0, bool previewOfPicture = false) {
        return CreateDCMFile(ctx, fields, ImportImageState{source, wc, ww, previewOfPicture}, "Image0001", "0003", "0001",
                             "1.2.826.0.1.3680043.2.1143.500", "1.2.826.0.1.3680043.2.1143.501");
    }
};

}  // namespace

TEST_F(ImportObjects, DicomFileKeepsItsPixelsAndTakesTheTypedData) {
    zfix::ImageSpec spec;
    spec.rows = 30, spec.columns = 40, spec.samples = 3, spec.photometric = "RGB";
    const auto px = zfix::makePixels(spec);
    const std::string src = make("in/Image1.dcm", spec, px);
    // Window centre and width are given as fractions to show the rounding: 127.6 is written as 128
    // and 255.4 as 255.
    const std::string out = create(src, 127.6, 255.4);
    ASSERT_EQ(out, converter + "Image0001.dcm");
    zfix::DataSet ds(out);
    ASSERT_TRUE(ds.ok);
    EXPECT_EQ(ds.pixels(), px);
    // Only the comma is replaced, so the space after it remains in the name.
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0010), "Doe^ John");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0020), "PID-77");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0030), "19610703");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0040), "M");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0020), "20240305");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0050), "ACC9");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0060), "US");
    // This is the Secondary Capture class. It must appear both in the data set and in the file
    // header.
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(TagText(ds.meta, 0x0002, 0x0002), "1.2.840.10008.5.1.4.1.1.7");
    // DICOM requires the instance UID in the file header to match the one in the data set, so both
    // have to be written from the same new value.
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0018), TagText(ds.meta, 0x0002, 0x0003));
    EXPECT_NE(TagText(ds.ds, 0x0008, 0x0018), "1.2.826.0.1.3680043.2.1143.1");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0080), "Settings Clinic");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0090), "Ref^ Erich");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x1050), "Dr. A");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x1070), "Rad ^ Co");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x1030), "Import test");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000D), "1.2.826.0.1.3680043.2.1143.500");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000E), "1.2.826.0.1.3680043.2.1143.501");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0011), "0003");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0013), "0001");
    EXPECT_EQ(TagText(ds.ds, 0x0028, 0x1050), "128");
    EXPECT_EQ(TagText(ds.ds, 0x0028, 0x1051), "255");
    // Markers off: the source's orientation stays as read, like every field the import does not set.
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0020), "L\\F");
    EXPECT_TRUE(zfix::dciodvfyErrors(out).empty());
    // With the markers on and a chosen institution:
    fields.MarkersOn = true;
    // The doubled backslash is C++ escaping for a single one, which DICOM uses to separate the two
    // direction values.
    fields.PatientOrientation = "R\\H";
    fields.Institution = "Box Clinic";
    ASSERT_EQ(create(src), out);
    zfix::DataSet again(out);
    EXPECT_EQ(TagText(again.ds, 0x0020, 0x0020), "R\\H");
    EXPECT_EQ(TagText(again.ds, 0x0008, 0x0080), "Box Clinic");
    // Neither of the two conversions above may inform the user or write to the log.
    EXPECT_TRUE(messages.empty());
    // An odd number of pixel bytes gets its pad byte.
    zfix::ImageSpec odd;
    // Three rows of five one-byte pixels make 15 bytes. DICOM values have an even length, so a
    // zero is added and the stored pixels are 16 bytes long.
    odd.rows = 3, odd.columns = 5;
    const auto oddPx = zfix::makePixels(odd);
    ASSERT_EQ(create(make("in/odd.dcm", odd, oddPx)), out);
    auto padded = oddPx;
    padded.push_back(0);
    EXPECT_EQ(zfix::DataSet(out).pixels(), padded);
    EXPECT_TRUE(zfix::dciodvfyErrors(out).empty());
}

// The side the source object names stays in the object made from it: its Laterality, else its
// Image Laterality; a source without one gives an empty Laterality.
TEST_F(ImportObjects, DicomFileKeepsTheSideItNames) {
    zfix::ImageSpec spec;
    spec.rows = 8, spec.columns = 8;
    struct Case {
        const char* name;
        std::vector<std::string> modify;  // dcmodify's insertions
        const char* side;
    };
    // The third case holds both tags with opposite sides, which proves the order of preference: R
    // from Laterality wins over L from Image Laterality.
    const Case cases[] = {{"laterality", {"-i", "(0020,0060)=L"}, "L"},
                          {"image", {"-i", "(0020,0062)=R"}, "R"},
                          {"both", {"-i", "(0020,0060)=R", "-i", "(0020,0062)=L"}, "R"},
                          {"none", {}, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = make(std::string("side/") + c.name + ".dcm", spec, zfix::makePixels(spec));
        if (!c.modify.empty()) {
            // The option -nb stops dcmodify from leaving a backup file beside the source.
            std::vector<std::string> argv{"dcmodify", "-nb"};
            argv.insert(argv.end(), c.modify.begin(), c.modify.end());
            argv.push_back(src);
            ASSERT_EQ(zfix::run(argv).exitCode, 0);
        }
        const std::string out = create(src);
        ASSERT_FALSE(out.empty());
        auto dump = zfix::run({"dcmdump", "+P", "0020,0060", out});
        // dcmdump prints a text value in brackets and an empty element as "(no value available)",
        // but prints nothing for a missing one. The last case therefore demands an element that is
        // present and empty.
        EXPECT_NE(dump.out.find(std::string("(0020,0060) CS ") + (*c.side ? std::string("[") + c.side + "]" : "(no value")),
                  std::string::npos)
            << dump.out;
        EXPECT_TRUE(zfix::dciodvfyErrors(out).empty());
    }
}

TEST_F(ImportObjects, ScannerImagesByFileNameOnlyWithSensitivity) {
    // 100 x 40 pixels of 12 bits: 1000..1099 twenty times each, 2000..2049 twenty times each,
    // each run ended by one pixel; the exposure window's middle is 1050.
    zfix::ImageSpec spec;
    spec.rows = 40, spec.columns = 100, spec.bitsAllocated = 16, spec.bitsStored = 12;
    std::vector<uint16_t> values;
    // The two runs give 2000 and 1000 pixels, and with the two single pixels that end them 3002 in
    // all.
    for (int v = 1000; v <= 1099; ++v) values.insert(values.end(), 20, uint16_t(v));
    values.push_back(1100);
    for (int v = 2000; v <= 2049; ++v) values.insert(values.end(), 20, uint16_t(v));
    values.push_back(2050);
    // The remaining 998 pixels become zero. They land in the lowest bins, which the histogram
    // search ignores, so they do not shift the exposure window.
    values.resize(4000, 0);
    std::vector<uint8_t> px;
    // Each 16-bit value is stored low byte first, the order a little endian object uses.
    for (uint16_t v : values) px.push_back(uint8_t(v)), px.push_back(uint8_t(v >> 8));
    int journal = 0;
    // The callback refers to the local counter, so it must not be called after this test has
    // ended. It also checks that the image data handed over keeps its 12 stored bits.
    ctx.Journal = [&](const ImportFields&, const varkon::imageio::DICOMdata& d) {
        EXPECT_EQ(d.BitsStored, 12);
        ++journal;
    };
    struct Case {
        std::string rel;
        bool cr;
    };
    // Only the file name decides, in either letter case: Orex3 and orex12 count as scanner images,
    // while Image1 in a folder named OREX does not.
    for (const Case& c : {Case{"scan/Orex3.dcm", true}, Case{"OREX/Image1.dcm", false}, Case{"in/orex12.dcm", true}}) {
        SCOPED_TRACE(c.rel);
        const std::string out = create(make(c.rel, spec, px));
        ASSERT_FALSE(out.empty());
        zfix::DataSet ds(out);
        EXPECT_EQ(ds.pixels(), px);
        // A scanner image gets CR even though the typed modality is US, and its object class
        // changes to Computed Radiography to match.
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0060), c.cr ? "CR" : "US");
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0016), c.cr ? "1.2.840.10008.5.1.4.1.1.1" : "1.2.840.10008.5.1.4.1.1.7");
        // The sensitivity is the base 10 logarithm of the window's middle. The first run spans
        // 1000 to 1099, its middle 1049.5 rounds to 1050, and log10(1050) is 3.021189.
        if (c.cr) EXPECT_EQ(TagText(ds.ds, 0x0018, 0x6000), "3.021189");
    }
    // The journal is called once for each object made, whether or not it came from the scanner.
    EXPECT_EQ(journal, 3);
}

// A scanner object names its body part: beside a part without sides no empty Laterality is
// written (the validator counts that as an error), beside a paired part it stays.
TEST_F(ImportObjects, ScannerObjectsLeaveOutAnEmptyLateralityBesideAnUnpairedBodyPart) {
    zfix::ImageSpec spec;
    spec.bitsAllocated = 16, spec.bitsStored = 12;
    struct Case {
        const char* part;
        bool laterality;
    };
    for (const Case& c : {Case{"CHEST", false}, Case{"SKULL", false}, Case{"HAND", true}, Case{"KNEE", true}}) {
        SCOPED_TRACE(c.part);
        const std::string src = make(std::string("scan/Orex-") + c.part + ".dcm", spec, zfix::makePixels(spec));
        // Writes the Body Part Examined tag into the source. No side is inserted, so any
        // Laterality in the output would be an empty one.
        ASSERT_EQ(zfix::run({"dcmodify", "-nb", "-i", std::string("(0018,0015)=") + c.part, src}).exitCode, 0);
        const std::string out = create(src);
        ASSERT_FALSE(out.empty());
        zfix::DataSet ds(out);
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0060), "CR");
        const auto dump = zfix::run({"dcmdump", "+P", "0020,0060", out}).out;
        // Only the presence of the tag is compared. dcmdump prints no line for a missing element,
        // so the search fails for CHEST and SKULL.
        EXPECT_EQ(dump.find("(0020,0060)") != std::string::npos, c.laterality) << dump;
        // Comparing with an empty set, rather than asking whether it is empty, makes a failure
        // print the validator's errors.
        EXPECT_EQ(zfix::dciodvfyErrors(out), std::set<std::string>{});
    }
}

// DICOM files added to the import directly: a report is refused with a message; palette and YBR
// sources become RGB objects whose colours are the source's as pydicom gives them.
TEST_F(ImportObjects, ColourSourcesBecomeRgbAndReportsAreRefused) {
    const std::string report = "/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm";
    EXPECT_EQ(DicomImageRefusal(report).Fault, ImportFault::NoImageReport);
    EXPECT_EQ(DicomImageRefusal(report).Path, report);
    messages.clear();
    EXPECT_EQ(create(report), "");
    // A refusal must leave no partial object behind in the output folder.
    EXPECT_FALSE(fs::exists(converter + "Image0001.dcm"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("holds no image"), std::string::npos) << messages[0];

    const std::string script = VARKON_SOURCE_DIR "/exchange/import/tests/colour_sources.py";
    const fs::path in = t / "colour";
    fs::create_directories(in);
    ASSERT_EQ(zfix::run({"/usr/bin/python3", script, "make", in.string()}).exitCode, 0);
    for (const std::string src : {(in / "palette8.dcm").string(), (in / "palette16.dcm").string(),
                                  (in / "ybr_full.dcm").string(), (in / "ybr_full_planar.dcm").string(),
                                  std::string("/usr/lib/python3/dist-packages/pydicom/data/test_files/"
                                              "SC_ybr_full_422_uncompressed.dcm")}) {
        SCOPED_TRACE(src);
        // A problem object converts to false when it holds no fault, so this means the source is
        // accepted.
        EXPECT_FALSE(DicomImageRefusal(src));
        // The output name is the same for each source, so the previous object is removed to keep
        // it from passing as the new one.
        fs::remove(converter + "Image0001.dcm");
        const std::string out = create(src);
        ASSERT_FALSE(out.empty()) << (messages.empty() ? "" : messages.back());
        const auto cmp = zfix::run({"/usr/bin/python3", script, "compare", src, out});
        ASSERT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
        std::istringstream words(cmp.out);
        int difference = -1;
        std::string photometric;
        words >> difference >> photometric;
        // A difference of 1 is accepted, which leaves room for rounding in the colour conversion.
        EXPECT_LE(difference, 1) << cmp.out;
        EXPECT_EQ(photometric, "RGB");
        // Whatever the source's layout, the result must have three samples per pixel, stored
        // interleaved, with 8 bits allocated for each.
        const auto dump = zfix::run({"dcmdump", "+P", "0028,0002", "+P", "0028,0006", "+P", "0028,0100", out}).out;
        EXPECT_NE(dump.find("(0028,0002) US 3 "), std::string::npos) << dump;
        EXPECT_NE(dump.find("(0028,0006) US 0 "), std::string::npos) << dump;
        EXPECT_NE(dump.find("(0028,0100) US 8 "), std::string::npos) << dump;
        EXPECT_EQ(zfix::dciodvfyErrors(out), std::set<std::string>{});
    }
}

TEST_F(ImportObjects, CompressedShortAndBigEndianSources) {
    zfix::ImageSpec spec;
    spec.rows = 64, spec.columns = 64, spec.bitsAllocated = 16, spec.bitsStored = 16;
    // The fixed seed gives the same noise on each run, so file sizes and results can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> px(64 * 64 * 2);
    for (auto& b : px) b = uint8_t(rng());  // noise: the compressed file is no shorter than raw
    const std::string src = make("in/noise.dcm", spec, px);
    // Big endian pixels are turned little endian.
    const std::string be = (t / "in/be.dcm").string();
    ASSERT_EQ(zfix::run({"dcmconv", "+tb", src, be}).exitCode, 0);
    const std::string out = create(be);
    ASSERT_FALSE(out.empty());
    // The comparison is with the bytes from before dcmconv swapped them, so the import must have
    // swapped them back.
    EXPECT_EQ(zfix::DataSet(out).pixels(), px);
    // Compressed sources are refused even when long enough for the raw frames.
    for (const auto& cmd : std::vector<std::vector<std::string>>{{"dcmcjpeg", "+e1"}, {"dcmcrle"}}) {
        SCOPED_TRACE(cmd[0]);
        const std::string comp = (t / ("in/" + cmd[0] + ".dcm")).string();
        auto argv = cmd;
        argv.push_back(src);
        argv.push_back(comp);
        ASSERT_EQ(zfix::run(argv).exitCode, 0);
        // Raw pixels take 64 * 64 * 2 = 8192 bytes, so the file must have at least 8592. This
        // keeps the refusal from being explained by length alone; the compression itself has to be
        // noticed.
        ASSERT_GE(fs::file_size(comp), px.size() + 400);
        fs::remove(converter + "Image0001.dcm");
        messages.clear();
        EXPECT_EQ(create(comp), "");
        EXPECT_FALSE(fs::exists(converter + "Image0001.dcm"));
        // A compressed source gets the same message as one that is cut short, and nothing else is
        // reported.
        EXPECT_EQ(messages, std::vector<std::string>{"inform: " + ImportProblemText({ImportFault::InputTooSmall})});
    }
    // A file cut inside its pixels.
    const std::string cut = (t / "in/cut.dcm").string();
    fs::copy_file(src, cut);
    fs::resize_file(cut, fs::file_size(src) - 10);
    messages.clear();
    EXPECT_EQ(create(cut), "");
    EXPECT_EQ(messages, std::vector<std::string>{"inform: " + ImportProblemText({ImportFault::InputTooSmall})});
    // A picture's preview object stays with its edit files whether or not its object was made:
    // the object may yet not reach the store, and the picture is then made again from them.
    for (const std::string& preview : {be, cut}) {
        // The two edit files are named differently: for be.dcm they are be.dcm.bak, with the
        // ending added, and be.bmp, with the ending replaced.
        for (const std::string& side : {preview + ".bak", fs::path(preview).replace_extension(".bmp").string()})
            std::ofstream(side) << "edit";
        const bool made = !create(preview, 0, 0, true).empty();
        // One preview converts and the other fails, so the files are checked after both outcomes.
        EXPECT_EQ(made, preview == be);
        for (const std::string& f : {preview, preview + ".bak", fs::path(preview).replace_extension(".bmp").string()})
            EXPECT_TRUE(fs::exists(f)) << f;
    }
    // Not DICOM at all: no object, logged at level 3.
    const std::string junk = (t / "in/junk.dcm").string();
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the file is read.
    std::ofstream(junk) << "not an image";
    messages.clear();
    EXPECT_EQ(create(junk), "");
    // This failure goes to the log only; the user is not informed of it.
    EXPECT_EQ(messages, std::vector<std::string>{"Import Dialog: Caught crash in DCM Creation Function"});
}

TEST_F(ImportObjects, OtherImagesGoThroughTheirRenderedBitmap) {
    varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    varkon::core::TdcmImageClass pictures;
    // The context keeps a plain pointer to the local object, which therefore has to live until the
    // last conversion in this test.
    ctx.PictureLibrary = &pictures;
    // Stands in for the renderer and ignores the picture's contents, so picture.png need not
    // exist. Any other ending returns false before a bitmap is saved, which provides the failing
    // case at the end.
    ctx.RenderToBitmap = [](const std::string& image, const std::string& bmp) {
        QImage img(20, 10, QImage::Format_RGB32);
        img.fill(qRgb(200, 10, 30));
        return image.ends_with(".png") && img.save(QString::fromStdString(bmp), "BMP");
    };
    const std::string out = create((t / "in/picture.png").string());
    ASSERT_EQ(out, converter + "Image0001.dcm");
    // The ending is in capitals, which matters on a file system that distinguishes case.
    EXPECT_TRUE(fs::exists(converter + "Image0001.BMP"));
    zfix::DataSet ds(out);
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0010), "Doe^ John");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000E), "1.2.826.0.1.3680043.2.1143.501");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x103E), "Secondary Capture Sequence");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0060), "US");
    const auto pixels = ds.pixels();
    ASSERT_GE(pixels.size(), 3u);
    // The first byte is the red value of the fill colour. Blue first, the order used in bitmap
    // files, would give 30 here.
    EXPECT_EQ(pixels[0], 200);
    EXPECT_TRUE(zfix::dciodvfyErrors(out).empty());
    // An image that cannot be rendered makes nothing.
    EXPECT_EQ(CreateDCMFile(ctx, fields, ImportImageState{"x.raw"}, "Image0002", "1", "1", "1.2.3", "1.2.4"), "");
    EXPECT_FALSE(fs::exists(converter + "Image0002.dcm"));
}

TEST(PreviewFolders, PrivateOnARamFileSystemWithRoomElseTheFallback) {
    // The test needs a memory file system at /dev/shm and a temporary folder that is not on one;
    // otherwise it stops here.
    ASSERT_TRUE(IsRamFileSystem("/dev/shm"));
    varkon::testing::TempDir disk{"previews"};
    ASSERT_FALSE(IsRamFileSystem(disk.path().string()));
    const std::string fallback = (disk / "Spooler").string() + "/";
    // A folder of this kind left by a process that has ended goes; one of a live process stays.
    const std::string dead = "/dev/shm/varkon-import-999999999-abcdef", live = "/dev/shm/varkon-import-1-abcdef";
    // The inner folder makes the leftovers non-empty, so clearing the dead one has to delete its
    // contents too.
    for (const std::string& d : {dead, live}) fs::create_directories(d + "/sub");
    std::string made;
    {
        PreviewFolder ram({disk.path().string(), "/dev/shm"});  // a root on disk is passed over
        // Constructing the object creates no folder of its own; that waits for the first call that
        // needs one.
        EXPECT_TRUE(ram.Folder().empty());
        made = ram.For(2'359'350, fallback);
        ASSERT_NE(made, fallback);
        EXPECT_EQ(made, ram.Folder());
        // The path ends in a slash, so the first parent_path only removes that slash and the
        // second gives the root.
        EXPECT_EQ(fs::path(made).parent_path().parent_path(), "/dev/shm");
        EXPECT_TRUE(fs::path(made).parent_path().filename().string().starts_with("varkon-import-" + std::to_string(::getpid()) + "-"));
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        // Only the owner may enter, since previews are patient images in a place all users share.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(fs::exists(dead));
        EXPECT_TRUE(fs::exists(live));
        // A picture whose preview would leave too little free goes to the fallback.
        EXPECT_EQ(ram.For(uint64_t{1} << 44, fallback), fallback);
        // Removed, then made anew when next needed.
        std::ofstream(made + "Image1.dcm") << "x";
        ram.Remove();
        EXPECT_FALSE(fs::exists(made));
        // The path is stored again because the new folder may have a different name from the
        // removed one.
        made = ram.For(1000, fallback);
        EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_FALSE(fs::exists(made));  // gone with its owner
    // The folder of the live process is left alone by the code under test, so the test has to
    // delete it itself.
    fs::remove_all(live);
    // With a disk folder as the only root there is nowhere suitable, so even a small preview goes
    // to the fallback.
    PreviewFolder none({disk.path().string()});
    EXPECT_EQ(none.For(1000, fallback), fallback);
}
