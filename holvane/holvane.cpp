#include "holvane/holvane.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dorrit/common/zelk_config.h"
#include "platform/process.h"

namespace varkon::holvane {

namespace {

const char* Sequence(Colour c) {
    switch (c) {
        case Colour::LightGreen: return "\x1b[92m";
        case Colour::LightBlue: return "\x1b[94m";
        case Colour::LightRed: return "\x1b[91m";
        default: return "";
    }
}

// One line in a colour; the terminal's own foreground colour is put back right after it.
void Line(Console& con, const std::string& text, Colour colour = Colour::Normal) {
    if (con.ansi && colour != Colour::Normal) con.out << Sequence(colour) << text << "\x1b[39m\n";
    else con.out << text << "\n";
    con.out.flush();
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The system's text for the error, and the end of the program.
int FailWithLastError(Console& con, int error) {
    Line(con, "Error!", Colour::LightRed);
    Line(con, std::strerror(error));
    return 1;
}

// A path as one word of a unit file's command line: quoted when it holds blanks or quotes;
// "%" and "$" doubled so that systemd expands nothing in it.
std::string UnitWord(const std::string& path) {
    std::string s;
    bool quote = false;
    for (char c : path) {
        if (c == '%') s += "%%";
        else if (c == '$') s += "$$";
        else if (c == '\\' || c == '"') {
            s += '\\';
            s += c;
            quote = true;
        } else {
            if (std::isspace(static_cast<unsigned char>(c))) quote = true;
            s += c;
        }
    }
    return quote ? "\"" + s + "\"" : s;
}

std::string WantsLink(const std::string& folder) {
    return zelk::WithTrailingSlash(folder) + "multi-user.target.wants/" + kUnitFileName;
}

// After a change in the system's own unit folder the running manager reloads it.
void ReloadManager(const std::string& folder) {
    std::error_code ec;
    if (std::filesystem::equivalent(folder, kDefaultUnitFolder, ec) &&
        std::filesystem::exists("/run/systemd/system", ec))
        platform::runProcess({"systemctl", "daemon-reload"}, std::chrono::seconds(30));
}

int Install(const Setup& setup, Console& con, bool autoStart) {
    Line(con, std::string("Attempting to install ") + Quoted(kServiceName) +
                  (autoStart ? " as an autostart service" : " as a manual start service"),
         Colour::LightGreen);
    const std::string folder = zelk::WithTrailingSlash(setup.UnitFolder);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return FailWithLastError(con, errno);
    if (!S_ISDIR(st.st_mode)) return FailWithLastError(con, ENOTDIR);
    const std::string unit = folder + kUnitFileName;
    int fd = ::open(unit.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return FailWithLastError(con, errno);
    const std::string text = UnitFileText(setup.ExePath, autoStart);
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(unit.c_str());
        return FailWithLastError(con, writeError ? writeError : EIO);
    }
    if (autoStart) {
        const std::string link = WantsLink(folder);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ec);
        if (ec || ::symlink(unit.c_str(), link.c_str()) != 0) {
            const int e = ec ? ec.value() : errno;
            ::unlink(unit.c_str());
            return FailWithLastError(con, e);
        }
    }
    ReloadManager(folder);
    Line(con, Quoted(kServiceName) + " was successfully installed");
    return 0;
}

int Remove(const Setup& setup, Console& con) {
    Line(con, std::string("Attempting to uninstall ") + Quoted(kServiceName), Colour::LightBlue);
    const std::string folder = zelk::WithTrailingSlash(setup.UnitFolder);
    const std::string unit = folder + kUnitFileName;
    // A running service is left running; only its unit goes.
    if (::unlink(unit.c_str()) != 0) return FailWithLastError(con, errno);
    ::unlink(WantsLink(folder).c_str());
    ReloadManager(folder);
    Line(con, Quoted(kServiceName) + " was successfully uninstalled");
    return 0;
}

}  // namespace

std::string UnitFolderSetting() {
    const char* v = std::getenv(kUnitFolderSetting);
    return v && *v ? std::string(v) : std::string(kDefaultUnitFolder);
}

bool StartedBySystemd() {
    const char* id = std::getenv("INVOCATION_ID");
    if (!id || std::strlen(id) != 32) return false;
    for (const char* p = id; *p; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

std::string UnitFileText(const std::string& exePath, bool autoStart) {
    std::string t;
    t += std::string("# ") + kDisplayName + (autoStart ? ", started with the system" : ", started on demand") +
         ": the store server is started from ZelkServer.txt\n";
    t += "# beside the launcher, keeps running after the launcher ends and stops with the unit.\n";
    t += "[Unit]\n";
    t += std::string("Description=") + kDisplayName + "\n";
    t += "After=network.target\n\n";
    t += "[Service]\n";
    t += "Type=oneshot\n";
    t += "RemainAfterExit=yes\n";
    t += "ExecStart=" + UnitWord(exePath) + "\n";
    t += "KillMode=control-group\n\n";
    t += "[Install]\n";
    t += "WantedBy=multi-user.target\n";
    return t;
}

std::string UsageText(const std::string& exePath) {
    const std::string crlf = "\r\n";
    const std::string name = Quoted(kServiceName);
    return "Syntax : " + exePath + " [/command+parameter]" + crlf + "Commands are single characters:" + crlf +
           "I\tInstalls " + name + " as a service" + crlf + "\tParameter:" + crlf +
           "\t\tA = Auto start, M = Manual start" + crlf + "U\tUninstalls " + name + crlf + crlf +
           "Press any key to continue.";
}

bool ServerCommand(const std::string& folderIn, std::string& program, std::vector<std::string>& args) {
    const std::string folder = zelk::WithTrailingSlash(folderIn);
    const std::string config = zelk::FindInFolder(folder, zelk::kServerConfigName);
    if (config.empty()) return false;
    auto lines = zelk::ReadTextLines(config);
    if (!lines) return false;
    const zelk::ServerStartConfig c = zelk::ParseServerStartConfig(*lines);
    args = zelk::ServerArguments(c, zelk::FindInFolder(folder, zelk::kSetupConfigName));
    program = folder + zelk::kServerProgramName;
    return true;
}

int ProcessCommandLine(const std::vector<std::string>& params, const Setup& setup, Console& console) {
    if (params.empty() || params[0].empty() || params[0][0] != '/') {
        // The service: only systemd starts it; run any other way it ends without a word.
        if (!setup.StartedBySystemd) return 0;
        std::string program;
        std::vector<std::string> args;
        const std::string folder = std::filesystem::path(setup.ExePath).parent_path().string();
        if (ServerCommand(folder, program, args) && setup.Start) setup.Start(program, args);
        return 0;
    }
    const std::string& p = params[0];
    Line(console, std::string(kServiceName) + " - service launcher of the " + kDisplayName, Colour::LightGreen);
    Line(console, "", Colour::LightGreen);
    const char c = p.size() > 1 ? p[1] : '\0';
    if (c == 'I' || c == 'i') {
        const bool autoStart = p.size() > 2 && (p[2] == 'A' || p[2] == 'a');
        return Install(setup, console, autoStart);
    }
    if (c == 'U' || c == 'u') return Remove(setup, console);
    console.out << UsageText(setup.ExePath);
    console.out.flush();
    console.waitForKey();
    return 0;
}

}  // namespace varkon::holvane
