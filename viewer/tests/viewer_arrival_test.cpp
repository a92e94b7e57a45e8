// Images arriving while the viewer shows a study, over the real store road: storescu or a retrieve
// from dcmqrscp into a running ZelkServer, with the viewer's reload held (an image step switches
// it off) or the retrieve held after some series; and the thumbnail cache of a medium read in
// place, beside the medium's files, on a writable and on a read-only medium.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "controls/widgets/imagelist.h"
#include "controls/widgets/tabcontrol.h"
#include "core/header/header_class.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "core/processlog/form/process_log_form.h"
#include "dorrit/tests/fixtures.h"
#include "platform/process.h"
#include "view/control/tdview.h"
#include "viewer/series_slot.h"
#include "viewer/standalone_host.h"
#include "viewer/tests/host_fixture.h"
#include "viewer/tests/viewer_fixture.h"
#include "viewer/viewer_form.h"

using namespace varkon::viewer;
using namespace varkon::viewer::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.7433.29.2";

class ArrivalTest : public THostTest {
protected:
    ArrivalTest() : THostTest("viewer-arrival") {}
    // Images of each series of the study as the store server's index lists them now.
    std::vector<size_t> Filed(const std::string& study) {
        varkon::core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(prog.Database().string() + "/");
        db.SetImageRoot(prog.Box().string() + "/");
        std::vector<std::string> series;
        db.GetAllSerInstUIDs(study, series);
        std::vector<size_t> counts;
        for (const auto& s : series) {
            db.SetStudyInstanceUID(study);
            counts.push_back(db.SetSeriesInstanceUID(s) ? db.SeriesFiles.size() : 0);
        }
        return counts;
    }
};

// The user steps an image (the viewer's reload stops until its timers run again) while series 2
// and 3 arrive through storescu and ZelkServer: the strip and the views stay as they were though
// the index has them; once the timers run again, the next tick shows the new series and puts
// one into the empty view, and the stepped view keeps its image.
TEST_F(ArrivalTest, ImagesArrivingWhileTheReloadIsHeldShowWhenItRunsAgain) {
    const auto files = prog.MakeStudy(kStudy, "P29", CtThreeSeries(kStudy));  // 4 + 6 + 1
    auto server = prog.StartServer();
    ASSERT_TRUE(prog.Send(server->port(), {files[0], files[1], files[2], files[3]}));
    ASSERT_TRUE(WaitUntil([&] { return Filed(kStudy) == std::vector<size_t>{4}; }, 20s));
    MakeHost();
    host->Settings().Monitor1SplitX = 2;  // 2x1: view 2 waits empty
    ASSERT_EQ(host->OpenLocalStudies({kStudy}), 1);
    TViewerForm& f = host->Viewer();
    auto& table = f.ViewerSeriesTable();
    ASSERT_TRUE(WaitUntil([&] { return !f.dView(1)->DCMfilename().isEmpty() && table.Count(0, 0) == 4; }, 10s));
    ASSERT_TRUE(f.UpdateTimer->isActive());

    f.StepImage(true);
    EXPECT_FALSE(f.UpdateTimer->isActive());
    EXPECT_EQ(f.dView(1)->ZelkactImgNb(), 1);
    const std::string stepped = File(f.dView(1));
    EXPECT_EQ(stepped, table.Files(0, 0)[1]);

    ASSERT_TRUE(prog.Send(server->port(), {files[4], files[5], files[6], files[7], files[8], files[9], files[10]}));
    ASSERT_TRUE(WaitUntil([&] { return Filed(kStudy) == std::vector<size_t>{4, 6, 1}; }, 20s));
    // Longer than the change watch's pause and its four-a-second limit: still nothing new.
    QTest::qWait(800);
    EXPECT_EQ(table.HighestSeries(0), 0);
    EXPECT_FALSE(f.SeriesSlot(1)->Used());
    EXPECT_TRUE(f.dView(2)->DCMfilename().isEmpty());

    f.SetTimerStatus(true);
    ASSERT_TRUE(WaitUntil([&] { return table.HighestSeries(0) == 2 && !f.dView(2)->DCMfilename().isEmpty(); }, 10s))
        << table.HighestSeries(0);
    EXPECT_EQ(table.Count(0, 1), 6);
    EXPECT_EQ(table.Count(0, 2), 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.SeriesSlot(i)->Used()) << i;
    EXPECT_FALSE(f.SeriesSlot(3)->Used());
    EXPECT_EQ(File(f.dView(2)), table.First(0, 1));
    EXPECT_EQ(File(f.dView(1)), stepped);
    EXPECT_EQ(f.dView(1)->ZelkactImgNb(), 1);
}

// A study of eight series retrieved series by series from dcmqrscp into ZelkServer while the
// viewer shows it, the retrieve held after three series: the tab shows the blinking download
// icon, the strip three pictures and five placeholders for the series the series query found;
// when the retrieve goes on, the counts only grow, and at the end all eight show and the icon is
// the loaded one.
TEST_F(ArrivalTest, RetrieveBySeriesHeldAfterThreeOfEightSeries) {
    const std::string study = kStudy + "8";
    std::vector<TSeriesSpec> specs;
    for (int k = 1; k <= 8; ++k)
        specs.push_back({study + "." + std::to_string(k), std::to_string(k), "S" + std::to_string(k), "5", 3});
    const auto files = prog.MakeStudy(study, "B8", specs, "Bee^Pat");
    auto server = prog.StartServer();
    TQrArchive pacs(server->port(), files);
    ASSERT_TRUE(pacs.ok());
    MakeHost();

    // What the browser hands over for a study of the archive: the study record without series
    // (the job's series query fills them in the shared list) and the retrieve as current job.
    varkon::core::TStudyInfo s;
    s.StudyInstanceUID = study;
    s.PatientName = "Bee, Pat";
    s.Source = "PACS";
    s.RemoteHost = "127.0.0.1";
    s.RemotePort = std::to_string(pacs.port());
    s.RemoteAET = "QRSCP";
    s.Selection = varkon::core::kSelectStudy;
    host->ViewerStudies()->assign({s});
    host->ViewerTabs() = {"0"};
    auto job = std::make_shared<varkon::core::TdcmNetThrdClass>();
    job->Host = "127.0.0.1";
    job->Port = std::to_string(pacs.port());
    job->CalledAET = "QRSCP";
    job->CallingAET = "ZELK";
    job->MoveDestinationAET = "ZELK";
    job->Studies = host->ViewerStudies();
    job->ImageFolder = prog.Box().string() + "/";
    job->JobKind = varkon::core::kJobRetrieve;
    job->MoveBySeries = true;
    job->Invoker = varkon::core::QtGuiInvoker();
    TStandaloneHost* h = host.get();
    job->OnTerminate = [h](varkon::core::TdcmNetThrdClass& j) { h->BtnTransDisabledExit(j); };
    host->SetCurrentOpenJob(job);
    // The moves count 1, 2, 3 as each series' move begins; holding the job while the third runs
    // stops it before the fourth.
    std::atomic<bool> quit{false};
    std::thread holder([&] {
        while (!quit && job->Begun < 3 && !job->Finished()) std::this_thread::sleep_for(200us);
        if (!quit) job->Suspend();
    });
    struct Join {  // a failed test must not leave the job held for the tear-down's wait
        std::atomic<bool>& q;
        std::thread& t;
        varkon::core::TdcmNetThrdClass& job;
        ~Join() {
            q = true;
            if (t.joinable()) t.join();
            job.Resume();
        }
    } join{quit, holder, *job};
    varkon::core::StartJob(job);

    TViewerForm& f = host->Viewer();
    f.show();
    auto& table = f.ViewerSeriesTable();
    const QSize placeholder = f.NotLoadedImg->Picture.size();
    auto picture = [&](int i) { return f.SeriesSlot(i)->Used() && f.SeriesSlot(i)->Picture().size() != placeholder; };
    auto held = [&](int i) { return f.SeriesSlot(i)->Used() && f.SeriesSlot(i)->Picture().size() == placeholder; };
    int filed = 0;
    bool shrank = false;
    auto total = [&] {
        int n = 0;
        for (int i = 0; i <= table.HighestSeries(0); ++i) n += table.Count(0, i);
        shrank = shrank || n < filed;
        filed = n;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] {
        return total() == 9 && job->Suspended() && picture(0) && picture(1) && picture(2) && held(3) && held(7);
    }, 60s)) << filed << " images, held " << job->Suspended();
    // Still held a moment later: three series, three pictures, five placeholders, slot 9 free.
    QTest::qWait(600);
    EXPECT_EQ(table.HighestSeries(0), 2);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(picture(i)) << i;
    for (int i = 3; i < 8; ++i) EXPECT_TRUE(held(i)) << i;
    EXPECT_FALSE(f.SeriesSlot(8)->Used());
    // A new tab shows 29 (its first series has images) until the tab icon timer's next tick on
    // the GUI thread sees the job at work on its study. The job and both peers run elsewhere, so
    // on a loaded machine the hold can come before that first tick (seen 1.7 s after the show):
    // the icon is awaited, not expected at a fixed moment.
    EXPECT_TRUE(WaitUntil([&] { return f.TabControl1->GetTabImageIndex(0) == 17; }, 10s))
        << f.TabControl1->GetTabImageIndex(0);
    // The download icon blinks: pictures 17 and 18 of the list change places every half second.
    const QImage first = host->SmallImages()->GetBitmap(17);
    EXPECT_NE(first, host->SmallImages()->GetBitmap(18));
    EXPECT_TRUE(WaitUntil([&] { return host->SmallImages()->GetBitmap(17) != first; }, 10s));
    // Held, the icon stays: only the job's end gives it back.
    QTest::qWait(700);
    EXPECT_EQ(f.TabControl1->GetTabImageIndex(0), 17);

    job->Resume();
    ASSERT_TRUE(WaitUntil([&] { return total() == 24 && !host->FinishedJobs.empty(); }, 60s)) << filed;
    EXPECT_NE(host->FinishedJobs[0].find("finished successfully"), std::string::npos) << host->FinishedJobs[0];
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < 8; ++i)
            if (!picture(i)) return false;
        return f.TabControl1->GetTabImageIndex(0) == 29;
    }, 10s)) << f.TabControl1->GetTabImageIndex(0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table.Count(0, i), 3) << i;
    EXPECT_FALSE(f.SeriesSlot(8)->Used());
    EXPECT_FALSE(shrank);
    EXPECT_EQ(File(f.dView(1)), table.First(0, 0));
}

// ---- the thumbnail cache of a medium read in place -----------------------------------------

// A medium of one study: a multi-frame object (dump2dcm) and pydicom's report, indexed by
// dcmmkdir and read by the workstation's DICOMDIR reader; the study record as the browser hands
// it over with the whole study chosen.
varkon::core::TStudyInfo MakeMedium(const fs::path& disc, const fs::path& scratch) {
    fs::create_directories(disc);
    const std::string study = "1.2.276.0.7230010.3.1.4.2139363186.7819.982086466.2";  // the report's study
    std::string dump = "(0002,0010) UI [1.2.840.10008.1.2.1]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7.3]\n"
                       "(0008,0018) UI [1.2.3.4.1.1]\n(0008,0060) CS [OT]\n(0010,0010) PN [Test^S R]\n"
                       "(0020,000d) UI [" + study + "]\n(0020,000e) UI [1.2.3.4.1]\n(0020,0011) IS [2]\n"
                       "(0020,0013) IS [1]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
                       "(0028,0008) IS [3]\n(0028,0010) US 4\n(0028,0011) US 4\n(0028,0100) US 16\n"
                       "(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n(7fe0,0010) OW ";
    for (int i = 0; i < 48; ++i) dump += (i ? "\\" : "") + std::to_string(i * 80);
    dump += "\n";
    const fs::path txt = scratch / "medium-mf.txt";
    varkon::dorrit::testing::WriteAll(txt, dump);
    auto r = varkon::platform::runProcess({"dump2dcm", "+te", "-g", txt.string(), (disc / "MF0001").string()},
                                          std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    fs::copy_file(varkon::testing::pydicomTestFiles() / "test-SR.dcm", disc / "SR0001");
    r = varkon::platform::runProcess({"dcmmkdir", "+I", "+D", (disc / "DICOMDIR").string(), "+id", disc.string(),
                                      "MF0001", "SR0001"},
                                     std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    varkon::core::THeaderClass header;
    varkon::core::TarrStudyInfo records;
    EXPECT_TRUE(header.ReadDicomDir((disc / "DICOMDIR").string(), records));
    if (records.empty()) return {};
    varkon::core::TStudyInfo s = records[0];
    s.Selection = varkon::core::kSelectStudy;
    varkon::core::SetSeriesSelection(s);
    return s;
}

// Names and sizes of a folder's files.
std::map<std::string, uintmax_t> Listing(const fs::path& dir) {
    std::map<std::string, uintmax_t> l;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) l[e.path().filename().string()] = e.file_size();
    return l;
}

// The medium made read-only for the test's duration: a read-only bind mount when the test runs
// as root (which file modes do not stop), else the folder's write bits taken away.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
        if (::geteuid() == 0) {
            mounted_ = ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (mounted_ && ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                ::umount(dir.c_str());
                mounted_ = false;
            }
        } else {
            fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
    }
    ~ReadOnlyFolder() {
        if (mounted_) ::umount(dir_.c_str());
        else fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
    }
    // Whether a file can be made in it after all (then the case cannot be shown here).
    bool Writable() const {
        const fs::path probe = dir_ / "probe";
        const bool made = std::ofstream(probe).good();
        if (made) fs::remove(probe);
        return made;
    }

private:
    fs::path dir_;
    bool mounted_ = false;
};

// Reading a medium in place (not as the disc viewer): the first open writes the picture of the
// multi-frame series beside its file and the report's picture beside its page; the second open
// reads them instead of rendering. On a read-only medium nothing is written and nothing is left
// behind, the strip still shows the rendered picture, and opening again renders again.
TEST_F(ArrivalTest, ThumbnailCacheBesideTheMediumFilesAndOnAReadOnlyMedium) {
    const fs::path disc = prog.Objects() / "medium";
    const varkon::core::TStudyInfo s = MakeMedium(disc, prog.Objects());
    ASSERT_EQ(s.StudyInstanceUID, "1.2.276.0.7230010.3.1.4.2139363186.7819.982086466.2");
    auto open = [&] {
        host.reset();
        MakeHost();
        host->SetFolders(disc.string(), "direct");
        host->ViewerStudies()->assign({s});
        host->ViewerTabs() = {"0"};
        auto& f = host->Viewer();
        f.show();
        EXPECT_TRUE(WaitUntil([&] { return !f.dView(1)->DCMfilename().isEmpty() && f.SeriesSlot(1)->Used(); }, 10s));
        return &f;
    };
    TViewerForm* f = open();
    auto& table = f->ViewerSeriesTable();
    int mf = -1;
    for (int i = 0; i < 2; ++i)
        if (table.First(0, i).find("#FRM") != std::string::npos) mf = i;
    ASSERT_GE(mf, 0);
    const fs::path cache = disc / "MF0001.bmp";
    ASSERT_TRUE(fs::exists(cache));
    const fs::path page = table.First(0, 1 - mf);
    struct Tidy {  // the report's page is made in the temporary folder, its picture beside it
        fs::path page, disc;
        ~Tidy() {
            if (page.parent_path() == disc) return;
            fs::remove(page);
            fs::remove(fs::path(page).replace_extension(".bmp"));
        }
    } tidy{page, disc};
    EXPECT_TRUE(fs::exists(fs::path(page).replace_extension(".bmp"))) << page;
    QImage written(QString::fromStdString(cache.string()), "BMP");
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), QSize(200, 200));
    const QColor rendered = f->SeriesSlot(mf)->Picture().pixelColor(100, 150);

    // The second open reads the cache: a cache picture changed by hand is what the slot shows.
    QImage marked(200, 200, QImage::Format_RGB32);
    marked.fill(QColor(10, 200, 30));
    ASSERT_TRUE(marked.save(QString::fromStdString(cache.string()), "BMP"));
    f = open();
    EXPECT_EQ(f->SeriesSlot(mf)->Picture().pixelColor(100, 150), QColor(10, 200, 30));

    // A read-only medium.
    fs::remove(cache);
    const auto before = Listing(disc);
    {
        ReadOnlyFolder ro(disc);
        if (ro.Writable()) GTEST_SKIP() << "the medium cannot be made read-only here";
        f = open();
        EXPECT_EQ(f->SeriesSlot(mf)->Picture().pixelColor(100, 150), rendered);
        EXPECT_EQ(File(f->dView(1)), f->ViewerSeriesTable().First(0, 0));
        f = open();
        EXPECT_EQ(f->SeriesSlot(mf)->Picture().pixelColor(100, 150), rendered);
        host.reset();
        EXPECT_EQ(Listing(disc), before);
    }
}

}  // namespace
