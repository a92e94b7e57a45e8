/*
 * Sends one message by a blocking libcurl transfer, with a new handle for each call. SmtpSend()
 * sets the handle up and starts it; curl then calls back into readChunk() for the message bytes
 * and into stopped() to learn whether to give up. After a failure, curl's result, the certificate
 * result and the server's reply code go through SmtpCause(), which turns them into one cause. The
 * callbacks work on pointers to SmtpSend()'s arguments and locals, which stay valid because the
 * transfer ends before it returns.
 */
#include "exchange/mail/smtp.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace varkon::exchange::mail {

namespace {

// Read position in a message that is borrowed, not copied. progress points to a function that may
// itself be empty.
struct Upload {
    const std::string* data;
    size_t pos = 0;
    const std::function<void(int64_t)>* progress;
};

// Hands curl the next piece. With 100000 bytes and room for 65536 it gives 65536, then 34464, then
// 0, which means the end. progress counts bytes given to curl, which the server need not have
// accepted yet.
size_t readChunk(char* buffer, size_t size, size_t items, void* user) {
    auto* u = static_cast<Upload*>(user);
    const size_t room = size * items;
    const size_t n = std::min(room, u->data->size() - u->pos);
    std::memcpy(buffer, u->data->data() + u->pos, n);
    u->pos += n;
    if (*u->progress) (*u->progress)(static_cast<int64_t>(u->pos));
    return n;
}

// Called by curl while it waits too (about once a second at the least): a non-zero answer ends
// the transfer.
int stopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<bool>*>(user);
    return stop && stop->load() ? 1 : 0;
}

// Makes the envelope address: "Ann <ann@x>" has its brackets at 4 and 10 and becomes "<ann@x>"; a
// bare "ann@x" gives the same. Blanks and line ends are removed, so the address stays a single
// word in its SMTP command.
std::string bracketed(const std::string& address) {
    std::string a = address;
    const size_t lt = a.find('<'), gt = a.find('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) a = a.substr(lt + 1, gt - lt - 1);
    a.erase(std::remove_if(a.begin(), a.end(), [](char c) { return c == ' ' || c == '\r' || c == '\n'; }), a.end());
    return "<" + a + ">";
}

}  // namespace

// The cause of a failed send, from curl's result, the certificate check's result and the
// server's last reply: what the person can act on.
static MailProblem SmtpCause(CURLcode rc, long verify, long reply, const std::string& text, const SmtpSettings& s,
                      const std::string& from, const std::string& to) {
    const std::string code = std::to_string(reply);
    switch (rc) {
        case CURLE_USE_SSL_FAILED: return {MailFault::SmtpNoStartTls, {}, text};
        case CURLE_PEER_FAILED_VERIFICATION:
            // curl reports one code for all certificate failures; OpenSSL's verify result tells
            // them apart.
            switch (verify) {
                case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
                case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return {MailFault::SmtpCertSelfSigned, {}, text};
                case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
                case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
                case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return {MailFault::SmtpCertUnknownIssuer, {}, text};
                case X509_V_ERR_CERT_HAS_EXPIRED:
                case X509_V_ERR_CERT_NOT_YET_VALID: return {MailFault::SmtpCertExpired, {}, text};
                case X509_V_ERR_HOSTNAME_MISMATCH:
                case X509_V_ERR_IP_ADDRESS_MISMATCH: return {MailFault::SmtpCertNameMismatch, {}, text};
                case X509_V_OK: return {MailFault::SmtpCertNameMismatch, {}, text};  // curl's own name check
                default: return {MailFault::SmtpCertUntrusted, {}, text};
            }
        case CURLE_LOGIN_DENIED: return {MailFault::SmtpLoginRefused, code, text};
        case CURLE_COULDNT_RESOLVE_HOST: return {MailFault::SmtpServerNotFound, s.Host, text};
        case CURLE_COULDNT_CONNECT: return {MailFault::SmtpNoConnection, s.Host + ":" + std::to_string(s.Port), text};
        case CURLE_OPERATION_TIMEDOUT: return {MailFault::SmtpTimeOut, {}, text};
        default: break;
    }
    // The command the server refused, as curl names it at the start of its message.
    if (reply >= 400 && text.rfind("RCPT", 0) == 0) return {MailFault::SmtpRecipientRefused, to, code};
    if (reply >= 400 && text.rfind("MAIL", 0) == 0) return {MailFault::SmtpSenderRefused, from, code};
    // Everything else ends here with curl's own text, including a transfer ended by stopped().
    return {MailFault::SmtpFailed, {}, text};
}

bool SmtpSend(const SmtpSettings& s, const std::string& from, const std::string& to, const std::string& message,
              const std::function<void(int64_t)>& progress, std::string& error, MailProblem* why,
              const std::atomic<bool>* stop) {
    static std::once_flag once;
    // curl's global setup has to happen once before any handle is made, even when several threads
    // send at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* c = curl_easy_init();
    if (!c) {
        error = curl_easy_strerror(CURLE_FAILED_INIT);
        return false;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string url = "smtp://" + s.Host + ":" + std::to_string(s.Port);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps curl from using signals for its time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Any text other than "None" counts as a login, also an empty one.
    const bool login = s.Type != kSmtpAuthNone;
    // A server that offers no STARTTLS gets no password: the send fails with curl's reason.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(s.RequireTls || login ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host that was asked for.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.CaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.CaFile.c_str());
    if (login) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.Account.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.Password.c_str());
        // Limits curl to the LOGIN mechanism, whatever else the server offers.
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    const std::string mailFrom = bracketed(from);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
    // curl keeps only the pointer to this list, so it is freed after the transfer; the address
    // text itself is copied into it.
    curl_slist* rcpt = curl_slist_append(nullptr, bracketed(to).c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    Upload u{&message, 0, &progress};
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(c, CURLOPT_READDATA, &u);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // Bounds the whole send, connecting included, so a large message on a slow line needs a larger
    // value; 0 would mean no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(s.TimeoutSec));
    if (stop) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopped);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
        // Progress calls are off by default; without this line curl would never ask stopped().
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // curl does not fill the buffer for every failure; the general text for the code then
        // stands in.
        error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        long verify = X509_V_OK, reply = 0;
        // Both values belong to the handle and have to be read before its cleanup.
        curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
        if (why) *why = SmtpCause(rc, verify, reply, error, s, from, to);
    }
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    return rc == CURLE_OK;
}

}  // namespace varkon::exchange::mail
