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
    } catch (const std::exception&) {
        ok = false;
    }
    try {
        if (log)
            log("DATABASE MANAGER", "Re-import modified file " + fileName + " into database " +
                                        (ok ? "successful." : "failed."));
    } catch (const std::exception&) {
    }
    return ok;
}

}  // namespace varkon::browser
