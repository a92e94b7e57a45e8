// The movie writer read back by ffprobe/ffmpeg, the pairwise slice sort, info.ini, export names.
#include <QImage>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "viewer/export/avi_writer.h"
#include "viewer/export/export_names.h"
#include "viewer/export/header_dump_form.h"
#include "viewer/export/volume_export.h"

using namespace varkon::viewer;
namespace fs = std::filesystem;

namespace {

// Runs ffprobe on the first video stream and returns its output as key=value lines, one per
// requested entry, without section wrappers. Because of -count_frames, nb_read_frames is the
// number of frames really decoded, not the figure in the header. A failed run returns its error
// text instead, so the callers' find() checks fail and print the cause.
std::string probe(const std::string& file, const std::string& entries) {
    auto r = varkon::platform::runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", entries, "-of", "default=nw=1", file},
                                          std::chrono::seconds(60));
    return r.exitCode == 0 ? r.out : "ffprobe failed: " + r.err;
}

// Builds a repeatable test picture in which red follows x, green follows y, and blue follows both
// plus k. A flip, a channel swap or a wrong frame therefore changes pixels: at (0,0), frame 0 is
// (0,0,0) and frame 1 is (50,0,1).
QImage frameOf(int k, int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor((x * 7 + k * 50) % 256, (y * 5) % 256, (x + y + k) % 256));
    return img;
}

}  // namespace

TEST(AviWriter, FfprobeReadsCountSizeAndRateAndFfmpegDecodesTheFrameExactly) {
    varkon::testing::TempDir tmp("avi");
    const std::string file = (tmp.path() / "movie.avi").string();
    TAviWriter w;
    w.FileName = file;
    w.Width = 62;  // rows of 186 bytes are padded to 188
    w.Height = 40;
    // Milliseconds per frame: 1000 / 125 gives the 8/1 rate expected below, and 125 x 1000 the
    // 125000 in the main header.
    w.FrameTime = 125;
    AviProblem error;
    // The calls must come in this order: Begin with the announced frame count, one AddFrame per
    // frame, then End. ASSERT stops the test at the first failure, since the later steps need a
    // finished file.
    ASSERT_TRUE(w.Begin(3, error)) << AviProblemText(error);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(w.AddFrame(frameOf(k, 62, 40), error)) << AviProblemText(error);
    ASSERT_TRUE(w.End(error)) << AviProblemText(error);
    const std::string out = probe(file, "stream=width,height,r_frame_rate,nb_read_frames,codec_name");
    EXPECT_NE(out.find("width=62"), std::string::npos) << out;
    EXPECT_NE(out.find("height=40"), std::string::npos) << out;
    EXPECT_NE(out.find("r_frame_rate=8/1"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_read_frames=3"), std::string::npos) << out;
    // Frame 2 (the second) comes back pixel for pixel.
    const std::string rgb = (tmp.path() / "f2.rgb").string();
    // The filter's n counts from 0, so eq(n,1) picks the second frame. The comma is escaped
    // because a bare one would separate two filters.
    auto r = varkon::platform::runProcess({"ffmpeg", "-v", "error", "-i", file, "-vf", "select=eq(n\\,1)", "-vframes", "1",
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", rgb},
                                          std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(rgb, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const QImage want = frameOf(1, 62, 40);
    // Raw rgb24 has no header or row padding, so one frame is exactly 62 x 40 x 3 = 7440 bytes.
    // The size has to be settled before memcmp reads that far.
    ASSERT_EQ(bytes.size(), size_t(62 * 40 * 3));
    // Rows are compared one at a time because QImage aligns its scan lines to 4 bytes (188 here),
    // while the raw output packs them at 186. A single memcmp over the whole picture would drift
    // by 2 bytes per row.
    for (int y = 0; y < 40; ++y)
        ASSERT_EQ(0, std::memcmp(bytes.data() + y * 62 * 3, want.constScanLine(y), 62 * 3)) << "row " << y;
    // The main header's microseconds per frame are the frame time x 1000.
    std::ifstream avi(file, std::ios::binary);
    std::string head(64, '\0');
    avi.read(head.data(), 64);
    // The RIFF header takes 12 bytes and the opening of the hdrl list another 12, so the avih tag
    // sits at 24, its size at 28 and its data at 32. The first data field is the microseconds per
    // frame.
    ASSERT_EQ(head.substr(24, 4), "avih");
    uint32_t us = 0;
    std::memcpy(&us, head.data() + 32, 4);
    EXPECT_EQ(us, 125000u);
}

TEST(AviWriter, FramesAreStretchedToTheMovieSize) {
    varkon::testing::TempDir tmp("avi");
    const std::string file = (tmp.path() / "s.avi").string();
    TAviWriter w;
    w.FileName = file;
    w.Width = 40;
    w.Height = 20;
    QImage small(10, 5, QImage::Format_RGB888);
    small.fill(QColor(200, 10, 10));
    AviProblem error;
    // The && chain stops at the first call that fails, so the printed error belongs to that call.
    ASSERT_TRUE(w.Begin(1, error) && w.AddFrame(small, error) && w.End(error)) << AviProblemText(error);
    const std::string out = probe(file, "stream=width,height,nb_read_frames");
    EXPECT_NE(out.find("width=40"), std::string::npos) << out;
    auto r = varkon::platform::runProcess({"ffmpeg", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                          std::chrono::seconds(60));
    // The trailing "-" sent the pixels to standard output, hence r.out. The size check guards the
    // indexing below, where 799 x 3 = 2397 is the red byte of the last pixel. The cast there
    // matters because 200 is negative in a signed char.
    ASSERT_EQ(r.out.size(), size_t(40 * 20 * 3));
    // The corners are red too: the picture fills the frame.
    for (size_t at : {size_t(0), size_t((40 * 20 - 1) * 3)}) EXPECT_EQ(uint8_t(r.out[at]), 200) << at;
}

TEST(AviWriter, RefusalsAndFailuresLeaveNoFile) {
    varkon::testing::TempDir tmp("avi");
    const std::string file = (tmp.path() / "big.avi").string();
    AviProblem error;
    {
        TAviWriter w;
        w.FileName = file;
        w.Width = 512;
        w.Height = 512;
        w.MaxFileBytes = 4 * 1024 * 1024;  // 5 frames of 768 KB fit, 6 do not
        EXPECT_TRUE(w.FileSizeFor(5) <= w.MaxFileBytes);
        // The size is worked out from the announced count, so the refusal comes before any frame
        // is handed over.
        EXPECT_FALSE(w.Begin(6, error));
        EXPECT_EQ(error.Fault, AviFault::TooLarge);
        // Megabytes reports the size the refused movie would have had; the pixels alone come to 6
        // x 768 KB = 4.5 MB.
        EXPECT_EQ(error.Megabytes, w.FileSizeFor(6) / (1024 * 1024));
        EXPECT_NE(AviProblemText(error).find("larger than an AVI file can hold (4 MB)"), std::string::npos)
            << AviProblemText(error);
        EXPECT_FALSE(fs::exists(file));
    }
    // The real limit: 3000 frames of 512 x 512 exceed 2 GB.
    TAviWriter limit;
    // Only the arithmetic is exercised, so no file name is set. The pixels alone are 3000 x 786432
    // = 2359296000 bytes, more than a signed 32-bit integer can hold.
    limit.Width = limit.Height = 512;
    EXPECT_GT(limit.FileSizeFor(3000), TAviWriter::kMaxFileBytes);
    {
        // Fewer frames than announced: the file goes.
        TAviWriter w;
        w.FileName = file;
        w.Width = w.Height = 8;
        ASSERT_TRUE(w.Begin(2, error));
        ASSERT_TRUE(w.AddFrame(frameOf(0, 8, 8), error));
        EXPECT_FALSE(w.End(error));
        EXPECT_EQ(error.Fault, AviFault::LacksFrames);
        // Checked while the writer is still in scope, so the file must already be gone when End
        // returns, not only after destruction.
        EXPECT_FALSE(fs::exists(file));
    }
    {
        TAviWriter w;
        w.FileName = (tmp.path() / "no-such-folder" / "m.avi").string();
        w.Width = w.Height = 8;
        EXPECT_FALSE(w.Begin(1, error));
        // The cause, the file and the system's own reason.
        EXPECT_EQ(error.Fault, AviFault::CannotCreate);
        EXPECT_EQ(error.Path, w.FileName);
        // Compared with strerror rather than a literal, because the wording depends on the system
        // and its locale.
        EXPECT_EQ(error.Detail, std::strerror(ENOENT));
        EXPECT_EQ(AviProblemText(error), "Cannot create " + w.FileName + ": " + std::strerror(ENOENT));
    }
    // One empty width and one excessive height; both must be refused by Begin itself.
    for (auto [wd, ht] : {std::pair{0, 10}, {10, 8193}}) {
        TAviWriter w;
        w.FileName = file;
        w.Width = wd;
        w.Height = ht;
        EXPECT_FALSE(w.Begin(1, error)) << wd << "x" << ht;
        EXPECT_FALSE(fs::exists(file));
    }
    {
        // A write that fails on the way (a full device) removes what was written.
        if (fs::exists("/dev/full")) {
            TAviWriter w;
            w.FileName = "/dev/full";
            w.Width = w.Height = 64;
            // The device opens normally but fails writes with ENOSPC. Buffering decides which call
            // notices first, so the calls are chained and only the final result is checked; error
            // keeps the first failure.
            bool ok = w.Begin(1, error);
            if (ok) ok = w.AddFrame(frameOf(0, 64, 64), error);
            if (ok) ok = w.End(error);
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.Fault, AviFault::CannotWrite);
            EXPECT_EQ(error.Detail, std::strerror(ENOSPC));
        }
    }
}

// ---------------------------------------------------------------- slice sort

namespace {
// Row direction along x and column direction along y, so the slices are stacked along z. The
// values are separated by single backslashes, doubled here for C++.
const std::string kAxial = "1\\0\\0\\0\\1\\0";
// Makes one slice per z value, in millimetres and in the given order; x and y stay fixed, so only
// z separates the slices.
std::vector<TSliceGeometry> stack(const std::vector<double>& z) {
    std::vector<TSliceGeometry> g;
    for (double v : z) g.push_back({kAxial, "-100\\-100\\" + GeneralNumber(v)});
    return g;
}
// Collects log calls as "level text" strings. The sink captures this, so the object must stay in
// place and outlive the sort that uses it.
struct Logged {
    std::vector<std::string> lines;
    TSortLog sink() {
        return [this](int level, const std::string& t) { lines.push_back(std::to_string(level) + " " + t); };
    }
};
}  // namespace

TEST(SliceSort, OrderSpacingAndExclusions) {
    struct Case {
        const char* name;
        std::vector<TSliceGeometry> slices;
        // Indices into the input, counted from 0. A pair that yields no usable distance drops its
        // first slice, so the last slice stays: with the middle position of three missing, pairs
        // 0-1 and 1-2 drop 0 and 1, leaving 2.
        std::vector<int> kept;
        // In tenths of a millimetre, so 2.5 mm is 25. When the pairs differ, the last non-zero
        // distance is expected: 0.25 then 0.251 mm gives 2.51.
        double spacing;
        bool reverse, unequal;
    };
    auto withGap = stack({0, 2.5, 5});
    withGap[1].Position.clear();
    auto badText = stack({0, 2.5, 5, 7.5});
    badText[3].Position = "a\\b\\c";
    const std::vector<Case> cases = {
        {"rising positions are reversed", stack({0, 2.5, 5, 7.5}), {0, 1, 2, 3}, 25, true, false},
        {"falling positions keep the order", stack({7.5, 5, 2.5, 0}), {0, 1, 2, 3}, 25, false, false},
        {"0.25 and 0.25049 mm are equal", stack({0, 0.25, 0.50049}), {0, 1, 2}, 2.5049, true, false},
        {"0.25 and 0.251 mm differ", stack({0, 0.25, 0.501}), {0, 1, 2}, 2.51, true, true},
        // The comparison comes before the zero test, so a pair in one place also counts as unequal.
        {"a slice in the same place is left out", stack({0, 2.5, 2.5, 5}), {0, 2, 3}, 25, true, true},
        {"a missing position drops its pairs", withGap, {2}, 0, false, false},
        {"an unreadable position is skipped", badText, {0, 1, 3}, 25, true, false},
        {"one image has no spacing", stack({3}), {0}, 0, false, false},
    };
    for (const Case& c : cases) {
        Logged log;
        const TSliceSort r = SortSlicesPairwise(c.slices, log.sink());
        EXPECT_EQ(r.Slices, c.kept) << c.name;
        EXPECT_NEAR(r.Spacing, c.spacing, 1e-6) << c.name;
        EXPECT_EQ(r.Reverse, c.reverse) << c.name;
        EXPECT_EQ(r.Unequal, c.unequal) << c.name;
    }
}

TEST(SliceSort, LogLinesAndTheSpacingListForTheMedian) {
    Logged log;
    // Five slices form four neighbouring pairs, at 25, 26, 0 and 25 tenths of a millimetre.
    const TSliceSort r = SortSlicesPairwise(stack({0, 2.5, 5.1, 5.1, 7.6}), log.sink());
    EXPECT_TRUE(r.Unequal);
    ASSERT_EQ(r.Spacings.size(), 4u);
    EXPECT_NEAR(r.Spacings[0], 25, 1e-9);
    EXPECT_NEAR(r.Spacings[1], 26, 1e-9);
    EXPECT_EQ(r.Spacings[2], 0);  // the skipped pair counts as 0
    EXPECT_NEAR(r.Spacings[3], 25, 1e-9);
    // Each change of spacing logs three lines: the notice, the earlier value and the new one. The
    // zero distance does not become the new reference, which is why image 5 is compared with 26.00
    // and not 0.00.
    const std::vector<std::string> want = {
        "2 different zSpacing calculated in series.",
        "2 Image 2 with spacing: 25.00",
        "2 Image 3 width spacing: 26.00",
        "2 different zSpacing calculated in series.",
        "2 Image 3 with spacing: 26.00",
        "2 Image 4 width spacing: 0.00",
        "2 z-Spacing of 0 between image 3 and image 4 calculated. Image 2 excluded from dataset.",
        "2 different zSpacing calculated in series.",
        "2 Image 4 with spacing: 26.00",
        "2 Image 5 width spacing: 25.00",
    };
    EXPECT_EQ(log.lines, want);
    Logged bad;
    auto g = stack({0, 1});
    // Only the y part is unreadable, yet the whole pair fails, and it is logged at level 3 instead
    // of 2.
    g[0].Position = "1\\x\\3";
    SortSlicesPairwise(g, bad.sink());
    ASSERT_EQ(bad.lines.size(), 1u);
    EXPECT_EQ(bad.lines[0], "3 Exception caught in sorting algorithm. ZSpacing could not be calculated. Image 1 excluded from dataset.");
    Logged gap;
    auto h = stack({0, 1});
    // An empty position takes a different path from unreadable text: a level 2 line and no
    // exception message.
    h[1].Position.clear();
    SortSlicesPairwise(h, gap.sink());
    EXPECT_EQ(gap.lines, std::vector<std::string>{"2 Image 0 does not have orientation information. Image excluded from dataset."});
}

TEST(VolumeInfo, InfoIniByteForByte) {
    varkon::imageio::DICOMdata h;
    // Pixel spacings are written times ten, 0.661468 becoming 6.61468. The ZSpacing passed in v is
    // already in that unit and goes out unchanged.
    h.PixelSpacingX = 0.661468;
    h.PixelSpacingY = 0.5;
    h.Columns = 128;
    h.Rows = 96;
    h.WindowWidth = 400;
    h.WindowCenter = 40;
    // Reformatted as a number, so the trailing zeros vanish, but not multiplied by ten like the
    // spacings.
    h.SliceThicknessText = "5.000000";
    // This is the CT image class, and it wins over the Modality text: the expected file says CT
    // although the header says OT.
    h.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
    h.Modality = "OT";
    h.PatientPosition = "HFS";
    h.ImagePositionPatient = "-158.1\\-179.0\\-75.7";
    h.PatientOrientation = "L\\P";
    h.ImageOrientationPatient = "1\\0\\0\\0\\1\\0";
    h.StudyInstanceUID = "1.2.3";
    h.RescaleIntercept = -1024;
    // A float widened to double would show as 1.10000002384186 at 15 digits, so the expected 1.1
    // pins a shorter format for this field.
    h.RescaleSlope = 1.1f;
    h.BitsStored = 12;
    h.BitsAllocated = 16;
    // A single Latin-1 byte that must pass through without conversion to UTF-8. The hex escape
    // ends at the l; a following letter from a to f would be swallowed by it.
    h.PatientName = "M\xFCller^Hans";
    h.PatientSex = "M";
    h.PatientBirthDate = "19600201";
    h.PatientID = "P1";
    h.AccessionNumber = "A7";
    h.InstitutionName = "General";
    h.ReferringPhysicianName = "Ref";
    // An empty value still gets its line, as PerfPhys= shows.
    h.PerformingPhysicianName = "";
    h.StudyDate = "20240312";
    h.StudyTime = "101523";
    h.BodyPartExamined = "CHEST";
    // The series UID, series number, slice count and spacing come from here, while the study UID
    // comes from the header.
    TVolumeInfo v{25.049, 3, "1.2.9", 6, "11112", "OLVETSERVER"};
    const std::string want =
        "[SERIES DEFINITIONS]\r\nXSpacing=6.61468\r\nYSpacing=5\r\nZSpacing=25.049\r\nXDim=128\r\nYDim=96\r\nZDim=3\r\n"
        "gWinWid=400\r\ngWinCen=40\r\nSliceThickness=5\r\nModality=CT\r\nPatientPosition=HFS\r\n"
        "ImagePositionPatient=-158.1\\-179.0\\-75.7\r\nImageOrientation=L\\P\r\nImageOrientationPatient=1\\0\\0\\0\\1\\0\r\n"
        "StudyInstanceUID=1.2.3\r\nSeriesInstanceUID=1.2.9\r\nIntercept=-1024\r\nScale=1.1\r\nBitsStored=12\r\n"
        "BitsAllocated=16\r\nRequestedSeriesNumber=6\r\n"
        "[DEMOGRAPHICS]\r\nPatientName=M\xFCller^Hans\r\nPatientSex=M\r\nPatientBd=19600201\r\nPatientID=P1\r\n"
        "AccessionNo=A7\r\nHospital=General\r\nRefPhys=Ref\r\nPerfPhys=\r\nStudyDate=20240312\r\nStudyTime=101523\r\n"
        "BodyPart=CHEST\r\n"
        "[DICOM Connection]\r\nOlvet-View PORT=11112\r\nOlvet-View AET=OLVETSERVER\r\n";
    EXPECT_EQ(VolumeInfoText(h, v), want);
    h.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4";
    h.Modality = "MR";
    EXPECT_NE(VolumeInfoText(h, v).find("Modality=MR\r\n"), std::string::npos);
    // Up to 15 significant digits, with an exponent of at least two digits for very small values.
    EXPECT_EQ(GeneralNumber(1.0 / 3.0), "0.333333333333333");
    EXPECT_EQ(GeneralNumber(2.5e-7), "2.5e-07");
}

// ---------------------------------------------------------------- names

TEST(ExportNames, CaptionsChosenNamesAndHeaderFiles) {
    // Each offending character becomes one dash and blanks stay, so the comma and blank turn into
    // a dash and a blank.
    EXPECT_EQ(CleanExportCaption("TEST^PAT, 01.02.1960"), "TEST-PAT- 01-02-1960");
    EXPECT_EQ(CleanExportCaption("a/b\\c:d"), "a-b-c-d");
    std::string base, ext;
    SplitExportName("/x/scan.Tiff", base, ext);
    // The extension keeps its upper and lower case, and the series and image numbers go in before
    // it.
    EXPECT_EQ(SeriesImageName(base, 0, 3, ext), "/x/scan S0 I3.Tiff");
    // A dot in a folder name must not be taken for the start of an extension.
    SplitExportName("/x.y/scan", base, ext);
    EXPECT_EQ(base, "/x.y/scan");
    EXPECT_EQ(ext, "");
    EXPECT_EQ(FolderOf("/a/b/c.bmp"), "/a/b/");
    // Pairs of view name and header file. The #FRM suffix is dropped, a .DCM ending becomes lower
    // case, and a name without an extension gets none added.
    const std::pair<const char*, const char*> header[] = {
        {"/s/1.2.3.dcm#FRM3", "/s/1.2.3.dcm"},
        {"/s/1.2.3.dcm", "/s/1.2.3.dcm"},
        {"/s/IMG0001", "/s/IMG0001"},
        {"/s/IMG0001#FRM2", "/s/IMG0001"},
        {"/s.d/x.DCM", "/s.d/x.dcm"},
    };
    for (const auto& [view, file] : header) EXPECT_EQ(TDcmHeaderDumpForm::HeaderFileOf(view), file) << view;
}
