#pragma once
// regimage's work: filing one received object into the local study index, forwarding it by
// the auto-routing rules, ServerLog.log and the notices to the workstation.
#include <chrono>
#include <functional>
#include <string>

#include "core/index/index_files.h"
#include "dorrit/lib/autoroute.h"

namespace varkon::dorrit {

// The SOP Instance UID text that selects the bit-preserving branch (spelled as callers send it).
inline constexpr const char* kBitPreservingMarker = "EMTPY";

struct RegistrationSetup {
    std::string HostFolder;                       // with "/"; ZelkServer.txt, Server.ini, AutoRoute.ini, ServerLog.log
    std::chrono::milliseconds PassWait{1000};     // pause after a failed pass
    int MaxPasses = 10;
    RouteSender Send = StoreThroughZondra;
    std::function<bool(const std::string&)> Notify = nullptr;  // null: the inter-process notice
};

// The database folder: the last "-db" line of ZelkServer.txt, or of Server.ini when that file
// exists (its lines replace those of ZelkServer.txt), with a "/" added when it lacks one;
// without such a line hostFolder + "Database/".
std::string DatabaseFolderFor(const std::string& hostFolder);

// Registers one object (the 36 texts in index order). The database folder and the routes are
// kept between calls and read again when ZelkServer.txt, Server.ini or AutoRoute.ini was
// changed, added, replaced or removed since (a stat of each per call).
bool RegisterImage36(const core::IndexTexts& texts, const RegistrationSetup& setup);

// Forgets the database folder and the routes (as a new host process would; used by tests).
void ResetRegistrationState();

}  // namespace varkon::dorrit
