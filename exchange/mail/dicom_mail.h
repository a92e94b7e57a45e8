#pragma once
// DICOM objects by e-mail: packing the objects of a send (copy or compress, anonymise, scramble
// with a key file) into one archive cut into parts, one message per part with a subject that
// numbers the parts; and on the receiving side, the subject read back, the parts fetched,
// joined and unpacked into the attachment folder.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "exchange/mail/mime.h"
#include "exchange/mail/pop3.h"
#include "exchange/mail/smtp.h"

namespace varkon::exchange::mail {

// "DICOM-MAIL <PART" + k + ":" + m + "> MsgID " + id + " :"; the user's subject follows.
std::string DicomMailSubject(int partNo, int partCount, const std::string& msgId);
// Part number, message id and part count of a DICOM-MAIL subject; 0, "" and 0 for any other.
void ParseDicomMailSubject(const std::string& subject, int& partNo, std::string& msgId, int& partCount);
// An archive entry's path made safe to use below a folder: "/" and "\\" separate folders,
// "." parts are dropped, each part is cleaned like an attachment name; empty when the entry is
// absolute, names a drive or climbs out with "..".
std::string SafeRelativePath(const std::string& entry);
// Five characters with codes 33 to 126.
std::string MakeMessageId(std::mt19937& rng);
// count characters of alphabet, each drawn at most once.
std::string RandomLetters(std::string alphabet, int count, std::mt19937& rng);
// folder + "key.enc": 65 lines, line 27 the password, the rest random filler, scrambled with
// the file key. True when key.enc exists afterwards (key.txt never stays).
bool MakeKeyFile(const std::string& folder, const std::string& password);

// What a send does with each object.
struct MailPackOptions {
    bool Compress = false;
    int CompressMode = 0, CompressValue = 100;
    // (source, dest, mode, value, message) -> compressed; the caller's codec. Unset: copy.
    std::function<bool(const std::string&, const std::string&, int, int, std::string&)> CompressFile;
    bool Anonymise = false;
    std::string DcmodifyProgram = "dcmodify";
    bool Encrypt = false;
    std::string Password;
    int64_t LimitMB = 10;  // below 1: never split
    // Set: the packing ends before its next object, with nothing to send (and no problem).
    const std::atomic<bool>* Stop = nullptr;
};
struct MailPackResult {
    bool Ok = false;
    MailProblem Problem;               // why nothing may be sent
    std::string Archive;               // mailFolder + "DICOM-MAIL.ZIP"
    std::vector<std::string> Entries;  // the archive's entries
    std::vector<std::string> Parts;    // the files to send, one per message
};
// Fills mailFolder (made when missing, its files deleted first) and the archive, then the parts.
MailPackResult PackMailFolder(const std::vector<std::string>& files, const std::string& mailFolder,
                              const MailPackOptions& o, const std::function<void(const std::string&)>& log = {});
// The archive alone when the limit is below 1 or it is not larger than limit MB; else its parts.
std::vector<std::string> PlanMailParts(const std::string& archive, int64_t limitMB);

// One message per part; the same id in every subject. "Windows default" hands each message to
// the mail command (mapi non-empty), "Internal" sends it over SMTP. Stops at the first failure.
struct MailSendJob {
    std::string From, To, UserSubject;
    std::vector<std::string> BodyLines;
    std::vector<std::string> Parts;
    bool UseInternal = true;
    SmtpSettings Smtp;
    std::string MailCommand = "xdg-email";
    std::function<void(int64_t sent, int64_t total)> Progress;
    // After each part the server took: the parts sent so far.
    std::function<void(int sent)> PartSent;
    // Set by a Cancel or the program's close: the transfer ends where it is, the rest unsent.
    const std::atomic<bool>* Stop = nullptr;
};
struct MailSendResult {
    bool Ok = false;
    int Sent = 0;
    std::string MsgId;
    MailProblem Problem;
    std::vector<std::string> Subjects;
};
MailSendResult SendDicomMail(const MailSendJob& job, std::mt19937& rng);

// ---- receiving ----
struct HeaderRow {
    std::string Subject, From, Date;
    int64_t Bytes = 0;
    bool MarkedForDeletion = false;
};

// A received name that was skipped or saved under another name, and why.
struct NotKeptName {
    enum class Cause { NameUnusable, ArchiveUnopened, LeadsOutside, FolderIsLink, SavedAs, Unwritten };
    std::string Name;
    Cause Why = Cause::Unwritten;
    std::string SavedAs;  // Cause::SavedAs: the name it was saved under
};
// The English sentence of each cause, "%1" the name and "%2" the name it was saved under, in the
// order of NotKeptName::Cause.
inline constexpr const char* kNotKeptTexts[] = {
    "%1 (skipped: the name cannot be used)",   "%1 (the archive could not be opened)",
    "%1 (skipped: the name leads outside the folder)", "%1 (skipped: its folder is a link)",
    "%1 (saved as %2)",                        "%1 (could not be written)"};
// The name and its cause in words: `texts` in the order of the causes (English where it is
// short or a line is empty).
std::string NotKeptText(const NotKeptName& n, const std::vector<std::string>& texts = {});

class TMailReceiver {
public:
    std::string AttachmentFolder;  // with "/"
    std::function<void(const std::string&)> Log;
    std::function<void(int64_t overall, int64_t overallMax, int64_t part, int64_t partMax)> Progress;

    // Makes the folder and empties it (sub-folders too).
    void PrepareFolder();
    bool Connect(const Pop3Settings& s);
    bool Connected() const { return pop_.Connected(); }
    int MessageCount() const { return count_; }
    int64_t MailboxBytes() const { return bytes_; }
    bool ReadHeaders();
    const std::vector<HeaderRow>& Headers() const { return headers_; }

    // Rows of the headers that belong with row (all parts of a split DICOM e-mail), or row alone.
    std::vector<int> PartsOf(int row) const;
    // Fetches the messages of the rows; several parts are saved into the folder at once and
    // JoinedParts is set. False with the problem PartsMissing when parts are missing
    // (nothing fetched, nothing saved).
    bool Retrieve(int row);
    bool JoinedParts = false;
    MailMessage Message;                    // the last message fetched
    std::vector<MailPart> Attachments;      // attachments of what was fetched, in order
    // Saves (one message) or joins (parts) and unpacks; returns the files written. An
    // attachment's name is reduced to its base name; an archive entry keeps its folders below
    // the attachment folder. Names that climb out or cannot be used are skipped, a second entry
    // of one path is saved under a numbered name; each such name is listed in NamesNotKept.
    std::vector<std::string> SaveAndUnpack(const std::vector<int>& attachmentRows = {});
    // Names of the last retrieve that were skipped or saved under another name, with the reason.
    std::vector<NotKeptName> NamesNotKept;

    bool MarkForDeletion(const std::vector<int>& rows);
    bool MarkAll();
    // QUIT (the server removes the marked ones), then connect again and list what remains.
    bool Purge();
    // RSET (undoes every mark), then QUIT.
    void Disconnect();
    // The last failure: its cause, and its English sentence for the log.
    const MailProblem& Problem() const { return problem_; }
    const std::string& Error() const { return error_; }
    Pop3Client& Client() { return pop_; }

private:
    std::vector<std::string> unzip(const std::string& archive, const std::string& folder);
    std::string writeAttachment(const MailPart& p);
    Pop3Client pop_;
    Pop3Settings settings_;
    std::vector<HeaderRow> headers_;
    int count_ = 0;
    int64_t bytes_ = 0;
    std::string error_;
    MailProblem problem_;
};

}  // namespace varkon::exchange::mail
