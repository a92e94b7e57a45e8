// The inter-process window against real client processes: registration and events, every
// request code, frames that are too short, image notices and log lines from other threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "browser/ipc/hisris_interface.h"
#include "core/processlog/log_text.h"
#include "platform/testing/tempdir.h"

using namespace varkon;
using namespace varkon::browser;

namespace {

struct RecordingHost : THisRisHost {
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> logged;
    std::vector<std::string> serverLines;
    bool viewerShowing = false;
    std::vector<std::string> selected{"/a/1.dcm", "/a/2.dcm"};
    std::vector<std::pair<std::string, std::string>> saved;
    TOpenRequest lastRequest;
    int receiving = 0;
    std::thread::id logThread;

    void Call(const std::string& c) {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(c);
    }
    void CloseOtherForms() override { Call("CloseOtherForms"); }
    void CloseTopDialog() override { Call("CloseTopDialog"); }
    void OpenRequest(const TOpenRequest& r) override {
        lastRequest = r;
        Call("OpenRequest");
    }
    void CloseMainWindow() override { Call("CloseMainWindow"); }
    void ShowViewer() override { Call("ShowViewer"); }
    void BringMainWindowToFront() override { Call("BringMainWindowToFront"); }
    void RestoreMainWindow() override { Call("RestoreMainWindow"); }
    bool ViewerShowing() override { return viewerShowing; }
    std::vector<std::string> ViewerSelectedImages() override { return selected; }
    void SaveImageAs(const std::string& d, const std::string& t) override { saved.emplace_back(d, t); }
    void RemoteOpenStudy(const std::string& text) override { Call("RemoteOpenStudy[" + text + "]"); }
    void LogMessage(const std::string& s, const std::string& m) override {
        std::lock_guard<std::mutex> g(mu);
        logged.emplace_back(s, m);
        logThread = std::this_thread::get_id();
    }
    void LogDebug(const std::string& s, const std::string& m) override { LogMessage(s, m); }
    void AddServerLogLine(const std::string& line) override { serverLines.push_back(line); }
    void SetReceivingCount(int c) override { receiving = c; }
};

// Runs the client program and serves frames while it runs; its printed answer.
std::string RunClient(const QStringList& args, int timeoutMs = 15000) {
    QProcess p;
    p.start(VARKON_HISRIS_CLIENT, args);
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(5);
    }
    return p.readAllStandardOutput().trimmed().toStdString();
}

std::string Send(const varkon::testing::TempDir& dir, uint32_t msg, uint32_t code, const std::string& data) {
    const std::string file = (dir / "frame.bin").string();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
    return RunClient({"send", QString::number(msg), QString::number(code), QString::fromStdString(file), "5000"});
}

struct HisRisWindow : ::testing::Test {
    varkon::testing::TempDir dir{"hisris"};
    RecordingHost host;
    std::unique_ptr<TFenwarHisRisInterface> window;
    void SetUp() override {
        qputenv("VARKON_IPC_DIR", QByteArray::fromStdString((dir / "ipc").string()));
        window = std::make_unique<TFenwarHisRisInterface>(host);
        ASSERT_TRUE(window->Listen());
    }
    void TearDown() override {
        window.reset();
        qunsetenv("VARKON_IPC_DIR");
    }
};

}  // namespace

TEST(HisRisRecords, LayoutAndRoundTrip) {
    TOpenRequest r;
    r.PatientID = "P1";
    r.AccessionNumber = std::string(300, 'A');  // cut to 255
    r.StudyInstanceUID = "1.2.3";
    r.QueryNode = "PACS";
    r.Append = true;
    r.LayoutY = 2;
    r.LayoutX = 3;
    r.ViewerMode = 2;
    r.Search = true;
    const std::string bytes = OpenRequestBytes(r);
    ASSERT_EQ(bytes.size(), 1554u);
    EXPECT_EQ(uint8_t(bytes[256]), 255);
    EXPECT_EQ(bytes[1281], 1);
    EXPECT_EQ(bytes[1282], 2);
    EXPECT_EQ(bytes[1286], 3);
    EXPECT_EQ(bytes[1296], 1);
    EXPECT_EQ(bytes.substr(1299, 4), "PACS");
    const auto back = ParseOpenRequest(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->AccessionNumber, std::string(255, 'A'));
    EXPECT_EQ(back->QueryNode, "PACS");
    EXPECT_TRUE(RequestLayoutApplies(*back));
    EXPECT_FALSE(ParseOpenRequest(bytes.substr(0, 1553)));

    // 4 x 5 views, zero views and the no-layout flag leave the layout alone.
    for (auto [y, x, no, want] : std::vector<std::tuple<int, int, bool, bool>>{
             {4, 5, false, false}, {4, 4, false, true}, {0, 3, false, false}, {1, 1, true, false}, {-1, -16, false, false}}) {
        TOpenRequest q;
        q.LayoutY = y;
        q.LayoutX = x;
        q.NoLayout = no;
        EXPECT_EQ(RequestLayoutApplies(q), want) << y << "x" << x;
    }

    core::TStudyInfo st;
    st.PatientID = "ID7";
    st.PatientName = "Doe, Jane";
    st.StudyInstanceUID = "1.2.840.5";
    st.Read = true;
    st.Locked = true;
    const std::string ev = StudyEventBytes(st, "Anna");
    ASSERT_EQ(ev.size(), 3080u);
    EXPECT_EQ(std::string(ev.data(), 4), std::string(4, '\0'));
    EXPECT_EQ(ev.substr(261, 9), "Doe, Jane");
    EXPECT_EQ(ev.substr(2565, 4), "Anna");
    EXPECT_EQ(ev[3076], 3);
    std::string user;
    EXPECT_EQ(StudyFromEventBytes(ev, &user).StudyInstanceUID, "1.2.840.5");
    EXPECT_EQ(user, "Anna");
}

TEST(HisRisRecords, FrameChecks) {
    EXPECT_FALSE(ParseExportPrefix(""));
    EXPECT_FALSE(ParseExportPrefix(std::string("\x05/tmp", 5)));  // length beyond the data
    EXPECT_EQ(*ParseExportPrefix(std::string("\x04/tmp/xyz", 9)), "/tmp");
    EXPECT_EQ(LogTextOf(std::string("line\0rest", 9)), "line");
    EXPECT_EQ(LogTextOf("no end"), "no end");
    EXPECT_FALSE(ParseClientHandle("abc"));
    EXPECT_EQ(*ParseClientHandle(std::string("\x01\x02\0\0", 4)), 0x201);
    EXPECT_EQ(CommandTextOf({"-A1", "-A2"}), " -A1 -A2");
    EXPECT_EQ(CommandTextForFrame(std::string(256, 'x')), "");
}

TEST_F(HisRisWindow, ClientsGetEventsInOrderAndRegisterOnce) {
    const std::string events = (dir / "events.txt").string();
    QProcess client;
    client.start(VARKON_HISRIS_CLIENT, {"client", "4711", "3", QString::fromStdString(events)});
    QElapsedTimer t;
    t.start();
    while (window->Clients().empty() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(window->Clients(), std::vector<std::string>{"4711"});
    // The same handle again keeps one entry.
    std::string h(4, '\0');
    const int32_t v = 4711;
    std::memcpy(h.data(), &v, 4);
    EXPECT_EQ(Send(dir, WM_COPYDATA, 0, h), "1");
    EXPECT_EQ(window->Clients().size(), 1u);

    EXPECT_EQ(window->NotifyClients(7, {}), 1);
    core::TStudyInfo st;
    st.StudyInstanceUID = "1.2.3";
    window->SendStudyInfo(st, "Anna");
    window->SendEvent(5);
    client.waitForFinished(10000);
    std::ifstream in(events);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string pid = std::to_string(QCoreApplication::applicationPid());
    EXPECT_EQ(ss.str(), "7 " + pid + " 0\n1 " + pid + " 3080\n5 " + pid + " 0\n");
    // A client that is gone answers nothing.
    EXPECT_EQ(window->NotifyClients(4, {}), 0);
}

TEST_F(HisRisWindow, RequestsRunOnTheGuiThreadAndShortFramesAreRefused) {
    TOpenRequest r;
    r.PatientID = "P24680";
    r.LayoutY = 4;
    r.LayoutX = 5;
    EXPECT_EQ(Send(dir, WM_COPYDATA, 1, OpenRequestBytes(r)), "1");
    EXPECT_EQ(host.lastRequest.PatientID, "P24680");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 1, OpenRequestBytes(r).substr(0, 1000)), "0");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 0, "ab"), "0");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 9, std::string("\x09/x", 3)), "0");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 5, ""), "1");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 6, ""), "1");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 7, ""), "1");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 8, ""), "1");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 99, ""), "1");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"CloseOtherForms", "OpenRequest", "CloseOtherForms",
                                                    "CloseMainWindow", "CloseOtherForms", "ShowViewer",
                                                    "CloseOtherForms", "BringMainWindowToFront", "CloseTopDialog"}));
    int refused = 0;
    for (const auto& [s, m] : host.logged) refused += m.rfind("refused a short", 0) == 0;
    EXPECT_EQ(refused, 3);

    // The export request writes nothing while the viewer is hidden.
    const std::string prefix = "/tmp/out_";
    const std::string frame = std::string(1, char(prefix.size())) + prefix;
    EXPECT_EQ(Send(dir, WM_COPYDATA, 9, frame), "1");
    EXPECT_TRUE(host.saved.empty());
    host.viewerShowing = true;
    EXPECT_EQ(Send(dir, WM_COPYDATA, 9, frame), "1");
    EXPECT_EQ(host.saved, (std::vector<std::pair<std::string, std::string>>{{"/a/1.dcm", "/tmp/out_Img0.JPG"},
                                                                             {"/a/2.dcm", "/tmp/out_Img1.JPG"}}));

    // A hand-over with " -" is opened; another is not; the restore frame shows the window.
    host.calls.clear();
    EXPECT_EQ(Send(dir, WM_ACTIVATEOLVET, 0, " -A1 -A2"), "1");
    EXPECT_EQ(Send(dir, WM_ACTIVATEOLVET, 0, " file.txt"), "1");
    EXPECT_EQ(Send(dir, WM_RESTOREMAINWINDOW, 0, ""), "1");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"RemoteOpenStudy[ -A1 -A2]", "RestoreMainWindow"}));
}

TEST_F(HisRisWindow, NoticesAreCountedLogLinesLoggedOnTheReceivingThread) {
    core::LogLevel = 2;
    EXPECT_EQ(Send(dir, WM_IMAGENOTICE, 0, "MODALITY1"), "1");
    EXPECT_EQ(Send(dir, WM_IMAGENOTICE, 0, ": association released"), "1");
    EXPECT_EQ(Send(dir, WM_IMAGENOTICE, 0, "MODALITY2"), "1");
    QCoreApplication::processEvents();
    EXPECT_EQ(window->ReceivedImages(), 2);
    EXPECT_EQ(host.receiving, 2);
    ASSERT_EQ(host.serverLines.size(), 2u);
    EXPECT_NE(host.serverLines[1].find(":  receiving image from AET MODALITY2"), std::string::npos);
    EXPECT_EQ(host.serverLines[1].rfind("[STORE SCP]   >>", 0), 0u);
    ASSERT_EQ(host.logged.size(), 1u);
    EXPECT_EQ(host.logged[0], (std::pair<std::string, std::string>{"DICOM SCP", ": association released"}));

    // Code 50 is logged without the GUI thread: here the GUI thread is not serving at all.
    host.logged.clear();
    std::string out;
    std::thread sender([&] {
        platform::ipc::Message m;
        m.msg = WM_COPYDATA;
        m.code = 50;
        m.data = std::string("C-ECHO done\0garbage", 19);
        // From another process the frame arrives on the endpoint's thread.
        QProcess p;
        const std::string file = (dir / "log.bin").string();
        std::ofstream(file, std::ios::binary) << m.data;
        p.start(VARKON_HISRIS_CLIENT, {"send", "74", "50", QString::fromStdString(file), "3000"});
        p.waitForFinished(10000);
        out = p.readAllStandardOutput().trimmed().toStdString();
    });
    sender.join();
    EXPECT_EQ(out, "1");
    ASSERT_EQ(host.logged.size(), 1u);
    EXPECT_EQ(host.logged[0], (std::pair<std::string, std::string>{"DICOM SCU", "C-ECHO done"}));
    EXPECT_NE(host.logThread, std::this_thread::get_id());
    core::LogLevel = 2;
}

TEST_F(HisRisWindow, StoppedWindowAnswersNothing) {
    window->StopHandling();
    EXPECT_EQ(Send(dir, WM_COPYDATA, 7, ""), "0");
    EXPECT_TRUE(host.calls.empty());
}
