// The post-processing button and its menu on the main window, the nuclear-medicine copy with a
// fake outside program, and the capture library loader with two test libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>

#include "browser/forms/post_processing.h"
#include "browser/open/store_filing.h"
#include "browser/search/search_controller.h"
#include "browser_session.h"
#include "controls/widgets/toolbutton.h"
#include "core/binding/dcm_base.h"
#include "core/header/header_class.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "core/plugins/capture_module.h"
#include "dorrit/common/zelk_config.h"
#include "core/processlog/log_text.h"
#include "viewer/tests/viewer_fixture.h"

using namespace varkon;
using namespace varkon::browser;
using namespace browser_session;

namespace {

const char* const kPydicom = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

struct LogLevelAt {
    int old = core::LogLevel;
    explicit LogLevelAt(int level) { core::LogLevel = level; }
    ~LogLevelAt() { core::LogLevel = old; }
};

}  // namespace

TEST(NucCopy, EachMultiFrameFileOnceUnderItsOwnName) {
    struct Case {
        std::vector<std::string> entries;
        std::vector<std::pair<std::string, std::string>> plan;
    };
    const std::string d = "/nuc/";
    for (const auto& c : std::vector<Case>{
             {{"/box/s/a.dcm", "/box/s/b.dcm"}, {{"/box/s/a.dcm", "/nuc/a.dcm"}, {"/box/s/b.dcm", "/nuc/b.dcm"}}},
             {{"/box/s/m.dcm#FRM1", "/box/s/m.dcm#FRM2", "/box/s/m.dcm#FRM3"}, {{"/box/s/m.dcm", "/nuc/m.dcm"}}},
             {{"/box/s/m.dcm#FRM2", "/box/s/m.dcm#FRM10", "/box/s/m.dcm#FRM", "/box/s/m.dcm#FRMx"}, {}},
             {{"/box/s/m.dcm#FRM01"}, {{"/box/s/m.dcm", "/nuc/m.dcm"}}},
             {{}, {}}}) {
        EXPECT_EQ(NucCopyPlan(c.entries, d), c.plan) << (c.entries.empty() ? "" : c.entries[0]);
    }
}

TEST(CaptureModule, OpensTheLibraryAndHandsItTheTwoPaths) {
    varkon::testing::TempDir tmp("capture");
    const std::string folder = tmp.str() + "/";
    const std::string record = folder + "record.txt";
    ::setenv("VARKON_TEST_CAPTURE_RECORD", record.c_str(), 1);
    // No library: none.
    EXPECT_EQ(OpenCaptureModule(folder), nullptr);
    fs::copy_file(VARKON_CAPTURE_WITH, folder + kCaptureLibraryName);
    void* module = OpenCaptureModule(folder);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(fs::is_directory(folder + "Converter"));
    EXPECT_EQ(Slurp(record), folder + "capture.ini\n" + folder + "Converter/\n");
    CloseCaptureModule(module);
    // An existing "converter/" (as the library names it) is the one handed over.
    fs::create_directories(folder + "converter");
    module = OpenCaptureModule(folder);
    EXPECT_EQ(Slurp(record), folder + "capture.ini\n" + folder + "converter/\n");
    CloseCaptureModule(module);
    // A library without the export is closed again and gives none.
    varkon::testing::TempDir other("capture2");
    fs::copy_file(VARKON_CAPTURE_WITHOUT, other.str() + "/" + kCaptureLibraryName);
    EXPECT_EQ(OpenCaptureModule(other.str() + "/"), nullptr);
    ::unsetenv("VARKON_TEST_CAPTURE_RECORD");
}

TEST(PostProcButton, ShownBySettingWithItsFiveEntries) {
    {
        ProgramFolder pf;
        Session run(pf.path());
        ASSERT_TRUE(run.Start());
        EXPECT_FALSE(run.form->PostProcBtn->isVisible());
        run.Close();
    }
    ProgramFolder pf;
    Spit(pf.dir / "varkon.INI", "[CustomSettings]\r\nShowPostProcBtnInBrowser=1\r\n");
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    EXPECT_TRUE(f.PostProcBtn->isVisible());
    EXPECT_TRUE(f.ProcLabel->isVisible());
    EXPECT_EQ(f.PostProcBtn->GlyphCount(), 5);
    const auto acts = f.PostProcPopup->actions();
    ASSERT_EQ(acts.size(), 5);
    const char* names[] = {"Olvet3DMPRVRTMIPSDD1", "LAGeneratorSurfaceimagerendering1", "LAViewertladcmfileviewer1",
                           "OrthoViewprothesisplanning1", "OlvetNuc1"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(acts[i]->objectName().toStdString(), names[i]);
        EXPECT_EQ(acts[i]->data().toInt(), i);
    }
    EXPECT_EQ(acts[2]->text(), "TLA Viewer (.tla /.dcm file viewer)");
    run.Close();
}

TEST(PostProcButton, NothingSelectedOnTheNetworkTabAndAMenuChoiceOnTheLocalTab) {
    ProgramFolder pf;
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    const size_t jobs = core::JobList().Count();
    f.PControl->setCurrentIndex(0);
    {
        LogLevelAt level(1);
        PostProcBtnClick(f);
        EXPECT_EQ(run.Count("Nothing selected."), 0);
    }
    {
        LogLevelAt level(2);
        PostProcBtnClick(f);
        EXPECT_EQ(run.Count("Nothing selected."), 1);
    }
    EXPECT_EQ(core::JobList().Count(), jobs);
    // The TLA viewer on the local tab: only the glyph changes.
    LogLevelAt level(3);
    f.PControl->setCurrentIndex(1);
    const size_t lines = run.Logged().size();
    f.PostProcPopup->actions()[2]->trigger();
    EXPECT_EQ(f.PostProcBtn->GlyphIndex(), 2);
    EXPECT_EQ(run.Logged().size(), lines);
    EXPECT_EQ(core::JobList().Count(), jobs);
    EXPECT_FALSE(f.ProcessPanel->isVisible());
    run.Close();
}

TEST(PostProcButton, NuclearMedicineGetsTheSelectedStudyAndIsStarted) {
    core::SetLibraryFolder(VARKON_BINARY_DIR "/dist");
    ProgramFolder pf;
    const fs::path data = pf.dir / "Nuc data", prog = pf.dir / "nuc/OlvetNUC";
    Script(prog, "pwd > '" + (pf.dir / "nuc-ran.txt").string() + "'\necho \"$#\" >> '" +
                     (pf.dir / "nuc-ran.txt").string() + "'\n");
    fs::create_directories(data);
    Spit(pf.dir / "varkon.INI", "[CustomSettings]\r\nOlvetNucPath=" + data.string() + "/\r\nOlvetNucExe=" +
                                    prog.string() + "\r\n");
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    // One study in the local store.
    std::string study;
    {
        core::TpacsDatabaseClass db(f.DatabaseFolder, f.ImageBoxFolder);
        fs::copy_file(std::string(kPydicom) + "CT_small.dcm", pf.dir / "in.dcm");
        db.FileToRegister = (pf.dir / "in.dcm").string();
        ASSERT_TRUE(db.RegisterImage());
        std::vector<std::string> uids;
        db.GetAllSUIDSInDB(uids);
        ASSERT_EQ(uids.size(), 1u);
        study = uids[0];
    }
    f.BrowserDatabase()->OpenDatabaseFiles(f.DatabaseFolder);
    // The local tab lists what the index holds; the study is then selected.
    f.PControl->setCurrentIndex(1);
    core::TarrStudyInfo& list = f.SearchController->StudyList;
    list.assign(2, core::TStudyInfo{});
    list[0].StudyInstanceUID = study;
    list[0].Selection = core::kSelectStudy;
    LogLevelAt level(3);
    f.PostProcBtn->setGlyphIndex(kPostProcNuc);
    PostProcBtnClick(f);
    std::vector<fs::path> copied;
    for (const auto& e : fs::directory_iterator(data)) copied.push_back(e.path());
    if (copied.size() != 1u)
        for (const auto& l : run.Logged()) std::cerr << l << "\n";
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].extension(), ".dcm");
    EXPECT_EQ(Slurp(copied[0]).substr(128, 4), "DICM");
    // One read per look: two reads could see an empty file and then its first line, and pass
    // before the program has written its second.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string ran = Slurp(pf.dir / "nuc-ran.txt");
        return std::count(ran.begin(), ran.end(), '\n') >= 2;
    }));
    EXPECT_EQ(Slurp(pf.dir / "nuc-ran.txt"), fs::canonical(prog.parent_path()).string() + "\n0\n");
    EXPECT_EQ(run.Count("successful."), 1);
    EXPECT_EQ(run.Count("Opening Plugin " + prog.string()), 1);
    EXPECT_EQ(list[0].Selection, core::kSelectNone);
    run.Close();
}

// On the network tab the button first fetches the selection: a retrieve from dcmqrscp into the
// running store server, waited for with the window served; then the nuclear-medicine copy.
TEST(PostProcButton, NetworkTabFetchesFromTheArchiveFirst) {
    namespace vt = varkon::viewer::testing;
    vt::TProgramFolder pf("postproc");
    const std::string root = pf.Root().string() + "/";
    const std::string studyUid = "1.2.826.0.1.3680043.9.7777.1";
    const auto files = pf.MakeStudy(studyUid, "PP1", {{studyUid + ".1", "1", "a", "5", 2}, {studyUid + ".2", "2", "b", "5", 2}});
    auto server = pf.StartServer();
    ASSERT_TRUE(server->running());
    vt::TQrArchive qr(server->port(), files);
    ASSERT_TRUE(qr.ok());
    Spit(pf.Server() / "ZelkServer.txt", "-aet = ZELK\r\nPort = " + std::to_string(server->port()) + "\r\n-od = " +
                                             pf.Box().string() + "/\r\n");
    Spit(pf.Root() / "custom.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.Caption=Varkon\r\n");
    Spit(pf.Root() / "DICOM.txt", "|\r\n4|5\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|ARCHIVE\r\n2|1|QRSCP\r\n"
                                  "3|1|127.0.0.1\r\n4|1|" + std::to_string(qr.port()) + "\r\n\r\n");
    const fs::path data = pf.Root() / "nucdata", prog = pf.Root() / "nuc/OlvetNUC";
    fs::create_directories(data);
    Script(prog, "exit 0\n");
    Spit(pf.Root() / "Varkon.INI", "[CustomSettings]\r\nOlvetNucPath=" + data.string() + "/\r\nOlvetNucExe=" +
                                       prog.string() + "\r\n");
    Session run(root);
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    f.PControl->setCurrentIndex(0);
    core::TarrStudyInfo& list = f.SearchController->StudyList;
    list.assign(2, core::TStudyInfo{});
    list[0].StudyInstanceUID = studyUid;
    list[0].Source = "ARCHIVE";
    // The node as the remote search leaves it in the record.
    list[0].RemoteAET = "QRSCP";
    list[0].RemoteHost = "127.0.0.1";
    list[0].RemotePort = std::to_string(qr.port());
    list[0].Selection = core::kSelectStudy;
    LogLevelAt level(3);
    f.PostProcBtn->setGlyphIndex(kPostProcNuc);
    const size_t jobs = core::JobList().Count();
    // The store server's filing stands still while the archive sends (paused as the regenerator
    // pauses it: its storescp still receives and answers), and goes on only half a second after
    // the job has ended: at the end of the job no object is filed yet.
    int pause = -1;
    std::string why;
    ASSERT_EQ(varkon::zelk::PauseServerFiling(pf.Server().string() + "/", &pause, &why), varkon::zelk::PauseAnswer::Paused)
        << why;
    bool resumed = false;
    const auto finished = f.JobFinished;
    f.JobFinished = [&](core::TdcmNetThrdClass& j) {
        if (finished) finished(j);
        QTimer::singleShot(500, [&] {
            varkon::zelk::ResumeServerFiling(pause);
            resumed = true;
        });
    };
    PostProcBtnClick(f);
    if (!resumed) varkon::zelk::ResumeServerFiling(pause);
    f.JobFinished = finished;
    EXPECT_TRUE(resumed);
    // The wait ended with the job: it left the list and the panel is gone.
    EXPECT_EQ(core::JobList().Count(), jobs);
    EXPECT_FALSE(f.ProcessPanel->isVisible());
    EXPECT_EQ(list[0].Selection, core::kSelectNone);
    // The copy waited for the filing: every object is listed and was copied, at once.
    core::TpacsDatabaseClass* db = f.BrowserDatabase();
    auto listed = [&] {
        db->SetImageRoot(f.ImageBoxFolder);
        db->FullPaths = true;
        return db->SetStudyInstanceUID(studyUid) && db->GetStudyImageFiles() ? db->StudyFiles.size() : size_t(0);
    };
    auto copies = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(data)) {
            ++n;
            EXPECT_EQ(Slurp(e.path()).substr(128, 4), "DICM");
        }
        return n;
    };
    EXPECT_EQ(listed(), files.size()) << [&] {
        std::string all;
        for (const auto& l : run.Logged()) all += l + "\n";
        return all + server->output();
    }();
    EXPECT_EQ(copies(), files.size());
    EXPECT_GE(run.Count("Opening Plugin " + prog.string()), 1);
    EXPECT_TRUE(run.messages.empty());
    fs::remove_all(data);
    fs::create_directories(data);
    // Now the study is local: the local tab copies the whole study and starts the program.
    f.PControl->setCurrentIndex(1);
    list.assign(2, core::TStudyInfo{});
    list[0].StudyInstanceUID = studyUid;
    list[0].Selection = core::kSelectStudy;
    PostProcBtnClick(f);
    EXPECT_EQ(copies(), files.size());
    EXPECT_GE(run.Count("Opening Plugin " + prog.string()), 2);
    run.Close();
}

// What the fetch waits for: the received objects of its studies that still lie in the image
// box root. Other studies' objects, hidden files (storescp's work files), other names and files
// that cannot be read (no finished retrieve leaves such a file) do not count.
TEST(StoreFiling, WaitsForTheStudiesObjectsInTheImageBoxRoot) {
    varkon::testing::TempDir tmp("filing");
    const fs::path box = tmp.path();
    const std::string ct = std::string(kPydicom) + "CT_small.dcm";
    core::TStudyInfo st;
    ASSERT_TRUE(core::THeaderClass().ReadFileHeader(ct, st, true));
    const std::string ours = st.StudyInstanceUID;
    fs::create_directories(box / ours / "1.2.3");  // a filed object's folder: not looked into
    fs::copy_file(ct, box / ours / "1.2.3" / "x.dcm");
    fs::copy_file(ct, box / ".CT.1.dcm");
    Spit(box / "notes.txt", "x");
    EXPECT_EQ(TStoreFilingWatch(box.string(), {ours}).Pending(), 0u);
    fs::copy_file(ct, box / "CT.2.dcm");
    EXPECT_EQ(TStoreFilingWatch(box.string(), {ours}).Pending(), 1u);
    EXPECT_EQ(TStoreFilingWatch(box.string(), {"1.2.3.4"}).Pending(), 0u);
    Spit(box / "CT.3.dcm", std::string(60, '\0'));  // still being written, or junk
    EXPECT_EQ(TStoreFilingWatch(box.string(), {ours}).Pending(), 1u);
    fs::remove(box / "CT.3.dcm");

    // Filed (moved away) while the wait serves: it ends with none left.
    int served = 0;
    size_t left = WaitForStoreFiling(box.string(), {ours}, std::chrono::seconds(20), [&] {
        if (++served == 5) fs::rename(box / "CT.2.dcm", box / ours / "1.2.3" / "CT.2.dcm");
    });
    EXPECT_EQ(left, 0u);
    EXPECT_GE(served, 5);
    // A server that files nothing: the wait gives up once nothing moved for the stall time.
    fs::copy_file(ct, box / "CT.4.dcm");
    fs::copy_file(ct, box / "CT.5.dcm");
    served = 0;
    const auto t0 = std::chrono::steady_clock::now();
    left = WaitForStoreFiling(box.string(), {ours}, std::chrono::milliseconds(300), [&] {
        if (++served == 3) fs::remove(box / "CT.4.dcm");
    });
    EXPECT_EQ(left, 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}
