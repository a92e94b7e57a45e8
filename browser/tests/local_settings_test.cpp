// The local settings dialogs on a main window in a program folder of its own, offscreen:
// emptying the local store (and the folders it refuses), the server administration program
// waited for, the compression and encryption rules, the folder picker, the Viewer button's
// glyph by the retrieve mode, the settings button's password and the help button.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "browser/forms/local_settings.h"
#include "browser/forms/settings_forms.h"
#include "browser/forms/startup_forms.h"
#include "browser_session.h"
#include "controls/widgets/imagelist.h"
#include "core/helpers/dialog_hooks.h"
#include "viewer/viewer_form.h"

using namespace varkon;
using namespace varkon::browser;
using namespace browser_session;

namespace {

// Question, information and password boxes answered by the test.
struct Boxes {
    std::vector<std::string> questions, notices;
    bool answer = true;
    std::string password;
    bool passwordGiven = true;
    Boxes() {
        core::SetQuestionHook([this](const std::string&, const std::string& t) {
            questions.push_back(t);
            return answer;
        });
        core::SetInformationHook([this](const std::string& t) { notices.push_back(t); });
        core::SetPasswordHook([this](const std::string& caption, const std::string& prompt, std::string& v) {
            questions.push_back(caption + "|" + prompt);
            v = password;
            return passwordGiven;
        });
    }
    ~Boxes() {
        core::SetQuestionHook(nullptr);
        core::SetInformationHook(nullptr);
        core::SetPasswordHook(nullptr);
    }
};

// Files in an image store and an index folder as the store server leaves them.
void FillStore(const fs::path& box) {
    Spit(box / "1.2.3/1.2.3.4/1.2.3.4.5.dcm", "DICM");
    Spit(box / "1.2.3/Series.dir", "x");
    Spit(box / "ZelkStudy.dir", "line");
}

size_t EntriesIn(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

struct Started {
    ProgramFolder pf;
    Session run{pf.path()};
    TStudyBrowserForm& f() { return *run.form; }
    explicit Started(const std::string& settings = {}) {
        if (!settings.empty()) Spit(pf.dir / "varkon.INI", settings);
        EXPECT_TRUE(run.Start());
    }
    ~Started() { run.Close(); }
};

}  // namespace

TEST(LocalStoreEmptying, RefusedFolders) {
    varkon::testing::TempDir tmp("refuse");
    const std::string program = tmp.str() + "/prog/";
    fs::create_directories(program + "box");
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_symlink(tmp.path() / "prog", tmp.path() / "link");
    struct Case {
        std::string folder;
        bool refused;
    };
    for (const auto& c : std::vector<Case>{{"", true},
                                           {"direct", true},
                                           {"Imagebox/", true},
                                           {"/", true},
                                           {"//", true},
                                           {program, true},
                                           {program.substr(0, program.size() - 1), true},
                                           {tmp.str() + "/", true},
                                           {program + "box/..", true},
                                           {tmp.str() + "/link/", true},
                                           {program + "box/", false},
                                           {tmp.str() + "/elsewhere", false},
                                           {tmp.str() + "/not-yet-made/", false}})
        EXPECT_EQ(!EmptyingRefusal(c.folder, program).empty(), c.refused) << "\"" << c.folder << "\"";
}

TEST(LocalStoreEmptying, YesEmptiesBothFoldersNoKeepsThem) {
    Started s;
    Boxes boxes;
    TLocaleSettingsForm& l = *s.f().LocaleSettingsForm;
    const fs::path box = s.pf.dir / "Imagebox", db = s.pf.dir / "Varkon-Server/Database";
    s.f().ImageBoxFolder = box.string() + "/";
    s.f().DatabaseFolder = db.string() + "/";
    FillStore(box);
    FillStore(db);
    boxes.answer = false;
    l.Button6->click();
    ASSERT_EQ(boxes.questions, std::vector<std::string>{"Do you really wish to delete the local database?"});
    EXPECT_EQ(EntriesIn(box), 5u);
    EXPECT_EQ(EntriesIn(db), 5u);
    boxes.answer = true;
    l.Button6->click();
    EXPECT_TRUE(fs::is_directory(box));
    EXPECT_EQ(EntriesIn(box), 0u);
    EXPECT_EQ(EntriesIn(db), 0u);
    EXPECT_EQ(s.run.Count("local store emptied"), 2);
    // The rest of the program folder is untouched.
    EXPECT_TRUE(fs::exists(s.pf.dir / "DICOM.txt"));
    EXPECT_TRUE(fs::exists(s.pf.dir / "Varkon-Server/ZelkServer.txt"));
}

TEST(LocalStoreEmptying, OneFolderForBothIsEmptiedOnceAndUnsafeFoldersAreRefused) {
    Started s;
    Boxes boxes;
    TLocaleSettingsForm& l = *s.f().LocaleSettingsForm;
    const fs::path box = s.pf.dir / "Imagebox";
    // The same folder, written once with and once without the final "/".
    s.f().ImageBoxFolder = box.string() + "/";
    s.f().DatabaseFolder = box.string();
    FillStore(box);
    l.Button6->click();
    EXPECT_EQ(EntriesIn(box), 0u);
    EXPECT_EQ(s.run.Count("local store emptied"), 1);

    // A server file without "-od" leaves the image box empty: that was the program folder.
    for (const std::string& bad : {std::string(), std::string("/"), s.pf.path(), std::string("direct")}) {
        s.f().ImageBoxFolder = bad;
        s.f().DatabaseFolder = bad;
        l.Button6->click();
        EXPECT_TRUE(fs::exists(s.pf.dir / "DICOM.txt")) << bad;
        EXPECT_TRUE(fs::exists(s.pf.dir / "Varkon-Server/ZelkServer.txt")) << bad;
    }
    EXPECT_EQ(s.run.Count("local store emptied"), 1);
    EXPECT_EQ(s.run.Count("is not emptied"), 4);
}

TEST(LocalSettingsDialog, AdminProgramIsWaitedForThenTheFieldsAreReadAgain) {
    Started s;
    TLocaleSettingsForm& l = *s.f().LocaleSettingsForm;
    const fs::path server = s.pf.dir / "Varkon-Server";
    // The administration program takes its time, then changes the server file; it records the
    // folder it ran in and its arguments.
    Script(server / "ZelkServerAdmin",
           "pwd > ran.txt\necho \"$#\" >> ran.txt\nsleep 0.5\n"
           "printf '%s\\r\\n' '-aet = CHANGED' 'Port = 5151' '-od = /x/box/' > ZelkServer.txt\n");
    l.show();
    EXPECT_EQ(l.Edit5->text(), "TESTAET");
    EXPECT_EQ(l.Edit6->text(), "4242");
    // The server LED and disc picture run the same button.
    s.f().LedImageClick();
    EXPECT_EQ(l.Edit5->text(), "CHANGED");
    EXPECT_EQ(l.Edit6->text(), "5151");
    EXPECT_EQ(l.Edit4->text(), "/x/box/");
    EXPECT_EQ(Slurp(server / "ran.txt"), fs::canonical(server).string() + "\n0\n");
    // Without the program nothing is waited for and the fields are read all the same.
    fs::remove(server / "ZelkServerAdmin");
    Spit(server / "ZelkServer.txt", "-aet = AGAIN\r\nPort = 4242\r\n-od = /y/\r\n");
    l.Button5->click();
    EXPECT_EQ(l.Edit5->text(), "AGAIN");
    l.close();
}

TEST(LocalSettingsDialog, LanguageListAndChange) {
    ProgramFolder pf;
    Spit(pf.dir / "Lang/DE.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.BitBtn9.Caption=Auftr\xE4ge\r\n"
                                 "StudyBrowserForm.StudyTableHeaders.lines[2]=Name des Patienten\r\n");
    Spit(pf.dir / "Lang/EN.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.BitBtn9.Caption=Jobs\r\n"
                                 "StudyBrowserForm.StudyTableHeaders.lines[2]=Patient name\r\n");
    Spit(pf.dir / "varkon.INI", "[CustomSettings]\r\nLanguageIndex=1\r\n");
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TLocaleSettingsForm& l = *run.form->LocaleSettingsForm;
    l.show();
    ASSERT_EQ(l.cbLang->count(), run.form->FirstTime->cbLang->count());
    ASSERT_EQ(l.cbLang->count(), 2);
    EXPECT_EQ(l.cbLang->currentIndex(), 1);
    const int de = l.cbLang->findText("Deutsch");
    ASSERT_GE(de, 0);
    const int en = 1 - de;  // the other of the two
    l.cbLang->activated(en);
    EXPECT_EQ(run.form->StudyInfoTree->model()->headerData(2, Qt::Horizontal).toString(), "Patient name");
    l.cbLang->activated(de);
    EXPECT_EQ(run.form->BitBtn9->text(), QString::fromUtf8("Auftr\xC3\xA4ge"));
    // The study list's column titles change with it, not only at the next start.
    EXPECT_EQ(run.form->StudyInfoTree->model()->headerData(2, Qt::Horizontal).toString(), "Name des Patienten");
    l.close();
    run.Close();
}

// An installation made by the installer: the shipped language files in Lang/, custom.ini the
// installer's English file or the German one, no language chosen in the settings yet. The local
// settings show the language in use, and the first-run dialog keeps it instead of laying English
// over it.
TEST(LocalSettingsDialog, TheLanguageInUseIsTheOneShownAndKept) {
    const fs::path shipped = fs::path(VARKON_SOURCE_DIR) / "Lang";
    const fs::path installerEnglish = fs::path(VARKON_BINARY_DIR) / "dist" / "custom.ini";
    ASSERT_TRUE(fs::exists(installerEnglish)) << "the build lays out dist/ with the installer's custom.ini";
    struct Case {
        fs::path custom;
        std::string shown;
    };
    for (const Case& c : {Case{installerEnglish, "English"}, Case{shipped / "DE.ini", "Deutsch"}}) {
        SCOPED_TRACE(c.shown);
        {
            ProgramFolder pf;
            for (const char* f : {"EN.ini", "DE.ini"}) {
                fs::create_directories(pf.dir / "Lang");
                fs::copy_file(shipped / f, pf.dir / "Lang" / f);
            }
            fs::copy_file(c.custom, pf.dir / "custom.ini", fs::copy_options::overwrite_existing);
            Session run(pf.path());
            ASSERT_TRUE(run.Start());
            TLocaleSettingsForm& l = *run.form->LocaleSettingsForm;
            l.show();
            QApplication::processEvents();
            EXPECT_EQ(l.cbLang->currentText().toStdString(), c.shown);
            l.close();
            run.Close();
        }
        {
            // The first run of a fresh installation (no server file yet): the dialog opens on the
            // installed language and leaves its custom.ini as it is.
            varkon::testing::TempDir dir("firstrun");
            fs::create_directories(dir / "Lang");
            for (const char* f : {"EN.ini", "DE.ini"}) fs::copy_file(shipped / f, dir / "Lang" / f);
            fs::copy_file(c.custom, dir / "custom.ini");
            TFirstTime ft(dir.str() + "/");
            ft.show();
            QApplication::processEvents();
            EXPECT_EQ(ft.cbLang->currentText().toStdString(), c.shown);
            EXPECT_TRUE(Slurp(dir / "custom.ini") == Slurp(c.custom)) << "custom.ini is no longer the installed file";
            QTest::mouseClick(ft.Button1, Qt::LeftButton);
            EXPECT_EQ(ft.cbLang->itemText(ft.LanguageIndex).toStdString(), c.shown);
        }
    }
    // Without custom.ini the first run starts in English.
    varkon::testing::TempDir dir("firstrun");
    fs::create_directories(dir / "Lang");
    for (const char* f : {"EN.ini", "DE.ini"}) fs::copy_file(shipped / f, dir / "Lang" / f);
    TFirstTime ft(dir.str() + "/");
    ft.show();
    QApplication::processEvents();
    EXPECT_EQ(ft.cbLang->currentText().toStdString(), "English");
    EXPECT_TRUE(Slurp(dir / "custom.ini") == Slurp(shipped / "EN.ini")) << "custom.ini is not the English file";
}

TEST(ExportDialogs, CompressionAndEncryptionEnableRulesAndBothButtonsOnlyClose) {
    TComprSettingsForm c;
    EXPECT_FALSE(c.GroupBox1->isEnabled());
    for (QRadioButton* r : c.RadioButton) EXPECT_FALSE(r->isEnabled());
    c.CheckBox1->click();
    EXPECT_TRUE(c.GroupBox1->isEnabled());
    for (QRadioButton* r : c.RadioButton) EXPECT_TRUE(r->isEnabled());
    c.show();
    c.RadioButton[4]->click();
    c.Button1->click();  // "abbrechen"
    EXPECT_FALSE(c.isVisible());
    EXPECT_EQ(c.CheckedType(), 5);
    EXPECT_EQ(c.Button1->text(), "abbrechen");
    c.CheckBox1->click();
    for (QRadioButton* r : c.RadioButton) EXPECT_FALSE(r->isEnabled());

    TEncrSettingsDialog e;
    EXPECT_FALSE(e.Edit1->isEnabled());
    EXPECT_FALSE(e.Label1->isEnabled());
    e.CheckBox1->click();
    EXPECT_TRUE(e.Edit1->isEnabled());
    EXPECT_TRUE(e.Label1->isEnabled());
    e.Edit1->setText("geheim");
    e.show();
    e.Button2->click();  // "abbrechen"
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(e.Edit1->text(), "geheim");
}

TEST(FolderPicker, FillsTheTargetOfItsTagWithATrailingSlash) {
    varkon::testing::TempDir tmp("picker");
    fs::create_directories(tmp.path() / "Projekt A");
    TSelectDirDialog d;
    QLineEdit project, scannerProgram, scannerImages;
    d.Targets = {{TSelectDirDialog::kDiscProjectFolder, &project},
                 {TSelectDirDialog::kScannerProgramFolder, &scannerProgram},
                 {TSelectDirDialog::kScannerImageFolder, &scannerImages}};
    // An English installation's title stays when the dialog shows.
    d.setWindowTitle("Select folder");
    for (int tag : {5, 6, 7}) {
        d.SetTag(tag);
        d.show();
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Select folder"));
        d.SelectFolder(tmp.str() + "/Projekt A/");
        ASSERT_TRUE(WaitUntil([&] { return d.SelectedFolder() == tmp.str() + "/Projekt A/"; }, 5000));
        d.Button1->click();
        EXPECT_FALSE(d.isVisible());
    }
    const QString want = QString::fromStdString(tmp.str() + "/Projekt A/");
    EXPECT_EQ(project.text(), want);
    EXPECT_EQ(scannerProgram.text(), want);
    EXPECT_EQ(scannerImages.text(), want);
    // A Tag nobody registered fills nothing.
    project.clear();
    d.SetTag(9);
    d.show();
    d.Button1->click();
    EXPECT_TRUE(project.text().isEmpty());
}

TEST(LocalSettingsDialog, ViewerButtonFollowsTheRetrieveModeOnClose) {
    Started s;
    TStudyBrowserForm& f = s.f();
    TLocaleSettingsForm& l = *f.LocaleSettingsForm;
    const QImage retrieve = f.LargeIcons->GetBitmap(0), view = f.LargeIcons->GetBitmap(1);
    auto shown = [&] { return f.BitBtn1->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); };
    struct Case {
        QRadioButton* mode;
        int tab;
        bool retrieves;
    };
    for (const auto& c : std::vector<Case>{{l.JustRetrieve, 0, true},
                                           {l.JustRetrieve, 1, false},
                                           {l.RetrieveThenShow, 0, false},
                                           {l.RetrieveAndShow, 0, false}}) {
        f.PControl->setCurrentIndex(c.tab);
        l.show();
        c.mode->setChecked(true);
        l.Button3->click();
        EXPECT_EQ(f.Label7->text(), c.retrieves ? "Retrieve" : "Viewer") << c.tab;
        EXPECT_EQ(shown(), (c.retrieves ? retrieve : view).convertToFormat(QImage::Format_ARGB32)) << c.tab;
    }
}

TEST(SettingsButton, AdministratorPassword) {
    Started s("[CustomSettings]\r\nAdminPassword=s3cret\r\n");
    Boxes boxes;
    TStudyBrowserForm& f = s.f();
    int shows = 0;
    // The dialog is modal: count it and close it again.
    auto closeWhenShown = [&] {
        QTimer::singleShot(50, [&] {
            if (f.LocaleSettingsForm->isVisible()) {
                ++shows;
                f.LocaleSettingsForm->Button2->click();
            }
        });
    };
    boxes.passwordGiven = false;  // Cancel
    closeWhenShown();
    f.BitBtn5->click();
    boxes.passwordGiven = true;
    boxes.password = "wrong";
    closeWhenShown();
    f.BitBtn5->click();
    EXPECT_EQ(boxes.notices, std::vector<std::string>{"Wrong password!"});
    boxes.password = "s3cret";
    closeWhenShown();
    f.BitBtn5->click();
    QApplication::processEvents();
    EXPECT_EQ(shows, 1);
    ASSERT_EQ(boxes.questions.size(), 3u);
    EXPECT_EQ(boxes.questions[0], "Administration Login|Enter password:");
}

TEST(HelpButton, ManualElseTheSupportPage) {
    Started s;
    // The desktop's opener is a script recording what it was asked to open.
    const fs::path bin = s.pf.dir / "bin", record = s.pf.dir / "opened.txt";
    Script(bin / "xdg-open", "echo \"$@\" >> '" + record.string() + "'\n");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    EXPECT_TRUE(s.f().BitBtn7->isEnabled());
    s.f().BitBtn7->click();
    ASSERT_TRUE(WaitUntil([&] { return Slurp(record).size() > 0; }));
    Spit(s.pf.dir / "manual.pdf", "%PDF-1.4\n");
    s.f().BitBtn7->click();
    // One read per look: two reads could see an empty file and then its first line.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string ran = Slurp(record);
        return std::count(ran.begin(), ran.end(), '\n') >= 2;
    }));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(Slurp(record), std::string(kSupportPage) + "\n" + s.pf.path() + "manual.pdf\n");
}

// The manual the build lays into the program folder: Help and the viewer's Manual entry hand it
// to the desktop, and it is a document of several pages that tells each of the workstation's tasks.
TEST(HelpButton, OpensTheShippedManualThroughTheDesktop) {
    const fs::path shipped = fs::path(VARKON_BINARY_DIR) / "dist" / "manual.pdf";
    ASSERT_TRUE(fs::is_regular_file(shipped)) << "the build makes " << shipped;
    Started s;
    fs::copy_file(shipped, s.pf.dir / "manual.pdf");
    const fs::path bin = s.pf.dir / "bin", record = s.pf.dir / "opened.txt";
    Script(bin / "xdg-open", "echo \"$@\" >> '" + record.string() + "'\n");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    QTest::mouseClick(s.f().BitBtn7, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Slurp(record).size() > 0; }));
    ASSERT_NE(s.f().ViewerForm, nullptr);
    QAction* manual = s.f().ViewerForm->Action("Manual1");
    ASSERT_NE(manual, nullptr);
    EXPECT_TRUE(manual->isEnabled());
    manual->trigger();
    ASSERT_TRUE(WaitUntil([&] {
        const std::string ran = Slurp(record);
        return std::count(ran.begin(), ran.end(), '\n') >= 2;
    }));
    ::setenv("PATH", path.c_str(), 1);
    const std::string opened = s.pf.path() + "manual.pdf";
    EXPECT_EQ(Slurp(record), opened + "\n" + opened + "\n");

    // What a person reads in it: the text of the document as a PDF reader extracts it.
    const fs::path text = s.pf.dir / "manual.txt";
    ASSERT_EQ(std::system(("pdftotext -layout '" + opened + "' '" + text.string() + "'").c_str()), 0)
        << "not a readable PDF";
    std::string words = Slurp(text);
    // Letters the typesetting joined (fi, fl) read as the two letters.
    for (const auto& [joined, letters] : {std::pair<std::string, std::string>{"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"}})
        for (size_t at = words.find(joined); at != std::string::npos; at = words.find(joined, at))
            words.replace(at, joined.size(), letters);
    EXPECT_GE(std::count(words.begin(), words.end(), '\f'), 3) << "a manual of at least three pages";
    for (const char* task : {"Setting up the store server", "Setting up the DICOM nodes", "Searching for studies",
                             "Opening studies", "Measuring", "Sending studies to other nodes", "Printing",
                             "Burning a patient disc", "Sending studies by e-mail", "Importing pictures and files"})
    {
        // Listed in the contents and heading its own section.
        int seen = 0;
        for (size_t at = words.find(task); at != std::string::npos; at = words.find(task, at + 1)) ++seen;
        EXPECT_GE(seen, 2) << "the manual has no section on: " << task;
    }
}

TEST(LocalSettingsDialog, RegeneratorButtonOnlyWithTheRegenerator) {
    Started s;
    TLocaleSettingsForm& l = *s.f().LocaleSettingsForm;
    s.f().ShowRegenerator = nullptr;
    l.show();
    EXPECT_FALSE(l.Button7->isEnabled());
    l.close();
    int shown = 0;
    s.f().ShowRegenerator = [&] { ++shown; };
    l.show();
    ASSERT_TRUE(l.Button7->isEnabled());
    l.Button7->click();
    EXPECT_EQ(shown, 1);
    l.close();
}
