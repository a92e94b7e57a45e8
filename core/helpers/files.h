#pragma once
// File and folder routines. Folders are given with a trailing "/"; masks are shell patterns
// ("*", "?", "[...]"), and "*.*" matches every name, with or without an extension.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varkon::core {

using TextList = std::vector<std::string>;

// Size in bytes; -1 when the file is missing (or is no regular file).
int64_t GetFileSizeByName(const std::string& fileName);

// Appends folder + name of every entry matching the mask, files and folders alike.
void FindFiles(const std::string& folder, const std::string& mask, TextList& list);
// Appends folder + name of every matching entry that is a folder ("." and ".." never).
void FindSubFolders(const std::string& folder, const std::string& mask, TextList& list);
// The matching entries of the folder, then, folder by folder, those of every subfolder at any
// depth (symbolic links to folders are not followed). nullopt after any error.
std::optional<TextList> FindFilesRecursive(const std::string& folderAndMask);

// Deletes the files matching the mask; with recursive also in every subfolder, each of which is
// then removed. Throws std::runtime_error when a subfolder cannot be removed. Symbolic links are
// deleted as links, never followed.
void DeleteFilesInFolder(const std::string& folder, const std::string& mask, bool recursive);
// Deletes the folder with everything in it, making read-only entries writable first; entries
// whose name begins with "." are deleted as files but not descended into. Symbolic links are
// removed, never followed. An empty path, "/", or a path that resolves to the root is refused
// (false). Other failures are passed over; true when the folder is gone afterwards.
bool DeleteDirectoryTree(const std::string& folder);

// Writes the file in parts of partSize bytes, named like the file with its extension replaced
// by "." + i + "_" + n (n = whole parts + 1; a name without extension gets "<SPLIT>" before
// the new extension); the last part holds the rest and is empty when the size is a multiple
// of the part size. Appends the part names to list. False (no parts left) on any error.
bool SplitFile(const std::string& fileName, int64_t partSize, TextList& list);
// Creates target and appends parts 1, 2, ... of partCount as SplitFile named them (from the
// name of any part) while the next part exists. False when the target cannot be written.
bool JoinSplitFile(const std::string& anyPart, const std::string& target, int partCount);

// Total and free bytes of the file system holding path (statvfs). ok false when it gives no
// size. Free is what the caller may use.
void GetDriveSpace(const std::string& path, bool& ok, int64_t& size, int64_t& freeBytes);
// The same as a result: false with both numbers -1 when the path cannot be queried.
bool QueryRootDiskSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes);

// The name the browser's callers use for the same query.
inline bool GetDiskFreeSpaceOfDrive(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) {
    return QueryRootDiskSpace(path, freeBytes, totalBytes);
}

// $TMPDIR when it is a folder (or can be made), else /tmp/, with a trailing "/"; throws
// std::runtime_error when none can be made.
std::string GetTempDirectory();

// The folder of the running executable, with a trailing "/".
std::string ProgramFolder();

// True when the PDF file ends with its end-of-file mark: a writer cut short by a full disc
// leaves a document without it that no reader opens.
bool PdfIsWhole(const std::string& file);

}  // namespace varkon::core
