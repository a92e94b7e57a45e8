// ZelkRegister: registers one received file by hand or for outside callers (the store server
// does the same in-process): reads the index texts from the file's own header, lists the object
// and moves the file into the image box's study and series folders. The image box is the one
// ZelkServer.txt names ("-od"); a file that already lies in its series folder is filed there.
// --bit-preserving: the file was written exactly as received and is filed by its header.
#include <cstdio>
#include <cstring>
#include <string>

#include "dorrit/common/zelk_config.h"
#include "dorrit/server/register_received.h"
#include "platform/private_files.h"

namespace {

const char* const kUsage =
    "usage: ZelkRegister [--bit-preserving] FILE\n"
    "Lists the DICOM object FILE in the local index and moves it into its study and series folders\n"
    "of the image box that ZelkServer.txt names (-od); a file already in its series folder is\n"
    "filed where it is.\n"
    "  --bit-preserving  the file was written exactly as received\n"
    "  --version         print the version\n"
    "  --help            print this text\n";

// The image box of the configuration beside the program; empty when none is named.
std::string ConfiguredImageBox(const std::string& folder) {
    const std::string config = varkon::zelk::FindInFolder(folder, varkon::zelk::kServerConfigName);
    if (config.empty()) return {};
    auto lines = varkon::zelk::ReadTextLines(config);
    if (!lines) return {};
    std::string box = varkon::zelk::ParseServerStartConfig(*lines).Folder;
    // Trailing blanks and comments are not part of a folder written by the installer.
    while (!box.empty() && (box.back() == ' ' || box.back() == '\t')) box.pop_back();
    if (box.size() > 1 && box.back() == '/') box.pop_back();
    return box;
}

}  // namespace

int main(int argc, char** argv) {
    // The moved object, the index lines and the log are their owner's alone.
    varkon::platform::keepNewFilesPrivate();
    try {
        varkon::dorrit::ReceiveOptions options;
        std::string file;
        bool onlyFiles = false;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (!onlyFiles && a == "--version") {
                std::printf("ZelkRegister %s\n", VARKON_VERSION);
                return 0;
            }
            if (!onlyFiles && (a == "--help" || a == "-h")) {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (!onlyFiles && a == "--") onlyFiles = true;
            else if (!onlyFiles && a == "--bit-preserving") options.BitPreserving = true;
            else if (!onlyFiles && a.size() > 1 && a[0] == '-') {
                std::fprintf(stderr, "ZelkRegister: unknown option %s\n%s", a.c_str(), kUsage);
                return 2;
            } else if (!file.empty()) {
                std::fprintf(stderr, "ZelkRegister: one file at a time\n%s", kUsage);
                return 2;
            } else {
                file = a;
            }
        }
        if (file.empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        options.LogFolder = varkon::zelk::ExecutableFolder();
        options.ImageRoot = ConfiguredImageBox(options.LogFolder);
        const auto r = varkon::dorrit::RegisterReceivedFile(file, options);
        return r == varkon::dorrit::ReceivedResult::Registered ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZelkRegister: %s\n", e.what());
        return 1;
    }
}
