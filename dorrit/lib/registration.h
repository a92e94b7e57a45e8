#pragma once
// regimage's work: filing one received object into the local study index, forwarding it by
// the auto-routing rules, ServerLog.log and the notices to the workstation.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "index/index_files.h"
#include "dorrit/lib/autoroute.h"

namespace varkon::dorrit {

// The SOP Instance UID text that selects the bit-preserving branch (spelled as callers send it).
inline constexpr const char* kBitPreservingMarker = "EMTPY";

struct RegistrationSetup {
    std::string HostFolder;                       // with "/"; ZelkServer.txt, Server.ini, AutoRoute.ini, ServerLog.log
    std::chrono::milliseconds PassWait{1000};     // pause after a failed pass
    int MaxPasses = 10;
    // Failed passes of earlier calls for this object (a host that keeps failed objects queued
    // and tries them again later): the notices say "failed again", and a failure for the same
    // reason as the last one (`LastFailure`) is not logged a second time.
    int EarlierFailures = 0;
    // When set: the reason of the last failed pass before the call, and after it.
    std::string* LastFailure = nullptr;
    RouteSender Send = StoreThroughZondra;
    std::function<bool(const std::string&)> Notify = nullptr;  // null: the inter-process notice
    // Where filed objects lie, as <ImageRoot>/<study>/<series>/<sop>.dcm (with "/"). When set,
    // an object that lies elsewhere is listed first and moved there afterwards, so that a file
    // in a series folder is always one the index lists (a line whose file is not there yet is
    // what readers already tolerate). Empty: the object is filed where it lies.
    std::string ImageRoot;
    // Where files go whose UIDs are refused (with "/"); empty: they stay where they are.
    std::string RefusedFolder;
    // When set, route sends are handed to this queue instead of being made in the call.
    RouteQueue* Routes = nullptr;
    // When set and true, no further pass is made (the host is ending); the object stays where
    // it lies for the next start.
    const std::atomic<bool>* Stop = nullptr;
    // The host opened the file for filing and found it its owner's alone, with no second name
    // (and nothing rewrote it since): its move into the image box looks at neither again.
    bool SourcePrivateOneName = false;
};

// The database folder: the last "-db" line of ZelkServer.txt, or of Server.ini when that file
// exists (its lines replace those of ZelkServer.txt), with a "/" added when it lacks one;
// without such a line hostFolder + "Database/".
std::string DatabaseFolderFor(const std::string& hostFolder);

// Registers one object (the 36 texts in index order). The database folder and the routes are
// kept between calls and read again when ZelkServer.txt, Server.ini or AutoRoute.ini was
// changed, added, replaced or removed since (a stat of each per call).
bool RegisterImage36(const core::IndexTexts& texts, const RegistrationSetup& setup);

// A text from a peer made fit for a notice: control characters are dropped, as they are from
// index fields.
std::string NoticeText(std::string_view text);

// Moves a file that cannot be filed into `refusedFolder` (created when missing) under its own
// name (a number added when that name is taken there). Gives the new path; empty when it
// could not be moved (`error` says why).
std::string MoveToRefused(const std::string& file, const std::string& refusedFolder, std::string* error);

// Forgets the database folder and the routes (as a new host process would; used by tests).
void ResetRegistrationState();

}  // namespace varkon::dorrit
