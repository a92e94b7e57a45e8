/*
 * Decides which configured nodes a DICOM file goes to and sends it there, either at once in the
 * caller's thread or through a queue with a worker thread of its own. Both ways take their route
 * numbers from MatchingRoutes, which tests a loaded table against the caller's title and the
 * file's header, and both hand the actual transfer to a RouteSender. The queue's state is shared
 * by its owner and a detached worker under one mutex. When the queue is stopped, routes not
 * finished are logged or returned; returned ones can be written to a record, read back later and
 * queued again with AddRoute, which bypasses the rules.
 */
#include "dorrit/lib/autoroute.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "index/text_numbers.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/server_log.h"
#include "imageio/dicom_header.h"
#include "platform/dicom_text.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

namespace varkon::dorrit {

void LoadAutoRoutes(AutoRouteTable& table, const std::string& folder) {
    for (auto& r : table.AutoRoutes) r = TAutoRoute{};
    table.AutoRouteCount = 0;
    table.AutoRouteMultithread = false;  // a reload must forget a line that is gone
    const std::string path = zelk::FindInFolder(folder, kAutoRouteName);
    std::optional<std::vector<std::string>> lines;
    if (!path.empty()) lines = zelk::ReadTextLines(path);
    if (lines) {
        for (const std::string& line : *lines) {
            if (line == "Multithread=1") table.AutoRouteMultithread = true;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string_view key(line.data(), eq);
            const int n = core::ExtractDigitsToInt(key);
            // Slot 0 of the array stays unused, so route n sits at index n and the bound here also
            // protects the array access below.
            if (n < 1 || n > kMaxRoutes) continue;
            const std::string value = line.substr(eq + 1);
            TAutoRoute& r = table.AutoRoutes[size_t(n)];
            // Only the part before "=" names the key: a value that happens to hold a key's
            // name must not fill a second field.
            bool stored = false;
            // None of the six names is contained in another, so a key such as ExportFilterAET3
            // fills ExportFilterAET of route 3 and leaves its ExportAET alone. When a key is
            // repeated, the later line wins.
            auto take = [&](std::string_view name, std::string& field) {
                if (key.find(name) != std::string_view::npos) {
                    field = value;
                    stored = true;
                }
            };
            take("ExportFilterTag", r.ExportFilterTag);
            take("ExportFilterValue", r.ExportFilterValue);
            take("ExportFilterAET", r.ExportFilterAET);
            take("ExportAET", r.ExportAET);
            take("ExportPort", r.ExportPort);
            take("ExportIP", r.ExportIP);
            // A recognised key raises the count even when its value is blank. A gap in the
            // numbering is allowed: lines for routes 2 and 7 alone give a count of 7, and
            // MatchingRoutes skips the blank slots.
            if (stored && n > table.AutoRouteCount) table.AutoRouteCount = n;
        }
    }
    table.AutoRoutesLoaded = true;
}

std::string HeaderValue(const std::string& tag, const std::string& headerText) {
    if (tag.empty()) return {};
    const size_t at = headerText.find(tag);
    if (at == std::string::npos) return {};
    const size_t eq = headerText.find('=', at + tag.size());
    if (eq == std::string::npos) return {};
    const size_t cr = headerText.find('\r', eq + 1);
    // With "0008,0060,Modality=CT" and a CR behind it, the equals sign is at 18 and the CR at 21,
    // so two characters from 19 on are taken: "CT". A last line without a CR is read to the end of
    // the text.
    return headerText.substr(eq + 1, cr == std::string::npos ? std::string::npos : cr - eq - 1);
}

namespace {

using StoreSCUFunction = uint8_t (*)(const char*, const char*, const char*, const char*, const char*, const char*,
                                     int32_t);

// The network library is bound when the first route sends, not when the registration program
// starts: it brings the GUI libraries along, which a server without routes does not need.
// It lies in the program folder, one above the server folder that holds this code.
StoreSCUFunction ZondraStoreSCU() {
    // The search runs once, on the first call, and concurrent first callers wait for it. A failure
    // is remembered too, so a library that appears later is not picked up by this process.
    static const StoreSCUFunction fn = []() -> StoreSCUFunction {
        std::vector<std::string> candidates;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&ZondraStoreSCU), &info) && info.dli_fname) {
            std::string self = info.dli_fname;
            const std::string folder = self.substr(0, self.rfind('/') + 1);
            candidates = {folder + "libzondra.so", folder + "../libzondra.so"};
        }
        // A bare name without a slash makes dlopen use the system's own search path, as the last
        // resort.
        candidates.push_back("libzondra.so");
        for (const std::string& c : candidates) {
            // RTLD_NOW makes a library with unresolved functions fail here, so that the next
            // candidate gets its turn. On success the handle stays open on purpose, because the
            // returned function pointer is valid only while the library is loaded.
            if (void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                if (void* f = dlsym(h, "StoreSCU")) return reinterpret_cast<StoreSCUFunction>(f);
                dlclose(h);
            }
        }
        return nullptr;
    }();
    return fn;
}

}  // namespace

bool StoreThroughZondra(const TAutoRoute& route, const std::string& fileName) {
    const StoreSCUFunction store = ZondraStoreSCU();
    if (!store) return false;
    return store(route.ExportIP.c_str(), route.ExportPort.c_str(), kRouteCallingAET, route.ExportAET.c_str(),
                 fileName.c_str(), "", 1) != 0;
}

std::vector<int> MatchingRoutes(const AutoRouteTable& table, const std::string& fileName,
                                const std::string& callingText) {
    // The header is read once per object, when the first header rule needs it.
    bool headerRead = false, headerOk = false;
    std::string headerText;
    // The flag is set before the attempt, so an unreadable file is tried once and not again for
    // each further route. The text it leaves behind counts only when headerOk is set.
    auto readHeader = [&] {
        if (headerRead) return;
        headerRead = true;
        imageio::DICOMdata info;
        imageio::ReaderTables tables;
        bool recognised = false, ok = false;
        std::string name = fileName;
        imageio::ReadDicomHeader(false, true, false, false, false, false, false, info, recognised, ok, headerText,
                                 name, tables);
        headerOk = ok && recognised;
    };

    std::vector<int> matching;
    // Goes over all slots rather than up to AutoRouteCount, and yields the numbers in ascending
    // order, which is also the order of sending.
    for (int n = 1; n <= kMaxRoutes; ++n) {
        const TAutoRoute& r = table.AutoRoutes[size_t(n)];
        if (r.empty()) continue;
        bool match = false;
        // The calling text carries its title in quotation marks: a filter of CT1 matches "CT1"
        // with the quotes, in exact case. This test comes first because it needs no header. A
        // route with neither ExportFilterAET nor ExportFilterValue matches nothing.
        if (!r.ExportFilterAET.empty() && callingText == "\"" + r.ExportFilterAET + "\"") {
            match = true;
        } else if (!r.ExportFilterValue.empty()) {
            readHeader();
            if (headerOk) {
                // Both read as text: the object's value by the set it declares, the rule's in the
                // 8-bit code page. A letter that code page lacks is then never equal to a "?".
                // A value's trailing blank is its padding, not part of it.
                std::string v = platform::DicomValueToShow(HeaderValue(r.ExportFilterTag, headerText),
                                                           HeaderValue("0008,0005", headerText));
                while (!v.empty() && v.back() == ' ') v.pop_back();
                if (platform::asciiUpper(v) == platform::asciiUpper(platform::cp1252ToUtf8(r.ExportFilterValue))) {
                    match = true;
                } else if (!r.ExportFilterAET.empty() &&
                           callingText.find(platform::asciiUpper(r.ExportFilterAET)) != std::string::npos) {
                    match = true;
                }
            }
        }
        if (match) matching.push_back(n);
    }
    return matching;
}

void LogRouteError(const std::string& logFolder, const TAutoRoute& r, const std::string& fileName,
                   const std::string& reason) {
    AppendServerLog(logFolder, ":  AutoRoute error to " + r.ExportAET + " with file \"" + fileName + "\"" +
                                   (reason.empty() ? std::string() : ": " + reason));
}


void RouteStep(const AutoRouteTable& table, const std::string& fileName, const std::string& callingText,
               const std::string& logFolder, const RouteSender& send, std::set<int>& done) {
    for (int n : MatchingRoutes(table, fileName, callingText)) {
        // The set holds route numbers without the file they were sent for, so each file needs a
        // set of its own. A failed route stays out of it and is tried again on the next pass with
        // the same set.
        if (done.count(n)) continue;
        const TAutoRoute& r = table.AutoRoutes[size_t(n)];
        if (send(r, fileName)) done.insert(n);
        else LogRouteError(logFolder, r, fileName);
    }
}

// ---- The queue ----

struct RouteQueue::State {
    // One file with its outstanding routes. It stays at the front of the queue until its last
    // route has been tried, so Pending counts it and Stop can find what is left: of routes 2, 5
    // and 7 with 2 finished, `left` holds 5 and 7.
    struct Job {
        // Shared ownership keeps the rules the job was queued with alive, even if the host has
        // since turned to another table.
        std::shared_ptr<const AutoRouteTable> table;
        std::string file, calling, logFolder;
        std::vector<int> left;  // routes still to send, once matched
        bool matched = false;
    };
    // Set before the worker starts and not changed afterwards, which is why it may be called
    // without the lock.
    RouteSender send;
    mutable std::mutex m;
    // `cv` wakes the worker for new jobs or a stop; `idle` wakes WaitIdle and Stop once the queue
    // has run empty.
    std::condition_variable cv, idle;
    std::deque<Job> jobs;  // the front one is being worked on while `busy`
    bool busy = false;
    // Closes the queue to new jobs while the worker goes on with those already there; `abandoned`
    // is the later step that ends the work.
    bool stopping = false;
    bool abandoned = false;  // Stop gave up on the job in hand: its thread reports nothing more

    // The worker's loop. The lock is held whenever the queue is touched and released around the
    // two slow steps, reading a header and sending, so Add does not wait for a disk or a node.
    void Run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return stopping || !jobs.empty(); });
            // A stop alone does not end the loop while jobs remain: they are worked off during the
            // grace time.
            if (jobs.empty() || abandoned) break;
            busy = true;
            // Adding to the back of a deque leaves references to its elements valid, so this one
            // survives Add while the lock is released. Stop does destroy the job, but sets
            // `abandoned` first; hence that flag must be tested after each relock before `job` is
            // used again.
            Job& job = jobs.front();
            if (!job.matched) {
                // Matching works on a copy because Stop may clear the queue while the lock is
                // released.
                Job copy = job;
                lock.unlock();
                std::vector<int> left;
                // An exception leaving a thread's function would end the whole process, so it is
                // held here.
                try {
                    left = MatchingRoutes(*copy.table, copy.file, copy.calling);
                } catch (...) {
                }
                lock.lock();
                if (abandoned) break;
                job.left = std::move(left);
                job.matched = true;
            }
            while (!job.left.empty() && !abandoned) {
                const int n = job.left.front();
                // The route, file and folder are copied for the same reason as the job above. The
                // sender must not be given references into the queue.
                const TAutoRoute route = job.table->AutoRoutes[size_t(n)];
                const std::string file = job.file, logFolder = job.logFolder;
                lock.unlock();
                bool sent = false;
                // A sender that throws counts as a failed send, since `sent` stays false.
                try {
                    sent = send(route, file);
                } catch (...) {
                }
                lock.lock();
                if (abandoned) break;  // Stop has logged this route already
                if (!sent) LogRouteError(logFolder, route, file);
                // Removed whether the send succeeded or not: the queue tries each route once.
                // Until this point the route in hand still counts as unsent.
                job.left.erase(job.left.begin());
            }
            if (abandoned) break;
            jobs.pop_front();
            busy = false;
            if (jobs.empty()) idle.notify_all();
        }
        busy = false;
        idle.notify_all();
    }
};

RouteQueue::RouteQueue(RouteSender send) : state_(std::make_shared<State>()) {
    state_->send = std::move(send);
    // The thread keeps the state alive: when Stop leaves it waiting for a node, nothing it
    // touches goes away under it.
    std::thread([s = state_] { s->Run(); }).detach();
}

// After an explicit Stop this does nothing further. Without one, the routes still waiting are
// logged, not returned, so a host that wants to record them must call Stop itself.
RouteQueue::~RouteQueue() { Stop(std::chrono::milliseconds(0)); }

// Matching is left to the worker, so the caller does not wait for the header to be read; the file
// must therefore still be at this path later. Without a table, or once stopping has begun, the
// object is dropped without a log line.
void RouteQueue::Add(std::shared_ptr<const AutoRouteTable> table, std::string fileName, std::string callingText,
                     std::string logFolder) {
    if (!table) return;
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->stopping) return;
    state_->jobs.push_back({std::move(table), std::move(fileName), std::move(callingText), std::move(logFolder), {}, false});
    state_->cv.notify_one();
}

// Wraps the node in a table of its own as route 1 and queues it as already matched with `left` =
// {1}. The worker then goes straight to sending, and the empty calling text is never consulted.
void RouteQueue::AddRoute(TAutoRoute node, std::string fileName, std::string logFolder) {
    auto table = std::make_shared<AutoRouteTable>();
    table->AutoRoutes[1] = std::move(node);
    table->AutoRouteCount = 1;
    table->AutoRoutesLoaded = true;
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->stopping) return;
    state_->jobs.push_back({std::move(table), std::move(fileName), {}, std::move(logFolder), {1}, true});
    state_->cv.notify_one();
}

size_t RouteQueue::Pending() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->jobs.size();
}

void RouteQueue::WaitIdle() {
    std::unique_lock<std::mutex> lock(state_->m);
    state_->idle.wait(lock, [&] { return state_->jobs.empty() || state_->abandoned; });
}

size_t RouteQueue::Stop(std::chrono::milliseconds grace, std::vector<PendingRoute>* unsent) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.m);
    // A second call finds the work already given up and reports nothing, so no route is logged or
    // returned twice.
    if (s.abandoned) return 0;
    s.stopping = true;
    s.cv.notify_all();
    // The wait releases the lock, which lets the worker go on sending. It ends early when the
    // queue runs empty; with a grace of zero it only looks at the present state.
    s.idle.wait_for(lock, grace, [&] { return s.jobs.empty(); });
    s.abandoned = true;
    s.cv.notify_all();
    // What is left is not sent; each route of it gets its line (or goes to the caller), so
    // nothing is lost unseen.
    size_t count = 0;
    for (State::Job& job : s.jobs) {
        // Jobs the worker had not matched yet are matched here, because their routes must be known
        // before they can be reported. This may read a header for each such job, on top of the
        // grace time.
        if (!job.matched) {
            try {
                job.left = MatchingRoutes(*job.table, job.file, job.calling);
            } catch (...) {
            }
        }
        // The send in progress, if there is one, is included, although its node may still accept
        // the file afterwards.
        for (int n : job.left) {
            const TAutoRoute& node = job.table->AutoRoutes[size_t(n)];
            if (unsent) unsent->push_back({node, job.file, job.logFolder});
            else LogRouteError(job.logFolder, node, job.file, "not sent, the server stopped first");
            ++count;
        }
    }
    // Comes last, since `node` and `job` above refer into the queue.
    s.jobs.clear();
    return count;
}

// ---- The record of unsent routes ----

namespace {

namespace fs = std::filesystem;

// The file's path below the image box, or nothing when it does not lie inside it. With
// `resolve`, links are followed (the file must exist), so that a link cannot lead out.
std::optional<fs::path> InsideBox(const std::string& file, const std::string& imageBox, bool resolve) {
    std::error_code ec;
    if (file.empty() || imageBox.empty()) return std::nullopt;
    fs::path p = fs::absolute(file, ec), box = fs::absolute(imageBox, ec);
    if (ec) return std::nullopt;
    if (resolve) {
        // canonical fails for a path that does not exist, so a missing file gives nothing here,
        // just as one outside the box does.
        p = fs::canonical(p, ec);
        if (ec) return std::nullopt;
        box = fs::canonical(box, ec);
        if (ec) return std::nullopt;
    } else {
        p = p.lexically_normal();
        box = box.lexically_normal();
        if (!box.has_filename()) box = box.parent_path();  // a trailing separator
    }
    const fs::path rel = p.lexically_relative(box);
    // Compared by path component, not by text prefix. With the box /data/img, the file
    // /data/img/a/1.dcm gives a/1.dcm, while /data/img2/1.dcm gives ../img2/1.dcm and is refused.
    // The box itself gives "." and is refused too.
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == "." || rel.is_absolute()) return std::nullopt;
    return rel;
}

// Tab parts the fields and LF ends the line, while the reader strips a CR at the end. A value
// holding one of these would come back as different fields.
bool FieldFits(const std::string& s) { return s.find_first_of("\t\r\n") == std::string::npos; }

}  // namespace

bool WriteRouteRecord(const std::string& recordPath, const std::string& imageBox,
                      const std::vector<PendingRoute>& routes, std::vector<bool>* kept, std::string* error) {
    std::string text;
    std::vector<bool> fits;
    for (const PendingRoute& r : routes) {
        // An empty title is refused because the reader would pass such a line over; an empty
        // address or port is accepted. Links are not followed here, as the file need not exist at
        // this point; the reader checks that.
        const bool ok = FieldFits(r.Node.ExportAET) && FieldFits(r.Node.ExportIP) && FieldFits(r.Node.ExportPort) &&
                        !r.Node.ExportAET.empty() && FieldFits(r.FileName) &&
                        InsideBox(r.FileName, imageBox, false).has_value();
        // One entry for each route, in the order of `routes`, so the caller can match the results
        // by index.
        fits.push_back(ok);
        if (ok)
            text += r.Node.ExportAET + '\t' + r.Node.ExportIP + '\t' + r.Node.ExportPort + '\t' + r.FileName + '\n';
    }
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        if (kept) kept->assign(routes.size(), false);
        return false;
    };
    // An old record is removed, or the next start would send its routes again. The result is true
    // even when every route was refused, so the caller must look at `kept` to learn which were
    // recorded.
    if (text.empty()) {
        std::error_code ec;
        fs::remove(recordPath, ec);
        if (kept) *kept = fits;
        return true;
    }
    // The file is readable and writable by its owner alone. The `error` declared here is the
    // system's error number and hides the parameter of that name; `fail` still writes to the
    // parameter.
    if (const int error = platform::WriteWhole(recordPath, text, 0600)) return fail(recordPath + ": " + platform::CauseText(error));
    if (kept) *kept = fits;
    return true;
}

std::vector<PendingRoute> ReadRouteRecord(const std::string& recordPath, const std::string& imageBox,
                                          const std::string& logFolder) {
    std::vector<PendingRoute> routes;
    std::ifstream in(recordPath, std::ios::binary);
    if (!in) return routes;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted too, so the number in the log is the line's place in the file.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f;
        size_t at = 0;
        // Splits off three fields and leaves the rest as the file name. For PACS, host, 104 and
        // /box/a.dcm, parted by tabs, `at` ends at 14, where the path begins. At line.size() there
        // is no file name, and the line is refused below.
        for (int i = 0; i < 3; ++i) {
            const size_t tab = line.find('\t', at);
            if (tab == std::string::npos) break;
            f.push_back(line.substr(at, tab - at));
            at = tab + 1;
        }
        if (f.size() != 3 || f[0].empty() || at >= line.size()) {
            AppendServerLog(logFolder, ":  AutoRoute record line " + std::to_string(number) + " passed over: not a route");
            continue;
        }
        PendingRoute r;
        r.Node.ExportAET = f[0];
        r.Node.ExportIP = f[1];
        r.Node.ExportPort = f[2];
        r.FileName = line.substr(at);
        r.LogFolder = logFolder;
        std::error_code ec;
        // The order decides the reason logged. The path is judged by its text first, then the file
        // must exist, and only then are links followed; done earlier, that last step would report
        // a missing file as lying outside the box.
        if (!InsideBox(r.FileName, imageBox, false)) {
            LogRouteError(logFolder, r.Node, r.FileName, "not sent, the file lies outside the image box");
        } else if (!fs::is_regular_file(r.FileName, ec)) {
            LogRouteError(logFolder, r.Node, r.FileName, "not sent, the file no longer exists");
        } else if (!InsideBox(r.FileName, imageBox, true)) {
            LogRouteError(logFolder, r.Node, r.FileName, "not sent, the file lies outside the image box");
        } else {
            // The node carries its title, address and port but no filters, which is all AddRoute
            // needs.
            routes.push_back(std::move(r));
        }
    }
    return routes;
}

}  // namespace varkon::dorrit
