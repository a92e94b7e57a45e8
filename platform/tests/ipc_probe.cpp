// Second process for the endpoint tests: "send CLASS MSG CODE DATA TIMEOUT_MS" prints the result
// (or "none"); "listen CLASS SECONDS" serves answers of data length + code for a while.
#include "platform/ipc.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace varkon::platform::ipc;

int main(int argc, char** argv) {
    if (argc >= 7 && std::string(argv[1]) == "send") {
        Message m;
        m.msg = (uint32_t)std::strtoul(argv[3], nullptr, 10);
        m.code = std::strtoull(argv[4], nullptr, 10);
        m.data = argv[5];
        auto r = sendMessage(argv[2], m, std::chrono::milliseconds(std::atoi(argv[6])));
        if (r) std::printf("%lld\n", (long long)*r);
        else std::printf("none\n");
        return 0;
    }
    if (argc >= 4 && std::string(argv[1]) == "listen") {
        Endpoint ep(argv[2], [](const Message& m) { return (int64_t)(m.data.size() + m.code); });
        std::printf(ep.listening() ? "listening\n" : "failed\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
        return 0;
    }
    return 2;
}
