#include "platform/registry.h"

#include "platform/ini.h"

#include <cstdlib>
#include <filesystem>

namespace varkon::platform {

namespace {

std::string sectionOf(const std::string& key) {
    std::string k = key;
    for (char& c : k)
        if (c == '/') c = '\\';
    while (!k.empty() && k.front() == '\\') k.erase(k.begin());
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return "HKEY_LOCAL_MACHINE\\" + k;
}

}  // namespace

std::string registryFilePath() {
    if (const char* p = std::getenv("VARKON_REGISTRY"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/varkon/registry.ini";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/varkon/registry.ini";
    return {};
}

bool readLocalMachineString(const std::string& key, const std::string& valueName, std::string& text) {
    const std::string path = registryFilePath();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    IniFile ini(path);
    if (!ini.valueExists(sectionOf(key), valueName)) return false;
    text = ini.readString(sectionOf(key), valueName);
    return true;
}

bool writeLocalMachineString(const std::string& key, const std::string& valueName, const std::string& text) {
    const std::string path = registryFilePath();
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    IniFile ini(path);
    ini.writeString(sectionOf(key), valueName, text);
    return ini.save();
}

}  // namespace varkon::platform
