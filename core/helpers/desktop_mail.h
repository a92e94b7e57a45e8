#pragma once
// A mail handed to the desktop's mail program: its fields, its text as a message with the
// attachments, and the start of the mail command. The main window, the viewer and the exchange's
// mail sending all hand mails on this way.
#include <map>
#include <string>
#include <vector>

namespace varkon::browser {

// The fields of one mail: "to", "subject", "body", "attachment0", "attachment1", ...
using MailFields = std::map<std::string, std::string>;
MailFields MailFieldsOf(const std::string& to, const std::string& subject, const std::vector<std::string>* body,
                        const std::vector<std::string>* attachments);
// The attachments: "attachment0", "attachment1", ... up to the first number missing.
std::vector<std::string> MailAttachments(const MailFields& fields);
// The mail as an RFC 5322 message with its attachments (base64), CR LF.
std::string MailMessageText(const MailFields& fields);
// Writes the message into the temporary folder as an .eml file and starts the mail command
// (default xdg-email) with --subject, --body, each --attach and the address, the .eml's path in
// VARKON_MAIL_FILE; the file is removed when the command has ended (a command that hands it on
// to a program that outlives it passes a copy). 0 when the command started, 2 when it could not
// be, 1 when the message could not be written. `emlPath` receives the file written.
int MapiSendMailList(const MailFields& fields, const std::string& mailCommand, std::string* emlPath = nullptr);
int SendMailByMapi(const std::string& to, const std::string& subject, const std::vector<std::string>* body,
                   const std::vector<std::string>* attachments, const std::string& mailCommand);

}  // namespace varkon::browser
