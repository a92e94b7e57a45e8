#pragma once
// A small disc of a test's own: a tmpfs mounted on a folder (needs root), which the test can fill
// to the last byte, give back, resize and look at, to see what a program does when its disc is
// full. It is unmounted at the end of the object.
#include <cstdint>
#include <filesystem>
#include <string>

namespace varkon::testing {

class FullDisc {
public:
    // On a temporary folder of its own (removed at the end), kilobytes large.
    explicit FullDisc(const std::string& tag = "fulldisc", int kilobytes = 1024);
    // On the folder at (made when missing); options as mount takes them ("size=64k",
    // "size=1m,ro").
    FullDisc(const std::filesystem::path& at, const std::string& options);
    ~FullDisc();
    FullDisc(const FullDisc&) = delete;
    FullDisc& operator=(const FullDisc&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }  // why not, when not ok
    const std::filesystem::path& path() const { return path_; }
    // Takes every byte left (a filler file); Free gives them back.
    void Fill();
    void Free();
    // A new size, as mount takes it ("8m") or in bytes.
    bool Resize(const std::string& size);
    // Read-only (what is there stays readable) or writable again.
    bool ReadOnly(bool readOnly);
    // The bytes in use.
    uintmax_t Used() const;

private:
    void Mount(const std::string& options);
    std::filesystem::path path_;
    bool ok_ = false;
    bool ownFolder_ = false;
    std::string why_;
};

}  // namespace varkon::testing
