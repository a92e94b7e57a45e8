#pragma once
// The store server's configuration file ZelkServer.txt and the folders of the server programs,
// as the launcher, the registration library and the service launcher read them. No Qt here.
#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <sys/types.h>
#include <string_view>
#include <vector>

namespace varkon::zelk {

inline constexpr const char* kServerConfigName = "ZelkServer.txt";
inline constexpr const char* kServerIniName = "Server.ini";
inline constexpr const char* kServerProgramName = "ZelkServer";
inline constexpr const char* kRegisterProgramName = "ZelkRegister";
inline constexpr const char* kSetupConfigName = "Setup.cfg";

// The folder of the running executable (/proc/self/exe), with a trailing "/".
std::string ExecutableFolder();
// The full path of the running executable.
std::string ExecutablePath();

// Adds a trailing "/" to a folder that has none (an empty text stays empty).
std::string WithTrailingSlash(std::string folder);

// The value of a "key = value" line: the text that begins `skip` characters after the line's
// first "=" (2 for the lines the programs write, key, blank, "=", blank, value; 1 for
// "parameter" lines). nullopt when the line has no "=".
std::optional<std::string> ConfigValue(std::string_view line, size_t skip);

// The lines of a text file (CR, LF and CR LF end a line); nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadTextLines(const std::string& path);

// Finds `name` in `folder` without regard to case (the exact spelling first); empty when
// there is no such file.
std::string FindInFolder(const std::string& folder, std::string_view name);

// The settings that the workstation's first run and the installer put into ZelkServer.txt.
struct ServerConfigRecord {
    std::string Comment;                 // the first line, e.g. kFirstRunComment or kInstallerComment
    std::string AET;                     // the store server's AE title
    std::string Port;                    // its TCP port, as text
    std::optional<int> MaxDaysLocal;     // age limit of local studies in days; no line when absent
    std::string ImageBox;                // image box folder; a trailing "/" is added when missing
};

// The first-run comment and the installer's comment (8-bit: "\xF6" is the o-umlaut).
inline constexpr const char* kFirstRunComment = "#Server Settings";
inline constexpr const char* kInstallerComment =
    "#Hier k\xF6nnen weitere Optionen des ZelkServer (siehe StoreSCP doc der DCMTK) gesetzt werden";

// The file's text: the comment, an empty line, "-aet = ", "Port = ", "FIFOMax = 0",
// "FIFOMin = 0", "RegNewOnView", optionally "MaxDaysLocal = " + days, "-od = " + folder and
// "+x=    # unkomprimiert", every line ended by CR LF.
std::string ServerConfigText(const ServerConfigRecord& record);

// Writes ServerConfigText(record) to `path`, replacing any file there. False, with a reason in
// `error` when given, when the file cannot be written completely.
bool WriteServerConfig(const std::string& path, const ServerConfigRecord& record, std::string* error = nullptr);

// Splits an option text at blanks; a part in double quotes is one argument without its quotes.
std::vector<std::string> SplitOptionText(std::string_view text);

// What the service launcher takes from ZelkServer.txt: the AE title, port, image box folder,
// the transfer-syntax option and the extra options, each line tested for every key at its
// very start (case matters); the last "-aet", "Port", "-od" and syntax line win, "parameter"
// and "-dhl" lines add up.
struct ServerStartConfig {
    std::string AET;
    std::string Port;
    std::string Folder;
    std::vector<std::string> TsOption;  // "+x=", "+xs", "+xr", or -xf FILE default
    std::vector<std::string> Extra;
};
ServerStartConfig ParseServerStartConfig(const std::vector<std::string>& lines);

// The store server's argument vector: the extra options, the syntax option, -dw, -od folder,
// -aet title and the port. `setupCfg` (when not empty) replaces the syntax option by the
// configuration-file option naming it with the profile "default".
std::vector<std::string> ServerArguments(const ServerStartConfig& config, const std::string& setupCfg);

// What the workstation takes from ZelkServer.txt. Each line is tested for every key at its very
// start (case matters); the last "-aet", "Port", "-od", "-db" and syntax line win. "parameter"
// values (from the first character after "=") are appended to the options, each followed by a
// blank; a "-dhl" line makes the options "-dhl " again, dropping what came before it. The
// syntax option is the key text itself ("+x=", "+xs", "+xr", "+xi"), never the line's value.
struct WorkstationServerConfig {
    std::string StoreAET;
    std::string StorePort;
    std::string ImageBoxFolder;
    std::string DatabaseFolder;
    std::string ServerOptions;
    std::string ServerSyntaxOption;
};
// `setupCfg`: the full path of Setup.cfg when it exists (empty otherwise); it replaces the
// syntax option by the configuration-file option naming it with the profile "default".
WorkstationServerConfig ParseWorkstationServerConfig(const std::vector<std::string>& lines,
                                                     const std::string& setupCfg);
// The syntax option text that names Setup.cfg: ` -xf "<path>" "default"`.
std::string SetupCfgSyntaxOption(const std::string& setupCfg);

// Reads only "-aet", "Port" and "-od" into the three texts, leaving a text untouched when its
// line is missing. False (nothing changed) when the file cannot be read.
bool ReadServerIniValues(const std::string& path, std::string& aet, std::string& port, std::string& imageBox);

// The store server's arguments as the workstation starts it: the options and the syntax option
// split at blanks (quoted parts whole), then -dw, -od and the image box without its trailing
// "/", -aet and the title, and the port.
std::vector<std::string> WorkstationServerArguments(const std::string& serverOptions,
                                                    const std::string& syntaxOption,
                                                    const std::string& imageBoxFolder, const std::string& aet,
                                                    const std::string& port);

// The server holds an exclusive flock on this file in its folder while it runs, so that a
// server started under another account (the service launcher's) is seen as running. The file is
// made 0600 and carries the holder's process id: a lock counts only when its holder is this
// folder's ZelkServer, so another account cannot make a server look running.
inline constexpr const char* kServerLockName = "ZelkServer.lock";
// Takes the lock and writes this process's id into the file; the descriptor, or -1 when this
// folder's server holds it already or the file cannot be made. A lock held by anything else
// (an older file others could open) is left behind with its file: a new file takes its place.
// The descriptor is not inherited by children.
int HoldServerLock(const std::string& serverFolder);
// True when this folder's ZelkServer holds the server's lock; its process id in `holder`.
bool ServerLockHeld(const std::string& serverFolder, int* holder = nullptr);
// The first argument of the store server's program that makes it the server's association
// worker, whose processes serve the associations the server accepts: none of them is a server.
inline constexpr const char* kStoreWorkerOption = "--store-worker";

// Whether process `pid` runs the program `program` (a full path): its executable, or, where
// that cannot be read (another account's process), its name and the program file's owner. The
// store server's association worker and the processes it forks (which may outlive a killed
// server, finishing their association) do not count as running it.
bool ProcessRunsProgram(int pid, const std::string& program);

// The running server's filing can be paused through a local socket in its folder: it keeps its
// port and answers senders, what it receives stays in the image box root, and nothing is filed
// into the index until the pause ends; then what came meanwhile is filed. A pause lasts no longer
// than the connection that asked for it, so a workstation that ends (or is killed) cannot leave
// the server paused. Only the server's own account can connect (the socket has no bits for
// others, and the server checks the peer's account).
inline constexpr const char* kServerControlName = "ZelkServer.ctl";
// The server side: a listening socket (non-blocking, not inherited), after removing a socket an
// earlier run left; -1 with the reason.
int ListenServerControl(const std::string& serverFolder, std::string* error);
enum class PauseAnswer {
    Paused,     // `connection` holds the pause until ResumeServerFiling or its close
    NoControl,  // nothing listens: no server, or one that cannot pause (an older version)
    Refused,    // the server would not take the request (another account's server)
    Failed      // no answer in time, or the connection broke
};
PauseAnswer PauseServerFiling(const std::string& serverFolder, int* connection, std::string* why,
                              int timeoutMs = 30000);
// Ends the pause and closes the connection; false (with the reason) when the server did not say
// that it files again (it does all the same once the connection is closed).
bool ResumeServerFiling(int connection, std::string* why = nullptr, int timeoutMs = 10000);

// The store port's listening socket, handed over the control socket to a workstation that asks
// (the peer is the server's own account, as for a pause): every workstation of the folder holds
// the port with it, so that a server killed outright never leaves the port free while one runs.
inline constexpr const char* kHoldPortCommand = "HOLD";
inline constexpr const char* kHoldPortAnswer = "PORT";
// The workstation's side: the server's listening socket (close-on-exec), when it is one on
// `port`; -1 with the reason.
int TakeServerPort(const std::string& serverFolder, const std::string& port, std::string* why = nullptr,
                   int timeoutMs = 5000);
// Sends `bytes` over a local socket with `fd` attached (SCM_RIGHTS); false unless all went.
bool SendWithDescriptor(int socket, std::string_view bytes, int fd, int flags = 0);
// The server's side: sends kHoldPortAnswer with `listener` attached; false when it could not.
bool HandOverPort(int connection, int listener);
// Whether `fd` is a TCP socket listening on `port`.
bool ListensOnPort(int fd, const std::string& port);

// The store server's output (its own lines and storescp's) in its folder, kept below a bounded
// size: when it grows past the limit it becomes the ".1" file (replacing the one before).
inline constexpr const char* kServerOutputName = "ZelkServer.log";
// How the server's note on an option it leaves out begins: a line of every start, never the
// reason the server ended.
inline constexpr const char* kDroppedOptionNote = "ZelkServer: option left out: ";
inline constexpr long kServerOutputLimit = 1L << 20;
// The store server's last line when it cannot watch its image box for the objects storescp
// completes (no inotify instance or watch left for the account, say): it does not run then, as
// nothing it received could be filed. The line names the box, the system's cause and its errno.
inline constexpr const char* kCannotWatchNote = "ZelkServer: cannot watch the image box ";
std::string CannotWatchLine(const std::string& imageBox, int error);
struct WatchFailure {
    std::string ImageBox;
    std::string Cause;  // the system's text of the error
    int Errno = 0;
};
// That line read back; nullopt for any other line.
std::optional<WatchFailure> ParseCannotWatchLine(std::string_view line);

// The last line the server wrote to its output after byte `from` of it (without its time
// stamp); empty when there is none. A file that became shorter is read from its start.
std::string LastServerOutputLine(const std::string& serverFolder, long from);
// The size of the server's output now (0 when there is none).
long ServerOutputSize(const std::string& serverFolder);

// Received objects the running server could not file yet (their index lines could not be
// written: a full or failing index disc), as the server records them in its folder for the
// workstation's light: how many, and the last reason. Written whenever that changes, removed
// when none waits.
inline constexpr const char* kWaitingRecordName = "ZelkServer.wait";
struct WaitingObjects {
    size_t Count = 0;
    std::string Reason;
    // While the filing is paused: when the pause began (seconds since 1970), and Count holds
    // what arrived meanwhile too. 0: no pause.
    long long PausedSince = 0;
};
// How long a pause of the filing lasts unless its holder asks for it again.
inline constexpr std::chrono::seconds kServerPauseLease{60};
// Asks again for the pause `connection` holds (PauseServerFiling), so that it lasts another
// lease; false when the connection broke. The answer is read by ResumeServerFiling.
bool RenewServerPause(int connection);
bool WriteWaitingObjects(const std::string& serverFolder, const WaitingObjects& w);
// None when the record is missing or unreadable.
WaitingObjects ReadWaitingObjects(const std::string& serverFolder);

// Received objects the store answered but registration will never file (an image data set
// without pixel data): they stay in the image box (or its refused folder), and this list in the
// database folder names each one, by its full path, one per line and never twice, so that the
// regenerator or a person can act on them. Several hosts may add at once.
inline constexpr const char* kUnfiledListName = "Unfiled.lst";
// What one host has read of the list, so that each look reads only what was added since (the
// whole list again only when it was replaced or shortened): a store that keeps such objects for
// months lists tens of thousands.
struct UnfiledListState {
    std::string Path;           // the list these entries are of
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t End = 0;              // read up to here (always after a line's end)
    std::string Tail;           // a last line without its end (cut by a full disc)
    std::unordered_set<std::string> Files;
    std::vector<std::string> Added;  // entries read since the caller last took them
    bool Restarted = false;          // the list was read anew: entries taken earlier may be gone
};
// Brings `state` up to date with the list on disc; false when there is no list to read.
bool RefreshUnfiledList(const std::string& databaseFolder, UnfiledListState& state);
// True when `file` was added now; false when it was already listed or the list cannot be
// written (`error` says why then). With `state`, only what others added since it was brought up
// to date is read, and `file` joins its entries (not its `Added`).
bool AddUnfiledObject(const std::string& databaseFolder, const std::string& file, std::string* error = nullptr,
                      UnfiledListState* state = nullptr);
// The listed files, oldest first (none when the list is missing).
std::vector<std::string> ReadUnfiledObjects(const std::string& databaseFolder);

}  // namespace varkon::zelk
