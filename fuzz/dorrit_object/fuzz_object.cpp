// Drives the store server's check for whole received objects on arbitrary bytes, held in memory
// and as a file (the file is read through a block reader). Both readings must agree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dorrit/lib/complete_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto inMemory = varkon::dorrit::CheckObjectBytes(bytes);

    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/dorrit_object_fuzz." + std::to_string(::getpid()) + ".dcm";
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        const auto onDisk = varkon::dorrit::CheckReceivedObject(path);
        std::remove(path.c_str());
        if (onDisk != inMemory) std::abort();
    }
    return 0;
}
