#pragma once
// Text files as lists of lines: CR, LF and CR LF all end a line when reading; writing puts the
// given line end after every line and replaces the file through a temporary file beside it, so
// a failed write never leaves half a file.
#include <string>
#include <string_view>
#include <vector>

namespace varkon::platform {

// A last line without a line end is kept; an empty text gives no lines.
std::vector<std::string> splitTextLines(std::string_view text);
// A whole file's bytes, read in blocks; false when the file cannot be read.
bool readFileBytes(const std::string& path, std::string& bytes);
// False when the file cannot be read.
bool readTextLines(const std::string& path, std::vector<std::string>& lines);
bool writeTextLines(const std::string& path, const std::vector<std::string>& lines, std::string_view lineEnd = "\r\n");
// Replaces the file with bytes through a temporary file beside it. With mode < 0 the file keeps
// the permission bits it had (a new one gets the usual ones); otherwise it has exactly mode from
// its first byte, so a private file is never readable by others, not even for a moment.
// When it fails, the file is as it was and why (when given) holds the cause in the program's
// language (see write_road.h).
bool replaceFile(const std::string& path, std::string_view bytes, int mode = -1, std::string* why = nullptr);

}  // namespace varkon::platform
