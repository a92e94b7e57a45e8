#pragma once
// Sending one prepared message over SMTP (libcurl): STARTTLS whenever the server offers it,
// with the certificate and host checked; AUTH LOGIN unless the type is exactly "None", and then
// only over TLS: the password never goes out in the clear.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "exchange/mail/mail_problem.h"

namespace varkon::exchange::mail {

// The authentication choices as the settings keep them, in the order the mail server dialog
// lists them: none, or the login.
inline constexpr const char* kSmtpAuthNone = "None";
inline constexpr const char* kSmtpAuthLogin = "login";

struct SmtpSettings {
    std::string Host;
    int Port = 25;
    std::string Type = kSmtpAuthLogin;  // kSmtpAuthNone: no authentication
    std::string Account, Password;
    std::string CaFile;          // extra certificate authority (PEM)
    bool RequireTls = false;     // refuse to send without STARTTLS (always so when logging in)
    int TimeoutSec = 120;
};

// progress: bytes of the message sent so far. False with the server's or curl's reason in
// error, and in why (when given) its cause, which the forms word in the person's language. A stop
// set meanwhile ends the transfer within about a second, wherever it waits (false).
bool SmtpSend(const SmtpSettings& s, const std::string& from, const std::string& to, const std::string& message,
              const std::function<void(int64_t)>& progress, std::string& error, MailProblem* why = nullptr,
              const std::atomic<bool>* stop = nullptr);

}  // namespace varkon::exchange::mail
