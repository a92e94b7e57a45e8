#pragma once
// Holvane, the service launcher: installs and removes the systemd unit of the store server's
// service, and, started by systemd, starts the store server from ZelkServer.txt.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace varkon::holvane {

inline constexpr const char* kServiceName = "ZelkServer";
inline constexpr const char* kDisplayName = "Varkon DICOM Server";
inline constexpr const char* kUnitFileName = "ZelkServer.service";
inline constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";
// Environment setting that names the unit folder (tests point it at a temporary folder).
inline constexpr const char* kUnitFolderSetting = "VARKON_SYSTEMD_UNIT_DIR";
// The folders where the system's packages lay their units (":"-separated); a unit there of the
// service's name belongs to another program, and one in the unit folder would take its place.
// The environment setting names others (tests point it at a temporary folder).
inline constexpr const char* kSystemUnitFoldersSetting = "VARKON_SYSTEMD_SYSTEM_UNIT_DIRS";
inline constexpr const char* kDefaultSystemUnitFolders =
    "/usr/local/lib/systemd/system:/usr/lib/systemd/system:/lib/systemd/system";

enum class Colour { Normal, LightGreen, LightBlue, LightRed };

struct Console {
    std::ostream& out;
    bool ansi = false;                          // colours as ANSI sequences (a terminal)
    std::function<void()> waitForKey = [] {};   // after the usage text
};

// The account the service runs the store server as.
struct ServiceAccount {
    std::string User, Group;  // empty: not named in the unit
};

struct Setup {
    std::string ExePath;     // the program's own full path
    std::string UnitFolder;  // where the unit file goes
    // The system's own unit folders, where another program's unit of the same name may lie.
    std::vector<std::string> SystemUnitFolders;
    // Named by the install switches --user=NAME and --group=NAME; what is not named is the
    // owner (user and group) of the program's folder.
    ServiceAccount Account;
    bool StartedBySystemd = false;
    // Starts the store server; gives false when it could not be started.
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> Start;
};

// Two paths name one file: the same text once normalised, or the same file on disc.
bool SameProgram(const std::string& a, const std::string& b);

// The unit folder setting, else the system's folder.
std::string UnitFolderSetting();
// The system unit folders setting, else the system's package unit folders.
std::vector<std::string> SystemUnitFoldersSetting();
// True when the symbolic link `link` points at `target` (also when the target is gone).
bool LinkPointsAt(const std::string& link, const std::string& target);
// True when the environment is that of a systemd service (INVOCATION_ID of 32 hex digits).
bool StartedBySystemd();

// The owner and group of a folder, by name (by number when the system has none); empty names
// when the folder cannot be read.
ServiceAccount FolderOwner(const std::string& folder);

// The unit file's text for the program at exePath; autoStart adds nothing to the file (the
// start type is the wants link), it only names the start type in the description comment. The
// server runs as `account` with a umask that keeps its files that account's alone. Empty
// when the path cannot be written in a unit (a folder name with a quote or backslash and "=").
std::string UnitFileText(const std::string& exePath, bool autoStart, const ServiceAccount& account = {});

// The ExecStart= value that runs exePath: the path as systemd reads an executable (specifiers
// "%" doubled, "$" left alone, quoted when it holds blanks); a path with characters systemd
// refuses in an executable name (quotes, backslashes, control characters) is handed to
// /usr/bin/env as an argument, quoted and escaped as arguments are. Empty when not possible.
std::string ExecStartValue(const std::string& exePath);

// The program a unit file's ExecStart= runs, as a full path: the executable name read as systemd
// reads it, or, when that is env, the program env is handed after its options and settings.
// Empty when the unit has no ExecStart= line or the value cannot be read.
std::string UnitProgram(const std::string& unitText);

// The usage text, lines joined by CR LF, without a closing line end.
std::string UsageText(const std::string& exePath);

// The store server's program and arguments from folder + ZelkServer.txt (and setup.cfg);
// false when ZelkServer.txt is missing.
bool ServerCommand(const std::string& folder, std::string& program, std::vector<std::string>& args);

// The whole program: the exit code.
int ProcessCommandLine(const std::vector<std::string>& params, const Setup& setup, Console& console);

}  // namespace varkon::holvane
