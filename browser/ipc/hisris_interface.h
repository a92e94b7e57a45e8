#pragma once
// The inter-process window: the one endpoint "TFenwarHisRisInterface" of the workstation.
// Outside clients register and send requests, a second start hands its command line over, the
// registration library announces received images and the network library forwards its log
// lines. Frames run on the GUI thread, in the order they arrive, except two: an image notice is
// queued and answered at once (the registration library waits only 200 ms while a search may
// keep the GUI busy), and a log line is written on the receiving thread (the log is safe from
// any thread). Connections are served side by side, so neither waits behind a frame that waits
// for the GUI. Status events go back to every registered client from a thread of their own, each
// send with a short deadline; a client that does not take its event in time is dropped, so a
// hung client never holds the window.
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browser/ipc/hisris_records.h"
#include "platform/ipc.h"

namespace varkon::browser {

// What the inter-process window asks of the rest of the program (the main window).
class THisRisHost {
public:
    virtual ~THisRisHost() = default;
    virtual void CloseOtherForms() = 0;
    virtual void CloseTopDialog() = 0;
    virtual void OpenRequest(const TOpenRequest& request) = 0;
    virtual void CloseMainWindow() = 0;
    virtual void ShowViewer() = 0;
    virtual void BringMainWindowToFront() = 0;
    virtual void RestoreMainWindow() = 0;
    virtual bool ViewerShowing() = 0;
    virtual std::vector<std::string> ViewerSelectedImages() = 0;
    virtual void SaveImageAs(const std::string& dicomFile, const std::string& targetFile) = 0;
    virtual void RemoteOpenStudy(const std::string& commandText) = 0;
    // May be called from any thread.
    virtual void LogMessage(const std::string& source, const std::string& msg) = 0;
    virtual void LogDebug(const std::string& source, const std::string& msg) = 0;
    // A line added to the process log as it stands.
    virtual void AddServerLogLine(const std::string& line) = 0;
    // Row 1 of the job grid: the count of received images and "receiving".
    virtual void SetReceivingCount(int count) = 0;
};

class TFenwarHisRisInterface : public QWidget {
    Q_OBJECT

public:
    explicit TFenwarHisRisInterface(THisRisHost& host, QWidget* parent = nullptr);
    ~TFenwarHisRisInterface() override;

    // Opens the endpoint; false when it cannot (another instance of this user has it).
    bool Listen();
    bool Listening() const;
    // Ends the handling of frames (first step of shutdown): later frames are answered 0.
    void StopHandling();

    // One frame as it arrives, on whatever thread received it.
    int64_t HandleFrame(const platform::ipc::Message& m);

    // Queues an event for every registered client (or for the outside interface module when
    // none registered) and returns at once; events leave in the order they were queued.
    void NotifyClients(uint32_t code, const std::string& data);
    void SendStudyInfo(const core::TStudyInfo& study, const std::string& userName);
    void SendEvent(uint32_t code);
    // Sends the events still queued and ends the sending; later events are not sent. The owner
    // calls it while the host is whole (the sending logs dropped clients through it).
    void FinishEvents();
    // Waits until every queued event was sent (or given up); false when the time passed first.
    bool WaitEventsSent(std::chrono::milliseconds timeout);
    // The time a client has to take one event.
    static constexpr std::chrono::milliseconds kEventDeadline{500};

    std::vector<std::string> Clients() const;
    int ReceivedImages() const { return received_; }

private:
    // Runs a frame on the GUI thread and gives its answer (0 once handling stopped).
    int64_t OnGuiThread(const platform::ipc::Message& m);
    int64_t HandleOnGui(const platform::ipc::Message& m);
    int64_t HandleCopyData(const platform::ipc::Message& m);
    void ImageNotice(const std::string& text);
    void Refuse(const char* what, size_t size);
    void SendEvents();

    THisRisHost& host_;
    std::unique_ptr<platform::ipc::Endpoint> endpoint_;
    mutable std::mutex clientsMutex_;
    std::set<std::string> clients_;
    std::atomic<bool> stopped_{false};
    int received_ = 0;

    // The events on their way out, and the thread that sends them (started with the first).
    std::mutex eventsMutex_;
    std::condition_variable eventsChanged_;
    std::deque<platform::ipc::Message> events_;
    bool sending_ = false, closing_ = false;
    std::thread sender_;
};

}  // namespace varkon::browser
