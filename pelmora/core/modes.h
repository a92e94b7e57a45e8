#pragma once
// The modes of everything an installation of the workstation holds, decided here by the kind of
// the file or folder alone: never by the umask the installer runs under, nor by the modes of the
// setup folder's files (a setup folder made under umask 002 holds files the group may write).
// Another account, also one of the owner's group, must not change a program, a library, a
// language file or the store server's configuration (its "-od" line names where received
// studies go).
#include <sys/types.h>

#include <string>
#include <vector>

namespace varkon::pelmora {

enum class Kind {
    Program,        // programs, libraries, desktop entries: 0755
    Text,           // language files, lists, texts, the manual: 0644
    Private,        // the store server's configuration and the settings store: 0600
    Folder,         // the installation's folders: 0755
    PrivateFolder,  // the image box, the study index, the workstation's working folders (converted
                    // pictures and printed pages of patients) and the person's own data folders: 0700
};

mode_t ModeOf(Kind kind);

// The workstation's print spool below the program folder: page pictures of patients.
inline constexpr const char* kSpoolFolder = "Spooler/";

// The kind of a path below the program folder (a folder's path ends with "/"). The layout's
// programs carry no extension and its libraries end with ".so"; every other file is a text, but
// the server's configuration, which is the person's only.
Kind KindOf(const std::string& rel);

// The folders an installation makes below the program folder, outermost first.
const std::vector<std::string>& InstallationFolders();

// Opens `path` for writing, made anew or emptied, with the kind's mode whatever the umask and the
// mode a file there had; a link there is not followed. -1 with errno set when it cannot be.
int OpenForWriting(const std::string& path, Kind kind);

// Opens a new file without a name in the folder `folder`, with the kind's mode whatever the umask:
// it takes its room on the disc as it is written, but a process that ends before it names the file
// (see GiveName) leaves nothing behind, which no uninstaller could know to remove. -1 with errno
// set; EOPNOTSUPP where the folder's file system has no files without a name.
int OpenUnnamed(const std::string& folder, Kind kind);

// Gives the file open at `fd` without a name (see OpenUnnamed) the name `path`, which must be
// free. False with errno set.
bool GiveName(int fd, const std::string& path);

// Makes the folder `path` with the kind's mode whatever the umask. False with errno set when it
// could not be made (also when something is there already).
bool MakeFolder(const std::string& path, Kind kind);

// Makes a folder with its missing parents; `created`, when given, gets each folder made, outermost
// first. The folder gets the mode of `kind`, its parents that of a folder of the installation.
void MakeFolders(const std::string& folder, Kind kind, std::vector<std::string>* created = nullptr);

// Takes off an existing file or folder of this account the bits its kind does not give (never
// adds one); a link is not followed and another account's file is left alone. False when it
// could not be done.
bool Close(const std::string& path, Kind kind);

// The settings store holds the encryption's password: the store and the folder made for it alone
// (see platform/registry.h) are closed to the person's only, whatever the umask or the release
// that made them.
void CloseSettingsStore();

// What an earlier release, a looser umask or an open setup folder left open in the installation
// in `programFolder` (with a trailing "/") is closed to its kind: every file and folder its list
// of installed files names, the settings the installation made beside them and the settings store.
void CloseInstallation(const std::string& programFolder);

// What the workstation closes at its start: the installation in `programFolder` (see
// CloseInstallation), its print spool, and the image box and the study index where the server's
// configuration puts them (folders of the person's only; a link given with its trailing "/" leads to
// the folder it names).
void CloseAtStart(const std::string& programFolder, const std::string& imageBox, const std::string& database);

}  // namespace varkon::pelmora
