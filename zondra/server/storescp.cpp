#include "zondra/server/storescp.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "zondra/net/dimse.h"
#include "zondra/files/elements.h"
#include "zondra/files/netlog.h"
#include "zondra/net/pdu_service.h"
#include "zondra/server/storethread.h"

namespace varkon::zondra {

namespace {

// No value the filing reads comes near this length.
constexpr uint32_t kIndexedValueLimit = 64 * 1024;

std::mutex g_settingsMutex;
StoreServerSettings g_settings;

std::string trimTitle(const char* field, size_t n) {
    std::string s(field, strnlen(field, n));
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string trimTitle(const std::string& t) { return trimTitle(t.c_str(), t.size()); }

// A-ASSOCIATE-RJ: rejected permanently by the service user, for the given reason
// (3 calling AE title not recognised, 7 called AE title not recognised).
void sendReject(Buffer& conn, uint8_t reason) {
    const uint8_t pdu[10] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x01, reason};
    conn.WriteBytes(pdu, sizeof pdu);
    conn.Flush();
}

}  // namespace

void SetStoreServerSettings(const StoreServerSettings& s) {
    std::lock_guard<std::mutex> g(g_settingsMutex);
    g_settings = s;
}

StoreServerSettings CurrentStoreServerSettings() {
    std::lock_guard<std::mutex> g(g_settingsMutex);
    return g_settings;
}

ServerThread::ServerThread(std::string storageFolder, std::string port, StoreServerSettings settings)
    : storage_(std::move(storageFolder)), port_(std::move(port)), settings_(std::move(settings)) {
    for (auto& c : storage_)
        if (c == '\\') c = '/';
    if (storage_.empty() || storage_.back() != '/') storage_ += '/';
}

ServerThread::~ServerThread() { Stop(); }

bool ServerThread::Start() {
    if (!listener_.Listen(port_)) return false;
    RemoveAbandonedIncomingFiles(storage_);
    listenFd_ = listener_.ListenSocket;
    running_ = true;
    thread_ = std::thread([this] { Execute(); });
    return true;
}

void ServerThread::Stop() {
    stopping_ = true;
    {
        // Under the lock the thread cannot close either handle meanwhile.
        std::lock_guard<std::mutex> g(connMutex_);
        if (listenFd_ > 0) ::shutdown(listenFd_, SHUT_RDWR);  // wakes the accept
        if (connFd_ > 0) ::shutdown(connFd_, SHUT_RDWR);      // ends the association being served
    }
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

void ServerThread::Execute() {
    // Named, so that a profile or a thread list shows the server apart from its host.
    pthread_setname_np(pthread_self(), "zondra-scp");
    while (!stopping_) {
        if (!listener_.Accept()) break;
        int fd = listener_.Release();
        try {
            ServeAssociation(fd);
        } catch (...) {
            // nothing may leave the server's thread: this association is dropped (its object
            // closed the connection on the way out), the server goes on with the next
            std::lock_guard<std::mutex> g(connMutex_);
            connFd_ = -1;
        }
    }
    std::lock_guard<std::mutex> g(connMutex_);
    listenFd_ = -1;
    listener_.Close();
    running_ = false;
}

bool ServerThread::CheckTitles(PDU_Service& assoc, uint8_t& reason) const {
    const std::string called = trimTitle(assoc.AssocRQ.CalledApTitle, 16);
    const std::string calling = trimTitle(assoc.AssocRQ.CallingApTitle, 16);
    if (!settings_.aeTitle.empty() && called != trimTitle(settings_.aeTitle)) {
        reason = 7;
        return false;
    }
    if (!settings_.allowedCallingAETitles.empty() &&
        std::none_of(settings_.allowedCallingAETitles.begin(), settings_.allowedCallingAETitles.end(),
                     [&](const std::string& t) { return trimTitle(t) == calling; })) {
        reason = 3;
        return false;
    }
    return true;
}

void ServerThread::ServeAssociation(int connection) {
    PDU_Service assoc;
    {
        std::lock_guard<std::mutex> g(connMutex_);
        connFd_ = connection;
        if (stopping_) ::shutdown(connection, SHUT_RDWR);
    }
    // The accept side in two halves, so that the titles can be checked between reading the
    // request and answering it.
    bool ok = assoc.ReadAssociationRequest(connection);
    uint8_t reason = 0;
    if (ok && !CheckTitles(assoc, reason)) {
        if (LogLevel() > 0)
            WriteLogLine(std::string("Association rejected, AE title not recognised: ") +
                         (reason == 7 ? assoc.AssocRQ.CalledApTitle : assoc.AssocRQ.CallingApTitle));
        sendReject(assoc.Conn, reason);
        ok = false;
    }
    // Objects are stored from the bytes as they arrived; the decoded list serves only their
    // UIDs and index fields, so long values (pixel data) are not copied into it.
    assoc.DecodedValueLimit = kIndexedValueLimit;
    if (ok && assoc.AnswerAssociation()) {
        TList* command = TList_New();
        FilingSession filing;
        while (command && !stopping_) {
            if (!assoc.ReadMessage(command)) break;
            const uint16_t field = TagUInt16(command, 0x0000, 0x0100);
            if (field == 0x0001) {
                TList* dataSet = TList_New();
                // The object is written to disc while its data set arrives, under the header
                // the command announces; the store checks it against the data set's own UIDs.
                const std::string* cts = assoc.GetTransferSyntax(assoc.PData.MessageContextID);
                std::unique_ptr<IncomingObjectFile> incoming;
                if (cts && dataSet) {
                    try {
                        incoming = std::make_unique<IncomingObjectFile>(storage_, TagText(command, 0x0000, 0x0002),
                                                                        TagText(command, 0x0000, 0x1000), *cts);
                        assoc.PData.Sink = incoming.get();
                    } catch (const std::bad_alloc&) {
                        incoming.reset();
                    }
                }
                const bool received = dataSet && ReceiveStoreRequest(&assoc, command, dataSet);
                assoc.PData.Sink = nullptr;
                if (!received) {
                    if (dataSet) {
                        ClearTags(dataSet);
                        TList_Free(dataSet);
                    }
                    assoc.ReleaseAssociation();
                    break;
                }
                const std::string* ts = assoc.GetTransferSyntax(assoc.PData.MessageContextID);
                uint16_t status = kStoreCannotUnderstand;
                if (ts) {
                    StoreThread store(storage_, settings_.indexRoot, dataSet, *ts,
                                      TagText(command, 0x0000, 0x0002), &assoc.LastMessageBytes(),
                                      cts && *ts == *cts ? incoming.get() : nullptr, &filing);
                    status = store.Execute();
                }
                // The answer goes out only now that the object is written and filed.
                SendStoreResponse(&assoc, command, status);
                ClearTags(dataSet);
                TList_Free(dataSet);
                ClearTags(command);
            } else if (field == 0x0030) {
                SendEchoResponse(&assoc, command);
                ClearTags(command);
            } else {
                assoc.ReleaseAssociation();
                break;
            }
        }
        if (command) {
            ClearTags(command);
            TList_Free(command);
        }
    }
    std::lock_guard<std::mutex> g(connMutex_);
    connFd_ = -1;
    assoc.GetSocket().Close();
}

namespace {
std::mutex g_serversMutex;
std::vector<std::shared_ptr<ServerThread>> g_servers;
}  // namespace

std::shared_ptr<ServerThread> StartStoreServer(const std::string& storageFolder, const std::string& port,
                                               const StoreServerSettings& settings) {
    auto s = std::make_shared<ServerThread>(storageFolder, port, settings);
    if (!s->Start()) return nullptr;
    return s;
}

void RegisterExportedServer(std::shared_ptr<ServerThread> s) {
    std::lock_guard<std::mutex> g(g_serversMutex);
    g_servers.push_back(std::move(s));
}

void StopAllStoreServers() {
    std::vector<std::shared_ptr<ServerThread>> all;
    {
        std::lock_guard<std::mutex> g(g_serversMutex);
        all.swap(g_servers);
    }
    for (auto& s : all) s->Stop();
}

}  // namespace varkon::zondra
