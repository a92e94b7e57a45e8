/*
 * Speaks POP3 over one blocking socket, first in clear and, once STLS is agreed, through OpenSSL.
 * Requests go through command(), which sends a line with writeAll() and takes the answer line by
 * line from readLine(); that refills the shared buffer in_ through readSome(). Connect() must
 * succeed before the other requests. A failure leaves its cause in problem_ and its sentence in
 * error_ until the next command clears both. A broken read or write closes the connection, while a
 * mere refusal by the server leaves it open.
 */
#include "exchange/mail/pop3.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varkon::exchange::mail {

// Sends no QUIT, so messages marked with DELE stay on the server unless Quit() ran first.
Pop3Client::~Pop3Client() { Close(); }

// May be called repeatedly, also when nothing is open. TLS goes first because SSL_shutdown still
// writes to the socket. in_ is emptied so that leftovers are not read as the next server's
// greeting; the last problem and reply stay readable.
void Pop3Client::Close() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_.clear();
}

// Returns false in every case, so that callers can record the cause and leave in one statement.
bool Pop3Client::fail(MailProblem why) {
    problem_ = std::move(why);
    error_ = MailProblemText(problem_);
    return false;
}

void Pop3Client::clearError() {
    problem_ = {};
    error_.clear();
}

// Waits for the server, then reads up to n bytes; 0 or less means that the connection is of no
// more use. The time-out bounds one wait, not a whole answer: each new call starts it afresh.
int Pop3Client::readSome(char* buf, int n) {
    for (;;) {
        // Bytes that OpenSSL has already decrypted no longer show on the socket; polling for them
        // could wait until the time-out.
        if (ssl_ && SSL_pending(ssl_) > 0) return SSL_read(ssl_, buf, n);
        // Waited for in slices, so that a stop is heard while the server keeps silent.
        int r = 0;
        // With 600 ms the slices are 250, 250 and 100.
        for (int waited = 0; r == 0 && waited < timeoutMs_; waited += 250) {
            if (stop_ && stop_->load()) {
                fail({MailFault::ConnectionClosed});
                return -1;
            }
            pollfd p{fd_, POLLIN, 0};
            r = ::poll(&p, 1, std::min(250, timeoutMs_ - waited));
        }
        if (r == 0) {
            fail({MailFault::TimeOut});
            return -1;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (!ssl_) {
            const ssize_t got = ::recv(fd_, buf, static_cast<size_t>(n), 0);
            if (got < 0 && errno == EINTR) continue;
            return static_cast<int>(got);
        }
        const int got = SSL_read(ssl_, buf, n);
        if (got <= 0) {
            const int e = SSL_get_error(ssl_, got);
            // The record has not arrived whole yet, so wait again.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
        }
        return got;
    }
}

// Takes one line off in_ without its line end and keeps the rest for the next call: "+OK\r\nab"
// gives "+OK" and leaves "ab".
bool Pop3Client::readLine(std::string& line) {
    for (;;) {
        const size_t nl = in_.find('\n');
        if (nl != std::string::npos) {
            line = in_.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            in_.erase(0, nl + 1);
            return true;
        }
        char buf[16384];
        const int got = readSome(buf, sizeof buf);
        if (got <= 0) {
            // A stop or time-out has already been recorded by readSome(); only a failure without a
            // cause is named here. This relies on command() clearing the old problem first.
            if (!problem_) fail({MailFault::ConnectionClosed});
            Close();
            return false;
        }
        in_.append(buf, static_cast<size_t>(got));
    }
}

bool Pop3Client::writeAll(const std::string& data) {
    size_t done = 0;
    // One call may take only part of the data, so the rest is offered again from done onwards.
    while (done < data.size()) {
        int n;
        // MSG_NOSIGNAL turns a send to a closed connection into an error return instead of a
        // SIGPIPE that would end the program.
        if (ssl_) n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
        else n = static_cast<int>(::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL));
        if (n <= 0) {
            if (!ssl_ && errno == EINTR) continue;
            Close();
            return fail({MailFault::ConnectionLost});
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Sends one request and checks its status line, which stays in reply_ for callers to parse. An
// empty line sends nothing and only reads, as the greeting needs. With multiLine the answer runs
// to a lone "."; data is assigned only once that has come, so a broken transfer leaves the
// caller's string as it was.
bool Pop3Client::command(const std::string& line, bool multiLine, std::string* data,
                         const std::function<void(int64_t)>& progress) {
    if (fd_ < 0) return fail({MailFault::NotConnected});
    clearError();
    if (!line.empty() && !writeAll(line + "\r\n")) return false;
    if (!readLine(reply_)) return false;
    if (reply_.rfind("+OK", 0) != 0) return fail({MailFault::ServerRefused, {}, reply_});
    if (!multiLine) return true;
    std::string out, l;
    int64_t received = 0;
    while (readLine(l)) {
        if (l == ".") {
            if (data) *data = std::move(out);
            return true;
        }
        // The server doubles a leading dot so that text cannot look like the end mark: "..a"
        // becomes ".a" and counts as 4 bytes with its CR LF.
        if (!l.empty() && l[0] == '.') l.erase(0, 1);  // byte-stuffing
        received += static_cast<int64_t>(l.size()) + 2;
        if (data) {
            out += l;
            out += "\r\n";
        }
        if (progress) progress(received);
    }
    return false;
}

// Runs the handshake on the connected socket. On failure the caller has to Close(), which frees
// whatever was set up here.
bool Pop3Client::startTls(const Pop3Settings& s) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return fail({MailFault::TlsSetup});
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx_);
    if (!s.CaFile.empty() && SSL_CTX_load_verify_locations(ctx_, s.CaFile.c_str(), nullptr) != 1)
        return fail({MailFault::CaFileUnread, s.CaFile});
    ssl_ = SSL_new(ctx_);
    if (!ssl_) return fail({MailFault::TlsSetup});
    // Names the wanted host in the handshake, so that a server with several names can pick the
    // right certificate.
    SSL_set_tlsext_host_name(ssl_, s.Host.c_str());
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // A wildcard has to fill its whole label: "*.host" can match, "ma*.host" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A literal address is checked as an address, a name as a name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, s.Host.c_str()) != 1 &&
        X509_VERIFY_PARAM_set1_host(param, s.Host.c_str(), 0) != 1)
        return fail({MailFault::NameNotCheckable});
    SSL_set_fd(ssl_, fd_);
    for (;;) {
        const int r = SSL_connect(ssl_);
        if (r == 1) break;
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            pollfd p{fd_, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            if (::poll(&p, 1, timeoutMs_) <= 0) return fail({MailFault::TlsHandshakeTimeOut});
            continue;
        }
        const long v = SSL_get_verify_result(ssl_);
        // Stays empty when the handshake failed for a reason other than the certificate.
        std::string why = v != X509_V_OK ? X509_verify_cert_error_string(v) : "";
        // Freed here so that Close() does not attempt an SSL_shutdown on a session that never came
        // up.
        SSL_free(ssl_);
        ssl_ = nullptr;
        return fail({MailFault::TlsFailed, {}, why});
    }
    return true;
}

// Drops any earlier connection, then goes through greeting, CAPA, STLS and login in that order;
// the login comes last so that it travels encrypted wherever STLS was offered.
bool Pop3Client::Connect(const Pop3Settings& s) {
    Close();
    clearError();
    timeoutMs_ = s.TimeoutMs;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(s.Port);
    if (::getaddrinfo(s.Host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
        return fail({MailFault::ServerNotFound, s.Host});
    // Tries the resolved addresses in turn; the first that connects sets fd_ and ends the loop.
    for (addrinfo* a = res; a && fd_ < 0; a = a->ai_next) {
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) continue;
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ::freeaddrinfo(res);
    if (fd_ < 0) return fail({MailFault::NoConnection, s.Host + ":" + port});
    if (!command({}, false)) return false;  // greeting
    std::string caps;
    bool stls = false;
    // A server that refuses CAPA counts as one without STLS; only a lost connection ends the
    // attempt at this point.
    if (command("CAPA", true, &caps)) {
        size_t pos = 0;
        while (pos < caps.size()) {
            // For "TOP\r\nSTLS\r\n" e is 3 and then 9, and pos goes 0, 5, 11, which is the size
            // and ends the loop.
            size_t e = caps.find("\r\n", pos);
            if (e == std::string::npos) e = caps.size();
            std::string l = caps.substr(pos, e - pos);
            for (char& c : l) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (l == "STLS" || l.rfind("STLS ", 0) == 0) stls = true;
            pos = e + 2;
        }
    } else if (fd_ < 0) {
        return false;
    }
    if (stls) {
        if (!command("STLS", false)) return false;
        // Whatever arrived in clear behind the STLS answer must not be taken for a reply from the
        // encrypted session.
        in_.clear();
        if (!startTls(s)) {
            const MailProblem why = problem_;
            Close();
            return fail(why);
        }
    } else if (s.RequireTls) {
        // Ends before USER, so neither name nor password has been sent.
        Close();
        return fail({MailFault::NoStls});
    }
    // PASS is sent only after USER was accepted.
    if (!command("USER " + s.User, false) || !command("PASS " + s.Password, false)) {
        const MailProblem why = problem_;
        Close();
        return fail(why);
    }
    return true;
}

// "+OK 3 4500" gives count 3 and bytes 4500. Both stay untouched on failure, and an unreadable
// answer does not close the connection.
bool Pop3Client::Stat(int& count, int64_t& bytes) {
    if (!command("STAT", false)) return false;
    long long c = 0, b = 0;
    if (std::sscanf(reply_.c_str(), "+OK %lld %lld", &c, &b) != 2) return fail({MailFault::UnreadableAnswer, {}, "STAT"});
    count = static_cast<int>(c);
    bytes = b;
    return true;
}

// Asks for one message, so the answer is a single line: "+OK 2 1200" gives 1200 bytes.
bool Pop3Client::List(int number, int64_t& bytes) {
    if (!command("LIST " + std::to_string(number), false)) return false;
    long long n = 0, b = 0;
    if (std::sscanf(reply_.c_str(), "+OK %lld %lld", &n, &b) != 2) return fail({MailFault::UnreadableAnswer, {}, "LIST"});
    bytes = b;
    return true;
}

// Fetches the header and the first lines of the body, enough for a listing without loading
// attachments.
bool Pop3Client::Top(int number, int lines, std::string& raw) {
    return command("TOP " + std::to_string(number) + " " + std::to_string(lines), true, &raw);
}

bool Pop3Client::Retr(int number, std::string& raw, const std::function<void(int64_t)>& progress) {
    return command("RETR " + std::to_string(number), true, &raw, progress);
}

bool Pop3Client::Dele(int number) { return command("DELE " + std::to_string(number), false); }
// Takes back the deletion marks set in this session.
bool Pop3Client::Rset() { return command("RSET", false); }

// Closes even when the server refuses or no longer answers; the result tells whether it confirmed.
bool Pop3Client::Quit() {
    const bool ok = command("QUIT", false);
    Close();
    return ok;
}

}  // namespace varkon::exchange::mail
