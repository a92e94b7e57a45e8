// The main window in a program folder of its own, offscreen: start-up checks, first show with
// the server configuration, settings and node list, the first-run dialog's languages, Ctrl+J,
// lite mode, and the close with its settings file and day log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QListWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "browser/forms/program_life.h"
#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/forms/viewer_host.h"
#include "view/control/tdview.h"
#include "viewer/viewer_form.h"
#include "core/processlog/form/process_log_form.h"
#include "core/translate/translation.h"
#include "platform/ipc.h"
#include "platform/testing/tempdir.h"
#include "platform/testing/offscreen_screen.h"

using namespace varkon;
using namespace varkon::browser;
namespace fs = std::filesystem;

namespace {

// The offscreen platform's own screen (800 x 800) is below what the workstation accepts: the
// tests run on a 1280 x 1024 screen, set before the application object exists.
const bool kScreenSet = [] {
    ::setenv("QT_QPA_PLATFORM", varkon::testing::OffscreenScreenPlatform(1280, 1024).c_str(), 1);
    return true;
}();

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void Spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A program folder as an installed, already set-up workstation has it.
struct ProgramFolder {
    varkon::testing::TempDir dir{"browser"};
    std::string path() const { return dir.str() + "/"; }
    ProgramFolder() {
        qputenv("VARKON_IPC_DIR", QByteArray::fromStdString(dir.str() + "/ipc"));
        Spit(dir / "Varkon-Server/ZelkServer.txt",
             "#Server Settings\r\n\r\n-aet = TESTAET\r\nPort = 4242\r\n-od = " + path() + "Imagebox/\r\n+x=    # unkomprimiert\r\nparameter=-xcr\r\n");
        fs::create_directories(dir / "Imagebox");
        Spit(dir / "custom.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.Caption=Varkon\r\n");
        // Two nodes with an empty row between them.
        Spit(dir / "DICOM.txt", "|\r\n4|5\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|PACS\r\n2|1|PACSAE\r\n"
                                "3|1|10.0.0.1\r\n4|1|104\r\n1|3|PACS\r\n2|3|PACS2\r\n3|3|10.0.0.2\r\n4|3|11112\r\n\r\n");
    }
};

struct Session {
    std::unique_ptr<TStudyBrowserForm> form;
    std::unique_ptr<core::TProcessLogForm> log;
    std::vector<std::string> messages;
    explicit Session(const std::string& folder, const std::string& exe = "varkon") {
        TStartInfo start;
        start.ProgramFolder = folder;
        start.ExecutablePath = folder + exe;
        start.LiteMode = IsLiteModeName(start.ExecutablePath);
        form = std::make_unique<TStudyBrowserForm>(start);
        form->ShowMessage = [this](const std::string& m) { messages.push_back(m); };
    }
    bool Start() {
        if (!form->FormCreate()) return false;
        log = std::make_unique<core::TProcessLogForm>(nullptr, form->ProgramFolder + "Logs/");
        form->CreateDialogs(log.get());
        if (form->VarkonLogoForm) form->VarkonLogoForm->Timer1->setInterval(20);
        form->show();
        // The first activation (with the splash) follows the show.
        QElapsedTimer t;
        t.start();
        while (form->VarkonLogoForm && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
        return true;
    }
    void Close() {
        form->close();
        QApplication::processEvents();
        form.reset();
        log.reset();
    }
    std::vector<std::string> Logged() const { return log->Lines(); }
};

std::vector<std::string> platform_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

int Count(const std::vector<std::string>& lines, const std::string& what) {
    int n = 0;
    for (const auto& l : lines) n += l.find(what) != std::string::npos;
    return n;
}

}  // namespace

TEST(BrowserStartup, ScreenChecks) {
    struct Case {
        int w, h, depth;
        bool noDepthCheck, accepted;
    };
    for (const auto& c : std::vector<Case>{{1000, 740, 24, false, true},
                                           {999, 740, 24, false, false},
                                           {1000, 739, 24, false, false},
                                           {1280, 1024, 16, false, false},
                                           {1280, 1024, 16, true, true},
                                           {1280, 1024, 15, false, false},
                                           {1280, 1024, 8, false, false},
                                           {1280, 1024, 32, false, true}})
        EXPECT_EQ(ScreenRefusal(c.w, c.h, c.depth, c.noDepthCheck) < 0, c.accepted) << c.w << "x" << c.h << "x" << c.depth;
    EXPECT_EQ(ScreenRefusal(999, 740, 24, false), kScreenTooSmall);
    EXPECT_EQ(ScreenRefusal(1280, 1024, 16, false), kTooFewColours);
    for (const char* lite : {"/x/varkon-lite", "/x/VARKON_LITE.exe", "/x/Varkon-Lite.EXE"}) EXPECT_TRUE(IsLiteModeName(lite)) << lite;
    for (const char* full : {"/x/varkon", "/x/varkon-lite2", "/varkon-lite/varkon"}) EXPECT_FALSE(IsLiteModeName(full)) << full;
}

TEST(BrowserStartup, DiscPictureOfTheWatchdog) {
    EXPECT_EQ(UsedPercent(1, 8), 88);   // 12.5 % free rounds to 12
    EXPECT_EQ(UsedPercent(3, 8), 62);   // 37.5 % rounds to 38
    EXPECT_EQ(UsedPercent(0, 0), 100);
    for (auto [used, index] : std::vector<std::pair<int, int>>{{0, 2}, {24, 2}, {25, 3}, {49, 3}, {50, 4}, {74, 4},
                                                               {75, 5}, {86, 5}, {87, 6}, {100, 6}})
        EXPECT_EQ(DiscImageIndex(used), index) << used;
}

// First show of a set-up workstation: server configuration, node list, settings into the forms,
// the caption with the version; the close writes the settings and the day's log, and a second
// run of the day adds to the same log file.
TEST(BrowserStartup, FirstShowReadsEverythingAndCloseWritesBack) {
    ProgramFolder pf;
    Spit(pf.dir / "Varkon.INI", "[CustomSettings]\r\nArchiveIndexes=1\\\r\nLastQueryTab=1\r\n[AdditionalSettings]\r\nDICOMLogLevel=3\r\n");
    {
        Session run(pf.path());
        ASSERT_TRUE(run.Start());
        TStudyBrowserForm& f = *run.form;
        EXPECT_TRUE(run.messages.empty());
        EXPECT_EQ(f.windowTitle().toStdString(), "Varkon" + f.VersionText());
        EXPECT_EQ(f.StoreAET, "TESTAET");
        EXPECT_EQ(f.StorePort, "4242");
        EXPECT_EQ(f.ServerOptions, "-xcr ");
        EXPECT_EQ(f.ServerSyntaxOption, "+x=");
        EXPECT_EQ(f.StudyInfoTree->model()->headerData(2, Qt::Horizontal).toString().toStdString(), "Name des Patienten");
        ASSERT_EQ(f.CheckListBox1->count(), 2);  // the empty row gives no entry
        EXPECT_EQ(f.CheckListBox1->item(1)->checkState(), Qt::Checked);
        EXPECT_EQ(f.CheckListBox1->item(0)->checkState(), Qt::Unchecked);
        std::string port = "keep";
        f.GetDicomNodePort("PACS", port);
        EXPECT_EQ(port, "11112");  // the later row wins
        f.GetDicomNodeHost("NOPE", port);
        EXPECT_EQ(port, "11112");
        EXPECT_EQ(f.PControl->currentIndex(), 1);
        EXPECT_TRUE(f.SettingsRead);
        EXPECT_EQ(core::LogLevel.load(), 3);
        ASSERT_NE(f.ViewerHost(), nullptr);
        EXPECT_EQ(f.ViewerHost()->Settings().DICOMLogLevel, 3);
        EXPECT_EQ(f.ViewerHost()->StudyTableHeaderLine(32), "from");
        // The forms of the full program, in their order, with the inter-process window.
        EXPECT_EQ(f.CreatedForms.front(), "DicomSettingsForm");
        EXPECT_NE(std::find(f.CreatedForms.begin(), f.CreatedForms.end(), "ComprSettingsForm"), f.CreatedForms.end());
        EXPECT_EQ(Count(run.Logged(), "All dialogs created successfully"), 1);
        EXPECT_EQ(Count(run.Logged(), "session started"), 1);
        // Ctrl+J from any window opens the process log; J alone does not.
        QKeyEvent j(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, "j");
        QApplication::sendEvent(f.Edit1, &j);
        EXPECT_FALSE(run.log->isVisible());
        QKeyEvent cj(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier);
        qApp->installEventFilter(&f);
        QApplication::sendEvent(f.Edit1, &cj);
        EXPECT_TRUE(run.log->isVisible());
        qApp->removeEventFilter(&f);
        // Mod/ with a file in it stays.
        Spit(pf.dir / "Mod/edited.dcm", "x");
        f.CheckListBox1->item(0)->setCheckState(Qt::Checked);
        run.Close();
    }
    EXPECT_TRUE(fs::exists(pf.dir / "Mod/edited.dcm"));
    const std::string ini = Slurp(pf.dir / "Varkon.INI");
    EXPECT_NE(ini.find("ArchiveIndexes=0\\1\\\r\n"), std::string::npos);
    EXPECT_NE(ini.find("StoreAET=TESTAET\r\n"), std::string::npos);
    EXPECT_NE(ini.find("InstallPath=" + pf.path() + "\r\n"), std::string::npos);
    const fs::path day = *fs::directory_iterator(pf.dir / "Logs");
    EXPECT_EQ(Count(platform_lines(Slurp(day)), "session started"), 1);
    {
        Session again(pf.path());
        ASSERT_TRUE(again.Start());
        again.Close();
    }
    EXPECT_EQ(Count(platform_lines(Slurp(day)), "session started"), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(pf.dir / "Logs"), fs::directory_iterator()), 1);
}

// A settings file that cannot be read is left alone at the close; the day's log is written all
// the same.
TEST(BrowserStartup, UnreadableSettingsStayUntouchedButTheLogIsKept) {
    ProgramFolder pf;
    fs::create_directories(pf.dir / "Varkon.INI");
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    EXPECT_FALSE(run.form->SettingsRead);
    run.Close();
    EXPECT_TRUE(fs::is_directory(pf.dir / "Varkon.INI"));
    EXPECT_FALSE(fs::exists(pf.dir / "ShortCuts.ini"));
    ASSERT_TRUE(fs::exists(pf.dir / "Logs"));
    EXPECT_EQ(std::distance(fs::directory_iterator(pf.dir / "Logs"), fs::directory_iterator()), 1);
}

// The disc viewer: no forms of the full program, no server, no settings written.
TEST(BrowserStartup, LiteModeMakesFewerFormsAndWritesNoSettings) {
    ProgramFolder pf;
    Session run(pf.path(), "varkon-lite");
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    EXPECT_TRUE(f.LiteMode);
    for (const char* name : {"ComprSettingsForm", "EncrSettingsDialog"})
        EXPECT_EQ(std::find(f.CreatedForms.begin(), f.CreatedForms.end(), name), f.CreatedForms.end()) << name;
    EXPECT_NE(std::find(f.CreatedForms.begin(), f.CreatedForms.end(), "FenwarHisRisInterface"), f.CreatedForms.end());
    EXPECT_FALSE(f.tmServer->isActive());
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_FALSE(f.LedImage->isVisible());
    run.Close();
    EXPECT_FALSE(fs::exists(pf.dir / "Varkon.INI"));
    EXPECT_FALSE(fs::exists(pf.dir / "Logs"));
}

// Languages of the first-run dialog: display names, the first item without English, no
// custom.ini until a language exists; two choices leave one copy of the chosen file.
TEST(BrowserStartup, FirstRunLanguages) {
    varkon::testing::TempDir dir("lang");
    const std::string folder = dir.str() + "/";
    Spit(dir / "Lang/de.ini", "[FirstTime]\r\nFirstTime.Caption=Sprache w\xE4hlen\r\n");
    Spit(dir / "Lang/xx.ini", "[FirstTime]\r\nFirstTime.Caption=xx\r\n");
    TFirstTime ft(folder);
    int translated = 0;
    ft.ApplyCustomCaptions = [&] { ++translated; };
    ASSERT_EQ(ft.cbLang->count(), 2);
    EXPECT_EQ(ft.cbLang->itemText(0).toStdString(), "Deutsch");
    EXPECT_EQ(ft.cbLang->itemText(1).toStdString(), "xx");
    EXPECT_EQ(ft.cbLang->currentIndex(), 0);
    ft.show();
    QApplication::processEvents();
    EXPECT_FALSE(fs::exists(dir / "custom.ini"));  // no EN.ini
    EXPECT_EQ(ft.Edit1->text().toStdString(), "OLVETSERVER");
    EXPECT_EQ(ft.Edit2->text().toStdString(), "11112");
    ft.cbLang->activated(1);
    ft.cbLang->activated(0);
    EXPECT_EQ(Slurp(dir / "custom.ini"), Slurp(dir / "Lang/de.ini"));
    EXPECT_EQ(translated, 3);
    ft.Button1->click();
    EXPECT_EQ(ft.LanguageIndex, 0);
    EXPECT_EQ(LanguageDisplayName("Tr.INI"), "T\xFCrk");
}

// The first start's questions say what the title and the port are for, in the language the
// person picks (the shipped language files), each explanation whole in the dialog.
TEST(BrowserStartup, FirstRunSaysWhatTitleAndPortAreFor) {
    varkon::testing::TempDir dir("langsay");
    fs::create_directories(dir.path() / "Lang");
    for (const char* f : {"EN.ini", "DE.ini"}) fs::copy_file(fs::path(VARKON_SOURCE_DIR) / "Lang" / f, dir.path() / "Lang" / f);
    TFirstTime ft(dir.str() + "/");
    ft.ApplyCustomCaptions = [&] {
        if (auto ini = core::OpenIniInFolder(dir.str() + "/", "custom.ini")) core::TranslateComponents({&ft}, *ini);
    };
    ft.show();
    QApplication::processEvents();
    auto label = [&](const char* name) { return ft.findChild<QLabel*>(name); };
    ASSERT_NE(label("Label3"), nullptr);
    ASSERT_NE(label("Label4"), nullptr);
    struct Said {
        const char* language;
        const char* title;
        const char* port;
    } said[] = {
        {"English", "The name under which the DICOM nodes send images to this workstation (its AE title, up to 16 characters).",
         "The network port on which this workstation receives the images (1 to 65535)."},
        {"Deutsch",
         "Der Name, unter dem die DICOM-Knoten Bilder an diese Arbeitsstation senden (ihr AE-Titel, bis zu 16 Zeichen).",
         "Der Netzwerk-Port, an dem diese Arbeitsstation die Bilder empf\u00e4ngt (1 bis 65535)."},
    };
    for (const Said& s : said) {
        SCOPED_TRACE(s.language);
        const int item = ft.cbLang->findText(s.language);
        ASSERT_GE(item, 0);
        ft.cbLang->setCurrentIndex(item);
        ft.cbLang->activated(item);
        QApplication::processEvents();
        EXPECT_EQ(label("Label3")->text(), QString::fromUtf8(s.title));
        EXPECT_EQ(label("Label4")->text(), QString::fromUtf8(s.port));
        for (QLabel* l : {label("Label3"), label("Label4")}) {
            EXPECT_TRUE(l->isVisible());
            EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->objectName().toStdString() << " is cut";
            EXPECT_TRUE(ft.rect().contains(QRect(l->mapTo(&ft, QPoint(0, 0)), l->size())));
        }
    }
    ft.close();
}

// The viewer's settings go through the record both ways.
TEST(BrowserStartup, ViewerSettingsBridge) {
    TBrowserSettings s;
    s.Monitor1SplitX = 3;
    s.LeftToolBarIndex = 2;
    s.HeaderSummaryElement[5] = 77;
    viewer::TViewerSettings v;
    FillViewerSettings(s, v);
    EXPECT_EQ(v.Monitor1SplitX, 3);
    EXPECT_EQ(v.LeftToolBarIndex, 2);
    EXPECT_EQ(v.HeaderSummaryElement[5], 77);
    v.Monitor2SplitY = 4;
    v.FixedSideBar = true;
    TakeViewerSettings(v, s);
    EXPECT_EQ(s.Monitor2SplitY, 4);
    EXPECT_TRUE(s.FixedSideBar);
}

// An outside client against the main window: it registers, gets "shown" (7) at a show; its open
// request fills the search fields and checks its node, a 4 x 5 layout leaves the viewer's
// layout alone and 2 x 3 is taken; the export request with the viewer hidden writes nothing;
// Ctrl+J from the viewer opens the log; request 5 closes the program in order, and the client
// hears "closing" (5), then the viewer's close (4).
TEST(BrowserStartup, OutsideClientDrivesTheMainWindow) {
    ProgramFolder pf;
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    ASSERT_TRUE(f.FenwarHisRisInterface->Listening());
    const std::string events = (pf.dir / "events.txt").string();
    QProcess client;
    client.start(VARKON_HISRIS_CLIENT, {"client", "77", "20", QString::fromStdString(events)});
    QElapsedTimer t;
    t.start();
    while (f.FenwarHisRisInterface->Clients().empty() && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(f.FenwarHisRisInterface->Clients().size(), 1u);
    f.hide();
    f.show();

    platform::ipc::Message m;
    m.msg = WM_COPYDATA;
    m.code = 1;
    TOpenRequest r;
    r.PatientID = "P24680";
    r.AccessionNumber = "ACC1";
    r.QueryNode = "PACS";
    r.LayoutY = 4;
    r.LayoutX = 5;
    r.ViewerMode = 2;
    m.data = OpenRequestBytes(r);
    EXPECT_EQ(f.FenwarHisRisInterface->HandleFrame(m), 1);
    EXPECT_EQ(f.Edit1->text().toStdString(), "P24680");
    EXPECT_EQ(f.Edit4->text().toStdString(), "ACC1");
    EXPECT_EQ(f.CheckListBox1->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(f.ViewerHost()->Settings().Monitor1SplitX, 1);
    EXPECT_EQ(f.ViewerHost()->Settings().LeftToolBarIndex, 2);
    r.LayoutY = 2;
    r.LayoutX = 3;
    m.data = OpenRequestBytes(r);
    EXPECT_EQ(f.FenwarHisRisInterface->HandleFrame(m), 1);
    EXPECT_EQ(f.ViewerHost()->Settings().Monitor1SplitX, 3);
    EXPECT_EQ(f.ViewerHost()->Settings().Monitor1SplitY, 2);

    const std::string prefix = (pf.dir / "exp_").string();
    m.code = 9;
    m.data = std::string(1, char(prefix.size())) + prefix;
    EXPECT_EQ(f.FenwarHisRisInterface->HandleFrame(m), 1);
    EXPECT_FALSE(fs::exists(prefix + "Img0.JPG"));

    qApp->installEventFilter(&f);
    QKeyEvent cj(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier);
    QApplication::sendEvent(f.ViewerForm, &cj);
    EXPECT_TRUE(run.log->isVisible());
    qApp->removeEventFilter(&f);

    m.code = 5;
    m.data.clear();
    EXPECT_EQ(f.FenwarHisRisInterface->HandleFrame(m), 1);
    t.restart();
    while (f.isVisible() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(fs::exists(pf.dir / "Varkon.INI"));  // the close ran
    // Events go out from a thread of their own: the last one may still be on its way.
    EXPECT_TRUE(f.FenwarHisRisInterface->WaitEventsSent(std::chrono::seconds(10)));
    t.restart();
    auto lines = [&] {
        std::ifstream in(events);
        return size_t(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    };
    while (lines() < 3 && t.elapsed() < 15000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    client.kill();
    client.waitForFinished();
    std::ifstream in(events);
    std::vector<int> codes;
    for (std::string line; std::getline(in, line);) codes.push_back(std::atoi(line.c_str()));
    // The never-shown viewer is closed last in the shutdown, and its close tells the clients (4).
    EXPECT_EQ(codes, (std::vector<int>{7, 5, 4}));
    run.form.reset();
    run.log.reset();
}

// The language files of the program translate the main window: memo lines of both hidden
// memos, captions, and "fsdef" keeping the design text; the caption gets the version once.
TEST(BrowserStartup, LanguageFilesTranslateTheMainWindow) {
    for (const char* lang : {"EN.ini", "DE.ini"}) {
        ProgramFolder pf;
        fs::copy_file(fs::path(VARKON_SOURCE_DIR) / "Lang" / lang, pf.dir / "custom.ini",
                      fs::copy_options::overwrite_existing);
        Session run(pf.path());
        ASSERT_TRUE(run.Start());
        TStudyBrowserForm& f = *run.form;
        const bool de = std::string(lang) == "DE.ini";
        EXPECT_EQ(f.windowTitle().toStdString(), "Varkon" + f.VersionText()) << lang;
        EXPECT_EQ(f.StudyInfoTree->model()->headerData(3, Qt::Horizontal).toString().toStdString(), de ? "Patienten-ID" : "Patient ID") << lang;
        EXPECT_EQ(f.ViewerHost()->StudyTableHeaderLine(32), de ? "von" : "from") << lang;  // the viewer tabs' "from"
        EXPECT_EQ(f.BitBtn9->text().toStdString(), de ? "Auftr\xC3\xA4ge" : "Jobs") << lang;
        EXPECT_EQ(f.lbServer->text().toStdString(), de ? "DICOM-Server" : "DICOM server") << lang;
        EXPECT_EQ(f.GroupBox2->title().toStdString(), "Server") << lang;  // empty in DE: kept
        run.Close();
    }
}

// Under the browser the viewer's own hook runs from the browser's: viewer keys reach the viewer,
// Ctrl+J stays the browser's, and the bottom bar follows the mouse.
TEST(BrowserStartup, ViewerHookRunsUnderTheBrowser) {
    ProgramFolder pf;
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    ASSERT_NE(f.ViewerForm, nullptr);
    viewer::TViewerForm& v = *f.ViewerForm;
    v.show();
    v.AltHeld = [] { return true; };
    qApp->installEventFilter(&f);
    QWidget* image = v.dView(1)->Image;
    QKeyEvent altX(QEvent::KeyPress, Qt::Key_X, Qt::AltModifier, "x");
    QApplication::sendEvent(image, &altX);
    EXPECT_TRUE(v.Localizer3DActive);
    QKeyEvent cj(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier);
    QApplication::sendEvent(image, &cj);
    EXPECT_TRUE(run.log->isVisible());
    v.HideMenuePanel();
    const QRect g = v.frameGeometry();
    auto move = [&](int y) {
        const QPoint global(g.left() + 300, y);
        QMouseEvent e(QEvent::MouseMove, QPointF(image->mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(image, &e);
    };
    move(g.bottom() - 10);
    EXPECT_FALSE(v.MenuePanel->isHidden());
    move(g.top() + g.height() / 2);
    EXPECT_TRUE(v.MenuePanel->isHidden());
    qApp->removeEventFilter(&f);
    v.hide();
}
