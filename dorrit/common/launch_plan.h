#pragma once
// The store server launcher's command line: the options the workstation and the service
// launcher pass (extra options, the transfer-syntax option, -dw, -od folder, -aet title, port)
// turned into the argument vector of DCMTK's storescp with our registration step.
//
// Nothing a peer sends may reach a shell: storescp runs its reception command through the
// shell after replacing #p, #f, #a, #c and #r, so the command holds only the registration
// program's own path (quoted) and #p/#f, storescp writes into its working folder (#p is ".")
// under names of its own making (#f is a modality code, a UID it generates and ".dcm"), and
// every option that would put
// peer text into a file or folder name, or that runs commands of its own, is left out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varkon::zelk {

struct LaunchPlan {
    std::string ImageBox;               // folder the server writes to (its working folder)
    std::vector<std::string> Argv;      // storescp and its arguments
    bool BitPreserving = false;         // +B given: the registration step files by header
    std::vector<std::string> Dropped;   // options left out (with their values)
};

// `args`: the launcher's arguments (without its own name). `registerProgram`: full path of
// the registration program. nullopt with `error` set when the command line lacks the image
// box, the title or the port, or the registration program's path cannot be used safely.
std::optional<LaunchPlan> PlanStoreServer(const std::vector<std::string>& args,
                                          const std::string& registerProgram, std::string* error);

// The text in single quotes for /bin/sh ("'" becomes '\'').
std::string ShellQuote(std::string_view text);

}  // namespace varkon::zelk
