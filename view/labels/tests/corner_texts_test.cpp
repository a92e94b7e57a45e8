// Corner texts without a widget: default slot texts, the template language on records with known
// tags (the header object and header text standing in for a loaded file), dates through the
// shared short date setting, orientation letters and the label layout.
#include <gtest/gtest.h>

#include "index/dates.h"
#include "dicom/header_tree.h"
#include "view/labels/corner_texts.h"

namespace varkon::view::labels {
namespace {

struct Fixture {
    imageio::DICOMdata info;
    dicom::TdcmHdrObj header;
    std::string headerText;
    TextSource src;

    Fixture() {
        info.PatientName = "DOE^JANE";
        info.PatientID = "PID-7";
        info.PatientSex = "F";
        info.PatientBirthDate = "19700102";
        info.StudyDate = "20071231";
        info.StudyTime = "093015.250";
        info.ContentTime = "093020";
        info.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
        info.SeriesDescription = "HEAD";
        info.SeriesNumber = 3;
        info.InstanceNumber = 12;
        info.SliceLocation = -12.25f;
        info.SliceSpacing = 2.5;
        info.KVP = 120;
        info.XRayTubeCurrent = 250;
        info.PatientPosition = "HFS";
        header.AddTag(0x0008, 0x0060, "CT", "CS", "Modality", "1");
        header.AddTag(0x0008, 0x103E, "HEAD", "LO", "Series Description", "1");
        header.AddTag(0x0008, 0x0070, "ACME^Scanners ", "LO", "Manufacturer", "1");
        headerText = "0008,0060,Modality=CT\r0008,0070,Manufacturer=ACME^Scanners\r0008,0022,Acquisition Date=20071230\r";
        src.Info = &info;
        src.Header = &header;
        src.HeaderText = &headerText;
        src.WinWidth = 400;
        src.WinCenter = 40.5;
        src.ZoomPct = 150;
        src.Frame = 1;
    }
};

class CornerTexts : public ::testing::Test {
protected:
    void SetUp() override { core::SetShortDateFormat("dd.MM.yyyy"); }
    void TearDown() override { core::SetShortDateFormat("dd.MM.yyyy"); }
};

TEST_F(CornerTexts, DefaultTextsOfACtImage) {
    Fixture f;
    f.src.Frame = 3;
    const SlotTexts t = DefaultCornerTexts(f.src);
    EXPECT_EQ(t[LeftTopLabel1], "DOE^JANE");
    EXPECT_EQ(t[LeftTopLabel2], "F 02.01.1970");
    EXPECT_EQ(t[LeftTopLabel3], "ID: PID-7");
    EXPECT_EQ(t[LeftTopLabel4], "");  // no accession number
    EXPECT_EQ(t[RightTopLabel3], "Study date: 31.12.2007");
    EXPECT_EQ(t[RightTopLabel4], "Study time: 09:30:15");
    EXPECT_EQ(t[LeftBottomLabel1], "Slice pos: -12.2  ST: 2.5mm");  // -12.25 rounds to even
    EXPECT_EQ(t[LeftBottomLabel2], "ma:250");
    EXPECT_EQ(t[LeftBottomLabel3], "KV: 120");
    EXPECT_EQ(t[LeftBottomLabel4], "W400 / C40.5");
    EXPECT_EQ(t[RightBottomLabel1], "Zoom factor: x1.5");
    EXPECT_EQ(t[RightBottomLabel2], "3 IMA 14");  // frame 3 of instance 12
    EXPECT_EQ(t[RightBottomLabel3], "Position: HFS");
    EXPECT_EQ(t[MiddleTopLabel], "HEAD");
    // A page's zoom is the printer's: no zoom line there.
    f.src.ZoomPct = 0;
    EXPECT_EQ(DefaultCornerTexts(f.src)[RightBottomLabel1], "");
    f.src.ZoomPct = 150;

    // MR numbers replace the CT ones; no content time hides the study time; lossy flag wins.
    f.info.RepetitionTime = 500;
    f.info.EchoTime = 15;
    f.info.ContentTime.clear();
    f.info.LossyImageCompression = "01";
    f.info.SOPClassUID = "1.2.840.10008.5.1.4.1.1.1";
    f.info.Sensitivity = 200;
    f.info.SliceLocation = 0;
    const SlotTexts m = DefaultCornerTexts(f.src);
    EXPECT_EQ(m[LeftBottomLabel2], "TR: 500");
    EXPECT_EQ(m[LeftBottomLabel3], "TE: 15");
    EXPECT_EQ(m[RightTopLabel4], "");
    EXPECT_EQ(m[MiddleTopLabel], "Lossy Compression!");
    EXPECT_EQ(m[LeftBottomLabel1], "  S-Value: 200.000");
}

// The words before the values are the ones the viewer hands in (the installed language's); a
// word with a letter beyond ASCII stays that letter beside the record's 8-bit values.
TEST_F(CornerTexts, WordsBeforeTheValuesAreTheOnesHandedIn) {
    Fixture f;
    f.info.AccessionNumber = "A-99";
    f.info.ReferringPhysicianName = "M\xfcller";  // 8-bit text, as the record holds it
    f.info.PerformingPhysicianName = "Roe";
    CornerWords german;
    german.StudyDate = "Studiendatum";
    german.StudyTime = "Studienzeit";
    german.ZoomFactor = "Zoomfaktor";
    german.SlicePosition = "Schichtpos.";
    german.PatientPosition = "Lage";
    german.Referring = "Zuw.";
    german.Performing = "Durchf\xc3\xbchr.";  // UTF-8
    german.Accession = "Acc";
    f.src.Words = &german;
    const SlotTexts t = DefaultCornerTexts(f.src);
    EXPECT_EQ(t[LeftTopLabel3], "ID: PID-7");
    EXPECT_EQ(t[LeftTopLabel4], "Acc: A-99");
    EXPECT_EQ(t[RightTopLabel2], "Zuw.: M\xc3\xbcller / Durchf\xc3\xbchr.: Roe");
    EXPECT_EQ(t[RightTopLabel3], "Studiendatum: 31.12.2007");
    EXPECT_EQ(t[RightTopLabel4], "Studienzeit: 09:30:15");
    EXPECT_EQ(t[LeftBottomLabel1], "Schichtpos.: -12.2  ST: 2.5mm");
    EXPECT_EQ(t[RightBottomLabel1], "Zoomfaktor: x1.5");
    EXPECT_EQ(t[RightBottomLabel3], "Lage: HFS");
    // Without words handed in (printing, a view before the language file is read): the English.
    f.src.Words = nullptr;
    const SlotTexts e = DefaultCornerTexts(f.src);
    EXPECT_EQ(e[LeftTopLabel4], "Acc: A-99");
    EXPECT_EQ(e[RightTopLabel2], "Ref: M\xc3\xbcller / Perf: Roe");
}

TEST_F(CornerTexts, TemplateLanguage) {
    Fixture f;
    const std::string def = "default";
    const struct {
        const char* tmpl;
        const char* expected;
    } table[] = {
        {"[EMPTY]", "default"},
        {"", ""},
        {"Acc: [0008,0050]", "Acc: "},  // no accession number
        {"Name: [0010,0010] / [0010,0020]", "Name: DOE^JANE / PID-7"},
        {"$IF(TAGEXISTS [0008,0050])Acc: [0008,0050];fallback", "fallback"},
        {"$IF(TAGEXISTS [0010,0020])has id;$IF(TAGEXISTS [0008,0050])has acc", "has id"},
        {"$IF(TAGCONTAINS [0008,0060]ct)is CT", "is CT"},  // modality from the header object
        {"$IF(TAGCONTAINS [0008,0060]mr)is MR", "default"},
        {"$IF(TAGCONTAINS [0008,0060])x", "default"},       // empty text never occurs
        {"$IF(TAGCONTAINS [0008,0050]x)y", "default"},      // empty value
        {"$IF(TAGEXISTS TAGCONTAINS [0008,0060]C)both", "both"},
        {"lead $IF(TAGEXISTS [0010,0010])kept", "kept"},
        {"W{WINWIDTH} C{WINCEN} x{ZOOMFACTOR}", "W400 C40.5 x1.5"},
        {"{WINWIDTH}/{WINWIDTH}", "400/{WINWIDTH}"},
        {"[0008,103e]", "HEAD"},                            // lower case: header object
        {"[0008,0070]", "ACME^Scanners"},                   // header object value, blanks cut
        {"[0008,0020] [0008,0030]", "31.12.2007 09:30:15"}, // dates and times from the record
        {"[EMPTY] x", " x"},
        {"[1]", ""},                                        // no key of its own: header text only
    };
    for (const auto& t : table)
        EXPECT_EQ(ApplyCornerTemplate(def, t.tmpl, f.src), t.expected) << t.tmpl;
}

TEST_F(CornerTexts, HeaderTextWhenThereIsNoHeaderObject) {
    Fixture f;
    f.src.Header = nullptr;
    EXPECT_EQ(LookupTag("0008,0060", f.src), "CT");
    EXPECT_EQ(LookupTag("0008,0070", f.src), "ACME, Scanners");      // "^" shown as ", "
    EXPECT_EQ(LookupTag("0008,0022", f.src), "30.12.2007");          // eight digits read as a date
    EXPECT_EQ(LookupTag("0018,9999", f.src), "");
    core::SetShortDateFormat("yyyy-MM-dd");
    EXPECT_EQ(LookupTag("0008,0022", f.src), "2007-12-30");
    EXPECT_EQ(LookupTag("0010,0030", f.src), "1970-01-02");
    // A key inside another element's value is not taken for that element.
    std::string hostile = "0010,4000,Comments=0008,1111,x=stolen\r";
    f.src.HeaderText = &hostile;
    EXPECT_EQ(LookupTag("0008,1111", f.src), "");
}

TEST_F(CornerTexts, ReferencesStopAtSixAndValuesAreNotTemplates) {
    Fixture f;
    EXPECT_EQ(ApplyCornerTemplate("", "[0010,0020][0010,0040][0010,0020][1][2][3][4][5][6]", f.src),
              "PID-7FPID-7[5][6]");
    // A value that looks like a reference, a macro or a format is shown as it is.
    f.info.PatientName = "[0010,0020] {WINWIDTH} %s%n";
    EXPECT_EQ(ApplyCornerTemplate("", "[0010,0010]!", f.src), "[0010,0020] {WINWIDTH} %s%n!");
    // Overlong templates and values are cut.
    f.info.PatientName = std::string(100000, 'N');
    const std::string r = ApplyCornerTemplate("", "[0010,0010]", f.src);
    EXPECT_EQ(r.size(), kMaxValueLength);
    const std::string longTemplate(3 * kMaxTemplateLength, 'T');
    EXPECT_EQ(ApplyCornerTemplate("", longTemplate, f.src).size(), kMaxTemplateLength);
    std::string many;
    for (int i = 0; i < 90; ++i) many += "[0010,0010]";
    EXPECT_LE(ApplyCornerTemplate("", many, f.src).size(), 4096u);
}

TEST_F(CornerTexts, RecordsApplyByClassInOrder) {
    Fixture f;
    TdcmOverlay all, ct, mr, empty;
    all.SOPClassUID = "{ALL}";
    for (auto& s : all.Labels) s = "[EMPTY]";
    all.Labels[LeftTopLabel1] = "all";
    all.Labels[LeftTopLabel2] = "all2";
    ct = all;
    ct.SOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
    ct.Labels[LeftTopLabel1] = "ct [0010,0020]";
    mr = all;
    mr.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4";
    mr.Labels[LeftTopLabel2] = "mr";
    const SlotTexts t = FillCornerTexts(f.src, {all, ct, mr});
    EXPECT_EQ(t[LeftTopLabel1], "ct PID-7");
    EXPECT_EQ(t[LeftTopLabel2], "all2");
    EXPECT_EQ(t[LeftTopLabel3], "ID: PID-7");
    // The record made at creation (all empty, no class) empties images without a class.
    EXPECT_EQ(FillCornerTexts(f.src, {empty})[LeftTopLabel1], "DOE^JANE");
    f.info.SOPClassUID.clear();
    const SlotTexts e = FillCornerTexts(f.src, {empty});
    for (const auto& s : e) EXPECT_EQ(s, "");
}

TEST_F(CornerTexts, DatesAndTimes) {
    const struct {
        const char* in;
        const char* date;
    } dates[] = {
        {"20071231", "31.12.2007"}, {"2007.12.31", "2007.12.31"}, {"20070231", "20070231"},
        {"2007", "2007"},           {"", ""},                      {"ABCDEFGH", "ABCDEFGH"},
        {"99999999999999", "99999999999999"},
    };
    for (const auto& d : dates) EXPECT_EQ(FormatDicomDate(d.in), d.date) << d.in;
    EXPECT_EQ(FormatDicomTime("235959.999999"), "23:59:59");
    EXPECT_EQ(FormatDicomTime(""), "::");
    EXPECT_EQ(FormatDicomTime("1230"), "12:30:");
    EXPECT_EQ(DigitsToInt("a1b2"), 12);
    EXPECT_EQ(DigitsToInt("x"), 0);
    EXPECT_EQ(DigitsToInt("99999999999"), 0);
}

TEST_F(CornerTexts, OrientationUnderFlipsAndTurns) {
    const struct {
        const char* orientation;
        bool flipRight, flipDown;
        double angle;
        const char* left;
        const char* top;
    } table[] = {
        {"L\\P", false, false, 0, "R", "A"},
        {"L\\P", true, false, 0, "L\rFlipped hor.", "A"},
        {"L\\P", false, true, 0, "R", "P\rFlipped vert."},
        {"L\\P", false, false, 90, "P", "R"},
        {"L\\P", false, false, 180, "L", "P"},
        {"L\\P", false, false, 270, "A", "L"},
        {"L\\P", false, false, 45, "", ""},
        {"L\\P", true, true, 45, "\rFlipped hor.", "\rFlipped vert."},
        {"1\\0\\0\\0\\1\\0", false, false, 0, "R", "A"},               // axial cosines
        {"0\\1\\0\\0\\0\\-1", false, false, 0, "A", "H"},              // sagittal
        {"0.8\\0.6\\0\\0\\0\\-1", false, false, 0, "RA", "H"},         // oblique: two letters, larger first
        {"0.7071\\0.7071\\0\\0\\0\\-1", false, false, 0, "", "H"},      // a tie ends the letters
        {"", false, false, 0, "", ""},
        {"x\\1\\0\\0\\0\\1", false, false, 0, "", ""},
    };
    for (const auto& t : table) {
        imageio::DICOMdata d;
        d.PatientOrientation = t.orientation;
        const OrientationTexts o = OrientationLabels(d, t.flipRight, t.flipDown, t.angle);
        EXPECT_EQ(o.Left, t.left) << t.orientation << " " << t.angle;
        EXPECT_EQ(o.Top, t.top) << t.orientation << " " << t.angle;
    }
    // Patient Orientation wins over Image Orientation.
    imageio::DICOMdata d;
    d.PatientOrientation = "A\\F";
    d.ImageOrientationPatient = "1\\0\\0\\0\\1\\0";
    EXPECT_EQ(OrientationLabels(d, false, false, 0).Left, "P");
}

TEST_F(CornerTexts, LayoutAndFontSize) {
    EXPECT_EQ(LabelFontSize(1000, 700, 65, 4, 14), 14);
    EXPECT_EQ(LabelFontSize(200, 150, 65, 4, 14), 4);
    EXPECT_EQ(LabelFontSize(650, 300, 65, 4, 14), 10);
    EXPECT_EQ(LabelFontSize(650, 300, 0, 4, 14), 14);

    LabelSizes sz;
    for (auto& b : sz.Slots) b = {50, 16};
    sz.Slots[MiddleTopLabel] = {41, 16};
    sz.LeftMiddle = {30, 15};
    sz.TopOrientation = {10, 16};
    const int W = 400, H = 300, s = 10;
    const LabelPlaces p = LayoutLabels(W, H, s, sz, true);
    EXPECT_EQ(p.SelectBox, (std::array<int, 2>{384, 1}));
    EXPECT_EQ(p.Slots[LeftTopLabel2], (std::array<int, 2>{8, s + 14}));
    EXPECT_EQ(p.Slots[LeftTopLabel4], (std::array<int, 2>{8, 3 * s + 26}));
    EXPECT_EQ(p.Slots[RightTopLabel1], (std::array<int, 2>{W - 50 - 23, 8}));
    EXPECT_EQ(p.Slots[RightTopLabel2], (std::array<int, 2>{W - 50 - 8, s + 14}));
    EXPECT_EQ(p.Slots[LeftBottomLabel1], (std::array<int, 2>{8, H - s - 14}));
    EXPECT_EQ(p.Slots[LeftBottomLabel4], (std::array<int, 2>{8, H - 4 * s - 32}));
    EXPECT_EQ(p.Slots[RightBottomLabel3], (std::array<int, 2>{W - 58, H - 3 * s - 26}));
    EXPECT_EQ(p.CursorPosition, (std::array<int, 2>{8, H - 5 * s - 38}));
    EXPECT_EQ(p.Slots[MiddleTopLabel], (std::array<int, 2>{180, 8}));  // 200 - 20.5 rounds to even
    EXPECT_EQ(p.TopOrientation, (std::array<int, 2>{195, 24}));
    EXPECT_EQ(p.Slots[MiddleBottomLabel1], (std::array<int, 2>{175, H - 16 - 8}));
    EXPECT_EQ(p.Slots[MiddleBottomLabel2], (std::array<int, 2>{175, H - s - 16 - 14}));
    EXPECT_EQ(p.LeftMiddle, (std::array<int, 2>{8, 150 - 8}));
    EXPECT_EQ(p.LeftOrientation, (std::array<int, 2>{8, 142 + 15 + 6}));
    EXPECT_EQ(LayoutLabels(W, H, s, sz, false).Slots[RightTopLabel1][0], W - 58);
}

// A cell of a 4x5 page: texts at a readable size are wider than the cell holds side by side.
// The patient's name and ID keep their places; a text that would cover a kept one, or leave the
// cell, is left out; lines of labels taller than the font's step stand their height apart.
TEST_F(CornerTexts, CrowdedCellKeepsThePatientTextAndCoversNothing) {
    EXPECT_EQ(ReadableTextSize(0), 12);
    EXPECT_EQ(ReadableTextSize(11.58), 38);  // 3.2 mm at 294 dpi
    struct Case {
        const char* what;
        int W, H, nameWidth, idWidth;
        bool whole;
    };
    const Case cases[] = {
        {"4x5 paper cell", 600, 480, 330, 300, true},
        {"name wider than the cell", 300, 480, 320, 200, false},
        {"ID below the cell's foot", 600, 90, 200, 200, false},
        {"roomy 1x1 page", 2400, 3000, 330, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int s = 38;
        LabelSizes sz;
        for (auto& b : sz.Slots) b = {260, 50};  // taller than s + 6
        sz.Slots[LeftTopLabel1] = {c.nameWidth, 50};
        sz.Slots[LeftTopLabel3] = {c.idWidth, 50};
        sz.Slots[RightTopLabel3] = {330, 50};   // "Study date: ..."
        sz.Slots[MiddleTopLabel] = {240, 50};  // the series text
        sz.TopOrientation = sz.LeftOrientation = {30, 50};
        LabelsShown shown;
        shown.Slots.fill(true);
        shown.TopOrientation = shown.LeftOrientation = true;
        const LabelPlaces p = LayoutLabels(c.W, c.H, s, sz, false);
        EXPECT_EQ(p.Slots[LeftTopLabel2][1] - p.Slots[LeftTopLabel1][1], 50);
        const Crowding k = ClearCrowding(c.W, c.H, p, sz, shown);
        EXPECT_EQ(k.PatientWhole, c.whole);
        EXPECT_TRUE(k.Kept.Slots[LeftTopLabel1]);
        EXPECT_TRUE(k.Kept.Slots[LeftTopLabel3]);
        // Every pair of kept labels apart, and every kept label but the patient's inside the cell.
        struct Rect {
            int x, y, w, h;
            bool intersects(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
            bool contains(const Rect& o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h; }
        };
        std::vector<std::pair<int, Rect>> kept;
        for (int i = 0; i < kSlotCount; ++i)
            if (k.Kept.Slots[i]) kept.push_back({i, Rect{p.Slots[i][0], p.Slots[i][1], sz.Slots[i].Width, sz.Slots[i].Height}});
        if (k.Kept.TopOrientation) kept.push_back({-1, Rect{p.TopOrientation[0], p.TopOrientation[1], 30, 50}});
        if (k.Kept.LeftOrientation) kept.push_back({-2, Rect{p.LeftOrientation[0], p.LeftOrientation[1], 30, 50}});
        for (size_t a = 0; a < kept.size(); ++a) {
            if (kept[a].first != LeftTopLabel1 && kept[a].first != LeftTopLabel3)
                EXPECT_TRUE((Rect{0, 0, c.W, c.H}).contains(kept[a].second)) << kept[a].first;
            for (size_t b = a + 1; b < kept.size(); ++b)
                EXPECT_FALSE(kept[a].second.intersects(kept[b].second)) << kept[a].first << " " << kept[b].first;
        }
        if (c.W == 600 && c.H == 480) {
            // The study date on the ID's line and the series text on the name's give way.
            EXPECT_FALSE(k.Kept.Slots[RightTopLabel3]);
            EXPECT_FALSE(k.Kept.Slots[MiddleTopLabel]);
        }
        if (c.W == 2400) {
            int all = 0;
            for (bool on : k.Kept.Slots) all += on;
            EXPECT_EQ(all, kSlotCount);
        }
    }
    // What is not shown takes no room.
    LabelSizes sz;
    for (auto& b : sz.Slots) b = {500, 50};
    LabelsShown shown;
    shown.Slots[RightTopLabel1] = true;
    const Crowding k = ClearCrowding(600, 480, LayoutLabels(600, 480, 38, sz, false), sz, shown);
    EXPECT_TRUE(k.Kept.Slots[RightTopLabel1]);
    EXPECT_TRUE(k.PatientWhole);
}

TEST_F(CornerTexts, MosaicNumbers) {
    EXPECT_EQ(MosaicFontSize(127), 8);
    EXPECT_EQ(MosaicFontSize(255), 9);
    EXPECT_EQ(MosaicFontSize(511), 10);
    EXPECT_EQ(MosaicFontSize(767), 12);
    EXPECT_EQ(MosaicFontSize(768), 14);
    // 2 x 2 page starting at frame 4 of 6 frames of 64 x 32 at 100 %: three numbers.
    const auto n = MosaicNumbers(2, 2, 4, 6, 64, 32, 100, 8, 20);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].Text, "4:6");
    EXPECT_EQ(n[0].X, 71 - 20 - 6);
    EXPECT_EQ(n[0].Y, 39 - 8 - 13);
    EXPECT_EQ(n[2].Text, "6:6");
    EXPECT_EQ(n[2].X, 71 - 26);
    EXPECT_EQ(n[2].Y, 78 - 21);
    EXPECT_TRUE(MosaicNumbers(0, 2, 1, 6, 64, 32, 100, 8, 20).empty());
    imageio::DICOMdata d;
    d.PatientName = "P";
    d.StudyDate = "20200229";
    d.PixelSpacingX = 0.5;
    d.PixelSpacingY = 0.25;
    d.SliceThicknessText = " 3";
    const auto sm = MosaicSummary(d, 40.4, 400, 10);
    ASSERT_EQ(sm.size(), 5u);
    EXPECT_EQ(sm[2].Text, "Date: 29.02.2020");
    EXPECT_EQ(sm[3].Text, "Window: 40/400");
    EXPECT_EQ(sm[3].Y, 44);
    EXPECT_EQ(sm[4].Text, "H/W/T mm: 0.25/0.50/3.00");
}

}  // namespace
}  // namespace varkon::view::labels
