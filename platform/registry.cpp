/*
 * Keeps string values under registry-style keys in one INI file, which is located and loaded anew
 * on a call, so no state is held here between calls. A key path becomes a section name through
 * sectionOf; a value passes encodeValue when written and decodeValue when read, and these two must
 * stay exact inverses. The key queries look at section names alone and find subkeys by path
 * prefix.
 */
#include "platform/registry.h"

#include "platform/ini.h"
#include "platform/text1252.h"

#include <cstdlib>
#include <filesystem>

namespace varkon::platform {

namespace {

// Gives one spelling for a key however its separators are written: "/software/abc/" becomes
// HKEY_LOCAL_MACHINE\software\abc. Letter case is kept, so comparing names must ignore it.
std::string sectionOf(const std::string& key) {
    std::string k = key;
    for (char& c : k)
        if (c == '/') c = '\\';
    while (!k.empty() && k.front() == '\\') k.erase(k.begin());
    while (!k.empty() && k.back() == '\\') k.pop_back();
    return "HKEY_LOCAL_MACHINE\\" + k;
}

// A value the store's one line cannot hold as it is (a line break; blanks at its ends, which
// reading trims) is written in double quotes with C escapes (\\ \" \r \n \t); so is a value that
// begins with a double quote, so that reading can tell. Every other value, ordinary folder
// names among them, is written as it is and reads the same in older readers.
bool needsQuotes(const std::string& v) {
    // Must come first: front() and back() below are undefined on an empty string.
    if (v.empty()) return false;
    if (v.find_first_of("\r\n") != std::string::npos || v.front() == '"') return true;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return blank(v.front()) || blank(v.back());
}

// A blank followed by a"b is written as " a\"b", with the outer quotes part of the stored text.
std::string encodeValue(const std::string& v) {
    if (!needsQuotes(v)) return v;
    std::string out = "\"";
    for (char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string decodeValue(const std::string& v) {
    // Anything not enclosed in quotes was written plain and is returned untouched, so a folder
    // name keeps its backslashes.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        // A backslash right before the closing quote has no character to escape and is kept: in
        // "a\" (4 characters) it is at i = 2, and i + 2 reaches the size.
        if (v[i] != '\\' || i + 2 >= v.size()) {
            out += v[i];
            continue;
        }
        const char e = v[++i];
        out += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return out;
}

bool loadRegistry(IniFile& ini) {
    const std::string path = registryFilePath();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    ini = IniFile(path);
    return true;
}

}  // namespace

std::string registryOwnFolder() {
    // A variable that is set but empty counts as unset, here and in the lines below.
    if (const char* p = std::getenv("VARKON_REGISTRY"); p && *p) return {};
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/varkon";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/varkon";
    return {};
}

std::string registryFilePath() {
    if (const char* p = std::getenv("VARKON_REGISTRY"); p && *p) return p;
    const std::string own = registryOwnFolder();
    return own.empty() ? own : own + "/registry.ini";
}

bool readLocalMachineString(const std::string& key, const std::string& valueName, std::string& text) {
    const std::string path = registryFilePath();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    IniFile ini(path);
    if (!ini.valueExists(sectionOf(key), valueName)) return false;
    text = decodeValue(ini.readString(sectionOf(key), valueName));
    return true;
}

bool writeLocalMachineString(const std::string& key, const std::string& valueName, const std::string& text) {
    const std::string path = registryFilePath();
    if (path.empty()) return false;
    std::error_code ec;
    // An error here is not returned; the result comes from save() alone.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    IniFile ini(path);
    ini.writeString(sectionOf(key), valueName, encodeValue(text));
    return ini.save();
}

bool localMachineKeyExists(const std::string& key) {
    IniFile ini;
    if (!loadRegistry(ini)) return false;
    const std::string self = sectionOf(key);
    // The closing backslash keeps a key named abc from matching a section of its neighbour abcd.
    const std::string below = self + "\\";
    for (const auto& name : ini.sections())
        if (sameTextAscii(name, self) || (name.size() > below.size() && sameTextAscii(name.substr(0, below.size()), below)))
            return true;
    return false;
}

std::vector<std::string> listLocalMachineSubKeys(const std::string& key) {
    std::vector<std::string> out;
    IniFile ini;
    if (!loadRegistry(ini)) return out;
    const std::string below = sectionOf(key) + "\\";
    for (const auto& name : ini.sections()) {
        if (name.size() <= below.size() || !sameTextAscii(name.substr(0, below.size()), below)) continue;
        std::string sub = name.substr(below.size());
        // Keeps the first path part only: b\c below the key gives b. Without a backslash, find
        // gives npos and the whole name stays.
        sub = sub.substr(0, sub.find('\\'));
        if (sub.empty()) continue;
        bool seen = false;
        // Compared without regard to case, so B after b adds nothing and the first spelling stays.
        for (const auto& s : out) seen = seen || sameTextAscii(s, sub);
        if (!seen) out.push_back(sub);
    }
    return out;
}

}  // namespace varkon::platform
