#pragma once
// A small DICOM print server for the failure paths of the print client: it serves one
// association on 127.0.0.1 (built on DCMTK's network library) and answers each normalized
// request with the status the test asks for.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct T_ASC_Network;

namespace varkon::zondra::testing {

class FakePrinter {
public:
    struct Options {
        uint16_t nGetStatus = 0x0000;
        uint16_t filmSessionStatus = 0x0000;
        uint16_t filmBoxStatus = 0x0000;
        uint16_t imageBoxStatus = 0x0000;
        uint16_t actionStatus = 0x0000;
        uint16_t deleteStatus = 0x0000;
        // The image box instance UID named in the film box response (any length: a hostile
        // printer may send more than 64 characters).
        std::string imageBoxUid = "1.2.826.0.1.3680043.2.1.7.1";
        // Send the referenced image box sequence as separate elements of undefined length
        // (else as one sequence of defined length).
        bool imageBoxUndefinedLength = false;
    };
    struct Request {
        uint16_t commandField;
        std::string sopClass;     // requested or affected SOP class
        std::string sopInstance;  // requested or affected SOP instance
        uint16_t statusSent;
        std::string dump;         // the data set that came with it, dumped
    };

    explicit FakePrinter(Options o);
    ~FakePrinter();
    uint16_t port() const { return port_; }
    // Waits for the association to end (or the time-out) and gives the requests received.
    std::vector<Request> requests();

private:
    void run();
    Options opt_;
    uint16_t port_ = 0;
    T_ASC_Network* net_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace varkon::zondra::testing
