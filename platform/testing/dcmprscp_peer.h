#pragma once
// DCMTK's print server as a real peer for a test: one grayscale printer (AE title "PRINTSCP")
// that keeps every print job (stored print and hardcopy image objects) in db/ of its own
// folder, and dumps every request it receives (-v +d) to out.txt there.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/testing/tempdir.h"

namespace varkon::testing {

class DcmPrintPeer {
public:
    // The values the printer takes (its configuration's lists, "\\" between values); others it refuses.
    struct Takes {
        std::string Magnifications = "REPLICATE\\BILINEAR\\CUBIC\\NONE";
        std::string FilmSizes = "8INX10IN\\14INX17IN";
    };
    // Waits (up to 5 s) until the port accepts connections.
    DcmPrintPeer() : DcmPrintPeer(Takes{}) {}
    explicit DcmPrintPeer(const Takes& takes);
    ~DcmPrintPeer();
    DcmPrintPeer(const DcmPrintPeer&) = delete;
    DcmPrintPeer& operator=(const DcmPrintPeer&) = delete;

    uint16_t port() const { return port_; }
    bool running() const;
    // Holds the server (true) or lets it go on: while held, the system still takes connections
    // to its port, but nothing answers them.
    void hold(bool on);
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path database() const { return dir_ / "db"; }
    // What the server printed so far (its dump of the requests).
    std::string output() const;

private:
    TempDir dir_{"dcmprscp"};
    uint16_t port_ = 0;
    int pid_ = -1;
};

}  // namespace varkon::testing
