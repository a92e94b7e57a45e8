// The import's sources besides picture files: the plate scanners' interface programs (written by
// the test as small programs that leave what the real ones leave), the X-ray journal, SANE's
// "test" backend as a real scanner, and a capture library that leaves pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>
#include <iostream>

#include "core/binding/dcm_base.h"
#include "core/translate/translation.h"
#include "exchange/import/import_dialogs.h"
#include "exchange/import/import_form.h"
#include "exchange/import/sane_scanner.h"
#include "exchange/import/scanner_dialogs.h"
#include "exchange/import/scanner_import.h"
#include "exchange/import/tests/import_fixture.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/testing/next_modal.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

// SANE's test backend loses a buffer of its own when it is unloaded; kept loaded, its leak is
// named and left out of the sanitizer's report (the leak is the backend's, not ours).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libsane-test.so\n"; }

using namespace varkon::exchange;
using varkon::zondra::TagText;
namespace fs = std::filesystem;

namespace {

constexpr const char* SANE_TEST_BACKEND = "/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1";

void onNextDialog(std::function<void(QWidget*)> fn, const char* name) {
    varkon::testing::OnNextModal(std::move(fn), name);
}

void answerInfo(const char* button) {
    onNextDialog([button](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton); },
                 "ImportInfoDialog");
}

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A small program of the test: a shell script run by its path with an argument vector.
void writeProgram(const fs::path& p, const std::string& body) {
    writeFile(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}

std::vector<uint16_t> pixels16(const std::string& dcm) {
    const auto px = zfix::DataSet(dcm).pixels();
    std::vector<uint16_t> v(px.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(px[2 * i] | px[2 * i + 1] << 8);
    return v;
}

// The 16-bit grey samples of a TIFF file as libtiff reads them (machine order).
std::vector<uint16_t> tiffSamples(const std::string& file, uint32_t& w, uint32_t& h) {
    std::vector<uint16_t> out;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return out;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    out.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, out.data() + size_t(y) * w, y);
    TIFFClose(t);
    return out;
}

// A binary PNM of scanimage; 16-bit samples (big-endian in the file) give their high byte.
QImage pnmHighBytes(const std::string& file) {
    const std::string b = zfix::readAll(file);
    std::vector<std::string> tokens;
    size_t at = 0;
    while (tokens.size() < 4 && at < b.size()) {
        if (b[at] == '#') {
            at = b.find('\n', at);
            continue;
        }
        if (std::isspace(uint8_t(b[at]))) {
            ++at;
            continue;
        }
        const size_t end = b.find_first_of(" \t\r\n", at);
        tokens.push_back(b.substr(at, end - at));
        at = end;
    }
    ++at;  // the one blank after the maximum
    if (tokens.size() < 4) return {};
    const bool colour = tokens[0] == "P6";
    const int w = std::stoi(tokens[1]), h = std::stoi(tokens[2]), step = std::stoi(tokens[3]) > 255 ? 2 : 1;
    const int samples = colour ? 3 : 1;
    QImage img(w, h, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < w * samples; ++k) {
            const size_t p = at + (size_t(y) * w * samples + k) * step;
            if (p >= b.size()) return {};
            img.scanLine(y)[k] = uint8_t(b[p]);
        }
    return img;
}

std::string sqlite(const std::string& db, const std::string& sql) {
    auto r = varkon::platform::runProcess({"sqlite3", "-separator", "|", db, sql}, std::chrono::seconds(30));
    return r.out;
}

// SANE's configuration for this process: the "test" backend only, or no backend. The library
// takes its configuration folder once per process, but reads dll.conf at every start.
void saneConfig(bool withTestBackend) {
    static const fs::path dir = [] {
        ::dlopen(SANE_TEST_BACKEND, RTLD_NOW | RTLD_NODELETE);
        const fs::path d = fs::temp_directory_path() / ("varkon-sane-" + std::to_string(::getpid()));
        fs::create_directories(d);
        ::setenv("SANE_CONFIG_DIR", d.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("varkon-sane-" + std::to_string(::getpid())), ec);
        });
        return d;
    }();
    writeFile(dir / "dll.conf", withTestBackend ? "test\n" : "");
}

class ImportSources : public varkon::exchange::testing::TImportFixture {
protected:
    ImportSources() : TImportFixture("importsources") {}
    std::string stage;

    void SetUp() override {
        TImportEnvironment env = MakeEnvironment();
        stage = (t / "stage").string() + "/";
        fs::create_directories(stage);
        env.Scanner.OrexIni = program + "Digident.ini";
        makeForm(env);
    }
    void makeForm(const TImportEnvironment& env) {
        form = std::make_unique<TImport2DcmForm>(env);
        form->show();
        QApplication::processEvents();
    }
    // The import run in one series; the objects handed to the index.
    std::vector<std::string> importAll() {
        registered.clear();
        answerInfo("Button3");
        QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
        return registered;
    }
};

// An OREX scan: INI keys, a raw file of `rows` rows of 16-bit samples (value = 100 * row + column,
// row 0 first in the file) and the program that puts both in place.
struct OrexScan {
    int columns = 30, rows = 20;
    std::string extra = "biXPelsPerMeter=5000\r\nbiYPelsPerMeter=4000\r\n";
    std::string success = "1";
    size_t rawBytes = 0;  // 0: the full size
};

void stageOrex(const std::string& stage, const std::string& ini, const std::string& imageFolder, const OrexScan& s) {
    std::string raw;
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.columns; ++x) {
            const uint16_t v = uint16_t(100 * y + x);
            raw.push_back(char(v & 0xFF));
            raw.push_back(char(v >> 8));
        }
    if (s.rawBytes) raw.resize(s.rawBytes);
    writeFile(stage + "scan.raw", raw);
    writeFile(stage + "Digident.ini", "[SCAN INIT]\r\nImage Path=" + imageFolder + "scan.raw\r\n[SCANNER STATUS]\r\nScan Success=" +
                                          s.success + "\r\nImage Width=" + std::to_string(s.columns) +
                                          "\r\nImage Height=" + std::to_string(s.rows) +
                                          "\r\nWidth=4000\r\nCenter=2000\r\nSub organ=Hand pa\r\nOrgan=HAND\r\n" + s.extra);
    writeProgram(stage + "orex", "cp '" + stage + "scan.raw' '" + imageFolder + "scan.raw'\ncp '" + stage +
                                     "Digident.ini' '" + ini + "'\n");
}

}  // namespace

TEST_F(ImportSources, OrexScansBecomeCrObjectsWithRowsReversed) {
    const std::string images = (t / "orex-images").string() + "/";
    fs::create_directories(images);
    form->Env.Scanner.OrexProgram = stage + "orex";
    form->Env.Scanner.OrexImagePath = images;
    EXPECT_EQ(form->OrexTag, 0);
    EXPECT_FALSE(form->JournalBtn->isVisible());
    stageOrex(stage, form->Env.Scanner.OrexIni, images, OrexScan{});
    // Without the scan-data file the set-up is shown; it accepts an existing folder without the
    // file (after its warning), and nothing is scanned while the file is missing.
    onNextDialog(
        [&](QWidget* w) {
            auto* setup = static_cast<TOrexScannerSetup*>(w);
            EXPECT_EQ(setup->windowTitle(), "OREX Scanner Setup");
            EXPECT_EQ(setup->Edit2->text().toStdString(), stage + "orex");
            QTest::mouseClick(setup->Button2, Qt::LeftButton);
        },
        "OrexScannerSetup");
    QTest::mouseClick(form->OrexBtn, Qt::LeftButton);
    EXPECT_EQ(form->ImportImageCount, 0);
    EXPECT_EQ(informed, std::vector<std::string>{"The file " + program + "Digident.ini does not exist. Please enter a valid path and filename."});
    EXPECT_FALSE(fs::exists(images + "scan.raw"));
    informed.clear();
    // The scanner's software left its file (no scan yet): the program runs and its scan is added.
    writeFile(form->Env.Scanner.OrexIni, "[SCANNER STATUS]\r\nScan Success=0\r\n");
    QTest::mouseClick(form->OrexBtn, Qt::LeftButton);
    ASSERT_EQ(form->ImportImageCount, 1);
    EXPECT_TRUE(informed.empty());
    const std::string first = program + "Spooler/Orex1.dcm";
    ASSERT_TRUE(fs::exists(first));
    // The object's first row is the raw file's last one.
    const auto px = pixels16(first);
    ASSERT_EQ(px.size(), 600u);
    EXPECT_EQ(px[0], 1900);
    EXPECT_EQ(px[29], 1929);
    EXPECT_EQ(px[570], 0);
    {
        zfix::DataSet ds(first);
        EXPECT_EQ(TagText(ds.ds, 0x0028, 0x0030), "0.25\\0.20");
        EXPECT_NE(zfix::run({"dcmdump", "+P", "0028,0101", first}).out.find("US 12"), std::string::npos);
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x103E), "Hand pa");
        EXPECT_EQ(TagText(ds.ds, 0x0018, 0x0015), "HAND");
    }
    // The second scan is Orex2; without the pixels-per-metre keys the spacing is 1 mm.
    OrexScan second;
    second.extra.clear();
    stageOrex(stage, form->Env.Scanner.OrexIni, images, second);
    QTest::mouseClick(form->OrexBtn, Qt::LeftButton);
    ASSERT_EQ(form->ImportImageCount, 2);
    EXPECT_TRUE(informed.empty());
    {
        zfix::DataSet ds(program + "Spooler/Orex2.dcm");
        EXPECT_EQ(TagText(ds.ds, 0x0028, 0x0030), "");  // 1.0 x 1.0 is not written
    }

    // Failed scans add nothing: no success (silently), short raw data, a spacing that is no
    // number, a spacing of 0.
    struct Bad {
        const char* what;
        OrexScan scan;
        std::vector<std::string> messages;
    };
    OrexScan noSuccess, shortRaw, notNumber, zero;
    noSuccess.success = "0";
    shortRaw.rawBytes = 30 * 20 * 2 - 1;
    notNumber.extra = "biXPelsPerMeter=abc\r\n";
    zero.extra = "biYPelsPerMeter=0\r\n";
    for (const Bad& b : {Bad{"no success", noSuccess, {}}, Bad{"short raw", shortRaw, {"The input file is too small. Unable to convert data."}},
                         Bad{"not a number", notNumber, {}}, Bad{"zero", zero, {}}}) {
        SCOPED_TRACE(b.what);
        informed.clear();
        stageOrex(stage, form->Env.Scanner.OrexIni, images, b.scan);
        QTest::mouseClick(form->OrexBtn, Qt::LeftButton);
        EXPECT_EQ(form->ImportImageCount, 2);
        EXPECT_EQ(informed, b.messages);
        EXPECT_FALSE(fs::exists(program + "Spooler/Orex3.dcm"));
    }

    // The run: both become CR objects clean under dciodvfy, and each gets a journal row.
    ASSERT_TRUE(CreateJournalDatabase(program + "journal.mdb"));
    form->PerfRadBox->setEditText("MTRA Lena");
    const auto objects = importAll();
    ASSERT_EQ(objects.size(), 2u);
    for (const std::string& o : objects) {
        zfix::DataSet ds(o);
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0060), "CR");
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.1");
        EXPECT_EQ(zfix::dciodvfyErrors(o), std::set<std::string>{}) << o;
    }
    EXPECT_EQ(pixels16(objects[0]), px);
    EXPECT_EQ(sqlite(program + "journal.mdb", "SELECT Organ, \"Body Thickness\", KVP, Signature FROM Journal"),
              "HAND|0|0|MTRA Lena\nHAND|0|0|MTRA Lena\n");
}

TEST_F(ImportSources, XcanScansFromSaneTiffsInBothByteOrdersWithJournal) {
    saneConfig(true);
    // The scanner's 16-bit TIFF as SANE's scanimage writes it (Intel order), and the same
    // picture in Motorola order by libtiff's tiffcp.
    const std::string ii = stage + "ii.tif", mm = stage + "mm.tif";
    auto r = varkon::platform::runProcess({"scanimage", "-d", "test:0", "--mode", "Gray", "--depth", "16",
                                           "--resolution", "25", "--test-picture", "Color pattern", "--format=tiff",
                                           "-o", ii},
                                          std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = varkon::platform::runProcess({"tiffcp", "-B", ii, mm}, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    uint32_t w = 0, h = 0;
    const auto expected = tiffSamples(ii, w, h);
    ASSERT_GT(w, 10u);

    const std::string exposure =
        "[Body Part Examined]\r\nHAND\r\n[View Position]\r\nPA\r\n[KVP]\r\n70\r\n[Current mA]\r\n12.5\r\n"
        "[Pixel Pitch mm]\r\n0.1\r\n[Body Thickness]\r\n20\r\n[Duration msec]\r\n125\r\n[Focal Spot mm]\r\n0.6\r\n"
        "[Dose indicator]\r\n1.8\r\n[Dose dGy*cm*cm]\r\n3.5\r\n";
    writeFile(stage + "dx.ini", exposure);
    // The program gets the TIFF's full name and writes the exposure file beside it.
    writeProgram(stage + "XR_Scan", "test -n \"$1\" || exit 3\ncp \"$XR_SOURCE\" \"$1\"\ncp '" + stage +
                                         "dx.ini' \"$(dirname \"$1\")/dx.ini\"\n");
    form->XCAN1Click();
    EXPECT_EQ(form->OrexTag, 1);
    EXPECT_TRUE(form->JournalBtn->isVisible());
    form->Orex1Click();
    EXPECT_FALSE(form->JournalBtn->isVisible());
    QAction* xcan = form->CRPopup->findChild<QAction*>("XCAN1");
    ASSERT_NE(xcan, nullptr);
    xcan->trigger();
    EXPECT_EQ(form->OrexTag, 1);
    // The program is not known yet: the file dialog names it.
    int asked = 0;
    form->Env.PickFile = [&](const std::string&, const std::string& filter) {
        ++asked;
        EXPECT_NE(filter.find("XR_Scan"), std::string::npos);
        return stage + "XR_Scan";
    };
    for (const std::string& source : {ii, mm}) {
        ::setenv("XR_SOURCE", source.c_str(), 1);
        QTest::mouseClick(form->OrexBtn, Qt::LeftButton);
    }
    ::unsetenv("XR_SOURCE");
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(form->ImportImageCount, 2) << (informed.empty() ? "" : informed[0]) << (log.empty() ? "" : log.back());
    EXPECT_TRUE(fs::exists(program + "Spooler/dx.raw"));
    // The scan data file got the size from the TIFF reader.
    varkon::platform::IniFile scanData(program + "Digident.ini");
    EXPECT_EQ(scanData.readInteger("SCANNER STATUS", "Image Width", 0), int64_t(w));
    for (const char* f : {"Orex1.dcm", "Orex2.dcm"}) EXPECT_EQ(pixels16(program + "Spooler/" + f), expected) << f;

    ASSERT_TRUE(CreateJournalDatabase(program + "journal.mdb"));
    form->PerfRadBox->setEditText("MTRA Lena");
    const auto objects = importAll();
    ASSERT_EQ(objects.size(), 2u);
    for (const std::string& o : objects) {
        zfix::DataSet ds(o);
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0060), "CR");
        EXPECT_EQ(TagText(ds.ds, 0x0018, 0x0015), "HAND");
        EXPECT_EQ(TagText(ds.ds, 0x0018, 0x5101), "PA");
        EXPECT_EQ(TagText(ds.ds, 0x0018, 0x0060), "70");
        EXPECT_EQ(TagText(ds.ds, 0x0028, 0x0030), "0.10\\0.10");
        EXPECT_EQ(TagText(ds.ds, 0x0018, 0x6000), "1.800000");
        EXPECT_NE(zfix::run({"dcmdump", "+P", "0028,0101", o}).out.find("US 16"), std::string::npos);
        EXPECT_EQ(pixels16(o), expected);
        EXPECT_EQ(zfix::dciodvfyErrors(o), std::set<std::string>{}) << o;
    }
    // 12.5 mA rounds half to even; the duration is the digits of its text.
    EXPECT_EQ(sqlite(program + "journal.mdb",
                     "SELECT Organ, \"View Position\", \"Body Thickness\", \"Current mA\", KVP, Duration, Signature, "
                     "\"Dose Indicator\", Dose FROM Journal"),
              "HAND|PA|20|12|70|125|MTRA Lena|1.8|3.5\nHAND|PA|20|12|70|125|MTRA Lena|1.8|3.5\n");

    // A body thickness that is no number fails that object (and writes no row); a decimal
    // that is no number ends the scan before an object is made.
    form->ClearThumbnails();
    writeFile(stage + "dx.ini", "[Body Thickness]\r\nthick\r\n");
    ::setenv("XR_SOURCE", ii.c_str(), 1);
    QTest::mouseClick(form->OrexBtn, Qt::LeftButton);
    ASSERT_EQ(form->ImportImageCount, 1);
    log.clear();
    EXPECT_TRUE(importAll().empty());
    EXPECT_NE(std::find(log.begin(), log.end(), "Import Dialog: Caught crash in DCM Creation Function"), log.end());
    EXPECT_EQ(sqlite(program + "journal.mdb", "SELECT count(*) FROM Journal"), "2\n");
    // No object: the run says so and keeps the scan listed.
    ASSERT_FALSE(informed.empty());
    EXPECT_EQ(informed.back(), "No DICOM image was created; nothing was added to the local database.");
    EXPECT_EQ(form->ImportImageCount, 1);
    form->ClearThumbnails();
    writeFile(stage + "dx.ini", "[KVP]\r\nseventy\r\n");
    QTest::mouseClick(form->OrexBtn, Qt::LeftButton);
    ::unsetenv("XR_SOURCE");
    EXPECT_EQ(form->ImportImageCount, 0);
}

TEST_F(ImportSources, OrexSetupAcceptsOnlyExistingPlaces) {
    const std::string folder = (t / "iniFolder").string() + "/", images = (t / "images").string() + "/";
    fs::create_directories(folder);
    fs::create_directories(images);
    writeProgram(stage + "orex", "exit 0\n");
    struct Case {
        std::string ini, program, images;
        bool accepted;
        size_t messages;
    };
    for (const Case& c : {Case{folder, stage + "orex", images, true, 1},  // the INI file is still missing
                          Case{folder, stage + "none", images, false, 2}, Case{folder, stage + "orex", images + "x/", false, 2},
                          Case{stage + "orex", stage + "orex", images, false, 1}}) {
        TOrexScannerSetup setup;
        std::vector<std::string> messages;
        setup.Inform = [&](const std::string& m) { messages.push_back(m); };
        setup.Edit1->setText(QString::fromStdString(c.ini));
        setup.Edit2->setText(QString::fromStdString(c.program));
        setup.Edit3->setText(QString::fromStdString(c.images));
        setup.show();
        QTest::mouseClick(setup.Button2, Qt::LeftButton);
        EXPECT_EQ(setup.result() == QDialog::Accepted, c.accepted) << c.ini << " " << c.program << " " << c.images;
        EXPECT_EQ(messages.size(), c.messages);
        if (c.accepted) EXPECT_EQ(setup.IniFile, folder + "Digident.ini");
    }
}

// SANE's test device through the library: the page equals what scanimage scans with the same
// settings, in grey and colour.
TEST(SaneScannerLayer, TestDevicePageEqualsScanimage) {
    varkon::testing::TempDir t{"sane"};
    saneConfig(true);
    SaneScanner sane;
    ASSERT_TRUE(sane.Available());
    const auto devices = sane.Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].Name, "test:0");
    SaneProblem error;
    ASSERT_TRUE(sane.Open("test:0", error)) << SaneProblemText(error);
    EXPECT_EQ(sane.Choices("mode"), (std::vector<std::string>{"Gray", "Color"}));
    EXPECT_FALSE(sane.Resolutions().empty());
    EXPECT_FALSE(sane.SetValue("resolution", "many", error));
    EXPECT_EQ(error.Fault, SaneFault::NotANumber);
    EXPECT_EQ(SaneProblemText(error), "Not a number for resolution: many");
    EXPECT_FALSE(sane.SetValue("no-such-option", "1", error));
    EXPECT_EQ(error.Fault, SaneFault::NoOption);
    struct Case {
        const char* mode;
        const char* depth;
        QImage::Format format;
    };
    for (const Case& c : {Case{"Gray", "8", QImage::Format_Grayscale8}, Case{"Color", "8", QImage::Format_RGB888},
                          Case{"Gray", "16", QImage::Format_Grayscale8}}) {
        SCOPED_TRACE(std::string(c.mode) + c.depth);
        ASSERT_TRUE(sane.SetValue("mode", c.mode, error)) << SaneProblemText(error);
        ASSERT_TRUE(sane.SetValue("depth", c.depth, error)) << SaneProblemText(error);
        ASSERT_TRUE(sane.SetValue("resolution", "30", error)) << SaneProblemText(error);
        ASSERT_TRUE(sane.SetValue("test-picture", "Color pattern", error)) << SaneProblemText(error);
        QImage page;
        ASSERT_TRUE(sane.Acquire(page, error)) << SaneProblemText(error);
        EXPECT_EQ(page.format(), c.format);
        const std::string pnm = (t / "page.pnm").string();
        auto r = varkon::platform::runProcess({"scanimage", "-d", "test:0", "--mode", c.mode, "--depth", c.depth,
                                               "--resolution", "30", "--test-picture", "Color pattern",
                                               "--format=pnm", "-o", pnm},
                                              std::chrono::seconds(60));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        QImage theirs = pnmHighBytes(pnm);
        ASSERT_FALSE(theirs.isNull());
        theirs = theirs.convertToFormat(c.format);
        ASSERT_EQ(page.size(), theirs.size());
        // 16-bit samples give their high byte.
        for (int y = 0; y < page.height(); ++y)
            ASSERT_EQ(0, std::memcmp(page.constScanLine(y), theirs.constScanLine(y),
                                     size_t(page.width()) * (c.format == QImage::Format_RGB888 ? 3 : 1)))
                << "row " << y;
    }
}

TEST_F(ImportSources, SaneScanThroughTheDialogsBecomesAnObject) {
    // Without a device: the message, and no dialog.
    saneConfig(false);
    QTest::mouseClick(form->TwainBtn, Qt::LeftButton);
    EXPECT_EQ(informed, std::vector<std::string>{"No TWAIN interface available."});
    EXPECT_FALSE(form->TwainAvailable);

    saneConfig(true);
    informed.clear();
    // The first acquisition asks for the source; cancelling it scans nothing.
    onNextDialog([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton); },
                 "SaneSourceDialog");
    QTest::mouseClick(form->TwainBtn, Qt::LeftButton);
    EXPECT_EQ(form->TwainSourceIndex, -1);
    EXPECT_EQ(form->ImportImageCount, 0);

    std::vector<std::string> listed;
    onNextDialog(
        [&](QWidget* w) {
            auto* list = w->findChild<QListWidget*>("SourceList");
            for (int i = 0; i < list->count(); ++i) listed.push_back(list->item(i)->text().toStdString());
            list->setCurrentRow(1);
            QTest::mouseClick(w->findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
            onNextDialog(
                [](QWidget* d) {
                    auto* dialog = static_cast<TSaneDeviceDialog*>(d);
                    dialog->ModeBox->setCurrentText("Color");
                    dialog->ResolutionBox->setCurrentText("40");
                    QTest::mouseClick(dialog->ScanBtn, Qt::LeftButton);
                },
                "SaneDeviceDialog");
        },
        "SaneSourceDialog");
    QTest::mouseClick(form->TwainBtn, Qt::LeftButton);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_NE(listed[1].find("test:1"), std::string::npos);
    EXPECT_EQ(form->TwainSourceIndex, 1);
    ASSERT_EQ(form->ImportImageCount, 1) << (informed.empty() ? "" : informed[0]);
    EXPECT_TRUE(fs::exists(program + "Converter/Image1.BMP"));
    EXPECT_TRUE(form->Imp2DCMBtn->isVisible());

    // The second scan asks no more for the source; transfer modes outside 1..3 use picture.bmp.
    form->Env.TwainTransferMode = 0;
    onNextDialog([](QWidget* d) { QTest::mouseClick(d->findChild<QPushButton*>("ScanBtn"), Qt::LeftButton); },
                 "SaneDeviceDialog");
    QTest::mouseClick(form->TwainBtn, Qt::LeftButton);
    ASSERT_EQ(form->ImportImageCount, 2);
    EXPECT_TRUE(fs::exists(program + "picture.bmp"));

    const auto objects = importAll();
    ASSERT_EQ(objects.size(), 2u);
    const QImage scanned(QString::fromStdString(program + "Converter/Image1.BMP"));
    for (const std::string& o : objects) EXPECT_EQ(zfix::dciodvfyErrors(o), std::set<std::string>{}) << o;
    zfix::DataSet ds(objects[0]);
    EXPECT_EQ(TagText(ds.ds, 0x0028, 0x0011), std::to_string(scanned.width()));
    // The test device's default page is black: a picture grey throughout becomes one sample.
    const bool grey = scanned.isGrayscale();
    const QImage rgb = scanned.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    std::vector<uint8_t> expect;
    for (int y = 0; y < rgb.height(); ++y)
        expect.insert(expect.end(), rgb.constScanLine(y), rgb.constScanLine(y) + rgb.width() * (grey ? 1 : 3));
    if (expect.size() % 2) expect.push_back(0);
    EXPECT_EQ(ds.pixels(), expect);

    // A right click picks the source again; cancelling leaves none, so the next scan asks.
    onNextDialog([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton); },
                 "SaneSourceDialog");
    form->TwainBtnMouseDown();
    EXPECT_EQ(form->TwainSourceIndex, -1);
}

// The scanner's notices in the words of the shipped language file: without a device, and for a
// page that cannot be saved where it goes (a folder stands in the file's place).
TEST_F(ImportSources, ScannerNoticesComeInTheInstalledLanguage) {
    const std::string target = program + "Converter/Image1.BMP";
    struct Case {
        const char* file;
        std::string noDevice, unsaved;
    } cases[] = {
        {"EN.ini", "No TWAIN interface available.", target + " cannot be written: A folder of that name is in the way"},
        {"DE.ini", "Keine TWAIN-Schnittstelle verf\xFCgbar.", target + " kann nicht geschrieben werden: Ein Ordner dieses Namens ist im Weg"},
    };
    fs::create_directories(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        varkon::platform::IniFile language(std::string(VARKON_SOURCE_DIR "/Lang/") + c.file);
        varkon::core::TranslateComponents({form.get()}, language);
        form->TwainSourceIndex = -1;
        saneConfig(false);
        informed.clear();
        QTest::mouseClick(form->TwainBtn, Qt::LeftButton);
        EXPECT_EQ(informed, std::vector<std::string>{c.noDevice});

        saneConfig(true);
        informed.clear();
        onNextDialog(
            [](QWidget* w) {
                w->findChild<QListWidget*>("SourceList")->setCurrentRow(0);
                QTest::mouseClick(w->findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
                onNextDialog(
                    [](QWidget* d) {
                        static_cast<TSaneDeviceDialog*>(d)->ResolutionBox->setCurrentText("40");
                        QTest::mouseClick(d->findChild<QPushButton*>("ScanBtn"), Qt::LeftButton);
                    },
                    "SaneDeviceDialog");
            },
            "SaneSourceDialog");
        QTest::mouseClick(form->TwainBtn, Qt::LeftButton);
        EXPECT_EQ(informed, std::vector<std::string>{c.unsaved});
        EXPECT_EQ(form->ImportImageCount, 0);
    }
}

TEST_F(ImportSources, CaptureLibraryPicturesAreAddedAndRemoved) {
    // No library: nothing happens.
    QTest::mouseClick(form->CaptureBtn, Qt::LeftButton);
    EXPECT_EQ(form->ImportImageCount, 0);
    EXPECT_TRUE(informed.empty());
    // The stub library leaves two pictures in the folder it is given.
    fs::copy_file(CAPTURE_STUB_LIBRARY, program + "libcapture.so");
    fs::create_directories(program + "Converter");
    writeFile(program + "Converter/old.txt", "x");
    QTest::mouseClick(form->CaptureBtn, Qt::LeftButton);
    EXPECT_EQ(form->ImportImageCount, 2);
    EXPECT_FALSE(fs::exists(program + "Converter/old.txt"));
    EXPECT_FALSE(fs::exists(program + "Converter/capture1.bmp"));
    EXPECT_TRUE(form->ScrollBox1->isVisible());
    EXPECT_EQ(importAll().size(), 2u);
}

namespace {

// Every caption of a shown dialog is whole: labels, buttons and boxes are at least as wide and
// high as their text needs, list rows fit the list, and in the dialog's picture each caption
// has its text drawn inside its widget, clear of the right edge. The picture is the screen
// under X (saved when VARKON_SCREENSHOT_DIR names a folder), else the dialog's own rendering.
void expectWholeCaptions(QDialog& d, const std::string& name) {
    d.show();
    d.raise();
    d.activateWindow();
    QApplication::processEvents();
    QTest::qWait(100);
    const bool onScreen = QGuiApplication::platformName() == "xcb";
    QImage picture;
    if (onScreen) {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QPoint at = d.mapToGlobal(QPoint(0, 0));
        picture = screen.copy(QRect(at, d.size()));
        if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR"))
            screen.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    } else {
        picture = d.grab().toImage();
    }
    ASSERT_EQ(picture.size(), d.size() * picture.devicePixelRatio());
    // Dark text pixels in the widget's inner rectangle: their count and right-most column.
    auto ink = [&](QWidget* w, int inset) {
        const QRect r = QRect(w->mapTo(&d, QPoint(0, 0)), w->size()).adjusted(inset, inset, -inset, -inset);
        int count = 0, right = -1;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (picture.rect().contains(x, y) && qGray(picture.pixel(x, y)) < 110) {
                    ++count;
                    right = std::max(right, x - r.left());
                }
        return std::make_tuple(count, right, r.width());
    };
    int checked = 0;
    for (QLabel* l : d.findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty()) continue;
        SCOPED_TRACE(name + ": label " + l->text().toStdString());
        const QFontMetrics fm(l->font());
        EXPECT_LE(fm.horizontalAdvance(l->text()), l->contentsRect().width());
        EXPECT_LE(fm.height(), l->contentsRect().height());
        const auto [count, right, width] = ink(l, 0);
        EXPECT_GT(count, 5);
        EXPECT_LT(right, width - 1);
        ++checked;
    }
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (!b->isVisible()) continue;
        SCOPED_TRACE(name + ": button " + b->text().toStdString());
        EXPECT_LE(b->sizeHint().width(), b->width());
        EXPECT_LE(b->sizeHint().height(), b->height());
        const auto [count, right, width] = ink(b, 3);
        EXPECT_GE(count, 3);  // "..." is three dots
        EXPECT_LT(right, width - 2);
        ++checked;
    }
    for (QComboBox* c : d.findChildren<QComboBox*>()) {
        if (!c->isVisible()) continue;
        SCOPED_TRACE(name + ": box " + c->objectName().toStdString());
        const QFontMetrics fm(c->font());
        int longest = fm.horizontalAdvance(c->currentText());
        for (int i = 0; i < c->count(); ++i) longest = std::max(longest, fm.horizontalAdvance(c->itemText(i)));
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        EXPECT_LE(longest, field.width());
        ++checked;
    }
    for (QListWidget* list : d.findChildren<QListWidget*>()) {
        const QFontMetrics fm(list->font());
        for (int i = 0; i < list->count(); ++i) {
            SCOPED_TRACE(name + ": row " + list->item(i)->text().toStdString());
            EXPECT_LE(fm.horizontalAdvance(list->item(i)->text()) + 6, list->viewport()->width());
            EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        }
        ++checked;
    }
    EXPECT_GE(checked, 3) << name;
    d.hide();
}

}  // namespace

// The scanner dialogs as they show: the OREX set-up, the SANE source list with the test
// backend's devices, and that device's own dialog (its caption as the window title).
TEST(ScannerDialogs, CaptionsAreWholeUnderX) {
    saneConfig(true);
    TOrexScannerSetup orex;
    orex.Edit2->setText("/opt/orex/OrexInterface");
    expectWholeCaptions(orex, "orex_setup");

    SaneScanner sane;
    ASSERT_TRUE(sane.Available());
    const auto devices = sane.Devices();
    ASSERT_FALSE(devices.empty());
    TSaneSourceDialog source(devices, 1);
    expectWholeCaptions(source, "sane_source");

    SaneProblem error;
    ASSERT_TRUE(sane.Open(devices[0].Name, error)) << SaneProblemText(error);
    TSaneDeviceDialog device(sane, devices[0].Caption());
    device.StatusLabel->setText("Scanning...");
    // The test device reports a fraction of a dpi: the nearest offered resolution shows.
    EXPECT_EQ(device.ResolutionBox->currentText(), "1");
    expectWholeCaptions(device, "sane_device");
    struct Case {
        const char* current;
        std::vector<int> offered;
        int shown;
    };
    for (const Case& c : {Case{"0.000762939", {1, 50, 1200}, 1}, Case{"300", {1, 50, 300, 1200}, 300},
                          Case{"149.6", {75, 150}, 150}, Case{"2400", {75, 600}, 600}, Case{"many", {75, 600}, 75},
                          Case{"200", {}, 200}})
        EXPECT_EQ(TSaneDeviceDialog::ShownResolution(c.current, c.offered), c.shown) << c.current;
}
