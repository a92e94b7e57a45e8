#include "core/plugins/capture_module.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/private_files.h"

namespace fs = std::filesystem;

namespace varkon::browser {

void* OpenCaptureModule(const std::string& programFolder) {
    const std::string library = programFolder + kCaptureLibraryName;
    std::error_code ec;
    if (!fs::is_regular_file(library, ec)) return nullptr;
    void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    // The folder is named with a capital letter when it is made and a small one when it is
    // handed over; on a case-sensitive file system the library gets the folder that exists.
    const std::string made = programFolder + "Converter/";
    varkon::platform::createPrivateFolders(made, ec);
    std::string handed = programFolder + "converter/";
    if (!fs::is_directory(handed, ec)) handed = made;
    auto open = reinterpret_cast<OpenOlvetCaptureFunc>(::dlsym(module, kOpenCaptureSymbol));
    if (!open) {
        ::dlclose(module);
        return nullptr;
    }
    const std::string settings = programFolder + "capture.ini";
    try {
        open(settings.c_str(), handed.c_str());
    } catch (...) {
    }
    return module;
}

void CloseCaptureModule(void* module) {
    if (module) ::dlclose(module);
}

}  // namespace varkon::browser
