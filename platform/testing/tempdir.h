#pragma once
// A temporary folder that removes itself, for tests.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace varkon::testing {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "varkon");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A file's bytes ("" when it cannot be read), read in blocks: a character at a time is slow in
// unoptimised, instrumented builds, and tests read many large files.
std::string readFileBytes(const std::filesystem::path& file);

// How many regular files lie below a folder, at any depth (0 when it is not there).
std::size_t filesBelow(const std::filesystem::path& dir);

// The process's umask set for a test's span (files a test makes as an installer or another
// program would), the earlier one back at its end.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// Folder of the source tree and of the build tree, as the test was configured.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();
// pydicom's sample files folder (Debian python3-pydicom).
std::filesystem::path pydicomTestFiles();

}  // namespace varkon::testing
