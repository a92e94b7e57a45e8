#pragma once
// Waiting for the store server to file what a retrieve brought. The server answers each store
// once the file is written into the image box, and files it (index lines, then the move into
// <study>/<series>/) afterwards in a worker of its own: when a retrieve job ends, its last
// objects may still lie in the image box root, unlisted. Whatever works on the fetched files
// right after the job waits here first.
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace varkon::browser {

// The received objects of some studies that still wait in the image box root: files there
// ("*.dcm", not hidden) whose Study Instance UID is one of the studies. The server answers a
// store only once the file is written, so every object of a finished retrieve can be read; a
// file whose header cannot be read is another sender's, still arriving, or one the server will
// never file, and is not waited for.
class TStoreFilingWatch {
public:
    TStoreFilingWatch(std::string imageBox, std::set<std::string> studies);
    // The files that wait now.
    size_t Pending();

private:
    std::string box_;
    std::set<std::string> studies_;
    std::map<std::string, std::string> studyOf_;  // file name -> its study, once read
};

// Waits until none of the studies' objects waits in the image box root, calling serve between
// looks (the GUI thread keeps handling its events). Gives up when the number waiting has not
// fallen for `stall`. Returns the number still waiting: 0 when everything was filed.
size_t WaitForStoreFiling(const std::string& imageBox, const std::set<std::string>& studies,
                          std::chrono::milliseconds stall, const std::function<void()>& serve);

}  // namespace varkon::browser
