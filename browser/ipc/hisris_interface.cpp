/*
 * Turns inbound frames into calls on host_ and sends status events out, using receiving threads,
 * the GUI thread and one sender thread. HandleFrame sorts a frame where it arrives; OnGuiThread
 * carries it to the GUI thread and brings back the answer that HandleOnGui or HandleCopyData
 * chose. Outbound, NotifyClients fills events_ and SendEvents empties it. clientsMutex_ guards the
 * registered handles, while eventsMutex_ guards the queue and its flags. Shutdown stops the
 * handling first, then drops the endpoint, then drains the events while host_ still exists.
 */
#include "browser/ipc/hisris_interface.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <future>

#include "core/processlog/log_text.h"

namespace varkon::browser {

namespace ipc = platform::ipc;
using namespace std::chrono_literals;

TFenwarHisRisInterface::TFenwarHisRisInterface(THisRisHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("FenwarHisRisInterface");
    setWindowTitle("['{F81C9C70-62C5-4FCE-897C-B034CE0902E9}']");
}

TFenwarHisRisInterface::~TFenwarHisRisInterface() {
    // Set before the endpoint goes, so that a receiving thread waiting in OnGuiThread gives up at
    // its next 50 ms check.
    stopped_ = true;
    endpoint_.reset();
    FinishEvents();
}

void TFenwarHisRisInterface::FinishEvents() {
    // The events queued last (the closing event) still go out; each send has its deadline and a
    // client that misses one is dropped, so this ends soon.
    {
        std::lock_guard<std::mutex> g(eventsMutex_);
        // Once this is set under the lock, NotifyClients returns before it touches sender_, so no
        // new thread can start beside the join below. A second call finds sender_ no longer
        // joinable and does nothing.
        closing_ = true;
    }
    eventsChanged_.notify_all();
    if (sender_.joinable()) sender_.join();
}

bool TFenwarHisRisInterface::Listen() {
    endpoint_ = std::make_unique<ipc::Endpoint>(kHisRisWindowClass,
                                                [this](const ipc::Message& m) { return HandleFrame(m); });
    return endpoint_->listening();
}

bool TFenwarHisRisInterface::Listening() const { return endpoint_ && endpoint_->listening(); }

void TFenwarHisRisInterface::StopHandling() { stopped_ = true; }

std::vector<std::string> TFenwarHisRisInterface::Clients() const {
    std::lock_guard<std::mutex> g(clientsMutex_);
    // Returns a copy, so SendEvents can go through slow sends without holding the lock against new
    // registrations.
    return {clients_.begin(), clients_.end()};
}

void TFenwarHisRisInterface::Refuse(const char* what, size_t size) {
    host_.LogMessage("HIS/RIS Interface", std::string("refused a short ") + what + " of " + std::to_string(size) +
                                              " bytes");
}

int64_t TFenwarHisRisInterface::HandleFrame(const ipc::Message& m) {
    if (stopped_) return 0;
    try {
        if (m.msg == WM_COPYDATA && m.code == 50) {
            // The network library's log lines: the log is written from any thread.
            host_.LogMessage("DICOM SCU", LogTextOf(m.data));
            return 1;
        }
        if (m.msg == WM_IMAGENOTICE) {
            const std::string text = m.data.substr(0, std::min<size_t>(m.data.size(), 255));
            QMetaObject::invokeMethod(this, [this, text] {
                try {
                    ImageNotice(text);
                } catch (...) {
                }
            }, Qt::QueuedConnection);
            return 1;
        }
        return OnGuiThread(m);
    } catch (...) {
        return 0;
    }
}

int64_t TFenwarHisRisInterface::OnGuiThread(const ipc::Message& m) {
    // On the GUI thread the frame must run directly: queued, it would wait for an event loop that
    // this very wait blocks.
    if (QThread::currentThread() == thread()) return HandleOnGui(m);
    // Shared, because the waiter may give up while the call is still queued; the late set_value
    // then still has a live promise.
    auto answer = std::make_shared<std::promise<int64_t>>();
    auto future = answer->get_future();
    QMetaObject::invokeMethod(this, [this, m, answer] {
        int64_t r = 0;
        try {
            // Asked again here, since handling may have stopped while the frame sat in the queue.
            // An exception leaves r at 0, and the answer is set either way, so the waiter is
            // released.
            if (!stopped_) r = HandleOnGui(m);
        } catch (...) {
        }
        answer->set_value(r);
    }, Qt::QueuedConnection);
    // Waits for the GUI, but lets go when the program is closing, so that shutdown never waits
    // for a sender.
    while (future.wait_for(50ms) != std::future_status::ready)
        if (stopped_ || QCoreApplication::closingDown()) return 0;
    return future.get();
}

int64_t TFenwarHisRisInterface::HandleOnGui(const ipc::Message& m) {
    switch (m.msg) {
    case WM_COPYDATA:
        return HandleCopyData(m);
    case WM_RESTOREMAINWINDOW:
        host_.RestoreMainWindow();
        return 1;
    case WM_ACTIVATEOLVET: {
        const std::string text = m.data.substr(0, std::min<size_t>(m.data.size(), 255));
        try {
            // CommandTextOf puts a blank before each parameter, so one that begins with a dash
            // shows up as " -". Text without it opens nothing but is still answered 1.
            if (text.find(" -") != std::string::npos) host_.RemoteOpenStudy(text);
        } catch (const std::exception& e) {
            if (core::LogLevel == 3) {
                host_.LogDebug("HIS/RIS Interface", "EXCEPTION caught in WM_ACTIVATEOLVET method");
                host_.LogDebug("HIS/RIS Interface", std::string("Class name: exception message: ") + e.what());
            }
        }
        return 1;
    }
    default:
        return 0;
    }
}

int64_t TFenwarHisRisInterface::HandleCopyData(const ipc::Message& m) {
    switch (m.code) {
    case 0: {
        const auto h = ParseClientHandle(m.data);
        if (!h) {
            Refuse("registration", m.data.size());
            return 0;
        }
        std::lock_guard<std::mutex> g(clientsMutex_);
        // Kept as decimal text, the tail of the endpoint name: bytes 2A 00 00 00 give "42" and
        // events go to "HisRisClient-42". Being a set, it holds a client that registers twice
        // once.
        clients_.insert(std::to_string(*h));
        return 1;
    }
    case 1: {
        // Parsed before any form is closed, so a short frame leaves the screen as it was.
        const auto r = ParseOpenRequest(m.data);
        if (!r) {
            Refuse("open request", m.data.size());
            return 0;
        }
        host_.CloseOtherForms();
        host_.OpenRequest(*r);
        return 1;
    }
    case 5:
        host_.CloseOtherForms();
        host_.CloseMainWindow();
        return 1;
    case 6:
        host_.CloseOtherForms();
        host_.ShowViewer();
        return 1;
    case 7:
        host_.CloseOtherForms();
        host_.BringMainWindowToFront();
        return 1;
    case 8:
        host_.CloseTopDialog();
        return 1;
    case 9: {
        const auto prefix = ParseExportPrefix(m.data);
        if (!prefix) {
            Refuse("export request", m.data.size());
            return 0;
        }
        if (host_.ViewerShowing()) {
            const auto images = host_.ViewerSelectedImages();
            // Numbering starts at 0 for each request: prefix "/out/a" with two images gives
            // "/out/aImg0.JPG" and "/out/aImg1.JPG", so a repeated prefix repeats the names.
            for (size_t i = 0; i < images.size(); ++i)
                host_.SaveImageAs(images[i], *prefix + "Img" + std::to_string(i) + ".JPG");
        }
        return 1;
    }
    default:
        // An unknown code is answered 1, unlike an unknown message number, which HandleOnGui
        // answers 0.
        return 1;
    }
}

void TFenwarHisRisInterface::ImageNotice(const std::string& text) {
    // Text with a leading colon is a log line, not an image, and must not raise the count.
    if (!text.empty() && text[0] == ':') {
        host_.LogMessage("DICOM SCP", text);
        return;
    }
    ++received_;
    host_.SetReceivingCount(received_);
    if (core::LogLevel > 1)
        host_.AddServerLogLine("[STORE SCP]   >>" + core::LogDateTime() + ":  receiving image from AET " + text);
}

void TFenwarHisRisInterface::NotifyClients(uint32_t code, const std::string& data) {
    ipc::Message m;
    m.msg = WM_COPYDATA;
    m.wParam = uint64_t(::getpid());
    m.code = code;
    m.data = data;
    {
        std::lock_guard<std::mutex> g(eventsMutex_);
        if (closing_) return;
        events_.push_back(std::move(m));
        // Started under the lock, so two callers queuing the first events at once cannot start two
        // senders.
        if (!sender_.joinable()) sender_ = std::thread([this] { SendEvents(); });
    }
    eventsChanged_.notify_all();
}

void TFenwarHisRisInterface::SendEvents() {
    std::unique_lock<std::mutex> lock(eventsMutex_);
    for (;;) {
        eventsChanged_.wait(lock, [this] { return !events_.empty() || closing_; });
        // Reached with an empty queue only when closing_ is set, so events queued before the close
        // are sent first.
        if (events_.empty()) return;
        // The event is copied but stays at the front until its sends are over; the lock can then
        // be released, and NotifyClients never waits for a slow client.
        const ipc::Message m = events_.front();
        sending_ = true;
        lock.unlock();
        try {
            const auto clients = Clients();
            if (clients.empty()) {
                ipc::sendMessage(kOutsideInterfaceClass, m, kEventDeadline);
            } else {
                for (const auto& c : clients) {
                    // Clients are served in turn, each with its own 500 ms, so two hung ones can
                    // delay the next event by about a second. A dropped client gets events again
                    // only after a new registration.
                    if (ipc::sendMessage("HisRisClient-" + c, m, kEventDeadline)) continue;
                    {
                        std::lock_guard<std::mutex> g(clientsMutex_);
                        clients_.erase(c);
                    }
                    host_.LogMessage("HIS/RIS Interface", "client " + c + " did not take event " +
                                                              std::to_string(m.code) + " and was dropped");
                }
            }
        } catch (...) {
        }
        lock.lock();
        // Removed even when a send threw: an event is not tried again, and the queue cannot stick
        // on it.
        events_.pop_front();
        sending_ = false;
        eventsChanged_.notify_all();
    }
}

bool TFenwarHisRisInterface::WaitEventsSent(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(eventsMutex_);
    return eventsChanged_.wait_for(lock, timeout, [this] { return events_.empty() && !sending_; });
}

void TFenwarHisRisInterface::SendStudyInfo(const core::TStudyInfo& study, const std::string& userName) {
    NotifyClients(1, StudyEventBytes(study, userName));
}

void TFenwarHisRisInterface::SendEvent(uint32_t code) { NotifyClients(code, {}); }

}  // namespace varkon::browser
