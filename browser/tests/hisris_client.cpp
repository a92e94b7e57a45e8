// An outside client of the inter-process window, for the tests:
//   client HANDLE SECONDS OUTFILE  registers HANDLE, then writes one line per event it gets
//                                  ("code wParam size") for SECONDS
//   send MSG CODE DATAFILE TIMEOUT_MS  sends one frame with the file's bytes, prints the answer
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ipc.h"

using namespace varkon::platform::ipc;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "client" && argc >= 5) {
        const int32_t h = std::atoi(argv[2]);
        std::mutex mu;
        std::ofstream out(argv[4], std::ios::app);
        Endpoint ep("HisRisClient-" + std::to_string(h), [&](const Message& m) -> int64_t {
            std::lock_guard<std::mutex> g(mu);
            out << m.code << " " << m.wParam << " " << m.data.size() << "\n";
            out.flush();
            return 1;
        });
        Message reg;
        reg.msg = WM_COPYDATA;
        reg.code = 0;
        reg.data.assign(reinterpret_cast<const char*>(&h), 4);
        const auto r = sendMessage("TFenwarHisRisInterface", reg, std::chrono::milliseconds(5000));
        std::printf("registered %s\n", r ? std::to_string(*r).c_str() : "none");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
        return 0;
    }
    if (mode == "send" && argc >= 6) {
        Message m;
        m.msg = uint32_t(std::strtoul(argv[2], nullptr, 0));
        m.code = std::strtoull(argv[3], nullptr, 0);
        std::ifstream in(argv[4], std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        m.data = ss.str();
        m.wParam = m.data.size();
        const auto r = sendMessage("TFenwarHisRisInterface", m, std::chrono::milliseconds(std::atoi(argv[5])));
        std::printf("%s\n", r ? std::to_string(*r).c_str() : "none");
        return 0;
    }
    return 2;
}
