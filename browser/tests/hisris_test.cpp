// The inter-process window against real client processes: registration and events, every
// request code, frames that are too short, image notices and log lines from other threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "browser/ipc/hisris_interface.h"
#include "core/processlog/log_text.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

using namespace varkon;
using namespace varkon::browser;

namespace {

// Drives the inter-process window from real client processes and checks the byte records that
// travel in its frames. A test starts the client program, which sends one frame to the window; the
// window calls the recording host, and the printed answer comes back as text. Requests are carried
// out on the GUI thread, which here is the test's own thread, so it has to serve Qt events while a
// client waits. Log lines and image notices are taken on another thread, which is why part of the
// host's record is locked. Client and window meet through a socket folder named in the
// environment, so that variable has to be set before either starts.
struct RecordingHost : THisRisHost {
    // Guards calls, logged and logThread, which can be written from the endpoint's thread. The
    // other fields are written without it.
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> logged;
    std::vector<std::string> serverLines;
    // Tests set this and the selection below to steer the export request; reading them leaves no
    // entry in calls.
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
        // Stored before the call is recorded, so whoever sees "OpenRequest" in calls finds the
        // matching request here.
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
        // Keeps the thread of the latest log call, so a test can tell whether a line was logged
        // off the GUI thread.
        logThread = std::this_thread::get_id();
    }
    // Debug lines land in the same list, so tests that count entries in logged count both kinds.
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
    // Waiting for the process alone would deadlock until the client's timeout: the client waits
    // for an answer that this thread has to produce. So short rounds of events and of waiting
    // alternate.
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(5);
    }
    // Trimming drops the line end, so callers compare with "1", "0" or, when the client got no
    // answer, "none".
    return p.readAllStandardOutput().trimmed().toStdString();
}

// Writes the data to a file because frames may hold zero bytes, which a command line argument
// cannot carry. The file is reused by the next call, so calls must not overlap. The client gives
// up after 5000 ms, well within the 15000 ms that RunClient allows it.
std::string Send(const varkon::testing::TempDir& dir, uint32_t msg, uint32_t code, const std::string& data) {
    const std::string file = (dir / "frame.bin").string();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
    return RunClient({"send", QString::number(msg), QString::number(code), QString::fromStdString(file), "5000"});
}

// Member order matters: the window holds on to the host and works in the folder, so both are
// declared before it and outlive it.
struct HisRisWindow : ::testing::Test {
    varkon::testing::TempDir dir{"hisris"};
    RecordingHost host;
    std::unique_ptr<TFenwarHisRisInterface> window;
    void SetUp() override {
        // Child processes inherit this variable, so clients look for the window in this test's own
        // folder and not in that of a running program.
        qputenv("VARKON_IPC_DIR", QByteArray::fromStdString((dir / "ipc").string()));
        window = std::make_unique<TFenwarHisRisInterface>(host);
        ASSERT_TRUE(window->Listen());
    }
    void TearDown() override {
        // The window goes first, while its folder is still named in the environment.
        window.reset();
        qunsetenv("VARKON_IPC_DIR");
    }
};

}  // namespace

TEST(HisRisRecords, LayoutAndRoundTrip) {
    TOpenRequest r;
    r.PatientID = "P1";
    // Text fields take 256 bytes, a length byte and up to 255 characters. PatientID fills bytes 0
    // to 255, so this field's length stands at byte 256.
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
    // The cast is needed because a plain char may be signed and would then read 255 as -1.
    EXPECT_EQ(uint8_t(bytes[256]), 255);
    EXPECT_EQ(bytes[1281], 1);
    // LayoutY and LayoutX lie four bytes apart, low byte first, so small values show in the first
    // byte of each.
    EXPECT_EQ(bytes[1282], 2);
    EXPECT_EQ(bytes[1286], 3);
    EXPECT_EQ(bytes[1296], 1);
    // The node's length byte is at 1298, and 1298 + 256 gives the record's full 1554 bytes.
    EXPECT_EQ(bytes.substr(1299, 4), "PACS");
    const auto back = ParseOpenRequest(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->AccessionNumber, std::string(255, 'A'));
    EXPECT_EQ(back->QueryNode, "PACS");
    EXPECT_TRUE(RequestLayoutApplies(*back));
    // One byte less than the full record is refused, not filled up.
    EXPECT_FALSE(ParseOpenRequest(bytes.substr(0, 1553)));

    // 4 x 5 views, zero views and the no-layout flag leave the layout alone.
    for (auto [y, x, no, want] : std::vector<std::tuple<int, int, bool, bool>>{
             {4, 5, false, false}, {4, 4, false, true}, {0, 3, false, false}, {1, 1, true, false}, {-1, -16, false, false}}) {
        // 4 x 4 makes 16 views and applies, 4 x 5 makes 20 and does not. The last row also
        // multiplies to 16, so a check of the product alone would wrongly accept two negative
        // numbers.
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
    // Four leading bytes and one 256-byte field put the name's length byte at 260 and its text at
    // 261. The user's text at 2565 follows the same rule: 4 + 10 * 256 + 1.
    EXPECT_EQ(ev.substr(261, 9), "Doe, Jane");
    EXPECT_EQ(ev.substr(2565, 4), "Anna");
    // Read and Locked share one byte as two bits, 1 + 2 = 3. The sum does not show which flag has
    // which bit.
    EXPECT_EQ(ev[3076], 3);
    std::string user;
    EXPECT_EQ(StudyFromEventBytes(ev, &user).StudyInstanceUID, "1.2.840.5");
    EXPECT_EQ(user, "Anna");
}

TEST(HisRisRecords, FrameChecks) {
    EXPECT_FALSE(ParseExportPrefix(""));
    // The length byte says 5 but four characters follow, so reading on would run past the frame.
    EXPECT_FALSE(ParseExportPrefix(std::string("\x05/tmp", 5)));  // length beyond the data
    // The explicit size of 9 is the length byte and eight characters. The first four are the
    // prefix; what follows them is ignored.
    EXPECT_EQ(*ParseExportPrefix(std::string("\x04/tmp/xyz", 9)), "/tmp");
    EXPECT_EQ(LogTextOf(std::string("line\0rest", 9)), "line");
    EXPECT_EQ(LogTextOf("no end"), "no end");
    // A handle needs four bytes and "abc" has three.
    EXPECT_FALSE(ParseClientHandle("abc"));
    // Low byte first: 0x01 + 0x02 * 256 = 0x201.
    EXPECT_EQ(*ParseClientHandle(std::string("\x01\x02\0\0", 4)), 0x201);
    // Each item gets a space in front, which produces the " -" that marks a command text.
    EXPECT_EQ(CommandTextOf({"-A1", "-A2"}), " -A1 -A2");
    // A text of 256 characters comes back empty, not shortened, unlike the accession number above
    // that is cut to 255.
    EXPECT_EQ(CommandTextForFrame(std::string(256, 'x')), "");
}

TEST_F(HisRisWindow, ClientsGetEventsInOrderAndRegisterOnce) {
    const std::string events = (dir / "events.txt").string();
    QProcess client;
    // The client listens under a name built from its handle, HisRisClient-4711, stays for 3
    // seconds and writes a line for each event it gets.
    client.start(VARKON_HISRIS_CLIENT, {"client", "4711", "3", QString::fromStdString(events)});
    QElapsedTimer t;
    t.start();
    while (window->Clients().empty() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(window->Clients(), std::vector<std::string>{"4711"});
    // The same handle again keeps one entry.
    std::string h(4, '\0');
    const int32_t v = 4711;
    // The handle travels as its four raw bytes, not as digits.
    std::memcpy(h.data(), &v, 4);
    // This frame comes from another process than the first registration, so the handle alone
    // decides what counts as the same client.
    EXPECT_EQ(Send(dir, WM_COPYDATA, 0, h), "1");
    EXPECT_EQ(window->Clients().size(), 1u);

    window->NotifyClients(7, {});
    core::TStudyInfo st;
    st.StudyInstanceUID = "1.2.3";
    window->SendStudyInfo(st, "Anna");
    window->SendEvent(5);
    // Events are sent in the background, so the calls above return before delivery. The file is
    // read only after this wait and the client's exit.
    ASSERT_TRUE(window->WaitEventsSent(std::chrono::seconds(10)));
    client.waitForFinished(10000);
    std::ifstream in(events);
    std::stringstream ss;
    ss << in.rdbuf();
    // Every event carries the sending process's id as wParam, which the client writes as its
    // second number.
    const std::string pid = std::to_string(QCoreApplication::applicationPid());
    // SendStudyInfo goes out as code 1 with the 3080-byte study record, the plain events with no
    // data. The lines also prove that the order of the three calls is kept.
    EXPECT_EQ(ss.str(), "7 " + pid + " 0\n1 " + pid + " 3080\n5 " + pid + " 0\n");
    // A client that is gone is dropped at the next event.
    window->NotifyClients(4, {});
    // The loss is noticed while sending, so the list is read only after the queue has been worked
    // off.
    ASSERT_TRUE(window->WaitEventsSent(std::chrono::seconds(10)));
    EXPECT_TRUE(window->Clients().empty());
}

namespace {

// A connection to the socket of a class name that sends nothing (or what it is given) itself.
int ConnectRaw(const std::string& className) {
    const std::string path = platform::ipc::socketPath(className);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // One byte less than the field is copied, so the zero from the initialiser always ends the
    // path.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // EXPECT and not ASSERT, since a fatal check returns without a value and this function returns
    // the descriptor. The caller has to close it.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    return fd;
}

// Serves the GUI thread until the condition holds or the time is up.
bool ServeUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The condition is asked once more, so a result reached in the last round counts even when the
    // time is up.
    return done();
}

}  // namespace

// Idle connections, a sender that stalls mid-frame and a request that waits for the busy GUI hold
// nothing else: image notices, whose sender waits only 200 ms, and log lines are all taken.
TEST_F(HisRisWindow, NoticesAreTakenBesideAStalledSenderAndABusyGui) {
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(ConnectRaw(kHisRisWindowClass));
    const int stalled = ConnectRaw(kHisRisWindowClass);
    ASSERT_EQ(::write(stalled, "VKN1abcd", 8), 8);  // part of a header, then nothing
    const std::string empty = (dir / "empty.bin").string(), notice = (dir / "notice.bin").string(),
                      line = (dir / "line.bin").string();
    // Writes nothing but creates the file, so the client sends a frame without data.
    std::ofstream(empty, std::ios::binary).flush();
    std::ofstream(notice, std::ios::binary) << "MODALITY1";
    std::ofstream(line, std::ios::binary) << "C-STORE done";
    // Set by the thread below and polled by this one.
    std::atomic<bool> frontDone{false};
    std::thread needsGui([&] {
        // Code 7 needs the GUI thread, which serves nothing until the senders are done. The 30
        // seconds granted to the client outlast that pause, and the process limit of 40 seconds
        // lies above them.
        platform::runProcess({VARKON_HISRIS_CLIENT, "send", "74", "7", empty, "30000"}, std::chrono::seconds(40));
        frontDone = true;
    });
    // This thread is the GUI thread: while it serves no events, five notices and a log line come.
    std::vector<std::string> answers;
    // The six sends run one after another on this thread, so answers needs no lock; it is read
    // only after the join.
    std::thread senders([&] {
        for (int i = 0; i < 5; ++i)
            answers.push_back(platform::runProcess({VARKON_HISRIS_CLIENT, "send", std::to_string(WM_IMAGENOTICE), "0",
                                                    notice, "200"},
                                                   std::chrono::seconds(20))
                                  .out);
        answers.push_back(
            platform::runProcess({VARKON_HISRIS_CLIENT, "send", "74", "50", line, "200"}, std::chrono::seconds(20)).out);
    });
    // A plain join on purpose: serving events here would let the GUI help with the notices and the
    // test would prove nothing.
    senders.join();
    // runProcess returns the output untrimmed, so the line end belongs to the expected text,
    // unlike with Send.
    EXPECT_EQ(answers, std::vector<std::string>(6, "1\n"));
    // The GUI runs again: the notices are counted and the waiting request is carried out.
    EXPECT_TRUE(ServeUntil([&] { return frontDone.load(); }));
    needsGui.join();
    // A notice is answered before it is counted. The count follows on the GUI thread, so it has to
    // be waited for.
    EXPECT_TRUE(ServeUntil([&] { return window->ReceivedImages() == 5; }));
    // Both calls stem from the one waiting request; notices and log lines add none.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"CloseOtherForms", "BringMainWindowToFront"}));
    for (int fd : idle) ::close(fd);
    ::close(stalled);
}

// A registered client that takes connections but never reads them does not hold the window: a
// timer keeps its pace while events are sent, and the client is dropped.
TEST_F(HisRisWindow, AClientThatNeverReadsHoldsNothingAndIsDropped) {
    // The path the window will use for handle 815, taken here by a bare socket in place of a
    // client.
    const std::string path = platform::ipc::socketPath("HisRisClient-815");
    const int deaf = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(deaf, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing ever accepts, yet the system completes connections up to the backlog. The window can
    // therefore connect and then waits for an answer that does not come.
    ASSERT_EQ(::listen(deaf, 16), 0);
    std::string h(4, '\0');
    const int32_t v = 815;
    std::memcpy(h.data(), &v, 4);
    // Any process may register a handle, so the client program does it on behalf of the bare
    // socket.
    ASSERT_EQ(Send(dir, WM_COPYDATA, 0, h), "1");
    ASSERT_EQ(window->Clients(), std::vector<std::string>{"815"});

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The timer runs on this thread, so the longest gap between two ticks is the longest time
        // anything held the thread up.
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start();
    for (int i = 0; i < 5; ++i) {
        window->SendEvent(7);
        // A condition that is never met simply serves events for 40 ms, giving the 20 ms timer
        // room to tick between the events.
        ServeUntil([] { return false; }, 40);
    }
    EXPECT_TRUE(ServeUntil([&] { return window->Clients().empty(); }, 10000));
    tick.stop();
    // Far above the 20 ms interval, so a busy machine passes.
    EXPECT_LT(longest, 1000) << "the window waited for the client";
    EXPECT_TRUE(window->WaitEventsSent(std::chrono::seconds(10)));
    bool told = false;
    // Other lines may be logged as well, so the whole list is searched for this one.
    for (const auto& [s, m] : host.logged) told |= m == "client 815 did not take event 7 and was dropped";
    EXPECT_TRUE(told);
    ::close(deaf);
}

TEST_F(HisRisWindow, RequestsRunOnTheGuiThreadAndShortFramesAreRefused) {
    TOpenRequest r;
    r.PatientID = "P24680";
    // 4 x 5 is a layout that RequestLayoutApplies rejects; the request is still opened and
    // answered with 1.
    r.LayoutY = 4;
    r.LayoutX = 5;
    EXPECT_EQ(Send(dir, WM_COPYDATA, 1, OpenRequestBytes(r)), "1");
    EXPECT_EQ(host.lastRequest.PatientID, "P24680");
    // Three short frames follow: 1000 of 1554 bytes, two bytes for a four-byte handle, and a
    // prefix length of 9 with two characters behind it. Each is answered with 0.
    EXPECT_EQ(Send(dir, WM_COPYDATA, 1, OpenRequestBytes(r).substr(0, 1000)), "0");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 0, "ab"), "0");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 9, std::string("\x09/x", 3)), "0");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 5, ""), "1");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 6, ""), "1");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 7, ""), "1");
    EXPECT_EQ(Send(dir, WM_COPYDATA, 8, ""), "1");
    // An unknown code is answered with 1 as well but leads to no call.
    EXPECT_EQ(Send(dir, WM_COPYDATA, 99, ""), "1");
    // Codes 1, 5, 6 and 7 first close the other forms and then act; code 8 closes the top dialog
    // alone. The refused frames left no trace here.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"CloseOtherForms", "OpenRequest", "CloseOtherForms",
                                                    "CloseMainWindow", "CloseOtherForms", "ShowViewer",
                                                    "CloseOtherForms", "BringMainWindowToFront", "CloseTopDialog"}));
    int refused = 0;
    // rfind from position 0 tests whether the message begins with this text.
    for (const auto& [s, m] : host.logged) refused += m.rfind("refused a short", 0) == 0;
    EXPECT_EQ(refused, 3);

    // The export request writes nothing while the viewer is hidden.
    const std::string prefix = "/tmp/out_";
    // The length byte comes first, here 9 for the nine characters of the prefix.
    const std::string frame = std::string(1, char(prefix.size())) + prefix;
    // The answer is 1 even though nothing is saved, so a client cannot tell the two cases apart by
    // it.
    EXPECT_EQ(Send(dir, WM_COPYDATA, 9, frame), "1");
    EXPECT_TRUE(host.saved.empty());
    host.viewerShowing = true;
    EXPECT_EQ(Send(dir, WM_COPYDATA, 9, frame), "1");
    // File names are the prefix, "Img", a number counted from 0 in selection order, and ".JPG".
    EXPECT_EQ(host.saved, (std::vector<std::pair<std::string, std::string>>{{"/a/1.dcm", "/tmp/out_Img0.JPG"},
                                                                             {"/a/2.dcm", "/tmp/out_Img1.JPG"}}));

    // A hand-over with " -" is opened; another is not; the restore frame shows the window.
    host.calls.clear();
    EXPECT_EQ(Send(dir, WM_ACTIVATEOLVET, 0, " -A1 -A2"), "1");
    EXPECT_EQ(Send(dir, WM_ACTIVATEOLVET, 0, " file.txt"), "1");
    EXPECT_EQ(Send(dir, WM_RESTOREMAINWINDOW, 0, ""), "1");
    // Three frames gave two calls. The command text reaches the host unchanged, its leading space
    // included.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"RemoteOpenStudy[ -A1 -A2]", "RestoreMainWindow"}));
}

TEST_F(HisRisWindow, NoticesAreCountedLogLinesLoggedOnTheReceivingThread) {
    core::LogLevel = 2;
    EXPECT_EQ(Send(dir, WM_IMAGENOTICE, 0, "MODALITY1"), "1");
    // A notice beginning with a colon is a log text and not a sender's name: it is logged and not
    // counted, which leaves two images out of three notices.
    EXPECT_EQ(Send(dir, WM_IMAGENOTICE, 0, ": association released"), "1");
    EXPECT_EQ(Send(dir, WM_IMAGENOTICE, 0, "MODALITY2"), "1");
    // The answers arrive before the counting is done, so what is still queued for the GUI thread
    // is run first.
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
        // 11 characters, a zero and 7 more make 19. The size is given because the zero would
        // otherwise end the string; the logged text stops there.
        m.data = std::string("C-ECHO done\0garbage", 19);
        // From another process the frame arrives on the endpoint's thread.
        QProcess p;
        const std::string file = (dir / "log.bin").string();
        std::ofstream(file, std::ios::binary) << m.data;
        p.start(VARKON_HISRIS_CLIENT, {"send", "74", "50", QString::fromStdString(file), "3000"});
        p.waitForFinished(10000);
        out = p.readAllStandardOutput().trimmed().toStdString();
    });
    // Joining serves no events, so an answer of 1 can only come from a thread other than this one.
    sender.join();
    EXPECT_EQ(out, "1");
    ASSERT_EQ(host.logged.size(), 1u);
    // Code 50 logs under "DICOM SCU", while the notice above was logged under "DICOM SCP".
    EXPECT_EQ(host.logged[0], (std::pair<std::string, std::string>{"DICOM SCU", "C-ECHO done"}));
    EXPECT_NE(host.logThread, std::this_thread::get_id());
    core::LogLevel = 2;
}

TEST_F(HisRisWindow, StoppedWindowAnswersNothing) {
    window->StopHandling();
    // The endpoint still takes the frame and answers 0, so the client hears a refusal at once and
    // does not run into its timeout.
    EXPECT_EQ(Send(dir, WM_COPYDATA, 7, ""), "0");
    EXPECT_TRUE(host.calls.empty());
}
