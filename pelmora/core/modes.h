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
    PrivateFolder,  // the image box, the study index and the person's own data folders: 0700
};

mode_t ModeOf(Kind kind);

// The kind of a path below the program folder (a folder's path ends with "/"). The layout's
// programs carry no extension and its libraries end with ".so"; every other file is a text, but
// the server's configuration, which is the person's only.
Kind KindOf(const std::string& rel);

// The folders an installation makes below the program folder, outermost first.
const std::vector<std::string>& InstallationFolders();

// Opens `path` for writing, made anew or emptied, with the kind's mode whatever the umask and the
// mode a file there had; a link there is not followed. -1 with errno set when it cannot be.
int OpenForWriting(const std::string& path, Kind kind);

// Makes the folder `path` with the kind's mode whatever the umask. False with errno set when it
// could not be made (also when something is there already).
bool MakeFolder(const std::string& path, Kind kind);

// Takes off an existing file or folder of this account the bits its kind does not give (never
// adds one); a link is not followed and another account's file is left alone. False when it
// could not be done.
bool Close(const std::string& path, Kind kind);

// What an earlier release, a looser umask or an open setup folder left open in the installation
// in `programFolder` (with a trailing "/") is closed to its kind: every file and folder its list
// of installed files names and the settings the installation made beside them.
void CloseInstallation(const std::string& programFolder);

}  // namespace varkon::pelmora
