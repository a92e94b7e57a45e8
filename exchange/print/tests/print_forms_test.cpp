#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QTimer>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <set>
#include <fstream>

#include "controls/widgets/node_wait_dialog.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/qt/dialogs.h"
#include "core/netjobs/net_job.h"
#include "exchange/print/print_forms.h"
#include "view/tools/mouse_tools.h"
#include "core/binding/dcm_base.h"
#include "core/header/header_class.h"
#include "core/translate/translation.h"
#include "platform/ini.h"
#include "platform/text1252.h"
#include "platform/testing/dcmprscp_peer.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/full_disc.h"
#include "platform/testing/ocr.h"
#include "platform/testing/person_names.h"
#include "platform/testing/tempdir.h"
#include "view/control/tests/label_checks.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::exchange;
using namespace varkon;
namespace fs = std::filesystem;

namespace {

class PrintManager : public ::testing::Test {
protected:
    varkon::testing::TempDir t{"print"};
    std::string program;
    TPrintSettings settings;
    std::vector<std::string> lines, questions, infos;
    std::vector<TPrinterNode> nodes;
    TPrintSource source;
    // The window's wait for a printer that has not answered yet, as the program makes it.
    std::unique_ptr<QDialog> wait;
    std::unique_ptr<TPrintPreviewForm> form;
    int jobs = 0;

    void SetUp() override {
        varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
        program = (t / "prog").string() + "/";
        fs::create_directories(program);
        // Series 0: seven images of grey levels 30, 60, .. 210; series 1: two of 250.
        source.SeriesFiles.resize(2);
        for (int i = 0; i < 9; ++i) {
            zfix::ImageSpec spec;
            spec.rows = 40, spec.columns = 40;
            const int grey = i < 7 ? 30 * (i + 1) : 250;
            std::vector<uint8_t> px(40 * 40, uint8_t(grey));
            const std::string f = (t / ("img" + std::to_string(i) + ".dcm")).string();
            EXPECT_EQ(zfix::makeImage(f, spec, px), "");
            source.SeriesFiles[i < 7 ? 0 : 1].push_back(f);
        }
        source.SeriesNumber = 0;
        source.ImageNumber = 2;
        source.WinCenter = 127.5;
        source.WinWidth = 256;
        source.StudyTabText = "Doe^Jane 20240305";
        TPrintEnvironment env;
        env.ProgramFolder = program;
        env.PdfFileName = (t / "out.pdf").string();
        env.SystemPrinters = [] { return QStringList{}; };
        env.PrinterNodes = [this] { return nodes; };
        env.CaptureViewer = [this] { return source; };
        env.LogLine = [this](const std::string& l) { lines.push_back(l); };
        env.AskYesNo = [this](const std::string& q) {
            questions.push_back(q);
            return false;
        };
        env.ShowInformation = [this](const std::string& m) { infos.push_back(m); };
        env.JobFinished = [this](varkon::core::TdcmNetClass&) { ++jobs; };
        wait.reset(varkon::controls::MakeNodeWaitDialog(nullptr));
        env.NodeWait = [this](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
            return varkon::controls::WaitForNodeAnswer(*wait, answered, awaited);
        };
        env.NodeNotAnswering = [this](const std::string& alias) {
            return varkon::platform::utf8ToCp1252(varkon::controls::NodeNotAnsweringText(*wait, alias));
        };
        form = std::make_unique<TPrintPreviewForm>(env, &settings);
    }
    void TearDown() override {
        if (form->isVisible()) form->reject();
    }
    void show(const std::string& printer, int layout, int imageSet, const char* film = "8INX10IN") {
        settings.SelectedPrinter = printer;
        settings.PrintLayoutIndex = layout;
        form->show();
        QApplication::processEvents();
        form->FormatBox->setCurrentText(film);
        QTest::mouseClick(form->ImSelect[imageSet - 1], Qt::LeftButton, {}, QPoint(5, 5));
        QApplication::processEvents();
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// Mean grey of a block of a picture.
int greyAt(const QImage& img, QRect r) {
    long sum = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) sum += qGray(img.pixel(x, y)), ++n;
    return n ? int(sum / n) : -1;
}

}  // namespace

TEST_F(PrintManager, LayoutsPagesAndSettings) {
    show("WindowsPrint: Printer Dummy", 4, 2);
    EXPECT_EQ(form->windowTitle(), "Druck Manager");
    EXPECT_EQ(form->PrinterCombo->itemText(0), "WindowsPrint: PDF");
    EXPECT_EQ(form->PrinterCombo->currentText(), "WindowsPrint: Printer Dummy");
    EXPECT_EQ(form->ImNbLabel->text(), "7 Bilder");
    EXPECT_EQ(form->PageNbLabel->text(), "2 Seiten");
    EXPECT_GE(form->ViewArray.size(), 7u + 1 + 48);
    // Page 2 shows entries 5 .. 8; the eighth is empty and on film a black empty cell.
    form->PageTrack->setValue(1);
    QApplication::processEvents();
    TPrintBMPCreationForm* c = form->PrintBMPCreationForm;
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(c->View(n)->property("Tag").toInt(), 4 + n);
    EXPECT_EQ(c->View(1)->DCMfilename().toStdString(), source.SeriesFiles[0][4]);
    EXPECT_TRUE(c->View(4)->DCMfilename().isEmpty());
    EXPECT_FALSE(c->View(4)->isVisibleTo(c));  // white paper stays empty
    EXPECT_EQ(form->ViewArray[5].ImageColumns, 40);
    // The current image alone, and the empty selection: one page each.
    QTest::mouseClick(form->ImSelect[0], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(form->ImNbLabel->text(), "Ein Bild");
    EXPECT_EQ(form->ViewArray[1].FileName.toStdString(), source.SeriesFiles[0][2]);
    EXPECT_EQ(form->ViewArray[1].WindowWidth, 256);
    QTest::mouseClick(form->ImSelect[3], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(form->PageNbLabel->text(), "Eine Seite");
    QTest::mouseClick(form->ImSelect[2], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(form->ImNbLabel->text(), "9 Bilder");
    EXPECT_EQ(form->ViewArray[8].SeriesIndex, 1);
    // Removing: single image, then a whole series.
    form->PrintBMPCreationForm->LastClicked = 2;
    QTest::mouseClick(form->BitBtn10, Qt::LeftButton);
    EXPECT_EQ(form->ImNbLabel->text(), "8 Bilder");
    EXPECT_EQ(form->ViewArray[2].FileName.toStdString(), source.SeriesFiles[0][2]);
    form->PrintBMPCreationForm->SelectionMode = 2;
    form->PrintBMPCreationForm->LastClicked = 1;
    QTest::mouseClick(form->BitBtn10, Qt::LeftButton);
    EXPECT_EQ(form->ImNbLabel->text(), "2 Bilder");
    EXPECT_EQ(form->PageTrack->maximum(), 0);
    // "3x5" is kept by closing; stored 0 or 11 show "1x1".
    QTest::mouseClick(form->LayoutSelect[8], Qt::LeftButton, {}, QPoint(5, 5));
    form->QualBox->setCurrentIndex(1);
    form->reject();
    EXPECT_EQ(settings.PrintLayoutIndex, 9);
    EXPECT_EQ(settings.OrientationIndex, 1);
    EXPECT_EQ(settings.SelectedFilmFormat, -1);
    EXPECT_EQ(settings.SelectedPrinter, "WindowsPrint: Printer Dummy");
    form->show();
    QApplication::processEvents();
    EXPECT_TRUE(form->LayoutSelect[8]->isChecked());
    form->reject();
    for (int stored : {0, 11}) {
        settings.PrintLayoutIndex = stored;
        form->show();
        QApplication::processEvents();
        EXPECT_TRUE(form->LayoutSelect[0]->isChecked());
        form->reject();
    }
    // A typed film size that cannot be read keeps the composer's size.
    form->show();
    QApplication::processEvents();
    const QRect before = c->geometry();
    form->FormatBox->setEditText("A4 please");
    form->FormatBoxChange(form->FormatBox);
    EXPECT_EQ(c->geometry(), before);
}

TEST_F(PrintManager, DummyLeavesPageBitmaps) {
    show("WindowsPrint: Printer Dummy", 4, 2, "8INX10IN");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(form->SpoolFiles.size(), 2u);
    EXPECT_EQ(form->PagesPrinted, 0);
    EXPECT_TRUE(has("[PRINT MANAGER]  >> Max print out size = 2500"));
    EXPECT_TRUE(has("[PRINT MANAGER]  >> Calculated print out dimension: 800 x 1000"));
    EXPECT_FALSE(has("[PRINT MANAGER]  >> Corrected print out dimension: 800 x 1000"));
    EXPECT_TRUE(has("[PRINT MANAGER]  >> Bitmap dimension: 800 x 1000"));
    for (int p = 0; p < 2; ++p) {
        const QImage page(QString::fromStdString(program + "Spooler/PrintOut" + std::to_string(p) + ".bmp"));
        ASSERT_EQ(page.size(), QSize(800, 1000)) << p;
        // The dummy prints like paper: the cells are 400 x 500 dark views with the images
        // centred, and the empty eighth cell of page 2 stays white paper.
        EXPECT_LT(greyAt(page, QRect(2, 2, 10, 10)), 20);
        EXPECT_NEAR(greyAt(page, QRect(190, 240, 20, 20)), p == 0 ? 30 : 150, 12);
        // Fitted to its cell by the view: the 40 x 40 image is shown well beyond its own size.
        EXPECT_NEAR(greyAt(page, QRect(120, 160, 10, 10)), p == 0 ? 30 : 150, 12);
        // Left of the top texts, which stand a readable 3.2 mm (13 pixels) tall on this page.
        EXPECT_LT(greyAt(page, QRect(150, 40, 10, 10)), 20);
        EXPECT_NEAR(greyAt(page, QRect(590, 740, 20, 20)), p == 0 ? 120 : 255, 12);
    }
    EXPECT_FALSE(form->ProcessPanel->isVisible());
    EXPECT_TRUE(form->PrintBMPCreationForm->isVisible());
    // A limit below 250 becomes 2500 and stays so.
    settings.MaxPrintBMPPixel = 100;
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(settings.MaxPrintBMPPixel, 2500);
}

// The person at the PDF printer's save dialog: takes the name it suggests with Enter, or
// cancels it; and at the printing progress, presses "Cancel" on the page asked for.
struct PdfPrintPerson {
    QTimer timer;
    std::vector<std::string> chosen;  // the whole names the dialog suggested
    std::vector<std::string> titles;  // the dialog's title each time
    bool cancelDialog = false;
    int cancelOnPage = 0;
    std::function<void()> beforeAnswer;  // what else happens while the dialog asks
    PdfPrintPerson() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->objectName() == "PdfSaveDialog") {
                    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
                    if (!name) continue;
                    if (beforeAnswer) beforeAnswer();
                    chosen.push_back((fs::path(d->directory().absolutePath().toStdString()) / name->text().toStdString()).string());
                    titles.push_back(d->windowTitle().toStdString());
                    if (cancelDialog)
                        QTest::keyClick(name, Qt::Key_Escape);
                    else
                        QTest::keyClick(name, Qt::Key_Return);
                    return;
                }
            }
        });
        timer.start(10);
    }
};

int PdfPages(const std::string& pdf) {
    auto r = zfix::run({"pdfinfo", pdf});
    const size_t at = r.out.find("Pages:");
    return r.exitCode == 0 && at != std::string::npos ? std::atoi(r.out.c_str() + at + 6) : -1;
}

// Page `page` of a PDF as pdftoppm renders it at `dpi` (grey or colour) under the name `stem`;
// a null picture when it could not be rendered.
QImage PdfPage(const std::string& pdf, int page, int dpi, bool grey, const fs::path& stem) {
    std::vector<std::string> argv = {"pdftoppm", "-f", std::to_string(page), "-l", std::to_string(page), "-r",
                                     std::to_string(dpi), "-png", "-singlefile"};
    if (grey) argv.push_back("-gray");
    argv.push_back(pdf);
    argv.push_back(stem.string());
    const auto r = zfix::run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return QImage(QString::fromStdString(stem.string() + ".png"));
}

std::string Bytes(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The PDF printer stands in for a desktop printer: one print run is one document with a page
// per page of the layout, saved under the name the person takes in the save dialog; the name
// it suggests never overwrites an earlier print.
TEST_F(PrintManager, PaperThroughPdf) {
    PdfPrintPerson person;
    settings.PaperPrintMarginSize = 10;  // 5 % of the width on each side
    show("WindowsPrint: PDF", 2, 2);  // 1x2: two images one above the other
    ASSERT_EQ(form->PrinterCombo->currentText(), "WindowsPrint: PDF");
    EXPECT_FALSE(form->FormatBox->isEnabled());
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->PagesPrinted, 4);
    ASSERT_EQ(person.chosen.size(), 1u);
    const std::string pdf = (t / "out.pdf").string();
    EXPECT_EQ(person.chosen[0], pdf);
    // The lines agree with the paper format of the PDF page and the limit of 2500.
    int W = 0, H = 0;
    ASSERT_TRUE(form->GetPaperFormat(W, H, true));
    EXPECT_EQ(W, 3000);
    EXPECT_TRUE(has("[PRINT MANAGER]  >> Calculated print out dimension: " + std::to_string(W) + " x " + std::to_string(H)));
    const int corrected = int(std::nearbyint(2500.0 * H / W));
    EXPECT_TRUE(has("[PRINT MANAGER]  >> Corrected print out dimension: 2500 x " + std::to_string(corrected)));
    EXPECT_TRUE(has("[PRINT MANAGER]  >> Bitmap dimension: 2500 x " + std::to_string(corrected)));
    EXPECT_TRUE(infos.empty());
    for (const std::string& f : form->SpoolFiles) EXPECT_FALSE(fs::exists(f));
    // One document of four pages, nothing beside it and nothing in the program folder.
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(PdfPages(pdf), 4);
    EXPECT_FALSE(fs::exists(t / "out-2.pdf"));
    for (const auto& e : fs::recursive_directory_iterator(program)) EXPECT_NE(e.path().extension(), ".pdf") << e.path();
    auto r = zfix::run({"pdftoppm", "-r", "50", "-gray", "-png", pdf, (t / "page").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto pageImage = [&](int n) {
        QImage img(QString::fromStdString((t / ("page-" + std::to_string(n) + ".png")).string()));
        if (img.isNull()) img = QImage(QString::fromStdString((t / ("page-0" + std::to_string(n) + ".png")).string()));
        return img;
    };
    // Paper is white in the margin; page n shows images 2n-1 and 2n (grey 30 each step), the
    // last page only the seventh (210) above white paper.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const QImage page = pageImage(n);
        ASSERT_FALSE(page.isNull());
        const int w = page.width(), h = page.height();
        EXPECT_NEAR(greyAt(page, QRect(w / 2 - 2, h / 4 - 2, 4, 4)), 30 * (2 * n - 1), 15);
        if (n < 4)
            EXPECT_NEAR(greyAt(page, QRect(w / 2 - 2, 3 * h / 4 - 2, 4, 4)), 30 * 2 * n, 15);
        else
            EXPECT_GT(greyAt(page, QRect(w / 2 - 2, 3 * h / 4 - 2, 4, 4)), 240);
        EXPECT_GT(greyAt(page, QRect(2, h / 4, 3, 3)), 240);
    }

    // The next print suggests a new name and leaves the first document as it was.
    const std::string first = Bytes(pdf);
    QTest::mouseClick(form->ImSelect[0], Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(person.chosen.size(), 2u);
    EXPECT_EQ(person.chosen[1], (t / "out-2.pdf").string());
    EXPECT_EQ(PdfPages(person.chosen[1]), 1);
    EXPECT_EQ(Bytes(pdf), first);

    // A cancelled save dialog prints nothing and writes nothing.
    person.cancelDialog = true;
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(person.chosen.size(), 3u);
    EXPECT_EQ(form->PagesPrinted, 0);
    EXPECT_FALSE(fs::exists(person.chosen[2]));
    EXPECT_TRUE(form->SpoolFiles.empty());
    person.cancelDialog = false;

    // The extended modes: each prints its page into a document of its own; mode 4 prints
    // nothing, leaves no document and no spool file.
    settings.WindowsPrintUseExtendedModi = true;
    for (int mode : {1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        settings.WindowsPrintMode = mode;
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        EXPECT_EQ(form->PagesPrinted, mode <= 3 ? 1 : 0);
        EXPECT_EQ(PdfPages(person.chosen.back()), mode <= 3 ? 1 : -1);
        EXPECT_FALSE(fs::exists(program + "Spooler/PrintOut0.bmp"));
    }
    EXPECT_EQ(TPrintPreviewForm::ProgressText(2, 1, 3), "Printing Page 2 - 33%");
    // The save dialog in a German installation, left with Esc.
    varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + "/Lang/DE.ini"));
    person.cancelDialog = true;
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_GE(person.titles.size(), 2u);
    EXPECT_EQ(person.titles.front(), "Save the print as PDF");
    EXPECT_EQ(person.titles.back(), "Druck als PDF speichern");
}

// A person who types the name of an earlier print into the save dialog and confirms that it is
// to be replaced, in Qt's own question.
struct PdfOverwritingPerson {
    QTimer timer;
    std::string name;
    int asked = 0;
    bool typed = false;
    explicit PdfOverwritingPerson(std::string file) : name(std::move(file)) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->button(QMessageBox::Yes)) {
                    ++asked;
                    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                    return;
                }
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->objectName() == "PdfSaveDialog") {
                    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
                    if (!edit) continue;
                    if (typed) continue;  // Return is on its way
                    typed = true;
                    edit->selectAll();
                    QTest::keyClicks(edit, QString::fromStdString(name));
                    // Pressed after this tick: the question it may bring up waits in a loop of
                    // its own, and the next tick answers it.
                    QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
                    return;
                }
            }
        });
        timer.start(10);
    }
};

// A print to PDF over an earlier print where the disc is full or the folder read-only, in an
// English and a German installation: the earlier document stays byte for byte, nothing is left
// beside it, and the person is told which file and why in the installation's language. With
// room again the same print replaces it.
TEST_F(PrintManager, APdfOverAnEarlierOneOnAFullOrReadOnlyDiscKeepsIt) {
    varkon::testing::FullDisc disc("pdfdisc", 16 * 1024);
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    const std::string folder = disc.path().string();
    const std::string pdf = folder + "/Befund.pdf";
    form->Env.PdfFileName = pdf;
    source.Selection = {source.SeriesFiles[0][0]};
    show("WindowsPrint: PDF", 1, 4);
    auto besideFiles = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
        return names;
    };
    {
        PdfOverwritingPerson person("Befund.pdf");
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    }
    ASSERT_EQ(PdfPages(pdf), 1);
    ASSERT_TRUE(infos.empty()) << infos.front();
    const std::string earlier = Bytes(pdf);

    const struct {
        const char* name;
        bool german;
        bool readOnly;
        std::string said;  // 8-bit, as the program's notices are
    } cases[] = {
        {"full, English", false, false, "The PDF file " + pdf + " cannot be written: No space left on device"},
        {"read-only, English", false, true, "The PDF file " + pdf + " cannot be written: Read-only file system"},
        {"full, German", true, false,
         "Die PDF-Datei " + pdf + " kann nicht geschrieben werden: Kein Speicherplatz mehr auf dem Datentr\xe4ger"},
        {"read-only, German", true, true,
         "Die PDF-Datei " + pdf + " kann nicht geschrieben werden: Der Datentr\xe4ger ist schreibgesch\xfctzt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.german)
            varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + "/Lang/DE.ini"));
        if (c.readOnly) ASSERT_TRUE(disc.ReadOnly(true));
        else disc.Fill();
        infos.clear();
        {
            PdfOverwritingPerson person("Befund.pdf");
            QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
            EXPECT_EQ(person.asked, 1);
        }
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0], c.said);
        EXPECT_EQ(Bytes(pdf), earlier);
        EXPECT_EQ(besideFiles(), std::vector<std::string>{"Befund.pdf"});
        if (c.readOnly) ASSERT_TRUE(disc.ReadOnly(false));
        else disc.Free();
    }

    // With room again the print replaces the earlier one, and nothing is said.
    infos.clear();
    source.Selection = {source.SeriesFiles[1][0]};
    QTest::mouseClick(form->ImSelect[3], Qt::LeftButton, {}, QPoint(5, 5));
    {
        PdfOverwritingPerson person("Befund.pdf");
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    }
    EXPECT_TRUE(infos.empty());
    EXPECT_EQ(PdfPages(pdf), 1);
    EXPECT_NE(Bytes(pdf), earlier);
    EXPECT_EQ(besideFiles(), std::vector<std::string>{"Befund.pdf"});
}

// A multi-frame object naming five frames whose pixel data holds two: the print manager counts
// and prints the two it holds, one to a page, and says once that the file holds fewer.
TEST_F(PrintManager, AShortMultiFramePrintsTheFramesItHolds) {
    PdfPrintPerson person;
    const std::string clip = (t / "clip.dcm").string();
    fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/SC_rgb_rle_2frame.dcm", clip);
    ASSERT_EQ(zfix::run({"dcmodify", "-nb", "-m", "(0028,0008)=5", clip}).exitCode, 0);
    source.SeriesFiles = {{}};
    for (int f = 1; f <= 5; ++f) source.SeriesFiles[0].push_back(clip + "#FRM" + std::to_string(f));
    source.ImageNumber = 0;
    show("WindowsPrint: PDF", 1, 2);  // 1x1, the whole series
    EXPECT_EQ(form->ImNbLabel->text(), "2 Bilder");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->PagesPrinted, 2);
    ASSERT_EQ(person.chosen.size(), 1u);
    EXPECT_EQ(PdfPages(person.chosen[0]), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[PRINT MANAGER]  >> " + clip + " holds 2 frames, fewer than it names; only those are printed."),
              1);
    // Each page is the frame's picture, not a white cell reading an error.
    auto r = zfix::run({"pdftoppm", "-r", "30", "-png", person.chosen[0], (t / "clip").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int n = 1; n <= 2; ++n) {
        QImage page(QString::fromStdString((t / ("clip-" + std::to_string(n) + ".png")).string()));
        ASSERT_FALSE(page.isNull()) << n;
        EXPECT_LT(greyAt(page, QRect(page.width() / 2 - 3, page.height() / 2 - 3, 6, 6)), 235) << n;
    }
}

// A study of images beside a key object selection and an encapsulated PDF, each in a series of
// its own (the viewer lists them as pages reading "This object holds no image"): "Current study"
// counts and prints the images only, and the log names each object left out.
TEST_F(PrintManager, ObjectsThatHoldNoImageTakeNoCell) {
    PdfPrintPerson person;
    const std::string ko = (t / "ko.dcm").string(), pdf = (t / "doc.dcm").string();
    fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm", ko);
    ASSERT_EQ(zfix::run({"dcmodify", "-nb", "-m", "(0008,0016)=1.2.840.10008.5.1.4.1.1.88.59", ko}).exitCode, 0);
    std::ofstream((t / "doc.pdf").string()) << "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                               "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
    ASSERT_EQ(zfix::run({"pdf2dcm", (t / "doc.pdf").string(), pdf}).exitCode, 0);
    source.SeriesFiles.push_back({ko});
    source.SeriesFiles.push_back({pdf});
    show("WindowsPrint: PDF", 1, 3);  // 1x1, the current study
    EXPECT_EQ(form->ImNbLabel->text(), "9 Bilder");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->PagesPrinted, 9);
    ASSERT_EQ(person.chosen.size(), 1u);
    EXPECT_EQ(PdfPages(person.chosen[0]), 9);
    for (const std::string& f : {ko, pdf})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[PRINT MANAGER]  >> " + f + " holds no image; it is not printed."), 1)
            << f;
}

// Three hundred images four to a page are one document of 75 pages; "Cancel" in the progress
// of a later run drops that run's document and keeps the earlier one.
TEST_F(PrintManager, ThreeHundredImagesAreOneDocument) {
    PdfPrintPerson person;
    source.Selection.clear();
    for (int i = 0; i < 300; ++i) source.Selection.push_back(source.SeriesFiles[0][size_t(i % 7)]);
    settings.MaxPrintBMPPixel = 400;  // small pages keep the run short; the count is what matters
    show("WindowsPrint: PDF", 4, 4);  // 2x2, the viewer's selection
    EXPECT_EQ(form->PageNbLabel->text(), "75 Seiten");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(person.chosen.size(), 1u);
    const std::string pdf = person.chosen[0];
    EXPECT_EQ(form->PagesPrinted, 75);
    EXPECT_EQ(PdfPages(pdf), 75);
    // The last page holds the images 297 .. 300: of grey 30 * (i % 7 + 1).
    const QImage last = PdfPage(pdf, 75, 30, true, t / "last");
    ASSERT_FALSE(last.isNull());
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) last.save(QString::fromLocal8Bit(dir) + "/print_pdf_page75.png");
    const int w = last.width(), h = last.height();
    const int expect[4] = {30 * (296 % 7 + 1), 30 * (297 % 7 + 1), 30 * (298 % 7 + 1), 30 * (299 % 7 + 1)};
    const QPoint centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(greyAt(last, QRect(centres[i] - QPoint(1, 1), QSize(3, 3))), expect[i], 15) << i;

    const std::string first = Bytes(pdf);
    person.cancelOnPage = 3;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (form->CurrentPage < person.cancelOnPage) return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible() && d->objectName() == "AbortDialog")
                if (auto* b = d->findChild<QPushButton*>()) QTest::mouseClick(b, Qt::LeftButton);
    });
    canceller.start(0);
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    canceller.stop();
    ASSERT_EQ(person.chosen.size(), 2u);
    EXPECT_LT(form->PagesPrinted, 75);
    EXPECT_EQ(infos, std::vector<std::string>{"Print job aborted or an error occurred."});
    EXPECT_FALSE(fs::exists(person.chosen[1]));
    EXPECT_EQ(Bytes(pdf), first);
}

// One Cancel, made while a page of a long run is being composed, stops the run before that
// page goes out: no half document is left and the person is told the job was aborted.
// As a person stops a running print: a click on the Cancel button of the shown "Printing"
// dialog. 1 when there was one to click.
static int ClickCancelInThePrintingDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible() && d->objectName() == "AbortDialog") {
            EXPECT_EQ(d->windowTitle(), "Printing");
            auto* b = d->findChild<QPushButton*>();
            if (!b) {
                ADD_FAILURE() << "the dialog has no button";
                return 0;
            }
            EXPECT_EQ(b->text(), "&Cancel");
            QTest::mouseClick(b, Qt::LeftButton);
            return 1;
        }
    return 0;
}

TEST_F(PrintManager, OneCancelWhileAPageIsComposedStopsTheRun) {
    PdfPrintPerson person;
    source.Selection.clear();
    for (int i = 0; i < 300; ++i) source.Selection.push_back(source.SeriesFiles[0][size_t(i % 7)]);
    settings.MaxPrintBMPPixel = 400;
    show("WindowsPrint: PDF", 4, 4);
    ASSERT_EQ(form->PageNbLabel->text(), "75 Seiten");
    // The log tells when page 3 is composed: the person clicks Cancel once, then.
    int clicks = 0;
    form->Env.LogLine = [&](const std::string& l) {
        lines.push_back(l);
        if (clicks > 0 || form->CurrentPage != 3 || l.find("Bitmap dimension") == std::string::npos) return;
        clicks += ClickCancelInThePrintingDialog();
    };
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(clicks, 1) << "no abort dialog was there to click";
    ASSERT_EQ(person.chosen.size(), 1u);
    EXPECT_EQ(form->PagesPrinted, 2);
    EXPECT_EQ(infos, std::vector<std::string>{"Print job aborted or an error occurred."});
    EXPECT_FALSE(fs::exists(person.chosen[0]));
    // The dialog is gone with the run.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w)) EXPECT_FALSE(d->isVisible());
}

// The program's close (the main window's, which ends the record of running work) during a run of
// 75 pages: while the PDF's name is asked nothing runs yet; while page 3 is composed the run stops
// there, leaves no document, tells nothing and stays named as cut; while the person's Cancel is
// told the run has ended, and nothing is named.
TEST_F(PrintManager, TheProgramsCloseStopsThePrintAndNamesItOnlyWhileItRuns) {
    source.Selection.clear();
    for (int i = 0; i < 300; ++i) source.Selection.push_back(source.SeriesFiles[0][size_t(i % 7)]);
    settings.MaxPrintBMPPixel = 400;
    show("WindowsPrint: PDF", 4, 4);
    ASSERT_EQ(form->PageNbLabel->text(), "75 Seiten");
    const std::string journal = (t / "RunningJobs.txt").string();
    struct Reset {
        ~Reset() { varkon::core::SetJobJournal({}); }
    } reset;
    enum When { AskingTheName, ComposingPage3, TellingTheCancel };
    for (When when : {AskingTheName, ComposingPage3, TellingTheCancel}) {
        SCOPED_TRACE(when == AskingTheName ? "asking the name" : when == ComposingPage3 ? "composing page 3" : "telling the cancel");
        varkon::core::SetJobJournal({journal, {}, {}, {}, {}});
        infos.clear();
        bool closed = false;
        std::string recorded;
        auto close = [&] {
            if (closed) return;
            closed = true;
            recorded = Bytes(journal);
            varkon::core::CloseJobJournal();
        };
        PdfPrintPerson person;
        if (when == AskingTheName) person.beforeAnswer = close;
        int clicks = 0;
        form->Env.LogLine = [&](const std::string& l) {
            if (when == AskingTheName || form->CurrentPage != 3 || l.find("Bitmap dimension") == std::string::npos) return;
            if (when == ComposingPage3) close();
            else if (clicks == 0) clicks += ClickCancelInThePrintingDialog();
        };
        form->Env.ShowInformation = [&](const std::string& m) {
            infos.push_back(m);
            if (when == TellingTheCancel) close();
        };
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        ASSERT_TRUE(closed);
        ASSERT_EQ(person.chosen.size(), 1u);
        const std::vector<std::string> named = varkon::core::TakeCutJobs(journal);
        if (when == ComposingPage3) {
            EXPECT_EQ(form->PagesPrinted, 2) << "the run went on after the close";
            EXPECT_TRUE(infos.empty()) << infos.front();
            EXPECT_FALSE(fs::exists(person.chosen[0]));
            ASSERT_EQ(named.size(), 1u);
            EXPECT_EQ(named[0].rfind("print to WindowsPrint: PDF, started ", 0), 0u) << named[0];
        } else {
            EXPECT_EQ(recorded.find("print to"), std::string::npos) << recorded;
            EXPECT_EQ(named, std::vector<std::string>{});
        }
        if (when == TellingTheCancel) EXPECT_EQ(infos, std::vector<std::string>{"Print job aborted or an error occurred."});
    }
}

// A distance drawn by hand on the viewer's image is printed with the image: in the page the
// preview composes and on the PDF page, at the line's row and columns.
TEST_F(PrintManager, ADistanceDrawnByHandIsPrinted) {
    PdfPrintPerson person;
    // The person draws a distance on the image of grey 90 (the viewer's current image).
    view::TdView viewer;
    viewer.resize(400, 400);
    viewer.setDCMbestFitZoom(false);
    viewer.setDCMzoomPct(100);
    view::tools::TMouseTools* tools = view::tools::AttachMouseTools(&viewer);
    viewer.setDCMfilename(QString::fromStdString(source.SeriesFiles[0][2]));
    ASSERT_TRUE(viewer.ImageLoaded());
    tools->SelectTool(5);
    QTest::mousePress(viewer.Image, Qt::LeftButton, {}, QPoint(5, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(35, 20), viewer.Image->mapToGlobal(QPointF(35, 20)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewer.Image, &move);
    QTest::mouseRelease(viewer.Image, Qt::LeftButton, {}, QPoint(35, 20));
    ASSERT_EQ(viewer.MsmtList.size(), 1u);
    ASSERT_TRUE(viewer.MsmtList.back().endsWith("\\5\\20\\35\\20")) << viewer.MsmtList.back().toStdString();
    for (const QString& l : viewer.MsmtList) source.Measurements.push_back(l);

    show("WindowsPrint: PDF", 1, 1);  // one image a page: the current image
    // Yellow, or yellow blended into the grey by the page's scaling.
    auto yellow = [](QColor c) {
        return c.red() - c.blue() > 40 && c.green() - c.blue() > 40 && std::abs(c.red() - c.green()) < 40;
    };
    // Where the image lies in a picture (its grey 90 against white paper and black cell), and
    // the yellow pixels on its row 20 and on its row 10 (none there).
    struct Found {
        QRect image;
        int onLine = 0, offLine = 0;
    };
    auto find = [&](const QImage& pic) {
        Found f;
        // The rows and columns that hold a run of the image's grey (corner texts hold none).
        std::vector<int> rows(size_t(pic.height()), 0), cols(size_t(pic.width()), 0);
        for (int y = 0; y < pic.height(); ++y)
            for (int x = 0; x < pic.width(); ++x) {
                const QColor c = pic.pixelColor(x, y);
                if (std::abs(c.red() - 90) < 12 && std::abs(c.blue() - 90) < 12) ++rows[size_t(y)], ++cols[size_t(x)];
            }
        // Long runs only: the corner texts' smoothed edges hold a few pixels of that grey too.
        const int runs = std::max(20, std::min(pic.width(), pic.height()) / 8);
        for (int y = 0; y < pic.height(); ++y)
            if (rows[size_t(y)] >= runs) f.image |= QRect(f.image.isEmpty() ? 0 : f.image.left(), y, 1, 1);
        int left = -1, right = -1;
        for (int x = 0; x < pic.width(); ++x)
            if (cols[size_t(x)] >= runs) right = x, left = left < 0 ? x : left;
        if (f.image.isEmpty() || left < 0) return Found{};
        f.image = QRect(QPoint(left, f.image.top()), QPoint(right, f.image.bottom()));
        auto row = [&](int imageRow) {
            // The line runs along the top edge of its pixel row, whatever the zoom.
            const int y0 = f.image.top() + int(imageRow * f.image.height() / 40.0) - 2;
            const int y1 = f.image.top() + int((imageRow + 1) * f.image.height() / 40.0);
            int best = 0;
            for (int yy = y0; yy <= y1; ++yy) {
                int n = 0;
                for (int x = f.image.left() + f.image.width() * 8 / 40; x < f.image.left() + f.image.width() * 32 / 40; ++x)
                    n += yellow(pic.pixelColor(x, yy));
                best = std::max(best, n);
            }
            return best;
        };
        f.onLine = row(20);
        f.offLine = row(10);
        return f;
    };
    // The preview: the page the composer shows.
    const Found preview = find(form->PrintBMPCreationForm->PageImage());
    ASSERT_FALSE(preview.image.isEmpty());
    EXPECT_GT(preview.onLine, preview.image.width() * 24 / 40 * 9 / 10);
    EXPECT_EQ(preview.offLine, 0);

    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(person.chosen.size(), 1u);
    EXPECT_EQ(form->PagesPrinted, 1);
    const QImage page = PdfPage(person.chosen[0], 1, 100, false, t / "m");
    ASSERT_FALSE(page.isNull());
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) page.save(QString::fromLocal8Bit(dir) + "/print_distance.png");
    const Found paper = find(page);
    ASSERT_FALSE(paper.image.isEmpty());
    EXPECT_GT(paper.onLine, paper.image.width() * 24 / 40 * 9 / 10);
    EXPECT_EQ(paper.offLine, 0);
}

TEST_F(PrintManager, FilmsOnTheDicomPrinter) {
    varkon::testing::DcmPrintPeer peer;
    ASSERT_TRUE(peer.running());
    nodes.push_back({"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "600 dpi", "bilinear", "black"});
    source.Selection = {source.SeriesFiles[0][0], source.SeriesFiles[0][1], source.SeriesFiles[0][2]};
    show("Film", 1, 4, "14INX17IN");
    EXPECT_EQ(form->PageNbLabel->text(), "3 Seiten");
    // On film an empty cell is a black empty view.
    QTest::mouseClick(form->LayoutSelect[3], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(form->PrintBMPCreationForm->View(4)->isVisibleTo(form->PrintBMPCreationForm));
    EXPECT_TRUE(form->PrintBMPCreationForm->View(4)->DCMfilename().isEmpty());
    QTest::mouseClick(form->LayoutSelect[0], Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->PagesPrinted, 3);
    EXPECT_EQ(jobs, 3);
    EXPECT_TRUE(questions.empty());
    for (const std::string& f : form->SpoolFiles) EXPECT_FALSE(fs::exists(f));  // deleted after the print
    const std::string out = peer.output();
    for (const char* text : {"STANDARD\\1,1", "PORTRAIT", "14INX17IN", "BILINEAR", "BLACK", "BLUE FILM"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    // Three films, each a stored image of 2500 x 3036.
    int images = 0;
    for (const auto& e : fs::recursive_directory_iterator(peer.database())) {
        if (!e.is_regular_file()) continue;
        auto dump = zfix::run({"dcmdump", "+P", "0028,0010", "+P", "0028,0011", "+P", "0008,0016", e.path().string()});
        if (dump.out.find("HardcopyGrayscaleImageStorage") == std::string::npos) continue;
        ++images;
        EXPECT_NE(dump.out.find("US 3036"), std::string::npos) << dump.out;
        EXPECT_NE(dump.out.find("US 2500"), std::string::npos) << dump.out;
    }
    EXPECT_EQ(images, 3);
    // A film size the printer does not have: the retry question per page, No leaves no file.
    form->FormatBox->setCurrentText("10INX12IN");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->PagesPrinted, 0);
    EXPECT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0], "The printer Film did not take the film: it refuses one of its values (magnification BILINEAR, "
                            "border density BLACK, film size 10INX12IN, orientation PORTRAIT). The printer's answer: DIMSE "
                            "status 0106H, a value it does not take. Print it again?");
    for (const std::string& f : form->SpoolFiles) EXPECT_FALSE(fs::exists(f));
}

// Every magnification, border density and film size a printer row can hold goes out as its
// value, and the printer's stored print objects keep it; rows written by earlier releases with
// the lists' shown texts ("BILINIAR", "Black", lower case) go out by their value too.
TEST_F(PrintManager, EveryPrinterChoiceReachesThePrinterAsItsValue) {
    varkon::testing::DcmPrintPeer peer({"REPLICATE\\BILINEAR\\BICUBIC\\CUBIC\\NONE",
                                        "8INX10IN\\8.5INX11IN\\10INX12IN\\10INX14IN\\11INX14IN\\14INX14IN\\14INX17IN"});
    ASSERT_TRUE(peer.running());
    struct Case {
        const char *magnificationCell, *densityCell, *film, *magnification, *density;
    };
    const Case cases[] = {
        {"REPLICATE", "150", "8INX10IN", "REPLICATE", "150"},   {"BILINEAR", "20", "8.5INX11IN", "BILINEAR", "20"},
        {"BICUBIC", "BLACK", "10INX12IN", "BICUBIC", "BLACK"},  {"CUBIC", "WHITE", "10INX14IN", "CUBIC", "WHITE"},
        {"NONE", "150", "11INX14IN", "NONE", "150"},            {"BILINIAR", "Black", "14INX14IN", "BILINEAR", "BLACK"},
        {"bilinear", "White", "14INX17IN", "BILINEAR", "WHITE"},
    };
    source.Selection = {source.SeriesFiles[0][0]};
    std::set<fs::path> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.magnificationCell) + " " + c.densityCell + " " + c.film);
        nodes = {{"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "100 dpi", c.magnificationCell, c.densityCell}};
        show("Film", 1, 4, c.film);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        EXPECT_EQ(form->PagesPrinted, 1);
        EXPECT_TRUE(questions.empty()) << questions.front();
        questions.clear();
        form->reject();
        // The stored print object of this film: what the printer took.
        std::string stored;
        for (const auto& e : fs::recursive_directory_iterator(peer.database())) {
            if (!e.is_regular_file() || !seen.insert(e.path()).second) continue;
            auto dump = zfix::run({"dcmdump", "+P", "0008,0016", "+P", "2010,0060", "+P", "2010,0100", "+P", "2010,0050",
                                   e.path().string()});
            if (dump.out.find("StoredPrintStorage") != std::string::npos) stored += dump.out;
        }
        ASSERT_FALSE(stored.empty());
        EXPECT_NE(stored.find("(2010,0060) CS [" + std::string(c.magnification) + "]"), std::string::npos) << stored;
        EXPECT_NE(stored.find("(2010,0100) CS [" + std::string(c.density) + "]"), std::string::npos) << stored;
        EXPECT_NE(stored.find("(2010,0050) CS [" + std::string(c.film) + "]"), std::string::npos) << stored;
    }
    EXPECT_NE(peer.output().find("BLUE FILM"), std::string::npos) << "the medium the film session asks for";
}

// A printer that takes the association but refuses a value of the film is named as refusing
// it, with the values sent, in the installation's language; not as a failed connection.
TEST_F(PrintManager, APrinterThatRefusesAValueIsNamedAsRefusingIt) {
    varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + "/Lang/DE.ini"));
    varkon::testing::DcmPrintPeer peer;  // takes no BICUBIC and no 10INX12IN
    ASSERT_TRUE(peer.running());
    source.Selection = {source.SeriesFiles[0][0]};
    nodes = {{"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "100 dpi", "BICUBIC", "BLACK"}};
    show("Film", 1, 4, "14INX17IN");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->PagesPrinted, 0);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(QString::fromStdString(varkon::platform::cp1252ToUtf8(questions[0])),
              "Der Drucker Film hat den Film nicht angenommen: Er lehnt einen seiner Werte ab (Vergrößerung BICUBIC, "
              "Randdichte BLACK, Filmgröße 14INX17IN, Ausrichtung PORTRAIT). Die Antwort des Druckers: DIMSE-Status "
              "0106H, ein Wert, den er nicht annimmt. Erneut drucken?");
    // An answer that names the attribute it refuses (dcmprscp names none) is said with the
    // setting and its value; a language file of an earlier release, without a place for the
    // answer, gets it after its question.
    varkon::zondra::DimseAnswer named;
    named.Answered = true;
    named.Status = 0x0106;
    named.Attributes = {0x20100050u};
    varkon::core::TPrintConfig config{"STANDARD\\1,1", "PORTRAIT", "BICUBIC", "14INX17IN", "BLACK"};
    EXPECT_EQ(QString::fromStdString(varkon::platform::cp1252ToUtf8(varkon::exchange::RefusedFilmText(form->MessageLines(), "Film", config, named))),
              "Der Drucker Film hat den Film nicht angenommen: Er lehnt einen seiner Werte ab (Vergrößerung BICUBIC, "
              "Randdichte BLACK, Filmgröße 14INX17IN, Ausrichtung PORTRAIT). Die Antwort des Druckers: DIMSE-Status "
              "0106H, er lehnt Filmgröße 14INX17IN ab. Erneut drucken?");
    std::vector<std::string> earlier = form->MessageLines();
    earlier[varkon::exchange::TPrintPreviewForm::kRefusedQuestion] = "Der Drucker %s hat den Film nicht angenommen.";
    EXPECT_EQ(varkon::exchange::RefusedFilmText(earlier, "Film", config, named),
              "Der Drucker Film hat den Film nicht angenommen. Die Antwort des Druckers: DIMSE-Status 0106H, er lehnt "
              "Filmgr\xF6\xDF" "e 14INX17IN ab.");
    // A printer that is not there: the connection is blamed.
    questions.clear();
    form->reject();
    nodes = {{"Film", "PRINTSCP", "127.0.0.1", std::to_string(varkon::testing::freePort()), "100 dpi", "BILINEAR", "BLACK"}};
    show("Film", 1, 4, "14INX17IN");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(QString::fromStdString(varkon::platform::cp1252ToUtf8(questions[0])),
              "Verbindung zum Drucker fehlgeschlagen, erneut versuchen?");
}

// A German installation: the person picks "Querformat" in the orientation list with the keys and
// prints on the DICOM printer. The printer gets landscape film and a box wider than high, as
// the preview shows; a film size the printer lacks brings the retry question in German.
TEST_F(PrintManager, LandscapeChosenInGermanReachesThePrinterAsLandscape) {
    varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + "/Lang/DE.ini"));
    varkon::testing::DcmPrintPeer peer;
    ASSERT_TRUE(peer.running());
    nodes.push_back({"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "600 dpi", "bilinear", "black"});
    source.Selection = {source.SeriesFiles[0][0]};
    show("Film", 1, 4, "14INX17IN");
    ASSERT_EQ(form->QualBox->itemText(0), "Hochformat");
    ASSERT_EQ(form->QualBox->itemText(1), "Querformat");
    form->QualBox->setFocus();
    while (form->QualBox->currentText() != "Querformat" && form->QualBox->currentIndex() < form->QualBox->count() - 1)
        QTest::keyClick(form->QualBox, Qt::Key_Down);
    ASSERT_EQ(form->QualBox->currentText(), "Querformat");
    EXPECT_TRUE(form->Landscape);
    // The progress window the person sees while the film goes out, read as it is shown.
    QString title, button;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible() && d->objectName() == "AbortDialog") {
                title = d->windowTitle();
                if (auto* b = d->findChild<QPushButton*>()) button = b->text();
            }
    });
    reader.start(0);
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    reader.stop();
    EXPECT_EQ(title, "Drucken");
    EXPECT_EQ(button, "&Abbrechen");
    ASSERT_EQ(form->PagesPrinted, 1);
    const std::string out = peer.output();
    EXPECT_NE(out.find("LANDSCAPE"), std::string::npos) << out;
    EXPECT_EQ(out.find("PORTRAIT"), std::string::npos);
    int images = 0;
    for (const auto& e : fs::recursive_directory_iterator(peer.database())) {
        if (!e.is_regular_file()) continue;
        auto dump = zfix::run({"dcmdump", "+P", "0028,0010", "+P", "0028,0011", "+P", "0008,0016", e.path().string()});
        if (dump.out.find("HardcopyGrayscaleImageStorage") == std::string::npos) continue;
        ++images;
        // Upright this film is 2500 wide and 3036 high; lying, 2500 wide and 2500 * 14 / 17 high.
        EXPECT_NE(dump.out.find("(0028,0010) US 2059"), std::string::npos) << dump.out;
        EXPECT_NE(dump.out.find("(0028,0011) US 2500"), std::string::npos) << dump.out;
    }
    EXPECT_EQ(images, 1);
    form->FormatBox->setCurrentText("10INX12IN");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(QString::fromStdString(varkon::platform::cp1252ToUtf8(questions[0])),
              "Der Drucker Film hat den Film nicht angenommen: Er lehnt einen seiner Werte ab (Vergrößerung BILINEAR, "
              "Randdichte BLACK, Filmgröße 10INX12IN, Ausrichtung LANDSCAPE). Die Antwort des Druckers: DIMSE-Status "
              "0106H, ein Wert, den er nicht annimmt. Erneut drucken?");
}

// A Cancel clicked while the first film goes to the printer stops the run before the second:
// one film reaches the printer, no spooled film is left behind and the person is told.
TEST_F(PrintManager, OneCancelDuringAFilmJobStopsAtTheNextFilm) {
    varkon::testing::DcmPrintPeer peer;
    ASSERT_TRUE(peer.running());
    nodes.push_back({"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "600 dpi", "bilinear", "black"});
    source.Selection = {source.SeriesFiles[0][0], source.SeriesFiles[0][1], source.SeriesFiles[0][2]};
    show("Film", 1, 4, "14INX17IN");
    ASSERT_EQ(form->PageNbLabel->text(), "3 Seiten");
    int clicks = 0;
    form->Env.JobFinished = [&](varkon::core::TdcmNetClass&) {
        ++jobs;
        if (clicks > 0) return;
        clicks += ClickCancelInThePrintingDialog();
    };
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(clicks, 1) << "no abort dialog was there to click";
    EXPECT_EQ(form->PagesPrinted, 1);
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(infos, std::vector<std::string>{"Print job aborted or an error occurred."});
    for (const std::string& f : form->SpoolFiles) EXPECT_FALSE(fs::exists(f));
    int images = 0;
    for (const auto& e : fs::recursive_directory_iterator(peer.database()))
        if (e.is_regular_file() &&
            zfix::run({"dcmdump", "+P", "0008,0016", e.path().string()}).out.find("HardcopyGrayscaleImageStorage") != std::string::npos)
            ++images;
    EXPECT_EQ(images, 1);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w)) EXPECT_FALSE(d->isVisible());
}

// Hardcopy images the printer has stored, one for each film it printed.
static int FilmsStored(const varkon::testing::DcmPrintPeer& peer) {
    int films = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(peer.database(), ec))
        if (e.is_regular_file() &&
            zfix::run({"dcmdump", "+P", "0008,0016", e.path().string()}).out.find("HardcopyGrayscaleImageStorage") != std::string::npos)
            ++films;
    return films;
}

// A DICOM printer that takes the connection and answers nothing (its server held): the person
// presses Print, sees which printer is awaited, leaves the wait with Esc and is told in the
// installation's language that the printer is not answering. The window answers at once, and
// the printer, once let go, has no film of the print that was left; then it prints again.
TEST_F(PrintManager, APrintToAPrinterThatDoesNotAnswerCanBeLeft) {
    struct Case {
        const char* language;
        QString title, waiting, told;
    };
    // The wait's title names no search: a printer is awaited.
    const Case cases[] = {
        {"EN", "Waiting", QString::fromUtf8("Waiting for the answer of Röntgen ..."),
         QString::fromUtf8("Röntgen is not answering.")},
        {"DE", "Warten", QString::fromUtf8("Warte auf die Antwort von Röntgen ..."),
         QString::fromUtf8("Röntgen antwortet nicht.")},
    };
    varkon::core::InstallQtDialogHooks();
    form->Env.ShowInformation = [](const std::string& text) { varkon::core::ShowInformation(text); };
    source.Selection = {source.SeriesFiles[0][0], source.SeriesFiles[0][1], source.SeriesFiles[0][2]};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        varkon::core::TranslateComponents(
            {form.get(), wait.get()},
            varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + "/Lang/" + c.language + ".ini"));
        varkon::testing::DcmPrintPeer peer;
        ASSERT_TRUE(peer.running());
        nodes.assign(1, {varkon::platform::utf8ToCp1252("Röntgen"), "PRINTSCP", "127.0.0.1", std::to_string(peer.port()),
                         "600 dpi", "bilinear", "black"});
        show(varkon::platform::utf8ToCp1252("Röntgen"), 1, 4, "14INX17IN");
        QTest::mouseClick(form->LayoutSelect[0], Qt::LeftButton, {}, QPoint(5, 5));
        const QString threePages = form->PageNbLabel->text();
        peer.hold(true);
        // The person: reads the wait, presses Esc in it, reads the message and closes it.
        QString waitShown, waitTitle, told;
        int waits = 0;
        bool leave = true;
        QTimer person;
        QObject::connect(&person, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                if (w->objectName() == "SearchWaitDialog" && leave) {
                    ++waits;
                    waitShown = w->findChild<QLabel*>("WaitLine")->text();
                    waitTitle = w->windowTitle();
                    QTest::keyClick(w, Qt::Key_Escape);
                } else if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "Information") {
                    told = box->text();
                    box->accept();
                }
            }
        });
        person.start(50);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        person.stop();
        EXPECT_EQ(waits, 1);
        EXPECT_EQ(waitShown, c.waiting);
        EXPECT_EQ(waitTitle, c.title);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(form->PagesPrinted, 0);
        EXPECT_EQ(jobs, 0);
        // The window answers: another layout, another page count, at once.
        QTest::mouseClick(form->LayoutSelect[3], Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_NE(form->PageNbLabel->text(), threePages);
        // Let go, the printer answers the request left behind, and no film comes of it.
        peer.hold(false);
        for (int i = 0; i < 100 && peer.output().find("Association Release") == std::string::npos; ++i)
            QTest::qWait(100);
        EXPECT_NE(peer.output().find("Association Release"), std::string::npos) << peer.output();
        EXPECT_EQ(FilmsStored(peer), 0);
        // Answering again, the printer takes the next print as before.
        told.clear();
        leave = false;
        person.start(50);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        person.stop();
        EXPECT_EQ(told, "");
        EXPECT_EQ(form->PagesPrinted, 1);
        EXPECT_EQ(FilmsStored(peer), 1);
        jobs = 0;
        form->reject();
    }
}

// A print of 17 films to a printer held from the start: the person waits 7 s in the wait, which no
// other window of the print covers meanwhile (no "Printing" dialog stands over it), then clicks its
// Cancel: the wait is gone within 3 s, and the printer, once let go, gets no film of that print.
TEST_F(PrintManager, AWaitLeftLateIsNotCoveredAndSendsNoFilm) {
    varkon::core::InstallQtDialogHooks();
    form->Env.ShowInformation = [](const std::string& text) { varkon::core::ShowInformation(text); };
    varkon::testing::DcmPrintPeer peer;
    ASSERT_TRUE(peer.running());
    nodes.push_back({"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "600 dpi", "bilinear", "black"});
    source.Selection.clear();
    for (int i = 0; i < 17; ++i) source.Selection.push_back(source.SeriesFiles[0][size_t(i % 7)]);
    show("Film", 1, 4, "14INX17IN");
    peer.hold(true);
    QElapsedTimer sinceWait, sinceClick;
    bool covered = false, clicked = false;
    qint64 goneAfter = -1;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        QWidget* wait = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (w->objectName() == "SearchWaitDialog") wait = w;
            else if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "Information") box->accept();
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (wait && w->isVisible() && qobject_cast<QProgressDialog*>(w)) covered = true;
        if (wait && !sinceWait.isValid()) sinceWait.start();
        if (wait && !clicked && sinceWait.elapsed() >= 7000) {
            clicked = true;
            sinceClick.start();
            QTest::mouseClick(wait->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        }
        if (clicked && !wait && goneAfter < 0) goneAfter = sinceClick.elapsed();
    });
    person.start(50);
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    for (int i = 0; i < 100 && goneAfter < 0; ++i) QTest::qWait(50);
    person.stop();
    ASSERT_TRUE(clicked) << "the wait did not show";
    EXPECT_FALSE(covered) << "a progress dialog of the print stood over the wait";
    EXPECT_GE(goneAfter, 0) << "the wait's Cancel did not close it";
    EXPECT_LT(goneAfter, 3000);
    EXPECT_EQ(form->PagesPrinted, 0);
    peer.hold(false);
    for (int i = 0; i < 100 && peer.output().find("Association Release") == std::string::npos; ++i) QTest::qWait(100);
    QTest::qWait(500);
    EXPECT_EQ(FilmsStored(peer), 0);
}

// A printer that stops answering after the first film: the window answers while the second film
// waits, and the "Printing" dialog's Cancel ends the run there.
TEST_F(PrintManager, APrinterThatStopsAnsweringDuringTheRunCanBeCancelled) {
    varkon::testing::DcmPrintPeer peer;
    ASSERT_TRUE(peer.running());
    nodes.push_back({"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "600 dpi", "bilinear", "black"});
    source.Selection = {source.SeriesFiles[0][0], source.SeriesFiles[0][1], source.SeriesFiles[0][2]};
    show("Film", 1, 4, "14INX17IN");
    const QString threePages = form->PageNbLabel->text();
    QElapsedTimer held;
    form->Env.JobFinished = [&](varkon::core::TdcmNetClass&) {
        if (++jobs == 1) {
            peer.hold(true);
            held.start();
        }
    };
    int clicks = 0;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        if (clicks == 0 && held.isValid() && held.elapsed() > 1000) clicks += ClickCancelInThePrintingDialog();
    });
    person.start(50);
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    person.stop();
    ASSERT_EQ(clicks, 1) << "no abort dialog was there to click";
    EXPECT_EQ(form->PagesPrinted, 1);
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(infos, std::vector<std::string>{"Print job aborted or an error occurred."});
    QTest::mouseClick(form->LayoutSelect[3], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_NE(form->PageNbLabel->text(), threePages);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w)) EXPECT_FALSE(d->isVisible());
    peer.hold(false);
}

TEST_F(PrintManager, ThePageAsItShows) {
    form->resize(1100, 800);
    show("WindowsPrint: Printer Dummy", 4, 2);
    QApplication::processEvents();
    const QImage shot = form->grab().toImage();
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) shot.save(QString::fromLocal8Bit(dir) + "/print_manager.png");
    // The four cells of page 1 show the grey levels 30, 60, 90 and 120 at their centres.
    TPrintBMPCreationForm* c = form->PrintBMPCreationForm;
    for (int n = 1; n <= 4; ++n) {
        view::TdView* v = c->View(n);
        ASSERT_TRUE(v->isVisible());
        const QPoint centre = v->mapTo(form.get(), v->rect().center());
        EXPECT_NEAR(greyAt(shot, QRect(centre - QPoint(2, 2), QSize(4, 4))), 30 * n, 15) << n;
    }
    EXPECT_EQ(c->geometry().top() >= 0, true);
}

// On a screen smaller than the form's design size (the test platform's 800 x 800 here, the
// workstation's smallest 1000 x 740 in use) the form opens cut to the screen, and the options and
// the print button lie whole inside it, where a person can click them.
TEST_F(PrintManager, FitsAScreenSmallerThanItsDesignSize) {
    const QRect screen = form->screen()->availableGeometry();
    ASSERT_LT(screen.width(), 1100);
    show("WindowsPrint: Printer Dummy", 1, 1);
    EXPECT_TRUE(screen.contains(form->frameGeometry()))
        << form->frameGeometry().x() << "," << form->frameGeometry().y() << " " << form->frameGeometry().width() << "x"
        << form->frameGeometry().height() << " on " << screen.width() << "x" << screen.height();
    for (QWidget* w : std::initializer_list<QWidget*>{form->BitBtn1, form->Button2, form->ShowStudyInf,
                                                      form->LayoutSelect[9], form->PrinterCombo}) {
        ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
        const QRect at(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(form->rect().contains(at)) << w->objectName().toStdString();
    }
    // The print button at its place prints (the dummy printer leaves the page's bitmap).
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->SpoolFiles.size(), 1u);
}

// The page header shows the study line and the title with their accents, and a DICOM printer
// whose alias has one is listed, chosen and remembered under that alias.
TEST_F(PrintManager, AccentedStudyLineTitleAndPrinterAlias) {
    settings.ShowPageHeader = true;
    settings.PageTitle = "Klinik Sch\xF6neberg";
    source.StudyTabText = "M\xC3\xBCller, J\xC3\xBCrgen 05.03.2024";
    nodes = {TPrinterNode{"Film Dr\xFC" "cker", "PRINTSCP", "127.0.0.1", "104", "", "", ""}};
    form->resize(1100, 800);
    show("Film Dr\xFC" "cker", 1, 1);
    EXPECT_EQ(form->PrinterCombo->currentText(), QString::fromUtf8("Film Dr\xC3\xBC" "cker"));
    ASSERT_TRUE(form->ShowStudyInf->isChecked());
    TPrintBMPCreationForm* c = form->PrintBMPCreationForm;
    EXPECT_EQ(c->StudyHeaderLabel->text(), QString::fromUtf8("M\xC3\xBCller, J\xC3\xBCrgen 05.03.2024"));
    EXPECT_EQ(c->PageHeaderLabel->text(), QString::fromUtf8("Klinik Sch\xC3\xB6neberg"));
    form->reject();
    EXPECT_EQ(settings.SelectedPrinter, "Film Dr\xFC" "cker");
}

// Names of every set the workstation meets, from objects as DCMTK writes them, read as the index
// reads them and printed: the study line shows each letter the 8-bit code page holds and "?" for
// those it lacks (never the bytes of one set read as another), and the printed page carries that
// line as it shows.
TEST_F(PrintManager, NamesOfEveryCharacterSetOnTheStudyLineAndThePrintedPage) {
    const auto& rows = varkon::testing::kPersonNames;
    PdfPrintPerson person;
    settings.ShowPageHeader = true;
    settings.PageTitle = "Klinik Sch\xF6neberg";
    varkon::core::THeaderClass header;
    std::vector<QImage> headers;  // the header strip of each printed page
    int k = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.listedUtf8);
        const std::string file = (t / ("name" + std::to_string(++k) + ".dcm")).string();
        ASSERT_EQ(fs::copy_file(source.SeriesFiles[0][0], file), true);
        auto r = zfix::run({"dcmodify", "-nb", "-i", std::string("(0008,0005)=") + row.charset, "-i", "(0010,0010)=" + row.stored,
                            "-i", "(0008,0060)=OT", file});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The file as the workstation reads it, its name as the browser lists it, and the line
        // the viewer's tab gives the print.
        varkon::core::TStudyInfo study;
        ASSERT_TRUE(header.ReadFileHeader(file, study, true));
        study.PatientName = varkon::core::THeaderClass::FormatPersonName(study.PatientName);
        source.SeriesFiles = {{file}};
        source.SeriesNumber = 0, source.ImageNumber = 0;
        source.StudyTabText = varkon::platform::cp1252ToUtf8(study.PatientName) + ": OT";
        form->setVisible(false);
        show("WindowsPrint: PDF", 1, 1);
        ASSERT_TRUE(form->ShowStudyInf->isChecked());
        TPrintBMPCreationForm* c = form->PrintBMPCreationForm;
        EXPECT_EQ(c->StudyHeaderLabel->text().toStdString(), row.listedUtf8 + ": OT");
        EXPECT_EQ(c->PageHeaderLabel->text().toStdString(), "Klinik Sch\xC3\xB6neberg");
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        ASSERT_EQ(form->PagesPrinted, 1);
        ASSERT_EQ(person.chosen.size(), size_t(k));
        const QImage page = PdfPage(person.chosen.back(), 1, 100, true, t / ("page" + std::to_string(k)));
        ASSERT_FALSE(page.isNull());
        if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR"))
            page.save(QString::fromLocal8Bit(dir) + "/print_name" + QString::number(k) + ".png");
        // The paper above the image: the title and the study line, drawn in black.
        const QImage strip = page.copy(0, 0, page.width(), page.height() / 10);
        int ink = 0;
        for (int y = 0; y < strip.height(); ++y)
            for (int x = 0; x < strip.width(); ++x) ink += qGray(strip.pixel(x, y)) < 100;
        EXPECT_GT(ink, 200);
        headers.push_back(strip);
        form->reject();
    }
    // The page is one picture of the composed page, so the printed line is the shown one: the
    // same name from either set prints the same, and a name differing prints differently.
    ASSERT_EQ(headers.size(), std::size(rows));
    EXPECT_TRUE(headers[0] == headers[1]);
    for (size_t i = 2; i < headers.size(); ++i) EXPECT_FALSE(headers[0] == headers[i]) << i;
}

// A Thai (ISO_IR 166), a Greek (ISO_IR 126) and a Russian (ISO_IR 144) patient printed to PDF:
// the page is one picture, so OCR is the reader. Both lines of the page's header (the name and
// ID beside the title, and the study line) and the name in the image's corner, which the cell
// takes from the object itself, are read with every letter: not as the "?" of an 8-bit list, nor
// as the boxes of a font without the script. The Russian patient's ID "Ж123" is read whole in the
// header ("?123" in 8-bit text, as "Щ123" would be).
TEST_F(PrintManager, ThaiGreekAndRussianNamesReadOffThePrintedPage) {
    using namespace varkon::testing;
    ExpectOcrLanguages({"tha", "ell", "rus", "eng"});
    if (HasFatalFailure()) return;
    const struct {
        const char* charset;
        std::string stored;
        std::u32string family, given;
        const char* langs;
        int least;  // of the name's letters, read in order
        std::string storedId = {};  // "": OCR-<n>, not looked for
        std::u32string id = {};
    } names[] = {
        {"ISO_IR 166", "\xCA\xC1\xAA\xD2\xC2^\xE3\xA8\xB4\xD5", U"\u0E2A\u0E21\u0E0A\u0E32\u0E22",
         U"\u0E43\u0E08\u0E14\u0E35", "tha+eng", 8},
        {"ISO_IR 126", "\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2^\xC3\xE9\xFE\xF1\xE3\xEF\xF2",
         U"\u03A0\u03B1\u03C0\u03B1\u03B4\u03CC\u03C0\u03BF\u03C5\u03BB\u03BF\u03C2",
         U"\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2", "ell+eng", 17},
        {"ISO_IR 144", "\xBA\xE3\xD7\xDD\xD5\xE6\xDE\xD2\xD0^\xB0\xDD\xDD\xD0", U"Кузнецова", U"Анна", "rus+eng", 11,
         "\xB6" "123", U"Ж123"},
    };
    PdfPrintPerson person;
    settings.ShowPageHeader = true;
    settings.PageTitle = "Klinik";
    int k = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(n.charset);
        const std::u32string name = n.family + U" " + n.given;
        const std::string file = (t / ("ocr" + std::to_string(++k) + ".dcm")).string();
        zfix::ImageSpec spec;
        spec.rows = spec.columns = 64;
        ASSERT_EQ(zfix::makeImage(file, spec, std::vector<uint8_t>(64 * 64, 0)), "");
        const auto r = zfix::run({"dcmodify", "-nb", "-i", std::string("(0008,0005)=") + n.charset, "-i",
                                  "(0010,0010)=" + n.stored, "-i",
                                  "(0010,0020)=" + (n.storedId.empty() ? "OCR-" + std::to_string(k) : n.storedId), "-i",
                                  "(0008,0060)=OT", file});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        source.SeriesFiles = {{file}};
        source.SeriesNumber = 0, source.ImageNumber = 0;
        // The viewer's tab caption for the study, as the print manager gets it.
        source.StudyTabText = Utf8(n.family + U", " + n.given) + " 01.01.1970: OT";
        form->setVisible(false);
        show("WindowsPrint: PDF", 1, 1);
        ASSERT_TRUE(form->ShowStudyInf->isChecked());
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        ASSERT_EQ(form->PagesPrinted, 1);
        ASSERT_EQ(person.chosen.size(), size_t(k));
        const QImage page = PdfPage(person.chosen.back(), 1, 200, true, t / ("ocrpage" + std::to_string(k)));
        ASSERT_FALSE(page.isNull());
        if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR"))
            page.save(QString::fromLocal8Bit(dir) + "/print_ocr" + QString::number(k) + ".png");
        form->reject();

        // The header, the paper above the image: the title with the patient's name and ID (from
        // the object), and below it the study line.
        const auto header = OcrLines(page.copy(0, 0, page.width(), page.height() / 10), t / ("header" + std::to_string(k)), n.langs);
        std::string headerText;
        int named = 0;
        for (const auto& l : header) {
            headerText += Utf8(l) + "\n";
            named += LettersInOrder(name, l) >= n.least;
            EXPECT_EQ(l.find(U'?'), std::u32string::npos) << Utf8(l);
        }
        EXPECT_EQ(named, 2) << headerText;
        if (!n.id.empty()) {
            // The ID read in the script's letters alone, the header enlarged: "Ж" is no Latin letter.
            const QImage top = page.copy(0, 0, page.width(), page.height() / 10);
            const auto read = OcrLines(top.scaled(top.width() * 2, top.height() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                                       t / ("headerid" + std::to_string(k)), "rus");
            std::string idText;
            bool idRead = false;
            for (const auto& l : read) {
                idText += Utf8(l) + "\n";
                idRead = idRead || l.find(n.id) != std::u32string::npos;
            }
            EXPECT_TRUE(idRead) << idText;
        }

        // The corner: the top left of the dark cell, light letters on the image, turned dark on light.
        int left = page.width(), top = page.height(), right = -1, bottom = -1;
        for (int y = page.height() / 10; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 60)
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        ASSERT_GT(right - left, page.width() / 2);
        QImage corner = page.copy(left, top, (right - left) * 2 / 3, (bottom - top) / 6);
        corner.invertPixels();
        const auto cornerLines = OcrLines(corner, t / ("corner" + std::to_string(k)), n.langs);
        const auto [cornerLine, cornerRead] = BestLine(cornerLines, name);
        EXPECT_GE(cornerRead, n.least) << Utf8(cornerLine);
        EXPECT_EQ(cornerLine.find(U'?'), std::u32string::npos) << Utf8(cornerLine);
    }
}

// The paper print is laid out in paper units: a 256 x 256 phantom fills its cell on the PDF page
// as the preview shows it, at one image a page and at four; the distance label is at least
// 2.5 mm tall on paper; the page-size field names the PDF's sheet, not a film size.
TEST_F(PrintManager, PaperPageMatchesItsPreview) {
    PdfPrintPerson person;
    zfix::ImageSpec spec;
    spec.rows = spec.columns = 256;
    const std::string phantom = (t / "phantom.dcm").string();
    ASSERT_EQ(zfix::makeImage(phantom, spec, std::vector<uint8_t>(256 * 256, uint8_t(90))), "");
    std::string uid;
    {
        view::TdView probe;
        probe.setDCMfilename(QString::fromStdString(phantom));
        ASSERT_TRUE(probe.ImageLoaded());
        uid = probe.DicomInfo().SOPInstanceUID;
    }
    source.SeriesFiles = {{phantom, phantom, phantom, phantom}};
    source.ImageNumber = 0;
    // A distance across the middle row, labelled below the line at its right end.
    source.Measurements = {QString::fromStdString(uid + "#1\\5\\99\\40\\128\\200\\128")};

    settings.SelectedPrinter = "WindowsPrint: PDF";
    settings.PrintLayoutIndex = 1;
    form->show();
    QApplication::processEvents();
    EXPECT_FALSE(form->FormatBox->isEnabled());
    const std::string sheet = form->FormatBox->currentText().toStdString();
    EXPECT_NE(sheet, "8INX10IN");

    auto yellow = [](QColor c) { return c.red() - c.blue() > 60 && c.green() - c.blue() > 60; };
    // The extent of the phantom's grey in the top left cell, as a share of the page's width; and
    // the height of the yellow label below the line, in pixels.
    struct Found {
        double share = 0;
        int label = 0;
    };
    auto find = [&](const QImage& pic, int cellsAcross) {
        Found f;
        const int w = pic.width() / cellsAcross, h = pic.height() / cellsAcross;
        int left = -1, right = -1, top = -1, bottom = -1;
        for (int y = 0; y < h; ++y) {
            int n = 0, rowLeft = -1, rowRight = -1;
            for (int x = 0; x < w; ++x) {
                const QColor c = pic.pixelColor(x, y);
                if (std::abs(c.red() - 90) < 14 && std::abs(c.blue() - 90) < 14) {
                    ++n;
                    rowRight = x;
                    if (rowLeft < 0) rowLeft = x;
                }
            }
            // Rows of the image only: the corner texts' smoothed edges hold a few such pixels.
            if (n < std::max(20, w / 8)) continue;
            bottom = y, top = top < 0 ? y : top;
            left = left < 0 ? rowLeft : std::min(left, rowLeft);
            right = std::max(right, rowRight);
        }
        if (left < 0 || top < 0) return f;
        f.share = double(right - left + 1) / pic.width();
        // The line's row: the middle of the image; the label stands below it.
        const int line = top + (bottom - top) / 2;
        // The label starts at the line's right end (image column 200 of 256).
        const int from = left + 200 * (right - left + 1) / 256 - 2;
        int first = -1, last = -1;
        for (int y = line + std::max(3, (bottom - top) / 100); y <= bottom; ++y) {
            bool any = false;
            for (int x = from; x <= right && !any; ++x) any = yellow(pic.pixelColor(x, y));
            if (any) last = y, first = first < 0 ? y : first;
        }
        f.label = first < 0 ? 0 : last - first + 1;
        return f;
    };
    const int dpi = 150;
    for (const auto& [layout, across] : {std::pair{1, 1}, std::pair{4, 2}}) {
        SCOPED_TRACE(across);
        QTest::mouseClick(form->LayoutSelect[layout - 1], Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(form->ImSelect[1], Qt::LeftButton, {}, QPoint(5, 5));
        QApplication::processEvents();
        const Found preview = find(form->PrintBMPCreationForm->PageImage(), across);
        ASSERT_GT(preview.share, 0.2);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        ASSERT_FALSE(person.chosen.empty());
        const std::string pdf = person.chosen.back();
        const QImage page = PdfPage(pdf, 1, dpi, false, t / ("layout" + std::to_string(layout)));
        ASSERT_FALSE(page.isNull());
        if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR"))
            page.save(QString::fromLocal8Bit(dir) + "/paper_layout" + QString::number(layout) + ".png");
        const Found paper = find(page, across);
        EXPECT_NEAR(paper.share, preview.share, 0.05 * preview.share);
        EXPECT_GE(paper.label * 25.4 / dpi, 2.5) << paper.label << " px";
        // The sheet printed on is the one the field names.
        const auto info = zfix::run({"pdfinfo", pdf});
        EXPECT_NE(info.out.find("(" + sheet + ")"), std::string::npos) << info.out << sheet;
    }
}

namespace {

// Rows of light ink (text on a dark cell) in the columns [x0, x1) of the rows [y0, y1), as
// bands from top to bottom.
std::vector<std::pair<int, int>> InkBands(const QImage& g, int x0, int x1, int y0, int y1) {
    std::vector<std::pair<int, int>> bands;
    bool in = false;
    for (int y = y0; y < y1; ++y) {
        bool ink = false;
        for (int x = x0; x < x1 && !ink; ++x) ink = qGray(g.pixel(x, y)) >= 128;
        if (ink && !in) bands.push_back({y, y});
        if (ink) bands.back().second = y;
        in = ink;
    }
    return bands;
}

// The characters of one band read as runs of columns holding light ink in [x0, x1).
int InkGlyphs(const QImage& g, std::pair<int, int> band, int x0, int x1) {
    int glyphs = 0;
    bool in = false;
    for (int x = x0; x < x1; ++x) {
        bool ink = false;
        for (int y = band.first; y <= band.second && !ink; ++y) ink = qGray(g.pixel(x, y)) >= 128;
        if (ink && !in) ++glyphs;
        in = ink;
    }
    return glyphs;
}

// Reads the patient's ID line in every cell of a 4x5 page (the grid is where the dark cells
// are): the third line of the top left corner holds "ID: PID-4711-X9" as its 14 characters and
// nothing else up to the cell's right edge, its capitals at least 2 mm tall.
void ReadIdLines(const QImage& pic, double pixelsPerMm) {
    int left = pic.width(), top = pic.height(), right = -1, bottom = -1;
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            if (qGray(pic.pixel(x, y)) < 60) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    ASSERT_GT(right, left);
    const double cw = (right - left + 1) / 4.0, ch = (bottom - top + 1) / 5.0;
    for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE(n);
        const int x0 = left + int(n % 4 * cw), y0 = top + int(n / 4 * ch);
        const auto bands = InkBands(pic, x0 + 2, x0 + int(cw / 5), y0 + 2, y0 + int(ch / 2));
        ASSERT_GE(bands.size(), 3u);
        const auto id = bands[2];
        EXPECT_GE((id.second - id.first + 1) / pixelsPerMm, 2.0) << id.second - id.first + 1 << " px";
        EXPECT_EQ(InkGlyphs(pic, id, x0 + 2, x0 + int(cw) - 2), 14);
    }
}

}  // namespace

// Twenty images of one patient on a 4x5 page, on paper (PDF) and on film (DCMTK's print
// server): every cell shows the patient's ID whole and alone on its line, at least 2 mm tall;
// no corner text covers another on the page as printed. A name too long for a cell puts the
// patient's name and ID into the page's header.
TEST_F(PrintManager, PatientTextReadableOnA4x5PaperAndFilm) {
    PdfPrintPerson person;
    settings.PaperPrintMarginSize = 0;
    const std::string file = (t / "doe.dcm").string();
    zfix::ImageSpec spec;
    spec.rows = spec.columns = 64;
    ASSERT_EQ(zfix::makeImage(file, spec, std::vector<uint8_t>(64 * 64, 0)), "");
    ASSERT_EQ(zfix::run({"dcmodify", "-nb", "-m", "(0010,0020)=PID-4711-X9", "-m", "(0010,0010)=Doe^Jane", "-i",
                         "(0008,0080)=St. Elsewhere General Hospital", "-i", "(0008,103E)=Thorax p.a. standing", file})
                  .exitCode,
              0);
    source.SeriesFiles = {std::vector<std::string>(20, file)};
    source.ImageNumber = 0;
    // The page as it goes out: every view's texts apart and inside it, the name and ID shown.
    int checkedPages = 0;
    auto checkComposedPage = [&] {
        ++checkedPages;
        TPrintBMPCreationForm* c = form->PrintBMPCreationForm;
        for (int n = 1; n <= 20; ++n) {
            const view::TdView* v = c->View(n);
            ASSERT_TRUE(v && v->ImageLoaded()) << n;
            EXPECT_EQ(varkon::testing::CoveredOrOutside(*v).toStdString(), "") << n;
            int patient = 0;
            for (const auto& l : varkon::testing::ShownLabels(*v))
                patient += l.Name == "LeftTopLabel1" || l.Name == "LeftTopLabel3";
            EXPECT_EQ(patient, 2) << n;
        }
    };
    form->Env.LogLine = [&](const std::string& l) {
        lines.push_back(l);
        if (l.find("Bitmap dimension") != std::string::npos) checkComposedPage();
    };
    show("WindowsPrint: PDF", 10, 2);  // 4x5, the whole series
    ASSERT_EQ(form->PageNbLabel->text(), "Eine Seite");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(form->PagesPrinted, 1);
    EXPECT_EQ(checkedPages, 1);
    const int dpi = 300;
    const QImage paper = PdfPage(person.chosen.back(), 1, dpi, true, t / "paper4x5");
    ASSERT_FALSE(paper.isNull());
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) paper.save(QString::fromLocal8Bit(dir) + "/paper_4x5.png");
    ReadIdLines(paper, dpi / 25.4);
    // The header is not asked for and the cells hold the patient text: no header.
    EXPECT_TRUE(form->PrintBMPCreationForm->PatientHeaderLabel->text().isEmpty());

    // The same page on film.
    varkon::testing::DcmPrintPeer peer;
    ASSERT_TRUE(peer.running());
    nodes.push_back({"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "600 dpi", "bilinear", "black"});
    form->reject();
    checkedPages = 0;
    form->Env.JobFinished = [&](varkon::core::TdcmNetClass&) { checkComposedPage(); };
    show("Film", 10, 2, "8INX10IN");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(form->PagesPrinted, 1);
    EXPECT_EQ(checkedPages, 1);
    int films = 0;
    for (const auto& e : fs::recursive_directory_iterator(peer.database())) {
        if (!e.is_regular_file() ||
            zfix::run({"dcmdump", "+P", "0008,0016", e.path().string()}).out.find("HardcopyGrayscaleImageStorage") == std::string::npos)
            continue;
        ++films;
        const std::string png = (t / "film.png").string();
        const auto r = zfix::run({"dcm2pnm", "+on", e.path().string(), png});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const QImage film(QString::fromStdString(png));
        ASSERT_FALSE(film.isNull());
        // The film is 8 inches wide.
        ReadIdLines(film.convertToFormat(QImage::Format_Grayscale8), film.width() / (8 * 25.4));
    }
    EXPECT_EQ(films, 1);
    form->reject();

    // A name longer than a cell is wide: the page's header names the patient and the ID.
    ASSERT_EQ(zfix::run({"dcmodify", "-nb", "-m", "(0010,0010)=Wolfeschlegelsteinhausenbergerdorff^Hubert Blaine Xavier", file})
                  .exitCode,
              0);
    show("WindowsPrint: PDF", 10, 2);
    const QLabel* header = form->PrintBMPCreationForm->PatientHeaderLabel;
    EXPECT_TRUE(header->isVisibleTo(form->PrintBMPCreationForm));
    EXPECT_TRUE(header->text().contains("ID: PID-4711-X9")) << header->text().toStdString();
    EXPECT_TRUE(header->text().contains("Wolfeschlegelsteinhausenbergerdorff")) << header->text().toStdString();
    // The cell shows what fits of the name and says it goes on.
    const QString cellName = form->PrintBMPCreationForm->View(1)->SlotLabel("LeftTopLabel1")->Caption();
    EXPECT_TRUE(cellName.startsWith("Wolfe") && cellName.endsWith(QChar(0x2026))) << cellName.toStdString();
    // One image a page has the room: the name whole in the corner, no header.
    QTest::mouseClick(form->LayoutSelect[0], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(form->PrintBMPCreationForm->View(1)->SlotLabel("LeftTopLabel1")->Caption().endsWith("Xavier"));
    EXPECT_FALSE(header->isVisibleTo(form->PrintBMPCreationForm));
    QTest::mouseClick(form->LayoutSelect[9], Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(form->PagesPrinted, 1);
    const QImage headed = PdfPage(person.chosen.back(), 1, 100, true, t / "headed");
    ASSERT_FALSE(headed.isNull());
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) headed.save(QString::fromLocal8Bit(dir) + "/paper_4x5_header.png");
    // Dark letters on the white paper above the cells.
    int ink = 0;
    for (int y = 0; y < headed.height() / 12; ++y)
        for (int x = 0; x < headed.width(); ++x) ink += qGray(headed.pixel(x, y)) < 100;
    EXPECT_GT(ink, 100);
}

namespace {

// The grey pictures of a film (pixels within 30 of `grey`), each as its bounding box: rows
// holding at least `least` such pixels and, among them, columns holding them in half the rows,
// split where they stop; boxes at least `least` wide and high.
std::vector<QRect> GreyPictures(const QImage& g, int grey, int least) {
    auto isGrey = [&](int x, int y) { return std::abs(qGray(g.pixel(x, y)) - grey) <= 30; };
    auto runs = [](const std::vector<int>& counts, int least) {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < int(counts.size()); ++i) {
            if (counts[size_t(i)] < least) continue;
            if (out.empty() || out.back().second != i - 1) out.push_back({i, i});
            else out.back().second = i;
        }
        return out;
    };
    std::vector<int> rows(size_t(g.height()), 0);
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) rows[size_t(y)] += isGrey(x, y);
    std::vector<QRect> boxes;
    for (const auto& [top, bottom] : runs(rows, least)) {
        std::vector<int> cols(size_t(g.width()), 0);
        for (int y = top; y <= bottom; ++y)
            for (int x = 0; x < g.width(); ++x) cols[size_t(x)] += isGrey(x, y);
        for (const auto& [left, right] : runs(cols, (bottom - top + 1) / 2))
            // Letters' smoothed edges hold a few such pixels: a picture is wider and higher.
            if (right - left + 1 >= least && bottom - top + 1 >= least)
                boxes.push_back(QRect(QPoint(left, top), QPoint(right, bottom)));
    }
    return boxes;
}

}  // namespace

// The texts of a film cell stand beside its picture, never over it, in small cells as in large
// ones: grey images of one patient on 4x5 film upright and lying, on 2x3 and on 1x1, stored by
// DCMTK's print server. On every film each picture holds no light ink (no letter lies on it),
// the name, ID and accession number stand above it, and it keeps at least half its cell.
TEST_F(PrintManager, FilmCellTextsStandBesideThePicture) {
    const std::string file = (t / "grey.dcm").string();
    zfix::ImageSpec spec;
    spec.rows = spec.columns = 64;
    ASSERT_EQ(zfix::makeImage(file, spec, std::vector<uint8_t>(64 * 64, 150)), "");
    ASSERT_EQ(zfix::run({"dcmodify", "-nb", "-imt", "-m", "(0010,0020)=PID-4711-X9", "-m", "(0010,0010)=Doe^Jane", "-i",
                         "(0008,0050)=ACC-77", "-ea", "(0020,0037)", "-ea", "(0020,0020)", file})
                  .exitCode,
              0);
    source.SeriesFiles = {std::vector<std::string>(20, file)};
    source.ImageNumber = 0;
    varkon::testing::DcmPrintPeer peer;
    ASSERT_TRUE(peer.running());
    nodes.push_back({"Film", "PRINTSCP", "127.0.0.1", std::to_string(peer.port()), "600 dpi", "bilinear", "black"});
    const struct {
        const char* name;
        int layout, across, down;
        const char* film;
        bool lying;
    } cases[] = {
        {"4x5 upright", 10, 4, 5, "8INX10IN", false},
        {"4x5 lying", 10, 4, 5, "14INX17IN", true},
        {"2x3", 5, 2, 3, "8INX10IN", false},
        {"1x1", 1, 1, 1, "8INX10IN", false},
    };
    std::set<fs::path> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.Selection.assign(size_t(c.across * c.down), file);
        show("Film", c.layout, 4, c.film);
        form->QualBox->setCurrentIndex(c.lying ? 1 : 0);
        QApplication::processEvents();
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        ASSERT_EQ(form->PagesPrinted, 1);
        form->reject();
        std::vector<fs::path> films;
        for (const auto& e : fs::recursive_directory_iterator(peer.database()))
            if (e.is_regular_file() && !seen.count(e.path()) &&
                zfix::run({"dcmdump", "+P", "0008,0016", e.path().string()}).out.find("HardcopyGrayscaleImageStorage") !=
                    std::string::npos)
                films.push_back(e.path());
        for (const auto& e : fs::recursive_directory_iterator(peer.database())) seen.insert(e.path());
        ASSERT_EQ(films.size(), 1u);
        const std::string png = (t / (std::string("film") + std::to_string(c.layout) + (c.lying ? "l" : "") + ".png")).string();
        const auto r = zfix::run({"dcm2pnm", "+on", films[0].string(), png});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const QImage film = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_FALSE(film.isNull());
        if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR"))
            film.save(QString::fromLocal8Bit(dir) + "/film_" + QString::number(c.layout) + (c.lying ? "_lying" : "") + ".png");
        const double cellW = film.width() / double(c.across), cellH = film.height() / double(c.down);
        const auto pictures = GreyPictures(film, 150, int(cellW / 5));
        ASSERT_EQ(int(pictures.size()), c.across * c.down);
        for (const QRect& p : pictures) {
            SCOPED_TRACE(std::to_string(p.x()) + "," + std::to_string(p.y()) + " " + std::to_string(p.width()) + "x" +
                         std::to_string(p.height()));
            int ink = 0;
            for (int y = p.top() + 1; y < p.bottom(); ++y)
                for (int x = p.left() + 1; x < p.right(); ++x) ink += qGray(film.pixel(x, y)) >= 200;
            EXPECT_EQ(ink, 0);
            EXPECT_GE(std::max(p.width() / cellW, p.height() / cellH), 0.5);
            // Above or beside the picture, in the upper left of its cell: the name, birth line,
            // ID and accession number, as lines of white letters.
            const int cellTop = int(int(p.center().y() / cellH) * cellH);
            const int cellLeft = int(int(p.center().x() / cellW) * cellW);
            int lines = 0;
            bool in = false;
            for (int y = cellTop + 1; y < cellTop + int(cellH / 2); ++y) {
                bool ink = false;
                for (int x = cellLeft + 2; x < cellLeft + int(cellW / 2) && !ink; ++x) ink = qGray(film.pixel(x, y)) >= 200;
                lines += ink && !in;
                in = ink;
            }
            EXPECT_GE(lines, 4);
        }
    }
}
