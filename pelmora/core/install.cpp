#include "pelmora/core/install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dorrit/common/zelk_config.h"
#include "holvane/holvane.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text1252.h"

namespace fs = std::filesystem;

namespace varkon::pelmora {

namespace {

// The suffix of a file being written beside its target.
constexpr const char* kNewSuffix = ".pelmora-new";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string h = Env("HOME");
    return h.empty() ? std::string("/") : zelk::WithTrailingSlash(h);
}

// The name without a trailing ".exe" (any case).
std::string_view WithoutExe(std::string_view name) {
    if (name.size() > 4 && platform::sameTextAscii(name.substr(name.size() - 4), ".exe"))
        name.remove_suffix(4);
    return name;
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Writes all of `text` to an open file; false with errno set.
bool WriteAllTo(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Writes `text` to `path` (replacing it); false with the system's text for the error in `why`.
bool WriteFileBytes(const std::string& path, const std::string& text, mode_t mode, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = WriteAllTo(fd, text.data(), text.size());
    int error = ok ? 0 : errno;
    // A full disc may show only when the data reaches it.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) why = std::strerror(error);
    return ok;
}

// Copies source to target through a new file beside the target that is renamed over it, so a
// running program can be replaced and a failed copy never leaves half a file. `why` names the
// error as the system does (e.g. "No space left on device").
bool CopyOver(const std::string& source, const std::string& target, std::string& why) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not found";
        return false;
    }
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::string data;
    char buf[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(in, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) data.append(buf, size_t(n));
    const int readError = n < 0 ? errno : 0;
    ::close(in);
    if (readError) {
        why = std::strerror(readError);
        return false;
    }
    const std::string temp = target + kNewSuffix;
    ::unlink(temp.c_str());
    if (!WriteFileBytes(temp, data, st.st_mode & 07777, why)) {
        ::unlink(temp.c_str());
        return false;
    }
    ::chmod(temp.c_str(), st.st_mode & 07777);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        why = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::string why;
    return WriteFileBytes(path, text, 0644, why);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Something (a file, a link, a folder) stands at the path.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A free name beside `path` for a file of the person's that must make room: "name.own",
// then "name.own-2", ...
std::string AsideName(const std::string& path) {
    std::string candidate = path + ".own";
    for (int i = 2; Exists(candidate); ++i) candidate = path + ".own-" + std::to_string(i);
    return candidate;
}

// An exclusive hold on the program folder while an installer works in it, so that two
// installers never work on one installation at once. Nothing is written for it.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // A folder that does not exist yet cannot be held, nor be worked on by another installer.
    bool busy() const { return fd_ >= 0 && !held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

std::string BusyMessage(const std::string& programFolder) {
    return "Another installer or uninstaller is working on " + programFolder +
           " right now. Please wait until it has finished, then start this one again.";
}

enum class Source { Required, Optional, Tool };

struct CopyRow {
    std::string From;  // name in the setup folder (empty: the row has no counterpart here)
    std::string To;    // path below P
    Source Kind;
};

// The copy table, one entry per row of the progress; a row may copy more than one file.
std::vector<std::vector<CopyRow>> CopyTable(const std::string& language) {
    const bool english = language == "English", german = language == "Deutsch";
    const std::string srv = kServerFolder;
    using S = Source;
    return {
        {{"varkon", "varkon", S::Required}},
        {{"english.ini", english ? "custom.ini" : "english.ini", S::Required}},
        {{"german.ini", german ? "custom.ini" : "german.ini", S::Required}},
        {{"ZelkServerAdmin", srv + "ZelkServerAdmin", S::Optional}},
        {{"holvane", srv + "holvane", S::Required}},
        {{"libdorrit.so", srv + "libdorrit.so", S::Required}},
        {{"adminenglish.ini", srv + (english ? "custom.ini" : "english.ini"), S::Optional}},
        {{"admingerman.ini", srv + (german ? "custom.ini" : "german.ini"), S::Optional}},
        {{"ZelkServer", srv + "ZelkServer", S::Required}, {"ZelkRegister", srv + "ZelkRegister", S::Required}},
        {{"dcmdump", srv + "dcmdump", S::Tool}},
        {{"dcmdump", "dcmdump", S::Tool}},
        {{"movescu", "movescu", S::Tool}},
        {{"storescu", "storescu", S::Tool}},
        {{"dcmmkdir", "dcmmkdir", S::Tool}},
        {{"findscu", "findscu", S::Tool}},
        {{"findscu", "QueryResultCache/findscu", S::Tool}},
        {{"libzondra.so", "libzondra.so", S::Required}},
        {{"libzondra.so", srv + "libzondra.so", S::Required}},
        {{"libcodec.so", "libcodec.so", S::Required}, {"libj2k.so", "libj2k.so", S::Required}},
        {{"libolvet.so", "libolvet.so", S::Required}, {"libcapture.so", "libcapture.so", S::Required}},
        {},  // the conformance check library: done in-process here
        {{"dcmcjpeg", "dcmcjpeg", S::Tool}},
        {{"dcmdjpeg", "dcmdjpeg", S::Tool}},
        {{"dcmodify", "dcmodify", S::Tool}},
        {{"dsr2html", "dsr2html", S::Tool}},
    };
}

const std::vector<std::string>& WorklistTemplates() {
    static const std::vector<std::string> names{"wl.dcm", "wlall.dcm", "wlrange.dcm", "wltoday.dcm"};
    return names;
}

// The setup files removed after the installation (when they were copied).
const std::vector<std::string>& DeletionList() {
    static const std::vector<std::string> names{
        "varkon", "holvane", "ZelkServerAdmin", "dicom.txt", "english.ini", "german.ini",
        "adminenglish.ini", "admingerman.ini", "libdorrit.so", "windowseng.txt", "windowsger.txt",
        kReadMeName, kLicenceName, "findscu", "dcmdjpeg", "dcmcjpeg", "dcmmkdir", "libolvet.so",
        "libzondra.so", "libcodec.so", "libj2k.so", "libcapture.so", "dcmdump", "dcmodify", "movescu", "storescp",
        "storescu", kUninstallerName, "dsr2html", "ZelkServer", "ZelkRegister", "wl.dcm", "wlall.dcm",
        "wltoday.dcm", "wlrange.dcm"};
    return names;
}

// The language files in the setup folder's (or program folder's) language folder, as paths
// below that folder.
std::vector<std::string> LanguageFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder + kLanguageFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name.size() > 4 &&
            platform::sameTextAscii(std::string_view(name).substr(name.size() - 4), ".ini"))
            out.push_back(kLanguageFolder + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string UnitFile() {
    return zelk::WithTrailingSlash(holvane::UnitFolderSetting()) + holvane::kUnitFileName;
}

// A word of a command the person is told to type, quoted for the shell when it needs it.
std::string ShellWord(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "/._-+=:,@%") == std::string::npos)
        return word;
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool SamePath(const std::string& a, const std::string& b) { return holvane::SameProgram(a, b); }

// The processes of this user whose program is `path` (also when that file was replaced or
// removed since they started). The kernel gives the path with every link resolved.
std::vector<int> ProcessesOf(const std::string& path) {
    std::error_code ec;
    const std::string real = fs::weakly_canonical(path, ec).string();
    std::vector<int> out;
    const int self = static_cast<int>(::getpid());
    for (const platform::OwnProcess& p : platform::ownProcesses())
        if (p.Pid != self && (p.Exe == path || (!ec && p.Exe == real))) out.push_back(p.Pid);
    return out;
}

// A process that a systemd service started: it runs in the service's control group, or its
// environment is that of a service.
bool StartedByService(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid) + "/";
    if (ReadFile(proc + "cgroup").find(std::string("/") + holvane::kUnitFileName) != std::string::npos) return true;
    const std::string env = ReadFile(proc + "environ");
    size_t from = 0;
    while (from < env.size()) {
        size_t to = env.find('\0', from);
        if (to == std::string::npos) to = env.size();
        if (env.compare(from, 14, "INVOCATION_ID=") == 0) return true;
        from = to + 1;
    }
    return false;
}

// A list entry is a path below P that no link leads out of.
bool EntryBelow(const std::string& programFolder, const std::string& entry) {
    std::string e = entry;
    while (!e.empty() && e.back() == '/') e.pop_back();
    const fs::path rel(e);
    if (e.empty() || rel.is_absolute()) return false;
    for (const auto& part : rel)
        if (part == ".." || part == ".") return false;
    std::error_code ec;
    const fs::path base = fs::canonical(programFolder, ec);
    if (ec) return false;
    const fs::path parent = fs::weakly_canonical(fs::path(programFolder) / rel.parent_path(), ec);
    if (ec) return false;
    auto b = base.begin(), p = parent.begin();
    for (; b != base.end(); ++b, ++p)
        if (p == parent.end() || *b != *p) return false;
    return true;
}

bool WriteInstalledList(const std::string& programFolder, const std::vector<std::string>& entries, std::string& why) {
    std::string text =
        "# The files and folders the Varkon installer wrote into this folder. ZelkUninstaller removes\n"
        "# these and nothing else; settings, lists and the database stay.\n";
    for (const std::string& e : entries) text += e + "\n";
    const std::string path = programFolder + kInstalledListName, temp = path + kNewSuffix;
    if (!WriteFileBytes(temp, text, 0644, why)) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Asks until no workstation of P runs; false with `why` when the person cancelled.
bool AskUntilClosed(const std::string& programFolder, const AskToClose& ask, std::string& why) {
    while (!RunningWorkstations(programFolder).empty()) {
        if (!ask || !ask(CloseWorkstationRequest(programFolder))) {
            why = "The Varkon Workstation that runs from " + programFolder + " was not closed.";
            return false;
        }
        // A workstation closing saves its settings first.
        for (int i = 0; i < 100 && !RunningWorkstations(programFolder).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Desktop Entry string value escaping.
std::string EscapeValue(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

}  // namespace

std::string CloseWorkstationRequest(const std::string& programFolder) {
    return "The Varkon Workstation that runs from " + zelk::WithTrailingSlash(programFolder) +
           " must be closed first, together with its store server.\nPlease close the workstation, then press OK.";
}

std::vector<int> RunningWorkstations(const std::string& programFolder) {
    return ProcessesOf(zelk::WithTrailingSlash(programFolder) + "varkon");
}

bool StopServer(const std::string& programFolder, bool& stopped, std::string& why, bool* byService) {
    const std::string folder = zelk::WithTrailingSlash(programFolder) + kServerFolder;
    const std::string server = folder + zelk::kServerProgramName;
    const std::vector<int> pids = ProcessesOf(server);
    stopped = !pids.empty();
    if (byService) *byService = false;
    for (int pid : pids)
        if (byService && StartedByService(pid)) *byService = true;
    // The server ends its storescp with itself.
    for (int pid : pids) ::kill(pid, SIGTERM);
    if (stopped)
        for (int i = 0; i < 200 && (!ProcessesOf(server).empty() || zelk::ServerLockHeld(folder)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const std::vector<int> left = ProcessesOf(server); !left.empty()) {
        why = "The store server " + server + " (process " + std::to_string(left.front()) + ") did not end.";
        return false;
    }
    if (zelk::ServerLockHeld(folder)) {
        why = "The store server of " + programFolder +
              " runs under another account, as the service: stop it as root with\n    sudo systemctl stop " +
              holvane::kServiceName + "\nand try again.";
        return false;
    }
    return true;
}

bool ReleaseProgramFolder(const std::string& programFolder, const AskToClose& ask, bool& serverStopped,
                          std::string& why, bool* byService) {
    serverStopped = false;
    if (byService) *byService = false;
    const std::string P = zelk::WithTrailingSlash(programFolder);
    return AskUntilClosed(P, ask, why) && StopServer(P, serverStopped, why, byService);
}

std::string StartServerAgain(const std::string& programFolder, bool byService) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    std::string said;
    if (byService) {
        // The service's unit stays active after its launcher ended, so only a restart runs it again.
        std::error_code ec;
        const std::string unit = UnitFile();
        if (fs::exists("/run/systemd/system", ec) && IsRegularFile(unit) &&
            SamePath(holvane::UnitProgram(ReadFile(unit)), P + kServerFolder + "holvane")) {
            auto res = platform::runProcess({"systemctl", "--no-ask-password", "restart", holvane::kUnitFileName},
                                            std::chrono::seconds(60));
            if (res.exitCode == 0)
                return std::string("The store server of ") + P + " was started again through the service " +
                       holvane::kServiceName + ".";
        }
        said = std::string(" (the service ") + holvane::kServiceName + " could not be restarted from here)";
    }
    std::string program;
    std::vector<std::string> args;
    if (!holvane::ServerCommand(P + kServerFolder, program, args))
        return "The store server of " + P + " was stopped and could not be started again: " + P + kServerFolder +
               zelk::kServerConfigName + " is missing.";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    if (platform::spawnDetached(argv, {}, {}, P + kServerFolder) <= 0)
        return "The store server of " + P + " was stopped and could not be started again: " + program +
               " does not start.";
    return "The store server of " + P + " was started again" + said + ".";
}

std::vector<std::string> InstalledList(const std::string& programFolder) {
    std::vector<std::string> out;
    auto lines = zelk::ReadTextLines(zelk::WithTrailingSlash(programFolder) + kInstalledListName);
    if (!lines) return out;
    for (const std::string& line : *lines) {
        if (line.empty() || line[0] == '#') continue;
        if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
    }
    return out;
}

int LanguageIndexForName(std::string_view fileName) {
    return platform::sameTextAscii(WithoutExe(fileName), kGermanInstaller) ? 1 : 0;
}

bool IsUninstallerName(std::string_view fileName) {
    return platform::sameTextAscii(WithoutExe(fileName), kUninstallerName);
}

const std::vector<std::string>& RequiredTools() {
    static const std::vector<std::string> tools{"storescp", "findscu",  "dcmdump",  "dcmodify",
                                                "movescu",  "storescu", "dcmcjpeg", "dcmdjpeg"};
    return tools;
}

std::string FindOnPath(const std::string& program, const std::string& pathList) {
    size_t from = 0;
    while (from <= pathList.size()) {
        size_t to = pathList.find(':', from);
        if (to == std::string::npos) to = pathList.size();
        const std::string dir = pathList.substr(from, to - from);
        if (!dir.empty()) {
            const std::string candidate = zelk::WithTrailingSlash(dir) + program;
            if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        from = to + 1;
    }
    return {};
}

std::string FirstMissingTool(const std::string& setupFolder, const std::string& pathList) {
    for (const std::string& tool : RequiredTools())
        if (!IsRegularFile(setupFolder + tool) && FindOnPath(tool, pathList).empty()) return tool;
    return {};
}

namespace {

// Creates a folder with its missing parents; `created` gets each folder made, outermost first.
void CreateFolders(const std::string& folder, std::vector<std::string>* created) {
    std::vector<std::string> missing;
    for (fs::path p = fs::path(folder).lexically_normal(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        std::string s = p.string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        if (Exists(s)) break;
        missing.push_back(s);
        if (p.filename().empty()) p = p.parent_path();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0) return;
        if (created) created->push_back(*it);
    }
}

}  // namespace

bool CheckFolders(std::string& programFolder, std::string& imageBox, const std::string& setupFolder,
                  std::string& message, std::vector<std::string>* created) {
    programFolder = zelk::WithTrailingSlash(programFolder);
    imageBox = zelk::WithTrailingSlash(imageBox);
    std::error_code ec;
    if (!IsFolder(programFolder)) {
        if (programFolder.find(' ') != std::string::npos) {
            message = kMsgBlankProgramFolder;
            return false;
        }
        if (imageBox.find(' ') != std::string::npos) {
            message = kMsgBlankImageBox;
            return false;
        }
        if (!programFolder.empty()) CreateFolders(programFolder, created);
        if (!IsFolder(programFolder)) {
            message = kMsgBadProgramFolder;
            return false;
        }
    }
    // The workstation writes its working folders into its program folder.
    if (::access(programFolder.c_str(), W_OK | X_OK) != 0) {
        message = kMsgBadProgramFolder;
        return false;
    }
    // Installing into the setup folder would delete the installed files with the setup files.
    if (!setupFolder.empty() && fs::equivalent(programFolder, setupFolder, ec)) {
        message = kMsgSetupFolder;
        return false;
    }
    if (!IsFolder(imageBox)) {
        if (!imageBox.empty()) CreateFolders(imageBox, created);
        if (!IsFolder(imageBox)) {
            message = kMsgBadImageBox;
            return false;
        }
    }
    // The store server writes every image it receives there.
    if (::access(imageBox.c_str(), W_OK | X_OK) != 0) {
        message = kMsgBadImageBox;
        return false;
    }
    return true;
}

void RemoveCreatedFolders(const std::vector<std::string>& created) {
    // Innermost first; a folder that meanwhile holds anything stays.
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

bool PortAccepted(const std::string& port) {
    if (port.empty() || port.size() > 5) return false;
    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool MayUsePort(const std::string& port, bool privileged) {
    if (!PortAccepted(port) || privileged) return PortAccepted(port);
    int value = 0;
    for (char c : port) value = value * 10 + (c - '0');
    return value >= 1024;
}

bool MayListenBelow1024() {
    if (::geteuid() == 0) return true;
    // A lower first port for everyone, as the system's setting gives it.
    auto lines = zelk::ReadTextLines("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    if (!lines || lines->empty()) return false;
    return platform::trimBlanks((*lines)[0]) == "0";
}

bool CheckServerSettings(const std::string& imageBoxAet, const std::string& moveAet, const std::string& port,
                         const std::string& qrAet, std::string& message, bool privileged) {
    for (const std::string* aet : {&imageBoxAet, &moveAet, &qrAet}) {
        if (aet->find(' ') != std::string::npos) {
            message = kMsgAetBlank;
            return false;
        }
    }
    if (!PortAccepted(port)) {
        message = kMsgPort;
        return false;
    }
    if (!MayUsePort(port, privileged)) {
        message = kMsgPortPrivileged;
        return false;
    }
    return true;
}

std::string DesktopFolder() {
    const std::string home = HomeFolder();
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) config = home + ".config";
    if (auto lines = zelk::ReadTextLines(zelk::WithTrailingSlash(config) + "user-dirs.dirs")) {
        for (const std::string& line : *lines) {
            const std::string key = "XDG_DESKTOP_DIR=";
            if (line.rfind(key, 0) != 0) continue;
            std::string v = line.substr(key.size());
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (v.rfind("$HOME/", 0) == 0) v = home + v.substr(6);
            else if (v == "$HOME") v = home;
            if (!v.empty() && v.front() == '/') return zelk::WithTrailingSlash(v);
        }
    }
    return home + "Desktop/";
}

std::string GetProgramsFolder() {
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty()) data = HomeFolder() + ".local/share";
    return zelk::WithTrailingSlash(data) + "applications/";
}

Places DefaultPlaces(const std::string& setupFolder) {
    Places p;
    p.SetupFolder = zelk::WithTrailingSlash(setupFolder);
    p.DesktopFolder = DesktopFolder();
    p.ProgramsFolder = GetProgramsFolder();
    p.PathList = Env("PATH");
    return p;
}

std::string PreviousInstallPath() {
    std::string path;
    if (!platform::readLocalMachineString(kKeyLocal, "path", path)) return {};
    return path;
}

std::string DesktopExecArgument(const std::string& argument) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    if (argument.find_first_of(reserved) == std::string::npos) {
        arg = argument;
    } else {
        arg = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += '"';
    }
    // Field codes: a literal percent sign is doubled.
    std::string out;
    for (char c : arg) {
        if (c == '%') out += '%';
        out += c;
    }
    return EscapeValue(out);
}

std::string DesktopEntryText(const std::string& programFolder) {
    // Paths are the file system's own bytes (UTF-8), as typed.
    const std::string folder = zelk::WithTrailingSlash(programFolder);
    std::string t;
    t += "[Desktop Entry]\n";
    t += "Type=Application\n";
    t += "Version=1.0\n";
    t += std::string("Name=") + kDisplayName + "\n";
    t += "Comment=Search, view and send DICOM studies\n";
    t += "Exec=" + DesktopExecArgument(folder + "varkon") + "\n";
    t += "Path=" + EscapeValue(folder) + "\n";
    t += "Terminal=false\n";
    t += "Categories=Science;MedicalSoftware;\n";
    return t;
}

namespace {

// The desktop entries of the workstation's name in a folder: "varkon.desktop", then
// "varkon-2.desktop", ...
std::string DesktopEntryPath(const std::string& dir, int number) {
    const std::string base = fs::path(kDesktopEntryName).stem().string();
    return dir + (number == 1 ? std::string(kDesktopEntryName) : base + "-" + std::to_string(number) + ".desktop");
}

// Where this installation's entry goes: the first name that is free or holds this entry.
std::string FreeDesktopEntryPath(const std::string& dir, const std::string& text) {
    for (int i = 1;; ++i) {
        const std::string file = DesktopEntryPath(dir, i);
        if (!Exists(file) || (IsRegularFile(file) && ReadFile(file) == text)) return file;
    }
}

}  // namespace

bool RegisterProgram(const std::string& programFolder) {
    bool ok = platform::writeLocalMachineString(kKeyUninstall, "DisplayName", kDisplayName);
    ok = platform::writeLocalMachineString(kKeyUninstall, "UninstallString",
                                           zelk::WithTrailingSlash(programFolder) + kUninstallerName) && ok;
    return ok;
}

Report Install(const Choices& c, Mode mode, const Places& places, const std::function<void()>& stepFn,
               const AskToClose& ask) {
    Report r;
    const std::string P = zelk::WithTrailingSlash(c.ProgramFolder);
    const std::string S = zelk::WithTrailingSlash(places.SetupFolder);
    const bool fresh = mode == Mode::Fresh;
    const FolderLock lock(P);
    if (lock.busy()) {
        r.Refused = std::string(kMsgInstallCancelled) + "\n" + BusyMessage(P);
        return r;
    }
    // Programs running from files about to be replaced would go on with the old ones.
    std::string why;
    if (!ReleaseProgramFolder(P, ask, r.ServerStopped, why, &r.ServerByService)) {
        r.Refused = std::string(kMsgInstallCancelled) + "\n" + why;
        return r;
    }
    auto step = [&] {
        ++r.Steps;
        if (stepFn) stepFn();
    };
    std::vector<std::string> copied, failedSources;
    // The list names what the installation wrote below P, its earlier runs included. An entry is
    // written before its file or folder, so that an installation that ends half way (a kill, a
    // full disc) can still be removed. The user's lists and the server configuration are not
    // listed: an uninstallation keeps them.
    std::vector<std::string> listed = InstalledList(P);
    auto isListed = [&](const std::string& entry) {
        return std::find(listed.begin(), listed.end(), entry) != listed.end();
    };
    auto list = [&](const std::string& entry) {
        if (isListed(entry)) return true;
        listed.push_back(entry);
        std::string why;
        if (WriteInstalledList(P, listed, why)) return true;
        listed.pop_back();
        r.Failures.push_back("write " + P + kInstalledListName + ": " + why);
        return false;
    };
    auto unlist = [&](const std::string& entry) {
        listed.erase(std::remove(listed.begin(), listed.end(), entry), listed.end());
        std::string why;
        if (!WriteInstalledList(P, listed, why)) r.Failures.push_back("write " + P + kInstalledListName + ": " + why);
    };
    auto failed = [&](const std::string& from, const std::string& text) {
        r.Failures.push_back(text);
        failedSources.push_back(from);
    };
    // `listed`: the file belongs to the installation (else it is a setting of the person's,
    // written only when there is none yet).
    auto copy = [&](const std::string& from, const std::string& to, Source kind, bool installed = true) {
        const std::string source = S + from, target = P + to;
        if (!IsRegularFile(source)) {
            if (kind == Source::Optional) return;
            if (kind == Source::Tool && !FindOnPath(from, places.PathList).empty()) return;
            failed(from, "missing in the setup folder: " + from);
            return;
        }
        if (!installed && Exists(target)) {
            r.KeptSettings.push_back(to);
            copied.push_back(from);
            return;
        }
        // A file of the same name that the installation did not write is the person's: it
        // makes room under another name, and comes back when the copy fails.
        std::string aside;
        const bool folderInTheWay = IsFolder(target) && !fs::is_symlink(target);
        if (installed && !isListed(to) && Exists(target) && !folderInTheWay) {
            aside = AsideName(target);
            if (::rename(target.c_str(), aside.c_str()) != 0) {
                failed(from, "move " + target + " aside to " + aside + ": " + std::strerror(errno));
                return;
            }
        }
        const bool newEntry = installed && !folderInTheWay && !isListed(to);
        if (newEntry && !list(to)) {
            if (!aside.empty()) ::rename(aside.c_str(), target.c_str());
            failedSources.push_back(from);
            return;
        }
        std::string why;
        if (CopyOver(source, target, why)) {
            copied.push_back(from);
            if (!aside.empty()) r.SetAside.push_back({to, aside.substr(P.size())});
            return;
        }
        failed(from, "copy " + from + " to " + target + ": " + why);
        if (!aside.empty()) {
            ::rename(aside.c_str(), target.c_str());
            if (newEntry) unlist(to);
        }
    };
    auto folder = [&](const std::string& path) {
        if (IsFolder(path)) return;
        if (!list(path.substr(P.size()))) return;
        if (::mkdir(path.c_str(), 0777) != 0 && !IsFolder(path))
            r.Failures.push_back("create folder " + path + ": " + std::strerror(errno));
    };

    // Folders.
    folder(P + kServerFolder);
    folder(P + "QueryResultCache/");
    step();
    folder(P + kServerFolder + "Database/");
    folder(P + "Converter/");
    step();

    // The copy table. An update keeps custom.ini, which holds the language the person chose,
    // and lays the other language's file where the installation has it.
    const std::string language = fresh ? c.Language : InstalledLanguage(P, c.Language);
    for (const auto& row : CopyTable(language)) {
        for (const CopyRow& e : row) {
            const bool settings = !fresh && fs::path(e.To).filename() == "custom.ini" && IsRegularFile(P + e.To);
            if (settings) {
                copied.push_back(e.From);
            } else {
                copy(e.From, e.To, e.Kind);
            }
        }
        step();
    }
    for (const std::string& wl : WorklistTemplates()) copy(wl, "QueryResultCache/" + wl, Source::Optional);
    // The workstation's language files, which its first run and settings offer.
    const std::vector<std::string> languages = LanguageFiles(S);
    if (!languages.empty()) folder(P + kLanguageFolder);
    for (const std::string& l : languages) copy(l, l, Source::Required);

    if (fresh) {
        copy("windowseng.txt", c.Language == "English" ? "windows.txt" : "windowseng.ini", Source::Required, false);
        step();
        copy("windowsger.txt", c.Language == "Deutsch" ? "windows.txt" : "windowsger.ini", Source::Required, false);
        step();
    }
    copy(kReadMeName, kReadMeName, Source::Required);
    copy(kLicenceName, kLicenceName, Source::Required);
    copy(kUninstallerName, kUninstallerName, Source::Required);
    step();

    if (fresh) {
        // The node list of an earlier installation stays.
        copy("dicom.txt", "dicom.txt", Source::Required, false);
        struct Value {
            const char* key;
            const char* name;
            std::string data;
            bool fromPages;  // else a default, written only where the person has no value yet
        };
        const Value values[] = {
            {kKeyMendrel, "checkstate", "0\\", false}, {kKeyCompress, "comp", "1", false},
            {kKeyCompress, "jpeg", "ja", false},       {kKeyCrypt, "anonym", "nein", false},
            {kKeyCrypt, "crypt", "nein", false},       {kKeyCrypt, "pw", "", false},
            {kKeyLocal, "path", P, true},              {kKeyLocal, "qraet", c.QrAet, true},
            {kKeyLocal, "maet", c.MoveAet, true},      {kKeyLocal, "ibaet", c.ImageBoxAet, true},
            {kKeyLocal, "imagebox", c.ImageBox, true}, {kKeyViewer, "Localizer", "ja", false},
            {kKeyViewer, "UseExtViewer", "no", false}, {kKeyViewer, "ViewerDir", "", false},
        };
        for (const Value& v : values) {
            std::string present;
            if (!v.fromPages && platform::readLocalMachineString(v.key, v.name, present)) continue;
            if (!platform::writeLocalMachineString(v.key, v.name, v.data))
                r.Failures.push_back(std::string("registry value ") + v.key + "\\" + v.name + " in " +
                                     platform::registryFilePath());
        }

        zelk::ServerConfigRecord config;
        config.Comment = zelk::kInstallerComment;
        config.AET = c.ImageBoxAet;
        config.Port = c.Port;
        if (c.AutoFileManagement) config.MaxDaysLocal = c.Days;
        config.ImageBox = c.ImageBox;
        if (!zelk::WriteServerConfig(P + kServerFolder + zelk::kServerConfigName, config, &why))
            r.Failures.push_back("write " + P + kServerFolder + zelk::kServerConfigName + ": " + why);
    }

    // The setup folder stays whole until the installation has succeeded: a second try needs
    // every file of it.
    if (r.Failures.empty()) {
        for (const std::string& name : DeletionList()) {
            if (std::find(copied.begin(), copied.end(), name) == copied.end()) continue;
            std::error_code ec;
            if (fs::remove(S + name, ec)) r.Deleted.push_back(name);
        }
        for (const std::string& name : languages) {
            std::error_code ec;
            if (fs::remove(S + name, ec)) r.Deleted.push_back(name);
        }
        if (!languages.empty()) ::rmdir((S + kLanguageFolder).c_str());
    }
    for (const auto& n : copied) {
        if (std::find(failedSources.begin(), failedSources.end(), n) != failedSources.end()) continue;
        if (std::find(r.Copied.begin(), r.Copied.end(), n) == r.Copied.end()) r.Copied.push_back(n);
    }

    // Desktop and menu entries; failures here do not stop the installation. An entry of that
    // name that is not this installation's (the person's, another installation's) stays, and
    // this one takes the next free name.
    if (fresh) {
        const std::string text = DesktopEntryText(P);
        for (const std::string& dir : {places.DesktopFolder, places.ProgramsFolder}) {
            if (dir.empty()) continue;
            std::error_code ec;
            fs::create_directories(dir, ec);
            const std::string file = FreeDesktopEntryPath(zelk::WithTrailingSlash(dir), text);
            if (WriteFile(file, text)) ::chmod(file.c_str(), 0755);
        }
    }
    return r;
}

std::string InstalledLanguage(const std::string& programFolder, const std::string& otherwise) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    if (!IsRegularFile(P + "custom.ini")) return otherwise;
    const bool english = IsRegularFile(P + "english.ini"), german = IsRegularFile(P + "german.ini");
    if (english && !german) return "Deutsch";
    if (german && !english) return "English";
    return otherwise;
}

std::string KeptFilesText(const Report& report, const std::string& programFolder) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    std::string t;
    if (!report.SetAside.empty()) {
        t += "\nYour own files of the same names as the installation's were kept under new names:";
        for (const auto& [was, now] : report.SetAside) t += "\n    " + P + was + " -> " + P + now;
    }
    if (!report.KeptSettings.empty()) {
        t += "\nThese settings were kept as they were:";
        for (const std::string& k : report.KeptSettings) t += "\n    " + P + k;
    }
    return t;
}

bool SelfDelete(const std::string& installerPath, const std::string& setupFolder) {
    if (::unlink(installerPath.c_str()) != 0) return false;
    if (!setupFolder.empty()) ::rmdir(setupFolder.c_str());
    return true;
}

Report Uninstall(const std::string& programFolder, const Places& places, const std::string& uninstallerPath,
                 const AskToClose& ask) {
    Report r;
    const std::string P = zelk::WithTrailingSlash(programFolder);
    const std::string nothing = "\nNothing has been removed.";
    std::error_code ec;

    const FolderLock lock(P);
    if (lock.busy()) {
        r.Refused = BusyMessage(P) + nothing;
        return r;
    }
    // Only what the installation wrote goes: without its list nothing is known to be ours.
    const std::vector<std::string> entries = InstalledList(P);
    if (entries.empty()) {
        r.Refused = "There is no list of the installed files (" + P + kInstalledListName +
                    "), so the files of the installation cannot be told from others in the folder." + nothing +
                    "\nTo remove it, install Varkon Workstation into " + P +
                    " again (Re-install the software; your files there are kept, and those of the same names as "
                    "the installation's are set aside), then start " + P + kUninstallerName +
                    " again; or, after saving what you want to keep, remove the folder yourself.";
        return r;
    }
    std::string why;
    if (!AskUntilClosed(P, ask, why)) {
        r.Refused = why + nothing;
        return r;
    }

    // The service's unit, while its launcher is still there; a unit that starts another
    // installation's launcher is not this one's to remove. A unit that stays must keep
    // everything it runs.
    const std::string unit = UnitFile();
    const std::string launcher = P + kServerFolder + "holvane";
    if (IsRegularFile(unit) && SamePath(holvane::UnitProgram(ReadFile(unit)), launcher)) {
        auto res = platform::runProcess({launcher, "/U"}, std::chrono::seconds(30));
        if (res.exitCode != 0 || IsRegularFile(unit)) {
            std::string reason;
            std::istringstream lines(res.out + "\n" + res.err);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line != "Error!" && line.find("\x1b") == std::string::npos) reason = line;
            const std::string setting = Env(holvane::kUnitFolderSetting);
            r.Refused = "The service unit " + unit + " starts the store server of this installation and could not be "
                        "removed" + (reason.empty() ? std::string(".") : ": " + reason + ".") +
                        "\nRemove it as root with\n    sudo " +
                        (setting.empty() ? std::string() : ShellWord(std::string(holvane::kUnitFolderSetting) + "=" + setting) + " ") +
                        ShellWord(launcher) + " /U\nand start the uninstaller again." + nothing;
            return r;
        }
    }
    if (!StopServer(P, r.ServerStopped, why)) {
        r.Refused = why + nothing;
        return r;
    }

    // The listed files; the uninstaller that runs goes last, and the folders when empty.
    std::string self;
    if (!uninstallerPath.empty()) {
        const fs::path rel = fs::path(uninstallerPath).lexically_relative(P);
        if (!rel.empty() && *rel.begin() != "..") self = rel.string();
    }
    std::vector<std::string> left, folders;
    bool selfListed = false;
    for (const std::string& e : entries) {
        if (!EntryBelow(P, e)) {
            r.Failures.push_back("not removed, not a path in " + P + ": " + e);
            continue;
        }
        if (e.back() == '/') {
            folders.push_back(e);
        } else if (e == self) {
            selfListed = true;
        } else if (fs::is_directory(fs::symlink_status(P + e, ec))) {
            r.Failures.push_back("not removed, now a folder: " + P + e);
        } else if (!fs::remove(P + e, ec) && ec) {
            r.Failures.push_back("remove " + P + e + ": " + ec.message());
            left.push_back(e);
        } else {
            r.Deleted.push_back(e);
        }
        // What an installation that was ended half way was writing beside a listed file.
        if (e.back() != '/' && EntryBelow(P, e)) fs::remove(P + e + kNewSuffix, ec);
    }
    // Deepest first; a folder that still holds the user's files stays.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& f : folders)
        if (::rmdir((P + f).c_str()) != 0 && errno != ENOENT) left.push_back(f);

    // Entries that this installation wrote (an entry edited by the user stays).
    const std::string text = DesktopEntryText(P);
    for (const std::string& dir : {places.DesktopFolder, places.ProgramsFolder}) {
        if (dir.empty()) continue;
        for (int i = 1; i < 100; ++i) {
            const std::string file = DesktopEntryPath(zelk::WithTrailingSlash(dir), i);
            if (IsRegularFile(file) && ReadFile(file) == text) fs::remove(file, ec);
        }
    }

    // The uninstall key and the value that offers an update, when they name this installation
    // (another one's stay).
    const std::string reg = platform::registryFilePath();
    if (IsRegularFile(reg)) {
        platform::IniFile ini(reg);
        std::string uninstallString, path;
        bool changed = false;
        if (platform::readLocalMachineString(kKeyUninstall, "UninstallString", uninstallString) &&
            SamePath(uninstallString, P + kUninstallerName)) {
            ini.eraseSection(std::string("HKEY_LOCAL_MACHINE\\") + kKeyUninstall);
            changed = true;
        }
        if (platform::readLocalMachineString(kKeyLocal, "path", path) && SamePath(path, P)) {
            ini.deleteKey(std::string("HKEY_LOCAL_MACHINE") + kKeyLocal, "path");
            changed = true;
        }
        if (changed && !ini.save()) r.Failures.push_back("write " + reg);
    }

    if (!r.Failures.empty()) {
        // The list and the uninstaller stay for another try with what is left.
        if (selfListed) left.push_back(self);
        if (!WriteInstalledList(P, left, why)) r.Failures.push_back("write " + P + kInstalledListName + ": " + why);
        return r;
    }
    if (selfListed && ::unlink(uninstallerPath.c_str()) != 0 && errno != ENOENT)
        r.Failures.push_back("remove " + uninstallerPath + ": " + std::strerror(errno));
    fs::remove(P + kInstalledListName, ec);
    return r;
}

}  // namespace varkon::pelmora
