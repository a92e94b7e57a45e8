#pragma once
// Small routines of the main window that other parts call: dates, files by mask, a program run
// with its output captured, and a mail handed to the desktop's mail program.
#include <map>
#include <string>
#include <vector>

namespace varkon::browser {

// Mode 2: "YYYYMMDD" (characters 1-4, 5-6, 7-8) to the short date; mode 1: a short date to
// YYYYMMDD; mode 0: a short date in the short date form again. Anything that does not convert
// gives an empty result.
void ConvertDateString(const std::string& text, int mode, std::string& result);

// Copies every file of sourceDir matching mask into targetDir under its name (overwriting);
// failures are passed over. Folders end with "/".
void CopyMatchingFiles(const std::string& sourceDir, const std::string& mask, const std::string& targetDir);
// Deletes every entry of dir matching mask that is not a folder; failures are passed over.
void DeleteMatchingFiles(const std::string& dir, const std::string& mask);

// Runs the command (split at blanks, quoted parts whole; the first part names the program),
// captures standard output and standard error whole, both drained together, and waits for its
// end. False only when it could not be started.
bool RunAndCaptureOutput(const std::string& commandLine, std::vector<std::string>& stdOut,
                         std::vector<std::string>& stdErr);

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
