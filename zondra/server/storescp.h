#pragma once
// The storage server: a thread that listens on a TCP port, serves one association at a time,
// answers C-ECHO and, for each C-STORE, writes the object below the storage folder, files it
// into the study index and only then answers the sender.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zondra/net/socket.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

class PDU_Service;

struct StoreServerSettings {
    // The server's own AE title: an association whose called AE title is another is rejected
    // (A-ASSOCIATE-RJ). Empty: the server answers to whatever called AE title the peer gives.
    std::string aeTitle;
    // Calling AE titles allowed to associate; empty: any.
    std::vector<std::string> allowedCallingAETitles;
    // Root of the study index into which received objects are filed.
    std::string indexRoot = "./Database";
};

// The settings that StartStoreSCP starts its servers with.
void SetStoreServerSettings(const StoreServerSettings& s);
StoreServerSettings CurrentStoreServerSettings();

class ServerThread {
public:
    // storageFolder gets a trailing "/" when it has none.
    ServerThread(std::string storageFolder, std::string port, StoreServerSettings settings);
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // Opens the listening socket and starts the thread. False when the port cannot be opened.
    bool Start();
    // Ends the server: no new association is taken, the one being served is cut off, and the
    // thread is joined.
    void Stop();
    bool Running() const { return running_; }
    const std::string& StorageFolder() const { return storage_; }

    // Serves one association on an accepted connection (runs on the server's thread).
    void ServeAssociation(int connection);

private:
    void Execute();
    bool CheckTitles(PDU_Service& assoc, uint8_t& reason) const;

    std::string storage_;
    std::string port_;
    StoreServerSettings settings_;
    Socket listener_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    int listenFd_ = -1;  // guarded by connMutex_
    std::mutex connMutex_;
    int connFd_ = -1;  // the connection being served, for Stop; guarded by connMutex_
};

// Starts a server with the given settings; nullptr when its port cannot be opened.
std::shared_ptr<ServerThread> StartStoreServer(const std::string& storageFolder, const std::string& port,
                                               const StoreServerSettings& settings);
// Keeps a server that StartStoreSCP started, so that StopAllStoreServers can end it.
void RegisterExportedServer(std::shared_ptr<ServerThread> s);
// Stops every server that StartStoreSCP started (tests; the export itself has no stop).
void StopAllStoreServers();

}  // namespace varkon::zondra
