#include "browser/filesystem/reimport.h"

#include <exception>

#include "core/localdb/pacs_database.h"

namespace varkon::browser {

bool ReimportModifiedFile(core::TpacsDatabaseClass& db, const std::string& fileName, bool keepCompressed,
                          const TLogMessage& log) {
    bool ok = false;
    try {
        db.FileToRegister = fileName;
        db.Decompress = !keepCompressed;
        ok = db.RegisterImage();
    } catch (...) {
        ok = false;
    }
    try {
        if (log) log("DATABASE MANAGER", ReimportLogText(fileName, ok));
    } catch (...) {
    }
    return ok;
}

std::string ReimportLogText(const std::string& fileName, bool registered) {
    return "Re-import modified file " + fileName + " into database " + (registered ? "successful." : "failed.");
}

}  // namespace varkon::browser
