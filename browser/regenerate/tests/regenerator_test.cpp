// The database regenerator on a three-study store filed by the real store server (storescu ->
// ZelkServer -> the registration step): the direct rebuild and the resend give the index the
// server's filing gave; cancel, nothing to do and failed files leave the store as it was.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include "browser/filesystem/reimport.h"
#include "browser/filesystem/tests/media_fixtures.h"
#include "browser/regenerate/db_regenerator.h"
#include "core/binding/dcm_base.h"
#include "core/helpers/files.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/complete_object.h"
#include "dorrit/tests/fixtures.h"
#include "index/index_files.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon;
using namespace varkon::browser;
namespace vt = varkon::testing;
using namespace std::chrono_literals;

namespace {

// Index files below a folder: relative path -> lines. Lines of Image.dir and Series.dir in
// sorted order (their order follows arrival).
std::map<std::string, std::vector<std::string>> IndexOf(const fs::path& db) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(db)) {
        const std::string name = e.path().filename().string();
        if (name != "ZelkStudy.dir" && name != "Series.dir" && name != "Image.dir") continue;
        std::vector<std::string> lines;
        std::string line;
        std::ifstream in(e.path(), std::ios::binary);
        while (std::getline(in, line, '\r')) {
            if (!line.empty() && line[0] == '\n') line.erase(0, 1);
            if (!line.empty()) lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        out[fs::relative(e.path(), db).string()] = lines;
    }
    return out;
}

class Regenerator : public ::testing::Test {
protected:
    vt::TempDir tmp{"regen"};
    fs::path prog = tmp / "prog";
    fs::path server = prog / "Varkon-Server";
    fs::path box = prog / "box";
    fs::path db = server / "Database";
    std::unique_ptr<vt::DcmtkPeer> zelk;
    std::vector<std::string> logLines, messages;
    std::map<std::string, std::vector<std::string>> filedIndex;
    std::string filedBox;

    void SetUp() override {
        core::SetLibraryFolder((vt::binaryDir() / "dist").string() + "/");
        fs::create_directories(server);
        fs::create_directories(box);
        for (const char* f : {ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY})
            fs::copy_file(f, server / fs::path(f).filename());
        fs::copy_file(ZONDRA_LIBRARY, prog / "libzondra.so");
        setenv("VARKON_IPC_DIR", (tmp / "sock").c_str(), 1);
        zelk = std::make_unique<vt::DcmtkPeer>(std::vector<std::string>{(server / "ZelkServer").string(), "+x=", "-dw",
                                                                        "-od", box.string(), "-aet", "ZELK", "{port}"});
        ASSERT_TRUE(zelk->running()) << zelk->output();
        // Three studies: a CT with two series, an MR, and a study with one object.
        std::vector<std::string> files;
        for (const std::string study : {"1.2.826.0.1.3680043.2.1125.37.1", "1.2.826.0.1.3680043.2.1125.37.2",
                                        "1.2.826.0.1.3680043.2.1125.37.3"})
            for (int se = 1; se <= (study.back() == '1' ? 2 : 1); ++se)
                for (int i = 1; i <= 2; ++i) {
                    vt::TObjectRecipe s;
                    s.StudyUID = study;
                    s.SeriesUID = study + "." + std::to_string(se);
                    s.SOPUID = s.SeriesUID + "." + std::to_string(i);
                    s.SeriesNumber = std::to_string(se);
                    s.InstanceNumber = std::to_string(i);
                    s.Modality = study.back() == '2' ? "MR" : "CT";
                    s.PatientName = std::string("Doe^Jane") + study.back();
                    s.Extra = "(0008,0080) LO [Clinic, West & Co]\n(0008,1030) LO [Head_1.0]\n";
                    const fs::path f = tmp / "in" / (s.SOPUID + ".dcm");
                    vt::MakeObject(f, s);
                    files.push_back(f.string());
                }
        Send(files);
        ASSERT_TRUE(WaitForObjects(8)) << zelk->output();
        filedIndex = IndexOf(db);
        filedBox = vt::FolderDigest(box);
        ASSERT_EQ(filedIndex.count("ZelkStudy.dir"), 1u);
        ASSERT_EQ(filedIndex["ZelkStudy.dir"].size(), 3u);
    }
    void TearDown() override { unsetenv("VARKON_IPC_DIR"); }
    void Send(const std::vector<std::string>& files) {
        std::vector<std::string> argv{"storescu", "-aet", "VARKON", "-aec", "ZELK", "127.0.0.1",
                                      std::to_string(zelk->port())};
        argv.insert(argv.end(), files.begin(), files.end());
        const auto r = platform::runProcess(argv, 120s, {}, {"TCP_NODELAY=1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The server lists an object before it moves the received file into its series folder: filed
    // means listed, and no received file left in the box's own folder.
    bool WaitForObjects(size_t count) {
        for (int i = 0; i < 300; ++i) {
            size_t lines = 0;
            if (fs::exists(db))
                for (const auto& [path, l] : IndexOf(db))
                    if (path.size() >= 9 && path.substr(path.size() - 9) == "Image.dir") lines += l.size();
            bool received = false;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(box, ec)) received = received || e.is_regular_file(ec);
            if (lines >= count && !received) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // A regenerator on the store, registering through the workstation's own routine.
    std::unique_ptr<core::TpacsDatabaseClass> database;
    TDbRegenerator Make(const fs::path& dbFolder = {}) {
        const std::string dbRoot = (dbFolder.empty() ? db : dbFolder).string() + "/";
        database = std::make_unique<core::TpacsDatabaseClass>(dbRoot, box.string() + "/");
        database->DatabaseRoot = dbRoot;
        database->ImageRoot = box.string() + "/";
        TDbRegenerator r;
        r.DatabaseFolder = dbRoot;
        r.ImageBoxFolder = box.string() + "/";
        r.Register = [this](const std::string& f) { return ReimportModifiedFile(*database, f, false, {}); };
        r.LogLine = [this](const std::string& l) { logLines.push_back(l); };
        r.Inform = [this](const std::string& t) { messages.push_back(t); };
        return r;
    }
    // The regenerator pauses the running store server's filing as the workstation does.
    int pause_ = -1, pauses_ = 0;
    void PauseThroughControl(TDbRegenerator& r) {
        r.PauseFiling = [this](std::string* why) {
            const bool paused = zelk::PauseServerFiling(server.string() + "/", &pause_, why) == zelk::PauseAnswer::Paused;
            pauses_ += paused;
            return paused;
        };
        r.ResumeFiling = [this](bool) {
            std::string why;
            EXPECT_TRUE(zelk::ResumeServerFiling(pause_, &why)) << why;
            pause_ = -1;
        };
    }
    // Objects of a study of their own, written below tmp/<folder>.
    std::vector<std::string> MakeObjects(const std::string& folder, const std::string& study, int count) {
        std::vector<std::string> files;
        for (int i = 1; i <= count; ++i) {
            vt::TObjectRecipe s;
            s.StudyUID = study;
            s.SeriesUID = study + ".1";
            s.SOPUID = s.SeriesUID + "." + std::to_string(i);
            s.InstanceNumber = std::to_string(i);
            s.PatientName = "Late^Lena";
            const fs::path f = tmp / folder / (s.SOPUID + ".dcm");
            vt::MakeObject(f, s);
            files.push_back(f.string());
        }
        return files;
    }
    // The SOP Instance UIDs the index lists.
    std::set<std::string> Listed() {
        std::set<std::string> out;
        for (const auto& [path, lines] : IndexOf(db))
            if (path.size() >= 9 && path.substr(path.size() - 9) == "Image.dir")
                for (const auto& l : lines) out.insert(std::string(core::IndexField(l, 3).value_or("")));
        return out;
    }
    // Waits up to 30 s until the index lists every one of `sops`.
    bool WaitListed(const std::set<std::string>& sops) {
        return dorrit::testing::WaitFor([&] {
            const std::set<std::string> listed = Listed();
            return std::includes(listed.begin(), listed.end(), sops.begin(), sops.end());
        }, 30s);
    }
    bool Logged(const std::string& text) const {
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const std::string& l) { return l == " [DBREGENERATOR]  >> " + text; });
    }
};

// Fields of index lines that tell who filed an object (the calling AE title) and when differ
// between the server's filing and the workstation's; every other field must be equal.
std::map<std::string, std::vector<std::string>> Comparable(std::map<std::string, std::vector<std::string>> index) {
    for (auto& [path, lines] : index)
        for (auto& line : lines) {
            for (const char* who : {"Local Fileset", "VARKON"})
                for (size_t at = line.find(who); at != std::string::npos; at = line.find(who)) line.replace(at, std::strlen(who), "<AE>");
        }
    return index;
}

// Under Debian's umask 022 too, the new index and image box are owner-only before the first
// object is filed into them.
TEST_F(Regenerator, DirectRebuildGivesTheServersIndex) {
    TDbRegenerator r = Make();
    const vt::ScopedUmask debianMask(022);
    std::set<std::string> openWhenFiling;
    r.Register = [this, &openWhenFiling, registerFile = r.Register](const std::string& f) {
        for (const fs::path& folder : {db, box}) {
            struct stat st {};
            if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 077) != 0) openWhenFiling.insert(folder.string());
        }
        return registerFile(f);
    };
    EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Finished);
    EXPECT_EQ(openWhenFiling, std::set<std::string>{}) << "open to other accounts while objects were filed";
    EXPECT_EQ(Comparable(IndexOf(db)), Comparable(filedIndex));
    EXPECT_EQ(vt::FolderDigest(box), filedBox);
    EXPECT_FALSE(fs::exists(r.ImageBackup()));
    EXPECT_TRUE(fs::exists(r.DatabaseBackup()));  // the database backup stays
    EXPECT_TRUE(Logged("8 items reimported."));
    EXPECT_TRUE(Logged("All files reimported. Backup folder deleted."));
    EXPECT_EQ(messages, std::vector<std::string>{"Regeneration finished."});
}

TEST_F(Regenerator, ResendThroughTheStoreServerGivesItsIndex) {
    TDbRegenerator r = Make();
    size_t sends = 0;
    r.SendStudy = [&](const std::string& study, const std::string& folder) {
        ++sends;
        auto job = std::make_shared<core::TdcmNetThrdClass>();
        job->Host = "127.0.0.1";
        job->Port = std::to_string(zelk->port());
        job->CallingAET = "VARKON";
        job->CalledAET = "ZELK";
        job->ImageFolder = folder;
        job->JobKind = core::kJobSend;
        job->SendBySeries = true;
        core::TStudyInfo s;
        s.StudyInstanceUID = study;
        s.Selection = core::kSelectStudy;
        job->Studies->assign({s, core::TStudyInfo{}});
        core::StartJob(job);
        job->WaitFor();
        // The server files each object after answering; wait for the study's lines.
        for (int i = 0; i < 400 && !fs::exists(db / study / "Series.dir"); ++i) std::this_thread::sleep_for(50ms);
    };
    r.ProcessMessages = [] { QApplication::processEvents(); };
    const auto outcome = r.Run(true);
    EXPECT_EQ(sends, 3u);
    EXPECT_TRUE(WaitForObjects(8));
    EXPECT_EQ(outcome, TDbRegenerator::Outcome::Finished) << ::testing::PrintToString(logLines);
    EXPECT_EQ(IndexOf(db), filedIndex);
    EXPECT_TRUE(Logged("3 items reimported."));
}

// The store server takes objects again before "Regeneration finished." waits for its OK: what a
// sender sends while the box stands is answered Success and filed.
TEST_F(Regenerator, ObjectsSentWhileTheFinalBoxWaitsAreFiled) {
    std::vector<std::string> late;
    for (int i = 1; i <= 2; ++i) {
        vt::TObjectRecipe s;
        s.StudyUID = "1.2.826.0.1.3680043.2.1125.37.9";
        s.SeriesUID = s.StudyUID + ".1";
        s.SOPUID = s.SeriesUID + "." + std::to_string(i);
        s.InstanceNumber = std::to_string(i);
        s.PatientName = "Late^Lena";
        const fs::path f = tmp / "late" / (s.SOPUID + ".dcm");
        vt::MakeObject(f, s);
        late.push_back(f.string());
    }
    TDbRegenerator r = Make();
    PauseThroughControl(r);
    bool sentDuringBox = false;
    r.Inform = [&](const std::string& t) {
        messages.push_back(t);
        if (t != "Regeneration finished.") return;
        sentDuringBox = pause_ < 0;
        Send(late);
    };
    EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Finished);
    EXPECT_EQ(pauses_, 1);
    EXPECT_TRUE(sentDuringBox) << "the store server's filing was still paused while the box waited";
    EXPECT_TRUE(WaitForObjects(10)) << zelk->output();
    EXPECT_EQ(IndexOf(db)["1.2.826.0.1.3680043.2.1125.37.9/1.2.826.0.1.3680043.2.1125.37.9.1/Image.dir"].size(), 2u);
}

TEST_F(Regenerator, CancelRestoresBothFoldersByteForByte) {
    TDbRegenerator r = Make();
    const std::string dbBefore = vt::FolderDigest(db);
    int registered = 0;
    const auto inner = r.Register;
    r.Register = [&](const std::string& f) {
        if (++registered == 3) r.Cancel();
        return inner(f);
    };
    EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Aborted);
    EXPECT_TRUE(Logged("3 of 8 images processed.")) << ::testing::PrintToString(logLines);
    EXPECT_TRUE(Logged("Backups reimported."));
    EXPECT_EQ(vt::FolderDigest(db), dbBefore);
    EXPECT_EQ(vt::FolderDigest(box), filedBox);
    EXPECT_FALSE(fs::exists(r.ImageBackup()));
    EXPECT_FALSE(fs::exists(r.DatabaseBackup()));
    EXPECT_EQ(messages, std::vector<std::string>{"Regeneration aborted."});
}

// The index disc full during a direct rebuild: the run stops at the first object that cannot be
// listed (not one slow failure per object with the server stopped), says why, puts the index and
// the image box back byte for byte and starts the store server again.
TEST_F(Regenerator, FullIndexDiscStopsTheDirectRebuildAtOnceAndPutsTheStoreBack) {
    dorrit::testing::FullDisc full(tmp / "fullfs");
    if (!full.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << full.why();
    zelk->stop();
    // The index on the small disc, then the disc filled up.
    full.Free();
    const fs::path index = full.Index() / "Database";
    fs::copy(db, index, fs::copy_options::recursive);
    {
        std::ofstream filler(tmp / "fullfs" / "filler2", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), std::streamsize(block.size()))) {
        }
    }
    TDbRegenerator r = Make(index);
    const std::string indexBefore = vt::FolderDigest(index);
    int registered = 0, stops = 0, starts = 0;
    const auto inner = r.Register;
    r.Register = [&](const std::string& f) {
        ++registered;
        return inner(f);
    };
    r.PauseFiling = [&](std::string*) { return ++stops > 0; };
    r.ResumeFiling = [&](bool) { ++starts; };
    EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Failed);
    EXPECT_EQ(registered, 1);
    const std::string folder = index.string() + "/";
    EXPECT_EQ(messages, std::vector<std::string>{"Regeneration stopped: the disc of " + folder +
                                                 " is full. The database and the image box are as they were; make "
                                                 "room, then start the regeneration again."});
    EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [&](const std::string& l) {
        return l.find("Regeneration stopped: the disc of " + folder + " is full; ") != std::string::npos;
    })) << ::testing::PrintToString(logLines);
    EXPECT_EQ(vt::FolderDigest(index), indexBefore);
    EXPECT_EQ(vt::FolderDigest(box), filedBox);
    EXPECT_FALSE(fs::exists(r.ImageBackup()));
    EXPECT_FALSE(fs::exists(r.DatabaseBackup()));
    EXPECT_EQ(starts, stops);
    EXPECT_EQ(starts, 1);
}

TEST_F(Regenerator, NothingToRebuildPutsTheFoldersBack) {
    // An image box without objects (only a stray file) and no study folders.
    zelk->stop();
    fs::remove_all(box);
    fs::create_directories(box);
    std::ofstream(box / "readme.txt") << "no objects here";
    for (bool resend : {false, true}) {
        logLines.clear();
        TDbRegenerator r = Make();
        const std::string dbBefore = vt::FolderDigest(db);
        EXPECT_EQ(r.Run(resend), TDbRegenerator::Outcome::Failed);
        EXPECT_TRUE(Logged(std::string(resend ? "no folders found in " : "no files found in ") + r.ImageBackup()))
            << ::testing::PrintToString(logLines);
        EXPECT_EQ(vt::FolderDigest(db), dbBefore) << resend;
        EXPECT_EQ(vt::ReadBytes(box / "readme.txt"), "no objects here");
        EXPECT_FALSE(fs::exists(r.ImageBackup()));
        EXPECT_FALSE(fs::exists(r.DatabaseBackup()));
    }
}

TEST_F(Regenerator, AFileFailingTwiceKeepsTheBackupAndTheNextStartFinishesIt) {
    TDbRegenerator r = Make();
    const std::string victim = "1.2.826.0.1.3680043.2.1125.37.2.1.2.dcm";
    const auto inner = r.Register;
    r.Register = [&](const std::string& f) { return f.find(victim) == std::string::npos && inner(f); };
    EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Incomplete);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Not all files could be reimported.", 0), 0u);
    EXPECT_TRUE(Logged("Re-import failed again."));
    const auto left = core::FindFilesRecursive(r.ImageBackup() + "*.dcm");
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);  // only the failed file is left in the backup
    EXPECT_NE(left->front().find(victim), std::string::npos);

    // The next start takes that only copy back into the image box first and files it with the
    // rest: the store is whole again, and nothing is left behind.
    logLines.clear();
    messages.clear();
    TDbRegenerator again = Make();
    EXPECT_EQ(again.Run(false), TDbRegenerator::Outcome::Finished) << ::testing::PrintToString(logLines);
    EXPECT_EQ(messages, std::vector<std::string>{"Regeneration finished."});
    EXPECT_TRUE(Logged("1 files of an earlier regeneration moved back from " + r.ImageBackup() + " into the image box."))
        << ::testing::PrintToString(logLines);
    EXPECT_EQ(Comparable(IndexOf(db)), Comparable(filedIndex));
    EXPECT_EQ(vt::FolderDigest(box), filedBox);
    EXPECT_FALSE(fs::exists(r.ImageBackup()));
}

// A file of an earlier regeneration that differs from the image box's file of its name is never
// deleted: the start stops, and the message names the folder and what the person can do.
TEST_F(Regenerator, ALeftoverThatDiffersFromTheBoxIsNamedAndKept) {
    TDbRegenerator r = Make();
    const fs::path leftover = fs::path(r.ImageBackup()) / "1.2.826.0.1.3680043.2.1125.37.1" /
                              "1.2.826.0.1.3680043.2.1125.37.1.1" / "1.2.826.0.1.3680043.2.1125.37.1.1.1.dcm";
    fs::create_directories(leftover.parent_path());
    std::ofstream(leftover, std::ios::binary) << "another object of that name";
    const std::string boxBefore = vt::FolderDigest(box), dbBefore = vt::FolderDigest(db);
    // The store server files again before the message waits for the person.
    PauseThroughControl(r);
    bool pausedWhileAsking = false;
    r.Inform = [&](const std::string& t) {
        messages.push_back(t);
        pausedWhileAsking = pausedWhileAsking || pause_ >= 0;
    };
    EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Failed);
    EXPECT_EQ(pauses_, 1);
    EXPECT_FALSE(pausedWhileAsking) << "the store server's filing was paused while the message waited";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The backup folder " + r.ImageBackup() +
                               " holds 1 files of an earlier regeneration that differ from the image box's files of the "
                               "same name (see Process Logs). Move them out of " + r.ImageBackup() +
                               " or delete them, then start the regeneration again.");
    EXPECT_EQ(vt::ReadBytes(leftover), "another object of that name");
    EXPECT_EQ(vt::FolderDigest(box), boxBefore);
    EXPECT_EQ(vt::FolderDigest(db), dbBefore);
}

// The store as the server left it: the CT study with two of its images sent without pixel data
// (never filed, named in Unfiled.lst) and a presentation state (kept in its series folder,
// listed nowhere). Two regenerations in a row both finish; the unfiled list, the index and
// the image box are what the server made, and every listed object is a whole image.
TEST_F(Regenerator, UnfiledAndUnlistedObjectsStayAsTheServerKeepsThemRunAfterRun) {
    const std::string study = "1.2.826.0.1.3680043.2.1125.37.1", series = study + ".1";
    std::vector<std::string> more;
    for (int i = 3; i <= 4; ++i) {
        vt::TObjectRecipe s;
        s.StudyUID = study;
        s.SeriesUID = series;
        s.SOPUID = series + "." + std::to_string(i);
        s.InstanceNumber = std::to_string(i);
        s.PatientName = "Doe^Jane1";
        const fs::path f = tmp / "imageless" / (s.SOPUID + ".dcm");
        vt::MakeObject(f, s);
        const auto r = platform::runProcess({"dcmodify", "-nb", "-ea", "(7fe0,0010)", f.string()}, 60s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        more.push_back(f.string());
    }
    vt::TObjectRecipe pr;
    pr.StudyUID = study;
    pr.SeriesUID = study + ".9";
    pr.SOPUID = pr.SeriesUID + ".1";
    pr.Modality = "PR";
    pr.SOPClass = "1.2.840.10008.5.1.4.1.1.11.1";
    pr.PatientName = "Doe^Jane1";
    const fs::path prFile = tmp / "imageless" / "pr.dcm";
    vt::MakeObject(prFile, pr);
    more.push_back(prFile.string());
    Send(more);
    const fs::path prStored = box / study / pr.SeriesUID / (pr.SOPUID + ".dcm");
    for (int i = 0; i < 300 && (zelk::ReadUnfiledObjects(db.string()).size() < 2 || !fs::exists(prStored)); ++i)
        std::this_thread::sleep_for(100ms);
    const auto unfiled = zelk::ReadUnfiledObjects(db.string());
    ASSERT_EQ(unfiled.size(), 2u) << zelk->output();
    ASSERT_TRUE(fs::exists(prStored));
    const std::string list = vt::ReadBytes(db / zelk::kUnfiledListName);
    ASSERT_EQ(IndexOf(db), filedIndex);  // none of the three is listed in a series
    zelk->stop();  // nothing files beside the regenerations
    const std::string boxBefore = vt::FolderDigest(box);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        logLines.clear();
        messages.clear();
        TDbRegenerator r = Make();
        EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Finished) << ::testing::PrintToString(logLines);
        EXPECT_EQ(messages, std::vector<std::string>{"Regeneration finished."});
        EXPECT_EQ(vt::ReadBytes(db / zelk::kUnfiledListName), list);
        for (const std::string& f : unfiled) EXPECT_TRUE(fs::exists(f)) << f;
        EXPECT_EQ(Comparable(IndexOf(db)), Comparable(filedIndex));
        EXPECT_EQ(vt::FolderDigest(box), boxBefore);
        EXPECT_FALSE(fs::exists(r.ImageBackup()));
        EXPECT_TRUE(Logged("Not listed in the index (a presentation state): kept as " + prStored.string()))
            << ::testing::PrintToString(logLines);
        // What the study opens with: every object its series list is a whole image.
        for (const auto& [path, lines] : IndexOf(db)) {
            if (path.size() < 9 || path.substr(path.size() - 9) != "Image.dir") continue;
            const fs::path folder = box / fs::path(path).parent_path();
            for (const std::string& line : lines) {
                const fs::path object = folder / (std::string(*core::IndexField(line, 3)) + ".dcm");
                EXPECT_EQ(dorrit::CheckReceivedObject(object.string()), dorrit::ObjectState::Complete) << object;
            }
        }
    }
}

TEST_F(Regenerator, OneFolderForIndexAndImagesMovesOnlyOnce) {
    // The index kept inside the image box: both are one folder.
    zelk->stop();
    for (const auto& e : fs::recursive_directory_iterator(db))
        if (e.is_regular_file()) {
            const fs::path to = box / fs::relative(e.path(), db);
            fs::create_directories(to.parent_path());
            fs::rename(e.path(), to);
        }
    TDbRegenerator r = Make(box);
    EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Finished) << ::testing::PrintToString(logLines);
    EXPECT_FALSE(fs::exists(r.DatabaseBackup().substr(0, r.DatabaseBackup().size() - 1)) &&
                 r.DatabaseBackup() != r.ImageBackup());
    EXPECT_FALSE(std::any_of(logLines.begin(), logLines.end(),
                             [](const std::string& l) { return l.find("Database moved to") != std::string::npos; }));
    EXPECT_EQ(Comparable(IndexOf(box)), Comparable(filedIndex));
}

// Another program trying to take the store port with a plain bind(), over and over, in a
// process of its own: as the account "nobody" when the test runs as root (another account, as
// on a shared workstation), else as this account. The counts are shared, so the test can wait
// until attempts were made at a given moment.
class PortProber {
public:
    struct Counts {
        std::atomic<long> attempts{0}, inUse{0}, taken{0}, otherErrors{0};
        std::atomic<int> lastError{0};
    };
    explicit PortProber(uint16_t port) {
        void* m = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        counts_ = new (m) Counts;
        // Not inherited by the programs the test starts meanwhile: the end of the pipe is the
        // prober's signal to stop.
        if (::pipe2(done_, O_CLOEXEC) != 0) return;
        asOther_ = ::geteuid() == 0;
        pid_ = ::fork();
        if (pid_ != 0) {
            ::close(done_[0]);
            return;
        }
        // Only system calls from here on: the parent has threads.
        ::close(done_[1]);
        if (asOther_ && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        for (;;) {
            pollfd p{done_[0], POLLIN, 0};
            if (::poll(&p, 1, 0) != 0) ::_exit(0);
            for (in_addr_t address : {htonl(INADDR_ANY), htonl(INADDR_LOOPBACK)}) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(port);
                a.sin_addr.s_addr = address;
                if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++counts_->taken;
                else if (errno == EADDRINUSE) ++counts_->inUse;
                else {
                    ++counts_->otherErrors;
                    counts_->lastError = errno;
                }
                ++counts_->attempts;
                ::close(fd);
            }
            ::usleep(500);
        }
    }
    ~PortProber() { Stop(); }
    bool AsOtherAccount() const { return asOther_; }
    const Counts& counts() const { return *counts_; }
    // Waits until `more` further attempts were made.
    bool WaitForAttempts(long more) const {
        const long target = counts_->attempts + more;
        for (int i = 0; i < 2000 && counts_->attempts < target; ++i) std::this_thread::sleep_for(5ms);
        return counts_->attempts >= target;
    }
    int Stop() {
        if (pid_ <= 0) return -1;
        ::close(done_[1]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    Counts* counts_ = nullptr;
    int done_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool asOther_ = false;
};

// While the index is rebuilt the store server keeps its port: another program's bind() fails
// every time, senders are answered throughout, and every object answered is listed afterwards,
// whether the rebuild finishes or is cancelled (the box put back keeps what came meanwhile).
TEST_F(Regenerator, TheStorePortStaysHeldAndEveryAnsweredObjectIsListed) {
    const uint16_t port = zelk->port();
    std::set<std::string> sent;
    const auto expectListed = [&](const char* when) {
        std::set<std::string> missing;
        for (int i = 0; i < 600; ++i) {
            const std::set<std::string> listed = Listed();
            missing.clear();
            std::set_difference(sent.begin(), sent.end(), listed.begin(), listed.end(),
                                std::inserter(missing, missing.end()));
            if (missing.empty()) break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(missing, std::set<std::string>{}) << when << ": answered but not listed\n" << zelk->output();
    };
    int batch = 0;
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "finished");
        logLines.clear();
        messages.clear();
        // Objects for a sender that keeps sending while the regeneration runs, and for one send
        // made while the filing is certainly paused (during the rebuild itself).
        std::vector<std::vector<std::string>> batches;
        for (int b = 0; b < 6; ++b, ++batch)
            batches.push_back(MakeObjects("send" + std::to_string(batch), "1.2.826.0.1.3680043.2.1125.38." +
                                                                              std::to_string(batch), 3));
        const std::vector<std::string> during = batches.back();
        batches.pop_back();
        TDbRegenerator r = Make();
        PauseThroughControl(r);
        PortProber prober(port);
        std::atomic<bool> stop{false};
        std::vector<std::string> sentByThread;
        std::vector<std::string> sendErrors;
        std::thread sender([&] {
            for (const auto& b : batches) {
                if (stop) break;
                std::vector<std::string> argv{"storescu", "-aet", "VARKON", "-aec", "ZELK", "127.0.0.1",
                                              std::to_string(port)};
                argv.insert(argv.end(), b.begin(), b.end());
                const auto res = platform::runProcess(argv, 120s, {}, {"TCP_NODELAY=1"});
                if (res.exitCode != 0) sendErrors.push_back(res.err);
                else sentByThread.insert(sentByThread.end(), b.begin(), b.end());
            }
        });
        int registered = 0;
        const auto inner = r.Register;
        r.Register = [&](const std::string& f) {
            if (++registered == 1) {
                EXPECT_GE(pause_, 0) << "the rebuild runs without the server's filing paused";
                Send(during);
                EXPECT_TRUE(prober.WaitForAttempts(20));
            }
            if (cancel && registered == 3) r.Cancel();
            return inner(f);
        };
        const auto outcome = r.Run(false);
        stop = true;
        sender.join();
        prober.Stop();
        EXPECT_EQ(outcome, cancel ? TDbRegenerator::Outcome::Aborted : TDbRegenerator::Outcome::Finished)
            << ::testing::PrintToString(logLines);
        EXPECT_EQ(sendErrors, std::vector<std::string>{});
        const auto& c = prober.counts();
        EXPECT_GT(c.attempts.load(), 20);
        EXPECT_EQ(c.taken.load(), 0) << (prober.AsOtherAccount() ? "another account" : "this account")
                                      << " took the store port during the regeneration";
        EXPECT_EQ(c.otherErrors.load(), 0) << std::strerror(c.lastError.load());
        EXPECT_EQ(c.inUse.load(), c.attempts.load());
        for (const auto& list : {during, sentByThread})
            for (const std::string& f : list) sent.insert(fs::path(f).stem().string());
        for (const auto& [path, l] : filedIndex)
            if (path.size() >= 9 && path.substr(path.size() - 9) == "Image.dir")
                for (const auto& line : l) sent.insert(std::string(core::IndexField(line, 3).value_or("")));
        expectListed(cancel ? "after the cancelled run" : "after the finished run");
        EXPECT_FALSE(fs::exists(r.ImageBackup()));
    }
}

// A workstation that dies while it holds the server's pause (here a program that asks for the
// pause over the server's socket and is killed) leaves no pause behind: the pause ends with its
// connection, and what was answered meanwhile is filed at once.
TEST_F(Regenerator, AKilledHolderOfThePauseLeavesTheServerFiling) {
    dorrit::testing::PauseHolder holder(server / zelk::kServerControlName, tmp.path());
    ASSERT_TRUE(holder.Paused(30s));
    const std::vector<std::string> files = MakeObjects("paused", "1.2.826.0.1.3680043.2.1125.39", 4);
    Send(files);  // answered Success (storescu ends with 0)
    std::set<std::string> sops;
    for (const std::string& f : files) sops.insert(fs::path(f).stem().string());
    for (const std::string& sop : Listed()) EXPECT_EQ(sops.count(sop), 0u) << sop << " filed while paused";
    holder.Kill();
    // The server files them as soon as the connection is gone.
    EXPECT_TRUE(WaitListed(sops)) << zelk->output();
    EXPECT_NE(vt::ReadBytes(server / "ServerLog.log").find("Filing resumed (the workstation's connection ended"),
              std::string::npos);
}

}  // namespace

namespace {

// A CT image of 64 MB made with dump2dcm, whose copy lasts long enough to be killed in the middle
// of.
void MakeLargeObject(const fs::path& file, const std::string& study, const std::string& series, const std::string& sop) {
    fs::create_directories(file.parent_path());
    const fs::path pixels = file.parent_path() / "pixels.raw", dump = file.parent_path() / "large.dump";
    {
        std::ofstream out(pixels, std::ios::binary);
        const std::string block(1u << 20, '\x21');
        for (int i = 0; i < 64; ++i) out.write(block.data(), std::streamsize(block.size()));
    }
    std::ofstream(dump, std::ios::binary)
        << "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [" << sop << "]\n(0008,0060) CS [CT]\n"
        << "(0010,0010) PN [Doe^Jane1]\n(0010,0020) LO [P1]\n(0020,000d) UI [" << study << "]\n"
        << "(0020,000e) UI [" << series << "]\n(0020,0011) IS [1]\n(0020,0013) IS [3]\n"
        << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4096\n(0028,0011) US 8192\n"
        << "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n"
        << "(7fe0,0010) OW =" << pixels.string() << "\n";
    const auto r = platform::runProcess({"dump2dcm", "+te", dump.string(), file.string()}, 120s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::remove(pixels);
}

// Files below the box's series folders whose name is an object's (not a hidden part file) but
// that hold no whole object.
std::vector<std::string> CutObjectsAtTheirPlace(const fs::path& box) {
    std::vector<std::string> cut;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(box, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec) || name.empty() || name[0] == '.' || it->path().extension() != ".dcm" ||
            it.depth() != 2)
            continue;
        if (dorrit::CheckReceivedObject(it->path().string()) != dorrit::ObjectState::Complete)
            cut.push_back(it->path().string());
    }
    return cut;
}

}  // namespace

// The workstation killed (kill -9) during a regeneration, at the moments a kill can meet: before
// an object's copy, inside it, after it, and before or after a study's send in the resend. The
// next start asks about what the study list lacks (counted as the index lists it), and the run it
// starts lists every object once, whole, keeps the index backup the cut run made of the index as
// it was, and leaves no backup of the image box. A copy cut by the kill never stands at an
// object's place; one that an earlier release left there is replaced by the whole object.
TEST_F(Regenerator, ARegenerationKilledAnywhereIsFinishedWithEveryObjectListedOnce) {
    const std::string study = "1.2.826.0.1.3680043.2.1125.37.1", series = study + ".1", bigSop = series + ".3";
    MakeLargeObject(tmp / "large" / "big.dcm", study, series, bigSop);
    Send({(tmp / "large" / "big.dcm").string()});
    ASSERT_TRUE(WaitForObjects(9)) << zelk->output();
    const std::set<std::string> all = Listed();
    ASSERT_EQ(all.size(), 9u);
    struct Case {
        const char* mode;
        const char* when;
        int at;
        bool legacyCut;  // a cut copy at an object's place, as an earlier release's kill left it
    };
    const Case cases[] = {{"direct", "before", 3, false}, {"direct", "inside", 0, false},
                          {"direct", "after", 4, false},  {"direct", "after", 2, true},
                          {"resend", "before", 2, false}, {"resend", "after", 2, false}};
    // False when a kill meant for the inside of a copy came after it: the run it cut was whole.
    const auto killAndFinish = [&](const Case& c) {
        SCOPED_TRACE(std::string(c.mode) + " killed " + c.when + " " + std::to_string(c.at) +
                     (c.legacyCut ? " with a cut copy of an earlier release" : ""));
        logLines.clear();
        messages.clear();
        const fs::path mark = tmp / "victim-mark";
        fs::remove(mark);
        TDbRegenerator probe = Make();
        const std::string indexBefore = vt::FolderDigest(db);
        const int pid = platform::spawnDetached(
            {REGENERATOR_VICTIM, (vt::binaryDir() / "dist").string() + "/", db.string() + "/", box.string() + "/",
             c.mode, c.when, std::to_string(c.at), mark.string(), std::to_string(zelk->port())},
            (tmp / "victim.out").string());
        if (pid <= 0) {
            ADD_FAILURE() << "the victim did not start";
            return true;
        }
        struct Victim {
            int pid;
            ~Victim() {
                if (pid <= 0) return;  // never kill(-1)
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } victim{pid};
        for (int i = 0; i < 3000 && vt::ReadBytes(mark).empty(); ++i) std::this_thread::sleep_for(10ms);
        if (vt::ReadBytes(mark) != std::string(c.when) + "\n") {
            ADD_FAILURE() << "the victim did not get there: " << vt::ReadBytes(tmp / "victim.out");
            return true;
        }
        bool landedInside = false;
        if (std::string(c.when) == "inside") {
            // Killed as soon as the copy has begun and is not whole yet.
            const fs::path folder = box / study / series;
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!landedInside && std::chrono::steady_clock::now() < until) {
                std::error_code ec;
                for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                    const auto size = it->file_size(ec);
                    if (!ec && it->path().filename().string().find(bigSop) != std::string::npos && size > 0 && size < 4096u * 8192u * 2u) {
                        ::kill(pid, SIGKILL);
                        landedInside = true;
                        break;
                    }
                }
            }
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        victim.pid = -1;
        if (std::string(c.when) == "inside" && !landedInside) {
            // Too late: what the victim did is finished as the next start would, and tried again.
            EXPECT_TRUE(WaitForObjects(0));
            TDbRegenerator again = Make();
            again.Run(false);
            core::DeleteDirectoryTree(again.DatabaseBackup());
            EXPECT_EQ(Listed(), all);
            return false;
        }
        // What the server was sent before the kill is filed.
        EXPECT_TRUE(WaitForObjects(0)) << zelk->output();
        EXPECT_EQ(CutObjectsAtTheirPlace(box), std::vector<std::string>{}) << "a cut copy stands at an object's place";
        if (c.legacyCut) {
            // An object not copied yet, left at its place as a file of no bytes.
            const std::set<std::string> listed = Listed();
            const auto missing = std::find_if(all.begin(), all.end(), [&](const std::string& s) {
                return !listed.count(s) && s.rfind(series + ".", 0) == 0;
            });
            if (missing == all.end()) {
                ADD_FAILURE() << "no object of the series is left to copy";
                return true;
            }
            fs::create_directories(box / study / series);
            std::ofstream(box / study / series / (*missing + ".dcm"), std::ios::binary);
        }

        // The next start's question counts the objects the study list lacks.
        std::set<std::string> unlisted;
        const std::set<std::string> listed = Listed();
        std::set_difference(all.begin(), all.end(), listed.begin(), listed.end(), std::inserter(unlisted, unlisted.end()));
        EXPECT_FALSE(unlisted.empty());
        EXPECT_EQ(TDbRegenerator::UnlistedBelow(probe.ImageBackup(), probe.DatabaseFolder), unlisted.size());

        // "Yes": the direct rebuild finishes it.
        TDbRegenerator r = Make();
        EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Finished) << ::testing::PrintToString(logLines);
        EXPECT_EQ(messages, std::vector<std::string>{"Regeneration finished."});
        EXPECT_EQ(Listed(), all);
        size_t lines = 0;
        for (const auto& [path, l] : IndexOf(db))
            if (path.size() >= 9 && path.substr(path.size() - 9) == "Image.dir") lines += l.size();
        EXPECT_EQ(lines, all.size()) << "an object listed twice";
        for (const auto& [path, l] : IndexOf(db)) {
            if (path.size() < 9 || path.substr(path.size() - 9) != "Image.dir") continue;
            for (const std::string& line : l) {
                const fs::path object = box / fs::path(path).parent_path() / (std::string(*core::IndexField(line, 3)) + ".dcm");
                EXPECT_EQ(dorrit::CheckReceivedObject(object.string()), dorrit::ObjectState::Complete) << object;
            }
        }
        EXPECT_EQ(vt::FolderDigest(r.DatabaseBackup()), indexBefore) << "the first index backup was replaced";
        EXPECT_FALSE(fs::exists(r.ImageBackup()));
        // The next case starts from a store whose only backup is gone, as after a finished run.
        core::DeleteDirectoryTree(r.DatabaseBackup());
        EXPECT_TRUE(WaitForObjects(0));
        return true;
    };
    for (const Case& c : cases) {
        bool landed = killAndFinish(c);
        // A kill meant for the inside of the copy is made again until it lands there.
        for (int attempt = 1; !landed && attempt < 8 && !HasFatalFailure(); ++attempt) landed = killAndFinish(c);
        EXPECT_TRUE(landed) << "no kill landed inside the copy";
        if (HasFatalFailure()) return;
    }
}

// A pause asked for again within its lease lasts as long as its holder asks (a regeneration of a
// large store), and its end is confirmed though the answers to the renewals came first.
TEST_F(Regenerator, APauseAskedForAgainLastsBeyondItsLease) {
    zelk->stop();
    ::setenv("VARKON_PAUSE_LEASE_MS", "2000", 1);
    zelk = std::make_unique<vt::DcmtkPeer>(std::vector<std::string>{(server / "ZelkServer").string(), "+x=", "-dw", "-od",
                                                                    box.string(), "-aet", "ZELK", "{port}"});
    ::unsetenv("VARKON_PAUSE_LEASE_MS");
    ASSERT_TRUE(zelk->running()) << zelk->output();
    int connection = -1;
    std::string why;
    ASSERT_EQ(zelk::PauseServerFiling(server.string() + "/", &connection, &why), zelk::PauseAnswer::Paused) << why;
    // Asked for again every quarter lease from the start, while the objects come and for three
    // leases after, as the regenerator asks: a send slowed by a loaded machine must not outlast the
    // lease between two renewals.
    std::atomic<bool> renewing{true};
    std::atomic<int> refused{0};
    std::thread renewer([&] {
        while (renewing) {
            std::this_thread::sleep_for(500ms);
            if (renewing && !zelk::RenewServerPause(connection)) ++refused;
        }
    });
    const std::vector<std::string> files = MakeObjects("renewed", "1.2.826.0.1.3680043.2.1125.40", 3);
    Send(files);
    std::set<std::string> sops;
    for (const std::string& f : files) sops.insert(fs::path(f).stem().string());
    std::this_thread::sleep_for(6s);
    renewing = false;
    renewer.join();
    EXPECT_EQ(refused, 0) << "a renewal was refused";
    for (const std::string& sop : Listed()) EXPECT_EQ(sops.count(sop), 0u) << sop << " filed while paused";
    EXPECT_EQ(zelk::ReadWaitingObjects(server.string() + "/").Count, 3u);
    EXPECT_GT(zelk::ReadWaitingObjects(server.string() + "/").PausedSince, 0);
    EXPECT_TRUE(zelk::ResumeServerFiling(connection, &why)) << why;
    EXPECT_TRUE(WaitListed(sops)) << zelk->output();
    EXPECT_EQ(vt::ReadBytes(server / "ServerLog.log").find("nobody asked for it again"), std::string::npos);
}

// Another patient's object hard-linked or copied into a series folder, with its line added to
// that series' image index: the direct rebuild files it as the object it is, never under the
// series it was found in, and says so; the rebuilt index and box are those the server filed.
TEST_F(Regenerator, AnotherPatientsObjectInASeriesFolderIsSaidAndNeverListedThere) {
    const std::string a = "1.2.826.0.1.3680043.2.1125.37.1", aSeries = a + ".1";
    const std::string b = "1.2.826.0.1.3680043.2.1125.37.3", bSeries = b + ".1", bSop = bSeries + ".1";
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked" : "copied");
        logLines.clear();
        messages.clear();
        const fs::path intruder = box / a / aSeries / (bSop + ".dcm");
        if (linked) fs::create_hard_link(box / b / bSeries / (bSop + ".dcm"), intruder);
        else fs::copy_file(box / b / bSeries / (bSop + ".dcm"), intruder);
        std::ofstream(db / a / aSeries / "Image.dir", std::ios::binary | std::ios::app)
            << dorrit::testing::ReadAll(db / b / bSeries / "Image.dir");
        TDbRegenerator r = Make();
        EXPECT_EQ(r.Run(false), TDbRegenerator::Outcome::Finished);
        EXPECT_EQ(Comparable(IndexOf(db)), Comparable(filedIndex));
        EXPECT_EQ(vt::FolderDigest(box), filedBox);
        EXPECT_FALSE(fs::exists(intruder));
        const std::string said = " [DBREGENERATOR]  >> Error: File " + (fs::path(r.ImageBackup()) / a / aSeries / (bSop + ".dcm")).string() +
                                 " holds the object " + b + "/" + bSeries + "/" + bSop + ".dcm of patient ID ";
        EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(), [&](const std::string& l) { return l.rfind(said, 0) == 0; }), 1)
            << ::testing::PrintToString(logLines);
        EXPECT_EQ(messages, std::vector<std::string>{"Regeneration finished."});
    }
}
