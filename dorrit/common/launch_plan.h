#pragma once
// The store server launcher's command line: the options the workstation and the service
// launcher pass (extra options, the transfer-syntax option, -dw, -od folder, -aet title, port)
// turned into the argument vector of DCMTK's storescp for one association on the connection the
// server accepted (storescp's inetd mode): the server's association worker serves the same
// arguments where it can, else the server runs storescp with them.
//
// storescp only receives: it writes every object into its working folder (the image box) under
// a name of its own making (a modality code, a UID it generates and ".dcm"), and the store
// server registers the files it finds there itself. Every option that would put peer text into
// a file or folder name, or that runs commands, is left out, so nothing a peer sends can reach
// a shell or name a path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varkon::zelk {

// The server's own option, followed by a descriptor number: a listening socket on the port that
// the starter keeps open across server restarts, so that the port is never free meanwhile.
inline constexpr const char* kListenFdOption = "--listen-fd";

struct LaunchPlan {
    std::string ImageBox;               // folder the server writes to (its working folder)
    std::vector<std::string> Argv;      // storescp and its arguments, for one association
    std::string Port;                   // the port the server listens on (a number 1..65535)
    int ListenFd = -1;                  // --listen-fd: a listening socket the starter handed on
    bool OneAtATime = false;            // --single-process: one association at a time
    // Where storescp's log lines go: the server points them at its own output with a logger
    // configuration of its own at this level, unless the command line gave one (-lc).
    std::string LogLevel = "WARN";
    bool OwnLogConfig = false;
    bool BitPreserving = false;         // +B given: received files are filed by their header
    std::vector<std::string> Dropped;   // options left out, each with its values after a blank
};

// `args`: the launcher's arguments (without its own name). nullopt with `error` set when the
// command line lacks the image box, the title or the port, the port is no port number, or the
// image box does not exist.
std::optional<LaunchPlan> PlanStoreServer(const std::vector<std::string>& args, std::string* error);

}  // namespace varkon::zelk
