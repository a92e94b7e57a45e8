#pragma once
// The one routine through which the browser's parts file a single DICOM file into the local
// index (the tag editor, the database regenerator, the opening of listed media and of retrieved
// studies, the viewer's secondary captures through the opener).
#include <functional>
#include <string>
#include <vector>

namespace varkon::core {
class TpacsDatabaseClass;
}

namespace varkon::browser {

// Receives a log line with its source ("DATABASE MANAGER").
using TLogMessage = std::function<void(const std::string& source, const std::string& text)>;

// Registers the file into db's index and image root (decompressed unless keepCompressed) and
// logs the outcome. False when it could not be registered; nothing is thrown.
bool ReimportModifiedFile(core::TpacsDatabaseClass& db, const std::string& fileName, bool keepCompressed,
                          const TLogMessage& log);

// The same for many files at once (a folder or a medium), with fewer index writes (see
// TpacsDatabaseClass::RegisterImages): done(i, registered) comes for files[i] once its outcome
// is final, in the order of the files. The number registered.
size_t ReimportModifiedFiles(core::TpacsDatabaseClass& db, const std::vector<std::string>& files,
                             bool keepCompressed, const TLogMessage& log,
                             const std::function<void(size_t index, bool registered)>& done = {});

// The log line of one registration.
std::string ReimportLogText(const std::string& fileName, bool registered);

}  // namespace varkon::browser
