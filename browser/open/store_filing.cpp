/*
 * Counts the received files of given studies still in the image box root and polls until they are
 * gone or progress stalls. WaitForStoreFiling keeps one TStoreFilingWatch for the whole wait, so
 * headers already read are not read again at each look.
 */
#include "browser/open/store_filing.h"

#include <filesystem>
#include <thread>

#include "core/header/header_class.h"

namespace fs = std::filesystem;

namespace varkon::browser {

TStoreFilingWatch::TStoreFilingWatch(std::string imageBox, std::set<std::string> studies)
    : box_(std::move(imageBox)), studies_(std::move(studies)) {}

size_t TStoreFilingWatch::Pending() {
    size_t pending = 0;
    std::error_code ec;
    std::map<std::string, std::string> seen;
    core::THeaderClass header;
    // A folder that cannot be listed ends the loop without an exception, leaving the count reached
    // so far.
    for (fs::directory_iterator it(box_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code fec;
        if (name.size() <= 4 || name[0] == '.' || name.compare(name.size() - 4, 4, ".dcm") != 0 ||
            !it->is_regular_file(fec))
            continue;
        auto known = studyOf_.find(name);
        std::string study;
        if (known != studyOf_.end()) {
            study = known->second;
        } else {
            core::TStudyInfo st;
            if (header.ReadFileHeader(it->path().string(), st, true)) study = st.StudyInstanceUID;
        }
        // Skipped before it is remembered, so an unreadable file is tried again at the next look.
        if (study.empty()) continue;  // not one of a finished retrieve's objects
        seen[name] = study;
        if (studies_.count(study)) ++pending;
    }
    // Only files still there are remembered: a name filed and received again is read anew.
    studyOf_ = std::move(seen);
    return pending;
}

size_t WaitForStoreFiling(const std::string& imageBox, const std::set<std::string>& studies,
                          std::chrono::milliseconds stall, const std::function<void()>& serve) {
    TStoreFilingWatch watch(imageBox, studies);
    size_t pending = watch.Pending();
    auto lastProgress = std::chrono::steady_clock::now();
    while (pending > 0) {
        if (serve) serve();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = watch.Pending();
        // Progress is a drop since the previous look: 5 to 4 restarts the stall time, while 4 to 4
        // or 4 to 6 lets it run on.
        if (now < pending) lastProgress = std::chrono::steady_clock::now();
        pending = now;
        if (pending > 0 && std::chrono::steady_clock::now() - lastProgress >= stall) break;
    }
    return pending;
}

}  // namespace varkon::browser
