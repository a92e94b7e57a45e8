#pragma once
// Auto-routing: AutoRoute.ini's rules and the route step that forwards a registered object.
//
// AutoRoute.ini: lines "<Key><n>=<value>" for routes n = 1..99 with the keys ExportAET,
// ExportPort, ExportIP, ExportFilterTag, ExportFilterValue and ExportFilterAET, and the line
// "Multithread=1". Every route that a line defines is used, wherever its lines stand.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace varkon::dorrit {

inline constexpr const char* kAutoRouteName = "AutoRoute.ini";
inline constexpr const char* kRouteCallingAET = "OlvetRoute";
inline constexpr int kMaxRoutes = 99;

struct TAutoRoute {
    std::string ExportAET, ExportPort, ExportIP, ExportFilterTag, ExportFilterValue, ExportFilterAET;
    bool empty() const {
        return ExportAET.empty() && ExportPort.empty() && ExportIP.empty() && ExportFilterTag.empty() &&
               ExportFilterValue.empty() && ExportFilterAET.empty();
    }
};

struct AutoRouteTable {
    std::array<TAutoRoute, kMaxRoutes + 1> AutoRoutes;  // [1..99] are used
    int AutoRouteCount = 0;  // the highest route number that a line defined
    bool AutoRouteMultithread = false;
    bool AutoRoutesLoaded = false;
};

// Fills the table from folder + AutoRoute.ini (found without regard to case). A missing file
// gives no routes; the table is marked loaded either way.
void LoadAutoRoutes(AutoRouteTable& table, const std::string& folder);

// The value of `tag` in a header text ("GGGG,EEEE,Name=value" lines ended by CR): the text
// after the first "=" behind the tag's first occurrence, up to the next CR; empty when the tag
// does not occur.
std::string HeaderValue(const std::string& tag, const std::string& headerText);

// One C-STORE of the file to the route's node; true when the node stored it.
using RouteSender = std::function<bool(const TAutoRoute& route, const std::string& fileName)>;
// Sends through the network library's StoreSCU with the calling title "OlvetRoute" (no
// further transfer syntax proposed, conversion on). False also when libzondra.so is missing.
bool StoreThroughZondra(const TAutoRoute& route, const std::string& fileName);

// Runs the rules of every defined route for one file. Routes listed in `done` are passed over;
// a route whose send succeeded joins it (so a repeated pass never sends twice). A failed send
// writes an "AutoRoute error" line to logFolder + ServerLog.log.
void RouteStep(const AutoRouteTable& table, const std::string& fileName, const std::string& callingText,
               const std::string& logFolder, const RouteSender& send, std::set<int>& done);

// The numbers of the routes whose rules take the file (the header is read once, when a header
// rule needs it).
std::vector<int> MatchingRoutes(const AutoRouteTable& table, const std::string& fileName,
                                const std::string& callingText);

// The route sends of a host that files many objects, in a thread of their own: filing hands
// each listed object over and goes on at once, so a node that is slow or never answers delays
// only the sends behind it (each send is bounded by the network client's own time-outs). A
// failed send writes its "AutoRoute error" line as the route step does.
// A route the queue had not sent when it was stopped: the node (its title, address and port)
// and the file.
struct PendingRoute {
    TAutoRoute Node;
    std::string FileName;
    std::string LogFolder;
};

// The "AutoRoute error" line for a send of the file to the node, with ": reason" when given.
void LogRouteError(const std::string& logFolder, const TAutoRoute& node, const std::string& fileName,
                   const std::string& reason = {});

class RouteQueue {
public:
    explicit RouteQueue(RouteSender send = StoreThroughZondra);
    ~RouteQueue();  // Stop with no grace
    RouteQueue(const RouteQueue&) = delete;
    RouteQueue& operator=(const RouteQueue&) = delete;

    void Add(std::shared_ptr<const AutoRouteTable> table, std::string fileName, std::string callingText,
             std::string logFolder);
    // One send of the file to the node, whatever the rules say (a route an earlier run kept).
    void AddRoute(TAutoRoute node, std::string fileName, std::string logFolder);
    // Objects handed over and not yet done (being sent included).
    size_t Pending() const;
    // Waits until every object handed over is done.
    void WaitIdle();
    // Ends the queue: sends for at most `grace`, then writes an "AutoRoute error" line, with
    // the reason, for every route of every object still unsent and gives their number. A send
    // still waiting for its node then is left to its thread, which is not waited for (the host
    // is ending); nothing it does afterwards is logged.
    // With `unsent`, the routes still unsent are given there instead of being logged.
    size_t Stop(std::chrono::milliseconds grace, std::vector<PendingRoute>* unsent = nullptr);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The record of the routes a stopped server had not sent, which its next start sends: one line
// per route, "<AET> TAB <address> TAB <port> TAB <file>" ended by LF, in 8-bit text. Only files
// inside the image box are recorded or taken back.
//
// Writes the routes whose file lies inside `imageBox` to `recordPath` through a temporary file
// and a rename, so that the record is whole or absent; with no routes to keep, no record is
// left. `kept` (when given) tells, route by route, whether it was recorded. False, with the
// reason in `error`, when the record cannot be written (then nothing is kept).
bool WriteRouteRecord(const std::string& recordPath, const std::string& imageBox,
                      const std::vector<PendingRoute>& routes, std::vector<bool>* kept, std::string* error);

// Reads the record (none: nothing), gives the routes whose file still exists inside `imageBox`,
// and writes an "AutoRoute error" line for every other one and a line for each line that is no
// route. The record itself is left in place.
std::vector<PendingRoute> ReadRouteRecord(const std::string& recordPath, const std::string& imageBox,
                                          const std::string& logFolder);

}  // namespace varkon::dorrit
