// The export part on the real viewer form, with CT studies made at test time by DCMTK and filed
// through the index object: the 3D volume (info.ini, raw slices against DCMTK's modality values),
// secondary capture (series numbers, dciodvfy, the index), the header dump with dcmodify, the
// movie read back by ffprobe/ffmpeg, pictures read back by Qt and libtiff, and the hand-offs to
// the outside programs (dcmmkdir's DICOMDIR, storescp as the running templating program, the
// launcher's arguments, the nuclear-medicine copies).
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPointer>
#include <QLineEdit>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QTextBrowser>
#include <QTimer>
#include <QTransform>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "platform/testing/full_disc.h"
#include "platform/testing/ocr.h"
#include "platform/testing/person_names.h"
#include "platform/testing/picture_checks.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <dcmtk/dcmimage/diregist.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <map>
#include <fstream>
#include <iostream>

#include "controls/widgets/node_wait_dialog.h"
#include "controls/widgets/tabcontrol.h"
#include "controls/widgets/toolbutton.h"
#include "core/binding/dcm_base.h"
#include "core/helpers/qt/close_heard.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "core/translate/translation.h"
#include "dorrit/tests/fixtures.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/testing/person_names.h"
#include "platform/registry.h"
#include "view/control/tdview.h"
#include "view/control/tests/label_checks.h"
#include "viewer/export/export_part.h"
#include "viewer/export/handoff_hooks.h"
#include "viewer/export/header_dump_form.h"
#include "viewer/export/movie_form.h"
#include "viewer/standalone_host.h"
#include "viewer/tests/viewer_fixture.h"
#include "viewer/series_slot.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_form.h"
#include <QScreen>
#include <set>

using namespace varkon::viewer;
using namespace varkon::viewer::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using varkon::dorrit::testing::ReadAll;
using varkon::dorrit::testing::WriteAll;

namespace {

// One CT slice of size x size: values rising with x and the instance (and `shift`, so that two
// series differ), rescale -1024/1, position z, pixels `spacing` apart (row\column).
void writeSlice(const fs::path& file, const std::string& study, const std::string& series, const std::string& seriesNumber,
                int instance, double z, int size = 32, const char* spacing = "0.5\\0.75", int shift = 0) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    const std::string sop = series + "." + std::to_string(instance);
    char pos[64];
    std::snprintf(pos, sizeof pos, "-20\\-30\\%.4f", z);
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
    ds->putAndInsertString(DCM_SeriesNumber, seriesNumber.c_str());
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(instance).c_str());
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_PatientName, "Export^Test");
    ds->putAndInsertString(DCM_PatientID, "EXP-1");
    ds->putAndInsertString(DCM_PatientBirthDate, "19600201");
    ds->putAndInsertString(DCM_PatientSex, "F");
    ds->putAndInsertString(DCM_StudyDate, "20240312");
    ds->putAndInsertString(DCM_StudyTime, "101523");
    ds->putAndInsertString(DCM_StudyID, "17");
    ds->putAndInsertString(DCM_AccessionNumber, "ACC34");
    ds->putAndInsertString(DCM_InstitutionName, "General Hospital");
    ds->putAndInsertString(DCM_ReferringPhysicianName, "Smith^Anna");
    ds->putAndInsertString(DCM_StudyDescription, "CT THORAX");
    ds->putAndInsertString(DCM_SeriesDescription, ("Series " + seriesNumber).c_str());
    ds->putAndInsertString(DCM_BodyPartExamined, "CHEST");
    ds->putAndInsertString(DCM_PatientPosition, "HFS");
    ds->putAndInsertString(DCM_SliceThickness, "2.5");
    ds->putAndInsertString(DCM_ImagePositionPatient, pos);
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, Uint16(size));
    ds->putAndInsertUint16(DCM_Columns, Uint16(size));
    ds->putAndInsertString(DCM_PixelSpacing, spacing);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertString(DCM_WindowCenter, "40");
    ds->putAndInsertString(DCM_WindowWidth, "400");
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    std::vector<Uint16> px(size_t(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) px[size_t(y) * size + x] = Uint16((x * 97 + y * 13 + instance * 300 + shift) % 4096);
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
    ASSERT_TRUE(ff.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
}

// A multi-frame CT object of `frames` frames of size x size (values differing per frame),
// slice thickness 2.5, no per-frame positions.
void writeMultiFrame(const fs::path& file, const std::string& study, const std::string& series, int frames, int size = 24) {
    writeSlice(file, study, series, "4", 1, 0, size);
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(file.c_str()).good());
    DcmDataset* ds = ff.getDataset();
    ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    ds->putAndInsertString(DCM_SeriesDescription, "Multi-frame");
    std::vector<Uint16> px(size_t(size) * size * frames);
    for (int k = 0; k < frames; ++k)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                px[(size_t(k) * size + y) * size + x] = Uint16((x * 31 + y * 7 + k * 900) % 4096);
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
    ASSERT_TRUE(ff.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
}

// DCMTK's modality values of a file (of one frame) + 1024 (never below 0), two bytes each, low
// byte first.
std::string dcmtkRaw(const std::string& file, unsigned long frame = 0) {
    DicomImage img(file.c_str(), 0, frame, 1);
    const DiPixel* p = img.getInterData();
    EXPECT_TRUE(p) << file;
    if (!p) return {};
    std::string out;
    for (unsigned long i = 0; i < p->getCount(); ++i) {
        double v = 0;
        switch (p->getRepresentation()) {
            case EPR_Uint8: v = static_cast<const Uint8*>(p->getData())[i]; break;
            case EPR_Sint8: v = static_cast<const Sint8*>(p->getData())[i]; break;
            case EPR_Uint16: v = static_cast<const Uint16*>(p->getData())[i]; break;
            case EPR_Sint16: v = static_cast<const Sint16*>(p->getData())[i]; break;
            case EPR_Uint32: v = static_cast<const Uint32*>(p->getData())[i]; break;
            case EPR_Sint32: v = static_cast<const Sint32*>(p->getData())[i]; break;
        }
        const int w = std::max(0, int(v) + 1024);
        out += char(w & 0xFF);
        out += char((w >> 8) & 0xFF);
    }
    return out;
}

// Every data set line of dcmdump's dump of a file, by its tag (the meta group left out).
std::map<std::string, std::string> allLines(const std::string& file) {
    std::map<std::string, std::string> lines;
    std::istringstream in(varkon::platform::runProcess({"dcmdump", "+L", file}, 10s).out);
    for (std::string l; std::getline(in, l);)
        if (l.size() > 11 && l[0] == '(' && l.rfind("(0002,", 0) != 0) lines[l.substr(0, 11)] = l;
    return lines;
}

std::string dump(const std::string& file) {
    auto r = varkon::platform::runProcess({"dcmdump", "+P", "0008,103e", "+P", "0020,0011", "+P", "0020,0013", "+P",
                                           "0010,0020", "+P", "0008,0016", "+P", "0020,000d", "+P", "0020,000e",
                                           "+P", "0010,0010", "+P", "0028,0010", file},
                                          10s);
    return r.out + r.err;
}

std::string iniValue(const std::string& text, const std::string& key) {
    varkon::platform::IniFile ini;
    ini.loadFromText(text);
    for (const auto& s : ini.sections())
        if (ini.valueExists(s, key)) return ini.readString(s, key);
    return "<none>";
}

// The picture DCMTK draws of a file's frame under the window centre / width: 8-bit grey, one
// pixel per image pixel.
QImage DcmtkPicture(const std::string& file, double centre, double width, unsigned long frame = 0) {
    DicomImage di(file.c_str(), 0, frame, 1);
    EXPECT_EQ(di.getStatus(), EIS_Normal) << file;
    di.setWindow(centre, width);
    const auto* grey = static_cast<const Uint8*>(di.getOutputData(8));
    EXPECT_NE(grey, nullptr) << file;
    const int w = int(di.getWidth()), h = int(di.getHeight());
    QImage out(w, h, QImage::Format_Grayscale8);
    for (int y = 0; grey && y < h; ++y) std::memcpy(out.scanLine(y), grey + size_t(y) * size_t(w), size_t(w));
    return out;
}

// The window the slices of writeSlice carry, and square pixels (drawn without letterbox).
constexpr double kCentre = 40, kWidth = 400;
constexpr const char* kSquare = "0.5\\0.5";

// Whether a picture file shows the image of `source` as DCMTK draws it under the window, stretched
// over the whole picture (a square-pixel image fills the picture's square): within 3 grey levels
// in every pixel for lossless formats (2 for the window, 1 for the stretch's rounding), within a
// mean of 6 for JPEG.
::testing::AssertionResult ShowsImage(const fs::path& picture, const std::string& source, double centre = kCentre,
                                      double width = kWidth, bool mirrored = false) {
    const QImage written(QString::fromStdString(picture.string()));
    if (written.isNull()) return ::testing::AssertionFailure() << picture << " is no picture";
    QImage plain = DcmtkPicture(source, centre, width);
    if (mirrored) plain = plain.mirrored(true, false);
    const QImage want = varkon::testing::Stretched(plain, written.width(), written.height());
    const std::string ext = QString::fromStdString(picture.extension().string()).toLower().toStdString();
    if (ext == ".jpg" || ext == ".jpeg") {
        const double mean = varkon::testing::MeanDifference(written, want);
        if (mean < 6) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << picture << " differs from " << source << " by " << mean << " on average";
    }
    const int off = varkon::testing::PixelsOff(written, want, 3);
    if (off == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << picture << ": " << off << " pixels unlike " << source;
}

// Drags a distance with the left button on view v from image pixel (x1, y) to (x2, y), as a
// person draws it with the distance tool.
void DrawDistance(TViewerForm& f, varkon::view::TdView* v, int x1, int x2, int y) {
    f.Action("Distanz1")->trigger();
    const auto scale = v->DisplayScale();
    auto toWidget = [&](int x, int yy) {
        return QPoint(scale.Left + int((x + 0.5) * scale.X), scale.Top + int((yy + 0.5) * scale.Y));
    };
    QTest::mousePress(v->Image, Qt::LeftButton, {}, toWidget(x1, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(toWidget(x2, y)), v->Image->mapToGlobal(QPointF(toWidget(x2, y))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v->Image, &move);
    QTest::mouseRelease(v->Image, Qt::LeftButton, {}, toWidget(x2, y));
}

// Yellow on the grey picture; JPEG's halved colour resolution pales a one-pixel line, so the
// test is its lack of blue against red and green rather than a pure colour.
bool Yellow(QColor c) { return c.red() > 150 && c.green() > 150 && (c.red() + c.green()) / 2 - c.blue() > 40; }

// The most yellow pixels on one row of a picture (a measurement line is drawn yellow).
int YellowOnOneRow(const QImage& img) {
    int best = 0;
    for (int y = 0; y < img.height(); ++y) {
        int n = 0;
        for (int x = 0; x < img.width(); ++x) n += Yellow(img.pixelColor(x, y));
        best = std::max(best, n);
    }
    return best;
}

// The standalone host with the plug-in finders and the report writer answered by the test.
class TestHost : public TStandaloneHost {
public:
    using TStandaloneHost::TStandaloneHost;
    std::string Generator, TlaViewer, Launcher, OrthoKey, NucFolder, NucProgram, User;
    std::string FindTlaGenerator() override { return Generator; }
    std::string FindTlaViewer() override { return TlaViewer; }
    std::string FindOrthoViewLauncher(std::string& key) override {
        key = OrthoKey;
        return Launcher;
    }
    std::string FindNucDataFolder() override { return NucFolder; }
    std::string FindNucProgram() override { return NucProgram; }
    std::string UserName() const override { return User; }
    TPrintManagerHook* PrintManager() override { return Print; }
    TReportWriterHook* ReportWriter() override { return Writer; }
    bool ShowReportPage(const std::string& page) override {
        Pages.push_back(page);
        return true;
    }
    const std::vector<std::string>& ReportMap() const override { return Map; }
    bool LiteMode() const override { return Lite; }
    // A store whose index takes no object (its disc full, say).
    bool ReimportModifiedFile(const std::string& file) override {
        return !RefuseFiling && TStandaloneHost::ReimportModifiedFile(file);
    }
    bool RefuseFiling = false;
    TPrintManagerHook* Print = nullptr;
    TReportWriterHook* Writer = nullptr;
    std::vector<std::string> Pages, Map;
    bool Lite = false;
    // The window's wait for a peer that has not answered yet, as the program makes it; none:
    // the viewer waits on its own thread.
    QDialog* Wait = nullptr;
    varkon::core::TNodeWait NodeWait() override {
        if (!Wait) return {};
        return [this](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
            return varkon::controls::WaitForNodeAnswer(*Wait, answered, awaited);
        };
    }
    std::string NodeNotAnswering(const std::string& node) override {
        return Wait ? varkon::controls::NodeNotAnsweringText(*Wait, node) : node;
    }
};

struct ProgramRun {
    std::string program;
    std::vector<std::string> args;
    std::string folder;
    bool wait;
};

const std::string kStudy = "1.2.826.0.1.3680043.9.7433.34.1";
const std::string kStudy2 = "1.2.826.0.1.3680043.9.7433.34.2";

class ExportTest : public ::testing::Test {
protected:
    TProgramFolder prog{"export"};
    std::unique_ptr<TestHost> host;
    std::vector<ProgramRun> runs;
    std::vector<std::string> errors, infos, questions;
    bool answer = true;
    std::string saveName;
    fs::path Objects() { return prog.Objects(); }

    void SetUp() override {
        fs::copy_file(OLVET_LIBRARY, prog.Root() / fs::path(OLVET_LIBRARY).filename(), fs::copy_options::overwrite_existing);
    }
    // Study 1: series 3 with four slices rising 2.5 mm, series 5 with three slices falling, each
    // slice's pixels its own; pixels `spacing` apart.
    std::vector<fs::path> MakeStudy(const std::string& study = kStudy, const char* spacing = "0.5\\0.75") {
        std::vector<fs::path> files;
        for (int i = 1; i <= 4; ++i) {
            files.push_back(Objects() / (study + ".3." + std::to_string(i) + ".dcm"));
            writeSlice(files.back(), study, study + ".3", "3", i, -50 + 2.5 * i, 32, spacing);
        }
        for (int i = 1; i <= 3; ++i) {
            files.push_back(Objects() / (study + ".5." + std::to_string(i) + ".dcm"));
            writeSlice(files.back(), study, study + ".5", "5", i, 10 - 3.0 * i, 32, spacing, 2000);
        }
        return files;
    }
    // pydicom's report in series `reportSeries` of a study and a key object selection made from
    // it in series `keySeries` (files not yet filed).
    std::pair<fs::path, fs::path> MakeReportAndKeyObject(const std::string& reportSeries, const std::string& keySeries,
                                                         const std::string& study = kStudy) {
        const fs::path sr = Objects() / "report.dcm", ko = Objects() / "ko.dcm";
        fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm", sr);
        auto put = [](const fs::path& f, std::vector<std::string> changes) {
            std::vector<std::string> argv{"dcmodify", "-nb"};
            for (const std::string& c : changes) argv.insert(argv.end(), {"-m", c});
            argv.push_back(f.string());
            return varkon::platform::runProcess(argv, 30s).exitCode == 0;
        };
        EXPECT_TRUE(put(sr, {"(0020,000d)=" + study, "(0020,000e)=" + reportSeries, "(0020,0011)=9"}));
        fs::copy_file(sr, ko);
        EXPECT_TRUE(put(ko, {"(0008,0016)=1.2.840.10008.5.1.4.1.1.88.59", "(0008,0018)=1.2.826.0.1.3680043.9.7433.34.99",
                             "(0020,000e)=" + keySeries, "(0020,0011)=10"}));
        return {sr, ko};
    }
    TViewerForm& Open(const std::vector<std::string>& uids) {
        host = std::make_unique<TestHost>(prog.Root().string() + "/");
        host->Settings().ViewerFormWidth = 1000;
        host->Settings().ViewerFormHeight = 800;
        host->Settings().DICOMLogLevel = 3;
        EXPECT_EQ(host->OpenLocalStudies(uids), int(uids.size()));
        auto& v = host->Viewer();
        EXPECT_TRUE(WaitUntil([&] { return !v.dView(1)->DCMfilename().isEmpty(); }, 10s)) << "no first image";
        TViewerExportPart* p = v.ExportPart;
        p->RunProgram = [this](const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                               bool wait) {
            runs.push_back({program, args, folder, wait});
            if (program == "dcmmkdir") return varkon::platform::runProcess([&] {
                std::vector<std::string> a{program};
                a.insert(a.end(), args.begin(), args.end());
                return a;
            }(), 60s, {}, {}, folder).exitCode;
            return 0;
        };
        p->ShowError = [this](const std::string& t, const std::string& x) { errors.push_back(t + ": " + x); };
        p->ShowInformation = [this](const std::string& x) { infos.push_back(x); };
        p->AskYesNo = [this](const std::string& x) {
            questions.push_back(x);
            return answer;
        };
        p->AskSaveName = [this](const std::string&, const std::string&, const std::string&) { return saveName; };
        return v;
    }
    // A study of one 160 x 160 slice (series 6) opened and shown in view 1; `shown` is its series index.
    TViewerForm& OpenSliceToMeasure(int& shown) {
        const fs::path file = Objects() / "m1.dcm";
        writeSlice(file, kStudy, kStudy + ".6", "6", 1, 2.5, 160);
        prog.Register({file});
        TViewerForm& f = Open({kStudy});
        shown = ShowSeries(f, kStudy + ".6");
        return f;
    }
    // The corner texts off by the menu, as a person turns them off, and the ruler off: the
    // pictures then hold the image alone.
    void TextsAndRulerOff(TViewerForm& f) {
        f.Action("Overlay1")->trigger();
        EXPECT_FALSE(f.getActViewer()->DCMoverlayOn());
        f.Settings().ShowRuler = false;
    }
    // Shows series `number` (its Series Number) of tab 0 in view 1 and makes it active.
    int ShowSeries(TViewerForm& f, const std::string& seriesSuffix) {
        for (int s = 0; s <= f.ViewerSeriesTable().HighestSeries(0); ++s) {
            const std::string first = f.ViewerSeriesTable().First(0, s);
            if (first.find(seriesSuffix) != std::string::npos || (!first.empty() && fileSeries(first) == seriesSuffix)) {
                f.LoadSeriesIntoView(1, 0, s);
                f.ActivateViewer(f.dView(1));
                return s;
            }
        }
        ADD_FAILURE() << "series " << seriesSuffix << " not shown";
        return -1;
    }
    // The series index of the series whose files carry the suffix (its UID), without showing it.
    int SeriesIndexOf(TViewerForm& f, const std::string& seriesSuffix) {
        for (int s = 0; s <= f.ViewerSeriesTable().HighestSeries(0); ++s) {
            const std::string first = f.ViewerSeriesTable().First(0, s);
            if (!first.empty() && fileSeries(first) == seriesSuffix) return s;
        }
        return -1;
    }
    static std::string fileSeries(const std::string& file) {
        DcmFileFormat ff;
        OFString uid;
        if (ff.loadFile(file.c_str()).good()) ff.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, uid);
        return uid.c_str();
    }
    // The viewer showing series 7 of the study, `images` slices 2.5 mm apart.
    TViewerForm& OpenLongSeries(int images) {
        std::vector<fs::path> files;
        for (int i = 1; i <= images; ++i) {
            files.push_back(Objects() / (kStudy + ".7." + std::to_string(i) + ".dcm"));
            writeSlice(files.back(), kStudy, kStudy + ".7", "7", i, 2.5 * i);
        }
        prog.Register(files);
        TViewerForm& f = Open({kStudy});
        ShowSeries(f, kStudy + ".7");
        return f;
    }
    // The program's record of running work, kept from here to the test's end: what a close cuts
    // stays named in it.
    fs::path RecordRunningJobs() {
        const fs::path journal = prog.Root() / "RunningJobs.txt";
        varkon::core::SetJobJournal({journal.string(), {}, {}, {}, {}});
        return journal;
    }
    void TearDown() override {
        varkon::core::SetJobJournal({});
        if (host && host->CurrentOpenJob()) host->CurrentOpenJob()->WaitFor();
        host.reset();
    }
};

}  // namespace

// ---------------------------------------------------------------- 3D

TEST_F(ExportTest, VolumeOfRisingAndFallingSeriesMatchesDcmtkAndInfoIni) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    auto* part = f.ExportPart;
    const std::string raw = prog.Root().string() + "/3D/data/raw/";
    fs::create_directories(raw);
    WriteAll(raw + "Slices.9", "stale");

    // Rising positions: Slices.0 is the last file of the list.
    const int s3 = ShowSeries(f, kStudy + ".3");
    const auto files3 = f.ViewerSeriesTable().Files(0, s3);
    ASSERT_EQ(files3.size(), 4u);
    ASSERT_TRUE(part->ExportTo3D());
    EXPECT_FALSE(fs::exists(raw + "Slices.9"));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(ReadAll(raw + "Slices." + std::to_string(k)), dcmtkRaw(files3[size_t(3 - k)])) << "slice " << k;
    EXPECT_FALSE(fs::exists(raw + "Slices.4"));
    const std::string info = ReadAll(raw + "info.ini");
    const std::pair<const char*, const char*> want[] = {
        {"XSpacing", "7.5"}, {"YSpacing", "5"}, {"ZSpacing", "25"}, {"XDim", "32"}, {"YDim", "32"}, {"ZDim", "4"},
        {"gWinWid", "400"}, {"gWinCen", "40"}, {"SliceThickness", "2.5"}, {"Modality", "CT"},
        {"PatientPosition", "HFS"}, {"ImageOrientationPatient", "1\\0\\0\\0\\1\\0"}, {"StudyInstanceUID", kStudy.c_str()},
        {"Intercept", "-1024"}, {"Scale", "1"}, {"BitsStored", "12"}, {"BitsAllocated", "16"},
        {"RequestedSeriesNumber", "6"}, {"PatientName", "Export Test"}, {"PatientID", "EXP-1"},
        {"AccessionNo", "ACC34"}, {"Hospital", "General Hospital"}, {"BodyPart", "CHEST"},
        {"Olvet-View PORT", "11112"}, {"Olvet-View AET", "ZELK"},
    };
    for (const auto& [k, v] : want) EXPECT_EQ(iniValue(info, k), v) << k;
    // The header of the last slice written: the first file of the list.
    EXPECT_EQ(iniValue(info, "ImagePositionPatient"), "-20\\-30\\-47.5000");
    EXPECT_NE(iniValue(info, "SeriesInstanceUID"), kStudy + ".3");
    EXPECT_EQ(info.find("\n["), info.find("\r\n[")+1);  // CR LF lines
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, prog.Root().string() + "/3D/3D");
    EXPECT_FALSE(runs[0].wait);

    // Falling positions keep the order.
    const int s5 = ShowSeries(f, kStudy + ".5");
    const auto files5 = f.ViewerSeriesTable().Files(0, s5);
    ASSERT_TRUE(part->ExportTo3D());
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ReadAll(raw + "Slices." + std::to_string(k)), dcmtkRaw(files5[size_t(k)])) << "slice " << k;
    EXPECT_FALSE(fs::exists(raw + "Slices.3"));
    EXPECT_EQ(iniValue(ReadAll(raw + "info.ini"), "ZSpacing"), "30");
    EXPECT_TRUE(questions.empty());

    // A selection goes in selection order, positions read from each file (falling here: kept).
    f.SelectionList = {files3[2], files3[0]};
    ASSERT_TRUE(part->ExportTo3D());
    EXPECT_EQ(ReadAll(raw + "Slices.0"), dcmtkRaw(files3[2]));
    EXPECT_EQ(ReadAll(raw + "Slices.1"), dcmtkRaw(files3[0]));
    EXPECT_EQ(iniValue(ReadAll(raw + "info.ini"), "ZSpacing"), "50");
}

TEST_F(ExportTest, VolumeStopsWithoutSpacingAndAsksForUnequalSpacing) {
    std::vector<fs::path> files;
    // Series 7: one image. Series 8: 0, 2.5, 5.1 mm (unequal). Series 9: 0, 2.5, 2.5, 2.5, 2.5 (median 0).
    files.push_back(Objects() / "one.dcm");
    writeSlice(files.back(), kStudy, kStudy + ".7", "7", 1, 0);
    const double z8[] = {0, 2.5, 5.1};
    for (int i = 0; i < 3; ++i) {
        files.push_back(Objects() / ("u" + std::to_string(i) + ".dcm"));
        writeSlice(files.back(), kStudy, kStudy + ".8", "8", i + 1, z8[i]);
    }
    const double z9[] = {0, 2.5, 2.5, 2.5, 2.5};
    for (int i = 0; i < 5; ++i) {
        files.push_back(Objects() / ("z" + std::to_string(i) + ".dcm"));
        writeSlice(files.back(), kStudy, kStudy + ".9", "9", i + 1, z9[i]);
    }
    prog.Register(files);
    TViewerForm& f = Open({kStudy});
    auto* part = f.ExportPart;
    const std::string raw = prog.Root().string() + "/3D/data/raw/";
    const std::string stop = "Sequence could not be sorted to 3D, execution terminated.";

    ShowSeries(f, kStudy + ".7");
    EXPECT_FALSE(part->ExportTo3D());
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], stop);
    EXPECT_FALSE(fs::exists(raw + "info.ini"));
    EXPECT_FALSE(f.Panel1->isVisible());

    ShowSeries(f, kStudy + ".8");
    answer = false;
    EXPECT_FALSE(part->ExportTo3D());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Sliced do not have equal distance, compute anyway?");
    EXPECT_FALSE(fs::exists(raw + "info.ini"));
    answer = true;
    EXPECT_TRUE(part->ExportTo3D());
    EXPECT_EQ(iniValue(ReadAll(raw + "info.ini"), "ZSpacing"), "25.5");  // median of 25 and 26
    EXPECT_EQ(iniValue(ReadAll(raw + "info.ini"), "ZDim"), "3");

    // Most pairs in one place: the median is 0, which is no volume either.
    fs::remove(raw + "info.ini");
    ShowSeries(f, kStudy + ".9");
    infos.clear();
    EXPECT_FALSE(part->ExportTo3D());
    ASSERT_EQ(infos.size(), 1u) << "the median of 0 must stop the export";
    EXPECT_EQ(infos[0], stop);
    EXPECT_FALSE(fs::exists(raw + "info.ini"));
    bool logged = false;
    for (const auto& [src, line] : part->LogLines)
        logged |= src == "3D Sorting Algorithm" && line == "ZSpacing of 0 calculated. Slices do not belong to a 3D volume";
    EXPECT_TRUE(logged);
}

// A multi-frame object is a volume of its own: its frames in their order, the spacing from its
// slice thickness (x 10, as the program takes it), one slice file per frame.
TEST_F(ExportTest, VolumeOfAMultiFrameObjectTakesItsFramesInOrder) {
    const fs::path mf = Objects() / "multi.dcm";
    writeMultiFrame(mf, kStudy, kStudy + ".4", 5);
    prog.Register({mf});
    TViewerForm& f = Open({kStudy});
    auto* part = f.ExportPart;
    const std::string raw = prog.Root().string() + "/3D/data/raw/";
    const int s = ShowSeries(f, kStudy + ".4");
    ASSERT_GE(s, 0);
    ASSERT_EQ(f.dView(1)->DCMgetZDim(), 5);
    ASSERT_TRUE(part->ExportTo3D()) << (part->LogLines.empty() ? "" : part->LogLines.back().second);
    const std::string stored = f.ViewerSeriesTable().Files(0, s)[0].substr(0, f.ViewerSeriesTable().Files(0, s)[0].find("#FRM"));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(ReadAll(raw + "Slices." + std::to_string(k)), dcmtkRaw(stored, unsigned(k))) << "frame " << k;
    EXPECT_FALSE(fs::exists(raw + "Slices.5"));
    EXPECT_NE(ReadAll(raw + "Slices.0"), ReadAll(raw + "Slices.1"));
    const std::string info = ReadAll(raw + "info.ini");
    EXPECT_EQ(iniValue(info, "ZDim"), "5");
    EXPECT_EQ(iniValue(info, "ZSpacing"), "25");
    EXPECT_EQ(iniValue(info, "XDim"), "24");
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(infos.empty());
}

TEST_F(ExportTest, AFake3DProgramSendsItsResultBackToTheStoreServer) {
    auto server = prog.StartServer();
    ASSERT_TRUE(server->running());
    WriteAll(prog.Server() / "ZelkServer.txt",
             "-aet = ZELK\r\nPort = " + std::to_string(server->port()) + "\r\n-od = " + prog.Box().string() + "/\r\n");
    prog.Register(MakeStudy());
    // The fake 3D program: reads port and AE title from info.ini and sends its result with storescu.
    const fs::path result = Objects() / "result.dcm";
    writeSlice(result, kStudy, "1.2.826.0.1.3680043.9.7433.34.99", "6", 1, 0);
    fs::create_directories(prog.Root() / "3D");
    const fs::path fake = prog.Root() / "3D" / "3D";
    WriteAll(fake, "#!/bin/sh\n"
                   "ini=\"$(dirname \"$0\")/data/raw/info.ini\"\n"
                   "port=$(tr -d '\\r' < \"$ini\" | sed -n 's/^Olvet-View PORT=//p')\n"
                   "aet=$(tr -d '\\r' < \"$ini\" | sed -n 's/^Olvet-View AET=//p')\n"
                   "echo \"$@\" > \"$(dirname \"$0\")/3d-args.txt\"\n"
                   "TCP_NODELAY=1 storescu -aec \"$aet\" 127.0.0.1 \"$port\" " + result.string() + "\n");
    fs::permissions(fake, fs::perms::owner_all);
    TViewerForm& f = Open({kStudy});
    f.ExportPart->RunProgram = nullptr;  // the real start, detached
    ShowSeries(f, kStudy + ".3");
    f.Action("Olvet3DMPRVRTMIPSDD1")->trigger();
    const fs::path arrived = prog.Box() / kStudy / "1.2.826.0.1.3680043.9.7433.34.99";
    EXPECT_TRUE(WaitUntil([&] {
        varkon::core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(prog.Database().string() + "/");
        bool r = false;
        return db.SetStudyInstanceUID(kStudy) && db.LoadTable(2, r) &&
               std::any_of(db.SeriesLines.begin(), db.SeriesLines.end(),
                           [](const std::string& l) { return l.find("1.2.826.0.1.3680043.9.7433.34.99") != std::string::npos; });
    }, 20s)) << server->output();
    EXPECT_TRUE(fs::exists(prog.Root() / "3D" / "3d-args.txt"));
}

// ---------------------------------------------------------------- secondary capture

TEST_F(ExportTest, SecondaryCaptureSeriesNumbersAndTheObject) {
    auto files = MakeStudy();
    auto second = MakeStudy(kStudy2);
    files.insert(files.end(), second.begin(), second.end());
    prog.Register(files);
    TViewerForm& f = Open({kStudy, kStudy2});
    auto* part = f.ExportPart;
    ASSERT_EQ(f.TabControl1->TabCount(), 2);
    EXPECT_EQ(f.GetNextSeriesNumber(0), 6);

    auto capturedSeries = [&](const std::string& study) {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(prog.Box() / study))
            if (e.is_regular_file() && e.path().extension() == ".dcm") {
                const std::string d = dump(e.path().string());
                if (d.find("SecondaryCaptureImageStorage") != std::string::npos) found.push_back(e.path().string());
            }
        return found;
    };
    // Tab 1 (study 1): a first Append uses the next free number, 6; the next one continues it.
    ShowSeries(f, kStudy + ".3");
    ASSERT_TRUE(part->SecondaryCapture(false));
    ASSERT_TRUE(part->SecondaryCapture(false));
    auto sc = capturedSeries(kStudy);
    ASSERT_EQ(sc.size(), 2u);
    std::string all;
    for (const auto& s : sc) all += dump(s);
    EXPECT_NE(all.find("(0020,0011) IS [6]"), std::string::npos) << all;
    EXPECT_NE(all.find("(0020,0013) IS [1]"), std::string::npos) << all;
    EXPECT_NE(all.find("(0020,0013) IS [2]"), std::string::npos) << all;
    EXPECT_NE(all.find("Secondary Capture Sequence"), std::string::npos) << all;
    EXPECT_NE(all.find("EXP-1"), std::string::npos) << all;
    EXPECT_FALSE(fs::exists(prog.Root() / "Converter" / "ScreenShot.bmp"));
    EXPECT_FALSE(fs::exists(prog.Root() / "Converter" / "ScreenShot.dcm"));
    // The object passes the checker without errors.
    auto v = varkon::platform::runProcess({"dciodvfy", sc[0]}, 30s);
    EXPECT_EQ((v.out + v.err).find("Error"), std::string::npos) << v.out << v.err;
    // The index lists it and the reloaded study has the new series with both images.
    EXPECT_EQ(f.GetNextSeriesNumber(0), 7);
    EXPECT_EQ(f.ViewerSeriesTable().HighestSeries(0), 2);
    int captured = 0;
    for (int s = 0; s <= 2; ++s)
        if (f.ViewerSeriesTable().Count(0, s) == 2) ++captured;
    EXPECT_EQ(captured, 1);
    // The strip shows the new series: its slot holds the captured picture (the CT as the view
    // showed it: many grey levels), as the screen shows it. VARKON_SCREENSHOT names a picture.
    {
        int sc = -1;
        for (int s = 0; s <= 2; ++s)
            if (f.ViewerSeriesTable().Count(0, s) == 2) sc = s;
        ASSERT_GE(sc, 0);
        f.show();
        f.raise();
        ASSERT_NE(f.SeriesSlot(sc), nullptr);
        TSeriesSlot* slot = f.SeriesSlot(sc);
        // The strip is drawn again by its timers once the reload has the series: the slot and
        // its picture are awaited as a person would wait to see them.
        ASSERT_TRUE(WaitUntil([&] { return slot->Used(); }, 20s));
        const bool onScreen = QGuiApplication::platformName() == "xcb";
        QImage shot;
        QRect r;
        std::set<int> greys;
        auto look = [&] {
            shot = (onScreen ? QGuiApplication::primaryScreen()->grabWindow(0) : f.grab())
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
            const QPoint origin =
                onScreen ? slot->Image->mapToGlobal(QPoint(0, 0)) : slot->Image->mapTo(&f, QPoint(0, 0));
            r = QRect(origin, slot->Image->size());
            greys.clear();
            if (!shot.rect().contains(r)) return false;
            for (int y = r.top() + 2; y < r.bottom() - 2; ++y)
                for (int x = r.left() + 2; x < r.right() - 2; ++x) greys.insert(qGray(shot.pixel(x, y)));
            return greys.size() > 20u;
        };
        WaitUntil(look, 20s);
        if (const char* name = std::getenv("VARKON_SCREENSHOT")) EXPECT_TRUE(shot.save(name));
        ASSERT_TRUE(shot.rect().contains(r)) << r.x() << "," << r.y();
        EXPECT_GT(greys.size(), 20u);
    }

    // Tab 2 (study 2, highest 5): a first New gives 7, a second New 8, an Append after it image 2 of 8.
    f.TabControl1->setTabIndex(1);
    ASSERT_TRUE(WaitUntil([&] { return f.SelectedTab() == 1; }, 5s));
    f.LoadSeriesIntoView(1, 1, 0);
    f.ActivateViewer(f.dView(1));
    ASSERT_TRUE(part->SecondaryCapture(true));
    ASSERT_TRUE(part->SecondaryCapture(true));
    ASSERT_TRUE(part->SecondaryCapture(false));
    std::string all2;
    for (const auto& s : capturedSeries(kStudy2)) all2 += dump(s) + "\n";
    EXPECT_NE(all2.find("(0020,0011) IS [7]"), std::string::npos) << all2;
    EXPECT_NE(all2.find("(0020,0011) IS [8]"), std::string::npos) << all2;
    EXPECT_EQ(all2.find("(0020,0011) IS [6]"), std::string::npos) << all2;
    size_t eightTwo = 0;
    for (const auto& s : capturedSeries(kStudy2)) {
        const std::string d = dump(s);
        if (d.find("(0020,0011) IS [8]") != std::string::npos && d.find("(0020,0013) IS [2]") != std::string::npos) ++eightTwo;
    }
    EXPECT_EQ(eightTwo, 1u);
}

// "Create new SecCap series" on a study in each set of the names table (Greek with its ID,
// Windows-1252's own letters with "€", Korean with code extensions): the object's texts read as the study's objects' do in
// pydicom, "^" kept, where the view's record has blanks and "?"; the object declares ISO_IR 100
// only while Latin-1 holds every letter; dciodvfy finds no error.
TEST_F(ExportTest, SecondaryCaptureCarriesTheStudysTextsAsItsObjectsHoldThem) {
    struct Case {
        std::string charset, name, id, description;
    };
    std::vector<Case> cases;
    for (const auto& n : varkon::testing::kPersonNames)
        cases.push_back({n.charset, n.stored, n.storedId.empty() ? std::string("EXP-1") : n.storedId,
                         n.storedDescription.empty() ? n.stored : n.storedDescription});
    const char* const script =
        "import sys, pydicom\n"
        "out = ''\n"
        "for f in sys.argv[1:]:\n"
        "    ds = pydicom.dcmread(f)\n"
        "    v = [str(ds.get(k, '')) for k in ('PatientName', 'PatientID', 'StudyDescription', 'AccessionNumber',\n"
        "                                   'ReferringPhysicianName')]\n"
        "    latin1 = all(ord(c) < 256 for t in v for c in t)\n"
        "    out += '|'.join(v) + '|' + str(ds.get('SpecificCharacterSet', '')) + '|' + str(latin1) + '\\n'\n"
        "sys.stdout.buffer.write(out.encode('utf-8'))\n";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset + " " + c.name);
        const std::string study = kStudy + "9" + std::to_string(n++);
        auto files = MakeStudy(study);
        for (const auto& file : files)
            ASSERT_EQ(varkon::platform::runProcess({"dcmodify", "-nb", "-i", "(0008,0005)=" + c.charset, "-i",
                                                    "(0010,0010)=" + c.name, "-i", "(0010,0020)=" + c.id, "-i",
                                                    "(0008,1030)=" + c.description, "-i", "(0008,0090)=" + c.name,
                                                    file.string()},
                                                   30s)
                          .exitCode,
                      0);
        prog.Register(files);
        TViewerForm& f = Open({study});
        ShowSeries(f, study + ".3");
        QAction* create = f.findChild<QAction*>("CreatenewSecCapseries1");
        ASSERT_NE(create, nullptr);
        create->trigger();
        std::string made;
        for (const auto& e : fs::recursive_directory_iterator(prog.Box() / study))
            if (e.is_regular_file() && dump(e.path().string()).find("SecondaryCaptureImageStorage") != std::string::npos)
                made = e.path().string();
        ASSERT_FALSE(made.empty());
        const auto py = varkon::platform::runProcess({"/usr/bin/python3", "-c", script, files[0].string(), made}, 30s);
        ASSERT_EQ(py.exitCode, 0) << py.err;
        const std::string source = py.out.substr(0, py.out.find('\n'));
        const std::string object = py.out.substr(source.size() + 1);
        // The source's texts, then the object's: equal up to the declared set.
        const std::string texts = source.substr(0, source.rfind('|', source.rfind('|') - 1));
        EXPECT_EQ(object.substr(0, texts.size()), texts);
        const bool latin1 = source.substr(source.rfind('|') + 1) == "True";
        EXPECT_EQ(object.substr(texts.size()), std::string(latin1 ? "|ISO_IR 100|" : "|ISO_IR 192|") +
                                                   (latin1 ? "True" : "False") + "\n");
        auto v = varkon::platform::runProcess({"dciodvfy", made}, 30s);
        EXPECT_EQ((v.out + v.err).find("Error"), std::string::npos) << v.out << v.err;
    }
}

// A secondary capture of a frame of an ultrasound object held as baseline JPEG (YBR_FULL_422, as
// dcmcjpeg makes it; the object's own Lossy Image Compression taken away, so that only its
// transfer syntax tells): the capture says it is derived and lossy, by dcmdump, and dciodvfy finds
// no error. The picture export of the same view as DICOM says so too.
TEST_F(ExportTest, CapturesOfALossyFrameSayTheyAreDerivedAndLossy) {
    const std::string study = kStudy + "77";
    const fs::path plain = Objects() / "us-plain.dcm", us = Objects() / "us.dcm";
    {
        DcmFileFormat ff;
        DcmDataset* ds = ff.getDataset();
        const int w = 64, h = 48;
        ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, (study + ".1.1").c_str());
        ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, (study + ".1").c_str());
        ds->putAndInsertString(DCM_SeriesNumber, "1");
        ds->putAndInsertString(DCM_InstanceNumber, "1");
        ds->putAndInsertString(DCM_Modality, "US");
        ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\ABDOMINAL");
        ds->putAndInsertString(DCM_PatientName, "Lossy^Ultrasound");
        ds->putAndInsertString(DCM_PatientID, "US-1");
        ds->putAndInsertString(DCM_StudyDate, "20240312");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        ds->putAndInsertUint16(DCM_Rows, h);
        ds->putAndInsertUint16(DCM_Columns, w);
        ds->putAndInsertUint16(DCM_BitsAllocated, 8);
        ds->putAndInsertUint16(DCM_BitsStored, 8);
        ds->putAndInsertUint16(DCM_HighBit, 7);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        std::vector<Uint8> px(size_t(w) * h * 3);
        for (size_t i = 0; i < px.size(); ++i) px[i] = Uint8((i * 7 + i / (w * 3) * 5) & 0xFF);
        ds->putAndInsertUint8Array(DCM_PixelData, px.data(), px.size());
        ASSERT_TRUE(ff.saveFile(plain.c_str(), EXS_LittleEndianExplicit).good());
    }
    auto r = varkon::platform::runProcess({"dcmcjpeg", "+eb", plain.string(), us.string()}, 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(varkon::platform::runProcess({"dcmodify", "-nb", "-ea", "(0028,2110)", "-ea", "(0028,2112)", "-ea",
                                            "(0028,2114)", "-ea", "(0008,2111)", us.string()},
                                           30s)
                  .exitCode,
              0);
    fs::remove(plain);
    prog.Register({us});
    TViewerForm& f = Open({study});
    ShowSeries(f, study + ".1");
    f.Settings().SC_ShowSeriesDescrDialog = false;
    f.Action("CreatenewSecCapseries1")->trigger();
    std::string made;
    for (const auto& e : fs::recursive_directory_iterator(prog.Box() / study))
        if (e.is_regular_file() && dump(e.path().string()).find("SecondaryCaptureImageStorage") != std::string::npos)
            made = e.path().string();
    ASSERT_FALSE(made.empty()) << (errors.empty() ? "" : errors.back());

    // The view's picture saved as a DICOM file as well.
    const fs::path exported = prog.Root() / "shown.dcm";
    ASSERT_TRUE(f.getActViewer()->SaveDicomFile(QString::fromStdString(exported.string())));

    for (const std::string& file : {made, exported.string()}) {
        SCOPED_TRACE(file);
        const auto d = varkon::platform::runProcess(
            {"dcmdump", "-s", "+P", "0008,0008", "+P", "0028,2110", "+P", "0028,2114", file}, 10s);
        EXPECT_NE(d.out.find("[DERIVED\\SECONDARY]"), std::string::npos) << d.out;
        EXPECT_NE(d.out.find("(0028,2110) CS [01]"), std::string::npos) << d.out;
        EXPECT_NE(d.out.find("(0028,2114) CS [ISO_10918_1]"), std::string::npos) << d.out;
        auto v = varkon::platform::runProcess({"dciodvfy", file}, 30s);
        EXPECT_EQ((v.out + v.err).find("Error"), std::string::npos) << v.out << v.err;
    }
}

// ---------------------------------------------------------------- header dump

TEST_F(ExportTest, HeaderDumpRowsSummaryEditAndXml) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".3");
    auto* part = f.ExportPart;
    TDcmHeaderDumpForm* d = part->HeaderDumpForm();
    d->FormShow();
    EXPECT_EQ(d->windowTitle().toStdString(), "DICOM Header Viewer");
    for (const char* n : {"PageControl1", "TabSheet1", "TabSheet2", "TabSheet3", "ValueListEditor1", "DicomEditPopup",
                          "Edit1", "TreeView1", "btnXML", "cbTagEd1", "cbTagEd6", "memEd1", "memEd2", "ed1", "ed4",
                          "btnSave", "Messages", "EditCaptions"})
        EXPECT_TRUE(d->findChild<QObject*>(n)) << n;
    EXPECT_EQ(d->PageControl1->currentWidget(), d->TabSheet3);
    const std::string file = d->FileName;
    EXPECT_EQ(fs::path(file).extension(), ".dcm");
    auto rowOf = [&](const std::string& prefix) {
        for (int r = 0; r < d->ValueListEditor1->rowCount(); ++r)
            if (d->ValueListEditor1->item(r, 0)->text().toStdString().rfind(prefix, 0) == 0) return r;
        return -1;
    };
    const int nameRow = rowOf("0010,0010");
    ASSERT_GE(nameRow, 0);
    EXPECT_EQ(d->ValueListEditor1->item(nameRow, 1)->text().toStdString(), "Export^Test");
    EXPECT_GT(d->TreeView1->topLevelItemCount(), 3);
    // Summary with the defaults: no (0008,1032) in the file, Series Description in the fifth.
    EXPECT_EQ(d->cbTagEd[0]->currentIndex(), -1);
    EXPECT_TRUE(d->memEd1->toPlainText().isEmpty());
    EXPECT_EQ(d->ed[2]->text().toStdString(), "Series 3");  // cbTagEd5: (0008,103E)
    EXPECT_EQ(d->ed[3]->text().toStdString().rfind("CHEST", 0), 0u);  // (0018,0015)
    EXPECT_EQ(d->ed[1]->text().toStdString(), "General Hospital");  // cbTagEd4: (0008,0080)
    // "Save Changes" with lists 2 and 4 unchosen keeps their pairs.
    d->cbTagEd[1]->setCurrentIndex(-1);
    d->cbTagEd[3]->setCurrentIndex(-1);
    d->cbTagEd[0]->setCurrentIndex(d->cbTagEd[0]->findText("[0010,0010]", Qt::MatchEndsWith));
    ASSERT_GE(d->cbTagEd[0]->currentIndex(), 0);
    EXPECT_EQ(d->memEd1->toPlainText().toStdString().rfind("Export^Test", 0), 0u);
    f.Settings().HeaderSummaryGroup[1] = 77;
    d->btnSave->click();
    EXPECT_EQ(f.Settings().HeaderSummaryGroup[0], 0x10);
    EXPECT_EQ(f.Settings().HeaderSummaryElement[0], 0x10);
    EXPECT_EQ(f.Settings().HeaderSummaryGroup[1], 77);

    // Edit value: dcmodify changes the file and keeps ".bak".
    int asked = 0;
    std::string typed = "Changed^Name";
    part->InputBox = [&](const std::string& caption, const std::string& prompt, std::string& value) {
        ++asked;
        EXPECT_EQ(caption, "Change DICOM header information");
        EXPECT_EQ(prompt, "Enter new value");
        value = typed;
        return true;
    };
    d->SelectedRow = nameRow;
    EXPECT_TRUE(d->Edit1Click());
    EXPECT_NE(dump(file).find("[Changed^Name]"), std::string::npos) << dump(file);
    EXPECT_TRUE(fs::exists(file + ".bak"));
    EXPECT_EQ(d->ValueListEditor1->item(nameRow, 1)->text().toStdString(), "Changed^Name");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Do you really want to change DICOM header information of this image?");
    // "abc" for Rows: dcmodify refuses, the row keeps its value and the error shows.
    const int rowsRow = rowOf("0028,0010");
    ASSERT_GE(rowsRow, 0);
    typed = "abc";
    d->SelectedRow = rowsRow;
    EXPECT_FALSE(d->Edit1Click());
    EXPECT_EQ(d->ValueListEditor1->item(rowsRow, 1)->text().toStdString(), "32");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(dump(file).find("(0028,0010) US 32"), std::string::npos);
    // No for the question changes nothing.
    answer = false;
    typed = "Other^Name";
    d->SelectedRow = nameRow;
    EXPECT_FALSE(d->Edit1Click());
    EXPECT_NE(dump(file).find("[Changed^Name]"), std::string::npos);
    answer = true;
    // An item's content row does nothing (no input box).
    d->showDCMHeader(">>0008,1150 [Referenced SOP Class UID] = 1.2\r");
    d->SelectedRow = d->ValueListEditor1->rowCount() - 1;
    asked = 0;
    EXPECT_FALSE(d->Edit1Click());
    EXPECT_EQ(asked, 0);
    // Save as XML: xmllint reads it.
    saveName = (prog.Root() / "header.xml").string();
    d->btnXML->click();
    auto x = varkon::platform::runProcess({"xmllint", "--noout", saveName}, 30s);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_NE(ReadAll(saveName).find(">Export.Test"), std::string::npos);  // the header as it was shown
    // A folder that is not there: the box names the file and the system's reason.
    errors.clear();
    saveName = (prog.Root() / "no-such-folder" / "header.xml").string();
    d->btnXML->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error: Cannot create file \"" + saveName + "\": " + std::strerror(ENOENT));
    // The fallback rows: lines end at CR, a lone LF stays inside the line.
    d->ValueListEditor1->setRowCount(0);
    d->showDCMHeader("0010,0010,Name=A\r\nB=C\nD\rlast=1");
    ASSERT_EQ(d->ValueListEditor1->rowCount(), 3);
    EXPECT_EQ(d->ValueListEditor1->item(1, 1)->text().toStdString(), "C\nD");
    EXPECT_EQ(d->ValueListEditor1->item(2, 0)->text().toStdString(), "last");
}

// The dump shows each value decoded by the file's (0008,0005), and "Edit value" writes the typed
// value in the bytes of that set; a value the set cannot hold turns the file into UTF-8 first,
// and a file whose set this system cannot convert keeps its value and says so. Every other
// attribute stays as it was.
TEST_F(ExportTest, HeaderDumpShowsAndEditsNamesInTheFilesSet) {
    const std::string mueller = "M\xC3\xBCller^J\xC3\xBCrgen", goncalves = "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois";
    const std::string ivanov = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80";
    const std::string lukasz = "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87";
    const std::string yamada = "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B";
    struct Case {
        std::string charset, stored;  // the file's declaration and name bytes
        std::string shownName;        // the row's text (UTF-8)
        std::string typed;            // UTF-8
        bool written;
        std::string charsetAfter, bytesAfter;  // as dcmdump shows them
    } cases[] = {
        {"ISO_IR 100", "M\xFCller^J\xFCrgen", mueller, goncalves, true, "ISO_IR 100", "Gon\xE7" "alves^Fran\xE7ois"},
        {"ISO_IR 192", lukasz, lukasz, ivanov, true, "ISO_IR 192", ivanov},
        {"ISO_IR 100", "Andr\xE9^Zo\xEB", "Andr\xC3\xA9^Zo\xC3\xAB", ivanov, true, "ISO_IR 192", ivanov},
        {"ISO_IR 6", "Smith^John", "Smith^John", mueller, true, "ISO_IR 192", mueller},
        {"", "Smith^John", "Smith^John", mueller, true, "ISO_IR 100", "M\xFCller^J\xFCrgen"},
        {"\\ISO 2022 IR 87", yamada, "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E", mueller,
         false, "\\ISO 2022 IR 87", yamada},
    };
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".3");
    TDcmHeaderDumpForm* d = f.ExportPart->HeaderDumpForm();
    std::string typed;
    f.ExportPart->InputBox = [&](const std::string&, const std::string&, std::string& value) {
        value = typed;
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset + " " + c.typed);
        d->FormShow();
        const std::string file = d->FileName;
        std::vector<std::string> argv{"dcmodify", "-nb", "-i", "(0010,0010)=" + c.stored};
        if (!c.charset.empty()) argv.insert(argv.end(), {"-i", "(0008,0005)=" + c.charset});
        else argv.insert(argv.end(), {"-e", "(0008,0005)"});
        argv.push_back(file);
        ASSERT_EQ(varkon::platform::runProcess(argv, 10s).exitCode, 0);
        d->FormShow();
        int nameRow = -1;
        for (int r = 0; r < d->ValueListEditor1->rowCount(); ++r)
            if (d->ValueListEditor1->item(r, 0)->text().startsWith("0010,0010")) nameRow = r;
        ASSERT_GE(nameRow, 0);
        EXPECT_EQ(d->ValueListEditor1->item(nameRow, 1)->text(), QString::fromStdString(c.shownName));
        d->cbTagEd[0]->setCurrentIndex(d->cbTagEd[0]->findText("[0010,0010]", Qt::MatchEndsWith));
        EXPECT_EQ(d->memEd1->toPlainText().trimmed(), QString::fromStdString(c.shownName));
        const auto before = allLines(file);
        errors.clear();
        typed = c.typed;
        d->SelectedRow = nameRow;
        EXPECT_EQ(d->Edit1Click(), c.written);
        EXPECT_EQ(errors.size(), c.written ? 0u : 1u);
        EXPECT_EQ(d->ValueListEditor1->item(nameRow, 1)->text(), QString::fromStdString(c.written ? c.typed : c.shownName));
        const auto after = allLines(file);
        for (const auto& [tag, line] : before) {
            if (tag == "(0010,0010)" || tag == "(0008,0005)") continue;
            EXPECT_EQ(after.count(tag) ? after.at(tag) : "<absent>", line);
        }
        const std::string dcm = dump(file) + varkon::platform::runProcess({"dcmdump", "+P", "0008,0005", file}, 10s).out;
        EXPECT_NE(dcm.find("[" + c.bytesAfter + "]"), std::string::npos) << dcm;
        EXPECT_NE(dcm.find("[" + c.charsetAfter + "]"), std::string::npos) << dcm;
        // pydicom reads the name the person typed (or the one the file kept).
        const auto py = varkon::platform::runProcess(
            {"/usr/bin/python3", "-c",
             "import sys, pydicom\nsys.stdout.buffer.write(str(pydicom.dcmread(sys.argv[1]).PatientName).encode('utf-8'))",
             file},
            30s);
        EXPECT_EQ(py.out, c.written ? c.typed : c.shownName) << py.err;
    }
    // The H key's rows (the view's own header text) are read in the set that text declares.
    d->ViewHeaderText = "0008,0005,Specific Character Set=ISO_IR 192\r0010,0010,Patient's Name=" + lukasz + "\r";
    d->ShowHeaderText();
    ASSERT_EQ(d->ValueListEditor1->rowCount(), 2);
    EXPECT_EQ(d->ValueListEditor1->item(1, 1)->text(), QString::fromStdString(lukasz));
    d->ViewHeaderText = "0008,0005,Specific Character Set=ISO_IR 100\r0010,0010,Patient's Name=Andr\xE9\r";
    d->ShowHeaderText();
    EXPECT_EQ(d->ValueListEditor1->item(1, 1)->text(), QString::fromUtf8("Andr\xC3\xA9"));
}

// The H key's list as a person opens it on a UTF-8 name, a Latin-1 name and the Korean patient:
// the rows read the file's own bytes by its declaration (never "Gonçalves"), and "Edit value"
// there writes the typed name in the file's set: dcmdump +U8 reads it back, the declaration and
// every other attribute as they were.
TEST_F(ExportTest, TheHListReadsAndEditsNamesByTheFilesSet) {
    const varkon::testing::PersonNameCase& korean = varkon::testing::kKoreanPerson;
    const std::string goncalves = "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois";
    const struct {
        std::string charset, stored, shown, typed;
    } cases[] = {
        {"ISO_IR 192", goncalves, goncalves, goncalves + "e"},
        {"ISO_IR 100", "Gon\xE7" "alves^Fran\xE7ois", goncalves, goncalves + "e"},
        {korean.charset, korean.stored, varkon::testing::kKoreanNameUtf8, "HONG" + varkon::testing::kKoreanNameUtf8.substr(4)},
        // Bytes no declared set explains (KS X 1001 never called): shown as "?", not editable.
        {korean.charset, "Hong\xFB\xF3", "Hong??", "Hong"},
    };
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".3");
    std::string typed;
    f.ExportPart->InputBox = [&](const std::string&, const std::string&, std::string& value) {
        value = typed;
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        const std::string file = f.dView(1)->DCMfilename().toStdString();
        ASSERT_EQ(varkon::platform::runProcess({"dcmodify", "-nb", "-i", "(0010,0010)=" + c.stored, "-i",
                                                "(0008,0005)=" + c.charset, file},
                                               10s)
                      .exitCode,
                  0);
        f.dView(1)->setDCMfilename(f.dView(1)->DCMfilename());  // the view reads the file again
        // The corner text's name: decoded, no escape sequence or its bytes read as letters.
        const std::string corner = f.dView(1)->DicomInfo().PatientName;
        EXPECT_EQ(corner.rfind("Hong", 0) == 0 || corner.rfind("Gon\xE7" "alves", 0) == 0, true) << corner;
        EXPECT_EQ(corner.find("$)C"), std::string::npos) << corner;
        const auto before = allLines(file);
        typed = c.typed;
        errors.clear();
        QString nameShown;
        QTimer::singleShot(100, [&] {
            auto* d = qobject_cast<TDcmHeaderDumpForm*>(QApplication::activeModalWidget());
            if (!d) return;
            QTableWidget* list = d->ValueListEditor1;
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->item(r, 0)->text().startsWith("0010,0010")) {
                    nameShown = list->item(r, 1)->text();
                    const QRect cell = list->visualItemRect(list->item(r, 1));
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
                    d->Edit1->trigger();
                    break;
                }
            d->reject();
        });
        QTest::keyClick(f.dView(1)->Image, Qt::Key_H);
        EXPECT_EQ(nameShown.toStdString(), c.shown);
        const bool refused = c.shown.find('?') != std::string::npos;
        if (refused) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("cannot be changed"), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        const auto after = allLines(file);
        for (const auto& [tag, line] : before)
            if (tag != "(0010,0010)" || refused) EXPECT_EQ(after.count(tag) ? after.at(tag) : "<absent>", line);
        EXPECT_EQ(after.size(), before.size());
        if (refused) continue;
        const std::string u8 = varkon::platform::runProcess({"dcmdump", "+U8", "+P", "0010,0010", file}, 10s).out;
        EXPECT_NE(u8.find("[" + c.typed + "]"), std::string::npos) << u8;
        EXPECT_NE(after.count("(0008,0005)") ? after.at("(0008,0005)").find("[" + c.charset + "]") : std::string::npos, std::string::npos);
    }
}

// The tree's nodes carry their pictures as drawn on the screen (a group's folder, a value's page),
// and the H key shows the active view's own header text in the dialog's list.
TEST_F(ExportTest, HeaderDumpTreePicturesAndTheHKey) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".3");
    TDcmHeaderDumpForm* d = f.ExportPart->HeaderDumpForm();
    d->FormShow();
    d->show();
    d->PageControl1->setCurrentWidget(d->TabSheet2);
    QTreeWidget* tree = d->TreeView1;
    ASSERT_GT(tree->topLevelItemCount(), 0);
    QTreeWidgetItem* group = tree->topLevelItem(0);
    ASSERT_GT(group->childCount(), 0);
    QTreeWidgetItem* leaf = group->child(0);
    while (leaf->childCount() > 0) leaf = leaf->child(0);
    QTest::qWait(100);
    const QImage shot = tree->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Whether the picture's colour is drawn at the node's place (its first 40 pixels).
    auto drawn = [&](QTreeWidgetItem* it, QColor colour) {
        const QRect r = tree->visualItemRect(it);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = std::max(0, r.left() - 4); x < r.left() + 40 && x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == colour) return true;
        return false;
    };
    const struct {
        QTreeWidgetItem* node;
        QColor colour;
        const char* what;
    } nodes[] = {{group, QColor(230, 190, 40), "group"}, {leaf, QColor(150, 150, 150), "leaf"}};
    for (const auto& n : nodes) {
        EXPECT_FALSE(n.node->icon(0).isNull()) << n.what;
        EXPECT_TRUE(drawn(n.node, n.colour)) << n.what;
    }
    EXPECT_FALSE(drawn(group, QColor(150, 150, 150)));
    d->hide();

    // H: the dialog with the view's header text as rows, on the list page, without the tree.
    int rows = 0, treeNodes = -1;
    bool nameShown = false, onList = false;
    QTimer::singleShot(100, [&] {
        auto* shown = qobject_cast<TDcmHeaderDumpForm*>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        rows = shown->ValueListEditor1->rowCount();
        for (int r = 0; r < rows; ++r)
            nameShown = nameShown || shown->ValueListEditor1->item(r, 1)->text().contains("Export^Test");
        treeNodes = shown->TreeView1->topLevelItemCount();
        onList = shown->PageControl1->currentWidget() == shown->TabSheet1;
        shown->reject();
    });
    QTest::keyClick(f.dView(1)->Image, Qt::Key_H);
    EXPECT_GT(rows, 10);
    EXPECT_TRUE(nameShown);
    EXPECT_EQ(treeNodes, 0);
    EXPECT_TRUE(onList);
    EXPECT_EQ(d->FileName, f.dView(1)->DCMfilename().toStdString());
}

// Binary values and padded UIDs in the list as a person opens it, by the menu item (the dump of
// the file) and by the H key (the view's own header text), in both byte layouts DCMTK writes:
// bytes as hexadecimal, a long value cut with "...", a UID of odd length without its NUL pad.
TEST_F(ExportTest, HeaderListsShowBinaryValuesAsHexAndUidsWithoutPad) {
    const struct {
        const std::string& study;
        E_TransferSyntax syntax;
        const char* transferSyntax;
    } cases[] = {{kStudy, EXS_LittleEndianExplicit, "1.2.840.10008.1.2.1"},
                 {kStudy2, EXS_LittleEndianImplicit, "1.2.840.10008.1.2"}};
    std::string signature;
    for (int i = 0; i < 40; ++i) signature += char(i * 7);
    std::string signatureShown;
    for (int i = 0; i < 32; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", (i * 7) & 0xFF);
        signatureShown += (i ? "\\" : "") + std::string(b);
    }
    signatureShown += "...";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transferSyntax);
        const std::string sop = c.study + ".3.1";  // 35 characters: stored with a NUL pad
        ASSERT_EQ(sop.size() % 2, 1u);
        errors.clear();
        const auto files = MakeStudy(c.study);
        {
            DcmFileFormat ff;
            ASSERT_TRUE(ff.loadFile(files[0].c_str()).good());
            DcmDataset* ds = ff.getDataset();
            ASSERT_TRUE(ds->putAndInsertUint8Array(DcmTag(0x0400, 0x0120, EVR_OB),
                                                   reinterpret_cast<const Uint8*>(signature.data()), signature.size())
                            .good());
            const Uint16 words[] = {0x0102, 0x0304};
            ASSERT_TRUE(ds->putAndInsertUint16Array(DcmTag(0x7F00, 0x0020, EVR_OW), words, 2).good());
            ASSERT_TRUE(ff.saveFile(files[0].c_str(), c.syntax).good());
        }
        // The judge: what dcmdump reads from the file (the UIDs, the group length) and the bytes
        // written above.
        const std::string dcm = varkon::platform::runProcess({"dcmdump", "-M", "-Un", "+P", "0002,0000", "+P", "0002,0010",
                                                              "+P", "0008,0018", files[0].string()},
                                                             10s)
                                    .out;
        ASSERT_NE(dcm.find("[" + std::string(c.transferSyntax) + "]"), std::string::npos) << dcm;
        ASSERT_NE(dcm.find("[" + sop + "]"), std::string::npos) << dcm;
        // The group length as dcmdump reads the number.
        const size_t ul = dcm.find("(0002,0000) UL ");
        ASSERT_NE(ul, std::string::npos) << dcm;
        const std::string groupLength = dcm.substr(ul + 15, dcm.find(' ', ul + 15) - ul - 15);
        const std::map<std::string, std::string> expected = {{"0002,0000", groupLength},
                                                             {"0002,0001", "00\\01"},
                                                             {"0002,0010", c.transferSyntax},
                                                             {"0008,0018", sop},
                                                             {"0400,0120", signatureShown},
                                                             {"7F00,0020", "02\\01\\04\\03"}};
        prog.Register(files);
        TViewerForm& f = Open({c.study});
        ShowSeries(f, c.study + ".3");
        ASSERT_NE(f.dView(1)->DCMfilename().toStdString().find(sop), std::string::npos);

        // The shown rows of the list whose attribute begins with each expected tag.
        auto readList = [&](std::map<std::string, std::string>& out, const char* shotName) {
            QTimer::singleShot(100, [&, shotName] {
                auto* shown = qobject_cast<TDcmHeaderDumpForm*>(QApplication::activeModalWidget());
                ASSERT_NE(shown, nullptr);
                shown->PageControl1->setCurrentWidget(shown->TabSheet1);
                QTableWidget* list = shown->ValueListEditor1;
                for (int r = 0; r < list->rowCount(); ++r)
                    for (const auto& [tag, text] : expected)
                        if (list->item(r, 0)->text().startsWith(QString::fromStdString(tag)) && !out.count(tag))
                            out[tag] = list->item(r, 1)->text().toStdString();
                if (const char* dir = std::getenv("VARKON_SHOT_DIR")) {
                    for (int r = 0; r < list->rowCount(); ++r)
                        if (list->item(r, 0)->text().startsWith("0400,0120")) list->scrollToItem(list->item(r, 0));
                    shown->grab().save(QString("%1/%2_%3.png").arg(dir, shotName).arg(int(c.syntax)));
                }
                shown->reject();
            });
        };
        std::map<std::string, std::string> dumpRows, hRows;
        readList(dumpRows, "header_list_menu");
        f.Action("DICOMHeaderDump1")->trigger();
        readList(hRows, "header_list_hkey");
        QTest::keyClick(f.dView(1)->Image, Qt::Key_H);
        for (const auto& [tag, text] : expected) {
            EXPECT_EQ(dumpRows.count(tag) ? dumpRows[tag] : "<no row>", text) << "menu item, " << tag;
            EXPECT_EQ(hRows.count(tag) ? hRows[tag] : "<no row>", text) << "H key, " << tag;
        }
        EXPECT_TRUE(errors.empty());
        if (host->CurrentOpenJob()) host->CurrentOpenJob()->WaitFor();
        host.reset();
    }
}

TEST_F(ExportTest, HeaderDumpInLiteModeHasNoEditing) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    host->Lite = true;
    TDcmHeaderDumpForm* d = f.ExportPart->HeaderDumpForm();
    d->FormShow();
    EXPECT_FALSE(d->btnSave->isEnabled());
    EXPECT_NE(d->ValueListEditor1->contextMenuPolicy(), Qt::CustomContextMenu);
    d->SelectedRow = 0;
    EXPECT_FALSE(d->Edit1Click());
}

// ---------------------------------------------------------------- movie

TEST_F(ExportTest, MovieOfTheSeriesReadBackAndItsErrors) {
    prog.Register(MakeStudy(kStudy, kSquare));
    TViewerForm& f = Open({kStudy});
    const int s3 = ShowSeries(f, kStudy + ".3");
    auto* part = f.ExportPart;
    TAviWriterForm* d = part->AviWriterForm();
    EXPECT_EQ(d->windowTitle().toStdString(), "Save as movie");
    // The ratio: 512 x 256, width 300 gives height 150; sizes stay within 1 .. 8192.
    d->Prepare(512, 256, 0, false);
    EXPECT_EQ(d->SpinEdit3->value(), 1000);
    EXPECT_FALSE(d->cbSelection->isEnabled());
    d->show();
    d->SpinEdit1->setValue(300);
    EXPECT_EQ(d->SpinEdit2->value(), 150);
    d->SpinEdit1->setValue(100000);
    EXPECT_EQ(d->SpinEdit1->value(), 8192);
    d->hide();

    // Through the menu: the dialog opens modally and "Save as AVI" writes every image of the series.
    saveName = (prog.Root() / "movie.avi").string();
    QTimer::singleShot(0, [d] { d->TntBitBtn1->click(); });
    f.Action("ExportasAVI1")->trigger();
    ASSERT_TRUE(fs::exists(saveName)) << (errors.empty() ? "" : errors[0]);
    auto r = varkon::platform::runProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                           "stream=width,height,r_frame_rate,nb_read_frames", "-of", "default=nw=1", saveName},
                                          60s);
    EXPECT_NE(r.out.find("width=32"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("height=32"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("r_frame_rate=1/1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nb_read_frames=" + std::to_string(f.ViewerSeriesTable().Count(0, s3))) != std::string::npos, true)
        << r.out;
    // Frame 2 as ffmpeg decodes it is the frame the work view renders for the second image.
    const QImage want = d->RenderFrame(false, 1).convertToFormat(QImage::Format_RGB888);
    auto raw = varkon::platform::runProcess({"ffmpeg", "-v", "error", "-i", saveName, "-vf", "select=eq(n\\,1)", "-vframes",
                                             "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                            60s);
    ASSERT_EQ(raw.out.size(), size_t(want.width() * want.height() * 3));
    for (int y = 0; y < want.height(); ++y)
        ASSERT_EQ(0, std::memcmp(raw.out.data() + y * want.width() * 3, want.constScanLine(y), size_t(want.width()) * 3))
            << "row " << y;
    // Every frame is its own image as DCMTK draws it under the view's window.
    auto all = varkon::platform::runProcess({"ffmpeg", "-v", "error", "-i", saveName, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, 60s);
    const auto& series = f.ViewerSeriesTable().Files(0, s3);
    ASSERT_EQ(all.out.size(), size_t(32 * 32 * 3) * series.size());
    for (size_t k = 0; k < series.size(); ++k) {
        const QImage frame(reinterpret_cast<const uchar*>(all.out.data()) + k * 32 * 32 * 3, 32, 32, 32 * 3, QImage::Format_RGB888);
        varkon::view::TdView* act = f.getActViewer();
        EXPECT_EQ(varkon::testing::PixelsOff(frame, DcmtkPicture(series[k], act->DCMwinCenter(), act->DCMwinWidth()), 2), 0)
            << "frame " << k;
    }

    // Another extension: "Extension must be AVI", nothing written, the dialog closes.
    saveName = (prog.Root() / "movie.mp4").string();
    QTimer::singleShot(0, [d] { d->TntBitBtn1->click(); });
    f.Action("ExportasAVI1")->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error: Extension must be AVI");
    EXPECT_FALSE(fs::exists(saveName));
    EXPECT_FALSE(d->isVisible());
    // A movie beyond the limit is refused with a message and leaves no file.
    d->MaxFileBytes = 1000;
    saveName = (prog.Root() / "big.avi").string();
    QTimer::singleShot(0, [d] { d->TntBitBtn1->click(); });
    f.Action("ExportasAVI1")->trigger();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].find("larger than an AVI file can hold"), std::string::npos) << errors[1];
    EXPECT_FALSE(fs::exists(saveName));
    // A folder that is not there: the file and the system's own reason.
    d->MaxFileBytes = 0;
    saveName = (prog.Root() / "no-such-folder" / "m.avi").string();
    QTimer::singleShot(0, [d] { d->TntBitBtn1->click(); });
    f.Action("ExportasAVI1")->trigger();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2], "Error: The movie could not be written: Cannot create " + saveName + ": " + std::strerror(ENOENT));
}

// A distance drawn on the first image with the mouse, as a user does, is in the movie's first
// frame as the view shows it (yellow, on the picture corrected for its non-square pixels), and
// not in the frame of the next image.
TEST_F(ExportTest, MovieFramesCarryTheMeasurementsDrawnOnTheirImages) {
    const int n = 160;  // 120 x 80 mm
    std::vector<fs::path> files;
    for (int i = 1; i <= 2; ++i) {
        files.push_back(Objects() / ("m" + std::to_string(i) + ".dcm"));
        writeSlice(files.back(), kStudy, kStudy + ".6", "6", i, 2.5 * i, n);
    }
    prog.Register(files);
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".6");
    const int x1 = 20, x2 = 140, y = 100;  // image pixels
    DrawDistance(f, f.dView(1), x1, x2, y);
    ASSERT_EQ(f.StoredMeasurements.size(), 1u);
    const std::string record = f.StoredMeasurements[0].toStdString();
    ASSERT_NE(record.find("\\20\\100\\140\\100"), std::string::npos) << record;  // drawn where meant

    saveName = (prog.Root() / "measured.avi").string();
    TAviWriterForm* d = f.ExportPart->AviWriterForm();
    QTimer::singleShot(0, [d] { d->TntBitBtn1->click(); });
    f.Action("ExportasAVI1")->trigger();
    ASSERT_TRUE(fs::exists(saveName)) << (errors.empty() ? "" : errors[0]);
    auto frame = [&](int k) {
        auto r = varkon::platform::runProcess({"ffmpeg", "-v", "error", "-i", saveName, "-vf",
                                               "select=eq(n\\," + std::to_string(k) + ")", "-vframes", "1", "-f",
                                               "rawvideo", "-pix_fmt", "rgb24", "-"},
                                              60s);
        EXPECT_EQ(r.out.size(), size_t(n * n * 3)) << r.err;
        r.out.resize(size_t(n * n * 3));
        return QImage(reinterpret_cast<const uchar*>(r.out.data()), n, n, n * 3, QImage::Format_RGB888).copy();
    };
    auto yellow = [](const QImage& img, int x, int yy) { return Yellow(img.pixelColor(x, yy)); };
    const QImage first = frame(0), second = frame(1);
    if (const char* shot = std::getenv("VARKON_SCREENSHOT")) first.save(shot);
    // The 120 x 80 mm slice fills n x 2n/3 frame pixels, centred.
    const int row = int((n - n * 2.0 / 3) / 2 + (y + 0.5) * 2.0 / 3);
    int columns = 0, elsewhere = 0, inSecond = 0;
    for (int x = x1 + 6; x <= x2 - 6; ++x) {
        bool hit = false;
        for (int dy = -1; dy <= 1; ++dy) hit = hit || yellow(first, x, row + dy);
        columns += hit;
    }
    for (int yy = 0; yy < n; ++yy)
        for (int x = 0; x < n; ++x) {
            inSecond += yellow(second, x, yy);
            elsewhere += yy < row - 6 && yellow(first, x, yy);  // above the line, where no label goes
        }
    EXPECT_EQ(columns, x2 - x1 - 11);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(inSecond, 0);
}

// A movie of a turned or mirrored view: every frame is the image as DCMTK draws it with the view's
// window, turned or mirrored by Qt the way the view shows it. The slices are wider than high, so a
// quarter turn that the frames missed shows in their size as well as in their pixels.
TEST_F(ExportTest, MovieFramesAreTurnedAndMirroredAsTheViewShowsThem) {
    const int cols = 40, rows = 24;
    std::vector<fs::path> files = MakeStudy();  // a second series beside the one shown
    std::vector<fs::path> wide;
    for (int i = 1; i <= 3; ++i) {
        wide.push_back(Objects() / ("wide" + std::to_string(i) + ".dcm"));
        writeSlice(wide.back(), kStudy, kStudy + ".8", "8", i, 2.5 * i);
        DcmFileFormat ff;
        ASSERT_TRUE(ff.loadFile(wide.back().c_str()).good());
        DcmDataset* ds = ff.getDataset();
        ds->putAndInsertUint16(DCM_Rows, rows);
        ds->putAndInsertUint16(DCM_Columns, cols);
        ds->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
        std::vector<Uint16> px(size_t(cols) * rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) px[size_t(y) * cols + x] = Uint16(1024 + ((x * 37 + y * 11 + i * 50) % 300) - 150);
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
        ASSERT_TRUE(ff.saveFile(wide.back().c_str(), EXS_LittleEndianExplicit).good());
    }
    files.insert(files.end(), wide.begin(), wide.end());
    prog.Register(files);
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".8");
    varkon::view::TdView* act = f.getActViewer();
    ASSERT_NE(act, nullptr);

    struct Case {
        const char* action;
        int turn;     // degrees, clockwise as the view turns
        bool mirror;  // left and right exchanged
    };
    for (const Case& c : {Case{"N45Drehung1", 90, false}, Case{"Vertikalspiegel1", 0, true}, Case{"N135Drehung1", 270, false}}) {
        SCOPED_TRACE(c.action);
        f.Action("Original1")->trigger();
        f.Action(c.action)->trigger();
        ASSERT_EQ(int(act->DCMimageRotationAngle()), c.turn);
        ASSERT_EQ(act->DCMflipImageRight(), c.mirror);
        const double centre = act->DCMwinCenter(), width = act->DCMwinWidth();

        saveName = (prog.Root() / (std::string(c.action) + ".avi")).string();
        TAviWriterForm* d = f.ExportPart->AviWriterForm();
        QTimer::singleShot(0, [d] { d->TntBitBtn1->click(); });
        f.Action("ExportasAVI1")->trigger();
        ASSERT_TRUE(fs::exists(saveName)) << (errors.empty() ? "" : errors.back());
        const bool across = c.turn == 90 || c.turn == 270;
        const int w = across ? rows : cols, h = across ? cols : rows;
        auto r = varkon::platform::runProcess(
            {"ffmpeg", "-v", "error", "-i", saveName, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, 60s);
        ASSERT_EQ(r.out.size(), size_t(w) * h * 3 * wide.size()) << "frames not " << w << " x " << h << r.err;

        for (size_t k = 0; k < wide.size(); ++k) {
            DicomImage di(wide[k].c_str());
            ASSERT_EQ(di.getStatus(), EIS_Normal);
            di.setWindow(centre, width);
            const auto* grey = static_cast<const Uint8*>(di.getOutputData(8));
            ASSERT_NE(grey, nullptr);
            QImage plain(cols, rows, QImage::Format_Grayscale8);
            for (int y = 0; y < rows; ++y) std::memcpy(plain.scanLine(y), grey + size_t(y) * cols, size_t(cols));
            QImage want = c.mirror ? plain.mirrored(true, false) : plain;
            if (c.turn) want = want.transformed(QTransform().rotate(c.turn));
            ASSERT_EQ(want.width(), w);
            int off = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* px = reinterpret_cast<const uint8_t*>(r.out.data()) + ((k * h + size_t(y)) * w + size_t(x)) * 3;
                    off += std::abs(int(px[1]) - qGray(want.pixel(x, y))) > 2;
                }
            EXPECT_EQ(off, 0) << "frame " << k << ": pixels unlike the view";
        }
    }
}

// ---------------------------------------------------------------- pictures

// A distance drawn by hand shows in the exported pictures and in a secondary capture (read back
// by Qt and by DCMTK), and a line drawn and not stored survives the reload after the capture.
TEST_F(ExportTest, PicturesAndCapturesCarryTheMeasurementsDrawnByHand) {
    int s6 = -1;
    TViewerForm& f = OpenSliceToMeasure(s6);
    varkon::view::TdView* v = f.dView(1);
    DrawDistance(f, v, 20, 140, 100);
    ASSERT_EQ(f.StoredMeasurements.size(), 1u);
    ASSERT_TRUE(f.Storemeasurements1Click());
    // A second line, not stored: the capture's reload must keep it.
    DrawDistance(f, v, 30, 120, 40);
    ASSERT_EQ(f.StoredMeasurements.size(), 2u);
    const QString unstored = f.StoredMeasurements[1];

    const std::string dir = prog.Root().string() + "/pics/";
    fs::create_directories(dir);
    for (const char* ext : {".bmp", ".tif", ".jpg"}) {
        saveName = dir + "m" + ext;
        f.Action("aktuellesBild1")->trigger();
        const std::string written = dir + "m S" + std::to_string(s6) + " I0" + ext;
        const QImage back(QString::fromStdString(written));
        ASSERT_FALSE(back.isNull()) << written;
        // The longer line spans 120 of 160 image pixels; the picture is the image's size + 6.
        EXPECT_GT(YellowOnOneRow(back), 80) << ext;
    }

    ASSERT_TRUE(f.ExportPart->SecondaryCapture(true));
    std::string captured;
    for (const auto& e : fs::recursive_directory_iterator(prog.Box() / kStudy))
        if (e.is_regular_file() && e.path().extension() == ".dcm" &&
            dump(e.path().string()).find("SecondaryCaptureImageStorage") != std::string::npos)
            captured = e.path().string();
    ASSERT_FALSE(captured.empty());
    const auto d = varkon::platform::runProcess({"dcmdump", "+P", "0028,0004", "+P", "0028,0010", captured}, 10s);
    EXPECT_NE(d.out.find("RGB"), std::string::npos) << d.out;
    DicomImage img(captured.c_str());
    ASSERT_EQ(img.getStatus(), EIS_Normal);
    const int w = int(img.getWidth()), h = int(img.getHeight());
    const auto* rgb = static_cast<const Uint8*>(img.getOutputData(8));
    ASSERT_NE(rgb, nullptr);
    QImage picture(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) std::memcpy(picture.scanLine(y), rgb + size_t(y) * size_t(w) * 3, size_t(w) * 3);
    EXPECT_GT(YellowOnOneRow(picture), 80);

    // Both lines are still the viewer's after the capture reloaded the study.
    ASSERT_EQ(f.StoredMeasurements.size(), 2u);
    EXPECT_EQ(std::count(f.StoredMeasurements.begin(), f.StoredMeasurements.end(), unstored), 1);
}

// A person's moves and erases of filed lines outlive the reload of a capture: the drawn lines,
// the list Store writes and the list of the next opening agree line by line.
TEST_F(ExportTest, MovedAndErasedFiledLinesStayAsThePersonLeftThemAcrossACapture) {
    int s6 = -1;
    TViewerForm& f = OpenSliceToMeasure(s6);
    varkon::view::TdView* v = f.dView(1);
    const auto scale = v->DisplayScale();
    auto at = [&](int x, int y) {
        return QPoint(scale.Left + int((x + 0.5) * scale.X), scale.Top + int((y + 0.5) * scale.Y));
    };
    for (int row : {20, 40, 60, 80, 100}) DrawDistance(f, v, 20, 140, row);
    ASSERT_EQ(f.StoredMeasurements.size(), 5u);
    ASSERT_TRUE(f.Storemeasurements1Click());
    // Move the right end of the line on row 40 down to row 50 with its handle.
    f.Action("Modify1")->trigger();
    QTest::mousePress(v->Image, Qt::LeftButton, {}, at(140, 40));
    QMouseEvent move(QEvent::MouseMove, QPointF(at(140, 50)), v->Image->mapToGlobal(QPointF(at(140, 50))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v->Image, &move);
    QTest::mouseRelease(v->Image, Qt::LeftButton, {}, at(140, 50));
    // Erase the line on row 80: a click selects it, a second click on it erases it.
    f.Action("Erasemeasurement1")->trigger();
    QTest::mouseClick(v->Image, Qt::LeftButton, {}, at(20, 80));
    QTest::mouseClick(v->Image, Qt::LeftButton, {}, at(20, 80));
    // The lines as points: (x1, y1, x2, y2) in image pixels, in list order.
    using Line = std::array<int, 4>;
    auto points = [](const std::vector<QString>& list) {
        std::vector<Line> out;
        for (const QString& l : list) {
            const QStringList p = l.split('\\');
            if (p.size() >= 7) out.push_back({p[3].toInt(), p[4].toInt(), p[5].toInt(), p[6].toInt()});
        }
        return out;
    };
    const std::vector<Line> left = {{20, 20, 140, 20}, {20, 60, 140, 60}, {20, 100, 140, 100}, {20, 40, 140, 50}};
    ASSERT_EQ(points(f.StoredMeasurements), left);

    ASSERT_TRUE(f.ExportPart->SecondaryCapture(true));
    ShowSeries(f, kStudy + ".6");
    v = f.dView(1);
    EXPECT_EQ(points(f.StoredMeasurements), left);
    // Drawn: yellow on the rows of the lines left, none on the erased row or the moved line's old row.
    const auto shown = v->DisplayScale();
    const QImage pic = v->Image->grab().toImage();
    // The most yellow pixels on the screen rows that show image row y (a one-pixel line lies on
    // one), between image columns 90 and 135: clear of the handles, the labels and the moved
    // line's left end.
    const int x0 = shown.Left + int(90 * shown.X), x1 = shown.Left + int(135 * shown.X);
    auto yellowOnRow = [&](int y) {
        int best = 0;
        for (int py = shown.Top + int(y * shown.Y) - 1; py <= shown.Top + int((y + 1) * shown.Y) + 1; ++py) {
            int count = 0;
            for (int x = x0; py >= 0 && py < pic.height() && x < std::min(x1, pic.width()); ++x)
                count += Yellow(pic.pixelColor(x, py));
            best = std::max(best, count);
        }
        return best;
    };
    for (int row : {20, 60, 100}) EXPECT_GT(yellowOnRow(row), (x1 - x0) * 9 / 10) << row;
    for (int row : {40, 80}) EXPECT_EQ(yellowOnRow(row), 0) << row;
    // Stored: the file holds the same lines.
    ASSERT_TRUE(f.Storemeasurements1Click());
    std::vector<QString> filed;
    {
        std::ifstream in(prog.Database() / kStudy / "measurements.cfg", std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            filed.push_back(QString::fromLatin1(line));
        }
    }
    EXPECT_EQ(points(filed), left);
    // Opened again: the same lines.
    host.reset();
    TViewerForm& g = Open({kStudy});
    ShowSeries(g, kStudy + ".6");
    EXPECT_EQ(points(g.StoredMeasurements), left);
}

TEST_F(ExportTest, PicturesAsTheUserSeesThemAndTheirNames) {
    prog.Register(MakeStudy(kStudy, kSquare));
    TViewerForm& f = Open({kStudy});
    const int s3 = ShowSeries(f, kStudy + ".3");
    auto* part = f.ExportPart;
    const std::string src = f.ViewerSeriesTable().Files(0, s3)[1];
    const std::string dir = prog.Root().string() + "/pics/";
    fs::create_directories(dir);
    TextsAndRulerOff(f);
    // Each writer by its extension, read back by Qt (and libtiff for TIFF).
    for (const char* ext : {".bmp", ".JPG", ".jpeg", ".Tiff", ".tif"}) {
        const std::string target = dir + "p" + ext;
        ASSERT_TRUE(part->SaveImageAs(src, target, false)) << ext;
        QImage back(QString::fromStdString(target));
        ASSERT_FALSE(back.isNull()) << ext;
        EXPECT_EQ(back.width(), 32 + 6) << ext;
        EXPECT_EQ(back.height(), 32 + 6) << ext;
        EXPECT_TRUE(ShowsImage(target, src)) << ext;
    }
    auto t = varkon::platform::runProcess({"tiffinfo", dir + "p.Tiff"}, 10s);
    EXPECT_EQ(t.exitCode, 0) << t.err;
    EXPECT_NE(t.out.find("Image Width: 38"), std::string::npos) << t.out;
    ASSERT_TRUE(part->SaveImageAs(src, dir + "p.raw", false));
    EXPECT_EQ(fs::file_size(dir + "p.raw"), 32u * 32u * 2u);
    EXPECT_FALSE(part->SaveImageAs(src, dir + "p.xyz", false));
    EXPECT_FALSE(fs::exists(dir + "p.xyz"));

    // Like the active view: flipped and windowed as it is (texts and ruler off, so the mirror is exact).
    varkon::view::TdView* act = f.getActViewer();
    act->setDCMoverlayOn(false);
    f.Settings().ShowRuler = false;
    ASSERT_TRUE(part->SaveImageAs(src, dir + "plain.bmp", true));
    act->setDCMflipImageRight(true);
    ASSERT_TRUE(part->SaveImageAs(src, dir + "flip.bmp", true));
    const QImage plain(QString::fromStdString(dir + "plain.bmp")), flip(QString::fromStdString(dir + "flip.bmp"));
    ASSERT_EQ(plain.size(), flip.size());
    int same = 0, checked = 0;
    for (int y = 5; y < plain.height() - 5; y += 3)
        for (int x = 5; x < plain.width() - 5; x += 3) {
            ++checked;
            same += plain.pixel(x, y) == flip.pixel(plain.width() - 1 - x, y);
        }
    EXPECT_GT(same, checked * 9 / 10) << same << " of " << checked;
    EXPECT_TRUE(ShowsImage(dir + "plain.bmp", src));
    EXPECT_TRUE(ShowsImage(dir + "flip.bmp", src, kCentre, kWidth, true));
    if (getenv("EXPORT_KEEP")) fs::copy(dir, getenv("EXPORT_KEEP"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    act->setDCMflipImageRight(false);
    act->setDCMwinCenter(3000);
    act->setDCMwinWidth(10);
    ASSERT_TRUE(part->SaveImageAs(src, dir + "dark.bmp", true));
    const QImage dark(QString::fromStdString(dir + "dark.bmp"));
    EXPECT_LT(qGray(dark.pixel(19, 19)), qGray(plain.pixel(19, 19)) + 1);
    EXPECT_TRUE(ShowsImage(dir + "dark.bmp", src, 3000, 10));

    // Names: "scan.Tiff" for the series writes "scan S<s> I<i>.Tiff", each image under the
    // view's window.
    act->setDCMwinCenter(100);
    act->setDCMwinWidth(600);
    saveName = dir + "scan.Tiff";
    f.Action("aktuelleSerie1")->trigger();
    for (int i = 0; i < 4; ++i) {
        const std::string scan = dir + "scan S" + std::to_string(s3) + " I" + std::to_string(i) + ".Tiff";
        EXPECT_TRUE(fs::exists(scan)) << i;
        EXPECT_TRUE(ShowsImage(scan, f.ViewerSeriesTable().Files(0, s3)[size_t(i)], 100, 600)) << i;
    }
    // A selection of two images, each written as itself under its own window.
    const std::string other = f.ViewerSeriesTable().Files(0, SeriesIndexOf(f, kStudy + ".5"))[0];
    saveName = dir + "sel.bmp";
    f.SelectionList = {src, other};
    f.Action("AktuelleAuswahl1")->trigger();
    EXPECT_TRUE(fs::exists(dir + "sel0.bmp"));
    EXPECT_TRUE(fs::exists(dir + "sel1.bmp"));
    EXPECT_TRUE(ShowsImage(dir + "sel0.bmp", src));
    EXPECT_TRUE(ShowsImage(dir + "sel1.bmp", other));
    saveName.clear();  // cancelled: nothing
    f.Action("aktuellesBild1")->trigger();
}

// The current image's export while a report page is shown gives the page as the person reads
// it, whole; while a key object is shown the engine still holds the image shown before, which is
// not what the person sees: that export is refused with a word and writes nothing, as is a raw
// export of a page. The image shown again is exported.
TEST_F(ExportTest, CurrentImageExportGivesTheReportPageAndRefusesAKeyObject) {
    std::vector<fs::path> files = MakeStudy(kStudy, kSquare);
    const auto [sr, ko] = MakeReportAndKeyObject(kStudy + ".9", kStudy + ".10");
    files.push_back(sr);
    prog.Register(files);
    TViewerForm& f = Open({kStudy});
    const int s3 = ShowSeries(f, kStudy + ".3");
    ASSERT_GE(s3, 0);
    int report = -1;
    for (int s = 0; s <= f.ViewerSeriesTable().HighestSeries(0); ++s) {
        const std::string first = f.ViewerSeriesTable().First(0, s);
        if (first.size() > 4 && (first.ends_with(".HTM") || first.ends_with(".htm"))) report = s;
    }
    ASSERT_GE(report, 0) << "no report page listed";
    const std::string dir = prog.Root().string() + "/shown/";
    fs::create_directories(dir);
    const std::string refusal = "The active view shows no image to export (a report, a key object selection or an "
                                "image that could not be read).";

    f.LoadSeriesIntoView(1, 0, report);
    f.ActivateViewer(f.dView(1));
    ASSERT_TRUE(f.getActViewer()->HtmlShown());
    auto written = [&] {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
        return files;
    };
    // A raw export of a page: left out, with why, nothing written.
    saveName = dir + "report.raw";
    f.Action("aktuellesBild1")->trigger();
    const std::string pageName = "report S" + std::to_string(report) + " I0";
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], "Nothing was written.\nLeft out (1):\n" + pageName +
                            ".raw: A report page has no pixel values to write as raw data.");
    EXPECT_TRUE(fs::is_empty(dir));
    saveName = dir + "report.bmp";
    f.Action("aktuellesBild1")->trigger();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[1], "1 files written in " + prog.Root().string() + "/shown:\n" + pageName + ".bmp");
    ASSERT_EQ(written().size(), 1u);
    {
        // The page: black letters on white, as wide as the view shows it, and as long as the
        // whole report (the view shows its top only).
        const QImage page(QString::fromStdString(written()[0].string()));
        ASSERT_FALSE(page.isNull());
        QWidget* shown = f.getActViewer()->HTMLview->viewport();
        EXPECT_EQ(page.width(), shown->width());
        EXPECT_GT(page.height(), shown->height());
        int white = 0, dark = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const int g = qGray(page.pixel(x, y));
                white += g > 240;
                dark += g < 80;
            }
        EXPECT_GT(white, page.width() * page.height() * 8 / 10);
        EXPECT_GT(dark, 500);
        // The view's own picture of the page's top is the picture's top.
        const QImage top = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int same = 0, checked = 0;
        for (int y = 0; y < std::min(top.height(), page.height()); y += 2)
            for (int x = 0; x < top.width(); x += 2) {
                ++checked;
                same += std::abs(qGray(top.pixel(x, y)) - qGray(page.pixel(x, y))) < 40;
            }
        EXPECT_GT(same, checked * 95 / 100) << same << " of " << checked;
    }
    fs::remove(written()[0]);

    // A key object opened in the view: said, not silently nothing.
    f.getActViewer()->setDCMfilename(QString::fromStdString(ko.string()));
    saveName = dir + "ko.jpg";
    f.Action("aktuellesBild1")->trigger();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[2], refusal);
    EXPECT_TRUE(fs::is_empty(dir));

    // The image shown again is exported.
    ShowSeries(f, kStudy + ".3");
    TextsAndRulerOff(f);
    saveName = dir + "image.jpg";
    f.Action("aktuellesBild1")->trigger();
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_NE(infos[3].find("1 files written in"), std::string::npos) << infos[3];
    ASSERT_EQ(written().size(), 1u);
    EXPECT_FALSE(QImage(QString::fromStdString(written()[0].string())).isNull());
    varkon::view::TdView* act = f.getActViewer();
    EXPECT_TRUE(ShowsImage(written()[0], act->DCMfilename().toStdString(), act->DCMwinCenter(), act->DCMwinWidth()));
}

// What ImageMagick reads in a picture file: "width height", empty when it reads none.
std::string Identified(const fs::path& file) {
    const auto r = varkon::platform::runProcess({"identify", "-format", "%w %h", file.string()}, 30s);
    return r.exitCode == 0 ? r.out : std::string();
}

// The share of a picture's pixels that are near white (a report page is mostly white paper).
double WhiteShare(const fs::path& file) {
    const QImage img(QString::fromStdString(file.string()));
    if (img.isNull()) return 0;
    int64_t white = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) white += qGray(img.pixel(x, y)) > 235;
    return double(white) / double(img.width() * img.height());
}

// A CT + report + key object + presentation state study, exported by every road in every
// format, after an export that left the work view holding a CT image: each written file read
// back (raw against DCMTK's values, pictures by ImageMagick), the report page as a page, the key
// object and the presentation state left out, and the person told what was written and why the
// rest was not. The movie refuses a shown page or key object and leaves them out of a selection.
TEST_F(ExportTest, EveryExportRoadWritesWhatIsShownAndSaysWhatItLeftOut) {
    std::vector<fs::path> files = MakeStudy(kStudy, kSquare);
    const auto [sr, ko] = MakeReportAndKeyObject(kStudy + ".9", kStudy + ".10");
    const fs::path pr = Objects() / "pr.dcm";
    writeSlice(pr, kStudy, kStudy + ".11", "11", 1, 0);
    ASSERT_EQ(varkon::platform::runProcess({"dcmodify", "-nb", "-m", "(0008,0016)=1.2.840.10008.5.1.4.1.1.11.1", "-m",
                                            "(0008,0018)=1.2.826.0.1.3680043.9.7433.34.98", "-e", "(7fe0,0010)",
                                            pr.string()},
                                           30s)
                  .exitCode,
              0);
    files.insert(files.end(), {sr, ko, pr});
    prog.Register(files);
    TViewerForm& f = Open({kStudy});
    const int s3 = ShowSeries(f, kStudy + ".3");
    int report = -1, key = -1;
    for (int s = 0; s <= f.ViewerSeriesTable().HighestSeries(0); ++s) {
        const std::string first = f.ViewerSeriesTable().First(0, s);
        if (first.ends_with(".HTM")) report = s;
        if (first.find("7433.34.99") != std::string::npos) key = s;
    }
    ASSERT_GE(report, 0);
    ASSERT_GE(key, 0);
    const std::string reportPage = f.ViewerSeriesTable().First(0, report);
    const std::string koName = fs::path(f.ViewerSeriesTable().First(0, key)).filename().string();
    const std::string prName = "1.2.826.0.1.3680043.9.7433.34.98.dcm";
    const std::string koWhy = "This object holds no image: it is a key object selection (a list of images chosen in a study).";
    const std::string prWhy = "This object holds no image: it is a presentation state.";
    TextsAndRulerOff(f);

    // An export before: the work view holds CT image 3 when the study's export reaches the report.
    const std::string dir = prog.Root().string() + "/roads/";
    fs::create_directories(dir);
    saveName = dir + "before.raw";
    f.Action("aktuellesBild1")->trigger();
    ASSERT_EQ(infos.size(), 1u);

    for (const std::string ext : {".raw", ".bmp", ".jpg", ".tif"}) {
        SCOPED_TRACE(ext);
        const std::string folder = dir + ext.substr(1) + "/";
        fs::create_directories(folder);
        saveName = folder + "study" + ext;
        infos.clear();
        f.Action("ganzeStudie1")->trigger();
        auto name = [&](int s, int i) { return folder + "study S" + std::to_string(s) + " I" + std::to_string(i) + ext; };
        // Every CT image written; raw files hold DCMTK's values of their own image.
        int images = 0;
        for (int s : {s3, SeriesIndexOf(f, kStudy + ".5")})
            for (size_t i = 0; i < f.ViewerSeriesTable().Files(0, s).size(); ++i, ++images) {
                const std::string source = f.ViewerSeriesTable().Files(0, s)[i];
                ASSERT_TRUE(fs::exists(name(s, int(i)))) << name(s, int(i));
                if (ext == ".raw") EXPECT_EQ(ReadAll(name(s, int(i))), dcmtkRaw(source)) << name(s, int(i));
                else {
                    EXPECT_EQ(Identified(name(s, int(i))), "38 38");
                    EXPECT_TRUE(ShowsImage(name(s, int(i)), source));
                }
            }
        EXPECT_FALSE(fs::exists(name(key, 0)));
        ASSERT_EQ(infos.size(), 1u);
        const std::string& told = infos[0];
        const std::string leftOut = "study S" + std::to_string(key) + " I0" + ext + ": " + koWhy;
        if (ext == ".raw") {
            // No raw values of a page: left out, and never another image's bytes under its name.
            EXPECT_FALSE(fs::exists(name(report, 0)));
            EXPECT_NE(told.find("study S" + std::to_string(report) + " I0.raw: A report page has no pixel values to "
                                "write as raw data."),
                      std::string::npos)
                << told;
            EXPECT_NE(told.find("Left out (3):"), std::string::npos) << told;
        } else {
            // The page as the person reads it: white paper with dark letters, not a CT picture.
            ASSERT_TRUE(fs::exists(name(report, 0)));
            EXPECT_NE(Identified(name(report, 0)), "38 38");
            EXPECT_GT(WhiteShare(name(report, 0)), 0.8);
            EXPECT_NE(told.find("Left out (2):"), std::string::npos) << told;
            ++images;
        }
        EXPECT_EQ(told.rfind(std::to_string(images) + " files written in " + dir + ext.substr(1) + ":\n", 0), 0u) << told;
        EXPECT_NE(told.find(leftOut), std::string::npos) << told;
        EXPECT_NE(told.find(prName + ": " + prWhy), std::string::npos) << told;
        // Nothing else lies in the folder: no work file, no file of another name.
        int inFolder = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++inFolder;
        EXPECT_EQ(inFolder, images);
    }

    // The selection and all loaded studies take the same rule.
    f.SelectionList = {f.ViewerSeriesTable().Files(0, s3)[0], f.ViewerSeriesTable().First(0, key), reportPage,
                       f.ViewerSeriesTable().Files(0, s3)[1]};
    infos.clear();
    saveName = dir + "sel.raw";
    f.Action("AktuelleAuswahl1")->trigger();
    EXPECT_EQ(ReadAll(dir + "sel0.raw"), dcmtkRaw(f.ViewerSeriesTable().Files(0, s3)[0]));
    EXPECT_FALSE(fs::exists(dir + "sel1.raw"));
    EXPECT_FALSE(fs::exists(dir + "sel2.raw"));
    EXPECT_EQ(ReadAll(dir + "sel3.raw"), dcmtkRaw(f.ViewerSeriesTable().Files(0, s3)[1]));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find("sel1.raw: " + koWhy), std::string::npos) << infos[0];
    infos.clear();
    saveName = dir + "all/all.jpg";
    fs::create_directories(dir + "all");
    f.Action("allegeladenenStudien1")->trigger();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find(prName + ": " + prWhy), std::string::npos) << infos[0];
    // Each CT image of it is its own image (the names begin with the study's caption).
    int judged = 0;
    for (int s : {s3, SeriesIndexOf(f, kStudy + ".5")})
        for (size_t i = 0; i < f.ViewerSeriesTable().Files(0, s).size(); ++i)
            for (const auto& e : fs::directory_iterator(dir + "all"))
                if (e.path().filename().string().ends_with(" S" + std::to_string(s) + " I" + std::to_string(i) + ".jpg")) {
                    ++judged;
                    EXPECT_TRUE(ShowsImage(e.path(), f.ViewerSeriesTable().Files(0, s)[i]));
                }
    EXPECT_EQ(judged, 7);

    // The movie: a shown report page or key object is not what the movie would show.
    const std::string refusal = "The active view shows no image to export (a report, a key object selection or an "
                                "image that could not be read).";
    TAviWriterForm* d = f.ExportPart->AviWriterForm();
    for (int s : {report, key}) {
        f.LoadSeriesIntoView(1, 0, s);
        f.ActivateViewer(f.dView(1));
        infos.clear();
        bool opened = false;
        QTimer::singleShot(0, [d, &opened] {
            opened = d->isVisible();
            if (opened) d->close();
        });
        f.Action("ExportasAVI1")->trigger();
        QTest::qWait(50);
        EXPECT_FALSE(opened);
        EXPECT_EQ(infos, std::vector<std::string>{refusal});
    }
    // Of a selection, only the images are frames; the rest is said.
    ShowSeries(f, kStudy + ".3");
    infos.clear();
    saveName = dir + "sel.avi";
    QTimer::singleShot(0, [d] {
        d->cbSelection->setChecked(true);
        d->TntBitBtn1->click();
    });
    f.Action("ExportasAVI1")->trigger();
    auto r = varkon::platform::runProcess(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_frames,nb_read_frames", "-of", "default=nw=1", saveName},
        60s);
    EXPECT_NE(r.out.find("nb_frames=2"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("nb_read_frames=2"), std::string::npos) << r.out << r.err;
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].rfind("The movie " + saveName + " was written with 2 frames.\nLeft out (2):\n", 0), 0u) << infos[0];
    EXPECT_NE(infos[0].find(koName + ": " + koWhy), std::string::npos) << infos[0];
}

// A folder on a file system that is full: a 64 kB tmpfs filled up (as root), else a file size
// limit of the process that makes every larger write fail. Cause is what the system says then.
class FullFolder {
public:
    // pages: the file system's size in 4 kB pages; fill: filled up at once (else a file of a page
    // fills it).
    explicit FullFolder(const fs::path& folder, int pages = 16, bool fill = true)
        : disc_(folder, "size=" + std::to_string(pages * 4) + "k"), mounted_(disc_.ok()) {
        if (mounted_ && fill) disc_.Fill();
        if (mounted_) {
            Cause = std::strerror(ENOSPC);
        } else {
            std::signal(SIGXFSZ, SIG_IGN);
            Cause = "System error " + std::to_string(EFBIG);  // a cause the program has no words of its own for
        }
    }
    // Runs an action while the folder is full (the file size limit holds only for it).
    void Full(const std::function<void()>& action) {
        rlimit was{};
        if (!mounted_) {
            getrlimit(RLIMIT_FSIZE, &was);
            rlimit small = was;
            small.rlim_cur = 256;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        action();
        if (!mounted_) setrlimit(RLIMIT_FSIZE, &was);
    }
    bool Mounted() const { return mounted_; }
    // The files in the folder but the filler.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(disc_.path()))
            if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
        return names;
    }
    std::string Cause;

private:
    varkon::testing::FullDisc disc_;
    bool mounted_ = false;
};

// Exports onto a full disc, as a person makes them from the menus: each says which file could
// not be written and the system's reason, and leaves no empty or cut file (nor a work file).
TEST_F(ExportTest, ExportsOntoAFullDiscSayWhyAndLeaveNoFile) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    const int s3 = ShowSeries(f, kStudy + ".3");
    FullFolder full(prog.Root() / "full");
    const std::string dir = (prog.Root() / "full").string() + "/";
    const std::string shown = "bild S" + std::to_string(s3) + " I" + std::to_string(f.getActViewer()->ZelkactImgNb());
    for (const char* ext : {".jpg", ".bmp", ".tif", ".raw"}) {
        SCOPED_TRACE(ext);
        errors.clear();
        infos.clear();
        saveName = dir + "bild" + ext;
        full.Full([&] { f.Action("aktuellesBild1")->trigger(); });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Error: Nothing was written.\nLeft out (1):\n" + shown + ext + ": cannot be written: " + full.Cause);
        EXPECT_TRUE(infos.empty());
        EXPECT_EQ(full.Files(), std::vector<std::string>{});
    }
    // A whole series: every file said once the disc is full.
    errors.clear();
    saveName = dir + "serie.jpg";
    full.Full([&] { f.Action("aktuelleSerie1")->trigger(); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Left out (4):"), std::string::npos) << errors[0];
    EXPECT_EQ(full.Files(), std::vector<std::string>{});
    // The movie.
    errors.clear();
    saveName = dir + "film.avi";
    TAviWriterForm* d = f.ExportPart->AviWriterForm();
    QTimer::singleShot(0, [d] { d->TntBitBtn1->click(); });
    full.Full([&] { f.Action("ExportasAVI1")->trigger(); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error: The movie could not be written: Cannot write " + saveName + ": " + full.Cause);
    EXPECT_EQ(full.Files(), std::vector<std::string>{});
}

// A close the window first hears while an export tells its outcome (the export writes on the
// window's own thread, so that is where a close made during it lands): every image was written,
// and the record of running work keeps no line of it for the next start to name as cut off.
TEST_F(ExportTest, ACloseHeardWhileTheOutcomeIsToldLeavesTheWholeExportUnnamed) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".3");
    const fs::path journal = RecordRunningJobs();
    std::string recorded;
    f.ExportPart->ShowInformation = [&](const std::string& x) {
        infos.push_back(x);
        recorded = ReadAll(journal);
        varkon::core::CloseJobJournal();
    };
    const std::string dir = (prog.Root() / "whole").string() + "/";
    fs::create_directories(dir);
    saveName = dir + "serie.jpg";
    f.Action("aktuelleSerie1")->trigger();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find("serie S"), std::string::npos) << infos[0];
    EXPECT_EQ(recorded, "") << "the export was still recorded as running while its outcome was told";
    EXPECT_EQ(varkon::core::TakeCutJobs(journal.string()), std::vector<std::string>{});
}

// The program's close while a series of 40 images is exported (the main window's close, handed
// over from a timer as the window manager's and the signal's watches hand it over): the export
// stops between two images, its record stays naming as many images written as lie on the disc,
// and nothing is told. Meanwhile the person's click and the window system's close of another
// window are not taken (they would start other work, or take a window the export may use).
TEST_F(ExportTest, ACloseDuringAnExportCutsItBetweenImages) {
    constexpr int kImages = 40;
    TViewerForm& f = OpenLongSeries(kImages);
    const fs::path journal = RecordRunningJobs();
    // The program's main window: its close ends the job record's run, as the program's does.
    struct MainWindow : QWidget {
        void closeEvent(QCloseEvent* e) override {
            varkon::core::CloseJobJournal();
            e->accept();
        }
    } main;
    varkon::core::SetProgramWindow(&main);
    main.show();
    // Another window of the program, which the person clicks and closes meanwhile.
    struct Other : QPushButton {
        int closes = 0;
        void closeEvent(QCloseEvent* e) override {
            ++closes;
            QPushButton::closeEvent(e);
        }
    } other;
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    other.show();

    const fs::path dir = prog.Root() / "cut";
    fs::create_directories(dir);
    saveName = (dir / "serie.jpg").string();
    auto onDisc = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
    bool closing = false, tried = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closing || onDisc() < 3) return;
        tried = true;
        QTest::mouseClick(&other, Qt::LeftButton);
        QCloseEvent byTheWindowSystem;
        QSpontaneKeyEvent::setSpontaneous(&byTheWindowSystem);
        qApp->notify(&other, &byTheWindowSystem);
        closing = true;
        QTimer::singleShot(0, &main, [&main] { main.close(); });
    });
    watch.start(0);
    f.Action("aktuelleSerie1")->trigger();
    watch.stop();

    ASSERT_TRUE(closing) << "the close was not heard while the images were written";
    EXPECT_TRUE(tried);
    const auto written = onDisc();
    EXPECT_GE(written, 3);
    EXPECT_LT(written, kImages) << "the export went on after the close";
    EXPECT_TRUE(infos.empty()) << infos.front();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(clicks, 0) << "a click was taken in the middle of the export";
    EXPECT_EQ(other.closes, 0) << "a window was closed in the middle of the export";
    const auto cut = varkon::core::TakeCutJobs(journal.string());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].rfind("export of " + std::to_string(kImages) + " images to " + dir.string() + ", started ", 0), 0u)
        << cut[0];
    const std::string done = ": " + std::to_string(written) + " of " + std::to_string(kImages) + " written";
    EXPECT_EQ(cut[0].substr(cut[0].size() - std::min(cut[0].size(), done.size())), done) << cut[0];
}

namespace {

// The program's main window, whose close ends the record's run as the program's does, and a
// watch that hands the close over (from a timer, as the window manager's and the signal's watches
// hand it over) once `when` holds.
struct CloseWhen {
    struct MainWindow : QWidget {
        void closeEvent(QCloseEvent* e) override {
            varkon::core::CloseJobJournal();
            e->accept();
        }
    } main;
    QTimer watch;
    bool closing = false;
    explicit CloseWhen(std::function<bool()> when) {
        varkon::core::SetProgramWindow(&main);
        main.show();
        QObject::connect(&watch, &QTimer::timeout, [this, when] {
            if (closing || !when()) return;
            closing = true;
            QTimer::singleShot(0, &main, [this] { main.close(); });
        });
        watch.start(0);
    }
};

// The count k of a journal's "k of <of>" (-1 when the journal has no such words).
int DoneOf(const fs::path& journal, const std::string& of) {
    const std::string text = ReadAll(journal);
    const size_t at = text.find(" of " + of);
    if (at == std::string::npos) return -1;
    size_t from = at;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
    return from == at ? -1 : std::stoi(text.substr(from, at - from));
}

// The record's line cut by the close: its beginning and its count of what was done.
void ExpectCut(const fs::path& journal, const std::string& head, const std::string& of, int done) {
    const auto cut = varkon::core::TakeCutJobs(journal.string());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].rfind(head + ", started ", 0), 0u) << cut[0];
    const std::string tail = ": " + std::to_string(done) + " of " + of;
    EXPECT_EQ(cut[0].substr(cut[0].size() - std::min(cut[0].size(), tail.size())), tail) << cut[0];
}

}  // namespace

// The program's close while a movie of 40 frames is written: the movie stops between two frames,
// nothing is told, and no part of it is left (a movie left off is not kept, and the writer's file
// beside it is gone), while the earlier movie of the name stays as it was: the record says so with
// the frames written when it was cut.
TEST_F(ExportTest, ACloseDuringAMovieCutsItBetweenFramesAndKeepsNoHalfMovie) {
    constexpr int kImages = 40;
    TViewerForm& f = OpenLongSeries(kImages);
    const fs::path journal = RecordRunningJobs();
    const fs::path dir = prog.Root() / "cutmovie";
    fs::create_directories(dir);
    saveName = (dir / "film.avi").string();
    // An earlier movie of the name, which the person chose to replace: it stays until a whole
    // movie takes its place.
    const std::string earlier = "RIFF an earlier movie";
    std::ofstream(saveName, std::ios::binary) << earlier;
    const std::string frames = std::to_string(kImages) + " frames written";
    CloseWhen close([&] { return DoneOf(journal, frames) >= 3; });
    TAviWriterForm* d = f.ExportPart->AviWriterForm();
    QTimer::singleShot(0, [d] { d->TntBitBtn1->click(); });
    f.Action("ExportasAVI1")->trigger();
    close.watch.stop();

    ASSERT_TRUE(close.closing) << "the close was not heard while the frames were written";
    EXPECT_TRUE(d->LastCut);
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(infos.empty()) << infos.front();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a part of the movie was left";
    std::ifstream in(saveName, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier) << "the earlier movie was not kept";
    const int done = DoneOf(journal, frames);
    EXPECT_GE(done, 3);
    EXPECT_LT(done, kImages) << "the movie went on after the close";
    ExpectCut(journal, "export of a movie of " + std::to_string(kImages) + " frames to " + saveName,
              frames + "; a movie left off is not kept", done);
}

// The program's close while a volume of 40 slices is handed to the 3D program: the slices stop
// between two, the description is not written and the 3D program is not started, nothing is told,
// and the record names as many slices written as lie in the folder.
TEST_F(ExportTest, ACloseDuringAVolumeExportCutsItBetweenSlices) {
    constexpr int kImages = 40;
    TViewerForm& f = OpenLongSeries(kImages);
    const fs::path journal = RecordRunningJobs();
    const std::string raw = prog.Root().string() + "/3D/data/raw/";
    auto slices = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(raw, ec)) n += e.path().filename().string().rfind("Slices.", 0) == 0;
        return n;
    };
    CloseWhen close([&] { return slices() >= 3; });
    EXPECT_FALSE(f.ExportPart->ExportTo3D());
    close.watch.stop();

    ASSERT_TRUE(close.closing) << "the close was not heard while the slices were written";
    EXPECT_TRUE(infos.empty()) << infos.front();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(runs.empty()) << "the 3D program was started on a cut volume";
    EXPECT_FALSE(fs::exists(raw + "info.ini"));
    const int written = slices();
    EXPECT_GE(written, 3);
    EXPECT_LT(written, kImages) << "the volume went on after the close";
    ExpectCut(journal, "export of a volume of " + std::to_string(kImages) + " slices to " + raw,
              std::to_string(kImages) + " slices written", written);
}

// The same close while the 40 images are copied for the surface rendering: the copies stop
// between two, neither the index nor the generator is run, and the record names as many copies
// as lie in the folder.
TEST_F(ExportTest, ACloseDuringTheSurfaceRenderingHandOffCutsItBetweenCopies) {
    constexpr int kImages = 40;
    TViewerForm& f = OpenLongSeries(kImages);
    const fs::path journal = RecordRunningJobs();
    host->Generator = "/opt/tla/TLAGenerator";
    const fs::path tla = prog.Box() / "TLA";
    auto copies = [&] {
        std::error_code ec;
        return int(std::distance(fs::directory_iterator(tla, ec), fs::directory_iterator()));
    };
    CloseWhen close([&] { return copies() >= 3; });
    f.Action("TLAGenerator1")->trigger();
    close.watch.stop();

    ASSERT_TRUE(close.closing) << "the close was not heard while the images were copied";
    EXPECT_TRUE(infos.empty()) << infos.front();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(runs.empty()) << runs.front().program << " was run on a cut hand-off";
    EXPECT_FALSE(fs::exists(tla / "DICOMDIR"));
    const int copied = copies();
    EXPECT_GE(copied, 3);
    EXPECT_LT(copied, kImages) << "the copies went on after the close";
    ExpectCut(journal,
              "export of " + std::to_string(kImages) + " images for the surface rendering to " + tla.string() + "/",
              std::to_string(kImages) + " copied", copied);
}

// A secondary capture, as a person makes it from the menu, onto a full disc: the converter's
// folder full before the picture is written, or with room for the picture but not for the
// object the converter makes of it. Each says the file and the system's reason, in English and
// in a German installation, leaves no file there and files nothing in the study.
TEST_F(ExportTest, ASecondaryCaptureOntoAFullDiscSaysWhy) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    f.Settings().SC_ShowSeriesDescrDialog = false;
    ShowSeries(f, kStudy + ".3");
    const fs::path converter = prog.Root() / "Converter";
    const struct {
        const char* name;
        int pages;
        bool fill;
        const char* ini;
        const char* words;  // the box's title and the words before the system's reason
    } cases[] = {
        {"full at once", 16, true, "", "Error: %1: cannot be written: "},
        {"room for the picture only", 1, false, "", "Error: %1: cannot be written: "},
        {"room for the picture only, German", 1, false, "/Lang/DE.ini", "Fehler: %1: kann nicht geschrieben werden: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.ini) varkon::core::TranslateComponents({&f}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + c.ini));
        errors.clear();
        const int series = f.ViewerSeriesTable().HighestSeries(0);
        {
            FullFolder full(converter, c.pages, c.fill);
            full.Full([&] { f.Action("CreatenewSecCapseries1")->trigger(); });
            // The picture fits a page of its own; the object does not fit beside it.
            const std::string file = (converter / (full.Mounted() && !c.fill ? "ScreenShot.dcm" : "ScreenShot.bmp")).string();
            ASSERT_EQ(errors.size(), 1u);
            // The system's cause in the installation's language too.
            const std::string cause = !*c.ini ? full.Cause
                                      : full.Mounted() ? "Kein Speicherplatz mehr auf dem Datentr\xC3\xA4ger"
                                                       : "Systemfehler " + std::to_string(EFBIG);
            EXPECT_EQ(errors[0], QString::fromUtf8(c.words).arg(QString::fromStdString(file)).toStdString() + cause);
            EXPECT_EQ(full.Files(), std::vector<std::string>{});
        }
        EXPECT_EQ(f.ViewerSeriesTable().HighestSeries(0), series);
    }
}

// A secondary capture whose object the index does not take says so once its record has ended:
// the program's close while the error shows names nothing at the next start.
TEST_F(ExportTest, ASecondaryCaptureNotFiledIsToldAfterItsRecordEnded) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    f.Settings().SC_ShowSeriesDescrDialog = false;
    ShowSeries(f, kStudy + ".3");
    const fs::path journal = RecordRunningJobs();
    host->RefuseFiling = true;
    std::string recorded = "not read";
    f.ExportPart->ShowError = [&](const std::string& t, const std::string& x) {
        errors.push_back(t + ": " + x);
        recorded = ReadAll(journal);
        varkon::core::CloseJobJournal();
    };
    f.Action("CreatenewSecCapseries1")->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("ScreenShot.dcm"), std::string::npos) << errors[0];
    EXPECT_EQ(recorded, "") << "the secondary capture was still recorded as running while its failure was told";
    EXPECT_EQ(varkon::core::TakeCutJobs(journal.string()), std::vector<std::string>{});
}

// The 3D volume onto a full disc: the slice that cannot be written is said with the system's
// reason, the 3D program is not started on a cut volume, and no slice is left cut.
TEST_F(ExportTest, AVolumeOntoAFullDiscIsSaidAndNotStarted) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".3");
    const std::string raw = prog.Root().string() + "/3D/data/raw/";
    // One page: the first slice fills it.
    FullFolder full(raw, 1, false);
    bool started = true;
    full.Full([&] { started = f.ExportPart->ExportTo3D(); });
    EXPECT_FALSE(started);
    EXPECT_TRUE(runs.empty());
    const std::string failed = full.Mounted() ? "Slices.1" : "Slices.0";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error: " + raw + failed + ": cannot be written: " + full.Cause);
    for (const std::string& name : full.Files()) EXPECT_NE(name, failed);
    for (const std::string& name : full.Files()) EXPECT_EQ(fs::file_size(raw + name), 32u * 32u * 2u) << name;
}

// The current image of 256 x 256 pixels exported as a picture, as File > Export images >
// current image gives it: the patient's name and ID stand at least 8 pixels tall (capitals of a
// 12-pixel font), and no corner text covers another in the picture.
TEST_F(ExportTest, A256PixelExportCarriesAReadableNameAndId) {
    std::vector<fs::path> files = MakeStudy();
    files.push_back(Objects() / "big.dcm");
    writeSlice(files.back(), kStudy, kStudy + ".7", "7", 1, 0, 256);
    prog.Register(files);
    TViewerForm& f = Open({kStudy});
    ASSERT_GE(ShowSeries(f, kStudy + ".7"), 0);
    varkon::view::TdView* act = f.getActViewer();
    ASSERT_EQ(act->DicomInfo().Columns, 256);
    // A black picture, so that the texts are all the light there is.
    act->setDCMwinCenter(5000);
    act->setDCMwinWidth(10);
    const std::string dir = prog.Root().string() + "/big/";
    fs::create_directories(dir);
    saveName = dir + "big.bmp";
    f.Action("aktuellesBild1")->trigger();
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(dir)) written.push_back(e.path());
    ASSERT_EQ(written.size(), 1u);
    const QImage pic(QString::fromStdString(written[0].string()));
    ASSERT_EQ(pic.size(), QSize(262, 262));
    if (getenv("EXPORT_KEEP")) pic.save(QString::fromLocal8Bit(getenv("EXPORT_KEEP")) + "/export_256.png");
    const varkon::view::TdView& d = *f.ExportPart->ScreenShotForm()->dView;
    EXPECT_EQ(varkon::testing::CoveredOrOutside(d).toStdString(), "");
    int patient = 0;
    for (const auto& l : varkon::testing::ShownLabels(d)) {
        if (l.Name != "LeftTopLabel1" && l.Name != "LeftTopLabel3") continue;
        ++patient;
        // The rows of the label's box that hold light ink in the picture.
        int top = -1, bottom = -1;
        for (int y = l.Box.top(); y <= l.Box.bottom(); ++y)
            for (int x = l.Box.left(); x <= l.Box.right(); ++x)
                if (qGray(pic.pixel(x, y)) > 128) {
                    bottom = y, top = top < 0 ? y : top;
                    break;
                }
        EXPECT_GE(bottom - top + 1, 8) << l.Name.toStdString();
    }
    EXPECT_EQ(patient, 2);
}

// A study holding a report and a key object selection beside its images opens quietly: the
// person sees the series strip and the first image, and no box to click away for the report and
// the key object that nobody opened.
TEST_F(ExportTest, AStudyWithAReportAndAKeyObjectOpensWithoutABox) {
    std::vector<fs::path> files = MakeStudy();
    for (const fs::path& p : MakeStudy(kStudy2)) files.push_back(p);
    const auto [sr, ko] = MakeReportAndKeyObject(kStudy2 + ".9", kStudy2 + ".10", kStudy2);
    files.push_back(sr);
    files.push_back(ko);
    prog.Register(files);
    TViewerForm& f = Open({kStudy});
    // The person has every series laid in a view of its own.
    f.Action("AutoTile1")->trigger();
    ASSERT_TRUE(f.Settings().AutoTileViews);
    const std::string said = ShownMessage(
        [&] {
            EXPECT_EQ(host->OpenLocalStudies({kStudy2}), 1);
            // Every series of the strip drawn, the report's and the key object's too.
            WaitUntil([&] { return f.ViewerSeriesTable().HighestSeries(f.SelectedTab()) >= 3; }, 10s);
        },
        3s);
    EXPECT_EQ(said, "");
    // Each series in a view of its own; the key object's view says on its page what it is.
    int keyView = 0;
    for (int n = 1; n <= 4; ++n)
        if (f.dView(n)->Engine().Shown().ErrorText.find("key object selection") != std::string::npos) keyView = n;
    EXPECT_GT(keyView, 0);
    EXPECT_TRUE(f.dView(3)->HtmlShown());
}

// A multi-frame object naming five frames whose pixel data holds two: the viewer's series lists
// the two it holds, so that stepping on from the last shows no error page, and every listed frame
// shows its picture.
TEST_F(ExportTest, AShortMultiFrameListsTheFramesItHolds) {
    std::vector<fs::path> files = MakeStudy();
    const fs::path clip = Objects() / "clip.dcm";
    fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/SC_rgb_rle_2frame.dcm", clip);
    ASSERT_EQ(varkon::platform::runProcess({"dcmodify", "-nb", "-m", "(0028,0008)=5", "-m", "(0020,000d)=" + kStudy, "-m",
                                            "(0020,000e)=" + kStudy + ".8", "-m", "(0020,0011)=8", clip.string()},
                                           30s)
                  .exitCode,
              0);
    files.push_back(clip);
    prog.Register(files);
    TViewerForm& f = Open({kStudy});
    int shown = -1;
    for (int s = 0; s <= f.ViewerSeriesTable().HighestSeries(0); ++s)
        if (f.ViewerSeriesTable().First(0, s).find("#FRM") != std::string::npos) shown = s;
    ASSERT_GE(shown, 0) << "the clip's series is not listed";
    const auto& frames = f.ViewerSeriesTable().Files(0, shown);
    ASSERT_EQ(frames.size(), 2u);
    f.LoadSeriesIntoView(1, 0, shown);
    f.ActivateViewer(f.dView(1));
    for (const std::string& frame : frames) {
        f.getActViewer()->setDCMfilename(QString::fromStdString(frame));
        EXPECT_TRUE(f.getActViewer()->ImageLoaded()) << frame;
        EXPECT_FALSE(f.getActViewer()->Engine().Failed()) << frame;
    }

    // The series' thumbnail says it where the person looks, in English and in a German
    // installation; the CT series' thumbnails say nothing of the kind. Large thumbnails, as the
    // menu sets them, read by OCR off the painted strip.
    f.show();
    f.Action("gro1")->trigger();
    QApplication::processEvents();
    auto caption = [&](int series, const std::string& stem) {
        TSeriesSlot* slot = f.SeriesSlot(series);
        const QImage strip = slot->grab().toImage();
        if (const char* dir = std::getenv("VARKON_SHOT_DIR")) strip.save(QString("%1/%2.png").arg(dir, QString::fromStdString(stem)));
        const QImage foot = strip.copy(0, strip.height() / 2, strip.width(), strip.height() - strip.height() / 2);
        // Larger and grey, dark letters on white, as OCR reads best.
        QImage big = foot.scaled(foot.width() * 4, foot.height() * 4, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_Grayscale8);
        big.invertPixels();
        std::string text;
        for (const auto& l : varkon::testing::OcrLines(big, prog.Root() / stem, "eng+deu")) text += varkon::testing::Utf8(l) + " ";
        return text;
    };
    struct Language {
        const char* name;
        const char* ini;  // empty: the form as built
        const char* caption;
        const char* hint;
    };
    for (const Language& l : {Language{"English", "", "2 of 5 frames",
                                       "The objects of this series name 5 frames, but their pixel data holds 2; only "
                                       "those are shown."},
                              Language{"German", "/Lang/DE.ini", "2 von 5 Einzelbildern",
                                       "Die Objekte dieser Serie nennen 5 Einzelbilder, ihre Pixeldaten enthalten "
                                       "aber 2; nur diese werden gezeigt."}}) {
        SCOPED_TRACE(l.name);
        if (*l.ini) {
            varkon::core::TranslateComponents({&f}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + l.ini));
            f.RefreshSeriesThumbnails(true, -1);
            QApplication::processEvents();
        }
        const std::string read = caption(shown, std::string("short-") + l.name);
        std::string words;  // the caption read, blanks aside
        for (char c : read)
            if (c != ' ') words += c;
        std::string want;
        for (const char* c = l.caption; *c; ++c)
            if (*c != ' ') want += *c;
        EXPECT_NE(words.find(want), std::string::npos) << "read: " << read;
        EXPECT_TRUE(f.SeriesSlot(shown)->toolTip().contains(QString::fromUtf8(l.hint)))
            << f.SeriesSlot(shown)->toolTip().toStdString();
        for (int s = 0; s <= f.ViewerSeriesTable().HighestSeries(0); ++s) {
            if (s == shown) continue;
            const std::string other = caption(s, "other-" + std::to_string(s) + l.name);
            EXPECT_EQ(other.find("5"), std::string::npos) << "series " << s << " reads: " << other;
        }
    }
}

// The save dialogs as the user sees them: the export's list of types, the type chosen from it
// giving a typed name its extension, and the header dump's XML name without a stray "*".
TEST_F(ExportTest, SaveDialogsListTheTypesAndAddTheChosenExtension) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".3");
    auto* part = f.ExportPart;
    part->AskSaveName = [part](const std::string& p, const std::string& filter, const std::string& ext) {
        return part->RunSaveDialog(p, filter, ext);
    };
    const std::string dir = prog.Root().string() + "/dialog/";
    fs::create_directories(dir);
    QStringList shownFilters;
    std::string chosen;
    // Answers the next file dialog: picks list entry `type` (by keys, as a person does), types
    // `name`, reads the file the dialog would save, and closes it.
    std::function<void(int, const std::string&, int)> answer = [&](int type, const std::string& name, int tries) {
        QTimer::singleShot(50, [&, type, name, tries] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible()) {
                if (tries > 0) answer(type, name, tries - 1);
                return;
            }
            shownFilters = d->nameFilters();
            auto* combo = d->findChild<QComboBox*>("fileTypeCombo");
            auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
            if (combo && edit) {
                for (int k = 0; k < type; ++k) QTest::keyClick(combo, Qt::Key_Down);
                d->setDirectory(QString::fromStdString(dir));  // the folder, as browsed to
                edit->clear();
                QTest::keyClicks(edit, QString::fromStdString(name));
                chosen = d->selectedFiles().join(",").toStdString();
            }
            d->reject();
        });
    };
    const struct {
        QAction* item;
        int type;
        const char* name;
        QStringList filters;
        const char* file;
    } dialogs[] = {
        {f.Action("aktuellesBild1"), 3, "scan",
         {"Bitmap (*.bmp *.BMP)", "JPEG (*.jpg *.jpeg *.JPG)", "Raw (*.raw *.Raw)", "TIFF (*.tif *.tiff *.Tiff)"},
         "scan.tif"},
        {f.Action("aktuellesBild1"), 0, "plain", {}, "plain.bmp"},  // the first entry is the default
        {nullptr, 0, "hdr", {"XML (*.xml *.XML)"}, "hdr.xml"},
    };
    for (const auto& d : dialogs) {
        shownFilters.clear();
        chosen.clear();
        answer(d.type, d.name, 100);
        if (d.item) {
            d.item->trigger();
        } else {
            TDcmHeaderDumpForm* h = part->HeaderDumpForm();
            h->FormShow();
            h->btnXML->click();
        }
        if (!d.filters.isEmpty()) EXPECT_EQ(shownFilters, d.filters) << d.name;
        EXPECT_EQ(chosen, dir + d.file);
    }
}

// ---------------------------------------------------------------- hand-offs

TEST_F(ExportTest, SurfaceRenderingTemplatingAndNuclearHandOffs) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    const int s3 = ShowSeries(f, kStudy + ".3");
    auto* part = f.ExportPart;
    host->Generator = "/opt/tla/TLAGenerator";
    host->TlaViewer = "/opt/tla/TLAViewer";
    host->Launcher = "/opt/ov/OVLauncher.exe";
    host->OrthoKey = "OrthoView (Workstation Build)";

    // The popup item sets the glyph (shared through the host) and runs the generator.
    f.Action("TLAGenerator1")->trigger();
    EXPECT_EQ(f.PostProcBtn->GlyphIndex(), 1);
    EXPECT_EQ(host->PostProcGlyph(), 1);
    const fs::path tla = prog.Box() / "TLA";
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(fs::exists(tla / ("I0000" + std::to_string(i)))) << i;
    ASSERT_TRUE(fs::exists(tla / "DICOMDIR"));
    auto dd = varkon::platform::runProcess({"dcmdump", (tla / "DICOMDIR").string()}, 10s);
    EXPECT_NE(dd.out.find("[OLVET_DICOMDIR]"), std::string::npos) << dd.out;
    EXPECT_NE(dd.out.find("[I00001]"), std::string::npos) << dd.out;
    EXPECT_NE(dd.out.find("[I00004]"), std::string::npos);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].program, host->Generator);
    EXPECT_EQ(runs[1].args, std::vector<std::string>{(tla / "DICOMDIR").string()});
    EXPECT_EQ(runs[1].folder, "/opt/tla/");
    EXPECT_TRUE(runs[1].wait);

    // The viewer gets the active file.
    runs.clear();
    f.Action("TLAViewer1")->trigger();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string>{f.getActViewer()->DCMfilename().toStdString()});

    // Templating program not running: the launcher with and without a user.
    runs.clear();
    f.Action("OrthoView1")->trigger();
    const std::string tmp = host->DatabaseFolder() + "tmp/";
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/K", host->OrthoKey, tmp}));
    EXPECT_EQ(varkon::dorrit::testing::FilesBelow(tmp).size(), 4u);
    host->User = "Dr Who";
    runs.clear();
    part->PostProcBtnClick();
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/K", host->OrthoKey, "-USERNAME", "Dr Who", tmp}));

    // Running (its port accepts): the selected files go by DICOM store with our calling AE title.
    varkon::testing::TempDir reg("export-reg");
    setenv("VARKON_REGISTRY", (reg.path() / "registry.ini").c_str(), 1);
    varkon::testing::TempDir in("export-ov");
    varkon::testing::DcmtkPeer scp({"storescp", "-aet", "OVIEW", "-od", in.path().string(), "{port}"}, {}, {"TCP_NODELAY=1"});
    ASSERT_TRUE(scp.running());
    const std::string key = "Software\\Meridian Technique\\" + host->OrthoKey;
    varkon::platform::writeLocalMachineString(key, "dicom_incoming_local_port", std::to_string(scp.port()));
    varkon::platform::writeLocalMachineString(key, "dicom_incoming_local_aetitle", "O/VIEW");
    const auto series = f.ViewerSeriesTable().Files(0, s3);
    f.SelectionList = {series[0], series[2]};
    runs.clear();
    part->PostProcBtnClick();
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(WaitUntil([&] { return varkon::dorrit::testing::FilesBelow(in.path()).size() == 2; }, 10s));
    for (const auto& name : varkon::dorrit::testing::FilesBelow(in.path())) {
        DcmFileFormat ff;
        ASSERT_TRUE(ff.loadFile((in.path() / name).c_str()).good());
        OFString calling;
        ff.getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, calling);
        EXPECT_EQ(std::string(calling.c_str()), "ZELK");
    }
    bool banner = false;
    for (const auto& [s, l] : part->LogLines) banner |= l.rfind("OrthoView already running. File transfer to OrthoView listening at port ", 0) == 0;
    EXPECT_TRUE(banner);
    // Running but answering nothing (held): the wait names it, Esc leaves it, the person is told
    // so, and the viewer answers at once.
    host->Wait = varkon::controls::MakeNodeWaitDialog(&f);
    ASSERT_EQ(::kill(scp.pid(), SIGSTOP), 0);
    QString waitShown, told;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        if (w->objectName() == "SearchWaitDialog") {
            waitShown = w->findChild<QLabel*>("WaitLine")->text();
            QTest::keyClick(w, Qt::Key_Escape);
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            told = box->text();
            box->accept();
        }
    });
    person.start(50);
    part->PostProcBtnClick();
    person.stop();
    ::kill(scp.pid(), SIGCONT);
    EXPECT_EQ(waitShown, "Waiting for the answer of OrthoView ...");
    EXPECT_EQ(told, "OrthoView is not answering.");
    bool left = false;
    for (const auto& [s, l] : part->LogLines) left |= l == "OrthoView did not answer: the transfer was left";
    EXPECT_TRUE(left);
    delete host->Wait;
    host->Wait = nullptr;
    unsetenv("VARKON_REGISTRY");

    // Nuclear medicine: every file copied under its name; a missing folder only logs.
    host->NucFolder = (prog.Root() / "nuc").string();
    runs.clear();
    f.Action("OlvetNuc1")->trigger();
    EXPECT_TRUE(runs.empty());
    bool notFound = false;
    for (const auto& [s, l] : part->LogLines) notFound |= l == "Olvet_NUC path not found!";
    EXPECT_TRUE(notFound);
    fs::create_directories(host->NucFolder);
    host->NucProgram = "/opt/nuc/OlvetNUC";
    part->PostProcBtnClick();
    EXPECT_EQ(varkon::dorrit::testing::FilesBelow(host->NucFolder).size(), 4u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "/opt/nuc/OlvetNUC");
    EXPECT_FALSE(runs[0].wait);
}

// ---------------------------------------------------------------- print, report

namespace {
struct FakePrint : TPrintManagerHook {
    std::vector<int> tags;
    void ShowModal(int tag) override { tags.push_back(tag); }
};
struct FakeWriter : TReportWriterHook {
    bool visible = false;
    int firstTab = 0, cleared = 0, shown = 0;
    struct Line {
        std::string text;
        QColor color;
        QString font;
        int size;
        bool bold;
    };
    std::vector<Line> lines;
    bool IsVisible() const override { return visible; }
    void SelectFirstTab() override { ++firstTab; }
    void ClearReport() override {
        ++cleared;
        lines.clear();
    }
    std::string ReportHeader(int n) const override {
        static const char* h[] = {"SHORT REPORT", "STUDY", "FINDINGS", "OBSERVER", "Patient ID:"};
        return n >= 0 && n < 5 ? h[n] : "";
    }
    void AddLine(const std::string& t, const QColor& c, const QString& f, int s, bool b) override {
        lines.push_back({t, c, f, s, b});
    }
    void Show() override { ++shown; }
};
}  // namespace

TEST_F(ExportTest, PrintManagerAndShortReportHandOffs) {
    prog.Register(MakeStudy());
    TViewerForm& f = Open({kStudy});
    ShowSeries(f, kStudy + ".3");
    FakePrint print;
    FakeWriter writer;
    host->Print = &print;
    host->Writer = &writer;
    f.Action("Druckvorschau1")->trigger();
    EXPECT_EQ(print.tags, std::vector<int>{2});
    EXPECT_EQ(f.dViewTF->size(), QSize(200, 200));

    f.Action("Report1")->trigger();
    ASSERT_EQ(writer.shown, 1);
    EXPECT_EQ(writer.firstTab, 1);
    ASSERT_EQ(writer.lines.size(), 9u);
    const QColor grey(153, 153, 153);
    EXPECT_EQ(writer.lines[0].text, "SHORT REPORT");
    EXPECT_EQ(writer.lines[0].size, 14);
    EXPECT_TRUE(writer.lines[0].bold);
    EXPECT_EQ(writer.lines[0].color, grey);
    EXPECT_EQ(writer.lines[0].font, "Times New Roman");
    EXPECT_EQ(writer.lines[2].text, "STUDY");
    EXPECT_EQ(writer.lines[2].color, grey);
    EXPECT_EQ(writer.lines[3].text, f.TabControl1->TabCaption(0).toStdString());
    EXPECT_EQ(writer.lines[4].text, "Patient ID: EXP-1");
    EXPECT_EQ(writer.lines[7].text, "FINDINGS");
    EXPECT_EQ(writer.lines[7].size, 12);
    // The findings start on their own line below the heading, in the report's plain black text.
    EXPECT_EQ(writer.lines[8].text, "");
    EXPECT_EQ(writer.lines[8].color, QColor(Qt::black));
    EXPECT_EQ(writer.lines[8].size, 11);
    EXPECT_FALSE(writer.lines[8].bold);
    // A visible writer is left as it is.
    writer.visible = true;
    f.BitBtn[8]->click();
    EXPECT_EQ(writer.shown, 1);

    // Lite mode: the study's page from the report list; a page climbing out of the program folder shows nothing.
    host->Lite = true;
    fs::create_directories(prog.Root() / "REPORTS");
    WriteAll(prog.Root() / "REPORTS" / "r.htm", "<html/>");
    WriteAll(prog.Root().parent_path() / "secret.htm", "<html/>");
    host->Map = {kStudy + "\\../secret.htm"};
    f.BitBtn[8]->click();
    EXPECT_TRUE(host->Pages.empty());
    host->Map = {"9.9\\REPORTS/r.htm", kStudy + "\\REPORTS/r.htm"};
    f.BitBtn[8]->click();
    EXPECT_EQ(host->Pages, std::vector<std::string>{prog.Root().string() + "/REPORTS/r.htm"});

    // On an empty view there is no patient: the person is told so, and no writer opens.
    host->Lite = false;
    writer.visible = false;
    f.getActViewer()->setDCMfilename(QString());
    infos.clear();
    f.BitBtn[8]->click();
    EXPECT_EQ(infos, std::vector<std::string>{"No image is shown: there is nothing to report on."});
    EXPECT_EQ(writer.shown, 1);

    // "Take over as default".
    f.Action("Sliceposition1")->setChecked(true);
    f.Action("Takeoverasdefault1")->trigger();
    EXPECT_EQ(f.Settings().ImageSortOrder, "stSlicePos");
}
