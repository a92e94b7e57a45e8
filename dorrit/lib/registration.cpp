#include "dorrit/lib/registration.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/helpers/dicom_classes.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/received_object.h"
#include "dorrit/lib/server_log.h"

namespace varkon::dorrit {

namespace fs = std::filesystem;
using core::Text;

namespace {

std::mutex gMutex;
std::string gDatabaseFolder;
AutoRouteTable gRoutes;

// What a settings file looked like when it was read: a file replaced (new inode), rewritten
// (size, modification or change time) or added or removed reads again.
struct FileStamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool operator==(const FileStamp& o) const {
        return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileStamp StampOf(const std::string& path) {
    FileStamp f;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return f;
    f.present = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtime = st.st_mtim;
    f.ctime = st.st_ctim;
    return f;
}

// The settings files of the host folder and their stamps at the last read. The names are
// looked up again (without regard to case) only when the folder itself changed.
struct Settings {
    bool loaded = false;
    std::string host;
    FileStamp folder;
    std::string serverTxt, serverIni, autoRoute;
    FileStamp serverTxtStamp, serverIniStamp, autoRouteStamp;
};
Settings gSettings;

// A few stats per object; the files are read again only when one of them changed, so a long
// running server takes a changed database folder or route at the next object.
void RefreshSettings(const std::string& host) {
    Settings& s = gSettings;
    const FileStamp folder = StampOf(host.empty() ? std::string(".") : host);
    const bool sameFolder = s.loaded && s.host == host && s.folder == folder;
    if (!sameFolder) {
        s.serverTxt = zelk::FindInFolder(host, zelk::kServerConfigName);
        s.serverIni = zelk::FindInFolder(host, zelk::kServerIniName);
        s.autoRoute = zelk::FindInFolder(host, kAutoRouteName);
    }
    const FileStamp txt = StampOf(s.serverTxt), ini = StampOf(s.serverIni), route = StampOf(s.autoRoute);
    const bool fresh = !s.loaded || s.host != host;
    if (fresh || !(txt == s.serverTxtStamp) || !(ini == s.serverIniStamp) || gDatabaseFolder.empty())
        gDatabaseFolder = DatabaseFolderFor(host);
    if (fresh || !(route == s.autoRouteStamp) || !gRoutes.AutoRoutesLoaded) LoadAutoRoutes(gRoutes, host);
    s.loaded = true;
    s.host = host;
    s.folder = folder;
    s.serverTxtStamp = txt;
    s.serverIniStamp = ini;
    s.autoRouteStamp = route;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool BitPreservingBranch(const core::IndexTexts& texts, const RegistrationSetup& setup,
                         const std::function<bool(const std::string&)>& notify) {
    const std::string& file = Text(texts, core::kTextFileName);
    std::string error;
    bool ok = false;
    if (auto header = ReadIndexTexts(file, Text(texts, core::kTextFurther))) {
        Text(*header, core::kTextCallingAeTitle) = Text(texts, core::kTextCallingAeTitle);
        // Filed as the index access object files an object: moved to <folder of the file>/
        // <study>/<series>/<sop>.dcm, then listed.
        if (auto stored = MoveIntoImageBox(file, *header, &error)) {
            Text(*header, core::kTextFileName) = *stored;
            auto r = core::WriteIndexRecordsEx(gDatabaseFolder, CleanedForIndex(*header), {}, &error);
            ok = r == core::WriteIndexResult::Written || r == core::WriteIndexResult::Duplicate;
        }
    } else {
        error = "the header cannot be read";
    }
    // A file that could not be filed stays where it is, so nothing received is lost.
    if (!ok)
        AppendServerLog(setup.HostFolder, ":  Registration error with file " + Quoted(file) +
                                              (error.empty() ? std::string() : ": " + error));
    notify(Text(texts, core::kTextCallingAeTitle) + "with UID " + fs::path(file).stem().string() +
           (ok ? " bit preserving mode successful" : " bit preserving mode failed"));
    return true;
}

}  // namespace

std::string DatabaseFolderFor(const std::string& hostFolder) {
    std::vector<std::string> lines;
    if (auto p = zelk::FindInFolder(hostFolder, zelk::kServerConfigName); !p.empty())
        if (auto l = zelk::ReadTextLines(p)) lines = std::move(*l);
    if (auto p = zelk::FindInFolder(hostFolder, zelk::kServerIniName); !p.empty())
        if (auto l = zelk::ReadTextLines(p)) lines = std::move(*l);
    std::string db;
    for (const std::string& line : lines) {
        if (line.rfind("-db", 0) != 0) continue;
        if (auto v = zelk::ConfigValue(line, 2); v && !v->empty()) db = *v;
    }
    if (db.empty()) return hostFolder + "Database/";
    // A relative folder is taken from the host's folder, not from wherever the host runs.
    if (db[0] != '/') db = hostFolder + db;
    return zelk::WithTrailingSlash(db);
}

void ResetRegistrationState() {
    std::lock_guard<std::mutex> lock(gMutex);
    gDatabaseFolder.clear();
    gRoutes = AutoRouteTable{};
    gSettings = Settings{};
}

bool RegisterImage36(const core::IndexTexts& texts, const RegistrationSetup& setup) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto notify = setup.Notify ? setup.Notify : std::function<bool(const std::string&)>(SendImageNotice);
    const std::string& file = Text(texts, core::kTextFileName);
    const std::string& sop = Text(texts, core::kTextSopInstanceUid);
    const std::string& calling = Text(texts, core::kTextCallingAeTitle);
    const std::string& further = Text(texts, core::kTextFurther);

    RefreshSettings(setup.HostFolder);

    if (sop == kBitPreservingMarker) return BitPreservingBranch(texts, setup, notify);
    if (core::IsNonImageClass(Text(texts, core::kTextSopClassUid))) return true;

    // The study and series UIDs name folders (and the SOP Instance UID the stored file): a
    // text that could leave the database folder or is no UID is refused; the file stays.
    if (std::string bad = UnusableUid(texts); !bad.empty()) {
        AppendServerLog(setup.HostFolder, ":  Registration error with file " + Quoted(file) + ": the " + bad +
                                              " cannot name a folder or file");
        notify(calling + " with UID " + sop + " failed (" + further + ")");
        return false;
    }

    const core::IndexTexts cleaned = CleanedForIndex(texts);
    const fs::path imageIndex = core::ImageIndexPath(gDatabaseFolder, Text(texts, core::kTextStudyInstanceUid),
                                                     Text(texts, core::kTextSeriesInstanceUid));
    core::WriteIndexOptions once;
    once.tries = 1;  // the passes below are the retries
    std::set<int> routed;
    int failedPasses = 0;
    for (;;) {
        bool result = true, failed = false;
        std::error_code ec;
        const bool present = fs::is_regular_file(file, ec);
        // Only an object that is there is listed: an index line for a missing file would
        // show the workstation an image it cannot open.
        if (present) {
            try {
                auto r = core::WriteIndexRecordsEx(gDatabaseFolder, cleaned, once);
                if (r == core::WriteIndexResult::Failed || r == core::WriteIndexResult::Refused) {
                    failed = true;
                    result = false;
                }
            } catch (...) {
                failed = true;
                result = false;
            }
        }
        if (present && fs::exists(imageIndex, ec)) {
            try {
                RouteStep(gRoutes, file, calling, setup.HostFolder, setup.Send, routed);
            } catch (...) {
                // a route failure never fails the registration
            }
        } else {
            failed = true;
            result = false;
            AppendServerLog(setup.HostFolder, ":  Registration error with file " + Quoted(file));
        }

        if (!failed)
            notify(calling + " with UID " + sop + " successful (" + further + ")");
        else if (failedPasses == 0)
            notify(calling + " with UID " + sop + " failed (" + further + ")" + " retry in 1s.");
        else
            notify(calling + " with UID " + sop + " failed again (" + further + ")");

        if (!failed) return result;
        if (++failedPasses >= setup.MaxPasses) return result;
        std::this_thread::sleep_for(setup.PassWait);
    }
}

}  // namespace varkon::dorrit
