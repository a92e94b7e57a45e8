#pragma once
// An archive node that reports what dcmqrscp cannot: Debian's Orthanc, run as a real Study Root
// query/retrieve peer on 127.0.0.1 for a test. Its study answers carry Number of Study Related
// Instances (0020,1208); it moves to the destinations it is given and answers finds and moves of
// those AE titles only. No HTTP server; its storage lives in a folder of its own that goes with
// the object.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace varkon::testing {

class OrthancPeer {
public:
    // aeTitle: the node's AE title. destinations: AE title and port (on 127.0.0.1) of each peer
    // it may answer and move to. files: stored into it by storescu before the constructor returns.
    // encoding: the set its answers are written in ("Utf8", "Latin1", ...; empty: Orthanc's own).
    OrthancPeer(const std::string& aeTitle, const std::vector<std::tuple<std::string, uint16_t>>& destinations,
                const std::vector<std::string>& files, const std::string& encoding = "");
    // Whether Orthanc is installed, started, listens and took every file.
    bool ok() const { return ok_; }
    // Why not, when !ok().
    const std::string& error() const { return error_; }
    uint16_t port() const { return peer_ ? peer_->port() : 0; }
    std::string output() const { return peer_ ? peer_->output() : std::string(); }

private:
    TempDir dir_{"orthanc-peer"};
    std::unique_ptr<DcmtkPeer> peer_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace varkon::testing
