#include "browser/tag_editor/tag_editor_core.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "index/dates.h"
#include "core/helpers/files.h"
#include "index/text_numbers.h"
#include "index/index_files.h"
#include "dicom/uid.h"
#include "imageio/dicomdata.h"
#include "dicom/header_tree.h"
#include "platform/dicom_charset.h"
#include "platform/dicom_text.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace varkon::browser {
namespace {

// Removes files on a thread of its own: dropping a rewritten object's backup (its pages leave
// the cache) costs about as much as filing the object, so the two overlap. Every file handed
// over is gone (or could not be removed) once Finish has returned. Without a thread the files
// are removed at once.
class TBackgroundRemover {
public:
    TBackgroundRemover() {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::exception&) {
        }
    }
    ~TBackgroundRemover() { Finish(); }
    void Remove(std::string file) {
        if (!thread_.joinable()) {
            std::error_code ec;
            fs::remove(file, ec);
            return;
        }
        {
            std::lock_guard<std::mutex> l(m_);
            queue_.push_back(std::move(file));
        }
        cv_.notify_one();
    }
    void Finish() {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            cv_.wait(l, [this] { return done_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::vector<std::string> batch;
            batch.swap(queue_);
            l.unlock();
            for (const std::string& f : batch) {
                std::error_code ec;
                fs::remove(f, ec);
            }
            l.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> queue_;
    bool done_ = false;
    std::thread thread_;
};

const std::array<const char*, 10> kStudyKeys = {"Patients Name (0010,0010)",     "Patient ID (0010,0020)",
                                    "Patients Birth Date (0010,0030)", "Patients Sex (0010,0040)",
                                    "Study Date (0008,0020)",        "Study Description (0008,1030)",
                                    "Physicians Name (0008,0090)",   "Accession Number (0008,0050)",
                                    "Institution Name (0008,0080)",  "Study Instance UID (0020,000D)"};
const std::array<const char*, 10> kSeriesKeys = {"Modality (0008,0060)",           "Series number (0020,0011)",
                                     "Patient Position (0018,5100)",   "Body part (0018,0015)",
                                     "Series Date (0008,0021)",        "Series Time (0008,0031)",
                                     "Protocol name (0018,1030)",      "Series description (0008,103e)",
                                     "Frame of Reference UID (0020,0052)", "Series Instance UID(0020,000e)"};

// Insert options in their order: tag, row (from 0), whether the value is a date.
struct Insert {
    const char* tag;
    int row;
    bool date;
};
const Insert kStudyInserts[10] = {{"(0010,0020)", 1, false}, {"(0010,0010)", 0, false}, {"(0010,0030)", 2, true},
                                  {"(0008,0050)", 7, false}, {"(0008,0020)", 4, true},  {"(0010,0040)", 3, false},
                                  {"(0008,1030)", 5, false}, {"(0008,0090)", 6, false}, {"(0008,0080)", 8, false},
                                  {"(0020,000d)", 9, false}};
const Insert kSeriesInserts[10] = {{"(0020,0011)", 1, false}, {"(0008,0060)", 0, false}, {"(0018,5100)", 2, false},
                                   {"(0008,103e)", 7, false}, {"(0008,0021)", 4, true},  {"(0018,0015)", 3, false},
                                   {"(0008,0031)", 5, false}, {"(0018,1030)", 6, false}, {"(0020,0052)", 8, false},
                                   {"(0020,000e)", 9, false}};

std::string Trimmed(std::string s) { return core::RemoveTrailingBlank(s); }

// The tags of each level's rows, in row order.
const uint32_t kStudyTags[10] = {0x00100010, 0x00100020, 0x00100030, 0x00100040, 0x00080020,
                                 0x00081030, 0x00080090, 0x00080050, 0x00080080, 0x0020000D};
const uint32_t kSeriesTags[10] = {0x00080060, 0x00200011, 0x00185100, 0x00180015, 0x00080021,
                                  0x00080031, 0x00181030, 0x0008103E, 0x00200052, 0x0020000E};
constexpr uint32_t kCharsetTag = 0x00080005;
// Person names: a name's "^" and "=" end a switch of character set.
bool IsPersonNameRow(int level, size_t row) { return level == kStudyLevel && (row == 0 || row == 6); }
constexpr int kDateRow = 4;       // study and series date
constexpr int kBirthDateRow = 2;  // study level only

std::string Padless(std::string_view v) {
    size_t b = 0, e = v.size();
    while (b < e && (v[b] == ' ' || v[b] == '\0')) ++b;
    while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\0')) --e;
    return std::string(v.substr(b, e - b));
}

// The values of `tags` (sorted) of a file's data set; nothing when it cannot be read.
std::optional<dicom::HeaderValues> ReadValues(const std::string& file, const std::vector<uint32_t>& tags) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    dicom::HeaderValues v;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    dicom::ReadHeaderValues(fd, uint64_t(st.st_size), tags, v);
    ::close(fd);
    if (!ok) return std::nullopt;
    return v;
}

// The rows to write in the bytes of a declared set; nothing when a value has no place in it. A
// file without a declaration that gets accented text is given Latin-1, which is how its
// undeclared bytes are read.
struct TEncodedRows {
    TModifyRows rows;
    bool declareLatin1 = false;
};
std::optional<TEncodedRows> EncodeRows(int level, const TModifyRows& rows, const TRowMask& write,
                                       const std::string& declared) {
    TEncodedRows out{rows, false};
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!write[i]) continue;
        const platform::DicomValueWrite w = platform::EncodeDicomValue(rows[i].Value, declared, IsPersonNameRow(level, i));
        if (!w.fits) return std::nullopt;
        out.rows[i].Value = w.bytes;
        if (w.declaration != platform::trimBlanks(declared)) out.declareLatin1 = true;
    }
    return out;
}

// The Specific Character Set a file declares ("" when none or unreadable).
std::string DeclaredCharset(const std::string& file) {
    const auto v = ReadValues(file, {kCharsetTag});
    return v && !v->values.empty() ? Padless(v->values[0]) : std::string();
}

// A declaration whose files DCMTK can turn into UTF-8 as a whole when a value needs it: one
// set this program knows. Files with code extensions keep their sets (their names' escapes
// are theirs), and a set nobody knows cannot be converted at all.
bool ConvertibleToUtf8(const std::string& declared) {
    const platform::DicomCharset cs = platform::ParseSpecificCharacterSet(declared);
    return cs.known && !cs.extended;
}

// The stored values of a level's rows in a file (sorted tags with the declaration), undecoded.
struct TStoredRows {
    std::string declared;
    std::array<std::string, 10> values;
};
std::optional<TStoredRows> StoredRows(int level, const std::string& file) {
    const uint32_t* tags = level == kStudyLevel ? kStudyTags : kSeriesTags;
    std::vector<uint32_t> sorted(tags, tags + 10);
    sorted.push_back(kCharsetTag);
    std::sort(sorted.begin(), sorted.end());
    const auto v = ReadValues(file, sorted);
    if (!v) return std::nullopt;
    auto value = [&](uint32_t tag) {
        const size_t i = size_t(std::lower_bound(sorted.begin(), sorted.end(), tag) - sorted.begin());
        return i < v->values.size() ? Padless(v->values[i]) : std::string();
    };
    TStoredRows r;
    r.declared = value(kCharsetTag);
    for (size_t i = 0; i < 10; ++i) r.values[i] = value(tags[i]);
    return r;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

bool IsLocalDate(const std::string& text) {
    int y, m, d;
    return core::ParseShortDate(text, y, m, d);
}

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

// Moves a file, across file systems by copy and removal.
bool MoveFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (platform::CopyWhole(from, to) != 0) return false;
    fs::remove(from, ec);
    return true;
}

}  // namespace

std::optional<TModifyRows> RowsOfFile(int level, const std::string& file) {
    const auto stored = StoredRows(level, file);
    if (!stored) return std::nullopt;
    TModifyRows r;
    for (int i = 0; i < 10; ++i) {
        std::string text = platform::DicomValueToShow(stored->values[size_t(i)], stored->declared,
                                                      IsPersonNameRow(level, size_t(i)));
        if (i == kDateRow || (level == kStudyLevel && i == kBirthDateRow)) text = core::ConvertDate(text, 2);
        r[size_t(i)] = {level == kStudyLevel ? kStudyKeys[i] : kSeriesKeys[i], text};
    }
    return r;
}

TRowMask ChangedRows(const TModifyRows& loaded, const TModifyRows& edited) {
    TRowMask m{};
    for (size_t i = 0; i < 10; ++i) m[i] = loaded[i].Value != edited[i].Value;
    return m;
}

TModifyRows StudyLevelRows(const core::TStudyInfo& s, const core::TStudyInfo& first) {
    TModifyRows r;
    // The row's texts as its objects spell them (the list's 8-bit texts lack letters, and its
    // name has ", " for "^").
    const core::TOwnTexts row = core::RowTexts(s);
    const std::string values[10] = {row.PatientName,
                                    Trimmed(row.PatientID),
                                    platform::cp1252ToUtf8(s.PatientBirthDate),
                                    platform::cp1252ToUtf8(Trimmed(first.PatientSex)),
                                    platform::cp1252ToUtf8(s.StudyDate),
                                    row.StudyDescription,
                                    Trimmed(row.ReferringPhysicianName),
                                    Trimmed(row.AccessionNumber),
                                    platform::cp1252ToUtf8(first.InstitutionName),
                                    platform::cp1252ToUtf8(Trimmed(s.StudyInstanceUID))};
    for (int i = 0; i < 10; ++i) r[static_cast<size_t>(i)] = {kStudyKeys[i], values[i]};
    return r;
}

TModifyRows SeriesLevelRows(const core::TSeriesInfo& s, const imageio::DICOMdata& first) {
    TModifyRows r;
    const std::string values[10] = {first.Modality,
                                    s.SeriesNumber,
                                    s.PatientPosition,
                                    s.BodyPartExamined,
                                    s.SeriesDate,
                                    first.SeriesTime,
                                    first.ProtocolName,
                                    first.SeriesDescription,
                                    Trimmed(first.FrameOfReferenceUID),
                                    Trimmed(s.SeriesInstanceUID)};
    for (int i = 0; i < 10; ++i) r[static_cast<size_t>(i)] = {kSeriesKeys[i], platform::cp1252ToUtf8(values[i])};
    return r;
}

void CleanStudyRows(TModifyRows& rows, const std::function<std::string()>& newStudyUid) {
    // The index's cleaning, on UTF-8: controls dropped, "," and "&" replaced. Every byte of a
    // multi-byte character is 0x80 or above, so none of them is touched.
    auto clean = [&](int row, char with) {
        std::string& v = rows[static_cast<size_t>(row)].Value;
        std::string out;
        for (char ch : v) {
            if (static_cast<unsigned char>(ch) <= 30) continue;
            out += (ch == ',' || ch == '&') ? with : ch;
        }
        v = out;
    };
    clean(1, '-');
    clean(0, '^');
    rows[0].Value = ReplaceAll(rows[0].Value, "^ ", "^");
    clean(3, '^');
    clean(5, '/');
    clean(6, '/');
    clean(7, '^');
    clean(8, '-');
    if (rows[9].Value.empty() && newStudyUid) rows[9].Value = newStudyUid();
}

void AnonymizeRows(TModifyRows& rows, std::mt19937& random) {
    std::uniform_int_distribution<int> n(0, 999);
    rows[0].Value = "Anonymous^" + std::to_string(n(random));
    const int a = n(random), b = n(random), c = n(random);
    rows[1].Value = "ANON-" + std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(c);
    rows[7].Value = "1";
}

void TakeOverWorklist(TModifyRows& rows, const core::TStudyInfo& w, const TWorklistTakeOver& t) {
    // The answer's own text where it gave one: the 8-bit list text lost every letter that code
    // page lacks, and the list's name has ", " for the answer's "^".
    auto take = [&](bool on, const std::string& value, int row, const std::string& own = {}) {
        if (!on) return;
        if (!own.empty()) rows[static_cast<size_t>(row)].Value = own;
        else if (!value.empty()) rows[static_cast<size_t>(row)].Value = platform::cp1252ToUtf8(value);
    };
    const core::TOwnTexts& a = w.Own;
    take(t.PatientName, w.PatientName, 0, a.PatientName);
    take(t.PatientID, w.PatientID, 1, a.PatientID);
    take(t.BirthDate, w.PatientBirthDate, 2);
    take(t.Sex, w.PatientSex, 3);
    take(t.StudyDate, w.StudyDate, 4);
    take(t.Description, w.StudyDescription, 5, a.StudyDescription);
    take(t.Physician, w.ReferringPhysicianName, 6, a.ReferringPhysicianName);
    take(t.Accession, w.AccessionNumber, 7, a.AccessionNumber);
    take(t.StudyUID, w.StudyInstanceUID, 9);
}

const std::array<const char*, 10>& RowKeys(int level) { return level == kStudyLevel ? kStudyKeys : kSeriesKeys; }

std::string CheckRows(int level, const TModifyRows& rows, const std::string& wrongFormat) {
    auto wrong = [&](int row) { return rows[static_cast<size_t>(row)].Key + wrongFormat; };
    if (level == kStudyLevel) {
        if (!IsLocalDate(rows[2].Value)) return wrong(2);
        if (!IsLocalDate(rows[4].Value)) return wrong(4);
    } else if (!rows[4].Value.empty() && !IsLocalDate(rows[4].Value)) {
        return wrong(4);
    }
    // The UID names the folder the objects are filed under.
    if (!dicom::IsValidUid(rows[9].Value)) return wrong(9);
    return {};
}

const char* const kTagEditorNotices[] = {
    ("%1: the file %2 holds this value in characters that cannot be read (%3); it cannot be changed here. Nothing was "
     "changed."),
    "no character set",
    "%1: the new value cannot be written in the character set %2 of the files. Nothing was changed.",
    "The values cannot be written in the character set %1 of %2 file(s); they keep their values",
    "The work folder %1 cannot be made; nothing was changed.",
    "%1 file(s) could not be registered again; they are kept in %2",
};
const size_t kTagEditorNoticeCount = std::size(kTagEditorNotices);

std::string TagEditorNotice(const std::vector<std::string>& notices, int notice, const std::vector<std::string>& args) {
    const size_t n = size_t(notice);
    std::string text = n < notices.size() && !notices[n].empty() ? notices[n] : std::string(kTagEditorNotices[n]);
    // One pass, so that a value holding "%2" stays as it is.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t k = i + 1 < text.size() && text[i] == '%' ? size_t(text[i + 1] - '1') : args.size();
        if (k < args.size()) {
            out += args[k];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string CheckRowsFitFiles(int level, const std::string& path, const TModifyRows& rows, const TRowMask& write,
                              const std::vector<std::string>& notices) {
    if (std::none_of(write.begin(), write.end(), [](bool w) { return w; })) return {};
    const std::vector<std::string> files = core::FindFilesRecursive(path).value_or(std::vector<std::string>{});
    std::map<std::string, bool> checked;  // declarations whose rows were found to fit
    for (const std::string& f : files) {
        const auto stored = StoredRows(level, f);
        if (!stored) continue;
        for (size_t i = 0; i < 10; ++i) {
            // Text with bytes its declaration does not explain shows "?" for them; written back,
            // the value would lose them.
            if (write[i] && !platform::DicomValueDecodes(stored->values[i], stored->declared, IsPersonNameRow(level, i)))
                return TagEditorNotice(notices, kUnreadableValue,
                                       {rows[i].Key, f,
                                        stored->declared.empty() ? TagEditorNotice(notices, kNoCharacterSet) : stored->declared});
        }
        if (checked.count(stored->declared)) continue;
        checked[stored->declared] = true;
        if (EncodeRows(level, rows, write, stored->declared) || ConvertibleToUtf8(stored->declared)) continue;
        for (size_t i = 0; i < 10; ++i)
            if (write[i] && !platform::EncodeDicomValue(rows[i].Value, stored->declared, IsPersonNameRow(level, i)).fits)
                return TagEditorNotice(notices, kValueDoesNotFit, {rows[i].Key, stored->declared});
    }
    return {};
}

std::vector<std::string> DcmodifyInsertArguments(int level, const TModifyRows& rows, const TRowMask& write) {
    std::vector<std::string> args;
    for (const Insert& i : level == kStudyLevel ? kStudyInserts : kSeriesInserts) {
        if (!write[static_cast<size_t>(i.row)]) continue;
        const std::string& v = rows[static_cast<size_t>(i.row)].Value;
        args.push_back("-i");
        args.push_back(std::string(i.tag) + "=" + (i.date ? core::ConvertDate(v, 1) : v));
    }
    return args;
}

TModifyResult ApplyModification(const TModifyJob& job) {
    TModifyResult result;
    if (std::none_of(job.Write.begin(), job.Write.end(), [](bool w) { return w; })) return result;
    auto log = [&](const std::string& text) {
        if (job.Log) job.Log("MODIFY PROCESS", text);
    };
    auto step = [&] {
        if (job.Step) job.Step();
    };
    std::error_code ec;
    fs::create_directories(job.WorkFolder, ec);
    // A folder of this apply's own: what earlier applies left stays as it is.
    for (int n = 1;; ++n) {
        result.ApplyFolder = job.WorkFolder + "apply" + std::to_string(::getpid()) + "-" + std::to_string(n) + "/";
        if (!fs::exists(result.ApplyFolder, ec)) break;
    }
    fs::create_directories(result.ApplyFolder, ec);
    if (ec) {
        log("Error: work folder " + result.ApplyFolder + " cannot be made: " + ec.message());
        if (job.Inform) job.Inform(TagEditorNotice(job.Notices, kWorkFolderNotMade, {result.ApplyFolder}));
        return result;
    }

    const std::vector<std::string> files = core::FindFilesRecursive(job.Path).value_or(std::vector<std::string>{});
    result.Files = files.size();
    if (job.Phase) job.Phase(1);

    // 1. Into the work folder.
    std::vector<std::string> moved;
    for (const std::string& f : files) {
        std::string target = result.ApplyFolder + FileNameOf(f);
        for (int n = 1; fs::exists(target, ec); ++n) target = result.ApplyFolder + std::to_string(n) + "_" + FileNameOf(f);
        if (MoveFile(f, target)) moved.push_back(target);
        else log("Error: " + f + " could not be moved into " + result.ApplyFolder);
        step();
    }
    // 2. Rewritten.
    // Files are grouped by the character set they declare: each group gets its values in its
    // own bytes.
    std::map<std::string, std::vector<std::string>> byCharset;
    for (const std::string& f : moved) byCharset[platform::asciiUpper(DeclaredCharset(f))].push_back(f);
    auto run = [&](std::vector<std::string> argv, const char* what) {
        try {
            const auto r = platform::runProcess(argv, std::chrono::minutes(30));
            if (r.exitCode != 0 && !r.err.empty()) log(std::string(what) + ": " + r.err);
            return r.exitCode == 0;
        } catch (const std::exception& e) {
            log(std::string(what) + " could not run: " + e.what());
            return false;
        }
    };
    std::set<std::string> keepBackups;  // files converted to UTF-8: their originals stay
    for (const auto& [declared, group] : byCharset) {
        TRowMask write = job.Write;
        TModifyRows rows = job.Rows;
        const auto encoded = EncodeRows(job.Level, job.Rows, write, declared);
        std::vector<std::string> extra;
        bool converted = false;
        if (encoded) {
            rows = encoded->rows;
            if (encoded->declareLatin1) extra = {"-i", "(0008,0005)=ISO_IR 100"};
        } else if (!ConvertibleToUtf8(declared)) {
            // Code extensions and unknown sets keep their values rather than lose their names.
            const std::string why = "Error: the values cannot be written in the character set " + declared + " of " +
                                    std::to_string(group.size()) + " file(s); they keep their values";
            log(why);
            if (job.Inform)
                job.Inform(TagEditorNotice(job.Notices, kValuesKeptInFiles, {declared, std::to_string(group.size())}));
            continue;
        } else {
            // The declared set cannot hold a value: the files become UTF-8 first, every text
            // converted by DCMTK, and the values are written in UTF-8 then. The file as it was
            // stays beside it as its backup (".bak"), kept after the apply.
            converted = true;
            for (const std::string& f : group) {
                if (const int error = platform::CopyWhole(f, f + ".bak")) {
                    ec.assign(error, std::generic_category());
                    converted = false;
                    continue;
                }
                if (declared.empty() &&
                    !run({job.DcmodifyProgram, "-nb", "-i", "(0008,0005)=ISO_IR 100", f}, "dcmodify"))
                    converted = false;
                const std::string tmp = f + ".utf8";
                if (run({job.DcmconvProgram, "+U8", f, tmp}, "dcmconv")) {
                    fs::rename(tmp, f, ec);
                } else {
                    fs::remove(tmp, ec);
                    converted = false;
                }
            }
            if (!converted) {
                // Rather than write bytes the file's declaration would misread, these files
                // keep their values.
                log("Error: the values cannot be written in the character set " + declared + " of " +
                    std::to_string(group.size()) + " file(s)");
                continue;
            }
            const auto utf8 = EncodeRows(job.Level, job.Rows, write, "ISO_IR 192");
            if (!utf8) {
                log("Error: a value is no valid text; " + std::to_string(group.size()) + " file(s) keep their values");
                continue;
            }
            rows = utf8->rows;
        }
        std::vector<std::string> inserts = DcmodifyInsertArguments(job.Level, rows, write);
        inserts.insert(inserts.begin(), extra.begin(), extra.end());
        // Rewritten in batches; each file as its own call would (its ".bak" beside it), and one
        // file dcmodify refuses does not stop the others.
        if (converted) keepBackups.insert(group.begin(), group.end());
        for (size_t from = 0; from < group.size(); from += std::max<size_t>(job.BatchSize, 1)) {
            std::vector<std::string> argv{job.DcmodifyProgram, "-ie"};
            if (converted) argv.push_back("-nb");
            argv.insert(argv.end(), inserts.begin(), inserts.end());
            const size_t to = std::min(group.size(), from + std::max<size_t>(job.BatchSize, 1));
            argv.insert(argv.end(), group.begin() + static_cast<std::ptrdiff_t>(from),
                        group.begin() + static_cast<std::ptrdiff_t>(to));
            run(argv, "dcmodify");
        }
    }
    for (const std::string& f : moved)
        if (!fs::exists(f + ".bak", ec)) log("Error: " + f + " was not rewritten (no backup file beside it).");

    // 3. The old entries out of the index.
    if (job.RemoveFromIndex) job.RemoveFromIndex();

    // 4. Registered again; a file leaves the work folder only once it (or its backup) is filed.
    if (job.Phase) job.Phase(2);
    // Registers a file of the work folder, by way of the staging folder when it can get there.
    auto registerFile = [&](const std::string& f) {
        if (!job.Register) return false;
        if (!job.StagingFolder.empty()) {
            const std::string staged = job.StagingFolder + ".modify-" + std::to_string(::getpid()) + "-" + FileNameOf(f);
            std::error_code rc;
            if (!fs::exists(staged, rc)) {
                fs::rename(f, staged, rc);
                if (!rc) {
                    if (job.Register(staged)) return true;
                    fs::rename(staged, f, rc);
                    if (rc) log("Error: " + staged + " could not be moved back to " + f);
                    return false;
                }
            }
        }
        return job.Register(f);
    };
    TBackgroundRemover backups;
    for (const std::string& f : moved) {
        bool filed = registerFile(f);
        if (filed) {
            ++result.Registered;
        } else if (job.Level == kStudyLevel) {
            log("Error: DICOM file could not be modified.");
            if (fs::exists(f + ".bak", ec) && registerFile(f + ".bak")) {
                filed = true;
                ++result.FromBackup;
            }
        }
        if (filed) {
            fs::remove(f, ec);
            if (keepBackups.count(f)) log("The file as it was before its conversion to UTF-8 is kept as " + f + ".bak");
            else backups.Remove(f + ".bak");
        } else {
            ++result.Kept;
        }
        step();
    }
    backups.Finish();
    if (result.Kept > 0) {
        if (job.Inform)
            job.Inform(TagEditorNotice(job.Notices, kFilesNotRegistered, {std::to_string(result.Kept), result.ApplyFolder}));
    } else {
        fs::remove(result.ApplyFolder, ec);  // only when empty
    }
    return result;
}

}  // namespace varkon::browser
