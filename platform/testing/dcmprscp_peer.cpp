/*
 * Runs dcmprscp as a child process in a temporary folder, with a configuration written for the
 * test. The constructor picks the port, writes the file, starts the server and polls the port; the
 * other methods then work through the process id, the port and the output file. The destructor
 * ends the process and waits for it.
 */
#include "platform/testing/dcmprscp_peer.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"

namespace fs = std::filesystem;

namespace varkon::testing {

DcmPrintPeer::DcmPrintPeer(const Takes& takes) {
    // The configuration names these folders by relative path, which works because the server is
    // started with dir_ as its working folder.
    for (const char* d : {"db", "spool", "lut"}) fs::create_directories(dir_ / d);
    port_ = freePort();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server is started to read it.
    std::ofstream(dir_ / "print.cfg")
        << "[[GENERAL]]\n[DATABASE]\nDirectory = db\n"
           "[PRINT]\nSpooler = dcmprscu\nServer = dcmprscp\nDirectory = spool\nDetailedLog = false\n"
           "BinaryLog = false\nSleep = 5\nDeletePrintJobs = false\nAlwaysDeleteTerminateJobs = false\n"
           "[LUT]\nDirectory = lut\n"
           "[[COMMUNICATION]]\n[PRINTER]\nAetitle = PRINTSCP\nDescription = test printer\n"
           "Hostname = localhost\nPort = " << port_ << "\nType = LOCALPRINTER\n"
           "BorderDensity = 150\\20\\BLACK\\WHITE\nDisplayFormat=1,1\\1,2\\2,2\n"
           "EmptyImageDensity = 20\\BLACK\\WHITE\nFilmDestination = MAGAZINE\\PROCESSOR\\BIN_1\n"
           "FilmSizeID = " << takes.FilmSizes << "\nImplicitOnly = false\n"
           "MagnificationType = " << takes.Magnifications << "\nMaxDensity = 320\nMaxPDU = 32768\n"
           "MediumType = PAPER\\CLEAR FILM\\BLUE FILM\nMinDensity = 20\n"
           "OmitSOPClassUIDFromCreateResponse = false\nPresentationLUTMatchRequired = false\n"
           "PresentationLUTinFilmSession = false\nResolutionID = STANDARD\\HIGH\nSmoothingType = NONE\n"
           "Supports12Bit = true\nSupportsDecimateCrop = false\nSupportsImageSize = false\n"
           "SupportsPresentationLUT = false\nSupportsTrim = false\n";
    // The port lives in the configuration, so the server is started here rather than through
    // DcmtkPeer (which puts its own port on the command line).
    pid_ = varkon::platform::spawnDetached({"dcmprscp", "-v", "+d", "-c", (dir_ / "print.cfg").string(), "-p", "PRINTER"},
                                           (dir_ / "out.txt").string(), {}, dir_.str());
    // 500 rounds of 10 ms make the 5 s. Running out of rounds raises no error, so a test checks
    // running().
    for (int i = 0; i < 500 && pid_ > 0 && !portAccepts(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

DcmPrintPeer::~DcmPrintPeer() {
    // Without this test a failed start would call kill with -1, which signals every process this
    // user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // a held server takes its end once it runs again
        // Waiting reaps the child and makes sure it has ended before dir_, its working folder, is
        // destroyed.
        int st;
        ::waitpid(pid_, &st, 0);
    }
}

void DcmPrintPeer::hold(bool on) {
    if (pid_ > 0) ::kill(pid_, on ? SIGSTOP : SIGCONT);
}

// Makes a real connection to the server and closes it again. A held server still counts as
// running, since the kernel completes the connection.
bool DcmPrintPeer::running() const { return pid_ > 0 && portAccepts(port_); }

std::string DcmPrintPeer::output() const {
    std::ifstream f(dir_ / "out.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace varkon::testing
