/*
 * Files DICOM files into the database by setting the options on the caller's db object and letting
 * it register them, one at a time or as a batch. Exceptions from the registration become failed
 * outcomes, and each outcome is logged with the text from ReimportLogText.
 */
#include "browser/filesystem/reimport.h"

#include <exception>

#include "core/localdb/pacs_database.h"

namespace varkon::browser {

bool ReimportModifiedFile(core::TpacsDatabaseClass& db, const std::string& fileName, bool keepCompressed,
                          const TLogMessage& log) {
    bool ok = false;
    try {
        db.FileToRegister = fileName;
        // Both settings stay on db after the call.
        db.Decompress = !keepCompressed;
        ok = db.RegisterImage();
    } catch (...) {
        ok = false;
    }
    try {
        // A throwing log is swallowed so that it cannot alter the outcome already found.
        if (log) log("DATABASE MANAGER", ReimportLogText(fileName, ok));
    } catch (...) {
    }
    return ok;
}

size_t ReimportModifiedFiles(core::TpacsDatabaseClass& db, const std::vector<std::string>& files,
                             bool keepCompressed, const TLogMessage& log,
                             const std::function<void(size_t index, bool registered)>& done) {
    db.Decompress = !keepCompressed;
    size_t reported = 0;
    auto each = [&](size_t i, bool ok) {
        // Noted before the hooks run, so an index whose hook throws is not reported twice.
        reported = i + 1;
        try {
            if (log) log("DATABASE MANAGER", ReimportLogText(files[i], ok));
        } catch (...) {
        }
        if (done) done(i, ok);
    };
    size_t registered = 0;
    try {
        registered = db.RegisterImages(files, each);
    } catch (...) {
        // What was not reported is not registered as far as the caller knows.
        for (size_t i = reported; i < files.size(); ++i) each(i, false);
    }
    return registered;
}

std::string ReimportLogText(const std::string& fileName, bool registered) {
    return "Re-import modified file " + fileName + " into database " + (registered ? "successful." : "failed.");
}

}  // namespace varkon::browser
