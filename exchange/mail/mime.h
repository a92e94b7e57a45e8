#pragma once
// Mail messages as bytes: building a message with one attachment, and reading one back into
// its header fields, text and attachments (base64, quoted-printable, nested multiparts, encoded
// words in headers). Texts stay 8-bit; UTF-8 words in headers become Windows-1252 where they can.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varkon::exchange::mail {

std::string Base64Encode(const std::string& bytes, size_t lineLength = 76);
// Characters outside the alphabet (line ends, blanks) are passed over; decoding stops at "=".
std::string Base64Decode(const std::string& text);
std::string QuotedPrintableDecode(const std::string& text);
// "=?charset?B|Q?...?=" words decoded; blanks between two encoded words dropped.
std::string DecodeHeaderWords(const std::string& text);

struct MailPart {
    std::string ContentType;  // "application/octet-stream", lower case, without parameters
    std::string FileName;     // as the sender named it (decoded), empty for text
    std::string Data;         // decoded bytes
    bool IsAttachment = false;
};

struct MailMessage {
    std::vector<std::pair<std::string, std::string>> Headers;  // unfolded, in order
    std::string From, To, Cc, Subject, Date, Organization, ReceiptTo;
    int Priority = 3;  // 1 highest .. 5 lowest
    std::string Text;  // the first text part
    std::vector<MailPart> Parts;
    std::string Header(const std::string& name) const;  // first one, case-insensitive; decoded
};

// Reads a message (CR LF or LF line ends). A header-only text gives the fields and no parts.
MailMessage ParseMessage(const std::string& raw);

struct OutgoingMail {
    std::string From, ReplyTo, To, Subject;
    std::vector<std::string> BodyLines;
    std::string AttachmentPath;  // one file, or none
    std::string MessageIdDomain = "localhost";
};
// The message with CR LF line ends; empty when the attachment cannot be read.
std::string BuildMessage(const OutgoingMail& m, const std::string& boundary = {});

// The base name of an attachment or archive entry name from outside; empty when it must not be
// written (empty, ".", "..", or only separators).
std::string SafeFileName(const std::string& name);

}  // namespace varkon::exchange::mail
