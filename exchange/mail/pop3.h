#pragma once
// A small POP3 client on one connection: greeting, STLS whenever the server offers it (the
// certificate and host name checked against the system's authorities and an optional extra CA
// file), USER/PASS, STAT, LIST, TOP, RETR, DELE, RSET, QUIT. Blocking calls with a time-out;
// callers run them off the GUI thread. Usable from any one thread at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "exchange/mail/mail_problem.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace varkon::exchange::mail {

struct Pop3Settings {
    std::string Host;
    int Port = 110;
    std::string User, Password;
    std::string CaFile;     // extra certificate authority (PEM), may be empty
    // Refuses to log in without STLS: user name and password never cross in clear. No setting
    // turns it off; only a caller that says so can.
    bool RequireTls = true;
    int TimeoutMs = 30000;
};

class Pop3Client {
public:
    Pop3Client() = default;
    ~Pop3Client();
    Pop3Client(const Pop3Client&) = delete;
    Pop3Client& operator=(const Pop3Client&) = delete;

    bool Connect(const Pop3Settings& s);
    bool Connected() const { return fd_ >= 0; }
    bool Encrypted() const { return ssl_ != nullptr; }
    bool Stat(int& count, int64_t& bytes);
    bool List(int number, int64_t& bytes);
    bool Top(int number, int lines, std::string& raw);
    // progress: bytes received so far.
    bool Retr(int number, std::string& raw, const std::function<void(int64_t)>& progress = {});
    bool Dele(int number);
    bool Rset();
    // QUIT (the server then removes what was marked) and close.
    bool Quit();
    void Close();
    // The last failure: its cause, and its English sentence for the log.
    const MailProblem& Problem() const { return problem_; }
    const std::string& Error() const { return error_; }
    const std::string& LastReply() const { return reply_; }
    // Set from another thread, ends a wait for the server within a quarter second (the call then
    // fails and the connection is closed).
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }

private:
    bool command(const std::string& line, bool multiLine, std::string* data = nullptr,
                 const std::function<void(int64_t)>& progress = {});
    bool readLine(std::string& line);
    bool writeAll(const std::string& data);
    int readSome(char* buf, int n);
    bool fail(MailProblem why);
    void clearError();
    bool startTls(const Pop3Settings& s);

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string in_, error_, reply_;
    MailProblem problem_;
    int timeoutMs_ = 30000;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace varkon::exchange::mail
