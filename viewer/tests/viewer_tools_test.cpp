// The viewer's display and tool menus, synchronisation, cine, scout view and 3D localizer on the
// real form, with studies made at test time from pydicom's CT sample by dcmodify and filed through
// the workstation's index object; and the three small dialogs the viewer keeps.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

#include "core/translate/translation.h"
#include "platform/ini.h"
#include "controls/widgets/pubstrgrid.h"
#include "controls/widgets/toolbutton.h"
#include "core/helpers/dialog_hooks.h"
#include "core/netjobs/net_job.h"
#include "dorrit/tests/fixtures.h"
#include "platform/process.h"
#include "platform/testing/full_disc.h"
#include "platform/text1252.h"
#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"
#include "view/widgets/label3d.h"
#include "viewer/standalone_host.h"
#include "viewer/export/export_part.h"
#include "viewer/tests/viewer_fixture.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_form.h"

using namespace varkon::viewer;
using namespace varkon::viewer::testing;
using namespace std::chrono_literals;
using varkon::view::TdView;

namespace {

const std::string kSync = "1.2.826.0.1.3680043.9.7433.30.2";   // slice distances 5, 2.5, 5, 5
const std::string kGeo = "1.2.826.0.1.3680043.9.7433.30.3";    // coronal, axial, another frame
const std::string kFrameA = "1.2.826.0.1.3680043.9.7433.30.9.1";
const std::string kFrameB = "1.2.826.0.1.3680043.9.7433.30.9.2";

using Values = std::vector<std::pair<std::string, std::string>>;

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// One series of n images of the CT sample; `extra(i)` gives the image's own attributes.
void MakeSeries(std::vector<fs::path>& out, const fs::path& folder, const std::string& study, const std::string& series,
                const std::string& number, int n, const std::function<Values(int)>& extra) {
    for (int i = 0; i < n; ++i) {
        const fs::path f = folder / (series + "." + std::to_string(i + 1) + ".dcm");
        Values v = {{"(0020,000D)", study},        {"(0020,000E)", series},
                    {"(0008,0018)", series + "." + std::to_string(i + 1)},
                    {"(0020,0011)", number},       {"(0020,0013)", std::to_string(i + 1)},
                    {"(0008,0050)", "A30"},        {"(0010,0010)", "Tools^Test"},
                    {"(0008,0020)", "20240312"},   {"(0008,0061)", "CT"}};
        for (auto& e : extra(i)) v.push_back(e);
        varkon::dorrit::testing::MakeObject(varkon::dorrit::testing::SampleCT(), f, v);
        out.push_back(f);
    }
}

// The coronal series' plane k: y = -40 + 10 k; the axial series' plane k: z = 30 - 10 k.
double CoronalY(int k) { return -40 + 10 * k; }
double AxialZ(int k) { return 30 - 10 * k; }

class ToolsTest : public ::testing::Test {
protected:
    static inline TProgramFolder* prog = nullptr;
    std::unique_ptr<TStandaloneHost> host;
    TViewerForm* f = nullptr;
    int tab = 0;

    static void SetUpTestSuite() {
        prog = new TProgramFolder("tools");
        std::vector<fs::path> files;
        const fs::path o = prog->Objects();
        // Sync study: A 5 mm (14 images), B 2.5 mm (20), C 5 mm (3), D two images.
        auto slices = [](double step) {
            return [step](int i) { return Values{{"(0020,1041)", num(i * step)}}; };
        };
        MakeSeries(files, o, kSync, kSync + ".1", "1", 14, slices(5));
        MakeSeries(files, o, kSync, kSync + ".2", "2", 20, slices(2.5));
        MakeSeries(files, o, kSync, kSync + ".3", "3", 3, slices(5));
        MakeSeries(files, o, kSync, kSync + ".4", "4", 2, slices(5));
        // Geometry study: coronal and axial of one frame of reference, an axial of another.
        MakeSeries(files, o, kGeo, kGeo + ".1", "1", 8, [](int k) {
            return Values{{"(0020,0037)", "1\\0\\0\\0\\0\\-1"},
                          {"(0020,0032)", "-40\\" + num(CoronalY(k)) + "\\40"},
                          {"(0020,1041)", num(CoronalY(k))},
                          {"(0020,0052)", kFrameA}};
        });
        MakeSeries(files, o, kGeo, kGeo + ".2", "2", 8, [](int k) {
            return Values{{"(0020,0037)", "1\\0\\0\\0\\1\\0"},
                          {"(0020,0032)", "-40\\-40\\" + num(AxialZ(k))},
                          {"(0020,1041)", num(AxialZ(k))},
                          {"(0020,0052)", kFrameA},
                          {"(0018,1063)", "33.3"}};
        });
        MakeSeries(files, o, kGeo, kGeo + ".3", "3", 3, [](int k) {
            return Values{{"(0020,0037)", "1\\0\\0\\0\\1\\0"},
                          {"(0020,0032)", "-40\\-40\\" + num(AxialZ(k))},
                          {"(0020,0052)", kFrameB}};
        });
        prog->Register(files);
    }
    static void TearDownTestSuite() {
        delete prog;
        prog = nullptr;
    }

    void Open(const std::string& study) {
        host = std::make_unique<TStandaloneHost>(prog->Root().string() + "/");
        host->Settings().ViewerFormWidth = 1200;
        host->Settings().ViewerFormHeight = 900;
        ASSERT_EQ(host->OpenLocalStudies({study}), 1);
        f = &host->Viewer();
        ASSERT_TRUE(WaitUntil([&] { return !f->dView(1)->DCMfilename().isEmpty(); }, 10s));
    }
    void TearDown() override {
        if (host && host->CurrentOpenJob()) host->CurrentOpenJob()->WaitFor();
        host.reset();
    }
    std::string FileOf(int series, int image) const { return f->ViewerSeriesTable().Files(tab, series)[size_t(image)]; }
    std::string Shown(int v) const { return f->dView(v)->DCMfilename().toStdString(); }
    void Put(int v, int series, int image) {
        auto* dv = f->dView(v);
        dv->setZelkactStdNb(tab);
        dv->setZelkactSrNb(series);
        dv->setZelkactImgNb(image);
        dv->setDCMfilename(QString::fromLatin1(FileOf(series, image).c_str()));
    }
    QMenu* Windows() const { return f->Popup("Windows"); }
    std::vector<std::string> Captions(QMenu* m) const {
        std::vector<std::string> r;
        for (QAction* a : m->actions()) r.push_back(a->isSeparator() ? "-" : QString(a->text()).replace("&&", "&").toStdString());
        return r;
    }
};

}  // namespace

// ---- tool menus ------------------------------------------------------------------------------------

TEST_F(ToolsTest, GlyphTableSelectsTheToolOnEveryViewAndChecksTheMainItem) {
    Open(kSync);
    const struct {
        const char *popup, *main;
        int glyph, tool;
    } rows[] = {{"Distanz1", "Distanzmessung1", 0, 5}, {"Dichte1", "Angle1", 1, 8},       {"ROI1", "ROIDichtemessung1", 2, 9},
                {"Shutter1", "Shutter", 3, 12},        {"Annotation1", "Annotation2", 4, 13}, {"CobbsAngle1", "CobbsAngle2", 5, 14},
                {"Erasemeasurement1", "Erase1", 6, 15}, {"Modify1", "Modify2", 7, 16},    {"RoundROI1", "RoundROI2", 8, 17}};
    for (const auto& r : rows) {
        // Popup item and main item pick the same glyph and tool.
        for (const char* item : {r.popup, r.main}) {
            f->Action(item)->trigger();
            EXPECT_EQ(f->ToolButton->GlyphIndex(), r.glyph) << item;
            EXPECT_TRUE(f->Action(r.main)->isChecked()) << item;
            for (int n : {1, 17, 36}) EXPECT_EQ(f->dView(n)->DCMtool(), r.tool) << item << " view " << n;
            EXPECT_TRUE(!f->SBitBtn[3]->isHidden());
        }
        // Only its own main item is checked.
        for (const auto& o : rows)
            if (&o != &r) EXPECT_FALSE(f->Action(o.main)->isChecked()) << r.main << " with " << o.main;
    }
    EXPECT_EQ(TViewerForm::ToolOfGlyph(9), 0);
    EXPECT_EQ(TViewerForm::ToolOfGlyph(-1), 0);
    // The single-view buttons put their tool on the active view only, with their own frame.
    const struct {
        int button, frame, tool;
        const char* item;
    } modes[] = {{6, 6, 0, "CineModus1"}, {2, 2, 1, "Fenstern1"}, {1, 1, 3, "Lupe1"}, {7, 7, 7, "ZoomPan1"}};
    for (const auto& m : modes) {
        f->BitBtn[size_t(m.button)]->click();
        EXPECT_EQ(f->getActViewer()->DCMtool(), m.tool) << m.item;
        EXPECT_EQ(f->dView(2)->DCMtool(), 17) << m.item;  // still the last measurement tool
        EXPECT_TRUE(f->Action(m.item)->isChecked()) << m.item;
        EXPECT_FALSE(f->Action("Modify2")->isChecked());
        for (int k : {1, 2, 3, 6, 7}) EXPECT_EQ(!f->SBitBtn[size_t(k)]->isHidden(), k == m.frame) << m.item << " frame " << k;
    }
}

TEST_F(ToolsTest, ButtonRowGeometryHintsAndFrameColours) {
    Open(kSync);
    const struct {
        QWidget* b;
        int x;
        const char* hint;
    } row[] = {{f->BitBtn[6], 7, "Cine-Modus"},   {f->BitBtn[2], 80, "Fenster"},  {f->BitBtn[0], 152, "Farbschema"},
               {f->ToolButton, 224, nullptr},     {f->BitBtn[1], 296, "Lupe"},    {f->BitBtn[7], 368, "Move&Zoom"},
               {f->BitBtn[9], 440, "Spiegeln/Rotieren"}, {f->BitBtn[4], 512, "Split-Screen"},
               {f->BitBtn[5], 584, "Textüberlagerung"}, {f->BitBtn[8], 656, "Report"}, {f->BitBtn[11], 800, "Reset"}};
    for (const auto& r : row) {
        EXPECT_EQ(r.b->geometry(), QRect(r.x, 4, 57, 57)) << r.b->objectName().toStdString();
        EXPECT_EQ(r.b->focusPolicy(), Qt::NoFocus);
        if (r.hint) EXPECT_EQ(r.b->toolTip().toStdString(), r.hint);
    }
    EXPECT_EQ(f->Buttonpanel->size(), QSize(873, 65));
    // Blue as the active frame colour: the mode frames blue, the measurement tool's frame red.
    host->Settings().ActiveButtonFrameColor = 0xFF0000;  // blue as BGR
    auto edge = [](QWidget* frame) { return QColor(frame->grab().toImage().pixel(1, frame->height() / 2)); };
    for (int b : {6, 2, 1, 7}) {
        f->BitBtn[size_t(b)]->click();
        QWidget* frame = f->SBitBtn[size_t(b)];
        ASSERT_FALSE(frame->isHidden());
        EXPECT_EQ(edge(frame), QColor(Qt::blue)) << b;
        EXPECT_TRUE(frame->geometry().contains(f->BitBtn[size_t(b)]->geometry()));
    }
    f->Action("Distanz1")->trigger();
    EXPECT_EQ(edge(f->SBitBtn[3]), QColor(Qt::red));
    EXPECT_FALSE(!f->SBitBtn[7]->isHidden());
}

TEST_F(ToolsTest, RotationMirrorsColoursZoomAndOverlaySwitches) {
    Open(kSync);
    f->dViewTileScreen(2, 1, 1);
    Put(2, 1, 0);
    Put(1, 0, 0);
    f->ActivateViewer(f->dView(1));
    auto* v = f->dView(1);
    // Rotations are absolute: 90 twice stays 90.
    const struct {
        const char* item;
        double angle;
        bool right, down, frame;
    } turns[] = {{"N45Drehung1", 90, false, false, true},   {"N45Drehung1", 90, false, false, true},
                 {"N90Drehung1", 180, false, false, true},  {"Horizontalspiegeln1", 180, false, true, true},
                 {"Vertikalspiegel1", 180, true, true, true}, {"Horizontalspiegeln1", 180, true, false, true},
                 {"N135Drehung1", 270, true, false, true},  {"Original1", 0, false, false, false}};
    for (const auto& t : turns) {
        f->Action(t.item)->trigger();
        EXPECT_EQ(v->DCMimageRotationAngle(), t.angle) << t.item;
        EXPECT_EQ(v->DCMflipImageRight(), t.right) << t.item;
        EXPECT_EQ(v->DCMflipImageDown(), t.down) << t.item;
        EXPECT_EQ(!f->SBitBtn[9]->isHidden(), t.frame) << t.item;
    }
    EXPECT_EQ(Shown(1), FileOf(0, 0));  // "Zurücksetzen" loads the file again
    // The angle dialog: its Tag is the angle.
    QTimer::singleShot(0, [&] {
        f->SelectRotationDialog->SpinEdit1->setValue(-90);
        f->SelectRotationDialog->Button2->click();
    });
    f->Action("Winkelangeben1")->trigger();
    EXPECT_EQ(v->DCMimageRotationAngle(), 270);
    // Colour schemes and their frame.
    const std::pair<const char*, int> schemes[] = {{"Negativ1", -1}, {"Hot1", 2}, {"HotNegativ1", -2}, {"SchwarzWei1", 1}};
    for (const auto& [item, scheme] : schemes) {
        f->Action(item)->trigger();
        EXPECT_EQ(v->DCMcolorScheme(), scheme) << item;
        EXPECT_EQ(!f->SBitBtn[0]->isHidden(), scheme != 1) << item;
    }
    // Zoom steps by position, best fit ended; "Optimal einpassen" fits again.
    const std::pair<const char*, int> zooms[] = {{"N1X1", 100}, {"N15X1", 150}, {"N2X1", 200}, {"N25X1", 250}, {"N31", 300}};
    for (const auto& [item, pct] : zooms) {
        f->Action(item)->trigger();
        EXPECT_EQ(v->DCMzoomPct(), pct) << item;
        EXPECT_FALSE(v->DCMbestFitZoom());
    }
    f->Action("Optimal1")->trigger();
    EXPECT_TRUE(v->DCMbestFitZoom());
    // Text overlay: every view turns its own switch over, the frame follows the active view.
    f->dView(2)->setDCMoverlayOn(false);
    ASSERT_TRUE(v->DCMoverlayOn());
    f->BitBtn[5]->click();
    EXPECT_FALSE(v->DCMoverlayOn());
    EXPECT_TRUE(f->dView(2)->DCMoverlayOn());
    EXPECT_FALSE(!f->SBitBtn[5]->isHidden());
    EXPECT_FALSE(f->Action("Overlay1")->isChecked());
    f->Action("Overlay1")->trigger();
    EXPECT_TRUE(v->DCMoverlayOn());
    EXPECT_FALSE(f->dView(2)->DCMoverlayOn());
    EXPECT_TRUE(!f->SBitBtn[5]->isHidden());
    EXPECT_TRUE(f->Action("Overlay1")->isChecked());
    // Bitmap overlay and VOI LUT switches reach every view and the settings.
    for (bool on : {false, true}) {
        f->Action("BitmapOverlay1")->setChecked(!on);
        f->Action("BitmapOverlay1")->trigger();
        EXPECT_EQ(host->Settings().ShowBitmapOverlays, on);
        EXPECT_EQ(f->dView(36)->ShowBitmapOverlay(), on);
        f->Action("VOILUT1")->setChecked(!on);
        f->Action("VOILUT1")->trigger();
        EXPECT_EQ(host->Settings().ApplyEmbeddedVOILut, on);
        EXPECT_EQ(f->dView(2)->UseVoiLut(), on);
    }
    EXPECT_EQ(Shown(2), FileOf(1, 0));
    // "Clear current View" empties the active view.
    f->Action("ClearView1")->trigger();
    EXPECT_TRUE(v->DCMfilename().isEmpty());
    EXPECT_EQ(v->ZelkactSrNb(), 0);
}

TEST_F(ToolsTest, ResetKeepsToolAndImage) {
    Open(kSync);
    Put(1, 1, 5);
    auto* v = f->dView(1);
    f->ActivateViewer(v);
    f->BitBtn[7]->click();  // zoom/pan
    f->Action("N31")->trigger();
    f->Action("N45Drehung1")->trigger();
    f->Action("Hot1")->trigger();
    ASSERT_EQ(v->DCMtool(), 7);
    f->BitBtn[11]->click();
    auto* n = f->dView(1);
    EXPECT_EQ(n->DCMtool(), 7);
    EXPECT_EQ(n->DCMfilename().toStdString(), FileOf(1, 5));
    EXPECT_EQ(n->ZelkactSrNb(), 1);
    EXPECT_EQ(n->ZelkactImgNb(), 5);
    EXPECT_EQ(n->DCMimageRotationAngle(), 0);
    EXPECT_NE(n->DCMcolorScheme(), 2);
    EXPECT_TRUE(n->DCMbestFitZoom());
    EXPECT_EQ(f->getActViewer(), n);
    EXPECT_FALSE(!f->SBitBtn[0]->isHidden());
    EXPECT_FALSE(!f->SBitBtn[9]->isHidden());
    // The new view shares the one measurement list.
    EXPECT_EQ(&n->MsmtList.get(), &f->StoredMeasurements);
}

TEST_F(ToolsTest, WindowPresetsMenuFromTheGrid) {
    Open(kSync);
    auto* v = f->dView(1);
    // Without "Windows.txt": the six built-in presets.
    EXPECT_EQ(Captions(Windows()), (std::vector<std::string>{"Auto Contrast", "-", "Brain", "Skull", "Lung", "Mediastinum",
                                                              "Abdomen", "Bones", "-", "Custom Settings", "-", "ROI Window"}));
    for (int k = 0; k < int(Windows()->actions().size()); ++k)
        EXPECT_EQ(Windows()->actions()[k]->objectName().toStdString(), "Item" + std::to_string(k + 1));
    const struct {
        const char* caption;
        double centre, width;
    } presets[] = {{"Lung", -400, 1400}, {"Skull", 1000, 3500}, {"Brain", 50, 80}};
    // The item a person reads as `caption`; the last of two alike.
    auto item = [&](const std::string& caption) -> QAction* {
        QAction* found = nullptr;
        for (QAction* a : Windows()->actions())
            if (QString(a->text()).replace("&&", "&").toStdString() == caption) found = a;
        return found;
    };
    for (const auto& p : presets) {
        item(p.caption)->trigger();
        EXPECT_EQ(v->DCMwinCenter(), p.centre) << p.caption;
        EXPECT_EQ(v->DCMwinWidth(), p.width) << p.caption;
        EXPECT_TRUE(v->DCMuseLastWindow());
    }
    item("ROI Window")->trigger();
    EXPECT_EQ(v->DCMtool(), 2);
    // "Auto Contrast" reloads the image with the view's own window.
    item("Auto Contrast")->trigger();
    EXPECT_NE(v->DCMwinWidth(), 80);
    EXPECT_FALSE(v->DCMuseLastWindow());
    // A grid of two rows gives no presets; a text that is no number is skipped; a preset named
    // like "Custom Settings" is a preset all the same, and the item below still opens the dialog.
    auto* grid = f->WinSettingsDialog->WindowGrid;
    grid->setRowCount(2);
    f->BuildWindowPresetsMenu();  // reloads the (missing) file: the grid stays as it is
    EXPECT_EQ(Captions(Windows()),
              (std::vector<std::string>{"Auto Contrast", "-", "-", "Custom Settings", "-", "ROI Window"}));
    grid->setRowCount(5);
    grid->setCells(1, 1, "Bad");
    grid->setCells(2, 1, "x40");
    grid->setCells(3, 1, "400");
    grid->setCells(1, 2, "Custom Settings");
    grid->setCells(2, 2, "10");
    grid->setCells(3, 2, "20");
    grid->setCells(1, 3, "A&B");
    grid->setCells(2, 3, "-7.5");
    grid->setCells(3, 3, "12.25");
    f->BuildWindowPresetsMenu();
    const double c0 = v->DCMwinCenter();
    item("Bad")->trigger();
    EXPECT_EQ(v->DCMwinCenter(), c0);
    item("A&B")->trigger();
    EXPECT_EQ(v->DCMwinCenter(), -7.5);
    EXPECT_EQ(v->DCMwinWidth(), 12.25);
    Windows()->actions()[3]->trigger();  // the preset "Custom Settings"
    EXPECT_EQ(v->DCMwinCenter(), 10);
    EXPECT_EQ(v->DCMwinWidth(), 20);
    int shown = 0;
    QTimer::singleShot(0, [&] {
        shown = f->WinSettingsDialog->isVisible();
        f->WinSettingsDialog->reject();
    });
    item("Custom Settings")->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(v->DCMwinCenter(), 10);
}

// A German installation: the image's right-click menu reads German, and its items do what they
// say when clicked.
TEST_F(ToolsTest, WindowPresetsMenuInGerman) {
    Open(kSync);
    varkon::core::TranslateComponents({f}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + "/Lang/DE.ini"));
    f->show();
    f->dViewTileScreen(1, 1, 1);
    Put(1, 0, 0);
    auto* v = f->dView(1);
    f->ActivateViewer(v);
    ASSERT_TRUE(WaitUntil([&] { return v->Image->isVisible() && v->Image->width() > 10; }, 5s));
    v->SelectTool(1);
    QMenu* m = Windows();
    auto open = [&] {
        QTest::mousePress(v->Image, Qt::RightButton, {}, QPoint(5, 5));
        return WaitUntil([&] { return m->isVisible(); }, 2s);
    };
    ASSERT_TRUE(open());
    const std::vector<std::string> shown = Captions(m);
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown.front(), "Autokontrast");
    EXPECT_EQ(shown[9], "Eigene Einstellungen");
    EXPECT_EQ(shown.back(), "ROI-Fenster");
    auto click = [&](int k) {
        QAction* a = m->actions()[k];
        QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(a).center());
        QApplication::processEvents();
    };
    click(11);  // "ROI-Fenster"
    EXPECT_EQ(v->DCMtool(), 2);
    v->SelectTool(1);
    ASSERT_TRUE(open());
    click(2);  // the first preset, "Brain"
    EXPECT_EQ(v->DCMwinCenter(), 50);
    EXPECT_EQ(v->DCMwinWidth(), 80);
    ASSERT_TRUE(open());
    click(0);  // "Autokontrast": the image's own window again
    EXPECT_NE(v->DCMwinWidth(), 80);
    EXPECT_FALSE(v->DCMuseLastWindow());
    v->SelectTool(0);
}

// A German installation opens files it cannot show: a depth of 32 bits, colour of 16 bits a
// sample, JPEG-LS, a file that is gone and a frame the file lacks. The box a refused form brings
// and the reason painted in the view say why in German, with the values of the file.
TEST_F(ToolsTest, WhyAnImageIsNotShownIsSaidInGerman) {
    Open(kSync);
    varkon::core::TranslateComponents({f}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + "/Lang/DE.ini"));
    f->TakeReaderCauseTexts();
    f->show();
    f->dViewTileScreen(1, 1, 1);
    auto* v = f->dView(1);
    const std::string samples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
    const std::string gone = prog->Root().string() + "/gone.dcm";
    const std::string single = prog->Root().string() + "/single/ct.dcm";
    fs::create_directories(fs::path(single).parent_path());
    fs::copy_file(samples + "CT_small.dcm", single, fs::copy_options::overwrite_existing);
    const struct {
        std::string file;
        bool box;  // a form this program does not show is told in a box as well
        const char* reason;
    } cases[] = {
        {samples + "SC_rgb_rle_32bit.dcm", true,
         "Dieses Programm liest nur DICOM-Dateien mit 1, 8, 12 und 16 Bit. Diese Datei belegt 32 Bit pro Voxel."},
        {samples + "SC_rgb_rle_16bit.dcm", true, "Farbbilder mit 16 Bit pro Farbwert werden nicht angezeigt."},
        {samples + "MR_small_jpeg_ls_lossless.dcm", true,
         "Dieses Programm kann JPEG-LS-komprimierte Pixeldaten nicht dekodieren (Transfersyntax "
         "1.2.840.10008.1.2.4.80)."},
        {gone, false, "Die Datei %1 existiert nicht."},
        {single + "#FRM5", false, "Einzelbild 5 ist nicht in der Datei enthalten."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string box = ShownMessage([&] { v->setDCMfilename(QString::fromStdString(c.file)); }, c.box ? 5s : 0s);
        const std::string reason = varkon::platform::fillNumberedPlaces(c.reason, {gone});
        EXPECT_EQ(box, c.box ? reason : std::string());
        const auto& shown = v->Engine().Shown();
        ASSERT_TRUE(shown.Error);
        EXPECT_EQ(varkon::view::TdView::ReasonText(shown).toStdString(), reason);
        EXPECT_EQ(varkon::view::TdView::HeadingText(shown).toStdString(), "Fehler beim Lesen des Bildes.");
    }
}

// The end of a window drag in Tile mode copies the window to the monitor's views.
TEST_F(ToolsTest, WindowDragInTileModeCopiesTheWindow) {
    Open(kSync);
    f->dViewTileScreen(2, 2, 1);
    Put(1, 0, 0);
    f->ActivateViewer(f->dView(1));
    f->LeftBar->Item(2)->click();
    ASSERT_TRUE(f->TileMode);
    f->ActivateViewer(f->dView(1));
    f->BitBtn[2]->click();  // window tool
    auto* v = f->dView(1);
    ASSERT_EQ(v->DCMtool(), 1);
    const double before = v->DCMwinWidth();
    QWidget* img = v->Image;
    QTest::mousePress(img, Qt::LeftButton, {}, QPoint(40, 40));
    for (int k = 1; k <= 5; ++k) {
        QMouseEvent e(QEvent::MouseMove, QPointF(40 + 8 * k, 40 + 6 * k), img->mapToGlobal(QPointF(40 + 8 * k, 40 + 6 * k)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(img, &e);
    }
    QTest::mouseRelease(img, Qt::LeftButton, {}, QPoint(80, 70));
    ASSERT_NE(v->DCMwinWidth(), before);
    for (int n : {2, 3, 4, 18}) {
        EXPECT_EQ(f->dView(n)->DCMwinWidth(), v->DCMwinWidth()) << n;
        EXPECT_EQ(f->dView(n)->DCMwinCenter(), v->DCMwinCenter()) << n;
    }
    EXPECT_EQ(v->DCMcustomWidth(), v->DCMwinWidth());
    EXPECT_TRUE(v->DCMuseLastWindow());
    EXPECT_NE(f->dView(19)->DCMwinWidth(), v->DCMwinWidth());  // the other monitor's range
}

// "Calibrate", a 100-pixel distance entered as 50 mm: the file holds 0.5 mm afterwards.
TEST_F(ToolsTest, CalibrateFromTheMenuWritesTheFile) {
    Open(kSync);
    Put(1, 3, 0);
    auto* v = f->dView(1);
    f->ActivateViewer(v);
    v->setDCMzoomPct(100);
    auto* tools = v->findChild<varkon::view::tools::TMouseTools*>();
    ASSERT_NE(tools, nullptr);
    tools->AskText = [](const QString&, const QString&, QString& t) {
        t = "50";
        return true;
    };
    f->Action("Calibrate1")->trigger();
    ASSERT_TRUE(tools->CalibrationMode());
    EXPECT_EQ(v->DCMtool(), 5);
    QWidget* img = v->Image;
    QTest::mousePress(img, Qt::LeftButton, {}, QPoint(10, 20));
    QMouseEvent e(QEvent::MouseMove, QPointF(110, 20), img->mapToGlobal(QPointF(110, 20)), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(img, &e);
    QTest::mouseRelease(img, Qt::LeftButton, {}, QPoint(110, 20));
    const std::string file = FileOf(3, 0);
    auto r = varkon::platform::runProcess({"dcmdump", "+P", "0028,0030", file}, 30s);
    EXPECT_NE(r.out.find("[0.5000\\0.5000]"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(file + ".bak"));
    EXPECT_NEAR(v->DicomInfo().PixelSpacingX, 0.5, 1e-9);  // shown again from the file
    // The other image of the series keeps its spacing.
    r = varkon::platform::runProcess({"dcmdump", "+P", "0028,0030", FileOf(3, 1)}, 30s);
    EXPECT_NE(r.out.find("0.661468"), std::string::npos) << r.out;
}

// ---- synchronisation -------------------------------------------------------------------------------

// A calibration that ends without a usable length leaves the file alone: the same bytes, no
// backup beside it, the spacing shown unchanged, and the calibration mode over.
TEST_F(ToolsTest, CancelledCalibrationLeavesTheFileAsItWas) {
    Open(kSync);
    Put(1, 3, 1);
    auto* v = f->dView(1);
    f->ActivateViewer(v);
    v->setDCMzoomPct(100);
    auto* tools = v->findChild<varkon::view::tools::TMouseTools*>();
    ASSERT_NE(tools, nullptr);
    const std::string file = FileOf(3, 1);
    const std::string before = varkon::dorrit::testing::ReadAll(file);
    const double spacing = v->DicomInfo().PixelSpacingX;
    ASSERT_GT(spacing, 0);
    const struct {
        bool confirmed;
        const char* typed;
    } answers[] = {{false, "50"}, {true, ""}, {true, "abc"}, {true, "0"}, {true, "-20"}};
    for (const auto& a : answers) {
        tools->AskText = [&](const QString&, const QString&, QString& t) {
            t = a.typed;
            return a.confirmed;
        };
        f->Action("Calibrate1")->trigger();
        ASSERT_TRUE(tools->CalibrationMode());
        QWidget* img = v->Image;
        QTest::mousePress(img, Qt::LeftButton, {}, QPoint(10, 20));
        QMouseEvent e(QEvent::MouseMove, QPointF(110, 20), img->mapToGlobal(QPointF(110, 20)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(img, &e);
        QTest::mouseRelease(img, Qt::LeftButton, {}, QPoint(110, 20));
        EXPECT_FALSE(tools->CalibrationMode()) << a.typed;
        EXPECT_EQ(varkon::dorrit::testing::ReadAll(file), before) << a.confirmed << " " << a.typed;
        EXPECT_FALSE(fs::exists(file + ".bak")) << a.typed;
        EXPECT_DOUBLE_EQ(v->DicomInfo().PixelSpacingX, spacing) << a.typed;
    }
}

TEST_F(ToolsTest, SyncMovesTheOtherSeriesByTheirSliceDistances) {
    Open(kSync);
    f->dViewTileScreen(2, 1, 1);
    Put(2, 1, 10);  // 2.5 mm
    Put(1, 0, 10);  // 5 mm
    f->ActivateViewer(f->dView(1));
    f->LeftBar->Item(0)->click();  // "Sync"
    EXPECT_FALSE(host->Settings().AutomaticSyncIfSameTablePos);
    EXPECT_DOUBLE_EQ(f->dView(1)->ZelkSynFrameDist, 5);
    EXPECT_DOUBLE_EQ(f->dView(2)->ZelkSynFrameDist, 2.5);
    const struct {
        bool forward;
        int a, b;
    } steps[] = {{true, 11, 12}, {true, 12, 14}, {false, 11, 12}, {false, 10, 10}};
    for (const auto& st : steps) {
        f->StepImage(st.forward);
        EXPECT_EQ(f->dView(1)->ZelkactImgNb(), st.a);
        EXPECT_EQ(f->dView(2)->ZelkactImgNb(), st.b) << st.a;
        EXPECT_EQ(Shown(2), FileOf(1, st.b)) << st.a;
    }
}

TEST_F(ToolsTest, YellowViewsFollowAndAViewThatCannotEndsThePass) {
    Open(kSync);
    f->dViewTileScreen(4, 1, 1);
    Put(2, 2, 0);   // C: 3 images, 5 mm
    Put(3, 1, 10);  // B: 2.5 mm
    Put(4, 3, 0);   // D: 2 images, keeps distance 0, follows 1:1
    Put(1, 0, 10);  // A: 5 mm
    f->ActivateViewer(f->dView(1));
    f->LeftBar->setItemIndex(4);
    for (int n : {2, 3, 4}) QTest::mouseClick(f->dView(n)->Image, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 20));
    ASSERT_TRUE(f->isYellowPlane());
    ASSERT_EQ(f->getActViewer(), f->dView(1));
    EXPECT_EQ(f->dView(4)->ZelkSynFrameDist, 0);
    const struct {
        bool forward;
        int a, c, b, d;
    } steps[] = {
        {false, 9, 0, 10, 0},   // C would go to -1: C, B and D stay
        {true, 10, 0, 10, 0},
        {true, 11, 1, 12, 1},
        {true, 12, 2, 14, 1},   // D would go past its second image: D stays
        {true, 13, 2, 14, 1},   // C would go to 3 (past its end): the rest stay
    };
    for (const auto& s : steps) {
        f->StepImage(s.forward);
        EXPECT_EQ(f->dView(1)->ZelkactImgNb(), s.a);
        EXPECT_EQ(f->dView(2)->ZelkactImgNb(), s.c) << s.a;
        EXPECT_EQ(f->dView(3)->ZelkactImgNb(), s.b) << s.a;
        EXPECT_EQ(f->dView(4)->ZelkactImgNb(), s.d) << s.a;
        EXPECT_EQ(Shown(3), FileOf(1, s.b)) << s.a;
    }
}

// ---- cine ------------------------------------------------------------------------------------------

TEST_F(ToolsTest, CineWrapsBothWaysAndTakesItsRates) {
    Open(kGeo);
    auto* v = f->dView(1);
    Put(1, 0, 7);  // coronal, no frame time
    f->dView1FilenameChange(v);
    ASSERT_EQ(v->ScrollBar->maximum(), 7);
    f->AutoPlayTimerTimer();
    EXPECT_EQ(v->ZelkactImgNb(), 0);
    EXPECT_EQ(Shown(1), FileOf(0, 0));
    f->Action("backwards2")->trigger();
    EXPECT_TRUE(f->CineBackward);
    EXPECT_TRUE(f->Action("Backwards1")->isChecked());
    EXPECT_FALSE(f->Action("forwards1")->isChecked());
    f->AutoPlayTimerTimer();
    EXPECT_EQ(v->ZelkactImgNb(), 7);
    f->AutoPlayTimerTimer();
    EXPECT_EQ(v->ZelkactImgNb(), 6);
    f->Action("forwards1")->trigger();
    EXPECT_TRUE(f->Action("forwards2")->isChecked());
    // Frame rates and their twins.
    const struct {
        const char *item, *twin;
        int ms;
    } rates[] = {{"N6fps", "N6fp1", 167}, {"N12fps1", "N12fps", 80}, {"N24fps", "N24fps1", 42},
                 {"N32fps1", "N32fps", 31}, {"Default1", "Default2", 40}};
    for (const auto& r : rates) {
        f->Action(r.item)->trigger();
        EXPECT_EQ(f->AutoPlayTimer->interval(), r.ms) << r.item;
        EXPECT_TRUE(f->Action(r.twin)->isChecked()) << r.item;
        for (const auto& o : rates)
            if (o.ms != r.ms) EXPECT_FALSE(f->Action(o.twin)->isChecked()) << r.item << " " << o.twin;
    }
    // An image with a Frame Time: "Default" and the start take it.
    Put(1, 1, 0);
    f->Action("Default2")->trigger();
    EXPECT_EQ(f->AutoPlayTimer->interval(), 33);
    f->Action("N6fps")->trigger();
    f->Action("Startautoplay2")->trigger();
    EXPECT_EQ(f->AutoPlayTimer->interval(), 33);
    ASSERT_TRUE(f->CineRunning());
    // The timer plays the series and keeps playing until stopped.
    f->dView1FilenameChange(v);
    ASSERT_TRUE(WaitUntil([&] { return v->ZelkactImgNb() >= 3; }, 5s));
    f->Action("Stopautoplay1")->trigger();
    EXPECT_FALSE(f->CineRunning());
    EXPECT_FALSE(f->AutoPlayTimer->isActive());
    const int at = v->ZelkactImgNb();
    QTest::qWait(150);
    EXPECT_EQ(v->ZelkactImgNb(), at);
    // A hidden window plays nothing.
    f->hide();
    f->AutoPlayTimerTimer();
    EXPECT_EQ(v->ZelkactImgNb(), at);
}

// ---- scout view and 3D localizer ---------------------------------------------------------------------

// Cine in Tile mode: what reaches the screen after each step is what a full repaint of the
// window draws there, and a page shown again after a whole loop is the page it was (the buffers
// reused from page to page leave nothing of the pages before).
TEST_F(ToolsTest, TiledCinePagesOnScreenAreFullRepaintsAndRepeatExactly) {
    Open(kSync);
    f->dViewTileScreen(2, 2, 1);
    Put(1, 2, 0);  // three images of 5 mm
    Put(1, 1, 0);  // twenty of 2.5 mm
    f->ActivateViewer(f->dView(1));
    f->LeftBar->Item(2)->click();  // Tile
    ASSERT_TRUE(f->TileMode);
    auto* act = f->getActViewer();
    ASSERT_EQ(act->ScrollBar->maximum(), 19);
    // The picture areas of the four views, with their texts and scale bars.
    QRect views;
    for (int n = 1; n <= 4; ++n) {
        QWidget* panel = f->dView(n)->BgrPanel;
        views |= QRect(panel->mapTo(f, QPoint(0, 0)), panel->size());
    }
    auto onScreen = [&] {
        QApplication::processEvents();
        QApplication::processEvents();
        return f->screen()->grabWindow(f->winId()).toImage().copy(views).convertToFormat(QImage::Format_RGB32);
    };
    auto repainted = [&] { return f->grab(views).toImage().convertToFormat(QImage::Format_RGB32); };
    std::vector<QImage> loops;
    for (int step = 1; step <= 40; ++step) {
        f->AutoPlayTimerTimer();
        const QImage shown = onScreen();
        ASSERT_EQ(act->ZelkactImgNb(), step % 20);
        EXPECT_EQ(Shown(2), step % 20 < 19 ? FileOf(1, step % 20 + 1) : std::string()) << step;
        if (step % 5 == 0) EXPECT_EQ(shown, repainted()) << step;
        if (step % 20 == 7) loops.push_back(shown);
    }
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[0], loops[1]);
}

// Runs offscreen and, by its name, also under Xvfb, where the screen is kept for a look.
TEST_F(ToolsTest, ScreenshotFirstTilePageKeepsTheTopRightTextClearOfTheSelectionBox) {
    Open(kSync);
    f->dViewTileScreen(2, 2, 1);
    Put(1, 1, 0);
    f->ActivateViewer(f->dView(1));
    f->LeftBar->Item(2)->click();  // Tile: the other three views are loaded for the first time
    ASSERT_TRUE(f->TileMode);
    // The top right corner of each view's picture area, with its text and the selection box.
    auto corners = [&] {
        QApplication::processEvents();
        std::vector<QImage> c;
        for (int n = 1; n <= 4; ++n) {
            QWidget* panel = f->dView(n)->BgrPanel;
            c.push_back(panel->grab(QRect(panel->width() - 140, 0, 140, 40)).toImage().convertToFormat(QImage::Format_RGB32));
        }
        return c;
    };
    const auto first = corners();
    if (QGuiApplication::platformName() == "xcb")
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(
            QString::fromStdString((fs::path(VARKON_BINARY_DIR) / "viewer" / "tests" / "viewer_first_tile_page.png").string()));
    for (int n = 1; n <= 4; ++n) {
        auto* v = f->dView(n);
        auto* top = v->SlotLabel("RightTopLabel1");
        ASSERT_TRUE(v->SelectBox->isVisible()) << n;
        ASSERT_TRUE(top->isVisible() && !top->Caption().isEmpty()) << n;
        EXPECT_FALSE(top->geometry().intersects(v->SelectBox->geometry())) << n;
        // The text ends where the layout with the box puts it: 23 pixels from the right edge.
        EXPECT_EQ(top->x() + top->width(), v->BgrPanel->width() - 23) << n;
    }
    // The same page shown again after a step forward and back looks the same, pixel for pixel.
    f->AutoPlayTimerTimer();
    f->getActViewer()->ScrollBar->setValue(0);
    EXPECT_EQ(Shown(2), FileOf(1, 1));
    const auto again = corners();
    for (int n = 0; n < 4; ++n) EXPECT_EQ(first[size_t(n)], again[size_t(n)]) << n + 1;
}

TEST_F(ToolsTest, ScoutShowsTheFirstSeriesAndFollowsTheSteps) {
    Open(kGeo);
    f->ActivateViewer(f->dView(1));
    Put(1, 1, 2);  // axial z = 10 over the coronal scout
    f->Action("Scoutpilot1")->trigger();
    ASSERT_TRUE(f->ScoutPanel->isVisible());
    EXPECT_EQ(f->ScoutPanel->geometry(), QRect(8, 0, 256, 280));
    EXPECT_EQ(f->ScoutAX->DCMfilename().toStdString(), FileOf(0, 0));
    EXPECT_EQ(f->ScoutAX->DCMtool(), 7);
    // The axial plane is a horizontal yellow line on the coronal scout; it moves as the axial
    // view steps (z falls by 10 mm, the line moves down).
    auto lineRow = [&] {
        const QImage p = f->ScoutAX->Image->Picture.convertToFormat(QImage::Format_RGB32);
        int best = -1, most = 0;
        for (int y = 0; y < p.height(); ++y) {
            int n = 0;
            for (int x = 0; x < p.width(); ++x) {
                const QColor c(p.pixel(x, y));
                n += c.red() > 200 && c.green() > 200 && c.blue() < 80;
            }
            if (n > most) most = n, best = y;
        }
        return best;
    };
    const int first = lineRow();
    ASSERT_GE(first, 0);
    f->StepImage(true);
    const int second = lineRow();
    EXPECT_GT(second, first);
    // Dragging the title bar moves the panel by the mouse's movement.
    const QPoint at = f->ScoutPanel->pos();
    QTest::mousePress(f->Scoutpilot, Qt::LeftButton, {}, QPoint(50, 10));
    QMouseEvent mv(QEvent::MouseMove, QPointF(80, 30), f->Scoutpilot->mapToGlobal(QPointF(80, 30)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f->Scoutpilot, &mv);
    EXPECT_EQ(f->ScoutPanel->pos(), at + QPoint(30, 20));
    QTest::mouseRelease(f->Scoutpilot, Qt::LeftButton, {}, QPoint(80, 30));
    // Image1 hides the scout.
    QTest::mouseClick(f->ScoutImage1, Qt::LeftButton);
    EXPECT_FALSE(f->ScoutPanel->isVisible());
}

TEST_F(ToolsTest, Localizer3DBringsTheNearestPlaneOfTheSameFrameOfReference) {
    Open(kGeo);
    f->dViewTileScreen(3, 1, 1);
    Put(2, 0, 0);  // coronal
    Put(3, 2, 1);  // another frame of reference
    Put(1, 1, 3);  // axial, z = 0
    auto* s = f->dView(1);
    f->ActivateViewer(s);
    s->setDCMzoomPct(100);  // screen pixel = image pixel
    bool alt = true;
    f->AltHeld = [&] { return alt; };
    QTest::keyClick(s->Image, Qt::Key_X, Qt::AltModifier);
    ASSERT_TRUE(f->Localizer3DActive);
    EXPECT_FALSE(f->UpdateTimer->isActive());
    const double spacing = 0.661468;
    auto move = [&](int y) {
        QMouseEvent e(QEvent::MouseMove, QPointF(30, y), s->Image->mapToGlobal(QPointF(30, y)), Qt::NoButton,
                      Qt::NoButton, Qt::AltModifier);
        QApplication::sendEvent(s->Image, &e);
    };
    move(60);  // a first pass may only select the study in the index
    for (int y : {5, 40, 75, 100}) {
        move(y);
        // Independently: the point's y in mm, and the coronal plane nearest to it.
        const double py = -40 + y * spacing;
        int nearest = 0;
        for (int k = 1; k < 8; ++k)
            if (std::fabs(CoronalY(k) - py) < std::fabs(CoronalY(nearest) - py)) nearest = k;
        EXPECT_EQ(f->dView(2)->ZelkactImgNb(), nearest) << y;
        EXPECT_EQ(Shown(2), FileOf(0, nearest)) << y;
        EXPECT_TRUE(f->dView(2)->Cursor3D);
        EXPECT_EQ(Shown(3), FileOf(2, 1)) << y;  // the other frame of reference stays
        EXPECT_EQ(Shown(1), FileOf(1, 3));
    }
    // Alt released: the timer ends the localizer and every cursor goes.
    alt = false;
    EXPECT_EQ(f->Cursor3DTimer->interval(), 100);
    ASSERT_TRUE(f->Cursor3DTimer->isActive());
    ASSERT_TRUE(WaitUntil([&] { return !f->Localizer3DActive; }, 2s));
    for (int n = 1; n <= 36; ++n) EXPECT_FALSE(f->dView(n)->Cursor3D) << n;
    EXPECT_TRUE(f->UpdateTimer->isActive());
}

// ---- the small dialogs -------------------------------------------------------------------------------

TEST(ViewerDialogs, WindowPresetsAreKeptInWindowsTxtEvenWhenItDidNotExist) {
    varkon::testing::TempDir dir("presets");
    const std::string folder = dir.str() + "/";
    std::vector<std::string> infos;
    varkon::core::SetInformationHook([&](const std::string& t) { infos.push_back(t); });
    {
        TWinSettingsDialog d(folder);
        auto* g = d.WindowGrid;
        ASSERT_EQ(g->RowCount(), 8);
        EXPECT_EQ(g->Cells(1, 3), "Lung");
        EXPECT_EQ(g->Cells(2, 3), "-400");
        EXPECT_EQ(g->Cells(3, 2), "3500");
        // A blank field: the notice, nothing added.
        d.LabeledEdit1->setText("Liver");
        d.LabeledEdit3->setText("150");
        d.Button1->click();
        EXPECT_EQ(infos, std::vector<std::string>{"No blank fields allowed."});
        EXPECT_EQ(g->RowCount(), 8);
        d.LabeledEdit2->setText("60");
        d.Button1->click();
        EXPECT_EQ(g->RowCount(), 9);
        EXPECT_EQ(g->Cells(1, 7), "Liver");
        EXPECT_TRUE(d.LabeledEdit1->text().isEmpty());
        // Deleting on the empty last row does nothing; on a preset row it removes the row.
        g->setRow(8);
        d.Button3->click();
        EXPECT_EQ(g->RowCount(), 9);
        g->setRow(1);
        d.Button3->click();
        EXPECT_EQ(g->RowCount(), 8);
        EXPECT_EQ(g->Cells(1, 1), "Skull");
        // Selecting a row fills the edits; "Verändern" writes them back.
        d.WindowGridSelectCell(1, 1);
        EXPECT_EQ(d.LabeledEdit2->text(), "1000");
        d.LabeledEdit1->setText("Skull wide");
        d.Button4->click();
        EXPECT_EQ(g->Cells(1, 1), "Skull wide");
        d.Button2->click();
    }
    // The save wrote the file (without it the presets would be lost); the next start reads it.
    ASSERT_TRUE(fs::exists(dir.path() / "Windows.txt"));
    TWinSettingsDialog again(folder);
    EXPECT_EQ(again.WindowGrid->RowCount(), 8);
    EXPECT_EQ(again.WindowGrid->Cells(1, 1), "Skull wide");
    EXPECT_EQ(again.WindowGrid->Cells(1, 6), "Liver");
    EXPECT_EQ(again.WindowGrid->Cells(3, 6), "150");
    varkon::core::SetInformationHook({});
}

// "Speichern" on a full disc: the presets the person had stay in Windows.txt, whole, and the
// person is told that the new ones were not saved.
TEST(ViewerDialogs, WindowPresetsSavedOnAFullDiscKeepTheFileWhole) {
    varkon::testing::FullDisc disc("presetsfull");
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    const std::string folder = disc.path().string() + "/";
    {
        TWinSettingsDialog d(folder);  // no file yet: the built-in presets, saved once
        d.Button2->click();
    }
    const std::string before = varkon::testing::readFileBytes(disc.path() / "Windows.txt");
    ASSERT_NE(before.find("Mediastinum"), std::string::npos);
    std::vector<std::string> infos;
    varkon::core::SetInformationHook([&](const std::string& t) { infos.push_back(t); });
    disc.Fill();
    {
        TWinSettingsDialog d(folder);
        // Enough presets that the new file cannot be written whole.
        for (int i = 0; i < 40; ++i) {
            d.LabeledEdit1->setText(QString("Preset number %1 with a long name").arg(i));
            d.LabeledEdit2->setText("40");
            d.LabeledEdit3->setText("400");
            d.Button1->click();
        }
        d.Button2->click();
    }
    disc.Free();
    varkon::core::SetInformationHook({});
    EXPECT_EQ(varkon::testing::readFileBytes(disc.path() / "Windows.txt"), before);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], "The window presets could not be written to " + folder + "Windows.txt.") << infos[0];
    size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(disc.path())) ++left;
    EXPECT_EQ(left, 1u) << "a temporary file was left beside it";
    TWinSettingsDialog again(folder);
    EXPECT_EQ(again.WindowGrid->RowCount(), 8);
    EXPECT_EQ(again.WindowGrid->Cells(1, 4), "Mediastinum");
}

TEST(ViewerDialogs, RotationAngleAndPreviewSizeLimits) {
    TSelectRotationDialog d;
    const struct {
        int before, typed;
        bool confirm;
        int tag;
    } cases[] = {{0, -90, true, 270}, {0, 45, true, 45}, {0, 0, true, 0},    {0, -360, true, 0},
                 {0, 360, true, 360}, {0, 120, false, 0}, {45, 0, true, 45}, {45, 90, false, 0}};
    for (const auto& c : cases) {
        d.Tag = c.before;
        d.SpinEdit1->setValue(c.typed);
        (c.confirm ? d.Button2 : d.Button1)->click();
        EXPECT_EQ(d.Tag, c.tag) << c.typed;
    }
    // The screenshot form's largest size: the limits, or the printing's largest picture.
    const struct {
        int w, h, m;
        QSize max;
    } limits[] = {{518, 518, 2500, {518, 518}}, {518, 518, 300, {300, 300}}, {0, -1, 2500, {518, 518}},
                  {600, 400, 300, {300, 200}},  {600, 400, 500, {500, 333}}, {400, 600, 500, {333, 500}}};
    for (const auto& l : limits) EXPECT_EQ(ScreenShotMaxTrackSize(l.w, l.h, l.m), l.max) << l.w << " " << l.h << " " << l.m;
}

// The export renders its pictures through the screenshot form, so the form's size limits bound
// them: a 128 x 128 image (a window of 134 x 134) within the default limits, the printing's
// largest picture, or the form's own limits; the window cannot be sized past them either.
TEST_F(ToolsTest, ExportedPicturesKeepWithinTheScreenshotFormsLimits) {
    Open(kSync);
    TScreenShotForm* form = f->ExportPart->ScreenShotForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->objectName(), "ScreenShotForm");
    EXPECT_EQ(form->dView->objectName(), "dView");
    const std::string src = FileOf(0, 3);
    const fs::path out = prog->Root() / "shots";
    fs::create_directories(out);
    const struct {
        int widthLimit, heightLimit, maxPrint;
        QSize picture;
    } cases[] = {{518, 518, 2500, {134, 134}}, {518, 518, 100, {100, 100}}, {120, 60, 2500, {120, 60}},
                 {0, 0, 2500, {134, 134}},     {518, 518, 134, {134, 134}}};
    int n = 0;
    for (const auto& c : cases) {
        form->MaxWidthLimit = c.widthLimit;
        form->MaxHeightLimit = c.heightLimit;
        host->Settings().MaxPrintBMPPixel = c.maxPrint;
        const std::string target = (out / ("p" + std::to_string(n++) + ".bmp")).string();
        ASSERT_TRUE(f->ExportPart->SaveImageAs(src, target, false)) << c.maxPrint;
        const QImage back(QString::fromStdString(target));
        EXPECT_EQ(back.size(), c.picture) << c.widthLimit << " " << c.heightLimit << " " << c.maxPrint;
        // The image is fitted into the smaller window, not cut: its middle is drawn.
        EXPECT_NE(back.pixel(back.width() / 2, back.height() / 2) & 0xFFFFFFu, 0u) << c.maxPrint;
    }
    form->MaxWidthLimit = form->MaxHeightLimit = 518;
    host->Settings().MaxPrintBMPPixel = 2500;
    form->MaxPrintBMPPixel = 300;
    form->SetClientSize(1000, 1000);
    EXPECT_EQ(form->size(), QSize(300, 300));
    form->resize(2000, 800);
    EXPECT_EQ(form->size(), QSize(300, 300));
    EXPECT_EQ(form->dView->geometry(), form->rect());
}

// A distance drawn, stored with the study, the window closed and the study opened again: the
// distance is drawn again, seen on the X screen as a yellow line where it was drawn.
TEST_F(ToolsTest, ScreenshotOfStoredMeasurementsRedrawnAfterReopening) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    const fs::path cfg = prog->Database() / kSync / "measurements.cfg";
    Open(kSync);
    f->Action("Distanz1")->trigger();
    auto* v = f->dView(1);
    const int x1 = 20, x2 = 100, y = 40;  // image pixels
    auto toWidget = [&](TdView* w, int x, int yy) {
        return QPoint(x * w->Image->width() / w->DicomInfo().Columns, yy * w->Image->height() / w->DicomInfo().Rows);
    };
    QTest::mousePress(v->Image, Qt::LeftButton, {}, toWidget(v, x1, y));
    QMouseEvent e(QEvent::MouseMove, QPointF(toWidget(v, x2, y)), v->Image->mapToGlobal(QPointF(toWidget(v, x2, y))),
                  Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v->Image, &e);
    QTest::mouseRelease(v->Image, Qt::LeftButton, {}, toWidget(v, x2, y));
    ASSERT_EQ(f->StoredMeasurements.size(), 1u);
    QTest::keyClick(v->Image, Qt::Key_M);  // store
    ASSERT_TRUE(fs::exists(cfg));
    f->close();
    host.reset();

    host = std::make_unique<TStandaloneHost>(prog->Root().string() + "/");
    host->Settings().ViewerFormLeft = 0;
    host->Settings().ViewerFormTop = 0;
    host->Settings().ViewerFormWidth = 1280;
    host->Settings().ViewerFormHeight = 1024;
    ASSERT_EQ(host->OpenLocalStudies({kSync}), 1);
    f = &host->Viewer();
    ASSERT_TRUE(WaitUntil([&] { return !f->dView(1)->DCMfilename().isEmpty(); }, 10s));
    ASSERT_EQ(f->StoredMeasurements.size(), 1u);
    v = f->dView(1);
    QTest::qWait(800);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    screen.save(QString::fromStdString((fs::path(VARKON_BINARY_DIR) / "viewer" / "tests" / "viewer_measurements.png").string()));
    const QPoint a = v->Image->mapToGlobal(toWidget(v, x1, y)), b = v->Image->mapToGlobal(toWidget(v, x2, y));
    ASSERT_TRUE(QRect(0, 0, screen.width(), screen.height()).contains(b));
    auto yellow = [&](int sx, int sy) {
        const QColor c(screen.pixel(sx, sy));
        return c.red() > 200 && c.green() > 200 && c.blue() < 80;
    };
    // Along the line (away from its end circles) every column has a yellow pixel within 2 rows.
    int found = 0, total = 0;
    for (int sx = a.x() + 6; sx <= b.x() - 6; ++sx) {
        ++total;
        bool hit = false;
        for (int dy = -2; dy <= 2; ++dy) hit = hit || yellow(sx, a.y() + dy);
        found += hit;
    }
    EXPECT_GE(found, total * 95 / 100) << found << " of " << total;
    // Away from it, no yellow: 20 rows above the line.
    int stray = 0;
    for (int sx = a.x(); sx <= b.x(); ++sx) stray += yellow(sx, a.y() - 20);
    EXPECT_EQ(stray, 0);
    // The bottom bar with its button row: at the show the cine button's frame is drawn in the
    // active frame colour (red by default) around it.
    f->showMenuePanel();
    QTest::qWait(300);
    const QImage bar = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    bar.save(QString::fromStdString((fs::path(VARKON_BINARY_DIR) / "viewer" / "tests" / "viewer_buttons.png").string()));
    const QRect cine(f->BitBtn[6]->mapToGlobal(QPoint(0, 0)), f->BitBtn[6]->size());
    ASSERT_TRUE(QRect(0, 0, bar.width(), bar.height()).contains(cine.adjusted(-3, -3, 3, 3)));
    int red = 0;
    for (int yy = cine.top() + 5; yy < cine.bottom() - 5; ++yy) red += QColor(bar.pixel(cine.left() - 2, yy)) == QColor(Qt::red);
    EXPECT_GE(red, cine.height() - 12);
    EXPECT_NE(QColor(bar.pixel(f->BitBtn[2]->mapToGlobal(QPoint(-2, 28)))), QColor(Qt::red));  // the window button's frame is off
    fs::remove(cfg);
}
