// Drives the store server road's text readers on arbitrary bytes: the input, cut at its first
// three zero bytes, becomes AutoRoute.ini, ZelkServer.txt, Server.ini and the store server's
// command line. The routes are loaded and applied (sends recorded, never made), the database
// folder looked up, the service launcher's server command built and the launcher's storescp
// arguments planned; the header lookup gets the input as header text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "dorrit/common/launch_plan.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/autoroute.h"
#include "dorrit/lib/registration.h"

namespace fs = std::filesystem;
using namespace varkon;

namespace {

void Write(const fs::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("varkon-fuzz-dorrit-" + std::to_string(getpid()));
        fs::create_directories(p / "box");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("varkon-fuzz-dorrit-" + std::to_string(getpid())), ec);
        });
        return p;
    }();
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view parts[4];
    size_t start = 0;
    for (int i = 0; i < 4 && start <= in.size(); ++i) {
        size_t z = i < 3 ? in.find('\0', start) : std::string_view::npos;
        parts[i] = in.substr(start, z == std::string_view::npos ? std::string_view::npos : z - start);
        if (z == std::string_view::npos) break;
        start = z + 1;
    }
    const std::string folder = root.string() + "/";
    Write(root / "AutoRoute.ini", parts[0]);
    Write(root / "ZelkServer.txt", parts[1]);
    if (parts[2].empty()) fs::remove(root / "Server.ini");
    else Write(root / "Server.ini", parts[2]);

    dorrit::AutoRouteTable table;
    dorrit::LoadAutoRoutes(table, folder);
    std::set<int> done;
    int sends = 0;
    dorrit::RouteStep(table, (root / "missing.dcm").string(), "\"" + std::string(parts[3].substr(0, 16)) + "\"",
                      folder + "box/", [&](const dorrit::TAutoRoute&, const std::string&) { return ++sends % 2 == 0; },
                      done);
    (void)dorrit::DatabaseFolderFor(folder);

    auto lines = zelk::ReadTextLines((root / "ZelkServer.txt").string());
    if (lines) (void)zelk::ServerArguments(zelk::ParseServerStartConfig(*lines), "");
    std::string error;
    std::vector<std::string> args = zelk::SplitOptionText(parts[3]);
    args.insert(args.end(), {"-od", (root / "box").string()});
    (void)zelk::PlanStoreServer(args, &error);
    (void)zelk::PlanStoreServer(zelk::SplitOptionText(parts[3]), &error);
    (void)dorrit::HeaderValue(std::string(parts[3].substr(0, 12)), std::string(in));
    return 0;
}
