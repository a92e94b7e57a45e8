#include "dorrit/common/launch_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace varkon::zelk {

namespace {

// storescp options that take values, with the number of values.
const std::map<std::string_view, int>& OptionValueCounts() {
    static const std::map<std::string_view, int> m = {
        {"-ll", 1},   {"--log-level", 1},        {"-lc", 1},   {"--log-config", 1},
        {"-xf", 2},   {"--config-file", 2},      {"-ts", 1},   {"--socket-timeout", 1},
        {"-ta", 1},   {"--acse-timeout", 1},     {"-td", 1},   {"--dimse-timeout", 1},
        {"-aet", 1},  {"--aetitle", 1},          {"-pdu", 1},  {"--max-pdu", 1},
        {"--sleep-after", 1},                    {"--sleep-during", 1},
        {"+tls", 2},  {"--enable-tls", 2},       {"+pw", 1},   {"--use-passwd", 1},
        {"+cf", 1},   {"--add-cert-file", 1},    {"+cd", 1},   {"--add-cert-dir", 1},
        {"+crl", 1},  {"--add-crl-file", 1},     {"+cs", 1},   {"--cipher", 1},
        {"+dp", 1},   {"--dhparam", 1},          {"+rs", 1},   {"--seed", 1},
        {"+wf", 1},   {"--write-seed-file", 1},  {"-od", 1},   {"--output-directory", 1},
        {"+p", 2},    {"--padding-create", 2},   {"+cl", 1},   {"--compression-level", 1},
        {"-ss", 1},   {"--sort-conc-studies", 1}, {"-su", 1},  {"--sort-on-study-uid", 1},
        {"-fe", 1},   {"--filename-extension", 1}, {"-xcr", 1}, {"--exec-on-reception", 1},
        {"-xcs", 1},  {"--exec-on-eostudy", 1},  {"-tos", 1},  {"--eostudy-timeout", 1},
    };
    return m;
}

// Options that name files or folders after what the peer sent, or run commands: left out.
bool Refused(std::string_view opt) {
    static const std::string_view list[] = {
        "-ss",  "--sort-conc-studies", "-su",  "--sort-on-study-uid",   "-sp",  "--sort-on-patientname",
        "-uf",  "--default-filenames", "+uf",  "--unique-filenames",    "-tn",  "--timenames",
        "-fe",  "--filename-extension", "-xcr", "--exec-on-reception",  "-xcs", "--exec-on-eostudy",
        "-rns", "--rename-on-eostudy", "-tos", "--eostudy-timeout",     "-id",  "--inetd",
        "-ig",  "--ignore",
    };
    for (auto s : list)
        if (opt == s) return true;
    return false;
}

bool IsOption(const std::string& a) { return a.size() > 1 && (a[0] == '-' || a[0] == '+'); }

}  // namespace

std::optional<LaunchPlan> PlanStoreServer(const std::vector<std::string>& args, std::string* error) {
    auto fail = [&](std::string m) -> std::optional<LaunchPlan> {
        if (error) *error = std::move(m);
        return std::nullopt;
    };
    LaunchPlan plan;
    std::vector<std::string> pass;
    std::string aet, port, level;
    bool haveOd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-dw") {  // the folder layout is made by the registration step
            plan.Dropped.push_back(a);
            continue;
        }
        // The starter's own: not storescp's.
        if (a == kListenFdOption) {
            if (i + 1 >= args.size()) return fail("the option " + a + " lacks its value");
            const std::string& v = args[++i];
            char* end = nullptr;
            const long fd = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || fd < 0 || fd > 65535)
                return fail("the option " + a + " takes a descriptor number, not " + v);
            plan.ListenFd = int(fd);
            continue;
        }
        // The server accepts the connections itself and runs storescp for each.
        if (a == "--fork") continue;
        if (a == "--single-process") {
            plan.OneAtATime = true;
            continue;
        }
        // Folded into the server's logger configuration (storescp takes no level beside one).
        if (a == "-q" || a == "--quiet" || a == "-v" || a == "--verbose" || a == "-d" || a == "--debug") {
            level = a;
            continue;
        }
        if (a == "-ll" || a == "--log-level") {
            // The next option (the transfer-syntax option the starter puts after the extra ones)
            // is no level.
            if (i + 1 >= args.size() || IsOption(args[i + 1])) return fail("the option " + a + " lacks its value");
            level = args[++i];
            continue;
        }
        if (a == "-lc" || a == "--log-config") plan.OwnLogConfig = true;
        auto it = OptionValueCounts().find(a);
        const int n = it == OptionValueCounts().end() ? 0 : it->second;
        if ((a.size() > 1 && (a[0] == '-' || a[0] == '+')) && i + n >= args.size())
            return fail("the option " + a + " lacks its value");
        if (a == "-od" || a == "--output-directory") {
            plan.ImageBox = args[++i];
            haveOd = true;
            continue;
        }
        if (a == "-aet" || a == "--aetitle") {
            aet = args[++i];
            continue;
        }
        if (a.size() > 1 && (a[0] == '-' || a[0] == '+')) {
            if (a == "+B" || a == "--bit-preserving") plan.BitPreserving = true;
            if (a == "-B" || a == "--normal") plan.BitPreserving = false;
            std::vector<std::string> opt(args.begin() + long(i), args.begin() + long(i) + n + 1);
            i += size_t(n);
            if (Refused(a)) {
                // One entry for the option with its values: each is said as one option left out.
                std::string said = a;
                for (size_t v = 1; v < opt.size(); ++v) said += " " + opt[v];
                plan.Dropped.push_back(said);
            } else {
                pass.insert(pass.end(), opt.begin(), opt.end());
            }
            continue;
        }
        if (!port.empty()) return fail("more than one port given: " + port + " and " + a);
        port = a;
    }
    if (!haveOd || plan.ImageBox.empty()) return fail("no image box folder (-od) given");
    if (aet.empty()) return fail("no AE title (-aet) given");
    if (port.empty()) return fail("no port given");
    {
        char* end = nullptr;
        const long n = std::strtol(port.c_str(), &end, 10);
        if (*end || n < 1 || n > 65535 || !std::isdigit(static_cast<unsigned char>(port[0])))
            return fail("the port " + port + " is no port number (1..65535)");
    }
    plan.Port = port;
    // A user's own logger configuration decides where storescp's lines go; then the level
    // options stay as given (storescp refuses them beside it, as it always did).
    if (plan.OwnLogConfig && !level.empty()) {
        if (level[0] == '-') pass.insert(pass.begin(), level);
        else pass.insert(pass.begin(), {"-ll", level});
    }
    if (level == "-q" || level == "--quiet") plan.LogLevel = "FATAL";
    else if (level == "-v" || level == "--verbose") plan.LogLevel = "INFO";
    else if (level == "-d" || level == "--debug") plan.LogLevel = "DEBUG";
    else if (!level.empty()) {
        static const std::string_view known[] = {"fatal", "error", "warn", "info", "debug", "trace"};
        if (std::find(std::begin(known), std::end(known), level) == std::end(known))
            return fail("the log level " + level + " is none of fatal, error, warn, info, debug, trace");
        plan.LogLevel = level;
        for (char& c : plan.LogLevel) c = char(std::toupper(static_cast<unsigned char>(c)));
    }

    std::error_code ec;
    auto box = std::filesystem::absolute(plan.ImageBox, ec);
    if (ec) return fail("the image box folder cannot be resolved: " + plan.ImageBox);
    plan.ImageBox = box.lexically_normal().string();
    if (!std::filesystem::is_directory(plan.ImageBox, ec))
        return fail("the image box folder does not exist: " + plan.ImageBox);

    // One storescp per association, on the connection the server accepted: senders arriving
    // together are all served at once instead of waiting (and timing out) behind each other.
    plan.Argv = {"storescp", "--inetd"};
    plan.Argv.insert(plan.Argv.end(), pass.begin(), pass.end());
    // Unique names made of a UID that storescp generates itself (its process id, a counter and
    // the time): no peer text, and no two association processes can pick the same name, as
    // they could with names made from the time alone. The ".dcm" ending is what the store
    // server's watch of the image box looks for.
    plan.Argv.insert(plan.Argv.end(), {"-od", ".", "+uf", "-fe", ".dcm", "-aet", aet});
    return plan;
}

}  // namespace varkon::zelk
