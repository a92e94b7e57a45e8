// The exported client services. Every export catches everything: no exception crosses the
// library boundary; a failure becomes the export's failure result.
#include "zondra/zondra_exports_services.h"

#include <string>

#include "zondra/netlog.h"
#include "zondra/query.h"
#include "zondra/worklist.h"

using namespace varkon::zondra;

namespace {

template <typename R, typename F>
R Guard(R onFailure, const char* what, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        try {
            WriteLogLine(std::string(what) + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            WriteLogLine(std::string(what) + ": unexpected failure");
        } catch (...) {
        }
    }
    return onFailure;
}

}  // namespace

extern "C" {

void ClearQuery(TList* list, const char* level) {
    Guard<int>(0, "ClearQuery", [&] {
        ClearQueryList(list, ParseQueryLevel(level));
        return 0;
    });
}

void ClearWL(TList* list) {
    Guard<int>(0, "ClearWL", [&] {
        ClearWorklistList(list);
        return 0;
    });
}

}  // extern "C"
