#pragma once
// The local study index on disc: one study index for the whole store (ZelkStudy.dir), one
// series index per study (<study>/Series.dir) and one image index per series
// (<study>/<series>/Image.dir), all below the database root; the stored objects lie below the
// image root as <study>/<series>/<sop>.dcm.
//
// This module is the one owner of the layout and the only code that writes these files: the
// workstation's registration, the registration library and the storage server's filing all go
// through it. No Qt here.
//
// Lines: fields joined by "," with no quoting; appended lines end in CR, rewritten files end
// every line in CR LF; readers accept CR, LF and CR LF. Every append and every rewrite holds an
// exclusive flock on the index file itself; a rewrite goes to a temporary file in the same
// folder that is renamed over the original, so a reader or a killed writer never sees half a
// file. A writer that waited for the lock checks that the path still names the file it locked
// (a rewrite may have replaced it) and locks the new one otherwise.
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "index/dates.h"

namespace varkon::core {

// File names as they are written; they are found without regard to case when read.
inline constexpr const char* kStudyIndexName = "ZelkStudy.dir";
inline constexpr const char* kStudyIndexBackupName = "ZelkStudy.dir.bak";
inline constexpr const char* kSeriesIndexName = "Series.dir";
inline constexpr const char* kImageIndexName = "Image.dir";

// Tails and flags of a study line. Flags are found anywhere in the line.
inline constexpr char kRegisteredMark = '\xA7';
inline constexpr std::string_view kRegisteredTail = ",\xA7";  // followed by the registration date
inline constexpr std::string_view kUpdatedTail = ",$";        // followed by the date of the rewrite
inline constexpr std::string_view kLockedFlag = ",markedbyvarkon";
inline constexpr std::string_view kReadFlag = ",%StudyMarkedAsRead%";

// Number of fields in front of the tail of each kind of line.
inline constexpr int kStudyFieldCount = 10;
inline constexpr int kSeriesFieldCount = 10;
inline constexpr int kImageFieldCount = 13;

// ---- Field texts ----

// Drops every character whose code is 30 or less and the "\xA7" that marks the registration tail,
// and replaces "," and "&" by replaceChar ("^" when replaceChar is the zero character).
std::string CleanIndexField(std::string_view text, char replaceChar = '\0');

// A raw header value as every line of the index holds it: cleaned as above, then without the
// blanks around it (a value cleaned before gives the same text). Writers hand the raw values to the line
// building below, which applies this to every field; no reader default reaches the index.
std::string IndexFieldText(std::string_view raw);

// The decimal digits of text, with "0" in front up to 10 characters; more than 10 digits keep
// the last 10; a text without digits gives "0000000000"; an empty text stays empty.
std::string PadNumber10(std::string_view text);

// A UID that may become part of a path: [0-9]+(\.[0-9]+)*, at most 64 characters.
bool IsIndexUid(std::string_view uid);

// Field fieldNo (from 1) of an index line split at every ","; nullopt when the line has fewer
// fields.
std::optional<std::string_view> IndexField(std::string_view line, int fieldNo);
std::vector<std::string> SplitIndexFields(std::string_view line);

// Calls line(view) for each line of a file's content: CR, LF and CR LF all end a line; empty
// lines are skipped.
template <class F>
void ForEachIndexLine(std::string_view content, F&& line) {
    size_t start = 0;
    const size_t n = content.size();
    while (start < n) {
        size_t end = start;
        while (end < n && content[end] != '\r' && content[end] != '\n') ++end;
        if (end > start) line(content.substr(start, end - start));
        if (end < n && content[end] == '\r' && end + 1 < n && content[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

// The lines of a file's content: CR, LF and CR LF all end a line; empty lines are dropped.
std::vector<std::string> SplitIndexLines(std::string_view content);

// The Study Instance UID of a study line that is whole: its first field a usable UID and all
// ten study fields there. Empty for a damaged line (garbage, a line cut short), which readers
// skip and a writer replaces by appending a whole line of the study.
std::string_view StudyLineUid(std::string_view line);

// True when the line's field fieldNo equals value exactly (no substring match).
bool IndexFieldEquals(std::string_view line, int fieldNo, std::string_view value);

// ---- Dates of the tails ----

// Today's date in the system's short date format (the shared setting of core/helpers/dates.h),
// as the registration and update tails carry it.
std::string ShortDateToday();

// ---- Lines ----

// The 36 texts of one object, in this order (positions from 1, as the index documents them):
//  1 file name (not written)      2 Acquisition Number         3 Instance Number
//  4 SOP Instance UID             5 image date                 6 image time
//  7 Echo Numbers                 8 Number of Frames           9 Slice Location
// 10 SOP Class UID               11 Image Position            12 Image Orientation (Patient)
// 13 Image Position (Patient)    14 Image Type                15 Series Number
// 16 Series Instance UID         17 Modality                  18 Series Date
// 19 Series Time                 20 Series Description        21 Patient Position
// 22 Body Part Examined          23 Manufacturer              24 Frame of Reference UID
// 25 Study Instance UID          26 Study Date                27 Study Time
// 28 Patient ID                  29 Patient's Birth Date      30 Patient's Name
// 31 Referring Physician's Name  32 Accession Number          33 Modalities in Study (not written)
// 34 Study Description           35 calling AE title (not written) 36 further text (not written)
// The texts of a study as its object spells them, decoded into UTF-8 with every letter (a
// name with its "^" and "="), kept beside the 8-bit fields of the study line, which lose what
// the code page lacks.
enum StudyOwnText : int {
    kOwnPatientName, kOwnPatientId, kOwnReferringPhysician, kOwnAccessionNumber, kOwnStudyDescription,
    kOwnTextCount
};
using StudyOwnTexts = std::array<std::string, kOwnTextCount>;
// The same texts as views (into a table that keeps them); a copy of them converts.
struct StudyOwnTextViews : std::array<std::string_view, kOwnTextCount> {
    operator StudyOwnTexts() const {
        StudyOwnTexts own;
        for (size_t k = 0; k < size(); ++k) own[k] = (*this)[k];
        return own;
    }
    friend bool operator==(const StudyOwnTextViews& views, const StudyOwnTexts& own) {
        return std::equal(views.begin(), views.end(), own.begin(), own.end());
    }
};
struct IndexTexts : std::array<std::string, 36> {
    // The study's own texts; one left empty reads as its 8-bit text does.
    StudyOwnTexts own;
};

// Position (from 1) of each text in IndexTexts.
enum IndexText : int {
    kTextFileName = 1, kTextAcquisitionNumber, kTextInstanceNumber, kTextSopInstanceUid,
    kTextImageDate, kTextImageTime, kTextEchoNumbers, kTextNumberOfFrames, kTextSliceLocation,
    kTextSopClassUid, kTextImagePosition, kTextImageOrientation, kTextImagePositionPatient,
    kTextImageType, kTextSeriesNumber, kTextSeriesInstanceUid, kTextModality, kTextSeriesDate,
    kTextSeriesTime, kTextSeriesDescription, kTextPatientPosition, kTextBodyPartExamined,
    kTextManufacturer, kTextFrameOfReferenceUid, kTextStudyInstanceUid, kTextStudyDate,
    kTextStudyTime, kTextPatientId, kTextPatientBirthDate, kTextPatientName,
    kTextReferringPhysician, kTextAccessionNumber, kTextModalitiesInStudy, kTextStudyDescription,
    kTextCallingAeTitle, kTextFurther
};
inline std::string& Text(IndexTexts& t, IndexText pos) { return t[size_t(pos) - 1]; }
inline const std::string& Text(const IndexTexts& t, IndexText pos) { return t[size_t(pos) - 1]; }

// The three lines of one object, without line end, from the raw texts: every field is
// IndexFieldText of its text (numbers then padded by PadNumber10), so that no value can end its
// line early, move the fields behind it or be taken for a tail. The study line carries the
// registration tail with `registrationDate`.
std::string StudyIndexLine(const IndexTexts& texts, const std::string& registrationDate);
std::string SeriesIndexLine(const IndexTexts& texts);
std::string ImageIndexLine(const IndexTexts& texts);

// A study line rewritten from its ten fields: the update tail with `updateDate`, then the lock
// flag and the read flag as set. The fields are taken as they are.
std::string UpdatedStudyLine(const std::array<std::string, kStudyFieldCount>& fields,
                             const std::string& updateDate, bool locked, bool read);

bool LineHasFlag(std::string_view line, std::string_view flag);

// ---- The study texts beside the study index ----

// kStudyTextsName beside the study index: one line per study line written, "<Study UID>" and
// the five own texts, each after a tab; the last line of a UID holds (Modify adds a line
// instead of rewriting the file). The study index itself keeps its 8-bit lines as they are.
inline constexpr const char* kStudyTextsName = "ZelkStudy.txt";
// The own texts of the object: those it gives, and for the others its 8-bit texts read as
// Windows-1252.
StudyOwnTexts OwnTextsOf(const IndexTexts& texts);
// The line of one study (without line end): control characters dropped from every text.
std::string StudyTextsLine(std::string_view studyUid, const StudyOwnTexts& own);
// Appends that line under the file's lock.
bool AppendStudyTexts(const std::filesystem::path& databaseRoot, std::string_view studyUid, const StudyOwnTexts& own,
                      std::string* error = nullptr);
// The texts of each study of a file's content (the last whole line of each UID; lines that are
// not whole, and a last line without its end, are passed over).
void ReadStudyTexts(std::string_view content, std::unordered_map<std::string, StudyOwnTexts>& out);

// The studies of the study index (whole lines, each once, in file order) of which the texts file
// holds no whole line: studies filed before their own texts were kept, whose lists show the
// 8-bit texts and whose search cannot find them by letters that code page lacks.
std::vector<std::string> StudiesWithoutOwnTexts(const std::filesystem::path& databaseRoot);

// ---- Paths ----

// Finds name in dir without regard to case (the exact spelling first); nullopt when missing.
std::optional<std::filesystem::path> FindIndexFile(const std::filesystem::path& dir, std::string_view name);
// The existing file of that name in any case, else dir/name as written.
std::filesystem::path IndexFilePath(const std::filesystem::path& dir, std::string_view name);

std::filesystem::path StudyIndexPath(const std::filesystem::path& databaseRoot);
std::filesystem::path SeriesIndexPath(const std::filesystem::path& databaseRoot, std::string_view study);
std::filesystem::path ImageIndexPath(const std::filesystem::path& databaseRoot, std::string_view study,
                                     std::string_view series);
std::filesystem::path StoredObjectPath(const std::filesystem::path& imageRoot, std::string_view study,
                                       std::string_view series, std::string_view sop,
                                       std::string_view extension = ".dcm");

// ---- Reading ----

// What identifies one state of a file: size, modification time in nanoseconds and the file's
// identity (a rewrite renames a new file over the old one). Missing file: size -1.
struct FileStamp {
    int64_t size = -1;
    int64_t mtimeNs = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
    bool missing() const { return size < 0; }
};
FileStamp StampOf(const std::filesystem::path& path);

enum class ReadResult { Ok, Missing, Error };
// Reads the lines of an index file under a shared lock (so no half-appended line is seen).
// `stamp` receives the stamp of the content read.
ReadResult ReadIndexFile(const std::filesystem::path& path, std::vector<std::string>& lines,
                         FileStamp* stamp = nullptr, std::string* error = nullptr);
// The same giving the file's bytes.
ReadResult ReadIndexContent(const std::filesystem::path& path, std::string& content, FileStamp* stamp = nullptr,
                            std::string* error = nullptr);

// A reader that follows one index file: it keeps the file open (so no new file can take its
// identity) with the stamp of what it read. update gives only the lines appended since
// (appendedOnly true) while the path names the same file, it has grown and every byte read
// before still stands where it stood (its first and last bytes, then each block by its hash);
// otherwise (first read, a rewrite replaced it, it was cut, it was written anew in place by a
// copy over it or an editor: also a change of its time alone, as a rewrite of the same length
// gives, and a line edited in place while another was appended) all its lines. Reads under a
// shared lock, as ReadIndexFile.
class IndexFileFollower {
public:
    IndexFileFollower() = default;
    ~IndexFileFollower();
    IndexFileFollower(const IndexFileFollower&) = delete;
    IndexFileFollower& operator=(const IndexFileFollower&) = delete;
    ReadResult update(const std::filesystem::path& path, std::vector<std::string>& lines, bool& appendedOnly,
                      std::string* error = nullptr);
    // The same giving the bytes read (the appended part, or the whole file) instead of lines.
    ReadResult updateContent(const std::filesystem::path& path, std::string& content, bool& appendedOnly,
                             std::string* error = nullptr);
    const FileStamp& stamp() const { return stamp_; }
    // The descriptor of the file followed (-1 when none); it stays this reader's.
    int fd() const { return fd_; }
    void reset();
    // Follows from now on the file open on `fd` (taken over), whose content as this reader
    // knows it has `stamp`: a writer of this process that replaced the file hands its new
    // descriptor over, so the next update reads nothing unless someone wrote since.
    // closeLater: the file followed until now is closed a moment later on another thread (the
    // last descriptor of a replaced file frees its cached pages, which takes milliseconds for a
    // large index), so a reader that takes another process's change does not wait for that.
    void adopt(int fd, const FileStamp& stamp, bool closeLater = false);

private:
    // Whether the bytes known at the start and at the end of the content read still stand there.
    bool edgesStand() const;
    // Whether every block of the content read (or adopted) still has its hash (read back; false
    // when the blocks are not known).
    bool contentStands() const;
    // Takes the edges of the content now known (`added` appended to what was known before, or
    // the whole content).
    void keepEdges(std::string_view added, bool appended);
    int fd_ = -1;
    FileStamp stamp_;
    std::string head_, tail_;  // the first and the last bytes of the content read (a few hundred)
    std::vector<uint64_t> blockHashes_;  // each whole block of the content read, from its start
    std::string lastBlock_;              // the bytes after the last whole block
    bool hashed_ = false;                // the two above describe the content read
};

// The study texts beside a study index, followed as the file grows: each study's texts (the
// last line of its UID) in a slot of its own, slots numbered as studies first appear. Writers
// only append, so an update reads only the lines appended since the last one; a file replaced
// or cut is read whole again.
class StudyTextsTable {
public:
    // Brings the table in step with the file of databaseRoot. `whole`: the table was made anew
    // (every slot may differ); otherwise `changed` holds the slots whose texts came or changed
    // (a new study's slot is Size() before the update or later). A missing or unreadable file
    // leaves the table empty.
    void Update(const std::filesystem::path& databaseRoot, bool& whole, std::vector<uint32_t>& changed);
    size_t Size() const { return lines_.size(); }
    // The slot of the study, -1 when it has no texts.
    int64_t Find(std::string_view uid) const;
    std::string_view Uid(uint32_t slot) const { return {lines_[slot].at, lines_[slot].tab[0]}; }
    // A study's texts, as views into what the table keeps of the file: they stay valid while
    // the file is only appended to, until an update reads it whole again.
    StudyOwnTextViews Texts(uint32_t slot) const {
        StudyOwnTextViews v;
        for (int k = 0; k < kOwnTextCount; ++k) v[size_t(k)] = Text(slot, StudyOwnText(k));
        return v;
    }
    std::string_view Text(uint32_t slot, StudyOwnText which) const {
        const Line& l = lines_[slot];
        return {l.at + l.tab[which] + 1, l.tab[which + 1] - l.tab[which] - 1};
    }
    // At least the bytes of a study's texts together.
    size_t TextsBytes(uint32_t slot) const { return lines_[slot].tab[kOwnTextCount] - lines_[slot].tab[0]; }
    // The lines passed over since the table was made: not whole (a line cut short, no usable
    // UID, a text missing, bytes that are no UTF-8). A last line without its end is not counted:
    // it is taken once it is ended.
    size_t PassedOver() const { return passedOver_; }
    // The damaged lines the file holds as last read: those passed over, and a last line without
    // its end (read under the file's lock, which every writer ends its line under, it was cut;
    // it is still kept back, as a writer's next line ends it first).
    size_t Damaged() const { return passedOver_ + (unended_.empty() ? 0 : 1); }

private:
    void clear();
    // The slot of the UID with this hash, or where in buckets_ it would go.
    size_t bucketOf(std::string_view uid, uint64_t hash) const;
    void rehash(size_t buckets);
    IndexFileFollower follower_;
    // The bytes read, as read: the whole file, then each part appended. Each study's last line
    // stays where it was read, and its slot points at it; a table of a study a line takes no
    // more than the file does.
    std::deque<std::string> parts_;
    // A study's line: where its fields are is kept, so that a text is had without reading the
    // line (a search takes the texts of thousands of studies, whose lines are far apart).
    struct Line {
        const char* at;
        // Where each text begins: at the tab before it (the first: after the UID); the last
        // entry is where the last text ends.
        std::array<uint32_t, kOwnTextCount + 1> tab;
    };
    std::vector<Line> lines_;  // by slot
    // Open addressing over the slots: the hash's upper half and slot + 1 (0: free).
    std::vector<uint64_t> buckets_;
    std::string unended_;  // the file's last line while it has no end
    size_t passedOver_ = 0;
};

// Adds the own texts of studies that had none, batch by batch, never over texts written
// meanwhile: under the texts file's lock, a study that has a whole line by now (Modify, a new
// object of it) is left as it is; the others get their lines with one write. What the file holds
// is followed from one batch to the next, so a batch reads only what was appended since.
class StudyTextsFiller {
public:
    // The number of studies whose lines were written; -1 (with `error`) when the file could not
    // be opened, read or written.
    long AppendMissing(const std::filesystem::path& databaseRoot,
                       const std::vector<std::pair<std::string, StudyOwnTexts>>& batch, std::string* error = nullptr);

private:
    FileStamp known_;   // the file as last read
    std::string unended_;
    std::unordered_set<std::string> withTexts_;
};

// ---- Writing under the lock ----

struct ReplacedFile;

// An index file opened and locked exclusively. The lock is on the file the path names at the
// moment the lock is held. Destruction releases it.
class LockedIndexFile {
public:
    LockedIndexFile() = default;
    ~LockedIndexFile();
    LockedIndexFile(const LockedIndexFile&) = delete;
    LockedIndexFile& operator=(const LockedIndexFile&) = delete;

    // create: make the file (not its folder) when missing. False with `error` set when the file
    // is missing (without create) or cannot be opened or locked.
    bool open(const std::filesystem::path& path, bool create, std::string* error = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();
    const std::filesystem::path& path() const { return path_; }

    bool readAll(std::string& content, std::string* error = nullptr) const;
    bool readLines(std::vector<std::string>& lines, std::string* error = nullptr) const;
    int64_t size() const;
    // The stamp of the file held (missing when it cannot be read).
    FileStamp stamp() const;

    // Appends line plus CR with one write at the end (after a CR when the file does not end in
    // a line end). A write that stops short is cut off again.
    bool appendLine(std::string_view line, std::string* error = nullptr);
    // Cuts the file back to `size` bytes (undoes an append of this holder).
    bool truncate(int64_t size);

    // Replaces the whole file by lines, each followed by CR LF, through a temporary file
    // renamed over it; when backup is given, the previous content is first saved there the same
    // way. Afterwards this holder still locks the old file and must not write again.
    // `written` (when given) receives what ReplaceFileContent gives for the new file.
    bool rewrite(const std::vector<std::string>& lines, const std::filesystem::path* backup = nullptr,
                 std::string* error = nullptr, ReplacedFile* written = nullptr);

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// What a replacement wrote: the new file's stamp as its writer left it, and (when asked for) a
// read-only descriptor of it that the receiver closes (-1 when there is none).
struct ReplacedFile {
    bool keepDescriptor = false;  // asked for: fd
    FileStamp stamp;
    int fd = -1;
    // Called with the new file's stamp once it is written, before it is renamed into place.
    std::function<void(const FileStamp&)> beforeRename;
};

// Writes bytes to path through a temporary file in the same folder renamed over it.
bool ReplaceFileContent(const std::filesystem::path& path, std::string_view content, std::string* error = nullptr,
                        ReplacedFile* written = nullptr);

// What a rewrite found and left: the stamp of the file whose lines the edit was given (read
// under its lock) and the replacement written.
struct IndexRewrite {
    FileStamp before;
    ReplacedFile after;
};

// Locks the file, hands its current lines to edit, and when edit returns true rewrites the file
// with the edited lines (CR LF ends; previous content saved to backup first when given).
// False when the file is missing, cannot be read or written, or edit declined.
bool RewriteIndexFile(const std::filesystem::path& path,
                      const std::function<bool(std::vector<std::string>&)>& edit,
                      const std::filesystem::path* backup = nullptr, std::string* error = nullptr);
// The same, telling what was read and written (set `done->after.keepDescriptor` to receive the
// new file's descriptor; it is closed here when the rewrite fails).
bool RewriteIndexFile(const std::filesystem::path& path,
                      const std::function<bool(std::vector<std::string>&)>& edit,
                      const std::filesystem::path* backup, std::string* error, IndexRewrite* done);

// A rewrite by a writer that holds the locked file's lines itself (its own table, checked against
// the file under the lock): `lines` are the file's lines as they stand, rows [at, at + removed) of
// them are replaced by `inserted`, and the file is written from them (CR LF ends; the previous
// content copied to backup first when given), the change logged as RewriteIndexFile logs it. The
// file is not read, and no buffer of its size is made. `done` as for RewriteIndexFile.
bool RewriteIndexLines(LockedIndexFile& file, const std::vector<std::string>& lines, size_t at, size_t removed,
                       const std::vector<std::string>& inserted, const std::filesystem::path* backup,
                       std::string* error, IndexRewrite* done);

// ---- Damage of series and image indexes ----

enum class IndexLevel { Series, Image };

// Whether the content of a series or image index is damaged: a NUL byte, a line that does not
// parse (fewer fields than its kind has, or no UID where the series or SOP Instance UID
// belongs), a last line without its line end (writers end every line under the file's lock, so
// a reader under the lock sees one only where the file was cut), or two lines of one series or
// object.
bool IndexContentDamaged(std::string_view content, IndexLevel level);
// The whole lines of such content in file order, each series or object once (its first line).
std::vector<std::string> WholeIndexLines(std::string_view content, IndexLevel level);

// The SOP Instance UIDs that whole lines of an image index's content list (each once, in file
// order) whose file is no regular file in objectsFolder (<sop>.dcm): gone, or the line names an
// object of another study or patient. A writer lists an object first and moves its file in
// after, so those missing are looked at again for up to `settle` before they count. An object
// for which `knownThere` (when given) is true is taken as there without a look: a caller that
// watches the folder knows which files stand unchanged since it last saw them.
std::vector<std::string> ListedObjectsWithoutFile(std::string_view content, const std::filesystem::path& objectsFolder,
                                                  std::chrono::milliseconds settle,
                                                  const std::function<bool(const std::string& sop)>& knownThere = {});

// What the object in an open regular file (fd, of `size` bytes) is to the place that names
// `study`, `series` and `sop` (<image root>/<study>/<series>/<sop>.dcm): Itself, Other when a
// Study, Series or SOP Instance UID it holds is not the one its place names (another patient's
// object linked or copied into the series folder), Unknown when it holds no such UIDs to judge
// by (cut, no DICOM: cut copies are the regenerator's). For Other, `other` (when given) gets it
// said as "<sop> (study <uid>, series <uid>, object <uid>, patient ID <id>)".
enum class PlaceHeld { Itself, Other, Unknown };
PlaceHeld ObjectHeldIn(int fd, uint64_t size, std::string_view study, std::string_view series, std::string_view sop,
                       std::string* other = nullptr);

// What the file at an object's place holds when it is another object, said as ObjectHeldIn says
// it; empty when the file is the object its place names, is missing, or is Unknown.
std::string OtherObjectAt(const std::filesystem::path& file, std::string_view study, std::string_view series,
                          std::string_view sop);

// The objects that whole lines of an image index's content list (each once, in file order)
// whose file in objectsFolder (<image root>/<study>/<series>) holds another object, each as
// OtherObjectAt says it (first its SOP Instance UID, then a blank).
std::vector<std::string> ListedObjectsOfOtherPlaces(std::string_view content, const std::filesystem::path& objectsFolder);

// What a writer of this process mended in a damaged series or image index (it kept the whole
// lines, each once, and dropped those whose objects are not on disc where they belong).
struct IndexMend {
    std::filesystem::path index;  // the index mended
    std::string withoutFile;      // the objects dropped whose file is not in the series folder
    std::string otherObjects;     // the objects dropped whose file holds another object (OtherObjectAt)
};
// Called by such a writer after each mend. The objects whose lines were lost are on disc still;
// the host files them again (the store server looks through the study's series folders and files
// every object it finds there unlisted by its own UIDs: another study's object goes to its own
// study). Set once, before any writer runs; empty: nothing is called.
void SetIndexMendedHook(std::function<void(const IndexMend&)> hook);

// A study or series folder that is a link (to another patient's folder, say) or no folder at all
// (a plain file in its place) is never filed through: it is renamed aside as <folder>.damaged (a
// number added when that is taken), so that the folder is made anew. False when it could not be
// moved (`error` says why); `aside` gets where it went (empty when it was a folder, or nothing).
bool SetAsideWhatIsNoFolder(const std::filesystem::path& folder, std::filesystem::path* aside, std::string* error);

// ---- Filing one object ----

struct WriteIndexOptions {
    int tries = 10;                                    // a try that fails is repeated
    std::chrono::milliseconds retryWait{500};          // pause between tries
    std::string registrationDate;                      // tail date; empty: today in the short format
    // Where the objects lie (<imageRoot>/<study>/<series>/<sop>.dcm) for a writer that files them
    // there: an image index line whose file is not there is damage, mended as the rest. Empty:
    // files are not looked at.
    std::filesystem::path imageRoot;
};

enum class WriteIndexResult {
    Written,    // lines appended (at least the image line)
    Duplicate,  // the series' Image.dir lists the SOP Instance UID already; nothing written
    Refused,    // a study, series or SOP Instance UID is not usable in a path; nothing written
    Failed,     // every try failed; nothing of the last try stays
};

// What a writer that files many objects one after another keeps between them (the store
// server's filing per association, regimage and the workstation's registration per process):
// for each of the last few series it appended to, the image index held open (not locked) and
// the set of SOP Instance UIDs it lists, with the file's stamp. Every append still takes the
// file's lock and writes at once, so a process that dies loses nothing it reported as filed.
// The set is checked against the file under the lock: lines another writer appended are read
// from where this writer's knowledge ends (the file only grows between rewrites, which replace
// it); a file replaced, removed, moved or cut shorter is read again whole; any failure drops
// the entry. So filing object n of a series costs the same whether n is 1 or 16,000.
// When the writer files into <imageRoot>/<study>/<series>/ (WriteIndexOptions::imageRoot), the
// series folder's stamp is kept too: a folder changed by someone else (a file removed) has every
// listed object looked for again, so a line whose file is gone is seen by the series' next object.
class IndexWriteCache {
public:
    explicit IndexWriteCache(size_t seriesKept = 8) : capacity_(seriesKept == 0 ? 1 : seriesKept) {}
    ~IndexWriteCache() { clear(); }
    IndexWriteCache(const IndexWriteCache&) = delete;
    IndexWriteCache& operator=(const IndexWriteCache&) = delete;
    void clear();
    // After the writer moved an object it had listed into its series folder: the folder as it
    // stands now is the one whose files are known to be there.
    void objectMovedIn(const std::filesystem::path& databaseRoot, std::string_view study, std::string_view series);

private:
    friend struct IndexWriteCacheAccess;
    struct Series {
        int fd = -1;
        std::filesystem::path path;  // the image index held open
        std::string key;             // the root and the UIDs that name it
        FileStamp stamp;             // its stamp as this writer last knew it
        char last = 0;               // its last byte then
        bool hasLine = false;        // whether it held a line then
        std::unordered_set<std::string> listed;  // field 3 (SOP Instance UID) of its lines
        std::filesystem::path objects;           // where its objects lie, when their files are looked at
        FileStamp objectsStamp;                  // that folder when its files were last known to be there
        FileStamp seriesIndexStamp;  // the study's series index when it last held this series' line
        uint64_t used = 0;
    };
    size_t capacity_;
    uint64_t clock_ = 0;
    std::vector<std::unique_ptr<Series>> series_;
    // The studies with a whole line in the study index of `studyRoot_`, as read up to
    // `studyStamp_`, each with where its line lies (offset, length): an object of a study whose
    // line is missing or damaged brings it back.
    std::string studyRoot_;
    FileStamp studyStamp_;
    std::unordered_map<std::string, std::pair<int64_t, size_t>> wholeStudies_;
};

// Files one object into the index below databaseRoot: the image line into the series'
// Image.dir unless a line's field 3 equals the SOP Instance UID; the series line when that
// Image.dir held no line; the study line when the study's Series.dir held no line and the
// study index holds no whole line of the study (a series index emptied by damage leaves it). The
// three tests and appends run under the locks of Image.dir, then Series.dir, then
// ZelkStudy.dir, so concurrent writers (threads or processes) never file one object twice
// nor give a study or series two lines. A try that fails part way takes back what it appended.
WriteIndexResult WriteIndexRecordsEx(const std::filesystem::path& databaseRoot, const IndexTexts& texts,
                                     const WriteIndexOptions& options = {}, std::string* error = nullptr);
// The same for a writer that keeps `cache` from one object to the next: what is written is the
// same, with fewer look-ups and reads while objects of one series follow one another.
WriteIndexResult WriteIndexRecordsEx(IndexWriteCache& cache, const std::filesystem::path& databaseRoot,
                                     const IndexTexts& texts, const WriteIndexOptions& options = {},
                                     std::string* error = nullptr);

// Files many objects, each as WriteIndexRecordsEx with `cache` files it (results[i] for
// objects[i]), with fewer locks and writes: the objects of one series that follow one another
// are checked and written under one holding of the image index's lock, their image lines with
// one write, so another process sees all of them or none. A caller lists only objects that are
// already stored whole.
void WriteIndexRecordsBatch(IndexWriteCache& cache, const std::filesystem::path& databaseRoot,
                            const std::vector<const IndexTexts*>& objects, std::vector<WriteIndexResult>& results,
                            const WriteIndexOptions& options = {}, std::string* error = nullptr);

// The same, as a Boolean: True when the object is listed afterwards (written or already there).
bool WriteIndexRecords(const std::string& databaseRoot, const IndexTexts& texts);

}  // namespace varkon::core
