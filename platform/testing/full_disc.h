#pragma once
// A small disc of its own (a tmpfs mounted on a temporary folder; needs root) that a test can
// fill to the last byte, to see what a save does when the disc is full.
#include <filesystem>
#include <string>

namespace varkon::testing {

class FullDisc {
public:
    explicit FullDisc(const std::string& tag = "fulldisc", int kilobytes = 1024);
    ~FullDisc();
    FullDisc(const FullDisc&) = delete;
    FullDisc& operator=(const FullDisc&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }  // why not, when not ok
    const std::filesystem::path& path() const { return path_; }
    // Takes every byte left (a filler file); Free gives them back.
    void Fill();
    void Free();

private:
    std::filesystem::path path_;
    bool ok_ = false;
    std::string why_;
};

}  // namespace varkon::testing
