#include "pelmora/core/install.h"

#include <signal.h>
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

// Copies source to target through a new file beside the target that is renamed over it, so a
// running program can be replaced and a failed copy never leaves half a file.
bool CopyOver(const std::string& source, const std::string& target, std::string& why) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        why = "not found";
        return false;
    }
    const std::string temp = target + ".pelmora-new";
    fs::remove(temp, ec);
    if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec)) {
        why = ec.message();
        fs::remove(temp, ec);
        return false;
    }
    fs::permissions(temp, fs::status(source, ec).permissions(), ec);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        why = std::strerror(errno);
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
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

// Two paths name the same file: the same path once normalised, or the same file on disc.
bool SamePath(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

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
    const std::string path = programFolder + kInstalledListName, temp = path + ".pelmora-new";
    if (!WriteFile(temp, text) || ::rename(temp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        std::error_code ec;
        fs::remove(temp, ec);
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

bool StopServer(const std::string& programFolder, bool& stopped, std::string& why) {
    const std::string folder = zelk::WithTrailingSlash(programFolder) + kServerFolder;
    const std::string server = folder + zelk::kServerProgramName;
    const std::vector<int> pids = ProcessesOf(server);
    stopped = !pids.empty();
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
                          std::string& why) {
    serverStopped = false;
    const std::string P = zelk::WithTrailingSlash(programFolder);
    return AskUntilClosed(P, ask, why) && StopServer(P, serverStopped, why);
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

bool CheckFolders(std::string& programFolder, std::string& imageBox, const std::string& setupFolder,
                  std::string& message) {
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
        if (!programFolder.empty()) fs::create_directories(programFolder, ec);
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
        if (!imageBox.empty()) fs::create_directories(imageBox, ec);
        if (!IsFolder(imageBox)) {
            message = kMsgBadImageBox;
            return false;
        }
    }
    return true;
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

bool CheckServerSettings(const std::string& imageBoxAet, const std::string& moveAet, const std::string& port,
                         const std::string& qrAet, std::string& message) {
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
    const std::string folder = platform::cp1252ToUtf8(zelk::WithTrailingSlash(programFolder));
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
    // Programs running from files about to be replaced would go on with the old ones.
    std::string why;
    if (!ReleaseProgramFolder(P, ask, r.ServerStopped, why)) {
        r.Refused = std::string(kMsgInstallCancelled) + "\n" + why;
        return r;
    }
    auto step = [&] {
        ++r.Steps;
        if (stepFn) stepFn();
    };
    std::vector<std::string> copied, failedSources;
    // What this run wrote below P that belongs to the installation (the user's lists and the
    // server configuration are not listed: an uninstallation keeps them).
    std::vector<std::string> written;
    auto copy = [&](const std::string& from, const std::string& to, Source kind, bool listed = true) {
        const std::string source = S + from;
        if (!IsRegularFile(source)) {
            if (kind == Source::Optional) return;
            if (kind == Source::Tool && !FindOnPath(from, places.PathList).empty()) return;
            r.Failures.push_back("missing in the setup folder: " + from);
            failedSources.push_back(from);
            return;
        }
        std::string why;
        if (CopyOver(source, P + to, why)) {
            copied.push_back(from);
            if (listed) written.push_back(to);
        } else {
            r.Failures.push_back("copy " + from + " to " + P + to + ": " + why);
            failedSources.push_back(from);
        }
    };
    auto folder = [&](const std::string& path) {
        std::error_code ec;
        if (IsFolder(path)) return;
        fs::create_directory(path, ec);
        if (!IsFolder(path)) r.Failures.push_back("create folder " + path + (ec ? ": " + ec.message() : ""));
        else written.push_back(path.substr(P.size()));
    };

    // Folders.
    folder(P + kServerFolder);
    folder(P + "QueryResultCache/");
    step();
    folder(P + kServerFolder + "Database/");
    folder(P + "Converter/");
    step();

    // The copy table.
    for (const auto& row : CopyTable(c.Language)) {
        for (const CopyRow& e : row) copy(e.From, e.To, e.Kind);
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
        copy("dicom.txt", "dicom.txt", Source::Required, false);
        struct Value {
            const char* key;
            const char* name;
            std::string data;
        };
        const Value values[] = {
            {kKeyMendrel, "checkstate", "0\\"},   {kKeyCompress, "comp", "1"},
            {kKeyCompress, "jpeg", "ja"},         {kKeyCrypt, "anonym", "nein"},
            {kKeyCrypt, "crypt", "nein"},         {kKeyCrypt, "pw", ""},
            {kKeyLocal, "path", P},               {kKeyLocal, "qraet", c.QrAet},
            {kKeyLocal, "maet", c.MoveAet},       {kKeyLocal, "ibaet", c.ImageBoxAet},
            {kKeyLocal, "imagebox", c.ImageBox},  {kKeyViewer, "Localizer", "ja"},
            {kKeyViewer, "UseExtViewer", "no"},   {kKeyViewer, "ViewerDir", ""},
        };
        for (const Value& v : values)
            if (!platform::writeLocalMachineString(v.key, v.name, v.data))
                r.Failures.push_back(std::string("registry value ") + v.key + "\\" + v.name + " in " +
                                     platform::registryFilePath());

        zelk::ServerConfigRecord config;
        config.Comment = zelk::kInstallerComment;
        config.AET = c.ImageBoxAet;
        config.Port = c.Port;
        if (c.AutoFileManagement) config.MaxDaysLocal = c.Days;
        config.ImageBox = c.ImageBox;
        if (!zelk::WriteServerConfig(P + kServerFolder + zelk::kServerConfigName, config, &why))
            r.Failures.push_back("write " + P + kServerFolder + zelk::kServerConfigName + ": " + why);
    }

    // The list keeps what earlier runs wrote: an update may no longer write all of it.
    std::vector<std::string> listed = InstalledList(P);
    for (const std::string& w : written)
        if (std::find(listed.begin(), listed.end(), w) == listed.end()) listed.push_back(w);
    if (!WriteInstalledList(P, listed, why)) r.Failures.push_back("write " + P + kInstalledListName + ": " + why);

    // Setup files go only when every copy of them succeeded.
    for (const std::string& name : DeletionList()) {
        bool wasCopied = false, failed = false;
        for (const auto& n : copied) wasCopied = wasCopied || n == name;
        for (const auto& n : failedSources) failed = failed || n == name;
        if (!wasCopied || failed) continue;
        std::error_code ec;
        if (fs::remove(S + name, ec)) r.Deleted.push_back(name);
    }
    for (const std::string& name : languages) {
        bool failed = false;
        for (const auto& n : failedSources) failed = failed || n == name;
        std::error_code ec;
        if (!failed && fs::remove(S + name, ec)) r.Deleted.push_back(name);
    }
    if (!languages.empty()) ::rmdir((S + kLanguageFolder).c_str());
    for (const auto& n : copied) {
        bool failed = false;
        for (const auto& f : failedSources) failed = failed || f == n;
        bool listed = false;
        for (const auto& m : r.Copied) listed = listed || m == n;
        if (!failed && !listed) r.Copied.push_back(n);
    }

    // Desktop and menu entries; failures here do not stop the installation.
    if (fresh) {
        const std::string text = DesktopEntryText(P);
        for (const std::string& dir : {places.DesktopFolder, places.ProgramsFolder}) {
            if (dir.empty()) continue;
            std::error_code ec;
            fs::create_directories(dir, ec);
            const std::string file = zelk::WithTrailingSlash(dir) + kDesktopEntryName;
            if (WriteFile(file, text)) ::chmod(file.c_str(), 0755);
        }
    }
    return r;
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

    // Only what the installation wrote goes: without its list nothing is known to be ours.
    const std::vector<std::string> entries = InstalledList(P);
    if (entries.empty()) {
        r.Refused = "There is no list of the installed files (" + P + kInstalledListName +
                    "), so the files of the installation cannot be told from others in the folder." + nothing;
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
        auto res = platform::runProcess({launcher, "/U"}, std::chrono::seconds(30), "\n");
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
    }
    // Deepest first; a folder that still holds the user's files stays.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& f : folders)
        if (::rmdir((P + f).c_str()) != 0 && errno != ENOENT) left.push_back(f);

    // Entries that this installation wrote (an entry edited by the user stays).
    const std::string text = DesktopEntryText(P);
    for (const std::string& dir : {places.DesktopFolder, places.ProgramsFolder}) {
        if (dir.empty()) continue;
        const std::string file = zelk::WithTrailingSlash(dir) + kDesktopEntryName;
        if (IsRegularFile(file) && ReadFile(file) == text) fs::remove(file, ec);
    }

    // The uninstall key and the value that offers an update.
    const std::string reg = platform::registryFilePath();
    if (IsRegularFile(reg)) {
        platform::IniFile ini(reg);
        ini.eraseSection(std::string("HKEY_LOCAL_MACHINE\\") + kKeyUninstall);
        ini.deleteKey(std::string("HKEY_LOCAL_MACHINE") + kKeyLocal, "path");
        if (!ini.save()) r.Failures.push_back("write " + reg);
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
