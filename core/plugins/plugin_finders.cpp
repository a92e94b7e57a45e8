/*
 * Looks up outside programs in the registry store and the environment, and hands each path back
 * through the caller's string. Paths put together here for programs go through ExistingProgram, so
 * a program that is missing gives an empty string, while values configured in the settings are
 * passed on unchecked. FindOrthoViewLauncher also writes the shared OrthoViewKeyName, which keeps
 * its former value when no key is taken.
 */
#include "core/plugins/plugin_finders.h"

#include <cstdlib>
#include <filesystem>

#include "platform/registry.h"
#include "platform/text1252.h"

namespace fs = std::filesystem;

namespace varkon::browser {

namespace {

bool isFile(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

bool isFolder(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// An empty folder stays empty, so a missing value never turns into "/".
std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Only the name is upper-cased, so upperWord must itself be in capitals.
bool contains(const std::string& name, const char* upperWord) {
    return platform::asciiUpper(name).find(upperWord) != std::string::npos;
}

std::string readValue(const std::string& key, const char* value) {
    std::string text;
    platform::readLocalMachineString(key, value, text);
    return text;
}

// The TLA programs: the last version key of each product key that matches; a later match
// replaces an earlier result, also with nothing when its program is missing.
void findTla(const char* upperWord, std::string& Path) {
    Path.clear();
    const std::string root = "Software\\TLA";
    if (!platform::localMachineKeyExists(root)) return;
    for (const auto& product : platform::listLocalMachineSubKeys(root)) {
        if (!contains(product, upperWord)) continue;
        const auto versions = platform::listLocalMachineSubKeys(root + "\\" + product);
        if (versions.empty()) continue;
        const std::string key = root + "\\" + product + "\\" + versions.back();
        Path = ExistingProgram(withSlash(readValue(key, "Folder")) + readValue(key, "ExeName"));
    }
}

}  // namespace

std::string ExistingProgram(const std::string& path) {
    if (isFile(path)) return path;
    // The exact path has been tried first, so with both files present the one with the ending
    // wins. Otherwise "OVLauncher.exe" is looked for as "OVLauncher".
    if (path.size() > 4 && platform::asciiUpper(path.substr(path.size() - 4)) == ".EXE") {
        const std::string bare = path.substr(0, path.size() - 4);
        if (isFile(bare)) return bare;
    }
    return {};
}

void FindOrthoViewLauncher(std::string& Path) {
    Path.clear();
    const std::string root = "Software\\Meridian Technique";
    if (!platform::localMachineKeyExists(root)) return;
    for (const auto& name : platform::listLocalMachineSubKeys(root)) {
        const bool workstation = contains(name, "WORKSTATION");
        const bool demonstration = contains(name, "DEMONSTRATION");
        if (!workstation && !demonstration) continue;
        // A workstation build replaces what was found; a demonstration build only fills an empty
        // Path. The key name is noted before the launcher is checked, so it can name a key whose
        // program is missing.
        if (workstation || Path.empty()) {
            const std::string home = readValue(root + "\\" + name, "OrthoHome");
            Path = home.empty() ? std::string() : withSlash(home) + "OVLauncher.exe";
            OrthoViewKeyName = name;
        }
        Path = ExistingProgram(Path);
        // This exact name ends the search, even when its launcher is missing.
        if (name == "OrthoView (Workstation Build)") break;
    }
}

void FindNucProgram(const std::string& olvetNucExe, std::string& Path) {
    if (!olvetNucExe.empty()) {
        Path = olvetNucExe;
        return;
    }
    Path.clear();
    // Without the variable there is no root to look in.
    const std::string root = env("NUCOMROOT");
    if (root.empty()) return;
    // There is no break, so the later name wins when both exist.
    for (const char* name : {"VarkonNUC.exe", "OlvetNUC.exe"})
        if (std::string p = ExistingProgram(withSlash(root) + "prog/" + name); !p.empty()) Path = p;
}

void FindNucDataFolder(const std::string& olvetNucPath, std::string& Path) {
    if (!olvetNucPath.empty()) {
        Path = olvetNucPath;
        return;
    }
    Path = withSlash(env("HOME")) + "Olvetnuc/";
    // OLVETNUC is tried last and so wins over VARKONNUC.
    for (const char* var : {"VARKONNUC", "OLVETNUC"})
        if (const std::string folder = env(var); isFolder(folder)) Path = withSlash(folder);
}

void FindTlaViewer(std::string& Path) { findTla("VIEWER", Path); }
void FindTlaGenerator(std::string& Path) { findTla("GENERATOR", Path); }

}  // namespace varkon::browser
