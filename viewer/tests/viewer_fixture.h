#pragma once
// A program folder for the viewer's tests: the store server's programs in Varkon-Server/, its
// configuration, an image box, and studies made at test time from pydicom's CT sample with
// DCMTK's dcmodify, sent by storescu to a running ZelkServer or filed by the index object.
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace varkon::viewer::testing {

namespace fs = std::filesystem;

struct TSeriesSpec {
    std::string Uid, Number, Description, Thickness;
    int Images = 1;
};

// The CT study of the evidence: series 1 "5 mm" (4 images), series 2 "2.5 mm" (6 images),
// series 3 "Scout" (1 image).
std::vector<TSeriesSpec> CtThreeSeries(const std::string& studyUid);

class TProgramFolder {
public:
    explicit TProgramFolder(const std::string& tag = "viewer");
    ~TProgramFolder();
    fs::path Root() const { return tmp.path() / "prog"; }
    fs::path Server() const { return Root() / "Varkon-Server"; }
    fs::path Box() const { return Root() / "box"; }
    fs::path Database() const { return Server() / "Database"; }
    fs::path Objects() const { return tmp.path() / "objects"; }
    // Files of a study (one per image, in series order), written below Objects().
    std::vector<fs::path> MakeStudy(const std::string& studyUid, const std::string& accession,
                                    const std::vector<TSeriesSpec>& series, const std::string& patient = "Viewer^Test",
                                    const std::vector<std::pair<std::string, std::string>>& extra = {});
    // Starts ZelkServer on a free port with the image box.
    // The folder's store server on a free port (firstPort tried first, to start it again).
    std::unique_ptr<varkon::testing::DcmtkPeer> StartServer(uint16_t firstPort = 0);
    // storescu to 127.0.0.1:port; true on success.
    bool Send(uint16_t port, const std::vector<fs::path>& files, const std::string& calledAE = "ZELK");
    // Files the objects through the workstation's index object (no server).
    void Register(const std::vector<fs::path>& files);

private:
    varkon::testing::TempDir tmp;
};

// Runs the event loop until pred holds or the time is up.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Runs action and gives the text of the message box it shows, as the user reads it, closing
// the box with a click on its button; empty when no box came up while the action ran or, for a
// box that comes after the action returned, within wait.
std::string ShownMessage(const std::function<void()>& action,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(0));

}  // namespace varkon::viewer::testing

namespace varkon::viewer::testing {

// A dcmqrscp archive on 127.0.0.1 (AE "QRSCP") that knows the store server "ZELK" at zelkPort as
// a move destination, filled by storescu with the given files.
class TQrArchive {
public:
    // verbose: dcmqrscp logs every association (output()).
    TQrArchive(uint16_t zelkPort, const std::vector<fs::path>& files, bool verbose = false);
    bool ok() const { return ok_; }
    std::string output() const { return peer_ ? peer_->output() : std::string(); }
    uint16_t port() const { return peer_ ? peer_->port() : 0; }
    int pid() const { return peer_ ? peer_->pid() : -1; }  // for a test that stops and continues it

private:
    varkon::testing::TempDir dir_{"viewer-qr"};
    std::unique_ptr<varkon::testing::DcmtkPeer> peer_;
    bool ok_ = false;
};

}  // namespace varkon::viewer::testing
