/*
 * Packs image files into one zip archive, cuts it into parts when it is too large, mails each
 * part, and on the receiving side joins and unpacks such mails again. PackMailFolder leaves the
 * part paths in its result, and SendDicomMail makes one message of each. The two sides meet only
 * in the subject line, which carries the part number, the part count and a shared id. A receive
 * runs Connect, ReadHeaders, Retrieve and then SaveAndUnpack, with headers_ and Attachments as the
 * state between them. Rows are zero-based indexes into headers_, and POP3 message numbers are one
 * higher.
 */
#include "exchange/mail/dicom_mail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "core/helpers/desktop_mail.h"
#include "core/helpers/files.h"
#include "core/scrambler/scrambler.h"
#include "core/zip/zip_archive.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::exchange::mail {

namespace {
// Written by DicomMailSubject and searched for by ParseDicomMailSubject, so a change here makes
// mails already sent look like ordinary ones.
const char kMarker[] = "DICOM-MAIL <PART";

// Reads the digits of s as one number and skips everything else, so "DICOM-MAIL <PART3:" gives 3.
// No digit at all gives 0, the same as a number that does not fit an int.
int digitsToInt(const std::string& s) {
    int64_t v = 0;
    bool any = false;
    for (char c : s) {
        if (c < '0' || c > '9') continue;
        any = true;
        v = v * 10 + (c - '0');
        // Tested after each digit, so v itself cannot overflow however long the digit string is.
        if (v > 0x7FFFFFFF) return 0;
    }
    return any ? static_cast<int>(v) : 0;
}
}  // namespace

// Part 2 of 5 with the id aB3$x gives "DICOM-MAIL <PART2:5> MsgID aB3$x :". The user's own subject
// is put behind the last colon, where the parser does not look.
std::string DicomMailSubject(int partNo, int partCount, const std::string& msgId) {
    return std::string(kMarker) + std::to_string(partNo) + ":" + std::to_string(partCount) + "> MsgID " + msgId + " :";
}

// A subject without the marker leaves both numbers 0 and the id empty, which callers treat as a
// single message.
void ParseDicomMailSubject(const std::string& subject, int& partNo, std::string& msgId, int& partCount) {
    partNo = 0;
    partCount = 0;
    msgId.clear();
    const size_t at = subject.find(kMarker);
    if (at == std::string::npos) return;
    // Read from the marker on, so that a "Re:" or "Fwd:" before it does not take the numbers.
    const std::string s = subject.substr(at);
    // The first colon and the first '>' are the ones of the part numbers. The id may hold both
    // characters too, but it stands further right and so cannot be taken for them.
    const size_t colon = s.find(':');
    const size_t gt = s.find('>');
    if (colon != std::string::npos) partNo = digitsToInt(s.substr(0, colon + 1));
    if (colon != std::string::npos && gt != std::string::npos && gt > colon)
        partCount = digitsToInt(s.substr(colon, gt - colon));
    const size_t id = s.find("MsgID ");
    // Five characters, the length MakeMessageId produces. A subject that was cut short gives a
    // shorter id.
    if (id != std::string::npos) msgId = s.substr(id + 6, 5);
}

// The range is printable ASCII without the space. That gives 94 possible characters in each of
// five places, and since no id holds a space, "MsgID " cannot occur inside one.
std::string MakeMessageId(std::mt19937& rng) {
    std::uniform_int_distribution<int> d(33, 126);
    std::string id;
    for (int i = 0; i < 5; ++i) id += static_cast<char>(d(rng));
    return id;
}

// Draws without putting back: each character drawn is erased from the alphabet, so the result is
// never longer than the alphabet, whatever count asks for. The alphabet is taken by value, so the
// caller's string stays whole.
std::string RandomLetters(std::string alphabet, int count, std::mt19937& rng) {
    std::string out;
    for (int i = 0; i < count && !alphabet.empty(); ++i) {
        std::uniform_int_distribution<size_t> d(0, alphabet.size() - 1);
        const size_t k = d(rng);
        out += alphabet[k];
        alphabet.erase(k, 1);
    }
    return out;
}

bool MakeKeyFile(const std::string& folder, const std::string& password) {
    static const std::string kLetters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
    std::random_device rd;
    std::mt19937 rng(rd());
    std::uniform_int_distribution<int> len(0, 29);
    std::string text;
    for (int line = 1; line <= 65; ++line) {
        text += line == 27 ? password : RandomLetters(kLetters, len(rng), rng);
        text += "\r\n";
    }
    const std::string txt = folder + "key.txt", enc = folder + "key.enc";
    std::error_code ec;
    // Removed first so that the check at the end does not find a key.enc from an earlier run.
    fs::remove(enc, ec);
    // Whole on the disc or not there: a key cut by a full disc must not be scrambled and sent.
    const bool written = platform::WriteWhole(txt, text, 0600) == 0;
    const bool ok = written && core::ScrambleFile(txt, enc, core::CurrentScramblerSettings().FileKey);
    // The readable key is removed whether or not the scrambling worked, because the folder's files
    // are meant for mailing.
    fs::remove(txt, ec);
    return ok && fs::is_regular_file(enc, ec);
}

// Gives the files to mail, in one or more parts; an empty list means failure. A limit below 1
// means no cutting. With a limit of 10 an archive of exactly 10485760 bytes stays whole, and one
// byte more has it split.
std::vector<std::string> PlanMailParts(const std::string& archive, int64_t limitMB) {
    const int64_t size = core::GetFileSizeByName(archive);
    if (size < 0) return {};
    if (limitMB < 1 || size <= limitMB * 1048576) return {archive};
    core::TextList parts;
    if (!core::SplitFile(archive, limitMB * 1048576, parts)) return {};
    return parts;
}

// Works on copies in mailFolder, which is emptied first and must end with a separator. Each file
// is compressed or copied, then anonymised, then scrambled, then added to the archive; anonymising
// has to come before scrambling because dcmodify needs a readable DICOM file. Every early return
// leaves Ok false.
MailPackResult PackMailFolder(const std::vector<std::string>& files, const std::string& mailFolder,
                              const MailPackOptions& o, const std::function<void(const std::string&)>& log) {
    MailPackResult r;
    // The receiver refuses an empty password, and the key file holds the password as one line:
    // a mail under such a password could be opened by nobody.
    if (o.Encrypt && (o.Password.empty() || o.Password.find_first_of("\r\n") != std::string::npos)) {
        r.Problem = {MailFault::NoPassword};
        return r;
    }
    std::error_code ec;
    fs::create_directories(mailFolder, ec);
    core::DeleteFilesInFolder(mailFolder, "*", false);
    r.Archive = mailFolder + "DICOM-MAIL.ZIP";
    browser::TZipArchive zip;
    if (!browser::CreateZipArchive(zip, r.Archive)) {
        r.Problem = {MailFault::ArchiveNotMade, r.Archive, zip.error()};
        return r;
    }
    const uint16_t key = core::CurrentScramblerSettings().FileKey;
    std::set<std::string> seen;
    for (const auto& f : files) {
        // A stop returns with Ok false and no Problem set, which tells it apart from a failure.
        if (o.Stop && *o.Stop) return r;
        const std::string name = fs::path(f).filename().string();
        if (!seen.insert(name).second) continue;
        const std::string t = mailFolder + name;
        bool compressed = false;
        if (o.Compress && o.CompressFile) {
            std::string msg;
            compressed = o.CompressFile(f, t, o.CompressMode, o.CompressValue, msg);
            if (!msg.empty() && log) log("Codec: " + msg);
        }
        // A failed compression does not end the packing: the file goes into the mail uncompressed
        // instead.
        if (!compressed) {
            if (const int error = platform::CopyWhole(f, t)) {
                r.Problem = {MailFault::ObjectNotCopied, f, platform::CauseText(error)};
                return r;
            }
        }
        // Overwrites five attributes in the copy, among them the patient's name and birth date.
        // The birth date gets a fixed date because its field takes no free text. The option -nb
        // stops dcmodify from keeping a backup, which would leave the real names in the folder.
        if (o.Anonymise) {
            const auto res = platform::runProcess(
                {o.DcmodifyProgram, "-nb", "-i", "(0010,0010)=anonymous", "-i", "(0010,0020)=anonymous", "-i",
                 "(0010,0030)=17770707", "-i", "(0008,0080)=anonymous", "-i", "(0008,0050)=anonymous", t},
                std::chrono::minutes(5));
            if (res.exitCode != 0) {
                // A mail meant to be anonymised must not leave with the names in it.
                r.Problem = {MailFault::AnonymiseFailed, name, res.err};
                return r;
            }
        }
        std::string entry = t;
        if (o.Encrypt) {
            // The extension is replaced, not added: 1.dcm becomes 1.enc. The readable copy is
            // removed once the scrambled one exists.
            entry = fs::path(t).replace_extension(".enc").string();
            if (!core::ScrambleFile(t, entry, key)) {
                r.Problem = {MailFault::NotEncrypted, name};
                return r;
            }
            fs::remove(t, ec);
        }
        const std::string entryName = fs::path(entry).filename().string();
        if (!zip.addFile(entryName, entry)) {
            r.Problem = {MailFault::ArchiveEntry, entryName, zip.error()};
            return r;
        }
        r.Entries.push_back(entryName);
    }
    if (o.Encrypt) {
        if (!MakeKeyFile(mailFolder, o.Password)) {
            r.Problem = {MailFault::KeyFile};
            return r;
        }
        zip.addFile("key.enc", mailFolder + "key.enc");
        r.Entries.push_back("key.enc");
    }
    // Has to come before PlanMailParts, which measures and cuts the file on the disc: a zip
    // archive gets its directory only at the end.
    if (!zip.close()) {
        r.Problem = {MailFault::ArchiveNotWritten, r.Archive, zip.error()};
        return r;
    }
    r.Parts = PlanMailParts(r.Archive, o.LimitMB);
    if (r.Parts.empty()) {
        r.Problem = {MailFault::NotCut};
        return r;
    }
    r.Ok = true;
    return r;
}

// Sends the parts in order under one id and ends at the first failure. Sent then tells how many
// messages had already gone out.
MailSendResult SendDicomMail(const MailSendJob& job, std::mt19937& rng) {
    MailSendResult r;
    r.MsgId = MakeMessageId(rng);
    const int m = static_cast<int>(job.Parts.size());
    int64_t total = 0, done = 0;
    for (const auto& p : job.Parts) total += std::max<int64_t>(0, core::GetFileSizeByName(p));
    // For parts of 8,000,000 bytes together the progress total becomes 10,000,000.
    total += static_cast<int64_t>(std::llround(total * 25.0 / 100.0));  // room for the transfer encoding
    for (int k = 1; k <= m; ++k) {
        if (job.Stop && job.Stop->load()) return r;
        const std::string subject = DicomMailSubject(k, m, r.MsgId) + job.UserSubject;
        r.Subjects.push_back(subject);
        const std::string& part = job.Parts[static_cast<size_t>(k - 1)];
        if (!job.UseInternal) {
            std::vector<std::string> body = job.BodyLines;
            body.push_back(" ");
            std::vector<std::string> att{part};
            const int rc = browser::SendMailByMapi(job.To, subject, &body, &att, job.MailCommand);
            if (rc != 0) {
                r.Problem = {rc == 2 ? MailFault::MailProgramNotStarted : MailFault::MessageNotWritten};
                return r;
            }
            // By this way progress counts parts in percent, not bytes: after the third of four
            // parts it reports 75 of 100.
            if (job.Progress) job.Progress(static_cast<int64_t>(std::llround(100.0 * k / m)), 100);
        } else {
            OutgoingMail out;
            out.From = job.From;
            out.ReplyTo = job.From;
            out.To = job.To;
            out.Subject = subject;
            out.BodyLines = job.BodyLines;
            out.AttachmentPath = part;
            const std::string msg = BuildMessage(out);
            if (msg.empty()) {
                r.Problem = {MailFault::PartNotRead, part};
                return r;
            }
            // Maps the message's real length onto the part's share of total. A part of 8,000,000
            // bytes in a message of 11,000,000 gives about 0.909, so the whole message counts as
            // 10,000,000, and the shares of all parts add up to about the total.
            const double scale = msg.empty() ? 1.0 : double(core::GetFileSizeByName(part)) * 1.25 / double(msg.size());
            std::string err;
            MailProblem why;
            const bool ok = SmtpSend(job.Smtp, job.From, job.To, msg,
                                     [&](int64_t sent) {
                                         // The count sent starts again with each message, so the
                                         // finished messages' share in done is added to it.
                                         if (job.Progress) job.Progress(done + int64_t(double(sent) * scale), total);
                                     },
                                     err, &why, job.Stop);
            if (!ok) {
                // The exact cause is preferred; without one the error text is wrapped as a general
                // SMTP failure.
                r.Problem = why ? why : MailProblem{MailFault::SmtpFailed, {}, err};
                return r;
            }
            done += static_cast<int64_t>(double(msg.size()) * scale);
        }
        ++r.Sent;
        if (job.PartSent) job.PartSent(r.Sent);
    }
    r.Ok = true;
    return r;
}

// ---- receiving ----

void TMailReceiver::PrepareFolder() {
    // Belongs before Retrieve, which already writes the attachments of a mail in several parts
    // into this folder.
    std::error_code ec;
    fs::create_directories(AttachmentFolder, ec);
    // Archives unpack with their folders: an earlier receive's folders would be imported again.
    std::vector<fs::path> old;
    // The paths are collected first and removed afterwards, because removing entries during the
    // walk leaves it open what the iterator still returns.
    for (fs::directory_iterator it(AttachmentFolder, ec), end; !ec && it != end; it.increment(ec)) old.push_back(it->path());
    for (const auto& p : old) fs::remove_all(p, ec);
}

bool TMailReceiver::Connect(const Pop3Settings& s) {
    // Kept so that Purge can connect again without being given the settings.
    settings_ = s;
    headers_.clear();
    count_ = 0;
    bytes_ = 0;
    if (!pop_.Connect(s) || !pop_.Stat(count_, bytes_)) {
        problem_ = pop_.Problem();
        error_ = pop_.Error();
        return false;
    }
    return true;
}

// Fills headers_ in mailbox order, so message n becomes row n - 1; Retrieve and MarkForDeletion
// rely on that. A failure part way leaves the rows read so far.
bool TMailReceiver::ReadHeaders() {
    headers_.clear();
    for (int n = 1; n <= count_; ++n) {
        std::string raw;
        int64_t size = 0;
        // Zero body lines are asked for, so only the header is transferred. That is why the size
        // has to come from List.
        if (!pop_.Top(n, 0, raw) || !pop_.List(n, size)) {
            problem_ = pop_.Problem();
            error_ = pop_.Error();
            return false;
        }
        const MailMessage m = ParseMessage(raw);
        headers_.push_back(HeaderRow{m.Subject, m.From, m.Date, size, false});
    }
    return true;
}

// Finds the rows that share the given row's id and say they have two or more parts; the row itself
// is among them. A message that is no part, or the only one, gives just its own row, and a row out
// of range gives none.
std::vector<int> TMailReceiver::PartsOf(int row) const {
    if (row < 0 || row >= static_cast<int>(headers_.size())) return {};
    int k = 0, m = 0;
    std::string id;
    ParseDicomMailSubject(headers_[static_cast<size_t>(row)].Subject, k, id, m);
    if (m < 2) return {row};
    std::vector<int> rows;
    for (int i = 0; i < static_cast<int>(headers_.size()); ++i) {
        int k2 = 0, m2 = 0;
        std::string id2;
        ParseDicomMailSubject(headers_[static_cast<size_t>(i)].Subject, k2, id2, m2);
        if (m2 >= 2 && id2 == id) rows.push_back(i);
    }
    return rows;
}

// Fetches one message, or all messages of a mail in several parts, and collects their attachments.
// Results of the call before are cleared first, even if this one fails. With several parts,
// Message ends up as the last one read.
bool TMailReceiver::Retrieve(int row) {
    JoinedParts = false;
    NamesNotKept.clear();
    Attachments.clear();
    Message = MailMessage{};
    if (row < 0 || row >= static_cast<int>(headers_.size())) return false;
    int k = 0, m = 0;
    std::string id;
    ParseDicomMailSubject(headers_[static_cast<size_t>(row)].Subject, k, id, m);
    std::vector<int> rows{row};
    if (m >= 2) {
        rows = PartsOf(row);
        // Decided from the headers alone, before anything is fetched: with two of three parts in
        // the mailbox no part is downloaded.
        if (static_cast<int>(rows.size()) < m) {
            problem_ = {MailFault::PartsMissing};
            error_ = MailProblemText(problem_);
            return false;
        }
        JoinedParts = true;
    }
    int64_t overallMax = 0, before = 0;
    // Each size is rounded here just as partMax is below, so before arrives exactly at overallMax
    // after the last part. A message of 1000 bytes counts as 990.
    for (int r : rows) overallMax += std::llround(headers_[static_cast<size_t>(r)].Bytes * 99.0 / 100.0);
    for (int r : rows) {
        const int64_t partMax = std::llround(headers_[static_cast<size_t>(r)].Bytes * 99.0 / 100.0);
        std::string raw;
        const bool ok = pop_.Retr(r + 1, raw, [&](int64_t got) {
            if (Progress) Progress(before + got, overallMax, got, partMax);
        });
        if (!ok) {
            problem_ = pop_.Problem();
            error_ = pop_.Error();
            return false;
        }
        before += partMax;
        Message = ParseMessage(raw);
        for (auto& p : Message.Parts) {
            if (!p.IsAttachment) continue;
            Attachments.push_back(p);
            // Several parts are saved as they arrive; one message waits for the import.
            if (rows.size() > 1) writeAttachment(p);
        }
    }
    return true;
}

// The cause serves as index into both the caller's texts and kNotKeptTexts, so their order must
// follow the enum. A missing or empty text falls back to the built-in one.
std::string NotKeptText(const NotKeptName& n, const std::vector<std::string>& texts) {
    const size_t k = static_cast<size_t>(n.Why);
    std::string text = k < texts.size() && !texts[k].empty() ? texts[k] : std::string(kNotKeptTexts[k]);
    return platform::fillNumberedPlaces(text, {n.Name, n.SavedAs});
}

// Returns the path written, or an empty string when the name is unusable or the writing failed.
std::string TMailReceiver::writeAttachment(const MailPart& p) {
    const std::string name = SafeFileName(p.FileName);
    if (name.empty()) {
        if (Log) Log("Attachment with the unusable name \"" + p.FileName + "\" skipped");
        NamesNotKept.push_back({p.FileName, NotKeptName::Cause::NameUnusable, {}});
        return {};
    }
    const std::string path = AttachmentFolder + name;
    std::error_code ec;
    if (fs::is_symlink(path, ec)) fs::remove(path, ec);  // never write through a link
    // A full disc leaves no cut attachment, and an earlier one of the name stays whole.
    return platform::WriteWhole(path, p.Data) == 0 ? path : std::string();
}

// The entry's path below the folder: its folders kept (a mailed disc folder holds many files of
// one name in different folders), each part cleaned like an attachment name. Empty when the name
// is absolute or climbs out.
std::string SafeRelativePath(const std::string& entry) {
    // Where SafeFileName leaves the parts as they are, "img\./7.dcm" becomes "img/7.dcm", while
    // "/7.dcm", "../7.dcm" and "C:\7.dcm" all give an empty string.
    if (entry.empty() || entry.front() == '/' || entry.front() == '\\') return {};
    std::string out, part;
    auto take = [&](const std::string& raw) {
        if (raw.empty() || raw == ".") return true;
        if (raw == ".." || raw.find(':') != std::string::npos) return false;  // up, or a drive
        const std::string clean = SafeFileName(raw);
        // Checked again after the cleaning, which could itself have produced an empty name or
        // "..".
        if (clean.empty() || clean == "..") return false;
        out += (out.empty() ? "" : "/") + clean;
        return true;
    };
    for (char c : entry) {
        // Both separators count on every platform; otherwise "..\x" would pass as one plain name
        // where the backslash is an ordinary character.
        if (c == '/' || c == '\\') {
            if (!take(part)) return {};
            part.clear();
        } else {
            part += c;
        }
    }
    // The file name has no separator behind it, so the loop has not taken it yet.
    if (!take(part)) return {};
    return out;
}

// Returns the paths written. An entry that cannot be kept goes into NamesNotKept and the others
// still follow. The folder must end with a separator, since paths are built and cut by its length.
std::vector<std::string> TMailReceiver::unzip(const std::string& archive, const std::string& folder) {
    std::vector<std::string> written;
    browser::TZipArchive zip;
    if (!browser::OpenZipFile(zip, archive)) {
        if (Log) Log("The archive " + archive + " could not be opened");
        NamesNotKept.push_back({fs::path(archive).filename().string(), NotKeptName::Cause::ArchiveUnopened, {}});
        return written;
    }
    // The archive starts out as taken, so no entry can overwrite it while it is being read. Paths
    // are compared in normal form, so two spellings of one path count as the same.
    std::set<std::string> taken{fs::path(archive).lexically_normal().string()};
    for (const auto& entry : zip.entryNames()) {
        if (!entry.empty() && (entry.back() == '/' || entry.back() == '\\')) continue;  // a folder entry
        const std::string rel = SafeRelativePath(entry);
        if (rel.empty()) {
            if (Log) Log("Archive entry \"" + entry + "\" skipped: its name would lead outside the folder");
            NamesNotKept.push_back({entry, NotKeptName::Cause::LeadsOutside, {}});
            continue;
        }
        // Never write through a link, and never over a file that is already there.
        std::string path = folder + rel;
        std::error_code ec;
        bool linked = false;
        // Checks each folder between the target and the base. For "/in/" and "a/7.dcm" it looks at
        // "/in/a" and stops at "/in", as 3 + 1 is not above 4; the base itself may therefore be a
        // link.
        for (fs::path p = fs::path(path).parent_path(); p.string().size() + 1 > folder.size(); p = p.parent_path()) {
            if (fs::is_symlink(p, ec)) linked = true;
            // The root is its own parent, so without this the walk could go on for ever.
            if (p == p.parent_path()) break;
        }
        if (linked) {
            NamesNotKept.push_back({entry, NotKeptName::Cause::FolderIsLink, {}});
            continue;
        }
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // used name.
        auto used = [&](const std::string& p) {
            return taken.count(fs::path(p).lexically_normal().string()) ||
                   fs::symlink_status(p, ec).type() != fs::file_type::not_found;
        };
        if (used(path)) {
            const fs::path p(path);
            // If a/7.dcm is there already, a/7_2.dcm is tried, then a/7_3.dcm, until a name is
            // free.
            for (int n = 2;; ++n) {
                const std::string other =
                    (p.parent_path() / (p.stem().string() + "_" + std::to_string(n) + p.extension().string())).string();
                if (!used(other)) {
                    path = other;
                    break;
                }
            }
            NamesNotKept.push_back({entry, NotKeptName::Cause::SavedAs, path.substr(folder.size())});
        }
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (zip.extract(entry, path)) {
            written.push_back(path);
            taken.insert(fs::path(path).lexically_normal().string());
        } else {
            NamesNotKept.push_back({entry, NotKeptName::Cause::Unwritten, {}});
        }
    }
    zip.close();
    return written;
}

// Uses what the last Retrieve collected. A joined mail ignores rowsIn, as its pieces belong
// together; otherwise an empty rowsIn means all attachments. For single messages the list returned
// names a saved zip archive as well as its content, for joined ones only the content.
std::vector<std::string> TMailReceiver::SaveAndUnpack(const std::vector<int>& rowsIn) {
    std::vector<std::string> written;
    if (JoinedParts) {
        if (Attachments.empty()) return written;
        const std::string first = SafeFileName(Attachments.front().FileName);
        if (first.empty()) return written;
        const std::string target = AttachmentFolder + "DICOM-MAIL.ZIP";
        // The pieces are on the disc already, since Retrieve wrote them as they arrived.
        if (!core::JoinSplitFile(AttachmentFolder + first, target, static_cast<int>(Attachments.size()))) return written;
        auto w = unzip(target, AttachmentFolder);
        written.insert(written.end(), w.begin(), w.end());
        return written;
    }
    std::vector<int> rows = rowsIn;
    if (rows.empty())
        for (int i = 0; i < static_cast<int>(Attachments.size()); ++i) rows.push_back(i);
    for (int i : rows) {
        if (i < 0 || i >= static_cast<int>(Attachments.size())) continue;
        const std::string path = writeAttachment(Attachments[static_cast<size_t>(i)]);
        if (path.empty()) continue;
        written.push_back(path);
        // Compared in upper case, so .zip and .Zip are unpacked too.
        if (platform::asciiUpper(fs::path(path).extension().string()) == ".ZIP") {
            auto w = unzip(path, AttachmentFolder);
            written.insert(written.end(), w.begin(), w.end());
        }
    }
    return written;
}

// A row that fails does not stop the others, but the result is then false. Rows out of range are
// passed over.
bool TMailReceiver::MarkForDeletion(const std::vector<int>& rows) {
    bool ok = true;
    for (int r : rows) {
        if (r < 0 || r >= static_cast<int>(headers_.size())) continue;
        // POP3 only marks the message here; the server deletes it when the session ends with Quit.
        if (pop_.Dele(r + 1)) headers_[static_cast<size_t>(r)].MarkedForDeletion = true;
        else ok = false;
    }
    if (!ok) {
        problem_ = pop_.Problem();
        error_ = pop_.Error();
    }
    return ok;
}

bool TMailReceiver::MarkAll() {
    std::vector<int> rows;
    for (int i = 0; i < static_cast<int>(headers_.size()); ++i) rows.push_back(i);
    return MarkForDeletion(rows);
}

// Quit makes the server carry out the deletions. The messages left are numbered anew in the next
// session, so the headers must be read again before any row is used.
bool TMailReceiver::Purge() {
    pop_.Quit();
    if (!Connect(settings_)) return false;
    return ReadHeaders();
}

void TMailReceiver::Disconnect() {
    if (!pop_.Connected()) return;
    // Takes back the deletion marks, and must come before Quit, which would carry them out.
    // Deleting is left to Purge.
    if (!pop_.Rset() && Log) Log("Your POP server doesn't have Reset feature");
    pop_.Quit();
}

}  // namespace varkon::exchange::mail
