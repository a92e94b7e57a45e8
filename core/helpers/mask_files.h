#pragma once
// Files of one folder chosen by a shell mask, copied or deleted together.
#include <string>

namespace varkon::browser {

// Copies every file of sourceDir matching mask into targetDir under its name (overwriting);
// failures are passed over. Folders end with "/".
void CopyMatchingFiles(const std::string& sourceDir, const std::string& mask, const std::string& targetDir);
// Deletes every entry of dir matching mask that is not a folder; failures are passed over.
void DeleteMatchingFiles(const std::string& dir, const std::string& mask);

}  // namespace varkon::browser
