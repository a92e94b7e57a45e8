#pragma once
// The installer's work without its forms: the checks of the wizard's pages, the installation
// from the setup folder into the program folder (fresh or update), the desktop entries, the
// uninstall entry and the uninstallation. No Qt here; the forms call these and show the texts.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varkon::pelmora {

// Registry keys (below HKEY_LOCAL_MACHINE) and the uninstall entry.
inline constexpr const char* kKeyMendrel = "\\software\\radev-azodu\\mendrel";
inline constexpr const char* kKeyLocal = "\\software\\radev-azodu\\mendrel\\local";
inline constexpr const char* kKeyCompress = "\\software\\radev-azodu\\mendrel\\compress";
inline constexpr const char* kKeyCrypt = "\\software\\radev-azodu\\mendrel\\crypt";
inline constexpr const char* kKeyViewer = "\\software\\radev-azodu\\mendrel\\viewer";
inline constexpr const char* kKeyUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\uninstall\\Varkon Workstation";
inline constexpr const char* kDisplayName = "Varkon Workstation";

// File names in the setup folder and the program folder.
inline constexpr const char* kEnglishInstaller = "Pelmora-ENG";
inline constexpr const char* kGermanInstaller = "Pelmora-GER";
inline constexpr const char* kUninstallerName = "ZelkUninstaller";
inline constexpr const char* kLicenceName = "Licence.txt";
inline constexpr const char* kReadMeName = "ReadMe.txt";
inline constexpr const char* kDesktopEntryName = "varkon.desktop";
inline constexpr const char* kServerFolder = "Varkon-Server/";
inline constexpr const char* kLanguageFolder = "Lang/";
// The list in P of the files and folders the installation wrote there: the uninstaller removes
// these and nothing else. Each entry is written before its file or folder. The list also names
// each file of the person's that was set aside, before its name is taken over. Only a file of
// that name whose first line is the mark is this installer's list; any other is the person's.
inline constexpr const char* kInstalledListName = "InstalledFiles.txt";
inline constexpr const char* kInstalledListMark =
    "# The files and folders the Varkon installer wrote into this folder. ZelkUninstaller removes";
// The SHA-256 of every file each release shipped, with the name it had in the setup folder
// ("HASH  NAME" lines, as sha256sum writes them). The setup folder holds it and the installation
// gets a copy: a file byte-identical to a shipped one is the installation's own, which tells the
// installation's files from the person's when the list of installed files is gone.
inline constexpr const char* kShippedListName = "ShippedFiles.txt";

// Messages.
inline constexpr const char* kMsgToolsMissing =
    "Please install the DCMTK tools (Debian package dcmtk) or copy storescp, findscu, dcmdump, dcmodify, "
    "movescu, storescu, dcmcjpeg and dcmdjpeg to the setup directory before installing!";
inline constexpr const char* kMsgBlankProgramFolder = "No space in name of Varkon directory allowed!";
inline constexpr const char* kMsgBlankImageBox = "No space in name of imagebox directory allowed!";
inline constexpr const char* kMsgBadProgramFolder = "Please give a valid Varkon directory!";
inline constexpr const char* kMsgBadImageBox = "Please give a valid imagebox directory!";
inline constexpr const char* kMsgSetupFolder =
    "The Varkon directory must not be the setup directory: please give another Varkon directory!";
inline constexpr const char* kMsgAetBlank = "Only single words as AET allowed";
inline constexpr const char* kMsgPort = "Only port numbers from 1 to 65535 allowed";
inline constexpr const char* kMsgPortPrivileged =
    "Ports below 1024 can only be opened by a server that runs as root: please give a port from 1024 to 65535!";
inline constexpr const char* kMsgUpdateDone = "Update successfully finished!";
inline constexpr const char* kMsgInstallDone = "Installation successfully finished!";
inline constexpr const char* kMsgFailedHeader = "The installation is not complete. These steps failed:";
inline constexpr const char* kMsgInstallCancelled = "The installation was cancelled; nothing has been changed.";
inline constexpr const char* kMsgRemoved = "Varkon Workstation has been removed.";
// %1: the registered program folder.
inline constexpr const char* kMsgFolderGone = "The earlier installation in %1 no longer exists: it can only be installed again.";
inline constexpr const char* kMsgNotRemovedHeader = "Varkon Workstation was not removed completely. These steps failed:";

// 0 English, 1 German: "Pelmora-GER" in any case, with or without ".exe", selects German.
int LanguageIndexForName(std::string_view fileName);
// True for "ZelkUninstaller" in any case, with or without ".exe".
bool IsUninstallerName(std::string_view fileName);

// The eight tools the installer checks, in the order it checks them.
const std::vector<std::string>& RequiredTools();
// The full path of a program in the folders of `pathList` (":"-separated), empty when none.
std::string FindOnPath(const std::string& program, const std::string& pathList);
// The first required tool found neither in the setup folder nor on the PATH; empty when all are.
std::string FirstMissingTool(const std::string& setupFolder, const std::string& pathList);

// Page 1. Both folders get a trailing "/" (written back); on refusal `message` holds the text
// to show. The program folder is created when missing, must be writable and must not be the
// setup folder; the image box folder is created when missing and must be writable. `created`
// gets the folders made, outermost first.
bool CheckFolders(std::string& programFolder, std::string& imageBox, const std::string& setupFolder,
                  std::string& message, std::vector<std::string>* created = nullptr);
// Removes what CheckFolders made, as far as it is still empty (a cancelled wizard).
void RemoveCreatedFolders(const std::vector<std::string>& created);
// True when the store server, run by this user, may listen on a port below 1024.
bool MayListenBelow1024();
// Page 2: the three AE titles must be single words; the port a number from 1 to 65535, and
// from 1024 unless `privileged`.
bool CheckServerSettings(const std::string& imageBoxAet, const std::string& moveAet, const std::string& port,
                         const std::string& qrAet, std::string& message, bool privileged = MayListenBelow1024());
bool PortAccepted(const std::string& port);
bool MayUsePort(const std::string& port, bool privileged);

// What the wizard gathered.
struct Choices {
    std::string ProgramFolder;  // P, with a trailing "/"
    std::string ImageBox;       // with a trailing "/"
    std::string ImageBoxAet = "ZelkServer", MoveAet = "ZelkServer", QrAet = "ZelkServer";
    std::string Port = "104";
    std::string Language = "English";  // the text of the language field: "English" or "Deutsch"
    bool AutoFileManagement = false;
    int Days = 7;
};

enum class Mode { Fresh, Update };

// Where the installation puts things outside the program folder.
struct Places {
    std::string SetupFolder;      // S, with a trailing "/"
    std::string DesktopFolder;    // with a trailing "/"; empty: no desktop entry
    std::string ProgramsFolder;   // with a trailing "/"; empty: no menu entry
    std::string PathList;         // the PATH the tool check used
};

// The user's desktop folder: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
std::string DesktopFolder();
// The menu's folder: $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::string GetProgramsFolder();
Places DefaultPlaces(const std::string& setupFolder);

// The value of the registry's "local" key "path": the earlier installation; empty when none.
std::string PreviousInstallPath();

// The desktop entry for the workstation in P; Exec and Path follow the Desktop Entry rules for
// quoting and escaping.
std::string DesktopEntryText(const std::string& programFolder);
// One argument of an Exec key, quoted and escaped when it needs it.
std::string DesktopExecArgument(const std::string& argument);

struct Report {
    // Set when the work did not begin: why, for the person; nothing was changed then.
    std::string Refused;
    std::vector<std::string> Failures;  // one line per failed step
    // After the failures: what the person does now, when the failures call for more than a retry.
    std::string Advice;
    std::vector<std::string> Copied;    // setup-folder names copied without failure
    std::vector<std::string> Deleted;   // setup-folder names removed after the copy
    // The person's files that stood where the installation puts its own, this run's and the
    // earlier runs': each was renamed (path below P, new name below P); the uninstallation
    // puts it back under its name.
    std::vector<std::pair<std::string, std::string>> SetAside;
    // Settings files below P that were already there and were kept as they were.
    std::vector<std::string> KeptSettings;
    // Language files below P (custom.ini) with the person's changes that an update kept, without
    // the release's new texts.
    std::vector<std::string> KeptLanguageFiles;
    // Settings files below P that were there already: only the pages' values were written into
    // them, every other line stayed.
    std::vector<std::string> UpdatedSettings;
    // Uninstallation: the installation's files that hold changes of the person's (a language file
    // edited by hand), kept where they are (paths below P).
    std::vector<std::string> KeptChanges;
    // Uninstallation: the set-aside files put back (new name below P, its own name below P), and
    // those that stay under the new name because a file of their own name is there now.
    std::vector<std::pair<std::string, std::string>> PutBack, LeftAside;
    // An earlier run in P was ended half way (killed): the new files it left were removed.
    bool Unfinished = false;
    int Steps = 0;
    bool ServerStopped = false;         // this folder's store server was stopped first
    bool ServerByService = false;       // ... and the service had started it
    bool ok() const { return Refused.empty() && Failures.empty(); }
};

// Asks the person to close a program and gives true once they answer that they did, false for
// cancel.
using AskToClose = std::function<bool(const std::string& request)>;

// The request to close this folder's workstation, naming the folder.
std::string CloseWorkstationRequest(const std::string& programFolder);
// The running workstations (process ids) of P: processes of this user whose program is
// P/varkon, also when that file was replaced or removed since they started.
std::vector<int> RunningWorkstations(const std::string& programFolder);
// Ends this folder's store server (P/Varkon-Server/ZelkServer, which takes its storescp with
// it) and waits for it. False with `why` when it still runs afterwards, or when it runs under
// another account; `stopped` tells whether one was running.
// `byService`, when given, tells whether a systemd service had started it.
bool StopServer(const std::string& programFolder, bool& stopped, std::string& why, bool* byService = nullptr);
// Before P's programs are replaced or removed: asks until this folder's workstation no longer
// runs (it would start the server again), then stops the server. False with `why` when the
// person cancelled or the server could not be stopped; nothing is changed then.
bool ReleaseProgramFolder(const std::string& programFolder, const AskToClose& ask, bool& serverStopped,
                          std::string& why, bool* byService = nullptr);
// After the store server of P was stopped for an installation: starts it again, through the
// service when the service had started it and can be restarted from here, else directly as the
// service's launcher does. Gives the sentence that says what was done.
std::string StartServerAgain(const std::string& programFolder, bool byService);
// The language of the installation in P ("English" or "Deutsch"): the language of its
// custom.ini, told by its texts against the language files of the setup folder and of P's
// language folder (the same bytes, else the most texts in common). `otherwise` when there is
// no custom.ini or it matches neither.
std::string InstalledLanguage(const std::string& programFolder, const std::string& otherwise,
                              const std::string& setupFolder = {});
// Empty when every folder of P that the installation writes into can be written; else the
// text that names those that cannot and says what to do.
std::string ReadOnlyRefusal(const std::string& programFolder);
// What a person does after an uninstallation that failed in part.
std::string NotRemovedAdvice(const std::string& programFolder);
// The finish message's lines about an earlier run ended half way and the person's files that
// were set aside or kept.
std::string KeptFilesText(const Report& report, const std::string& programFolder);
// The uninstall message's lines about an earlier run ended half way, the files with the person's
// changes that were kept and the set-aside files put back or left under their names.
std::string PutBackText(const Report& report, const std::string& programFolder);
// True when the file `name` below P is there and the installation's own (listed).
bool InstalledFile(const std::string& programFolder, const std::string& name);

// The entries of P's list of installed files (paths below P, folders ending with "/"), in order;
// empty when there is no list of this installer's.
std::vector<std::string> InstalledList(const std::string& programFolder);
// The set-aside files the list names: (own name, new name), both below P.
std::vector<std::pair<std::string, std::string>> SetAsideList(const std::string& programFolder);

// The whole installation. `step` is called after every step of the progress bar. Programs of P
// that run are released first (see ReleaseProgramFolder); when that fails, or another installer
// works on P, or P does not exist, nothing is written. The list of installed files in P gets
// every file and folder this run wrote, added to those of earlier runs, each before it is
// written. A file of the person's where the installation puts one of its own (a list of that
// name that is not this installer's among them, and a language or cache folder that is a link
// leading out of P) is renamed (see Report::SetAside), recorded in the list before its name is
// taken over; nothing is written through a link that leads out of P. The settings files
// dicom.txt and windows.txt are written only where there are none, an update keeps custom.ini,
// and a ZelkServer.txt that is there gets only the pages' values (its other lines stay). The
// desktop entries are written only when the workstation is installed. The setup files go only
// when every step succeeded.
Report Install(const Choices& choices, Mode mode, const Places& places, const std::function<void()>& step = {},
               const AskToClose& ask = {});

// Writes the uninstall entry (both modes); false when the store cannot be written. The forms
// write it only when the uninstaller is installed (InstalledFile).
bool RegisterProgram(const std::string& programFolder);

// Removes the installer's own file, then the setup folder when it is empty. False when the file
// could not be removed.
bool SelfDelete(const std::string& installerPath, const std::string& setupFolder);

// The uninstallation of the installation in P: asks to close this folder's workstation, removes
// the service's unit through P/Varkon-Server/holvane /U when the unit starts that launcher (a
// unit of another installation stays), stops this folder's store server, then removes what the
// list of installed files names, the desktop entries of this folder (however its name is
// spelled), the uninstall key and the value "path", and puts the set-aside files back under
// their names; keeps the installation's files that hold changes of the person's (KeptChanges),
// the image box, the database, ZelkServer.txt, the user's lists and settings and every file the
// installation did not write. Without a list, or when the unit cannot be removed or
// the programs cannot be released, nothing is removed and `Refused` says why and what to do.
// `uninstallerPath`, when listed, is removed last.
Report Uninstall(const std::string& programFolder, const Places& places, const std::string& uninstallerPath,
                 const AskToClose& ask = {});

}  // namespace varkon::pelmora
