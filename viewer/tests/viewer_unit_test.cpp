// The viewer's arithmetic and files without a window: the overlay mapping file, the study event
// record, the layout arithmetic, the tab hot zones and the bounds of the series table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/tempdir.h"
#include "viewer/layout_math.h"
#include "viewer/overlay_mapping.h"
#include "viewer/series_table.h"
#include "viewer/study_event.h"
#include "viewer/viewer_form.h"

using namespace varkon::viewer;
using varkon::view::labels::TdcmOverlay;

namespace {

std::vector<TdcmOverlay> Parse(const std::vector<std::string>& lines) {
    std::vector<TdcmOverlay> t;
    ParseOverlayMapping(lines, t);
    return t;
}

}  // namespace

TEST(OverlayMapping, LinesFillTheCurrentRecord) {
    const auto t = Parse({
        "LeftTopLabel1=ignored;",  // before BEGIN: no record to go to
        "BEGIN",
        "SOPClassUID=1.2.840.10008.5.1.4.1.1.2;",
        "LeftTopLabel1=0010,0010;  // the patient",
        "LeftTopLabel1=0010,0020;",
        "LeftTopLabel2=no semicolon",
        "RightTopLabel1=Color=255;",
        "BEGIN",
        "SOPClassUID= 1.2.3;",
        "Color=notanumber;",
        "MiddleBottomLabel2=[x];",
    });
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
    // Two lines of one label give two alternatives behind the leading "[EMPTY]".
    EXPECT_EQ(t[0].Labels[0], "[EMPTY]0010,0010;0010,0020;");
    // A line without ";" adds nothing.
    EXPECT_EQ(t[0].Labels[1], "[EMPTY]");
    // A label line that also holds "Color" sets both (value after the first "=").
    EXPECT_EQ(t[0].Labels[4], "[EMPTY]Color=255;");
    EXPECT_EQ(t[0].Color, 0u);  // "Color=255;" after the first "=" is no number
    // A blank after "=" stays in the UID, so the record matches no image.
    EXPECT_EQ(t[1].SOPClassUID, " 1.2.3");
    // A colour that is no integer keeps the colour.
    EXPECT_EQ(t[1].Color, 0u);
    EXPECT_EQ(t[1].Labels[18], "[EMPTY][x];");
}

TEST(OverlayMapping, ColourIsAWindowsColourAndValuesFollowTheFirstEquals) {
    const auto t = Parse({"BEGIN", "Color=255;", "LeftBottomLabel3=a=b;c;", "// LeftTopLabel1=x;"});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].Color, 0xFF0000u);  // red as 0x00BBGGRR in the file, 0xRRGGBB in the record
    EXPECT_EQ(t[0].Labels[10], "[EMPTY]a=b;");  // up to the first ";" after the first "="
    EXPECT_EQ(t[0].Labels[0], "[EMPTY]");  // commented out
    EXPECT_TRUE(Parse({"LeftTopLabel1=x;"}).empty());
}

TEST(OverlayMapping, OmCfgWinsOverTheScript) {
    varkon::testing::TempDir dir("om");
    std::ofstream(dir / "OverlayMapping.script") << "BEGIN\r\nSOPClassUID={ALL};\r\n";
    std::vector<TdcmOverlay> t;
    EXPECT_NE(ReadOverlayMappingFile(dir.str() + "/", t), "");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].SOPClassUID, "{ALL}");
    std::ofstream(dir / "OM.CFG") << "BEGIN\nSOPClassUID=1.2;\nBEGIN\n";
    t.clear();
    EXPECT_EQ(std::filesystem::path(ReadOverlayMappingFile(dir.str() + "/", t)).filename(), "OM.CFG");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].SOPClassUID, "1.2");
}

TEST(StudyEvent, RecordByteForByte) {
    varkon::core::TStudyInfo s;
    s.PatientID = "P1";
    s.PatientName = "Doe, Jane";
    s.PatientBirthDate = "19600101";
    s.PatientSex = "F";
    s.AccessionNumber = "A100";
    s.ModalitiesInStudy = "CT\\MR";
    s.StudyDate = "20240312";
    s.StudyTime = "101523";
    s.StudyDescription = std::string(300, 'x');  // cut to 255
    s.ReferringPhysicianName = "Smith^Anna";
    s.StudyInstanceUID = "1.2.3";
    s.Read = true;
    s.Locked = true;
    const auto e = MakeStudyEvent(s, "");
    ASSERT_EQ(e.Bytes.size(), 3080u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.Bytes[size_t(i)], 0);
    const struct {
        size_t offset;
        std::string text;
    } fields[] = {{4, "P1"},           {260, "Doe, Jane"}, {516, "19600101"}, {772, "F"},
                  {1028, "A100"},      {1284, "CT\\MR"},   {1540, "20240312"}, {1796, "101523"},
                  {2052, std::string(255, 'x')}, {2308, "Smith^Anna"}, {2564, "Default"}, {2820, "1.2.3"}};
    for (const auto& f : fields) {
        EXPECT_EQ(e.Bytes[f.offset], f.text.size()) << f.offset;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e.Bytes[f.offset + 1]), f.text.size()), f.text) << f.offset;
        // The rest of the field is zero.
        for (size_t k = f.offset + 1 + f.text.size(); k < f.offset + 256; ++k) ASSERT_EQ(e.Bytes[k], 0) << k;
    }
    EXPECT_EQ(e.Bytes[3076], 3);
    EXPECT_EQ(e.Bytes[3077], 0);
    s.Locked = false;
    EXPECT_EQ(MakeStudyEvent(s, "anna").State(), 1u);
    EXPECT_EQ(MakeStudyEvent(s, "anna").Text(2564), "anna");
}

TEST(Layout, AutomaticTilingByNumberOfSeries) {
    const struct {
        int n, tabs;
        bool dual, advanced;
        int w, h;
        TGrid want;
    } cases[] = {
        {1, 1, false, false, 1200, 800, {1, 1}}, {2, 1, false, false, 1200, 800, {2, 1}},
        {2, 1, true, true, 1200, 800, {1, 1}},   {2, 2, true, true, 1200, 800, {2, 1}},
        {2, 1, true, false, 1200, 800, {2, 1}},  {3, 1, false, false, 1200, 800, {2, 2}},
        {4, 1, false, false, 1200, 800, {2, 2}}, {5, 1, false, false, 1200, 800, {3, 2}},
        {6, 1, false, false, 800, 1200, {2, 3}}, {5, 1, false, false, 900, 900, {1, 1}},
        {7, 1, false, false, 1200, 800, {3, 3}}, {9, 1, false, false, 1200, 800, {3, 3}},
        {10, 1, false, false, 1200, 800, {4, 4}}, {0, 1, false, false, 1200, 800, {1, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoTileGrid(c.n, c.tabs, c.dual, c.advanced, c.w, c.h), c.want) << "n=" << c.n << " " << c.w << "x" << c.h;
}

TEST(Layout, TilingGeometryLeavesTheRemainderUnused) {
    int w = 0, l = 0;
    MonitorStrip(1001, false, false, 78, 1, w, l);
    const auto cells = TileCells(4, 1, 1, l, w, 700);
    ASSERT_EQ(cells.size(), 4u);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(cells[size_t(j)].Width, 250);
        EXPECT_EQ(cells[size_t(j)].Left, 250 * j);
        EXPECT_EQ(cells[size_t(j)].Number, j + 1);
    }
    // Dual mode: monitor 2 starts at half the width, monitor 1 with a fixed side bar after it.
    MonitorStrip(2000, true, true, 78, 2, w, l);
    EXPECT_EQ(l, 1000);
    EXPECT_EQ(w, 1078);
    MonitorStrip(2000, true, true, 78, 1, w, l);
    EXPECT_EQ(l, 80);
    EXPECT_EQ(w, 922);
    const auto grid = TileCells(2, 3, 19, 1000, 1000, 601);
    EXPECT_EQ(grid[5].Number, 24);
    EXPECT_EQ(grid[5].Top, 400);
    EXPECT_EQ(grid[5].Height, 200);
    // The first view: a 1x1 layout shows the active view, on monitor 2 at least view 19.
    EXPECT_EQ(FirstTiledView(2, 2, 1, false, 3), 1);
    EXPECT_EQ(FirstTiledView(1, 1, 1, false, 3), 3);
    EXPECT_EQ(FirstTiledView(1, 1, 2, true, 3), 19);
    EXPECT_EQ(FirstTiledView(2, 2, 2, true, 3), 19);
}

TEST(Layout, TileModeShowsConsecutiveImagesAroundTheActiveView) {
    // 3x2, view 4 active at image 10: views 1..6 show 7..12.
    EXPECT_EQ(StackIndexes(4, 10, 6, 20), (std::vector<int>{7, 8, 9, 10, 11, 12}));
    // The series has 12 images (0..11): view 6 is empty.
    EXPECT_EQ(StackIndexes(4, 10, 6, 12), (std::vector<int>{7, 8, 9, 10, 11, -1}));
    // Near the start the page begins at 0; on monitor 2 the offset is 18.
    EXPECT_EQ(StackIndexes(3, 1, 4, 10), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(StackIndexes(20, 5, 4, 10), (std::vector<int>{4, 5, 6, 7}));
}

TEST(Layout, TabHotZones) {
    const struct {
        int x, zone;
    } cases[] = {{0, 2}, {10, 2}, {14, 2}, {15, 1}, {20, 1}, {29, 1}, {30, 0}, {35, 0}};
    for (const auto& c : cases) EXPECT_EQ(TabHotZone(c.x), c.zone) << c.x;
}

TEST(SeriesTable, BoundedAndMadeOnWrite) {
    TViewerSeriesTable t;
    EXPECT_EQ(t.Writable(0, 0), nullptr);  // before a show
    t.Create();
    EXPECT_EQ(t.FilledLists(), 0u);
    ASSERT_NE(t.Writable(100, 100), nullptr);
    EXPECT_EQ(t.Writable(101, 0), nullptr);
    EXPECT_EQ(t.Writable(0, 101), nullptr);
    EXPECT_EQ(t.Writable(-1, 0), nullptr);
    t.Writable(3, 2)->push_back("a");
    EXPECT_EQ(t.First(3, 2), "a");
    EXPECT_EQ(t.Count(101, 2), 0);
    EXPECT_EQ(t.HighestSeries(0), 0);
    t.SetHighestSeries(3, 2);
    t.Free();
    EXPECT_EQ(t.HighestSeries(3), 0);
    EXPECT_TRUE(t.Empty(3, 2));
}

TEST(Loading, SecondCommaField) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {{"1.2.3", "1.2.3"}, {"a,1.2.3,b", "1.2.3"}, {"a,", ""}, {"a,,b", ""}, {",x,", "x"}};
    for (const auto& c : cases) {
        std::string f = "unchanged";
        TViewerForm::SecondCommaField(c.text, f);
        EXPECT_EQ(f, c.field) << c.text;
    }
}
