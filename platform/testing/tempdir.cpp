/*
 * Makes a uniquely named folder that lives as long as its object, and offers small helpers for
 * reading files, counting them and finding test data.
 */
#include "platform/testing/tempdir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "platform/text_lines.h"

namespace varkon::testing {

TempDir::TempDir(const std::string& tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so `path_` is taken from the buffer afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ec);
}

std::string readFileBytes(const std::filesystem::path& file) {
    std::string bytes;
    return platform::readFileBytes(file.string(), bytes) ? bytes : std::string();
}

std::size_t filesBelow(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        n += it->is_regular_file();
    // An error while walking ends the loop, and the files counted so far are returned.
    return n;
}

std::filesystem::path sourceDir() { return VARKON_SOURCE_DIR_TS; }
std::filesystem::path binaryDir() { return VARKON_BINARY_DIR_TS; }
std::filesystem::path pydicomTestFiles() {
    return "/usr/lib/python3/dist-packages/pydicom/data/test_files";
}

}  // namespace varkon::testing
