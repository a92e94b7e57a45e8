/*
 * Converts between raw mail text and its parts. For reading, ParseMessage splits the text into
 * headers and body, then walk descends through nested multipart bodies and appends each leaf,
 * decoded, to the message. Body text marked as UTF-8 becomes Windows-1252 on the way, while
 * attachments keep their bytes. For writing, BuildMessage puts headers, a Base64 text part and at
 * most one attachment into one string. The functions share no changing state, so each call depends
 * on its arguments, apart from the clock, the random numbers and the attachment file.
 */
#include "exchange/mail/mime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <sstream>

#include "platform/text1252.h"
#include "platform/text_lines.h"

namespace varkon::exchange::mail {

using platform::asciiLower;
using platform::trimBlanks;

namespace {

// The position of a character is its 6-bit value: 'A' is 0, 'a' 26, '0' 52. b64Value is the
// inverse and must stay in step with it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Also takes '-' and '_', which the URL form of Base64 uses for 62 and 63. Everything else, '='
// and line breaks included, gives -1.
int b64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only UTF-8 is converted. Text in another charset, or with none named, passes through byte for
// byte.
std::string toLocalText(const std::string& bytes, const std::string& charset) {
    const std::string cs = asciiLower(charset);
    if (cs == "utf-8" || cs == "utf8") return platform::utf8ToCp1252(bytes);
    return bytes;
}

// Splits "type/sub; a=b; c=\"d\"" into the lower-case type and its parameters.
std::string paramOf(const std::string& header, const std::string& name) {
    // The search runs in the lower-case copy and the value is cut from the original at the same
    // offsets, so name must be given in lower case and lowering must not change the length.
    const std::string lower = asciiLower(header);
    size_t pos = 0;
    while ((pos = lower.find(name, pos)) != std::string::npos) {
        // The character before the hit must be a separator. Looking for "name" in "attachment;
        // filename=a.zip" hits inside "filename", finds an 'e' before it and searches on.
        const bool startOk = pos > 0 && (lower[pos - 1] == ';' || lower[pos - 1] == ' ' || lower[pos - 1] == '\t');
        size_t p = pos + name.size();
        while (p < lower.size() && lower[p] == ' ') ++p;
        if (!startOk || p >= lower.size() || lower[p] != '=') {
            pos = p;
            continue;
        }
        ++p;
        while (p < header.size() && header[p] == ' ') ++p;
        if (p < header.size() && header[p] == '"') {
            std::string v;
            for (++p; p < header.size() && header[p] != '"'; ++p) {
                // A backslash inside quotes makes the next character literal, so an escaped quote
                // does not end the value.
                if (header[p] == '\\' && p + 1 < header.size()) ++p;
                v += header[p];
            }
            return v;
        }
        size_t e = header.find(';', p);
        return trimBlanks(header.substr(p, e == std::string::npos ? std::string::npos : e - p));
    }
    return {};
}

// RFC 2231 "name*=charset''percent-encoded"
std::string extParamOf(const std::string& header, const std::string& name) {
    // The star belongs to the parameter's name, so a plain "filename=" is not found here and the
    // caller can fall back to it. For "filename*=utf-8''a%20b" the charset is "utf-8" and the
    // result "a b".
    std::string v = paramOf(header, name + "*");
    if (v.empty()) return {};
    const size_t q = v.find("''");
    std::string charset;
    if (q != std::string::npos) {
        charset = v.substr(0, q);
        v = v.substr(q + 2);
    }
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A percent sign without two hex digits after it stays in the text as it is.
        if (v[i] == '%' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return toLocalText(out, charset);
}

struct Entity {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The names are compared without regard to case and the first match wins. A missing header and
    // an empty one both give an empty string.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (platform::sameTextAscii(k, name)) return v;
        return {};
    }
};

// Cuts an entity at its first empty line: headers before it, body after it. Without an empty line
// the body stays empty. Text that starts with an empty line has no headers, which is allowed for a
// part of a multipart mail.
Entity splitEntity(const std::string& raw) {
    Entity e;
    size_t pos = 0;
    std::string current;
    // A header is stored only when the next one or the empty line shows that it is complete, since
    // continuation lines may still follow. A line without a colon is dropped.
    auto flush = [&] {
        if (current.empty()) return;
        const size_t colon = current.find(':');
        if (colon != std::string::npos)
            e.headers.emplace_back(trimBlanks(current.substr(0, colon)), trimBlanks(current.substr(colon + 1)));
        current.clear();
    };
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        const bool last = end == std::string::npos;
        std::string line = raw.substr(pos, last ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = last ? raw.size() : end + 1;
        if (line.empty()) {
            flush();
            e.body = raw.substr(pos);
            return e;
        }
        // A folded header is joined with one blank: "Subject: a" followed by a line " b" becomes
        // "Subject: a b".
        if ((line[0] == ' ' || line[0] == '\t') && !current.empty()) current.append(" ").append(trimBlanks(line));
        else {
            flush();
            current = line;
        }
    }
    flush();
    return e;
}

// Other encodings such as 7bit, 8bit or binary, and a missing one, leave the body unchanged.
std::string decodeBody(const std::string& body, const std::string& encoding) {
    const std::string enc = asciiLower(trimBlanks(encoding));
    if (enc == "base64") return Base64Decode(body);
    if (enc == "quoted-printable") return QuotedPrintableDecode(body);
    return body;
}

// Calls itself for every part of a multipart body and adds one MailPart per leaf, in the order of
// the mail. The depth limit bounds the recursion: a multipart at depth 20 is no longer opened but
// kept whole as an attachment.
void walk(const Entity& e, MailMessage& m, int depth) {
    const std::string ctHeader = e.header("Content-Type");
    std::string type = asciiLower(trimBlanks(ctHeader.substr(0, ctHeader.find(';'))));
    if (type.empty()) type = "text/plain";
    if (type.rfind("multipart/", 0) == 0 && depth < 20) {
        const std::string boundary = paramOf(ctHeader, "boundary");
        if (boundary.empty()) return;
        const std::string delim = "--" + boundary;
        // Whatever stands before the first delimiter is skipped, such as the notice that
        // BuildMessage writes there.
        size_t pos = e.body.find(delim);
        while (pos != std::string::npos) {
            size_t start = pos + delim.size();
            // Two dashes straight after the delimiter mark the end of the multipart; text behind
            // it is ignored.
            if (e.body.compare(start, 2, "--") == 0) break;
            start = e.body.find('\n', start);
            if (start == std::string::npos) break;
            ++start;
            size_t next = e.body.find(delim, start);
            // If the closing delimiter is missing, the last part runs to the end of the body, so a
            // mail that was cut short still yields it.
            if (next == std::string::npos) next = e.body.size();
            size_t end = next;
            // The line end before the delimiter belongs to the delimiter.
            if (end > start && e.body[end - 1] == '\n') --end;
            if (end > start && e.body[end - 1] == '\r') --end;
            walk(splitEntity(e.body.substr(start, end - start)), m, depth + 1);
            pos = next < e.body.size() ? next : std::string::npos;
        }
        return;
    }
    const std::string disp = e.header("Content-Disposition");
    // The first source that gives a name wins: the extended filename, the plain filename, then the
    // same two forms of the content type's name. The plain forms may hold encoded words and are
    // decoded for that.
    std::string name = extParamOf(disp, "filename");
    if (name.empty()) name = DecodeHeaderWords(paramOf(disp, "filename"));
    if (name.empty()) name = extParamOf(ctHeader, "name");
    if (name.empty()) name = DecodeHeaderWords(paramOf(ctHeader, "name"));
    MailPart part;
    part.ContentType = type;
    part.FileName = name;
    part.Data = decodeBody(e.body, e.header("Content-Transfer-Encoding"));
    // A nameless image without a disposition counts as an attachment because its type is neither
    // text nor message. A nameless text/html part does not.
    part.IsAttachment = !name.empty() || asciiLower(disp).rfind("attachment", 0) == 0 ||
                        (type.rfind("text/", 0) != 0 && type.rfind("message/", 0) != 0);
    if (!part.IsAttachment) {
        part.Data = toLocalText(part.Data, paramOf(ctHeader, "charset"));
        // The first body part that is not empty becomes the message text; later ones are found in
        // Parts only. This copy must come before the part is moved away below.
        if (m.Text.empty()) m.Text = part.Data;
    }
    m.Parts.push_back(std::move(part));
}

std::string rfc2822Date() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // UTC is what makes the fixed "+0000" at the end right. The name tables keep day and month
    // English whatever the locale.
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// A header text with bytes above 127 or control bytes as one encoded word (Windows-1252).
std::string encodeHeaderText(const std::string& text) {
    // Length 0 below keeps the Base64 on one line, because an encoded word must not hold a line
    // break.
    bool plain = true;
    for (unsigned char c : text)
        if (c >= 127 || c < 32) plain = false;
    if (plain) return text;
    return "=?windows-1252?B?" + Base64Encode(text, 0) + "?=";
}

// Header values must not carry line breaks from the user's input.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

// With a lineLength a CRLF follows every full line and also a shorter last one, so output that
// isn't empty ends with a line break. Length 0 writes no breaks at all.
std::string Base64Encode(const std::string& in, size_t lineLength) {
    std::string out;
    // Only an estimate to save reallocations: 57 input bytes make a line of 76 characters plus two
    // for the CRLF. Other line lengths still come out right.
    out.reserve(in.size() * 4 / 3 + in.size() / 57 * 2 + 8);
    size_t col = 0;
    auto put = [&](char c) {
        out += c;
        if (lineLength && ++col == lineLength) {
            out += "\r\n";
            col = 0;
        }
    };
    size_t i = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(in.data());
    // Three bytes make four characters: "Man" is 0x4D616E, split into 19, 22, 5 and 46, which
    // gives "TWFu".
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // One or two bytes are left over. Missing bits count as zero and '=' fills the group up to
    // four: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i < in.size()) {
        uint32_t v = b[i] << 16;
        if (i + 1 < in.size()) v |= b[i + 1] << 8;
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    if (lineLength && col) out += "\r\n";
    return out;
}

// Stops at the first '=' and skips characters outside the alphabet, so line breaks need no removal
// beforehand. Bits that do not fill a byte are dropped: "TQ==" brings 12 bits, of which 8 make "M"
// and 4 are left.
std::string Base64Decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = b64Value(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string QuotedPrintableDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '=') {
            out += c;
            continue;
        }
        if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {  // soft line break
            ++i;
            // CRLF counts as one line break, so both characters go and the two lines are joined.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            // An '=' without two hex digits behind it is kept as text, and what follows is read
            // normally.
            out += c;
        }
    }
    return out;
}

// Decodes words of the form "=?charset?B or Q?data?=" and copies the text around them unchanged.
std::string DecodeHeaderWords(const std::string& text) {
    std::string out;
    size_t pos = 0;
    bool lastWasWord = false;
    while (pos < text.size()) {
        const size_t start = text.find("=?", pos);
        if (start == std::string::npos) {
            out += text.substr(pos);
            break;
        }
        const size_t q1 = text.find('?', start + 2);
        const size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
        // The search starts behind the third question mark. In "=?utf-8?Q?=41?=" that mark and the
        // '=' of "=41" would otherwise be taken for the end of the word.
        const size_t end = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
        // The encoding must be exactly one letter. If the form does not fit, "=?" is copied as
        // plain text and the search goes on behind it, so the loop moves forward.
        if (end == std::string::npos || q2 != q1 + 2) {
            out += text.substr(pos, start + 2 - pos);
            pos = start + 2;
            lastWasWord = false;
            continue;
        }
        const std::string between = text.substr(pos, start - pos);
        // Blanks between two neighbouring encoded words only separate them and are dropped; blanks
        // next to plain text are kept.
        if (!(lastWasWord && trimBlanks(between).empty())) out += between;
        const std::string charset = text.substr(start + 2, q1 - start - 2);
        const char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
        std::string data = text.substr(q2 + 1, end - q2 - 1);
        if (enc == 'B') data = Base64Decode(data);
        else if (enc == 'Q') {
            // The underscore stands for a blank and must be replaced before decoding, so that a
            // real underscore written as "=5F" survives.
            for (char& c : data)
                if (c == '_') c = ' ';
            data = QuotedPrintableDecode(data);
        }
        const size_t star = charset.find('*');  // RFC 2231 language
        out += toLocalText(data, charset.substr(0, star));
        pos = end + 2;
        lastWasWord = true;
    }
    return out;
}

// Headers holds the values as received; encoded words are decoded on each call. If a header occurs
// several times, the first one counts.
std::string MailMessage::Header(const std::string& name) const {
    for (const auto& [k, v] : Headers)
        if (platform::sameTextAscii(k, name)) return DecodeHeaderWords(v);
    return {};
}

MailMessage ParseMessage(const std::string& raw) {
    MailMessage m;
    const Entity e = splitEntity(raw);
    // Must come before the calls of Header below, which search this list.
    m.Headers = e.headers;
    m.From = m.Header("From");
    m.To = m.Header("To");
    m.Cc = m.Header("Cc");
    m.Subject = m.Header("Subject");
    m.Date = m.Header("Date");
    m.Organization = m.Header("Organization");
    m.ReceiptTo = m.Header("Disposition-Notification-To");
    const std::string prio = m.Header("X-Priority");
    // Only the first character is read, so "1 (Highest)" gives 1. Any other start leaves Priority
    // at its default.
    if (!prio.empty() && prio[0] >= '1' && prio[0] <= '5') m.Priority = prio[0] - '0';
    walk(e, m, 0);
    return m;
}

// Returns an empty string if the attachment cannot be read, and callers have to check for that.
// The file is read before anything is built and is held in memory as a whole.
std::string BuildMessage(const OutgoingMail& m, const std::string& boundaryIn) {
    std::string attachment;
    if (!m.AttachmentPath.empty()) {
        if (!platform::readFileBytes(m.AttachmentPath, attachment)) return {};
    }
    // A delimiter starts with "--", and both bodies are Base64, whose alphabet has no '-', so it
    // cannot turn up inside them.
    std::string boundary = boundaryIn;
    if (boundary.empty()) {
        std::random_device rd;
        char buf[64];
        std::snprintf(buf, sizeof buf, "=_varkon_%08x%08x", rd(), rd());
        boundary = buf;
    }
    std::string s;
    s += "From: " + oneLine(m.From) + "\r\n";
    if (!m.ReplyTo.empty()) s += "Reply-To: " + oneLine(m.ReplyTo) + "\r\n";
    s += "To: " + oneLine(m.To) + "\r\n";
    s += "Subject: " + encodeHeaderText(oneLine(m.Subject)) + "\r\n";
    s += "Date: " + rfc2822Date() + "\r\n";
    {
        // The ID is drawn anew on each call, so two builds of the same mail differ even with a
        // given boundary.
        std::random_device rd;
        char buf[96];
        std::snprintf(buf, sizeof buf, "<%08x%08x@%s>", rd(), rd(), m.MessageIdDomain.c_str());
        s += std::string("Message-ID: ") + buf + "\r\n";
    }
    s += "MIME-Version: 1.0\r\n";
    std::string body;
    for (const auto& l : m.BodyLines) body += l + "\r\n";
    // The part carries its own headers and empty line, so it can end a simple mail or serve as the
    // first part of a multipart one. The delimiter after it has to start a line, which relies on
    // Base64Encode's default line length not being 0.
    const std::string textPart = "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                 Base64Encode(body);
    if (m.AttachmentPath.empty()) {
        s += textPart;
        return s;
    }
    // Quotes and control characters are removed from the name, so it cannot end the quoted values
    // below too early.
    std::string name = SafeFileName(m.AttachmentPath);
    s += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    s += "This is a multi-part message in MIME format.\r\n";
    s += "--" + boundary + "\r\n" + textPart;
    s += "--" + boundary + "\r\n";
    s += "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
    s += "Content-Transfer-Encoding: base64\r\n";
    s += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
    s += Base64Encode(attachment);
    s += "--" + boundary + "--\r\n";
    return s;
}

// Cuts the folders off at either kind of slash and drops control characters, colons and quotes:
// "..\x\scan:1.zip" becomes "scan1.zip". An empty result means that no usable name is left, so
// callers must be ready for it.
std::string SafeFileName(const std::string& name) {
    std::string base = name;
    const size_t cut = base.find_last_of("/\\");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    std::string clean;
    for (char c : base)
        if (static_cast<unsigned char>(c) >= 32 && c != ':' && c != '"') clean += c;
    clean = trimBlanks(clean);
    // Tested after the cleaning, since a name such as "..:" turns into ".." only then.
    if (clean.empty() || clean == "." || clean == "..") return {};
    return clean;
}

}  // namespace varkon::exchange::mail
