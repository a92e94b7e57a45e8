#pragma once
// The mail servers of the tests: an SMTP server (AUTH LOGIN, STARTTLS with a certificate made
// here) delivering into a Maildir, and a POP3 server reading that Maildir, both from Debian's
// Python packages (mail_servers.py), on free ports of 127.0.0.1.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace varkon::exchange::mail::testing {

inline std::string ReadAll(const std::filesystem::path& p) { return varkon::testing::readFileBytes(p); }

struct Servers {
    std::filesystem::path dir, cert;
    int pid = -1, smtp = 0, pop3 = 0;
    int plainSmtp = 0;  // no TLS, AUTH offered but not asked for; what it is sent goes to authLog()
                        // (answering each message's data `plainDelay` seconds late)
    int plainPop3 = 0;  // the POP3 server without STLS
    explicit Servers(const std::filesystem::path& d, double plainDelay = 0) : dir(d), cert(d / "cert.pem") {
        std::filesystem::create_directories(d);
        auto r = varkon::platform::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                               (d / "key.pem").string(), "-out", cert.string(), "-days", "1", "-subj",
                                               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                              std::chrono::seconds(60));
        if (r.exitCode != 0) return;
        pid = varkon::platform::spawnDetached({"/usr/bin/python3", VARKON_SOURCE_DIR "/exchange/mail/tests/mail_servers.py",
                                               (d / "Maildir").string(), cert.string(), (d / "key.pem").string(),
                                               std::to_string(plainDelay)},
                                              (d / "out").string());
        for (int i = 0; i < 300 && pid > 0; ++i) {
            std::istringstream in(ReadAll(d / "out"));
            std::string w;
            int s3 = 0;
            if (in >> w && w == "PORTS" && (in >> smtp >> pop3 >> s3 >> plainSmtp >> plainPop3)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The AUTH commands the plain SMTP port was sent, one "AUTH <mechanism> <login>" line each.
    std::string authLog() const { return ReadAll(dir / "auth.log"); }
    // The commands the POP3 servers were sent, "<port> tls|clear <COMMAND>" a line.
    std::string popLog() const { return ReadAll(dir / "pop.log"); }
    ~Servers() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace varkon::exchange::mail::testing
