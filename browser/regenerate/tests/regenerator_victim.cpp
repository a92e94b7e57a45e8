// A workstation's database regeneration that the regenerator tests kill at a chosen moment. It
// writes the moment's name into the mark file when it gets there and then waits to be killed
// ("before" and "after" the copy of object N, or the send of study N), or goes on into the copy of
// the first object larger than a megabyte ("inside").
//   regenerator_victim LIBRARY-FOLDER DATABASE BOX direct|resend before|inside|after N MARK [PORT]
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/filesystem/reimport.h"
#include "browser/regenerate/db_regenerator.h"
#include "core/binding/dcm_base.h"
#include "core/helpers/files.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace varkon;

int main(int argc, char** argv) {
    if (argc < 8) return 2;
    const std::string library = argv[1], database = argv[2], box = argv[3], mode = argv[4], when = argv[5];
    const int at = std::atoi(argv[6]);
    const std::string mark = argv[7], port = argc > 8 ? argv[8] : "";
    core::SetLibraryFolder(library);
    core::TpacsDatabaseClass db(database, box);
    browser::TDbRegenerator r;
    r.DatabaseFolder = database;
    r.ImageBoxFolder = box;
    auto reached = [&](const std::string& what) {
        std::ofstream(mark, std::ios::trunc) << what << "\n";
    };
    auto hang = [] {
        for (;;) ::pause();
    };
    int count = 0;
    r.Register = [&](const std::string& file) {
        ++count;
        std::error_code ec;
        const bool big = when == "inside" && fs::file_size(file, ec) > (1u << 20);
        if (when == "before" && count == at) {
            reached("before");
            hang();
        }
        if (big) {
            // The copy runs at the lowest priority, so that the kill meets it while it is going on.
            (void)!::nice(19);
            reached("inside");
        }
        const bool ok = browser::ReimportModifiedFile(db, file, false, {});
        if (when == "after" && count == at) {
            reached("after");
            hang();
        }
        return ok;
    };
    r.SendStudy = [&](const std::string& study, const std::string& folder) {
        ++count;
        if (when == "before" && count == at) {
            reached("before");
            hang();
        }
        std::vector<std::string> argv{"storescu", "-aet", "VARKON", "-aec", "ZELK", "127.0.0.1", port};
        for (const std::string& f : core::FindFilesRecursive(folder + study + "/*.dcm").value_or(std::vector<std::string>{}))
            argv.push_back(f);
        platform::runProcess(argv, std::chrono::minutes(2));
        if (when == "after" && count == at) {
            reached("after");
            hang();
        }
    };
    r.Run(mode == "resend");
    reached("end");
    return 0;
}
