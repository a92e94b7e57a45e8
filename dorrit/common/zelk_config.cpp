#include "dorrit/common/zelk_config.h"
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/text1252.h"

namespace varkon::zelk {

std::string ExecutablePath() { return platform::executablePath(); }

std::string ExecutableFolder() {
    const std::string f = platform::programFolder();
    return f.empty() ? "./" : f;
}

std::string WithTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::optional<std::string> ConfigValue(std::string_view line, size_t skip) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    size_t from = eq + skip;
    if (from >= line.size()) return std::string();
    return std::string(line.substr(from));
}

std::optional<std::vector<std::string>> ReadTextLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const std::string content = ss.str();
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::string FindInFolder(const std::string& folder, std::string_view name) {
    const std::string dir = folder.empty() ? std::string("./") : WithTrailingSlash(folder);
    const std::string exact = dir + std::string(name);
    if (::access(exact.c_str(), F_OK) == 0) return exact;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (platform::sameTextAscii(e->d_name, name)) {
            found = dir + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string ServerConfigText(const ServerConfigRecord& r) {
    std::string t;
    auto line = [&t](std::string_view a, std::string_view b = {}) {
        t.append(a);
        t.append(b);
        t.append("\r\n");
    };
    line(r.Comment);
    line("");
    line("-aet = ", r.AET);
    line("Port = ", r.Port);
    line("FIFOMax = 0");
    line("FIFOMin = 0");
    line("RegNewOnView");
    if (r.MaxDaysLocal) line("MaxDaysLocal = ", std::to_string(*r.MaxDaysLocal));
    // Readers drop the folder's last character to get the folder without its separator.
    line("-od = ", r.ImageBox.empty() ? std::string() : WithTrailingSlash(r.ImageBox));
    line("+x=    # unkomprimiert");
    return t;
}

bool WriteServerConfig(const std::string& path, const ServerConfigRecord& record, std::string* error) {
    const std::string text = ServerConfigText(record);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (error) *error = "cannot open " + path + " for writing: " + std::strerror(errno);
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::vector<std::string> SplitOptionText(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    bool inQuotes = false, have = false;
    for (char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) out.push_back(cur);
    return out;
}

ServerStartConfig ParseServerStartConfig(const std::vector<std::string>& lines) {
    ServerStartConfig c;
    auto starts = [](const std::string& line, std::string_view key) { return line.rfind(key, 0) == 0; };
    for (const std::string& line : lines) {
        if (starts(line, "-aet")) c.AET = ConfigValue(line, 2).value_or(std::string());
        if (starts(line, "Port")) c.Port = ConfigValue(line, 2).value_or(std::string());
        if (starts(line, "-od")) c.Folder = ConfigValue(line, 2).value_or(std::string());
        for (std::string_view key : {"+x=", "+xs", "+xr"})
            if (starts(line, key)) c.TsOption = {std::string(key)};
        if (starts(line, "parameter")) {
            if (auto v = ConfigValue(line, 1))
                for (auto& a : SplitOptionText(*v)) c.Extra.push_back(a);
        }
        if (starts(line, "-dhl")) c.Extra.push_back("-dhl");
    }
    return c;
}

std::vector<std::string> ServerArguments(const ServerStartConfig& config, const std::string& setupCfg) {
    std::vector<std::string> args = config.Extra;
    if (!setupCfg.empty()) {
        args.insert(args.end(), {"-xf", setupCfg, "default"});
    } else {
        args.insert(args.end(), config.TsOption.begin(), config.TsOption.end());
    }
    args.insert(args.end(), {"-dw", "-od", config.Folder, "-aet", config.AET, config.Port});
    return args;
}

namespace {
bool StartsWith(const std::string& line, std::string_view key) { return line.rfind(key, 0) == 0; }
}  // namespace

std::string SetupCfgSyntaxOption(const std::string& setupCfg) {
    return " -xf \"" + setupCfg + "\" \"default\"";
}

WorkstationServerConfig ParseWorkstationServerConfig(const std::vector<std::string>& lines,
                                                     const std::string& setupCfg) {
    WorkstationServerConfig c;
    std::string syntax;
    for (const std::string& line : lines) {
        if (StartsWith(line, "-aet")) c.StoreAET = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "Port")) c.StorePort = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "-od")) c.ImageBoxFolder = ConfigValue(line, 2).value_or(std::string());
        for (std::string_view key : {"+x=", "+xs", "+xr", "+xi"})
            if (StartsWith(line, key)) syntax = std::string(key);
        if (StartsWith(line, "-dhl")) c.ServerOptions = "-dhl ";
        if (StartsWith(line, "-db")) c.DatabaseFolder = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "parameter"))
            if (auto v = ConfigValue(line, 1)) c.ServerOptions += *v + " ";
    }
    if (!setupCfg.empty()) syntax = SetupCfgSyntaxOption(setupCfg);
    c.ServerSyntaxOption = syntax;
    return c;
}

bool ReadServerIniValues(const std::string& path, std::string& aet, std::string& port, std::string& imageBox) {
    auto lines = ReadTextLines(path);
    if (!lines) return false;
    for (const std::string& line : *lines) {
        if (StartsWith(line, "-aet")) aet = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "Port")) port = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "-od")) imageBox = ConfigValue(line, 2).value_or(std::string());
    }
    return true;
}

std::vector<std::string> WorkstationServerArguments(const std::string& serverOptions,
                                                    const std::string& syntaxOption,
                                                    const std::string& imageBoxFolder, const std::string& aet,
                                                    const std::string& port) {
    std::vector<std::string> args = SplitOptionText(serverOptions + " " + syntaxOption);
    std::string box = imageBoxFolder;
    // Only a trailing separator goes: a folder written without one keeps its last letter.
    if (box.size() > 1 && box.back() == '/') box.pop_back();
    args.insert(args.end(), {"-dw", "-od", box, "-aet", aet, port});
    return args;
}

int HoldServerLock(const std::string& serverFolder) {
    const std::string path = WithTrailingSlash(serverFolder) + kServerLockName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ServerLockHeld(const std::string& serverFolder) {
    const std::string path = WithTrailingSlash(serverFolder) + kServerLockName;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
    else ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

}  // namespace varkon::zelk
