/*
 * Installs and removes the systemd unit of a service launcher and, when the launcher is run as the
 * service, works out and starts the server's command line. ProcessCommandLine chooses between
 * these paths from the first parameter and returns the exit code. Installing builds the unit's
 * text from the launcher's path and an account; removing reads that text back to learn which
 * program the unit starts. ExecStartValue and UnitProgram therefore have to stay inverses of each
 * other: a change to the quoting or escaping in one needs its match in the other, or the launcher
 * no longer recognises its own unit. What is installed is known only from the unit and its enable
 * link on disk, which are looked at anew on each run.
 */
#include "holvane/holvane.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
    // Flushed line by line, so the text is out before a slower step such as the manager's reload.
    con.out.flush();
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The system's text for the error, and the end of the program.
int FailWithLastError(Console& con, int error) {
    // The error number comes in as a value because the printing here may itself change errno.
    Line(con, "Error!", Colour::LightRed);
    Line(con, std::strerror(error));
    return 1;
}

// A user or group name as User= and Group= take it.
bool UsableAccountName(const std::string& n) {
    // The name becomes part of a unit line, so blanks, line ends and "%" must not get through. A
    // purely numeric id such as "1000", which FolderOwner can return, passes.
    if (n.empty() || n.size() > 32 || n[0] == '-') return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

// A small text file's bytes (a unit); empty when it cannot be read.
std::string ReadText(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    // Reading stops once 1 MiB is held, so a longer file comes back cut short, without an error.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20);) text.append(buf, size_t(n));
    ::close(fd);
    return text;
}

// " (" + what a link points at + ")", or nothing when it is no link.
std::string LinkTargetText(const std::string& link) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(link, ec).string();
    return ec ? std::string() : " (" + target + ")";
}

std::string WantsLink(const std::string& folder) {
    // The folder name has to match the WantedBy= target that UnitFileText writes, since a link in
    // that folder is what makes the target pull the unit in at start.
    return zelk::WithTrailingSlash(folder) + "multi-user.target.wants/" + kUnitFileName;
}

// After a change in the system's own unit folder the running manager reloads it.
void ReloadManager(const std::string& folder) {
    std::error_code ec;
    // With a test or staging folder, or on a system not booted with systemd, there is nothing to
    // reload. A failed comparison counts as a different folder. The outcome of the reload is not
    // looked at, so it cannot turn a finished install or removal into a failure.
    if (std::filesystem::equivalent(folder, kDefaultUnitFolder, ec) &&
        std::filesystem::exists("/run/systemd/system", ec))
        platform::runProcess({"systemctl", "daemon-reload"}, std::chrono::seconds(30));
}

// All conflicts are looked for before anything is created. From the creation of the unit on, each
// failing step removes the unit again, so a failed install does not leave a unit behind that would
// block the next attempt.
int Install(const Setup& setup, Console& con, bool autoStart) {
    Line(con, std::string("Attempting to install ") + Quoted(kServiceName) +
                  (autoStart ? " as an autostart service" : " as a manual start service"),
         Colour::LightGreen);
    const std::string folder = zelk::WithTrailingSlash(setup.UnitFolder);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return FailWithLastError(con, errno);
    if (!S_ISDIR(st.st_mode)) return FailWithLastError(con, ENOTDIR);
    const std::string unit = folder + kUnitFileName;
    // A unit of another program that the system's packages laid down would be hidden by this
    // one; an enable link of that name that is not this unit's is another program's too.
    for (const std::string& system : setup.SystemUnitFolders) {
        const std::string other = zelk::WithTrailingSlash(system) + kUnitFileName;
        struct stat ost {};
        // lstat also sees a link whose target is gone, which still occupies the name. The folder
        // being installed into may itself be in the list; its unit is passed over here and left to
        // the exclusive open below.
        if (system.empty() || ::lstat(other.c_str(), &ost) != 0 || SameProgram(other, unit)) continue;
        // A unit that already starts this launcher is no conflict. One whose program cannot be
        // made out gives an empty name, which never matches, so it counts as another program's.
        if (SameProgram(UnitProgram(ReadText(other)), setup.ExePath)) continue;
        Line(con, "Error!", Colour::LightRed);
        Line(con, "The unit " + other + " of another program has the name " + kUnitFileName + "; a unit of that name in " +
                      folder + " would take its place. Nothing was installed.");
        return 1;
    }
    const std::string link = WantsLink(folder);
    struct stat lst {};
    // Only an autostart install needs the link's place; a manual one does not look at it.
    if (autoStart && ::lstat(link.c_str(), &lst) == 0 && !LinkPointsAt(link, unit)) {
        Line(con, "Error!", Colour::LightRed);
        Line(con, "The link " + link + " enables another unit" + LinkTargetText(link) +
                      "; it was left in place. Nothing was installed.");
        return 1;
    }
    // O_EXCL makes an existing unit of this name fail with EEXIST instead of being overwritten, so
    // a reinstall has to remove the old unit first.
    int fd = ::open(unit.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return FailWithLastError(con, errno);
    // User and group are replaced independently: naming only a user keeps the group of the program
    // folder.
    ServiceAccount account = FolderOwner(std::filesystem::path(setup.ExePath).parent_path().string());
    if (!setup.Account.User.empty()) account.User = setup.Account.User;
    if (!setup.Account.Group.empty()) account.Group = setup.Account.Group;
    // The text is empty when the path cannot be expressed in ExecStart=. The account names are
    // checked before the text is written, as UnitFileText inserts them unchanged.
    const std::string text = UnitFileText(setup.ExePath, autoStart, account);
    if (text.empty() || (!account.User.empty() && !UsableAccountName(account.User)) ||
        (!account.Group.empty() && !UsableAccountName(account.Group))) {
        ::close(fd);
        ::unlink(unit.c_str());
        return FailWithLastError(con, EINVAL);
    }
    // A short write counts as a failure too, because half a unit must not stay.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // Kept at once, since close and unlink may change errno.
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(unit.c_str());
        return FailWithLastError(con, writeError ? writeError : EIO);
    }
    // The link is made last, so it never enables a unit that is not completely written.
    if (autoStart) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ec);
        // A link left by an earlier unit of this name here points at this one again.
        if (!ec && ::lstat(link.c_str(), &lst) == 0) ::unlink(link.c_str());
        if (ec || ::symlink(unit.c_str(), link.c_str()) != 0) {
            // Taken before the unlink below, which may change errno.
            const int e = ec ? ec.value() : errno;
            ::unlink(unit.c_str());
            return FailWithLastError(con, e);
        }
    }
    ReloadManager(folder);
    Line(con, Quoted(kServiceName) + " was successfully installed");
    return 0;
}

// A missing unit passes the ownership check unexamined and is then reported by the failing unlink,
// with the system's text for it.
int Remove(const Setup& setup, Console& con) {
    Line(con, std::string("Attempting to uninstall ") + Quoted(kServiceName), Colour::LightBlue);
    const std::string folder = zelk::WithTrailingSlash(setup.UnitFolder);
    const std::string unit = folder + kUnitFileName;
    // A unit of that name that starts another program (another installation's launcher, or
    // another program altogether) is not this launcher's to remove.
    struct stat ust {};
    if (::lstat(unit.c_str(), &ust) == 0) {
        const std::string program = UnitProgram(ReadText(unit));
        // An unreadable unit, or one without a recognisable program, gives an empty name and is
        // left in place as well.
        if (!SameProgram(program, setup.ExePath)) {
            Line(con, "Error!", Colour::LightRed);
            Line(con, "The unit " + unit + " starts " + (program.empty() ? std::string("another program") : program) +
                          ", not " + setup.ExePath + "; it was left in place.");
            return 1;
        }
    }
    // A running service is left running; only its unit goes, with the enable link that points
    // at it (a link of that name to another unit is another program's).
    const std::string link = WantsLink(folder);
    struct stat lst {};
    const bool hasLink = ::lstat(link.c_str(), &lst) == 0;
    // Decided while the unit still exists: the comparison by file identity in LinkPointsAt needs
    // the target to be there.
    const bool ownLink = hasLink && LinkPointsAt(link, unit);
    // The unit goes first; if that fails, the link is untouched and the service stays enabled as
    // it was.
    if (::unlink(unit.c_str()) != 0) return FailWithLastError(con, errno);
    if (ownLink) ::unlink(link.c_str());
    ReloadManager(folder);
    if (hasLink && !ownLink)
        Line(con, "The link " + link + " enables another unit" + LinkTargetText(link) + "; it was left in place.");
    Line(con, Quoted(kServiceName) + " was successfully uninstalled");
    return 0;
}

}  // namespace

// Compares by spelling first, so "/opt/a/../b/x" equals "/opt/b/x" even when neither exists, then
// by file identity, which sees through links. An empty name equals nothing, not even another empty
// one, and a failed lookup counts as different.
bool SameProgram(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal()) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// A variable that is set but empty counts as unset.
std::string UnitFolderSetting() {
    const char* v = std::getenv(kUnitFolderSetting);
    return v && *v ? std::string(v) : std::string(kDefaultUnitFolder);
}

std::vector<std::string> SystemUnitFoldersSetting() {
    const char* v = std::getenv(kSystemUnitFoldersSetting);
    const std::string list = v && *v ? std::string(v) : std::string(kDefaultSystemUnitFolders);
    std::vector<std::string> out;
    // Splits at colons and drops empty parts: "/a::/b" gives "/a" and "/b".
    for (size_t from = 0; from <= list.size();) {
        size_t to = list.find(':', from);
        if (to == std::string::npos) to = list.size();
        if (to > from) out.push_back(list.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

// The stored target is compared as text first, so a link whose unit is already gone is still
// recognised. Anything that is not a symbolic link, or cannot be read, gives false.
bool LinkPointsAt(const std::string& link, const std::string& target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) return false;
    fs::path to = fs::read_symlink(link, ec);
    if (ec) return false;
    // A relative target counts from the link's own folder: "../x.service" in
    // "/u/multi-user.target.wants" becomes "/u/x.service" once normalised.
    if (to.is_relative()) to = fs::path(link).parent_path() / to;
    if (to.lexically_normal() == fs::path(target).lexically_normal()) return true;
    return fs::equivalent(link, target, ec);
}

bool StartedBySystemd() {
    // systemd gives each run of a unit an id of 128 bits, written as 32 hexadecimal digits.
    const char* id = std::getenv("INVOCATION_ID");
    if (!id || std::strlen(id) != 32) return false;
    for (const char* p = id; *p; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// An id without a name in the account database is returned as its number, which User= and Group=
// also accept. If the folder cannot be examined both fields stay empty, and UnitFileText then
// leaves the two lines out.
ServiceAccount FolderOwner(const std::string& folder) {
    ServiceAccount a;
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return a;
    if (const passwd* pw = ::getpwuid(st.st_uid)) a.User = pw->pw_name;
    else a.User = std::to_string(st.st_uid);
    if (const group* gr = ::getgrgid(st.st_gid)) a.Group = gr->gr_name;
    else a.Group = std::to_string(st.st_gid);
    return a;
}

namespace {

// Well-formed UTF-8 (systemd refuses a unit line that is not).
bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the sequence length: 0xC3 >> 5 is 6, so two bytes;
        // 0xE2 >> 4 is 14, so three. A continuation byte in first place, such as 0x80, gives 0 and
        // is refused. 0xC0 and 0xC1 could only begin overlong forms of ASCII.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

// Ordinary paths are written directly, in quotes if they hold a blank. Paths with quotes,
// backslashes, control characters or invalid UTF-8 are passed through env as an escaped argument.
// The result is empty when neither form can carry the path, which makes Install give up with
// EINVAL.
std::string ExecStartValue(const std::string& exePath) {
    // A name that is not UTF-8 goes escaped, byte by byte, as an argument of env.
    bool refused = !ValidUtf8(exePath), blank = false;
    for (char c : exePath) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\'' || c == '\\' || u < 32 || u == 127) refused = true;
        if (c == ' ' || c == '\t') blank = true;
    }
    if (!refused) {
        // The executable name: specifiers are expanded in it, variables are not.
        std::string s;
        for (char c : exePath) {
            // A single "%" would begin a specifier, so "/opt/50%" is written "/opt/50%%".
            if (c == '%') s += "%%";
            else s += c;
        }
        return blank ? "\"" + s + "\"" : s;
    }
    // env would take a word with "=" for a variable setting.
    if (exePath.find('=') != std::string::npos) return {};
    std::string s;
    for (char c : exePath) {
        const auto u = static_cast<unsigned char>(c);
        // As an argument, the path undergoes variable expansion as well, so here "$" is doubled
        // too.
        if (c == '%') s += "%%";
        else if (c == '$') s += "$$";
        else if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (u < 32 || u >= 127) {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            // High and low half of the byte: 0xE9 gives 'e' (14) and '9' (9), written "\xe9".
            s += hex[u >> 4];
            s += hex[u & 15];
        } else {
            s += c;
        }
    }
    return "/usr/bin/env \"" + s + "\"";
}

namespace {

// The words of an ExecStart= value as systemd splits them: blanks separate, double or single
// quotes group, C escapes inside quotes, "%%" is one "%". False on a word that does not end.
bool ExecWords(const std::string& value, std::vector<std::string>& words) {
    // Escapes are decoded in unquoted words too. A closing quote ends the word at once, and an
    // empty pair of quotes still yields an empty word.
    size_t i = 0;
    const size_t n = value.size();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (true) {
        while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
        if (i >= n) return true;
        std::string w;
        char quote = 0;
        if (value[i] == '"' || value[i] == '\'') quote = value[i++];
        // An unquoted word may end with the text; a quoted one is complete only after its closing
        // quote.
        bool closed = quote == 0;
        while (i < n) {
            const char c = value[i];
            if (quote && c == quote) {
                ++i;
                closed = true;
                break;
            }
            if (!quote && (c == ' ' || c == '\t')) break;
            if (c == '%' && i + 1 < n && value[i + 1] == '%') {
                w += '%';
                i += 2;
            } else if (c == '\\' && i + 1 < n) {
                const char e = value[i + 1];
                // Both digits must be present and valid: "\xe9" becomes 14 * 16 + 9 = 233.
                if (e == 'x' && i + 3 < n && hex(value[i + 2]) >= 0 && hex(value[i + 3]) >= 0) {
                    w += char(hex(value[i + 2]) * 16 + hex(value[i + 3]));
                    i += 4;
                    continue;
                }
                w += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                i += 2;
            } else {
                w += c;
                ++i;
            }
        }
        if (!closed) return false;
        words.push_back(w);
    }
}

}  // namespace

// Returns the absolute path of the program a unit starts, looking through an env wrapper. An empty
// result means that none could be determined, and callers treat such a unit as not theirs.
std::string UnitProgram(const std::string& unitText) {
    std::string value;
    size_t from = 0;
    while (from < unitText.size()) {
        size_t to = unitText.find('\n', from);
        if (to == std::string::npos) to = unitText.size();
        std::string line = unitText.substr(from, to - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The last such line wins, so an empty one at the end leaves no program.
        if (line.rfind("ExecStart=", 0) == 0) value = line.substr(10);
        from = to + 1;
    }
    // The prefixes that change how the command runs, not which program it is.
    size_t skip = 0;
    while (skip < value.size() && std::strchr("@-:+!", value[skip])) ++skip;
    std::vector<std::string> words;
    if (!ExecWords(value.substr(skip), words) || words.empty()) return {};
    size_t i = 0;
    if (std::filesystem::path(words[0]).filename() == "env") {
        for (i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            // These options take the next word as their value. In "env -u LANG A=1 /opt/x" the
            // loop skips "-u" with "LANG", then the setting "A=1", and stops at "/opt/x".
            if (w == "-u" || w == "-C" || w == "--unset" || w == "--chdir") ++i;
            else if (w == "--") {
                ++i;
                break;
            } else if (w.empty() || (w[0] != '-' && w.find('=') == std::string::npos)) break;
        }
        if (i >= words.size()) return {};
    }
    // Variables are expanded in arguments, so there a "$" is written doubled.
    std::string program;
    for (size_t k = 0; k < words[i].size(); ++k) {
        program += words[i][k];
        // Only for arguments, where i is above 0: the executable name itself is written with a
        // single "$", so a doubled one there is really part of the name.
        if (i > 0 && words[i][k] == '$' && k + 1 < words[i].size() && words[i][k + 1] == '$') ++k;
    }
    return program.empty() || program[0] != '/' ? std::string() : program;
}

// autoStart changes only the wording of the first line; what starts the unit with the system is
// the enable link that Install makes.
std::string UnitFileText(const std::string& exePath, bool autoStart, const ServiceAccount& account) {
    const std::string exec = ExecStartValue(exePath);
    if (exec.empty()) return {};
    std::string t;
    t += std::string("# ") + kDisplayName + (autoStart ? ", started with the system" : ", started on demand") +
         ": the store server is started from ZelkServer.txt\n";
    t += "# beside the launcher, keeps running after the launcher ends and stops with the unit.\n";
    t += "# It runs as the owner of the program folder; the images, the index and the logs it\n";
    t += "# writes are that account's alone.\n";
    t += "[Unit]\n";
    t += std::string("Description=") + kDisplayName + "\n";
    t += "After=network.target\n\n";
    t += "[Service]\n";
    // The launcher ends as soon as the server runs. Oneshot with RemainAfterExit keeps the unit
    // active after that, and KillMode=control-group lets a stop of the unit reach the server left
    // behind in its control group.
    t += "Type=oneshot\n";
    t += "RemainAfterExit=yes\n";
    if (!account.User.empty()) t += "User=" + account.User + "\n";
    if (!account.Group.empty()) t += "Group=" + account.Group + "\n";
    // Takes all rights from group and others: a file created with mode 0666 ends up as 0600.
    t += "UMask=0077\n";
    t += "ExecStart=" + exec + "\n";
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

// False when the server's configuration file is missing or cannot be read; program and args are
// then untouched. Whether the server program exists is not checked here.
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
    // Without a first parameter that begins with "/", this is a service run. It returns 0 even
    // when the server's command could not be built.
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
    // Only the characters right after the slash count: "/IA" installs with autostart, while "/I"
    // and "/IM" install for manual start.
    const char c = p.size() > 1 ? p[1] : '\0';
    if (c == 'I' || c == 'i') {
        const bool autoStart = p.size() > 2 && (p[2] == 'A' || p[2] == 'a');
        // The account may be named after the switch; otherwise the program folder's owner.
        Setup s = setup;
        // A repeated switch overrides the earlier one and unknown words are ignored. An empty
        // value, as in "--user=", leaves the folder owner in force, since Install takes over only
        // names that are not empty.
        for (size_t i = 1; i < params.size(); ++i) {
            const std::string& a = params[i];
            if (a.rfind("--user=", 0) == 0) s.Account.User = a.substr(7);
            else if (a.rfind("--group=", 0) == 0) s.Account.Group = a.substr(8);
        }
        return Install(s, console, autoStart);
    }
    if (c == 'U' || c == 'u') return Remove(setup, console);
    console.out << UsageText(setup.ExePath);
    // The prompt does not end in a line break, so it has to be pushed out before the wait for a
    // key.
    console.out.flush();
    console.waitForKey();
    return 0;
}

}  // namespace varkon::holvane
