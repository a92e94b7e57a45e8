// The main window's file-system tab: picking the tab opens the folder dialog, a DICOMDIR medium
// made with dcmmkdir is listed in the study list (a study already local marked so), and the
// disc viewer lists the disc beside the program at start. VARKON_SCREENSHOT names a picture of
// the window with the listed medium.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <fstream>

#include "browser/filesystem/import_dialogs.h"
#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "core/binding/dcm_base.h"
#include "index/index_files.h"
#include "core/localdb/pacs_database.h"
#include "core/processlog/form/process_log_form.h"
#include "media_fixtures.h"
#include "platform/testing/tempdir.h"
#include "platform/text1252.h"
#include "controls/widgets/tabcontrol.h"
#include "view/control/tdview.h"
#include "viewer/viewer_form.h"
#include "platform/testing/offscreen_screen.h"

using namespace varkon;
using namespace varkon::browser;
namespace fs = std::filesystem;
namespace vt = varkon::testing;

namespace {

const std::string kA = "1.2.826.0.1.3680043.2.1125.38.1";
const std::string kB = "1.2.826.0.1.3680043.2.1125.38.2";

const bool kScreenSet = [] {
    if (std::getenv("DISPLAY") && std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") == "xcb")
        return true;
    ::setenv("QT_QPA_PLATFORM", varkon::testing::OffscreenScreenPlatform(1280, 1024).c_str(), 1);
    return true;
}();

void Spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A medium: study A (two CT series) and study B (MR), with a DICOMDIR.
void MakeMedium(const fs::path& root) {
    int n = 0;
    for (const auto& [study, modality, series] : std::vector<std::tuple<std::string, std::string, int>>{
             {kA, "CT", 1}, {kA, "CT", 2}, {kB, "MR", 1}})
        for (int i = 1; i <= 2; ++i) {
            vt::TObjectRecipe s;
            s.StudyUID = study;
            s.SeriesUID = study + "." + std::to_string(series);
            s.SOPUID = s.SeriesUID + "." + std::to_string(i);
            s.Modality = modality;
            s.SeriesNumber = std::to_string(series);
            s.InstanceNumber = std::to_string(i);
            s.PatientName = study == kA ? "Medium^Anna" : "Medium^Bert";
            s.PatientID = study == kA ? "P1" : "P2";
            vt::MakeObject(root / ("DIR" + std::to_string(++n)) / "IM1", s);
        }
    std::vector<std::string> files;
    for (int i = 1; i <= n; ++i) files.push_back("DIR" + std::to_string(i) + "/IM1");
    vt::MakeDicomDir(root, files);
}

struct Window {
    std::unique_ptr<core::TProcessLogForm> log;
    std::unique_ptr<TStudyBrowserForm> form;
    Window(const std::string& folder, bool lite) {
        TStartInfo start;
        start.ProgramFolder = folder;
        start.ExecutablePath = folder + (lite ? "varkon-lite" : "varkon");
        start.LiteMode = lite;
        form = std::make_unique<TStudyBrowserForm>(start);
        form->ShowMessage = [](const std::string&) {};
        EXPECT_TRUE(form->FormCreate());
        log = std::make_unique<core::TProcessLogForm>(nullptr, folder + "Logs/");
        form->CreateDialogs(log.get());
        if (form->VarkonLogoForm) form->VarkonLogoForm->Timer1->setInterval(20);
    }
    void Show() {
        form->show();
        QElapsedTimer t;
        t.start();
        while (form->VarkonLogoForm && form->VarkonLogoForm->isVisible() && t.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
    }
    ~Window() {
        form->close();
        QApplication::processEvents();
        form.reset();
        log.reset();
    }
};

TEST(FileSystemTab, TheTabListsADicomDirMedium) {
    core::SetLibraryFolder((vt::binaryDir() / "dist").string() + "/");
    vt::TempDir dir("fstab");
    const std::string folder = dir.str() + "/";
    qputenv("VARKON_IPC_DIR", QByteArray::fromStdString(dir.str() + "/ipc"));
    Spit(dir / "Varkon-Server/ZelkServer.txt",
         "#Server Settings\r\n\r\n-aet = TESTAET\r\nPort = 4243\r\n-od = " + folder + "Imagebox/\r\n+x=\r\nparameter=-xcr\r\n");
    fs::create_directories(dir / "Imagebox");
    Spit(dir / "custom.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.Caption=Varkon\r\n");
    Spit(dir / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=1\r\n");
    // Study B is already in the local index.
    core::IndexTexts t;
    Text(t, core::kTextStudyInstanceUid) = kB;
    Text(t, core::kTextSeriesInstanceUid) = kB + ".1";
    Text(t, core::kTextSopInstanceUid) = kB + ".1.1";
    Text(t, core::kTextPatientName) = "Medium^Bert";
    Text(t, core::kTextModality) = "MR";
    ASSERT_EQ(core::WriteIndexRecordsEx(dir / "Varkon-Server/Database", t, {}), core::WriteIndexResult::Written);
    const fs::path medium = dir / "medium";
    MakeMedium(medium);

    Window w(folder, false);
    TImportSelectDirDialog& d = *w.form->ImportSelectDirDialog;
    int asked = 0;
    d.Import.AskUseDicomDir = [&] {
        ++asked;
        return true;
    };
    w.Show();
    // The user picks the tab; the dialog opens; the user chooses the medium and "Übernehmen".
    bool dialogShown = false;
    QTimer::singleShot(300, &d, [&] {
        dialogShown = d.isVisible();
        d.SelectFolder(medium.string());
        d.Button1Click();
    });
    w.form->PControl->setCurrentWidget(w.form->FSTab);
    QElapsedTimer timer;
    timer.start();
    while (asked == 0 && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    EXPECT_TRUE(dialogShown);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(d.LastImportPath, medium.string() + "/");

    TStudySearchController& c = *w.form->SearchController;
    ASSERT_EQ(c.Model->rowCount(), 2);
    EXPECT_EQ(c.StudyList[0].StudyInstanceUID, kA);
    EXPECT_EQ(c.StudyList[0].Series.size(), 2u);
    EXPECT_FALSE(c.StudyList[0].Local);
    EXPECT_TRUE(c.StudyList[1].Local);
    for (int row = 0; row < 2; ++row) EXPECT_EQ(c.Model->CellImageIndex(c.Model->index(row, 1)), 5) << row;
    EXPECT_EQ(d.Import.MediumFileList.size(), 6u);

    w.form->resize(1200, 800);
    w.form->StudyInfoTree->expand(c.Model->index(0, 0));
    QApplication::processEvents();
    if (const char* shot = std::getenv("VARKON_SCREENSHOT")) {
        const QImage img = w.form->grab().toImage();
        ASSERT_TRUE(img.save(shot));
        const QRect r = w.form->StudyInfoTree->visualRect(c.Model->index(0, 2));
        const QPoint at = w.form->StudyInfoTree->viewport()->mapTo(w.form.get(), r.topLeft());
        int dark = 0;
        for (int y = at.y(); y < at.y() + r.height(); ++y)
            for (int x = at.x(); x < at.x() + std::min(r.width(), 120); ++x) dark += qGray(img.pixel(x, y)) < 100;
        EXPECT_GT(dark, 20);
    }

    // Opening the listed medium as a user does (a click checks study A, a double click opens
    // it): its files are registered into the image box and the index, the viewer shows them,
    // and the medium is left as it was.
    const auto before = vt::FolderDigest(medium);
    QTreeView* tree = w.form->StudyInfoTree;
    const QRect row = tree->visualRect(c.Model->index(0, 2));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_NE(w.form->ViewerForm, nullptr);
    viewer::TViewerForm& v = *w.form->ViewerForm;
    timer.restart();
    while ((!v.isVisible() || v.dView(1)->DCMfilename().isEmpty()) && timer.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(v.isVisible());
    EXPECT_EQ(v.TabControl1->TabCount(), 1);
    const std::string shown = v.dView(1)->DCMfilename().toStdString();
    EXPECT_EQ(shown.rfind(folder + "Imagebox/" + kA + "/", 0), 0u) << shown;
    core::TpacsDatabaseClass db;
    db.OpenDatabaseFiles(folder + "Varkon-Server/Database/");
    db.SetImageRoot(folder + "Imagebox/");
    db.FullPaths = true;
    ASSERT_TRUE(db.SetStudyInstanceUID(kA));
    ASSERT_TRUE(db.GetStudyImageFiles());
    EXPECT_EQ(db.StudyFiles.size(), 4u);
    for (const auto& f : db.StudyFiles) EXPECT_TRUE(fs::is_regular_file(f)) << f;
    EXPECT_EQ(vt::FolderDigest(medium), before);
    v.close();
}

// A folder of eight files of which two are no readable object (a file cut inside its header and a
// text), listed from the file-system tab in an English and a German installation: the line below
// the list says how many files could not be read beside the studies found, and the process log
// names each of them; a folder where every file reads says nothing of the kind.
TEST(FileSystemTab, FilesThatCouldNotBeReadAreCountedAndNamed) {
    core::SetLibraryFolder((vt::binaryDir() / "dist").string() + "/");
    const struct {
        const char* language;
        std::string counter, oneCounter, logged;
    } cases[] = {
        {"EN.ini", "3 studies found. 2 files could not be read as DICOM objects; the process log names them.",
         "3 studies found. One file could not be read as a DICOM object; the process log names it.",
         "Not read as a DICOM object: "},
        {"DE.ini",
         "3 Untersuchungen gefunden. 2 Dateien konnten nicht als DICOM-Objekte gelesen werden; das Prozessprotokoll nennt sie.",
         "3 Untersuchungen gefunden. Eine Datei konnte nicht als DICOM-Objekt gelesen werden; das Prozessprotokoll nennt sie.",
         "Nicht als DICOM-Objekt gelesen: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        vt::TempDir dir("fsunread");
        const std::string folder = dir.str() + "/";
        qputenv("VARKON_IPC_DIR", QByteArray::fromStdString(dir.str() + "/ipc"));
        Spit(dir / "Varkon-Server/ZelkServer.txt",
             "#Server Settings\r\n\r\n-aet = TESTAET\r\nPort = 4243\r\n-od = " + folder + "Imagebox/\r\n+x=\r\nparameter=-xcr\r\n");
        fs::create_directories(dir / "Imagebox");
        fs::copy_file(fs::path(VARKON_SOURCE_DIR) / "Lang" / c.language, dir / "custom.ini");
        Spit(dir / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=1\r\n");
        // Three studies of two objects each, a third object of the first study, and two files
        // that hold none: eight files, three studies.
        const fs::path medium = dir / "medium";
        int n = 0;
        for (int study = 1; study <= 3; ++study)
            for (int i = 1; i <= (study == 1 ? 3 : 2); ++i) {
                vt::TObjectRecipe r;
                r.StudyUID = kA + "." + std::to_string(study);
                r.SeriesUID = r.StudyUID + ".1";
                r.SOPUID = r.SeriesUID + "." + std::to_string(i);
                r.PatientName = "Lesbar^Anna";
                vt::MakeObject(medium / ("IM" + std::to_string(++n)), r);
            }
        const std::string good = vt::ReadBytes(medium / "IM1");
        const fs::path cut = medium / "cut.dcm", text = medium / "notes.txt";
        Spit(cut, good.substr(0, 180));
        Spit(text, "Befund folgt.\n");

        Window w(folder, false);
        TImportSelectDirDialog& d = *w.form->ImportSelectDirDialog;
        d.Import.AskUseDicomDir = [] { return false; };
        w.Show();
        auto list = [&](const fs::path& from) {
            bool listed = false;
            QTimer::singleShot(300, &d, [&] {
                d.SelectFolder(from.string());
                d.Button1Click();
                listed = true;
            });
            if (w.form->PControl->currentWidget() != w.form->FSTab) w.form->PControl->setCurrentWidget(w.form->FSTab);
            else QTimer::singleShot(0, &d, [&] { d.show(); });
            QElapsedTimer timer;
            timer.start();
            while (!listed && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
            QApplication::processEvents();
            return w.form->Label11->text().toStdString();
        };
        EXPECT_EQ(list(medium), c.counter);
        EXPECT_EQ(w.form->SearchController->Model->rowCount(), 3);
        // Each file that could not be read is named where the person reads the log.
        std::vector<std::string> lines = w.log->Lines();
        for (const fs::path& f : {cut, text}) {
            const std::string wanted = c.logged + f.string();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return varkon::platform::cp1252ToUtf8(l).find(wanted) != std::string::npos;
            })) << wanted;
        }
        // One such file, then none: the count follows the listing, and a whole folder says only
        // what it found.
        fs::remove(text);
        EXPECT_EQ(list(medium), c.oneCounter);
        fs::remove(cut);
        const std::string whole = list(medium);
        EXPECT_EQ(whole, c.counter.substr(0, c.counter.find(". "))) << whole;
    }
}

// The password dialog of encrypted media takes its texts from the program folder's custom
// language file when it is shown (Windows-1252 text); keys it does not find keep the built-in
// German, and without a program folder nothing changes.
TEST(EnterPwdDialog, CustomLanguageFileTranslatesItWhenShown) {
    vt::TempDir dir("pwdlang");
    Spit(dir / "CUSTOM.INI", "[EnterPwdDialog]\r\nEnterPwdDialog.Caption=Enter password\r\n"
                             "EnterPwdDialog.Label1.Caption=Password for decryption:\r\n"
                             "EnterPwdDialog.Label2.Caption=Wrong password!\r\n"
                             "EnterPwdDialog.Button1.Caption=\xC0 accepter\r\n"
                             "EnterPwdDialog.CheckBox1.Caption=Delete images after import\r\n");
    struct Case {
        std::string folder;
        const char *title, *label1, *label2, *button1, *button2, *check;
    };
    for (const Case& c : {Case{dir.str() + "/", "Enter password", "Password for decryption:", "Wrong password!",
                               "\u00C0 accepter", "Abbrechen", "Delete images after import"},
                          Case{"", "Passwort eingeben", "Bitte Passwort zur Entschl\u00FCsselung angeben:",
                               "Passwort falsch!", "\u00DCbernehmen", "Abbrechen", "Bilder nach Import l\u00F6schen"}}) {
        TEnterPwdDialog d;
        d.ProgramFolder = c.folder;
        EXPECT_EQ(d.windowTitle(), "Passwort eingeben");  // nothing read before it is shown
        d.show();
        QApplication::processEvents();
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8(c.title)) << c.folder;
        EXPECT_EQ(d.Label1->text(), QString::fromUtf8(c.label1));
        EXPECT_EQ(d.Label2->text(), QString::fromUtf8(c.label2));
        EXPECT_EQ(d.Button1->text(), QString::fromUtf8(c.button1));
        EXPECT_EQ(d.Button2->text(), QString::fromUtf8(c.button2));
        EXPECT_EQ(d.CheckBox1->text(), QString::fromUtf8(c.check));
        EXPECT_EQ(d.Edit1->echoMode(), QLineEdit::Password);
        d.close();
    }
}

TEST(FileSystemTab, TheDiscViewerListsItsDiscAtStart) {
    core::SetLibraryFolder((vt::binaryDir() / "dist").string() + "/");
    vt::TempDir dir("fslite");
    qputenv("VARKON_IPC_DIR", QByteArray::fromStdString(dir.str() + "/ipc"));
    MakeMedium(dir.path());  // the program runs from the disc
    Window w(dir.str() + "/", true);
    w.Show();
    QElapsedTimer timer;
    timer.start();
    TStudySearchController& c = *w.form->SearchController;
    while (c.Model->rowCount() == 0 && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(c.Model->rowCount(), 2);
    EXPECT_TRUE(w.form->ImportSelectDirDialog->Import.UsedDicomDir);
}

}  // namespace
