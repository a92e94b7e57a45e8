#include "dorrit/lib/registration.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/helpers/dicom_classes.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/received_object.h"
#include "dorrit/lib/server_log.h"
#include "platform/private_files.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"

namespace varkon::dorrit {

namespace fs = std::filesystem;
using core::Text;

namespace {

std::mutex gMutex;
std::string gDatabaseFolder;
// The series filed into last, with the SOP Instance UIDs they list (see IndexWriteCache): an
// object's filing does not read its series' whole Image.dir.
core::IndexWriteCache gIndexWrites;
// The series folder the last move made or found.
std::string gMadeFolder;
// Replaced, never changed, on a reload: the route queue may still hold the table it had.
std::shared_ptr<const AutoRouteTable> gRoutes;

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

// Whether anything happened in the host folder that may have changed its settings files since
// the last look: an inotify watch on the folder, read without waiting (one system call where
// the stamps took four). Where no watch can be set, or a settings file is a link (a change of
// what it points to happens elsewhere), every look says "maybe".
class SettingsWatch {
public:
    ~SettingsWatch() { Reset(); }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        host_.clear();
        links_ = false;
    }
    // Set up before the settings are read, so that a change after that read is seen.
    void Watch(const std::string& host) {
        if (fd_ >= 0 && host_ == host) return;
        Reset();
        host_ = host;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const std::string dir = host.empty() ? std::string(".") : host;
        if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(),
                                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                                IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // After a read: the files read (a link among them turns the watch's answers off).
    void Read(std::initializer_list<const std::string*> files) {
        links_ = false;
        for (const std::string* f : files) {
            struct stat st {};
            if (!f->empty() && ::lstat(f->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) links_ = true;
        }
    }
    // False only when the watch saw nothing that concerns a settings file since the last call.
    bool MaybeChanged(const std::string& host) {
        if (fd_ < 0 || host_ != host || links_) return true;
        bool changed = false;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += ssize_t(sizeof(inotify_event) + ev->len);
                if (ev->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    changed = true;
                    host_.clear();  // watched again at the next read
                    continue;
                }
                if (ev->len == 0) continue;  // the folder itself
                const std::string_view name(ev->name);
                for (const char* s : {zelk::kServerConfigName, zelk::kServerIniName, kAutoRouteName})
                    if (platform::sameTextAscii(name, s)) changed = true;
            }
        }
        return changed;
    }

private:
    int fd_ = -1;
    std::string host_;
    bool links_ = false;
};
SettingsWatch gSettingsWatch;

// A few stats per object; the files are read again only when one of them changed, so a long
// running server takes a changed database folder or route at the next object.
void RefreshSettings(const std::string& host) {
    Settings& s = gSettings;
    if (s.loaded && s.host == host && gRoutes && !gDatabaseFolder.empty() && !gSettingsWatch.MaybeChanged(host))
        return;
    gSettingsWatch.Watch(host);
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
    if (fresh || !(route == s.autoRouteStamp) || !gRoutes) {
        auto table = std::make_shared<AutoRouteTable>();
        LoadAutoRoutes(*table, host);
        gRoutes = std::move(table);
    }
    s.loaded = true;
    s.host = host;
    s.folder = folder;
    s.serverTxtStamp = txt;
    s.serverIniStamp = ini;
    s.autoRouteStamp = route;
    gSettingsWatch.Read({&s.serverTxt, &s.serverIni, &s.autoRoute});
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool AnyRoute(const AutoRouteTable& table) {
    for (const TAutoRoute& r : table.AutoRoutes)
        if (!r.empty()) return true;
    return false;
}

// The pause after a failed pass, cut short when the host is ending.
void PassPause(const RegistrationSetup& setup) {
    const auto until = std::chrono::steady_clock::now() + setup.PassWait;
    while (std::chrono::steady_clock::now() < until) {
        if (setup.Stop && setup.Stop->load()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
}

bool Stopping(const RegistrationSetup& setup) { return setup.Stop && setup.Stop->load(); }

enum class Filing { Listed, IndexFailed, MoveFailed };

// A file's bytes after its meta information (which names the sender and the receiving program,
// so that the same object sent by another peer differs there); empty when it cannot be read.
std::optional<std::string> DataSetBytes(const std::string& path) {
    std::string bytes;
    if (!platform::readFileBytes(path, bytes)) return std::nullopt;
    // Preamble, "DICM", then (0002,0000) UL with the length of the rest of the group.
    if (bytes.size() >= 144 && bytes.compare(128, 4, "DICM") == 0 && bytes.compare(132, 4, std::string("\x02\0\0\0", 4)) == 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 140);
        const size_t group = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
        if (144 + group <= bytes.size()) return bytes.substr(144 + group);
    }
    return bytes;
}

// An object received again under a stored object's SOP Instance UID: the same object (its data
// set byte for byte) takes its place; one with other content never replaces what was answered
// and filed first, but is set aside beside the refused objects. An empty stored file (damage) is
// replaced. False when the new file was set aside (`source` is gone then, or kept where it lies).
bool MayReplaceStored(const std::string& host, const std::string& refused, const std::string& source,
                      const std::string& stored) {
    struct stat st {};
    if (::lstat(stored.c_str(), &st) != 0) return true;
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        AppendServerLog(host, ":  Registration replaced the empty file " + Quoted(stored) +
                                  " with the object received again");
        return true;
    }
    const auto first = DataSetBytes(stored), again = DataSetBytes(source);
    if (S_ISREG(st.st_mode) && first && again && *first == *again) return true;
    std::string why, kept;
    if (!refused.empty()) kept = MoveToRefused(source, refused, &why);
    AppendServerLog(host, ":  Registration kept the stored object " + Quoted(stored) + ": the object received again as " +
                              Quoted(source) + " under its SOP Instance UID holds other content; " +
                              (kept.empty() ? "left where it lies" + (why.empty() ? std::string() : " (" + why + ")")
                                            : "set aside as " + Quoted(kept)));
    return false;
}

// Lists the object, and only then moves it from `source` to `stored` (when they differ): a
// host that dies in between leaves the file where it was received, to be filed again at the
// next start, never a file in a series folder that no line lists. `imageRoot`: the root below
// which `stored` lies as <study>/<series>/<sop>.dcm (empty when the object stays where it is).
Filing ListThenMove(const RegistrationSetup& setup, const std::string& source, const std::string& stored,
                    const std::string& imageRoot, const core::IndexTexts& texts, std::string* why) {
    const std::string& host = setup.HostFolder;
    core::WriteIndexOptions once;
    once.tries = 1;  // the passes are the retries
    // A line of the series whose object is not in the series folder is damage.
    once.imageRoot = imageRoot;
    core::WriteIndexResult r = core::WriteIndexResult::Failed;
    try {
        // The raw texts: the index's line building cleans them as every writer's.
        r = core::WriteIndexRecordsEx(gIndexWrites, gDatabaseFolder, texts, once, why);
    } catch (const std::exception& e) {
        *why = e.what();
    }
    if (r != core::WriteIndexResult::Written && r != core::WriteIndexResult::Duplicate) {
        if (why->empty()) *why = "the index lines cannot be written";
        *why = "the index lines cannot be written: " + *why;
        return Filing::IndexFailed;
    }
    if (source == stored) return Filing::Listed;
    const fs::path folder = fs::path(stored).parent_path();
    // A study or series folder that is a link (to another patient's folder) or a file is never
    // filed through: it is set aside and the folder made anew.
    for (const fs::path& dir : {folder.parent_path(), folder}) {
        fs::path aside;
        if (!core::SetAsideWhatIsNoFolder(dir, &aside, why)) return Filing::MoveFailed;
        if (aside.empty()) continue;
        gMadeFolder.clear();
        std::error_code ec;
        const bool link = fs::is_symlink(fs::symlink_status(aside, ec));
        AppendServerLog(host, ":  Folder " + Quoted(dir.string()) +
                                  (link ? " was a link to " + Quoted(fs::read_symlink(aside, ec).string())
                                        : std::string(" was a file, no folder")) +
                                  ": set aside as " + Quoted(aside.string()) + "; its objects are filed in a folder of their own");
    }
    // The series folder is made for the first object of a series, and again only when a move
    // finds it gone.
    auto makeFolder = [&] {
        std::error_code ec;
        platform::createPrivateFolders(folder, ec);
        gMadeFolder = ec ? std::string() : folder.string();
        if (ec) *why = "cannot create " + folder.string() + ": " + ec.message();
        return !ec;
    };
    if (gMadeFolder != folder.native() && !makeFolder()) return Filing::MoveFailed;
    if (!MayReplaceStored(host, setup.RefusedFolder, source, stored)) return Filing::Listed;
    int moved = std::rename(source.c_str(), stored.c_str());
    if (moved != 0 && errno == ENOENT && ::access(source.c_str(), F_OK) == 0) {
        if (!makeFolder()) return Filing::MoveFailed;
        moved = std::rename(source.c_str(), stored.c_str());
    }
    if (moved != 0) {
        *why = "cannot move it to " + stored + ": " + std::error_code(errno, std::generic_category()).message();
        return Filing::MoveFailed;
    }
    // A hard link of the stored object (one put into another series folder, say) is renamed
    // onto it without a change: the link goes, the object stays where it belongs.
    // A file moved in keeps the mode its writer gave it: in the image box it is its owner's alone.
    // A file with one name that was private already when the host opened it needs neither.
    if (!setup.SourcePrivateOneName) {
        struct stat from {}, to {};
        if (::lstat(source.c_str(), &from) == 0 && ::lstat(stored.c_str(), &to) == 0 && from.st_dev == to.st_dev &&
            from.st_ino == to.st_ino)
            ::unlink(source.c_str());
        platform::makePrivate(stored);
    }
    // The series folder as this move left it: a later change there is someone else's.
    gIndexWrites.objectMovedIn(gDatabaseFolder, Text(texts, core::kTextStudyInstanceUid),
                               Text(texts, core::kTextSeriesInstanceUid));
    return Filing::Listed;
}

std::string StoredPath(const std::string& root, const core::IndexTexts& texts) {
    return core::StoredObjectPath(root, Text(texts, core::kTextStudyInstanceUid),
                                  Text(texts, core::kTextSeriesInstanceUid), Text(texts, core::kTextSopInstanceUid))
        .string();
}

bool BitPreservingBranch(const core::IndexTexts& texts, const RegistrationSetup& setup,
                         const std::function<bool(const std::string&)>& notify) {
    const std::string& file = Text(texts, core::kTextFileName);
    std::string error;
    bool ok = false;
    if (auto header = ReadIndexTexts(file, Text(texts, core::kTextFurther))) {
        Text(*header, core::kTextCallingAeTitle) = Text(texts, core::kTextCallingAeTitle);
        // Filed as the index access object files an object: listed, then moved to <image root>/
        // <study>/<series>/<sop>.dcm (the image root is the folder of the file unless the host
        // names one).
        if (std::string bad = UnusableUid(*header); !bad.empty()) {
            error = "the " + bad + " cannot name a folder or file; the sender was answered Success but the object "
                    "is not filed";
            std::string why;
            if (!setup.RefusedFolder.empty()) {
                if (std::string kept = MoveToRefused(file, setup.RefusedFolder, &why); !kept.empty())
                    error += "; kept as " + Quoted(kept);
                else
                    error += " (" + why + ")";
            }
        } else {
            const std::string root =
                setup.ImageRoot.empty() ? fs::absolute(file).parent_path().string() : setup.ImageRoot;
            const std::string stored = StoredPath(root, *header);
            Text(*header, core::kTextFileName) = stored;
            ok = ListThenMove(setup, fs::absolute(file).lexically_normal().string(), stored, root, *header,
                              &error) == Filing::Listed;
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
    gIndexWrites.clear();
    gRoutes.reset();
    gSettings = Settings{};
    gSettingsWatch.Reset();
    gMadeFolder.clear();
}

std::string NoticeText(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != '\x7f') s += c;
    return s;
}

std::string MoveToRefused(const std::string& file, const std::string& refusedFolder, std::string* error) {
    std::error_code ec;
    platform::createPrivateFolders(refusedFolder, ec);
    if (ec) {
        if (error) *error = "cannot create " + refusedFolder + ": " + ec.message();
        return {};
    }
    const fs::path name = fs::path(file).filename();
    fs::path target = fs::path(refusedFolder) / name;
    for (int n = 1; fs::exists(target, ec) && n < 10000; ++n)
        target = fs::path(refusedFolder) / (name.stem().string() + "." + std::to_string(n) + name.extension().string());
    if (std::rename(file.c_str(), target.c_str()) != 0) {
        if (error) *error = "cannot move it to " + target.string() + ": " + std::strerror(errno);
        return {};
    }
    platform::makePrivate(target);
    return target.string();
}

bool RegisterImage36(const core::IndexTexts& texts, const RegistrationSetup& setup) {
    std::unique_lock<std::mutex> lock(gMutex);
    // Peer texts reach the workstation's notice without control characters.
    const auto send = setup.Notify ? setup.Notify : std::function<bool(const std::string&)>(SendImageNotice);
    const auto notify = [&send](const std::string& text) { return send(NoticeText(text)); };
    const std::string& file = Text(texts, core::kTextFileName);
    const std::string& sop = Text(texts, core::kTextSopInstanceUid);
    const std::string& calling = Text(texts, core::kTextCallingAeTitle);
    const std::string& further = Text(texts, core::kTextFurther);

    RefreshSettings(setup.HostFolder);

    if (sop == kBitPreservingMarker) return BitPreservingBranch(texts, setup, notify);
    if (core::IsNonImageClass(Text(texts, core::kTextSopClassUid))) {
        // Not listed, but put in its series folder beside the images, as the server always did.
        if (!setup.ImageRoot.empty() && UnusableUid(texts).empty()) {
            const std::string stored = StoredPath(setup.ImageRoot, texts);
            std::error_code ec;
            platform::createPrivateFolders(fs::path(stored).parent_path(), ec);
            if (fs::absolute(file).lexically_normal() != fs::path(stored) &&
                std::rename(file.c_str(), stored.c_str()) != 0)
                AppendServerLog(setup.HostFolder, ":  Registration error with file " + Quoted(file) +
                                                      ": cannot move it to " + stored + ": " + std::strerror(errno));
            platform::makePrivate(stored);
        }
        // Answered Success but shown nowhere: the workstation's process log names it once.
        notify(": " + calling + " with UID " + sop + " kept in its series folder, not listed in the index (" +
               core::NonImageClassKind(Text(texts, core::kTextSopClassUid)) + ")");
        return true;
    }

    // The study and series UIDs name folders (and the SOP Instance UID the stored file): a
    // text that could leave the database folder or is no UID is refused. The store server has
    // already answered the sender with Success (it cannot know the registration's rule), so the
    // line and the notice say that the object was not filed after all, and where it was kept.
    if (std::string bad = UnusableUid(texts); !bad.empty()) {
        std::string kept, error;
        if (!setup.RefusedFolder.empty()) kept = MoveToRefused(file, setup.RefusedFolder, &error);
        AppendServerLog(setup.HostFolder,
                        ":  Registration error with file " + Quoted(file) + ": the " + bad +
                            " cannot name a folder or file; the sender was answered Success but the object is "
                            "not filed" +
                            (kept.empty() ? std::string(error.empty() ? "" : " (" + error + ")")
                                          : "; kept as " + Quoted(kept)));
        notify(calling + " with UID " + sop + " failed (" + further + ")" +
               " refused: the " + bad + " cannot name a folder");
        return false;
    }

    // Looked up (without regard to case) only when a filing failed.
    auto imageIndexExists = [&] {
        std::error_code ec;
        return fs::exists(core::ImageIndexPath(gDatabaseFolder, Text(texts, core::kTextStudyInstanceUid),
                                               Text(texts, core::kTextSeriesInstanceUid)),
                          ec);
    };
    const std::string source = fs::absolute(file).lexically_normal().string();
    const std::string stored = setup.ImageRoot.empty() ? source : StoredPath(setup.ImageRoot, texts);
    bool result = true, routable = false;
    int failedPasses = setup.EarlierFailures, passes = 0;
    // A host that tries again later logs a failure once, and again only when its reason changes.
    const auto logFailure = [&](const std::string& line) {
        if (setup.LastFailure) {
            if (failedPasses > 0 && *setup.LastFailure == line) return;
            *setup.LastFailure = line;
        }
        AppendServerLog(setup.HostFolder, line);
    };
    for (;;) {
        bool failed = false, logged = false, listed = false;
        result = true;
        std::error_code ec;
        const bool atSource = source != stored && fs::is_regular_file(source, ec);
        // Only an object that is there is listed: an index line for a missing file would
        // show the workstation an image it cannot open.
        if (atSource || fs::is_regular_file(stored, ec)) {
            std::string why;
            const Filing f = ListThenMove(setup, atSource ? source : stored, stored, setup.ImageRoot, texts, &why);
            listed = f == Filing::Listed;
            if (f != Filing::Listed) {
                // Every failed write says why (a full disc, a lock held too long), in every pass.
                failed = true;
                logged = true;
                if (f == Filing::IndexFailed) result = false;
                logFailure(":  Registration error with file " + Quoted(file) + ": " + why);
            }
        }
        // Just listed and moved: the file and its index are there without looking again.
        if (listed || (fs::is_regular_file(stored, ec) && imageIndexExists())) {
            routable = true;
        } else {
            failed = true;
            result = false;
            if (!logged) logFailure(":  Registration error with file " + Quoted(file));
        }

        if (!failed)
            notify(calling + " with UID " + sop + " successful (" + further + ")");
        else if (failedPasses == 0)
            notify(calling + " with UID " + sop + " failed (" + further + ")" + " retry in 1s.");
        else
            notify(calling + " with UID " + sop + " failed again (" + further + ")");

        if (!failed) break;
        ++failedPasses;
        if (++passes >= setup.MaxPasses || Stopping(setup)) break;
        PassPause(setup);
    }

    // Routes never hold up filing: the registration lock is let go before any send, and a host
    // with a route queue only hands the object over.
    // Without a route in the table there is nothing to hand over (nor a thread to wake).
    if (!routable || !gRoutes || !AnyRoute(*gRoutes)) return result;
    const std::shared_ptr<const AutoRouteTable> routes = gRoutes;
    lock.unlock();
    if (setup.Routes) {
        setup.Routes->Add(routes, stored, calling, setup.HostFolder);
    } else {
        std::set<int> routed;
        try {
            RouteStep(*routes, stored, calling, setup.HostFolder, setup.Send, routed);
        } catch (...) {
            // a route failure never fails the registration
        }
    }
    return result;
}

}  // namespace varkon::dorrit
