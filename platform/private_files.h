#pragma once
// Patient data at rest is its owner's alone: the image box, the index, the received objects,
// the logs and the caches are folders of mode 0700 holding files of mode 0600, whatever the
// umask the program was started with (Debian's 022 would leave them open to every account).
#include <filesystem>
#include <system_error>

namespace varkon::platform {

// New files and folders of this process, and of every program it starts, get no bits for the
// group or others. Called first thing by each program that writes patient data.
void keepNewFilesPrivate();

// Creates the folder and every missing level above it, each with mode 0700 (levels that exist
// are left as they are). True when the folder exists afterwards; else ec says why.
bool createPrivateFolders(const std::filesystem::path& folder, std::error_code& ec);

// Takes the group's and others' bits off an existing file or folder of this account (a link is
// not followed, another account's file is left alone). False when it could not be done.
bool makePrivate(const std::filesystem::path& path);

// Takes the group's and others' write bits off an existing file or folder of this account
// (a link is not followed, another account's file is left alone): the program and server folders,
// whose programs and sockets another account must neither replace nor remove, whatever mask they
// were made under. False when it could not be done.
bool makeUnwritableByOthers(const std::filesystem::path& path);

// Copies a file to `to` (replacing a file there) as a file of mode 0600, whatever the source's
// mode and the umask. False (ec set, nothing left at `to`) when it could not be done.
bool copyPrivate(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace varkon::platform
