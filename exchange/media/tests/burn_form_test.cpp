#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "index/dates.h"
#include "core/helpers/dialog_hooks.h"
#include "core/netjobs/net_job.h"
#include "core/translate/translation.h"
#include "core/settings/settings.h"
#include "platform/testing/next_modal.h"
#include "exchange/media/forms/burn_forms.h"
#include "exchange/media/tests/disc_fixtures.h"
#include "platform/ipc.h"
#include "platform/testing/person_names.h"
#include "platform/testing/tempdir.h"

using namespace varkon::exchange;
using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

// A held burn program let go however the test ends.
struct HeldBurnLetGo {
    int pid;
    ~HeldBurnLetGo() { ::kill(pid, SIGCONT); }
};

TEST(CDSize, ScaleClampAndOverBurn) {
    TCDSize bar;
    bar.resize(651, 40);
    bar.setMaxMemory(651);
    EXPECT_EQ(bar.Ticks(), 65);
    EXPECT_EQ(bar.ScaleLabels(), (std::vector<std::string>{"100 mb", "200 mb", "300 mb", "400 mb", "500 mb", "600 mb"}));
    bar.setMaxMemory(4700);
    EXPECT_EQ(bar.Ticks(), 47);
    EXPECT_EQ(bar.ScaleLabels().front(), "1000 mb");
    EXPECT_EQ(bar.ScaleLabels().back(), "4000 mb");
    bar.setMaxMemory(651);
    bar.setMemShaded(-5);
    EXPECT_EQ(bar.MemShaded(), 0);
    bar.setMemShaded(800);
    EXPECT_EQ(bar.MemShaded(), 651);

    // Over the medium: drawn in the over-burn colour and held at the medium size.
    bar.setMaxMemory(751);
    bar.setMaxCDSize(650);
    bar.setMemOccupied(0);
    bar.setMemShaded(700);
    bar.resize(751, 40);
    int overBurns = 0;
    bar.OnOverBurn = [&](QObject*) { ++overBurns; };
    const QImage img = bar.grab().toImage();
    EXPECT_EQ(bar.MemShaded(), 650);
    EXPECT_EQ(QColor(img.pixel(305, 5)), QColor(Qt::red));
    EXPECT_EQ(QColor(img.pixel(705, 5)), QColor(Qt::white));  // beyond the medium
    EXPECT_EQ(overBurns, 0);  // the shaded part was held at the medium size

    bar.setMemShaded(100);
    bar.setMemOccupied(200);
    bar.OccupiedColour = Qt::blue;
    const QImage ok = bar.grab().toImage();
    EXPECT_EQ(QColor(ok.pixel(105, 5)), QColor(Qt::blue));
    EXPECT_EQ(QColor(ok.pixel(255, 5)), QColor(Qt::black));  // the project in the bar colour

    bar.setMaxCDSize(0);
    const QImage none = bar.grab().toImage();
    EXPECT_EQ(QColor(none.pixel(5, 35)), QColor(Qt::red));
}

TEST(CDProcName, InvalidCharactersBecomeUnderscores) {
    TCDProcNameDialog d;
    d.show();
    EXPECT_EQ(d.Tag(), 0);
    QTest::keyClicks(d.Edit1, "a/b:c*d?");
    EXPECT_EQ(d.Edit1->text(), "a_b:c*d_");
    d.Button2->click();
    EXPECT_EQ(d.Tag(), 1);
}

TEST(MediumContent, SheetHeadingAndPrint) {
    varkon::testing::TempDir dir{"sheet"};
    TMediumContentForm f;
    f.InstitutionName = "Test Clinic";
    f.FillContent({"line one", "line two"}, true);
    EXPECT_TRUE(f.RichEdit1->toPlainText().startsWith("Medium with DICOM and Web Content"));
    EXPECT_TRUE(f.RichEdit1->toPlainText().contains("Created by: Test Clinic"));
    EXPECT_TRUE(f.RichEdit1->toPlainText().endsWith("line two"));
    f.FillContent({}, false);
    EXPECT_TRUE(f.RichEdit1->toPlainText().startsWith("Disc with DICOM only"));
    EXPECT_TRUE(f.PrintTo((dir.path() / "sheet.pdf").string()));
}

class BurnForm : public ::testing::Test {
protected:
    varkon::testing::TempDir dir{"burnform"};
    std::unique_ptr<discfix::Store> store;
    TarrStudyInfo studies;
    varkon::browser::TBrowserSettings settings;
    std::vector<std::string> notices, questions, history, logs;
    bool answer = true;
    BurnDrive drive;

    void SetUp() override {
        SetShortDateFormat("dd.MM.yyyy");
        // The form's endpoint lives in this test's own folder, apart from other runs.
        fs::create_directories(dir.path() / "ipc");
        fs::permissions(dir.path() / "ipc", fs::perms::owner_all);
        setenv("VARKON_IPC_DIR", (dir.path() / "ipc").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
        store = std::make_unique<discfix::Store>(dir.path());
        SetInformationHook([this](const std::string& t) { notices.push_back(t); });
        SetQuestionHook([this](const std::string&, const std::string& t) {
            questions.push_back(t);
            // Closing the form after a run is declined; other questions take `answer`.
            return t.find("Close burn dialoge?") == std::string::npos && answer;
        });
        for (int s = 1; s <= 2; ++s) {
            const std::string uid = "1.2.826.0.1.3680043.2.1143.88." + std::to_string(s);
            const fs::path f = dir.path() / "in" / (uid + ".1.1.dcm");
            fs::create_directories(f.parent_path());
            ASSERT_EQ(discfix::makeObject(f, {.patientId = "P" + std::to_string(s), .studyUid = uid,
                                              .seriesUid = uid + ".1", .sopUid = uid + ".1.1"}),
                      "");
            ASSERT_TRUE(store->add(f));
            TStudyInfo st;
            st.StudyInstanceUID = uid;
            st.PatientID = "P" + std::to_string(s);
            st.PatientName = "Test^Patient";
            st.StudyDate = "02.01.2024";
            st.Selection = kSelectStudy;
            studies.push_back(st);
        }
        drive = BurnDrive{"stdio:" + (dir.path() / "disc.iso").string(), 650ll * 1024 * 1024};
        settings.CheckCD = true;
        settings.IncludeHTML = false;
        settings.IncludeViewer = false;
    }
    void TearDown() override {
        if (!savedPath.empty()) setenv("PATH", savedPath.c_str(), 1);
        SetInformationHook({});
        SetQuestionHook({});
        unsetenv("VARKON_IPC_DIR");
        unsetenv("XDG_CACHE_HOME");
    }
    std::string savedPath;

    // The outside burner's program (xorriso) held at its start, as a slow drive would hold it:
    // each start writes its pid to the file given back and stops itself until SIGCONT.
    fs::path HoldTheBurnProgram() {
        const fs::path bin = dir.path() / "bin";
        const fs::path held = dir.path() / "held.pid";
        fs::create_directories(bin);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        std::string real;
        std::stringstream dirs(savedPath);
        for (std::string d; real.empty() && std::getline(dirs, d, ':');)
            if (::access((d + "/xorriso").c_str(), X_OK) == 0) real = d + "/xorriso";
        EXPECT_FALSE(real.empty()) << "no xorriso on the PATH";
        {
            std::ofstream w(bin / "xorriso");
            w << "#!/bin/sh\necho $$ > '" << held.string() << "'\nkill -STOP $$\nexec '" << real << "' \"$@\"\n";
        }
        fs::permissions(bin / "xorriso", fs::perms::owner_all);
        setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
        return held;
    }
    // Starts a burn of the first study with the outside burner; the pid of its held program.
    int StartHeldOutsideBurn(TBurnCDForm& f, const fs::path& held) {
        f.show();
        QApplication::processEvents();
        f.LibCombo->addItem("outside burner", 0);
        f.LibCombo->setCurrentIndex(f.LibCombo->count() - 1);
        EXPECT_EQ(f.GetBurnLibrary(), 0);
        history.clear();
        QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
        EXPECT_TRUE(f.BurnInProgress);
        int pid = 0;
        for (int i = 0; i < 1000 && pid <= 0; ++i) {
            QTest::qWait(20);
            std::ifstream(held) >> pid;
        }
        return pid;
    }
    TBurnCDContext context(std::vector<std::string> selected) {
        TBurnCDContext c;
        c.Settings = &settings;
        c.StudyList = &studies;
        c.SelectedStudyIndexes = std::move(selected);
        c.Database = store->pacs.get();
        c.ImageBoxFolder = store->box;
        c.ProgramFolder = (dir.path() / "prog").string() + "/";
        c.ImageDrives = {drive};
        c.LogLevel = 3;
        c.Log = [this](const std::string& s, const std::string& t) { logs.push_back(s + ": " + t); };
        c.AddJobHistory = [this](const std::string& job, const std::string& dev, const std::string& res, int, int,
                                 const std::string&) { history.push_back(job + "|" + dev + "|" + res); };
        c.AskProjectName = [] { return std::optional<std::string>("Patient a/b"); };
        fs::create_directories(c.ProgramFolder);
        return c;
    }
    static std::set<std::string> discFiles(const BurnDrive& d) {
        const auto v = TBurnLibrary::ListDiscFiles(d);
        return {v.begin(), v.end()};
    }
};

TEST_F(BurnForm, ProjectThenTwoBurnsOntoAnImageDriveWithMonitorRowAndVerification) {
    TBurnCDForm f(context({"0"}));
    f.show();
    QApplication::processEvents();
    ASSERT_EQ(f.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(f.ListView1->topLevelItem(0)->text(3), "1");
    EXPECT_EQ(f.SizeLabel->text(), "20 mb");
    f.CheckBox2->click();  // web content adds its estimate (0 MB for so small a study)
    EXPECT_EQ(f.SizeLabel->text(), "20 mb");
    f.CheckBox1->click();
    EXPECT_EQ(f.SizeLabel->text(), "25 mb");
    f.CheckBox1->click();
    f.CheckBox2->click();
    ASSERT_EQ(f.LibCombo->count(), 1);
    EXPECT_EQ(f.GetBurnLibrary(), 1);
    EXPECT_NE(f.DriveCombo->findText(QString::fromStdString(drive.Address)), -1);
    f.DriveCombo->setCurrentIndex(f.DriveCombo->findText(QString::fromStdString(drive.Address)));
    f.DriveComboChange();
    f.cbSpeedDropDown();
    EXPECT_EQ(f.cbSpeed->itemText(0), "Max");

    // A named project: the name's slash becomes "_".
    f.BitBtn2Click(f.BitBtn2);
    EXPECT_FALSE(f.ProjectFailed);
    const fs::path project = dir.path() / "prog" / "CD-Projects" / "Patient a_b";
    EXPECT_TRUE(fs::exists(project / "DICOM/S00001/SER00001/I00001"));
    EXPECT_TRUE(fs::exists(project / "DICOMDIR"));
    EXPECT_TRUE(f.MediumContent->RichEdit1->toPlainText().startsWith("Disc with DICOM only"));

    // The first burn: the monitor shows the burn, the disc gets the project, verified.
    history.clear();
    f.BitBtn1Click();
    ASSERT_TRUE(f.BurnInProgress);
    ASSERT_TRUE(JobList().HasMedia("MEDIA CREATOR"));
    EXPECT_EQ(JobList().MediaJobs()[0].second.Device, "[MCD]");
    f.WaitForBurn();
    EXPECT_FALSE(JobList().HasMedia("MEDIA CREATOR"));
    EXPECT_EQ(history, std::vector<std::string>{"MEDIA CREATOR|MCD|Success"});
    auto files = discFiles(drive);
    EXPECT_TRUE(files.count("DICOM/S00001/SER00001/I00001"));
    EXPECT_TRUE(files.count("DICOMDIR"));

    // The medium display: capacity, what the disc holds (blue) and the project (green).
    f.DiscCapacity = 650 * 512;  // blocks of 2048 bytes
    f.DiscFree = 550 * 512;
    f.DiscPresent = true;
    f.Timer1Timer();
    EXPECT_EQ(f.SZLabel->text(), "650.00 mb");
    EXPECT_EQ(f.eSZLabel->text(), "550.00 mb");
    EXPECT_EQ(f.CDSize1->MaxCDSize(), 650);
    EXPECT_EQ(f.CDSize1->MemOccupied(), 100);
    EXPECT_EQ(f.CDSize1->MemShaded(), 20);
    f.resize(700, 600);
    QApplication::processEvents();
    const QImage bar = f.CDSize1->grab().toImage();
    const double px = bar.width() / 651.0;
    EXPECT_EQ(QColor(bar.pixel(int(50 * px) + 3, 3)), QColor(Qt::blue));
    EXPECT_EQ(QColor(bar.pixel(int(110 * px) + 3, 3)), QColor(Qt::green));
    EXPECT_EQ(QColor(bar.pixel(int(300 * px) + 3, 3)), QColor(Qt::lightGray));
    if (const char* shot = std::getenv("VARKON_SCREENSHOT_DIR")) f.grab().save(QString(shot) + "/disc-form.png");

    // The second burn of the other study: numbered after the disc's study, a second session,
    // the disc's DICOMDIR extended.
    TBurnCDForm g(context({"1"}));
    g.show();
    QApplication::processEvents();
    g.DriveCombo->setCurrentIndex(g.DriveCombo->findText(QString::fromStdString(drive.Address)));
    g.DriveComboChange();
    questions.clear();
    notices.clear();
    g.BitBtn1Click();
    EXPECT_NE(std::find(questions.begin(), questions.end(), kBurnMessages[2]), questions.end());
    g.WaitForBurn();
    EXPECT_EQ(history.back(), "MEDIA CREATOR|MCD|Success");
    // The staging folder holds this session only; the disc's earlier objects are no mismatch.
    for (const auto& n : notices) EXPECT_EQ(n.find("missmatch"), std::string::npos) << n;
    files = discFiles(drive);
    EXPECT_TRUE(files.count("DICOM/S00001/SER00001/I00001"));
    EXPECT_TRUE(files.count("DICOM/S00002/SER00001/I00001"));
    EXPECT_EQ(TBurnLibrary::ReadDisc(drive).Sessions, 2);
    ASSERT_TRUE(TBurnLibrary::CopyOut(drive, "/DICOMDIR", (dir.path() / "dd").string()));
    auto dump = discfix::run({"dcmdump", (dir.path() / "dd").string()}).out;
    EXPECT_NE(dump.find("DICOM\\S00001\\SER00001\\I00001"), std::string::npos);
    EXPECT_NE(dump.find("DICOM\\S00002\\SER00001\\I00001"), std::string::npos);

    // A file the disc lacks: line 7 and history "Error".
    notices.clear();
    g.CheckAfterBurn->setChecked(true);
    g.BurnFileList = {"DICOM/S00009/SER00001/I00001"};
    g.BurnInProgress = true;
    g.WriteDone({});
    EXPECT_EQ(history.back(), "MEDIA CREATOR|MCD|Error");
    EXPECT_NE(std::find(notices.begin(), notices.end(), kBurnMessages[7]), notices.end());
    // A write error: history "Error" without a medium check.
    logs.clear();
    g.WriteDone({BurnFault::WriteFailed, 5, "medium gone"});
    EXPECT_EQ(history.back(), "MEDIA CREATOR|MCD|Error");
    EXPECT_EQ(g.CurrentJobLabel->text(), "the burn program ended with code 5: medium gone");
}

TEST_F(BurnForm, RefusalsProgressMessagesAndTheShellBurner) {
    TBurnCDForm f(context({"0"}));
    f.show();
    QApplication::processEvents();
    // Too big for the medium, whatever the bar painted.
    f.ProjectSizeMB = 700;
    f.BitBtn1Click();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), std::string(kBurnMessages[9]) + "\r" + kBurnMessages[10]);
    EXPECT_FALSE(f.BurnInProgress);
    EXPECT_FALSE(fs::exists(dir.path() / "disc.iso"));

    // An outside process's progress through the form's endpoint.
    varkon::platform::ipc::Message m;
    m.msg = 0x0400 + 103;
    m.data = "2000:500";
    ASSERT_TRUE(varkon::platform::ipc::sendMessage("TBurnCDForm", m, std::chrono::seconds(5)).has_value());
    for (int i = 0; i < 500 && f.ProgressBar1->maximum() != 2000; ++i) QTest::qWait(20);
    EXPECT_EQ(f.ProgressBar1->maximum(), 2000);
    EXPECT_EQ(f.ProgressBar1->value(), 500);

    // The outside burner that cannot start: -1, "No CD Burner was found", history "Error".
    notices.clear();
    f.BurnDone(-1);
    EXPECT_EQ(history.back(), "MEDIA CREATOR|IMAPI|Error");
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().find("No CD Burner was found"), std::string::npos);
    f.BurnDone(3);
    EXPECT_NE(notices.back().find("code 3"), std::string::npos);
}

// A project name typed into the name dialog that is not one plain folder name is refused with a
// notice; nothing is written above or into the projects folder itself.
TEST_F(BurnForm, ProjectNamesThatAreNoPlainFolderAreRefused) {
    auto c = context({"0"});
    c.AskProjectName = nullptr;  // the real name dialog
    TBurnCDForm f(std::move(c));
    f.show();
    QApplication::processEvents();
    const fs::path prog = dir.path() / "prog";
    for (const std::string name : {"..", ".", " .. ", ""}) {
        notices.clear();
        QTimer::singleShot(20, [&] {
            auto* d = dynamic_cast<TCDProcNameDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->Edit1->clear();
            QTest::keyClicks(d->Edit1, QString::fromStdString(name));
            QTest::mouseClick(d->Button2, Qt::LeftButton);
        });
        QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
        EXPECT_TRUE(f.ProjectFailed) << name;
        ASSERT_EQ(notices.size(), 1u) << "[" << name << "]";
        EXPECT_EQ(notices[0], "\"" + name + "\" cannot name a project folder: enter a folder name.");
        EXPECT_FALSE(fs::exists(prog / "DICOM")) << name;
        EXPECT_FALSE(fs::exists(prog / "CD-Projects" / "DICOM")) << name;
        EXPECT_FALSE(fs::exists(prog / "CD-Projects" / "DICOMDIR")) << name;
    }
    // A plain name is taken.
    notices.clear();
    QTimer::singleShot(20, [&] {
        auto* d = dynamic_cast<TCDProcNameDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        QTest::keyClicks(d->Edit1, "Patient..1");
        QTest::mouseClick(d->Button2, Qt::LeftButton);
    });
    QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
    EXPECT_FALSE(f.ProjectFailed);
    EXPECT_TRUE(fs::exists(prog / "CD-Projects" / "Patient..1" / "DICOMDIR"));
}

TEST_F(BurnForm, NeroCmdGetsItsFolderAndAFailureIsReported) {
    const fs::path neroDir = dir.path() / "nero";
    fs::create_directories(neroDir);
    {
        std::ofstream s(neroDir / "NeroCMD");
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir.path() / "args").string()
          << "\"\nls -R \"$9\" > /dev/null 2>&1\nexit 0\n";
    }
    fs::permissions(neroDir / "NeroCMD", fs::perms::owner_all);
    settings.UseNeroCMD = true;
    settings.NeroCMD_Path = neroDir.string();
    settings.NeroDriveLetter = "E";
    TBurnCDForm f(context({"0"}));
    f.show();
    QApplication::processEvents();
    ASSERT_EQ(f.LibCombo->count(), 2);
    EXPECT_EQ(f.LibCombo->currentIndex(), 1);
    EXPECT_EQ(f.GetBurnLibrary(), 2);
    f.BitBtn1Click();
    std::ifstream in(dir.path() / "args");
    std::vector<std::string> args;
    for (std::string l; std::getline(in, l);) args.push_back(l);
    const std::string folder = (dir.path() / "prog" / "CD-Projects" / "~nero").string();
    EXPECT_EQ(args, (std::vector<std::string>{"--write", "--real", "--tao", "--drivename", "E", "--iso", "Patient_CD",
                                              folder + "/*.*", "--recursive"}));
    EXPECT_FALSE(fs::exists(folder));  // deleted after the burn
    EXPECT_EQ(history.back(), "MEDIA CREATOR|NeroCMD|Success");

    fs::remove(neroDir / "NeroCMD");
    notices.clear();
    f.BitBtn1Click();
    EXPECT_EQ(history.back(), "MEDIA CREATOR|NeroCMD|Error");
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().find("was not found"), std::string::npos);
}

}  // namespace

// The project list shows the study list's 8-bit names with every letter of that code page
// (Š Œ Ž at 0x8A, 0x8C, 0x8E), not as control characters.
TEST_F(BurnForm, TheProjectListShowsEveryLetterOfTheListsNames) {
    for (const auto& row : varkon::testing::kPersonNames) {
        SCOPED_TRACE(row.listedUtf8);
        studies[0].PatientName = row.listed;
        TBurnCDForm f(context({"0"}));
        f.show();
        QApplication::processEvents();
        ASSERT_EQ(f.ListView1->topLevelItemCount(), 1);
        EXPECT_EQ(f.ListView1->topLevelItem(0)->text(0).toStdString(), row.listedUtf8);
    }
    // Where the study list holds the study's own texts, the list shows those: letters the code
    // page lacks, whose 8-bit text is "?".
    const std::pair<std::string, std::string> own[] = {
        {"\u5c71\u7530^\u592a\u90ce", "\u5c71\u7530, \u592a\u90ce"},
        {"\uae40^\ubbfc\uc900", "\uae40, \ubbfc\uc900"},
        {"\u03a0\u03b1\u03c0\u03b1\u03b4\u03bf\u03c0\u03bf\u03cd\u03bb\u03bf\u03c5^\u0395\u03bb\u03ad\u03bd\u03b7",
         "\u03a0\u03b1\u03c0\u03b1\u03b4\u03bf\u03c0\u03bf\u03cd\u03bb\u03bf\u03c5, \u0395\u03bb\u03ad\u03bd\u03b7"},
    };
    for (const auto& [name, shown] : own) {
        SCOPED_TRACE(shown);
        studies[0].PatientName = "??, ??";
        studies[0].PatientID = "?123";
        studies[0].Own.PatientName = name;
        studies[0].Own.PatientID = "\u0416123";
        TBurnCDForm f(context({"0"}));
        f.show();
        QApplication::processEvents();
        ASSERT_EQ(f.ListView1->topLevelItemCount(), 1);
        EXPECT_EQ(f.ListView1->topLevelItem(0)->text(0).toStdString(), shown);
        EXPECT_EQ(f.ListView1->topLevelItem(0)->text(1).toStdString(), "\u0416123");
    }
}

// A station without a drive: the form lists no writer, its "Image file..." button asks where
// the image goes, and Burn alone writes it; the closing question names the file, and xorriso
// reads the study's files back from it.
TEST_F(BurnForm, ImageFileChosenInTheFormIsWrittenWithoutADrive) {
    auto c = context({"0"});
    c.ImageDrives.clear();
    TBurnCDForm f(std::move(c));
    f.show();
    QApplication::processEvents();
    EXPECT_EQ(f.DriveCombo->count(), 0) << "a drive on the test machine: the list is not empty";
    ASSERT_TRUE(f.ImageFileBtn->isVisible());
    // The button shows whole: no label or control of the form lies under it (the disc's
    // capacity "0.00 mb" was drawn through its caption).
    const QRect button(f.ImageFileBtn->mapTo(&f, QPoint(0, 0)), f.ImageFileBtn->size());
    for (QWidget* other : f.findChildren<QWidget*>()) {
        if (other == f.ImageFileBtn || !other->isVisible() || other->isAncestorOf(f.ImageFileBtn) ||
            f.ImageFileBtn->isAncestorOf(other) || other->parentWidget() != f.ImageFileBtn->parentWidget())
            continue;
        const QRect r(other->mapTo(&f, QPoint(0, 0)), other->size());
        EXPECT_FALSE(r.intersects(button)) << other->objectName().toStdString() << " lies under the button";
    }
    const fs::path image = dir.path() / "out" / "patient.iso";
    fs::create_directories(image.parent_path());
    bool asked = false;
    QTimer typer;
    QObject::connect(&typer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d || asked) return;
        asked = true;
        auto* name = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // The path pasted into the name field (typed, its completion list would take the keys),
        // then the dialog's Save button.
        name->setFocus();
        name->selectAll();
        QApplication::clipboard()->setText(QString::fromStdString(image.string()));
        QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
        auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
        QAbstractButton* save = box ? box->button(QDialogButtonBox::Save) : nullptr;
        if (!save && box) save = box->button(QDialogButtonBox::Open);
        ASSERT_NE(save, nullptr);
        QTimer::singleShot(0, save, [save] { QTest::mouseClick(save, Qt::LeftButton); });
    });
    typer.start(30);
    QTest::mouseClick(f.ImageFileBtn, Qt::LeftButton);
    typer.stop();
    ASSERT_TRUE(asked);
    EXPECT_EQ(f.DriveCombo->currentText().toStdString(), "stdio:" + image.string());
    ASSERT_TRUE(f.BitBtn1->isEnabled());
    questions.clear();
    QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    f.WaitForBurn();
    EXPECT_EQ(history.back(), "MEDIA CREATOR|MCD|Success");
    ASSERT_TRUE(fs::exists(image));
    bool named = false;
    for (const auto& q : questions) named |= q.find("Disc image: " + image.string()) != std::string::npos;
    EXPECT_TRUE(named) << "the closing question does not name the file";
    const auto out = discfix::run({"xorriso", "-indev", image.string(), "-find", "/", "-type", "f"}).out;
    EXPECT_NE(out.find("/DICOM/S00001/SER00001/I00001"), std::string::npos) << out;
    EXPECT_NE(out.find("/DICOMDIR"), std::string::npos) << out;
}

// The outside burner (as on a machine whose burn library does not start) writing while the
// person closes the form and opens it again: the show does not wait for the burn, and the burn's
// end still reaches the form (its history, the verified disc) once the program writing it goes on.
TEST_F(BurnForm, ReopenedDuringAnOutsideBurnTheFormNeitherWaitsForItNorLosesItsEnd) {
    const fs::path held = HoldTheBurnProgram();
    TBurnCDForm f(context({"0"}));
    const int pid = StartHeldOutsideBurn(f, held);
    ASSERT_GT(pid, 0) << "the burn program did not start";
    const HeldBurnLetGo goOn{pid};

    f.close();
    QApplication::processEvents();
    // Were the show to wait for the burn, the burn goes on after a while all the same.
    std::mutex m;
    std::condition_variable cv;
    bool shown = false;
    std::thread release([&] {
        std::unique_lock l(m);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return shown; });
        ::kill(pid, SIGCONT);
    });
    QElapsedTimer t;
    t.start();
    f.show();
    QApplication::processEvents();
    const qint64 took = t.elapsed();
    {
        std::lock_guard l(m);
        shown = true;
    }
    cv.notify_all();
    release.join();
    EXPECT_LT(took, 2000) << "the show waited for the burn";
    f.WaitForBurn();
    EXPECT_FALSE(f.BurnInProgress);
    EXPECT_EQ(history, std::vector<std::string>{"MEDIA CREATOR|IMAPI|Success"});
    EXPECT_TRUE(discFiles(drive).count("DICOM/S00001/SER00001/I00001"));
}

// The program ends during a burn: the end waits for the burn (a burn cut off spoils the disc),
// and a burn written to its end is not named at the next start as a job the close cut off.
TEST_F(BurnForm, AProgramEndDuringABurnWaitsForItAndDoesNotCallItCutOff) {
    const fs::path journal = dir.path() / "RunningJobs.txt";
    SetJobJournal({journal.string(), {}, {}});
    const fs::path held = HoldTheBurnProgram();
    auto f = std::make_unique<TBurnCDForm>(context({"0"}));
    const int pid = StartHeldOutsideBurn(*f, held);
    ASSERT_GT(pid, 0) << "the burn program did not start";
    {
        std::ifstream in(journal);
        const std::string line((std::istreambuf_iterator<char>(in)), {});
        ASSERT_NE(line.find("disc burn on [IMAPI]"), std::string::npos) << "the running burn is not in the journal";
    }

    // As the close and the end of the program do it: the journal closed, the windows deleted.
    f->close();
    CloseJobJournal();
    std::thread release([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(pid, SIGCONT);
    });
    f.reset();
    release.join();
    EXPECT_TRUE(discFiles(drive).count("DICOM/S00001/SER00001/I00001")) << "the burn was cut";
    EXPECT_EQ(TakeCutJobs(journal.string()), std::vector<std::string>{});
    SetJobJournal({});
}

// The program's close while a disc is written (the main window's close, as SIGTERM and the window
// manager hand it over): the window stays and says that the burn is awaited, a second close says
// nothing more, and once the burn has ended the window closes by itself, the disc whole and
// nothing named as cut.
TEST_F(BurnForm, TheProgramsCloseDuringABurnKeepsTheWindowAndSaysWhatItWaitsFor) {
    const fs::path journal = dir.path() / "RunningJobs.txt";
    SetJobJournal({journal.string(), {}, {}});
    const fs::path held = HoldTheBurnProgram();
    TBurnCDForm f(context({"0"}));
    std::vector<std::string> told;
    // The program's main window: its close asks the burn form first, as the program's does.
    struct MainWindow : QWidget {
        TBurnCDForm* burn = nullptr;
        std::vector<std::string>* told = nullptr;
        bool closedForGood = false;
        void closeEvent(QCloseEvent* e) override {
            if (burn->HoldsTheClose([this](const std::string& t) { told->push_back(t); }, [this] { close(); })) {
                e->ignore();
                return;
            }
            closedForGood = true;
            CloseJobJournal();
            e->accept();
        }
    } main;
    main.burn = &f;
    main.told = &told;
    main.show();
    const int pid = StartHeldOutsideBurn(f, held);
    ASSERT_GT(pid, 0) << "the burn program did not start";
    const HeldBurnLetGo goOn{pid};

    main.close();
    QTest::qWait(500);
    main.close();
    QTest::qWait(500);
    EXPECT_TRUE(main.isVisible()) << "the window went while the disc was written";
    EXPECT_FALSE(main.closedForGood);
    EXPECT_EQ(told, std::vector<std::string>{"Please wait until the burn process finished."});

    ::kill(pid, SIGCONT);
    auto waitFor = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QTest::qWait(20);
        return done();
    };
    QElapsedTimer sinceEnd;
    ASSERT_TRUE(waitFor([&] { return !f.BurnInProgress; }, 60000)) << "the burn did not end";
    sinceEnd.start();
    EXPECT_TRUE(waitFor([&] { return !main.isVisible(); }, 5000)) << "the window stayed after the burn";
    EXPECT_LT(sinceEnd.elapsed(), 3000);
    EXPECT_TRUE(main.closedForGood);
    EXPECT_TRUE(discFiles(drive).count("DICOM/S00001/SER00001/I00001")) << "the burn was cut";
    EXPECT_EQ(TakeCutJobs(journal.string()), std::vector<std::string>{});
    SetJobJournal({});
}

// The form closed and opened again while the burn library writes the disc: the show does not
// wait for the burn (the library is taken by it to its end), and the burn's end still reaches the
// form. The disc image is the judge: it still grows after the show.
TEST_F(BurnForm, ReopenedDuringALibraryBurnTheFormDoesNotWaitForIt) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.88.1";
    const fs::path big = dir.path() / "in" / (uid + ".1.2.dcm");
    ASSERT_EQ(discfix::makeObject(big, {.patientId = "P1", .studyUid = uid, .seriesUid = uid + ".1",
                                        .sopUid = uid + ".1.2", .instance = 2, .frames = 600, .rows = 512,
                                        .columns = 512}),
              "");
    ASSERT_TRUE(store->add(big));
    const fs::path image = fs::path(drive.Address.substr(6));
    TBurnCDForm f(context({"0"}));
    f.show();
    QApplication::processEvents();
    ASSERT_EQ(f.GetBurnLibrary(), 1);
    f.DriveCombo->setCurrentIndex(f.DriveCombo->findText(QString::fromStdString(drive.Address)));
    f.DriveComboChange();
    history.clear();
    QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(f.BurnInProgress);
    std::error_code ec;
    ASSERT_TRUE([&] {
        for (int i = 0; i < 3000; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(2)))
            if (fs::file_size(image, ec) > 0 && !ec) return true;
        return false;
    }()) << "the burn did not start writing";

    f.close();
    QApplication::processEvents();
    f.show();
    const auto afterShow = fs::file_size(image, ec);
    // The drive the burn's end verifies cannot be changed under it.
    EXPECT_FALSE(f.ImageFileBtn->isEnabled());
    EXPECT_FALSE(f.DriveCombo->isEnabled());
    f.WaitForBurn();
    EXPECT_TRUE(f.ImageFileBtn->isEnabled());
    EXPECT_FALSE(f.BurnInProgress);
    EXPECT_EQ(history, std::vector<std::string>{"MEDIA CREATOR|MCD|Success"});
    const auto whole = fs::file_size(image, ec);
    EXPECT_LT(afterShow, whole) << "the show waited for the burn";
    EXPECT_TRUE(discFiles(drive).count("DICOM/S00001/SER00001/I00002"));
}

// The image file dialog a person opens with the form's button speaks the installation's language:
// its title and the names of its file types, in English and in a German installation.
TEST_F(BurnForm, TheImageFileDialogSpeaksTheInstallationsLanguage) {
    struct Case {
        const char* languageFile;  // none: the form's own English
        std::string title;
        QStringList types;
    };
    const Case cases[] = {
        {nullptr, "Disc image file", {"Disc images (*.iso)", "All files (*)"}},
        {VARKON_SOURCE_DIR "/Lang/DE.ini", "Abbilddatei", {"Abbilddateien (*.iso)", "Alle Dateien (*)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languageFile ? c.languageFile : "English");
        auto ctx = context({"0"});
        ctx.ImageDrives.clear();
        TBurnCDForm f(std::move(ctx));
        if (c.languageFile) varkon::core::TranslateComponents({&f}, varkon::platform::IniFile(c.languageFile));
        f.show();
        QApplication::processEvents();
        std::string title;
        QStringList types;
        bool shown = false;
        varkon::testing::OnNextModal([&](QWidget* w) {
            if (auto* d = qobject_cast<QFileDialog*>(w)) {
                shown = true;
                title = d->windowTitle().toStdString();
                types = d->nameFilters();
            }
            qobject_cast<QDialog*>(w)->reject();
        });
        QTest::mouseClick(f.ImageFileBtn, Qt::LeftButton);
        EXPECT_TRUE(shown) << "no file dialog";
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(types, c.types);
    }
}

// The size bar shows the medium of the drive chosen now, as the form's watch reads it: an image
// file chosen while the watch of another drive runs, and the outside burner's image file by what
// it holds (not by the size of the file system it lies on, which left "NO CD").
TEST_F(BurnForm, TheSizeBarShowsTheMediumOfTheDriveChosenNow) {
    const auto shown = [](TBurnCDForm& f, const QString& size, const QString& free) {
        for (int i = 0; i < 1500 && !(f.SZLabel->text() == size && f.eSZLabel->text() == free); ++i) QTest::qWait(10);
        return f.SZLabel->text() + " / " + f.eSZLabel->text();
    };
    const auto red = [](TBurnCDForm& f) {
        const QImage bar = f.CDSize1->grab().toImage();
        return QColor(bar.pixel(bar.width() / 2, 2)) == QColor(Qt::red);
    };
    {
        SCOPED_TRACE("an image file chosen while the watch runs");
        TBurnCDForm f(context({"0"}));
        f.show();
        QApplication::processEvents();
        ASSERT_EQ(f.GetBurnLibrary(), 1) << "the burn library did not start";
        EXPECT_EQ(shown(f, "650.00 mb", "650.00 mb"), "650.00 mb / 650.00 mb");
        ASSERT_TRUE(f.DiscCheckRunning);
        const std::string image = (dir.path() / "chosen.iso").string();
        varkon::testing::OnNextModal([&](QWidget* w) {
            auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
            if (!edit) return qobject_cast<QDialog*>(w)->reject();
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromStdString(image));
            // The first Enter may go to the completer's list of names, as it does for a person.
            for (int i = 0; i < 3 && w->isVisible(); ++i) {
                QWidget* to = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : edit;
                QTest::keyClick(to, Qt::Key_Return);
                QApplication::processEvents();
            }
        });
        QTest::mouseClick(f.ImageFileBtn, Qt::LeftButton);
        ASSERT_EQ(f.DriveCombo->currentText().toStdString(), "stdio:" + image);
        EXPECT_EQ(shown(f, "4,480.00 mb", "4,480.00 mb"), "4,480.00 mb / 4,480.00 mb");
        EXPECT_FALSE(red(f));
    }
    {
        SCOPED_TRACE("the outside burner's image file");
        // 100 MB already in the image (a file with holes: its length is what counts).
        {
            std::ofstream(drive.ImagePath()).close();
        }
        fs::resize_file(drive.ImagePath(), 100ll << 20);
        TBurnCDForm f(context({"0"}));
        f.show();
        QApplication::processEvents();
        f.LibCombo->addItem("outside burner", 0);
        // Picked in the list as a person picks it by the keyboard, then the medium looked at anew.
        f.LibCombo->setFocus();
        QTest::keyClick(f.LibCombo, Qt::Key_End);
        ASSERT_EQ(f.GetBurnLibrary(), 0);
        QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
        EXPECT_EQ(shown(f, "650 mb", "550 mb"), "650 mb / 550 mb");
        EXPECT_EQ(f.CDSize1->MaxCDSize(), 550);
        EXPECT_FALSE(red(f));
    }
}

// What a project run says comes in the installation's language: in a German installation an
// object of the study cut short in the store, which dcmmkdir leaves out, is named in German.
TEST_F(BurnForm, AProjectRunSpeaksTheInstallationsLanguage) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.88.1";
    const fs::path second = dir.path() / "in" / (uid + ".1.2.dcm");
    ASSERT_EQ(discfix::makeObject(second, {.patientId = "P1", .studyUid = uid, .seriesUid = uid + ".1",
                                           .sopUid = uid + ".1.2", .instance = 2}),
              "");
    ASSERT_TRUE(store->add(second));
    const fs::path cut = fs::path(store->box) / uid / (uid + ".1") / (uid + ".1.2.dcm");
    ASSERT_TRUE(fs::exists(cut));
    fs::resize_file(cut, fs::file_size(cut) / 2);
    settings.ShowMediaContent = true;
    settings.InstitutionInformation = "Klinik";
    TBurnCDForm f(context({"0", "1"}));
    // As the program translates its forms: the burn form with the forms it owns.
    varkon::core::TranslateComponents(varkon::core::FormsBelow({&f}),
                                      varkon::platform::IniFile(VARKON_SOURCE_DIR "/Lang/DE.ini"));
    f.show();
    QApplication::processEvents();
    notices.clear();
    // The disc's content sheet is shown when the project is made: read as it shows, then closed
    // by its close button.
    QString title, sheet, close;
    int scrolled = -1, lastLine = 0;
    varkon::testing::OnNextModal(
        [&](QWidget* w) {
            auto* d = static_cast<TMediumContentForm*>(w);
            title = d->windowTitle();
            sheet = d->RichEdit1->toPlainText();
            // A person sees its heading first.
            scrolled = d->RichEdit1->verticalScrollBar()->value();
            lastLine = d->RichEdit1->verticalScrollBar()->maximum();
            close = d->Button2->text();
            QTest::mouseClick(d->Button2, Qt::LeftButton);
        },
        "MediumContentForm");
    QTest::mouseClick(f.BitBtn2, Qt::LeftButton);
    const std::string lead = "DICOMDIR und CD-Inhalt stimmen nicht \xFC" "berein! Einige Dateien konnten nicht in das "
                             "DICOMDIR aufgenommen werden.\rBetroffene Objekte:\r";
    ASSERT_FALSE(notices.empty()) << "nothing said of the object left out";
    EXPECT_EQ(notices[0].rfind(lead, 0), 0u) << notices[0];
    ASSERT_FALSE(sheet.isEmpty()) << "no content sheet was shown";
    EXPECT_GT(lastLine, 0) << "the sheet of two studies fits the window: its first lines are not shown to be first";
    EXPECT_EQ(scrolled, 0);
    EXPECT_EQ(title, QString::fromUtf8("Inhalt des Datentr\u00e4gers"));
    EXPECT_EQ(close, QString::fromUtf8("Schlie\u00dfen"));
    const QStringList lines = sheet.split('\n');
    EXPECT_EQ(lines.value(0), QString::fromUtf8("Datentr\u00e4ger nur mit DICOM"));
    EXPECT_TRUE(lines.contains("Erstellt von: Klinik")) << sheet.toStdString();
    for (const char* label : {"Zuletzt aktualisiert: ", "STUDIE vom ", "  ID = P1", "  Geburtsdatum = ",
                              "  Studienbeschreibung = ", "  Modalit\u00e4t = ", "  Anzahl der Bilder = "}) {
        const QString l = QString::fromUtf8(label);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& x) { return x.startsWith(l); }))
            << l.toStdString() << " is not on the sheet:\n" << sheet.toStdString();
    }
    for (const char* english : {"Disc with", "Date of last update", "Created by", "STUDY from", "Date Of Birth",
                                "Study Modality", "Number of Images"})
        EXPECT_FALSE(sheet.contains(english)) << english << " on the German sheet:\n" << sheet.toStdString();
}
