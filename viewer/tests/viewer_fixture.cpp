/*
 * Gives the viewer tests a temporary program folder, made-up CT studies, real DICOM peers to move
 * them between, and waits that keep the Qt event loop running. A test builds the folder first,
 * because StartServer runs the server copied there; MakeStudy then writes files that Send passes
 * to the running server, Register files straight into the database, or TQrArchive offers for
 * retrieval.
 */
#include "viewer/tests/viewer_fixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/binding/dcm_base.h"
#include "core/localdb/pacs_database.h"
#include "dorrit/tests/fixtures.h"
#include "platform/process.h"

namespace varkon::viewer::testing {

std::vector<TSeriesSpec> CtThreeSeries(const std::string& study) {
    return {{study + ".1", "1", "5 mm", "5", 4}, {study + ".2", "2", "2.5 mm", "2.5", 6}, {study + ".3", "3", "Scout", "1", 1}};
}

TProgramFolder::TProgramFolder(const std::string& tag) : tmp(tag) {
    fs::create_directories(Server());
    fs::create_directories(Box());
    fs::create_directories(Database());
    fs::create_directories(Objects());
    // copy_file throws when the target exists, so the folder has to be a fresh one.
    for (const char* f : {ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY})
        fs::copy_file(f, Server() / fs::path(f).filename());
    fs::copy_file(ZONDRA_LIBRARY, Root() / "libzondra.so");
    dorrit::testing::WriteAll(Server() / "ZelkServer.txt",
                              "-aet = ZELK\r\nPort = 11112\r\n-od = " + Box().string() + "/\r\n");
    // The variable belongs to the whole process, and the destructor removes it instead of
    // restoring an earlier value; two folders alive at once would share the later one's setting.
    setenv("VARKON_IPC_DIR", (tmp.path() / "sock").c_str(), 1);
    // The jobs bind the network library from the program folder, as in the installed program.
    core::SetLibraryFolder(Root().string() + "/");
}

TProgramFolder::~TProgramFolder() { unsetenv("VARKON_IPC_DIR"); }

// The paths come back flat, series after series: with CtThreeSeries, 0 to 3 are the first series,
// 4 to 9 the second and 10 the third. Tests pick images by these positions.
std::vector<fs::path> TProgramFolder::MakeStudy(const std::string& study, const std::string& accession,
                                                const std::vector<TSeriesSpec>& series, const std::string& patient,
                                                const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<fs::path> files;
    for (const auto& s : series)
        for (int i = 1; i <= s.Images; ++i) {
            // The name is the object's own UID plus ".dcm", so making the same series again writes
            // to the same paths.
            const fs::path f = Objects() / (s.Uid + "." + std::to_string(i) + ".dcm");
            std::vector<std::pair<std::string, std::string>> values{{"(0020,000D)", study},
                                         {"(0020,000E)", s.Uid},
                                         {"(0008,0018)", s.Uid + "." + std::to_string(i)},
                                         {"(0020,0011)", s.Number},
                                         {"(0008,103E)", s.Description},
                                         {"(0018,0050)", s.Thickness},
                                         {"(0020,0013)", std::to_string(i)},
                                         {"(0008,0050)", accession},
                                         {"(0010,0010)", patient},
                                         {"(0010,0030)", "19600101"},
                                         {"(0008,0020)", "20240312"},
                                         {"(0008,0061)", "CT"}};
            values.insert(values.end(), extra.begin(), extra.end());
            dorrit::testing::MakeObject(dorrit::testing::SampleCT(), f, values);
            files.push_back(f);
        }
    return files;
}

std::unique_ptr<varkon::testing::DcmtkPeer> TProgramFolder::StartServer(uint16_t firstPort) {
    auto peer = std::make_unique<varkon::testing::DcmtkPeer>(
        std::vector<std::string>{(Server() / "ZelkServer").string(), "+x=", "-dw", "-od", Box().string(), "-aet", "ZELK",
                                 "{port}"},
        std::string(), std::vector<std::string>{}, firstPort);
    // A failed start is only recorded here and the peer is still returned, so the test runs on.
    EXPECT_TRUE(peer->running()) << peer->output();
    return peer;
}

// One storescu process sends all the files in the given order. A non-zero exit code both records a
// failure and returns false, so a caller can stop with ASSERT_TRUE.
bool TProgramFolder::Send(uint16_t port, const std::vector<fs::path>& files, const std::string& calledAE) {
    std::vector<std::string> argv{"storescu", "-aet", "SENDER", "-aec", calledAE, "127.0.0.1", std::to_string(port)};
    for (const auto& f : files) argv.push_back(f.string());
    auto r = platform::runProcess(argv, std::chrono::seconds(120), {}, {"TCP_NODELAY=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0;
}

void TProgramFolder::Register(const std::vector<fs::path>& files) {
    core::TpacsDatabaseClass db;
    db.OpenDatabaseFiles(Database().string() + "/");
    db.SetImageRoot(Box().string() + "/");
    for (const auto& f : files) {
        // A copy is registered, so the test's own file is not the one handed to the database;
        // overwriting lets the same file be registered again.
        const fs::path copy = f.string() + ".reg";
        fs::copy_file(f, copy, fs::copy_options::overwrite_existing);
        db.FileToRegister = copy.string();
        // ASSERT_TRUE leaves only this function: the remaining files stay unregistered, but the
        // calling test goes on.
        ASSERT_TRUE(db.RegisterImage()) << f;
    }
}

// The predicate runs at least once, even with a zero timeout, and again on each round, so any side
// effect in it repeats.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // One last look after the deadline counts a condition that came true during the final
        // pause.
        if (std::chrono::steady_clock::now() > end) return pred();
        // Unlike a plain sleep, qWait processes events, so timers and queued calls that the
        // predicate depends on can run.
        QTest::qWait(20);
    }
    return true;
}

// A modal box blocks the action inside its own event loop, so the search has to be started
// beforehand and runs from timers within that loop. The result is the text of the first box
// answered, or empty if none came.
std::string ShownMessage(const std::function<void()>& action, std::chrono::milliseconds wait) {
    auto text = std::make_shared<std::string>();
    // Looked for as long as the action runs: on a loaded machine a box can come seconds after
    // the action started (an image load, a query), and one left unanswered would hold the test.
    auto looking = std::make_shared<bool>(true);
    // The function holds a pointer to itself in order to re-arm, a cycle that lasts until it is
    // cleared at the end.
    auto look = std::make_shared<std::function<void()>>();
    *look = [text, looking, look] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            *text = box->text().toStdString();
            QAbstractButton* b = box->buttons().isEmpty() ? nullptr : box->buttons().front();
            if (b) QTest::mouseClick(b, Qt::LeftButton);
            else box->close();
            // Returning without re-arming ends the search, so a second box would not be answered.
            return;
        }
        // The timer takes its own copy of the function, so a pending tick outlives the clearing of
        // *look; the flag must be false by then, or that tick would re-arm with an empty function.
        if (*looking) QTimer::singleShot(10, *look);
    };
    QTimer::singleShot(10, *look);
    action();
    // Covers a box that appears only after the action has returned; a zero wait skips this.
    if (wait.count() > 0) WaitUntil([&] { return !text->empty(); }, wait);
    // A box that the action did not wait for (none came): stop looking.
    *looking = false;
    const std::string shown = *text;
    *look = nullptr;
    return shown;
}

}  // namespace varkon::viewer::testing

#include <fstream>

namespace varkon::viewer::testing {

// The archive can only send to hosts in its configuration, so zelkPort must be the port the
// receiving server already listens on.
TQrArchive::TQrArchive(uint16_t zelkPort, const std::vector<fs::path>& files, bool verbose) {
    const fs::path db = dir_.path() / "db";
    fs::create_directories(db);
    const fs::path cfg = dir_.path() / "qr.cfg";
    {
        // The enclosing block closes the stream, so the configuration is fully on disk before
        // dcmqrscp reads it.
        std::ofstream f(cfg);
        f << "NetworkTCPPort  = 104\nMaxPDUSize      = 16384\nMaxAssociations = 16\n\n"
          << "HostTable BEGIN\nzelk = (ZELK, 127.0.0.1, " << zelkPort << ")\nHostTable END\n\n"
          << "VendorTable BEGIN\nVendorTable END\n\nAETable BEGIN\nQRSCP  " << db.string()
          << "  RW  (200, 1024mb)  ANY\nAETable END\n";
    }
    peer_ = std::make_unique<varkon::testing::DcmtkPeer>(
        verbose ? std::vector<std::string>{"dcmqrscp", "-v", "-c", cfg.string(), "{port}"}
                : std::vector<std::string>{"dcmqrscp", "-c", cfg.string(), "{port}"},
        dir_.str());
    if (!peer_->running()) {
        ADD_FAILURE() << "dcmqrscp did not start: " << peer_->output();
        return;
    }
    std::vector<std::string> argv{"storescu", "-aet", "FILLER", "-aec", "QRSCP", "127.0.0.1", std::to_string(peer_->port())};
    for (const auto& f : files) argv.push_back(f.string());
    auto r = platform::runProcess(argv, std::chrono::seconds(60), {}, {"TCP_NODELAY=1"});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "storescu could not fill the archive: " << r.err;
        return;
    }
    // Reached only when dcmqrscp runs and storescu has stored the files; both early returns skip
    // it, so tests check ok() before retrieving.
    ok_ = true;
}

}  // namespace varkon::viewer::testing
