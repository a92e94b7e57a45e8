#include "dorrit/lib/autoroute.h"

#include <dlfcn.h>

#include <optional>

#include "core/helpers/text_numbers.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/server_log.h"
#include "imageio/dicom_header.h"
#include "platform/text1252.h"

namespace varkon::dorrit {

void LoadAutoRoutes(AutoRouteTable& table, const std::string& folder) {
    for (auto& r : table.AutoRoutes) r = TAutoRoute{};
    table.AutoRouteCount = 0;
    table.AutoRouteMultithread = false;  // a reload must forget a line that is gone
    const std::string path = zelk::FindInFolder(folder, kAutoRouteName);
    std::optional<std::vector<std::string>> lines;
    if (!path.empty()) lines = zelk::ReadTextLines(path);
    if (lines) {
        for (const std::string& line : *lines) {
            if (line == "Multithread=1") table.AutoRouteMultithread = true;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string_view key(line.data(), eq);
            const int n = core::ExtractDigitsToInt(key);
            if (n < 1 || n > kMaxRoutes) continue;
            const std::string value = line.substr(eq + 1);
            TAutoRoute& r = table.AutoRoutes[size_t(n)];
            // Only the part before "=" names the key: a value that happens to hold a key's
            // name must not fill a second field.
            bool stored = false;
            auto take = [&](std::string_view name, std::string& field) {
                if (key.find(name) != std::string_view::npos) {
                    field = value;
                    stored = true;
                }
            };
            take("ExportFilterTag", r.ExportFilterTag);
            take("ExportFilterValue", r.ExportFilterValue);
            take("ExportFilterAET", r.ExportFilterAET);
            take("ExportAET", r.ExportAET);
            take("ExportPort", r.ExportPort);
            take("ExportIP", r.ExportIP);
            if (stored && n > table.AutoRouteCount) table.AutoRouteCount = n;
        }
    }
    table.AutoRoutesLoaded = true;
}

std::string HeaderValue(const std::string& tag, const std::string& headerText) {
    if (tag.empty()) return {};
    const size_t at = headerText.find(tag);
    if (at == std::string::npos) return {};
    const size_t eq = headerText.find('=', at + tag.size());
    if (eq == std::string::npos) return {};
    const size_t cr = headerText.find('\r', eq + 1);
    return headerText.substr(eq + 1, cr == std::string::npos ? std::string::npos : cr - eq - 1);
}

namespace {

using StoreSCUFunction = uint8_t (*)(const char*, const char*, const char*, const char*, const char*, const char*,
                                     int32_t);

// The network library is bound when the first route sends, not when the registration program
// starts: it brings the GUI libraries along, and the program starts once per received object.
// It lies in the program folder, one above the server folder of libdorrit.so.
StoreSCUFunction ZondraStoreSCU() {
    static const StoreSCUFunction fn = []() -> StoreSCUFunction {
        std::vector<std::string> candidates;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&ZondraStoreSCU), &info) && info.dli_fname) {
            std::string self = info.dli_fname;
            const std::string folder = self.substr(0, self.rfind('/') + 1);
            candidates = {folder + "libzondra.so", folder + "../libzondra.so"};
        }
        candidates.push_back("libzondra.so");
        for (const std::string& c : candidates) {
            if (void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                if (void* f = dlsym(h, "StoreSCU")) return reinterpret_cast<StoreSCUFunction>(f);
                dlclose(h);
            }
        }
        return nullptr;
    }();
    return fn;
}

}  // namespace

bool StoreThroughZondra(const TAutoRoute& route, const std::string& fileName) {
    const StoreSCUFunction store = ZondraStoreSCU();
    if (!store) return false;
    return store(route.ExportIP.c_str(), route.ExportPort.c_str(), kRouteCallingAET, route.ExportAET.c_str(),
                 fileName.c_str(), "", 1) != 0;
}

void RouteStep(const AutoRouteTable& table, const std::string& fileName, const std::string& callingText,
               const std::string& logFolder, const RouteSender& send, std::set<int>& done) {
    // The header is read once per step, when the first header rule needs it.
    bool headerRead = false, headerOk = false;
    std::string headerText;
    auto readHeader = [&] {
        if (headerRead) return;
        headerRead = true;
        imageio::DICOMdata info;
        imageio::ReaderTables tables;
        bool recognised = false, ok = false;
        std::string name = fileName;
        imageio::ReadDicomHeader(false, true, false, false, false, false, false, info, recognised, ok, headerText,
                                 name, tables);
        headerOk = ok && recognised;
    };

    for (int n = 1; n <= kMaxRoutes; ++n) {
        const TAutoRoute& r = table.AutoRoutes[size_t(n)];
        if (r.empty() || done.count(n)) continue;
        bool match = false;
        if (!r.ExportFilterAET.empty() && callingText == "\"" + r.ExportFilterAET + "\"") {
            match = true;
        } else if (!r.ExportFilterValue.empty()) {
            readHeader();
            if (headerOk) {
                const std::string v = HeaderValue(r.ExportFilterTag, headerText);
                if (platform::asciiUpper(v) == platform::asciiUpper(r.ExportFilterValue)) {
                    match = true;
                } else if (!r.ExportFilterAET.empty() &&
                           callingText.find(platform::asciiUpper(r.ExportFilterAET)) != std::string::npos) {
                    match = true;
                }
            }
        }
        if (!match) continue;
        if (send(r, fileName)) {
            done.insert(n);
        } else {
            AppendServerLog(logFolder, ":  AutoRoute error to " + r.ExportAET + " with file \"" + fileName + "\"");
        }
    }
}

}  // namespace varkon::dorrit
