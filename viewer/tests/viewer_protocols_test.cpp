// Hanging protocols in the viewer window, the protocol editor and the shortcut editor, driven
// offscreen against studies filed into a temporary program folder.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/testing/full_disc.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/hanging/hanging_protocols.h"
#include "core/processlog/log_text.h"
#include "core/shortcuts/shortcuts.h"
#include "view/control/tdview.h"
#include "viewer/hanging_form.h"
#include "viewer/keyboard_form.h"
#include "viewer/radio_group.h"
#include "viewer/standalone_host.h"
#include "viewer/tests/viewer_fixture.h"
#include "viewer/viewer_form.h"

using namespace varkon::viewer;
using namespace varkon::viewer::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kCt = "1.2.826.0.1.3680043.9.7433.33.1";
const std::string kMr = "1.2.826.0.1.3680043.9.7433.33.2";

std::string File(varkon::view::TdView* v) { return v ? v->DCMfilename().toStdString() : std::string("<no view>"); }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProtocolTest : public ::testing::Test {
protected:
    TProgramFolder prog{"protocols"};
    std::unique_ptr<TStandaloneHost> host;
    std::vector<std::pair<std::string, std::string>> log;
    std::vector<std::string> messages;

    void SetUp() override { varkon::core::LogLevel = 3; }
    void TearDown() override {
        host.reset();
        varkon::core::LogLevel = 0;
    }
    TViewerForm& Host() {
        if (!host) {
            host = std::make_unique<TStandaloneHost>(prog.Root().string() + "/");
            host->Settings().ViewerFormWidth = 1200;
            host->Settings().ViewerFormHeight = 900;
        }
        TViewerForm& f = host->Viewer();
        f.OnLogLine = [this](const std::string& s, const std::string& t) { log.emplace_back(s, t); };
        f.ShowModal = [](QDialog& d) { d.show(); };
        f.ShowMessage = [this](const QString& t) { messages.push_back(t.toStdString()); };
        return f;
    }
    TViewerForm& Open(const std::string& uid, bool autoTile = false) {
        TViewerForm& f = Host();
        f.Settings().AutoTileViews = autoTile;
        EXPECT_EQ(host->OpenLocalStudies({uid}), 1);
        EXPECT_TRUE(WaitUntil([&] { return f.LayoutApplied && !f.dView(1)->DCMfilename().isEmpty(); }, 10s))
            << "not laid out";
        // On a busy machine the first tick may come while the window is not shown yet and fix the
        // layout without a protocol; the show sequence run again on the shown window lays the
        // study out once more, as a user's reopening does.
        if (f.isVisible()) {
            f.FormShow();
            EXPECT_TRUE(WaitUntil([&] { return f.LayoutApplied && !f.dView(1)->DCMfilename().isEmpty(); }, 10s));
        }
        QTest::qWait(50);
        return f;
    }
    void WriteProtocol(const std::string& modality, const std::string& text) {
        fs::create_directories(prog.Root() / "Hangings");
        std::ofstream(prog.Root() / "Hangings" / (modality + ".ini"), std::ios::binary) << text;
    }
    bool Logged(const std::string& text) const {
        for (const auto& [s, t] : log)
            if (s == "Hanging Protocols" && t == text) return true;
        return false;
    }
    // The CT study: "5 mm" (4 images), "2.5 mm" (6), "Scout" (1).
    void FileCt() { prog.Register(prog.MakeStudy(kCt, "A33", CtThreeSeries(kCt))); }
    // The MR study: "AX T1 SE", "COR T2", "SAG" and one series without a description.
    void FileMr() {
        prog.Register(prog.MakeStudy(kMr, "M33",
                                     {{kMr + ".1", "1", "AX T1 SE", "5", 2},
                                      {kMr + ".2", "2", "COR T2", "5", 2},
                                      {kMr + ".3", "3", "SAG", "5", 2},
                                      {kMr + ".4", "4", "", "5", 1}},
                                     "Em^Ar", {{"(0008,0060)", "MR"}, {"(0008,0061)", "MR"}}));
    }
    std::string SeriesFile(int series) { return host->Viewer().ViewerSeriesTable().First(0, series); }
};

}  // namespace

// The general section alone: with AutoLayout on the window still tiles by the number of series,
// with it off the file's layout holds; presentation mode, tool, overlays and the modality
// defaults come from the file either way.
TEST_F(ProtocolTest, GeneralSectionSetsTheLookAndTheLayoutWhenAutoLayoutIsOff) {
    FileCt();
    // Text overlay off inverts the corner texts shown in every view; on changes nothing.
    const struct {
        const char* autoLayout;
        TViewerForm::TSplit split;
        bool text;
    } cases[] = {{"1", {2, 2}, false}, {"0", {3, 1}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.autoLayout);
        WriteProtocol("CT", std::string("[GENERAL]\r\nAutoLayout=") + c.autoLayout +
                                "\r\nMonitor1Rows=1\r\nMonitor1Cols=3\r\nPresentationMode=1\r\nDefaultTool=7\r\n"
                                "TextOverlay=" + (c.text ? "1" : "0") + "\r\nBitmapOverlay=0\r\nDefaultWindowing=2\r\nDefaultZoom=1\r\n");
        log.clear();
        TViewerForm& f = Open(kCt, true);
        EXPECT_EQ(f.CurrentSplit[0], c.split);
        EXPECT_EQ(f.LeftBar->ItemIndex(), 1);
        EXPECT_TRUE(f.Action("Lupe1")->isChecked());
        EXPECT_EQ(f.Action("Overlay1")->isChecked(), c.text);
        EXPECT_FALSE(f.Action("BitmapOverlay1")->isChecked());
        for (int v = 1; v <= 3; ++v) {
            SCOPED_TRACE(v);
            EXPECT_EQ(File(f.dView(v)), SeriesFile(v - 1));
            EXPECT_EQ(f.dView(v)->DCMoverlayOn(), c.text);
            EXPECT_FALSE(f.dView(v)->ShowBitmapOverlay());
            // Windowing 2 turns the recommended contrast off, zoom 1 shows one to one.
            EXPECT_FALSE(f.dView(v)->DCMuseRecommendedContrast());
            EXPECT_EQ(f.dView(v)->DCMzoomPct(), 100);
        }
        EXPECT_EQ(f.HangingProtocol->DefaultWindowing, 2);
        EXPECT_TRUE(f.HangingProtocol->ComprehensiveDescription.empty());
        EXPECT_TRUE(Logged("Comprehensive series description is:2.5.mm,5.mm,Scout"));
        EXPECT_TRUE(Logged("Modified series descriptions after substring match: 2.5.mm,5.mm,Scout"));
        EXPECT_TRUE(Logged("no specific protocol found, applying modality specific hanging"));
        host.reset();
    }
}

// A specific protocol found after the rule AX: the layout and each series' view, rotation,
// window and zoom; view 19 is filled on one monitor; the undescribed series is left out.
TEST_F(ProtocolTest, SpecificProtocolPlacesEachSeriesWithItsRotationWindowAndZoom) {
    FileMr();
    // The rule AX makes the key of "AX T1 SE" AX itself; the rule T1 matches inside an item and
    // finds the section only through the retry after the substring rules.
    const struct {
        const char *rule, *section, *axKey, *comprehensive, *modified;
    } cases[] = {{"AX", "AX,COR.T2,SAG", "AX", "AX,COR.T2,SAG", nullptr},
                 {"T1", "AX.T1,COR.T2,SAG", "AX.T1.SE", "AX.T1.SE,COR.T2,SAG", "AX.T1,COR.T2,SAG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        WriteProtocol("MR", std::string("[GENERAL]\r\nAutoLayout=1\r\n[SubStringList]\r\n") + c.rule + "=\r\n[" +
                                c.section +
                                "]\r\nMonitor1Rows=2\r\nMonitor1Cols=2\r\nPresentationMode=4\r\nDefaultTool=1\r\n"
                                "NumberOfSeries=3\r\nProtocolName=Knee\r\nSeriesDescription[0]=" + c.axKey +
                                "\r\nViewNumber[0]=4\r\nRotation[0]=90\r\nZoomType[0]=2\r\nZoom[0]=150\r\n"
                                "SeriesDescription[1]=COR.T2\r\nViewNumber[1]=1\r\nWindowType[1]=2\r\nWinWidth[1]=400\r\n"
                                "WinCenter[1]=40\r\n"
                                "SeriesDescription[2]=SAG\r\nViewNumber[2]=19\r\nZoomType[2]=1\r\n"
                                "SeriesDescription[3]=NOTHERE\r\nViewNumber[3]=2\r\n");
        log.clear();
        TViewerForm& f = Open(kMr, true);
        ASSERT_TRUE(WaitUntil([&] { return !f.dView(19)->DCMfilename().isEmpty(); }, 5s));
        EXPECT_TRUE(Logged(std::string("Comprehensive series description is:") + c.comprehensive));
        EXPECT_EQ(Logged(std::string("Modified series descriptions after substring match: ") +
                         (c.modified ? c.modified : "")),
                  c.modified != nullptr);
        EXPECT_TRUE(Logged("specific protocol found with name: Knee"));
        EXPECT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{2, 2}));
        EXPECT_TRUE(f.Action("Fenstern1")->isChecked());
        // The protocol places its series; no automatic loading besides.
        EXPECT_EQ(File(f.dView(4)), SeriesFile(0));
        EXPECT_EQ(File(f.dView(1)), SeriesFile(1));
        EXPECT_EQ(File(f.dView(19)), SeriesFile(2));
        EXPECT_FALSE(f.PNdView(19)->isVisible());
        EXPECT_TRUE(f.dView(2)->DCMfilename().isEmpty());
        EXPECT_TRUE(f.dView(3)->DCMfilename().isEmpty());
        EXPECT_DOUBLE_EQ(f.dView(4)->DCMimageRotationAngle(), 90);
        EXPECT_EQ(f.dView(4)->DCMzoomPct(), 150);
        EXPECT_DOUBLE_EQ(f.dView(1)->DCMwinWidth(), 400);
        EXPECT_DOUBLE_EQ(f.dView(1)->DCMwinCenter(), 40);
        EXPECT_DOUBLE_EQ(f.dView(1)->DCMimageRotationAngle(), 0);
        EXPECT_EQ(f.dView(19)->DCMzoomPct(), 100);
        EXPECT_EQ(f.HangingProtocol->Count(), 3);  // the undescribed series has no entry
        host.reset();
    }
}

// A modalities text that would name a file outside the protocol folder gives no protocol.
TEST_F(ProtocolTest, AModalityTextWithASlashGivesNoProtocol) {
    prog.Register(prog.MakeStudy(kCt, "A33", CtThreeSeries(kCt), "Viewer^Test",
                                 {{"(0008,0060)", "../CT"}, {"(0008,0061)", "../CT"}}));
    // The file that text would name: outside the protocol folder.
    fs::create_directories(prog.Root() / "Hangings");
    std::ofstream(prog.Root() / "CT.ini", std::ios::binary) << "[GENERAL]\r\nAutoLayout=0\r\nMonitor1Cols=4\r\nMonitor1Rows=4\r\n";
    TViewerForm& f = Open(kCt, true);
    varkon::core::TStudyInfo s;
    ASSERT_TRUE(f.TabStudy(0, s));
    ASSERT_EQ(s.ModalitiesInStudy, "../CT");
    EXPECT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{2, 2}));
    EXPECT_FALSE(Logged("no specific protocol found, applying modality specific hanging"));
}

// The screen taken as a protocol, edited and saved on "Specific": the section byte for byte,
// and the study opened again shows the same views, rotations, windows and zooms.
TEST_F(ProtocolTest, ScreenSavedAsSpecificProtocolLaysTheStudyOutAgain) {
    FileCt();
    TViewerForm& f = Open(kCt, true);
    ASSERT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{2, 2}));
    // The user's arrangement: "Scout" into view 4, the first series turned.
    f.ActivateViewer(f.dView(4));
    f.ShowSeriesInActiveView(2);
    ASSERT_EQ(File(f.dView(4)), SeriesFile(2));
    f.dView(1)->setDCMimageRotationAngle(90);
    f.Action("HangingProtocolls1")->trigger();
    THangingProtocolForm& e = *f.HangingProtocolForm();
    ASSERT_TRUE(e.isVisible());
    EXPECT_EQ(e.cbModality->text(), "CT");
    EXPECT_EQ(e.edStudyDescr->text(), "2.5.mm,5.mm,Scout");
    EXPECT_EQ(e.edProtName->text(), "2.5.mm,5.mm,Scout");
    EXPECT_FALSE(e.btDelete->isEnabled());
    EXPECT_EQ(e.SpinEdit1->value(), 2);
    EXPECT_EQ(e.SpinEdit2->value(), 2);
    ASSERT_EQ(e.cbDescr->count(), 3);
    // Entries in the order of the index's series: "5 mm", "2.5 mm", "Scout".
    EXPECT_EQ(e.cbDescr->itemText(0), "5.mm");
    EXPECT_EQ(e.cbPosition->currentText(), "1");
    EXPECT_EQ(e.cbRotation->currentText(), QString::fromUtf8("90°"));
    // "5.mm": a custom window and a zoom typed without its sign.
    e.gbWindow->Item(2)->click();
    e.edWidth->setText("350");
    e.edCen->setText("45");
    e.gbZoom->Item(2)->click();
    e.cbSpecZoom->setEditText("150");
    // "Scout": one to one and a rotation that is no number.
    e.cbDescr->setCurrentIndex(2);
    EXPECT_EQ(e.cbPosition->currentText(), "4");
    e.gbZoom->Item(1)->click();
    e.cbRotation->setEditText("ninety");
    e.edProtName->setText("Chest");
    QTest::mouseClick(e.btnSaveSpec, Qt::LeftButton);
    EXPECT_FALSE(e.isVisible());
    const std::string file = slurp(prog.Root() / "Hangings" / "CT.ini");
    const std::string mode = std::to_string(f.LeftBar->ItemIndex());
    const std::string bitmap = f.Action("BitmapOverlay1")->isChecked() ? "1" : "0";
    auto n = [](double v) { return std::to_string(int(std::nearbyint(v))); };
    EXPECT_EQ(file,
              "[2.5.mm,5.mm,Scout]\r\nAutoLayout=0\r\nMonitor1Rows=2\r\nMonitor1Cols=2\r\nMonitor2Rows=1\r\n"
              "Monitor2Cols=1\r\nPresentationMode=" + mode + "\r\nDefaultTool=0\r\nTextOverlay=1\r\nBitmapOverlay=" +
                  bitmap + "\r\nNumberOfSeries=2\r\nProtocolName=Chest\r\n"
              "SeriesDescription[0]=5.mm\r\nViewNumber[0]=1\r\nRotation[0]=90\r\nZoom[0]=150\r\nMonitor[0]=1\r\n"
              "ZoomType[0]=2\r\nWindowType[0]=2\r\nWinWidth[0]=350\r\nWinCenter[0]=45\r\n"
              "SeriesDescription[1]=2.5.mm\r\nViewNumber[1]=2\r\nRotation[1]=0\r\nZoom[1]=" +
                  std::to_string(f.dView(2)->DCMzoomPct()) + "\r\nMonitor[1]=1\r\nZoomType[1]=0\r\nWindowType[1]=0\r\nWinWidth[1]=" +
                  n(f.dView(2)->DCMwinWidth()) + "\r\nWinCenter[1]=" + n(f.dView(2)->DCMwinCenter()) +
                  "\r\nSeriesDescription[2]=Scout\r\nViewNumber[2]=4\r\nRotation[2]=0\r\nZoom[2]=" +
                  std::to_string(f.dView(4)->DCMzoomPct()) + "\r\nMonitor[2]=1\r\nZoomType[2]=1\r\nWindowType[2]=0\r\nWinWidth[2]=" +
                  n(f.dView(4)->DCMwinWidth()) + "\r\nWinCenter[2]=" + n(f.dView(4)->DCMwinCenter()) + "\r\n");

    // Opened again: the protocol is found and lays the study out as it was saved.
    host.reset();
    log.clear();
    TViewerForm& g = Open(kCt, true);
    ASSERT_TRUE(WaitUntil([&] { return !g.dView(4)->DCMfilename().isEmpty(); }, 5s));
    EXPECT_TRUE(Logged("specific protocol found with name: Chest"));
    EXPECT_EQ(g.CurrentSplit[0], (TViewerForm::TSplit{2, 2}));
    EXPECT_EQ(File(g.dView(1)), SeriesFile(0));
    EXPECT_EQ(File(g.dView(2)), SeriesFile(1));
    EXPECT_EQ(File(g.dView(4)), SeriesFile(2));
    EXPECT_TRUE(g.dView(3)->DCMfilename().isEmpty());
    EXPECT_DOUBLE_EQ(g.dView(1)->DCMimageRotationAngle(), 90);
    EXPECT_EQ(g.dView(1)->DCMzoomPct(), 150);
    EXPECT_DOUBLE_EQ(g.dView(1)->DCMwinWidth(), 350);
    EXPECT_DOUBLE_EQ(g.dView(1)->DCMwinCenter(), 45);
    EXPECT_EQ(g.dView(4)->DCMzoomPct(), 100);
    EXPECT_EQ(std::to_string(g.LeftBar->ItemIndex()), mode);
}

// A series described "Étude thoracique" (UTF-8 object): the editor shows the accented letter,
// not ".tude.thoracique"; a protocol stored by an earlier version under the key with "." for
// each accented letter still lays the study out and is shown in the editor; saved again, it
// stands under the present key and the former section is kept, so nothing stored is lost.
TEST_F(ProtocolTest, AccentedSeriesDescriptionKeepsItsLettersAndOldProtocolsStillApply) {
    const std::string uid = "1.2.826.0.1.3680043.9.7433.33.3";
    prog.Register(prog.MakeStudy(uid, "A35", {{uid + ".1", "1", "\xC3\x89tude thoracique", "5", 2}, {uid + ".2", "2", "Scout", "5", 1}},
                                 "Viewer^Test", {{"(0008,0005)", "ISO_IR 192"}}));
    // The file as an earlier version wrote it (8-bit text): the protocol's own name is accented.
    const std::string former = "[.tude.thoracique,Scout]\r\nAutoLayout=0\r\nMonitor1Rows=1\r\nMonitor1Cols=2\r\n"
                               "NumberOfSeries=2\r\nProtocolName=Poumons \xE9t\xE9\r\n"
                               "SeriesDescription[0]=.tude.thoracique\r\nViewNumber[0]=2\r\nRotation[0]=90\r\n"
                               "SeriesDescription[1]=Scout\r\nViewNumber[1]=1\r\n";
    WriteProtocol("CT", "[GENERAL]\r\nAutoLayout=1\r\n" + former);
    const fs::path ini = prog.Root() / "Hangings" / "CT.ini";

    TViewerForm& f = Open(uid, true);
    ASSERT_TRUE(WaitUntil([&] { return !f.dView(2)->DCMfilename().isEmpty(); }, 5s));
    EXPECT_TRUE(Logged("specific protocol found with name: Poumons \xE9t\xE9"));
    EXPECT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{2, 1}));
    EXPECT_EQ(File(f.dView(1)), SeriesFile(1));
    EXPECT_EQ(File(f.dView(2)), SeriesFile(0));
    EXPECT_DOUBLE_EQ(f.dView(2)->DCMimageRotationAngle(), 90);

    f.Action("HangingProtocolls1")->trigger();
    THangingProtocolForm& e = *f.HangingProtocolForm();
    ASSERT_TRUE(e.isVisible());
    ASSERT_EQ(e.cbDescr->count(), 2);
    EXPECT_EQ(e.cbDescr->itemText(0), QString::fromUtf8("Étude.thoracique"));
    EXPECT_EQ(e.cbDescr->currentText(), QString::fromUtf8("Étude.thoracique"));
    EXPECT_EQ(e.edStudyDescr->text(), QString::fromUtf8("Scout,Étude.thoracique"));
    // The stored protocol is recognised: its name, and it can be deleted.
    EXPECT_EQ(e.edProtName->text(), QString::fromUtf8("Poumons été"));
    EXPECT_TRUE(e.btDelete->isEnabled());
    EXPECT_EQ(e.cbProtocols->itemText(0), QString::fromUtf8("Poumons été"));
    EXPECT_EQ(e.cbPosition->currentText(), "2");
    EXPECT_EQ(e.cbRotation->currentText(), QString::fromUtf8("90°"));

    QTest::mouseClick(e.btnSaveSpec, Qt::LeftButton);
    EXPECT_FALSE(e.isVisible());
    EXPECT_TRUE(messages.empty());
    const std::string file = slurp(ini);
    EXPECT_NE(file.find(former), std::string::npos) << file;
    EXPECT_NE(file.find("[Scout,\xC9tude.thoracique]\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("ProtocolName=Poumons \xE9t\xE9\r\nSeriesDescription[0]=\xC9tude.thoracique\r\n"),
              std::string::npos) << file;

    // Opened again: found under the present key, laid out as before.
    host.reset();
    log.clear();
    TViewerForm& g = Open(uid, true);
    ASSERT_TRUE(WaitUntil([&] { return !g.dView(2)->DCMfilename().isEmpty(); }, 5s));
    EXPECT_TRUE(Logged("Comprehensive series description is:Scout,\xC9tude.thoracique"));
    EXPECT_FALSE(Logged("Comprehensive series description is:.tude.thoracique,Scout"));
    EXPECT_TRUE(Logged("specific protocol found with name: Poumons \xE9t\xE9"));
    EXPECT_EQ(g.CurrentSplit[0], (TViewerForm::TSplit{2, 1}));
    EXPECT_EQ(File(g.dView(1)), SeriesFile(1));
    EXPECT_EQ(File(g.dView(2)), SeriesFile(0));
    EXPECT_DOUBLE_EQ(g.dView(2)->DCMimageRotationAngle(), 90);
}

// Delete, the rules of "Setup" (also without the folder), deletion by protocol name, and the
// refusal to save under a modality text that cannot name a file.
TEST_F(ProtocolTest, EditorDeletesProtocolsAndSavesRules) {
    FileCt();
    TViewerForm& f = Open(kCt, true);
    WriteProtocol("CT",
                  "[GENERAL]\r\nSpecificLookUpTag=1\r\n"
                  "[2.5.mm,5.mm,Scout]\r\nProtocolName=Mine\r\n"
                  "[Other]\r\nProtocolName=Mine\r\n"
                  "[Nameless]\r\nNumberOfSeries=-1\r\n");
    const fs::path ini = prog.Root() / "Hangings" / "CT.ini";
    f.Action("HangingProtocolls1")->trigger();
    THangingProtocolForm& e = *f.HangingProtocolForm();
    EXPECT_TRUE(e.btDelete->isEnabled());
    EXPECT_EQ(e.edProtName->text(), "Mine");
    EXPECT_EQ(e.cbTags->currentIndex(), 1);
    ASSERT_EQ(e.cbProtocols->count(), 3);
    EXPECT_EQ(e.cbProtocols->itemText(2), "Nameless");  // listed under its section name

    // "No" keeps the section, "Yes" erases it and closes.
    std::vector<std::string> asked;
    bool answer = false;
    f.AskYesNo = [&](const QString& q) {
        asked.push_back(q.toStdString());
        return answer;
    };
    QTest::mouseClick(e.btDelete, Qt::LeftButton);
    EXPECT_TRUE(e.isVisible());
    EXPECT_NE(slurp(ini).find("[2.5.mm,5.mm,Scout]"), std::string::npos);
    answer = true;
    QTest::mouseClick(e.btDelete, Qt::LeftButton);
    EXPECT_EQ(asked, (std::vector<std::string>{"Delete this hanging protocol?", "Delete this hanging protocol?"}));
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(slurp(ini).find("[2.5.mm,5.mm,Scout]"), std::string::npos);

    // By name: "Mine" goes, a section without ProtocolName cannot be reached by its listed name.
    f.Action("HangingProtocolls1")->trigger();
    ASSERT_EQ(e.cbProtocols->count(), 2);
    e.cbProtocols->setCurrentIndex(0);
    QTest::mouseClick(e.SpeedButton2, Qt::LeftButton);
    e.cbProtocols->setCurrentIndex(0);
    EXPECT_EQ(e.cbProtocols->currentText(), "Nameless");
    QTest::mouseClick(e.SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(slurp(ini), "[GENERAL]\r\nSpecificLookUpTag=1\r\n[Nameless]\r\nNumberOfSeries=-1\r\n");

    // Rules: added, shown in the description at once, saved by "Setup" into a new folder.
    fs::remove_all(prog.Root() / "Hangings");
    e.cbSubStrings->setEditText("2.5");
    QTest::mouseClick(e.PlusBtn1, Qt::LeftButton);
    e.cbSubStrings->setEditText("Sc");
    QTest::mouseClick(e.PlusBtn1, Qt::LeftButton);
    EXPECT_EQ(e.edStudyDescr->text(), "2.5,5.mm,Sc");
    e.cbSubStrings->setEditText("Sc");
    QTest::mouseClick(e.MinusBtn1, Qt::LeftButton);
    EXPECT_EQ(e.edStudyDescr->text(), "2.5,5.mm,Scout");
    QTest::mouseClick(e.btnSaveSetup, Qt::LeftButton);
    EXPECT_TRUE(e.isVisible());
    EXPECT_EQ(slurp(ini), "[SubStringList]\r\n2.5=\r\n[GENERAL]\r\nSpecificLookUpTag=1\r\n");

    // General save: the eleven keys in their order.
    e.rbAuto->setChecked(true);
    e.cbTools->setCurrentIndex(8);
    e.cbWindowing->setCurrentIndex(2);
    e.cbZoom->setCurrentIndex(1);
    e.cboxTextOL->setChecked(false);
    e.cboxBmpOL->setChecked(true);
    e.cbMode->setCurrentIndex(2);
    QTest::mouseClick(e.btnSave, Qt::LeftButton);
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(slurp(ini),
              "[SubStringList]\r\n2.5=\r\n[GENERAL]\r\nSpecificLookUpTag=1\r\nAutoLayout=1\r\nMonitor1Rows=2\r\n"
              "Monitor1Cols=2\r\nMonitor2Rows=1\r\nMonitor2Cols=1\r\nPresentationMode=2\r\nDefaultTool=8\r\n"
              "TextOverlay=0\r\nBitmapOverlay=1\r\nDefaultWindowing=2\r\nDefaultZoom=1\r\n");

    // A modality text that names no file inside the folder: nothing is written, a message says so.
    f.Action("HangingProtocolls1")->trigger();
    e.cbModality->setText("../CT");
    const std::string before = slurp(ini);
    messages.clear();
    QTest::mouseClick(e.btnSaveSpec, Qt::LeftButton);
    QTest::mouseClick(e.btnSave, Qt::LeftButton);
    QTest::mouseClick(e.btnSaveSetup, Qt::LeftButton);
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(slurp(ini), before);
    EXPECT_FALSE(fs::exists(prog.Root() / "CT.ini"));
    e.close();
}

// The three saves of the editor on a full disc: each says the file cannot be written, and the
// protocols the person had stay whole in the modality's file.
TEST_F(ProtocolTest, SavesOnAFullDiscKeepTheProtocolFileWhole) {
    varkon::testing::FullDisc disc("hangingsfull");
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    fs::create_directory_symlink(disc.path(), prog.Root() / "Hangings");
    FileCt();
    std::string text = "[GENERAL]\r\nSpecificLookUpTag=1\r\n[SubStringList]\r\n2.5=\r\n";
    for (int i = 0; i < 20; ++i)
        text += "[Kept" + std::to_string(i) + "]\r\nProtocolName=Kept " + std::to_string(i) +
                "\r\nMonitor1Rows=2\r\nMonitor1Cols=2\r\n";
    WriteProtocol("CT", text);
    TViewerForm& f = Open(kCt, true);
    f.Action("HangingProtocolls1")->trigger();
    THangingProtocolForm& e = *f.HangingProtocolForm();
    ASSERT_TRUE(e.isVisible());
    e.edProtName->setText("A new protocol with a name long enough to need room");
    disc.Fill();
    messages.clear();
    QTest::mouseClick(e.btnSaveSpec, Qt::LeftButton);
    QTest::mouseClick(e.btnSave, Qt::LeftButton);
    QTest::mouseClick(e.btnSaveSetup, Qt::LeftButton);
    disc.Free();
    EXPECT_EQ(slurp(prog.Root() / "Hangings" / "CT.ini"), text);
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& m : messages) EXPECT_NE(m.find("cannot be written"), std::string::npos) << m;
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(disc.path())) ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left beside it";
    e.close();
}

TEST(HangingEditor, BoxNumbersDropOnlyTheirOwnSign) {
    const struct {
        const char* text;
        int zoom, rotation;
    } cases[] = {{"150%", 150, 0}, {"150", 150, 150}, {"90°", 0, 90}, {"abc", 0, 0}, {"", 0, 0}, {"-90°", 0, -90},
                 {"1.5%", 0, 0}};
    for (const auto& c : cases) {
        const QString t = QString::fromUtf8(c.text);
        EXPECT_EQ(THangingProtocolForm::BoxNumber(t, QLatin1Char('%')), c.zoom) << c.text;
        EXPECT_EQ(THangingProtocolForm::BoxNumber(t, QChar(0xB0)), c.rotation) << c.text;
    }
}

// The function list, a binding made in the grid, the file at shutdown, the key in the viewer,
// and a binding whose command is gone.
TEST_F(ProtocolTest, ShortcutEditorBindsCtrlAToTheMagnifier) {
    TViewerForm& f = Host();
    f.Action("ShortCuts1")->trigger();
    TKeyboardForm& k = *f.KeyboardForm();
    ASSERT_TRUE(k.isVisible());
    EXPECT_EQ(k.sgShortCuts->horizontalHeaderItem(0)->text(), "Additional Key");
    EXPECT_EQ(k.sgShortCuts->columnWidth(2), 210);
    QStringList lines;
    for (int i = 0; i < k.lbFunctions->count(); ++i) lines << k.lbFunctions->item(i)->text();
    for (const char* want : {"Werkzeuge: Window Presets", "Werkzeuge: Window Presets: Auto Contrast",
"Werkzeuge: Aufteilung", "Werkzeuge: Aufteilung: 1X1",
                             "Werkzeuge: Aufteilung: 4x4", "Werkzeuge: Cine-Modus: Start autoplay",
                             "Werkzeuge: Cine-Modus: Direction", "Werkzeuge: Lupe", "Viewer: ShortCuts",
                             "Ansicht: Hanging Protocols"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(want))) << want;
    for (const char* not_ : {"Werkzeuge: Cine-Modus", "Werkzeuge: Cine-Modus: Direction: Forward", "Werkzeuge: Window Presets: -"})
        EXPECT_FALSE(lines.contains(QString::fromUtf8(not_))) << not_;
    // Each line carries its item: the preset by the name it bears now.
    EXPECT_EQ(k.FunctionAction(int(lines.indexOf("Werkzeuge: Window Presets: Auto Contrast")))->objectName(), "Item1");
    EXPECT_EQ(k.FunctionAction(int(lines.indexOf("Werkzeuge: Aufteilung: 4x4")))->objectName(), "N4x41");
    EXPECT_EQ(k.lbShortCuts->item(0)->text(), "Pause Key");  // the Return key is not offered

    const int lupe = int(lines.indexOf("Werkzeuge: Lupe"));
    k.lbFunctions->setCurrentRow(lupe);
    k.lbShortCuts->setCurrentItem(k.lbShortCuts->findItems("A", Qt::MatchExactly).value(0));
    k.rgAddKeys->Item(1)->click();
    QTest::mouseClick(k.btnAdd, Qt::LeftButton);
    ASSERT_EQ(k.sgShortCuts->rowCount(), 1);
    EXPECT_EQ(k.sgShortCuts->item(0, 0)->text(), "STRG");
    EXPECT_EQ(k.sgShortCuts->item(0, 1)->text(), "A");
    EXPECT_EQ(k.sgShortCuts->item(0, 2)->text(), "Lupe");
    // The same combination again is left as it is.
    k.lbFunctions->setCurrentRow(int(lines.indexOf("Werkzeuge: Aufteilung: 1X1")));
    QTest::mouseClick(k.btnAdd, Qt::LeftButton);
    EXPECT_EQ(k.sgShortCuts->rowCount(), 1);

    // A binding of a command that no longer exists keeps an empty row, which can be deleted.
    {
        QWidget gone;
        gone.setObjectName("GoneForm");
        auto* b = new QPushButton("Gone", &gone);
        b->setObjectName("GoneButton");
        ASSERT_TRUE(host->ShortCuts()->AddShortCut(66, 2, b));
    }
    k.RefreshGrid();
    ASSERT_EQ(k.sgShortCuts->rowCount(), 2);
    EXPECT_EQ(k.sgShortCuts->item(1, 2)->text(), "");
    k.sgShortCuts->selectRow(1);
    QTest::mouseClick(k.btnDelete, Qt::LeftButton);
    EXPECT_EQ(k.sgShortCuts->rowCount(), 1);
    k.close();

    // The table reaches the file at shutdown; the next run's viewer answers Ctrl+A.
    host.reset();
    EXPECT_EQ(slurp(prog.Root() / "ShortCuts.ini"), "[SHORTCUTS]\r\n65:1=ViewerForm.Lupe1\r\n");
    TViewerForm& g = Host();
    g.show();
    ASSERT_FALSE(g.Action("Lupe1")->isChecked());
    QTest::keyClick(g.dView(1)->Image, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(g.Action("Lupe1")->isChecked());
}

// Under a real X server: the laid-out MR study and the protocol editor over it.
TEST_F(ProtocolTest, Screenshot) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    FileMr();
    WriteProtocol("MR",
                  "[SubStringList]\r\nAX=\r\n"
                  "[AX,COR.T2,SAG]\r\nMonitor1Rows=1\r\nMonitor1Cols=3\r\nNumberOfSeries=2\r\nProtocolName=Knee\r\n"
                  "SeriesDescription[0]=AX\r\nViewNumber[0]=3\r\nRotation[0]=90\r\n"
                  "SeriesDescription[1]=COR.T2\r\nViewNumber[1]=1\r\n"
                  "SeriesDescription[2]=SAG\r\nViewNumber[2]=2\r\n");
    TViewerForm& f = Open(kMr);
    ASSERT_TRUE(WaitUntil([&] { return !f.dView(3)->DCMfilename().isEmpty(); }, 5s));
    QTest::qWait(300);
    const fs::path out = fs::path(VARKON_BINARY_DIR) / "viewer" / "tests";
    const QImage laid = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    laid.save(QString::fromStdString((out / "protocol_layout.png").string()));
    // Three views side by side, each with a picture: the middle of each panel is not black.
    for (int v = 1; v <= 3; ++v) {
        const QRect r(f.PNdView(v)->mapToGlobal(QPoint(0, 0)), f.PNdView(v)->size());
        int lit = 0;
        for (int y = r.top() + r.height() / 3; y < r.bottom() - r.height() / 3; y += 4)
            for (int x = r.left() + r.width() / 3; x < r.right() - r.width() / 3; x += 4)
                if (qGray(laid.pixel(x, y)) > 40) ++lit;
        EXPECT_GT(lit, 20) << v;
    }
    f.ShowModal = [](QDialog& d) {
        d.show();
        d.raise();
    };
    f.Action("HangingProtocolls1")->trigger();
    THangingProtocolForm& e = *f.HangingProtocolForm();
    e.pcMain->setCurrentIndex(1);
    QTest::qWait(300);
    const QImage editor = e.grab().toImage();
    editor.save(QString::fromStdString((out / "protocol_editor.png").string()));
    // The undescribed series counts here with an empty key: the name begins with ",", and a
    // protocol saved so is found only through a section named without that comma.
    EXPECT_EQ(e.edStudyDescr->text(), ",AX,COR.T2,SAG");
    EXPECT_EQ(e.edProtName->text(), ",AX,COR.T2,SAG");
    EXPECT_FALSE(e.btDelete->isEnabled());
    e.close();
}
