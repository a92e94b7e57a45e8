#pragma once
// The store server's association worker: one process, started once with the server, that loads
// DCMTK's data dictionary and logger configuration once and serves every association the server
// hands it (an accepted connection passed over a local socket) in a forked child of its own, as
// storescp would in its inetd mode for that connection: the same presentation contexts accepted,
// the same answers, the same files under the same names in its working folder (the image box),
// the same log lines. Only a part of storescp's options is served (see StoreWorkerServes); the
// server runs storescp itself for any other.
#include <optional>
#include <string>
#include <vector>

#include "dorrit/common/zelk_config.h"

namespace varkon::zelk {

// The descriptor on which the worker receives the connections.
inline constexpr int kStoreWorkerChannelFd = 4;

struct StoreWorkerOptions {
    std::string Aet;           // -aet
    std::string Syntax;        // the preferred network transfer syntax option ("+x=" when none)
    bool NoHostLookup = false; // -dhl
    std::string LogConfig;     // -lc
};

// storescp's arguments for one association (after "storescp --inetd"), when the worker serves
// every one of them: the road's own (-od . +uf -fe .dcm, -aet, -lc), one of the transfer-syntax
// preferences +x= +xe +xb +xs +xr +xi, -B and -dhl. nullopt for anything else.
std::optional<StoreWorkerOptions> StoreWorkerServes(const std::vector<std::string>& storescpArgs);

// The worker's main: `args` as StoreWorkerServes takes them. Returns the exit code.
int RunStoreWorker(const std::vector<std::string>& args);

}  // namespace varkon::zelk
