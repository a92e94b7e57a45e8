/*
 * Hands a mail to the desktop's mail command and also writes it as a complete MIME message to a
 * temporary file. The parts of a mail travel as a map of named fields, built by MailFieldsOf and
 * read back by the message builder and the launcher. The launcher writes the file first, starts
 * the command with the file's path in its environment, and leaves a background thread to delete
 * the file when the command ends.
 */
#include "core/helpers/desktop_mail.h"
#include "platform/write_road.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/helpers/files.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace varkon::browser {

// A null or empty body sets no "body" field at all, and the launcher then leaves out the body
// option. Attachments are numbered from 0 without gaps, which MailAttachments relies on.
MailFields MailFieldsOf(const std::string& to, const std::string& subject, const std::vector<std::string>* body,
                        const std::vector<std::string>* attachments) {
    MailFields f;
    f["to"] = to;
    f["subject"] = subject;
    if (body && !body->empty()) {
        std::string b;
        // Lines are joined with a blank before each one: "a" and "b" give " a b".
        for (const auto& l : *body) b += " " + l;
        f["body"] = b;
    }
    if (attachments)
        for (size_t i = 0; i < attachments->size(); ++i) f["attachment" + std::to_string(i)] = (*attachments)[i];
    return f;
}

std::vector<std::string> MailAttachments(const MailFields& fields) {
    std::vector<std::string> out;
    // Counting up keeps the original order whatever the order of the keys, where "attachment10"
    // could come before "attachment2". The first missing number ends the list.
    for (int i = 0;; ++i) {
        auto it = fields.find("attachment" + std::to_string(i));
        if (it == fields.end()) break;
        out.push_back(it->second);
    }
    return out;
}

namespace {
std::string Field(const MailFields& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}
// Three bytes become four characters, with "=" filling up a short last group: the single byte "A"
// gives "QQ==".
std::string Base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0, col = 0;
    while (i < in.size()) {
        // The cast to an unsigned byte keeps values from 0x80 up from spreading their sign bit
        // over the rest of the group.
        uint32_t n = uint8_t(in[i]) << 16;
        const size_t left = in.size() - i;
        if (left > 1) n |= uint8_t(in[i + 1]) << 8;
        if (left > 2) n |= uint8_t(in[i + 2]);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += left > 1 ? k[(n >> 6) & 63] : '=';
        out += left > 2 ? k[n & 63] : '=';
        i += 3;
        // A line is full at 76 characters, which is 57 input bytes.
        if ((col += 4) >= 76) {
            out += "\r\n";
            col = 0;
        }
    }
    // Only a partly filled line still needs its break, so non-empty output ends in exactly one and
    // the next boundary starts on a line of its own.
    if (col) out += "\r\n";
    return out;
}
// Header texts are 8-bit; a line break in one would start a header of its own.
std::string HeaderSafe(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}
}  // namespace

std::string MailMessageText(const MailFields& fields) {
    const std::string boundary = "=_varkon_mail_boundary";
    std::string m;
    if (!Field(fields, "to").empty()) m += "To: " + HeaderSafe(Field(fields, "to")) + "\r\n";
    m += "Subject: " + HeaderSafe(Field(fields, "subject")) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n";
    m += Field(fields, "body") + "\r\n";
    for (const auto& a : MailAttachments(fields)) {
        std::ifstream in(a, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only the last path component goes into the message, not the sender's folders.
        const std::string name = HeaderSafe(fs::path(a).filename().string());
        m += "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name +
             "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
             "\"\r\n\r\n" + Base64(data);
    }
    // The two dashes after the boundary mark the end of the last part.
    m += "--" + boundary + "--\r\n";
    return m;
}

// Returns 0 once the command has been started, 1 when the message file could not be made, 2 when
// the command could not be started. A 0 says nothing about whether the mail was sent.
int MapiSendMailList(const MailFields& fields, const std::string& mailCommand, std::string* emlPath) {
    std::string path;
    try {
        std::mt19937 rng(std::random_device{}());
        // Process id and random number keep the names of parallel mails apart.
        path = core::GetTempDirectory() + "varkon_mail_" + std::to_string(::getpid()) + "_" +
               std::to_string(rng() % 1000000) + ".eml";
        if (platform::WriteWhole(path, MailMessageText(fields)) != 0) return 1;
    } catch (...) {
        return 1;
    }
    // Set before the launch, so after a result of 2 it names a file that is already removed.
    if (emlPath) *emlPath = path;
    std::vector<std::string> argv{mailCommand.empty() ? std::string("xdg-email") : mailCommand};
    argv.insert(argv.end(), {"--subject", Field(fields, "subject")});
    if (fields.count("body")) argv.insert(argv.end(), {"--body", Field(fields, "body")});
    // The command gets the original attachment paths; the encoded copies are only in the message
    // file.
    for (const auto& a : MailAttachments(fields)) argv.insert(argv.end(), {"--attach", a});
    if (!Field(fields, "to").empty()) argv.push_back(Field(fields, "to"));
    const int pid = platform::spawnDetached(argv, {}, {"VARKON_MAIL_FILE=" + path});
    std::error_code ec;
    if (pid <= 0) {
        // With no process to wait for, the file has to be removed here.
        fs::remove(path, ec);
        return 2;
    }
    // The message file is there for the mail command only: it goes once the command has ended
    // (the wait also keeps the ended command from lingering as a zombie).
    std::thread([pid, path] {
        int status = 0;
        // A signal can interrupt the wait; without the retry the file could vanish while the
        // command still needs it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::error_code ec;
        // The error code overload matters here: an exception leaving a detached thread would end
        // the whole program.
        fs::remove(path, ec);
    }).detach();
    return 0;
}

int SendMailByMapi(const std::string& to, const std::string& subject, const std::vector<std::string>* body,
                   const std::vector<std::string>* attachments, const std::string& mailCommand) {
    return MapiSendMailList(MailFieldsOf(to, subject, body, attachments), mailCommand);
}

}  // namespace varkon::browser
