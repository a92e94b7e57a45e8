#pragma once
// The store server launcher's command line: the options the workstation and the service
// launcher pass (extra options, the transfer-syntax option, -dw, -od folder, -aet title, port)
// turned into the argument vector of DCMTK's storescp.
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

struct LaunchPlan {
    std::string ImageBox;               // folder the server writes to (its working folder)
    std::vector<std::string> Argv;      // storescp and its arguments
    bool BitPreserving = false;         // +B given: received files are filed by their header
    std::vector<std::string> Dropped;   // options left out (with their values)
};

// `args`: the launcher's arguments (without its own name). nullopt with `error` set when the
// command line lacks the image box, the title or the port, or the image box does not exist.
std::optional<LaunchPlan> PlanStoreServer(const std::vector<std::string>& args, std::string* error);

}  // namespace varkon::zelk
