// Exported functions of the storage server and of basic grayscale print.
#include "zondra/zondra_exports_server.h"

#include <string>

#include "zondra/services/print.h"
#include "zondra/server/storescp.h"

using namespace varkon::zondra;

namespace {
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

extern "C" void StartStoreSCP(const char* storageFolder, const char* port) {
    try {
        // An empty storage folder would put objects below the file system's root.
        if (!storageFolder || !*storageFolder || !port || !*port) return;
        auto server = StartStoreServer(storageFolder, port, CurrentStoreServerSettings());
        // A port that cannot be opened ends the server silently, as a thread that could not
        // listen would.
        if (server) RegisterExportedServer(std::move(server));
    } catch (...) {
    }
}

extern "C" uint8_t PrintSCU(const char* pictureFile, const char* host, const char* port,
                            const char* callingAETitle, const char* calledAETitle,
                            const FilmSessioncfg* filmSession, const FilmBoxcfg* filmBox) {
    try {
        return PrintPicture(text(pictureFile), text(host), text(port), text(callingAETitle),
                            text(calledAETitle), filmSession, filmBox)
                   ? 1
                   : 0;
    } catch (...) {
        return 0;
    }
}
