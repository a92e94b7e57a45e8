#pragma once
// The index access object: reads and changes the local study index (core/index) for the
// workstation. It selects a study, a series and an image by UID and fills one current record of
// each level, lists UIDs and file names, sorts, deletes, registers new objects and flags
// studies. Loaded tables are kept with their file stamps so unchanged files are not read again.
//
// A study, series or image line is the line whose UID field (1, 2 or 3) equals the UID; a UID
// that is not usable in a path is refused before it reaches one. Every change to an index file
// goes through the locked rewrite of the index files module, so lines that another process
// appends meanwhile are kept.
//
// No Qt here: the log goes to a callback (the GUI attaches its rich edit).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/binding/dcm_base.h"
#include "index/index_changes.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_texts.h"
#include "core/localdb/object_places.h"
#include "core/localdb/study_search.h"
#include "core/records/study_records.h"

namespace varkon::core {

// A table kept under a key (a UID) with the stamp of the file it came from.
class TCacheItem {
public:
    std::vector<std::string> Lines;
    FileStamp Stamp;  // missing (size -1) when new
    void SetLines(const std::vector<std::string>& lines) { Lines = lines; }
    void CopyLinesTo(std::vector<std::string>& target) const { target = Lines; }
};

class TCacheList {
public:
    // Replaces any entry of key by a copy of lines with stamp.
    bool Put(const std::string& key, const FileStamp& stamp, const std::vector<std::string>& lines);
    // Copies the cached lines and stamp out when key is present; changes nothing otherwise.
    bool Get(const std::string& key, std::vector<std::string>& lines, FileStamp& stamp) const;
    FileStamp GetStamp(const std::string& key) const;
    bool Remove(const std::string& key);
    void Clear() { Items.clear(); }
    size_t Count() const { return Items.size(); }

    std::map<std::string, TCacheItem> Items;
};

class THeaderClass;

enum class LogColour { Black, Red, Green };
// Receives one finished log line and its colour.
using LogSink = std::function<void(const std::string& line, LogColour colour)>;

// Why the study index cannot be read: a kind with the index's path and the system's error
// number, no words, so that the program words it in the installed language.
enum class StudyIndexFaultKind : int8_t {
    None,
    NotAFile,    // something else (a folder) stands under the index's name
    Unreadable,  // the file cannot be read: Error
};
struct StudyIndexFault {
    StudyIndexFaultKind Kind = StudyIndexFaultKind::None;
    std::string Path;
    int Error = 0;
};

class TpacsDatabaseClass : public TdcmBaseClass {
public:
    // Binds the JPEG 2000 and codec libraries, sets the defaults and opens the roots (either may
    // be empty; users set them before use).
    TpacsDatabaseClass(const std::string& databaseRoot = {}, const std::string& imageRoot = {});
    ~TpacsDatabaseClass() override;
    TpacsDatabaseClass(const TpacsDatabaseClass&) = delete;
    TpacsDatabaseClass& operator=(const TpacsDatabaseClass&) = delete;

    // ---- fields ----
    std::string FileToRegister;
    std::string DatabaseRoot;  // with trailing "/"; empty: no index
    std::string ImageRoot;     // with trailing "/"
    bool UseImageReader = true;
    std::string AccessionPrefix, PatientIDPrefix, StudyIDPrefix;
    std::string CurrentStudyUID, CurrentSeriesUID, CurrentSOPUID;
    int ImageCount = 0;
    int SeriesCount = 0;
    std::vector<std::string> StudyLines;
    FileStamp StudyStamp;
    std::vector<std::string> SeriesLines;
    FileStamp SeriesStamp;
    std::vector<std::string> SeriesFiles;
    // The series' objects that no view shows (presentation states, waveforms, RT doses: the
    // classes SeriesFiles passes over), named as SeriesFiles names its files, for the roads that
    // take every object of a series (a patient disc).
    std::vector<std::string> SeriesOtherFiles;
    // What the last listing of a series (SeriesFiles) or study (StudyFiles) left out, one notice
    // each: an object whose file holds fewer frames than it names (its SOP Instance UID and what
    // it holds; SeriesFiles lists only the frames held), and an object whose file in the series
    // folder holds another study's or series' object (another patient's object linked or copied
    // in with its line: not listed).
    std::vector<std::string> ListNotices;
    // The frames the short objects name and the frames they hold, summed over them.
    int64_t ShortFramesNamed = 0, ShortFramesHeld = 0;
    std::vector<std::string> StudyFiles;
    std::vector<std::string> ImageLines;
    TCacheList SeriesCache;  // Series.dir tables by Study Instance UID
    TCacheList ImageCache;   // Image.dir tables by Series Instance UID
    FileStamp ImageStamp;
    std::vector<std::string> SeriesSOPUIDs;
    LogSink LogControl;  // empty: no log
    int LogLevel = 0;    // 0 basic, 1 advanced, 2 detail, 3 debug
    TStudyInfo CurrentStudy;
    TSeriesInfo CurrentSeries;
    TImageInfo CurrentImage;
    uint8_t ImageSortMode = 1;  // 0 file order, 1 instance number, 3 image time, 4 slice location
    bool SortSeries = true;
    bool FullPaths = false;
    IndexDatabases Databases;  // STUDY.DB, SERIES.DB, IMAGE.DB; closed when they could not be made
    bool Decompress = true;

    // Makes the page of a structured report: (object folder, object path) -> page path, empty
    // when there is none. Unset: the report page service renders it beside the object, named
    // after the object's file.
    std::function<std::string(const std::string& folder, const std::string& path)> ReportPageMaker;

    // How long a failed read of an index table waits before the next try, and how many tries.
    int LoadRetries = 20;
    int LoadRetryWaitMs = 100;

    // ---- roots ----
    void OpenDatabaseFiles(const std::string& root);
    void SetImageRoot(const std::string& root);

    // ---- tables ----
    // Level 1 the study index, 2 the current study's Series.dir, 3 the current series' Image.dir.
    bool LoadTable(int level, bool& reloaded);
    // Field 1..10 by position; 11 "true"/"false" for the read flag, 12 for the lock flag. A field
    // beyond the line leaves value unchanged.
    void DecodeStudyDir(const std::string& line, int fieldNo, std::string& value) const;
    void DecodeSeriesDir(const std::string& line, int fieldNo, std::string& value) const;
    void DecodeImageDir(const std::string& line, int fieldNo, std::string& value) const;
    void GetStudyIndexLines(std::vector<std::string>& lines);
    // Index into StudyLines of the study's line, -1 when it has none.
    int StudyLineIndex(const std::string& studyUID);
    // For each line of StudyLines, the index of the first line with the same UID (the line
    // that selecting that UID reads). Valid after LoadTable(1).
    const std::vector<uint32_t>& StudyFirstLines() const { return studyFirstLine_; }
    // How often the study file was read whole (a first load, or a change that could not be
    // taken by its lines).
    size_t StudyFileReads() const { return studyFileReads_; }
    // The search index of StudyLines and the first line of each UID, both in step with it.
    const StudySearchIndex& StudySearch() const { return studySearch_; }
    const std::unordered_map<std::string, size_t>& StudyUidRows() const { return studyLineOf_; }
    // How many lines of the study index are damaged (a first field that is no UID, fewer than
    // the ten study fields), as the last load found them: they are never listed.
    size_t DamagedStudyLines() const { return damagedStudyLines_; }
    // How many series and image indexes of these studies are damaged: a study's series index
    // missing, empty or no file, and an image index of a listed series missing, empty or no
    // file (their series cannot be seen, or open nothing), or listing an object whose file is not
    // in its series folder below ImageRoot (gone, or another patient's object named). With
    // `readObjects`, each listed object's file is read too (for a few studies, before they open):
    // a file that holds another study's or series' object is damage as well. The series' next
    // object mends them.
    size_t DamagedSeriesIndexes(const std::vector<std::string>& studies, bool readObjects = false) const;
    // Why the study index cannot be read although something of its name is there (a folder in
    // its place, a file this account may not read); Kind None otherwise.
    StudyIndexFault StudyIndexProblem() const;

    // ---- changes of the study index ----
    // A change of the study index: rows [at, at + removed) of the lines it was given become
    // `inserted`; the others stay as they were.
    struct StudyLinesEdit {
        size_t at = 0, removed = 0;
        std::vector<std::string> inserted;
    };
    // Rewrites the study index under its lock: edit gets the file's lines as they stand under the
    // lock and says which rows it replaces by what (false: nothing is written). When this object's
    // table is the file (perhaps with lines appended since, which it takes first), edit is given
    // the table itself, the file is written from it without being read, and the table and its
    // search index take the change and follow the new file, so the next search reads nothing;
    // otherwise edit gets the lines read from the file, and the next load takes the change as
    // after another process's rewrite. False when the study index is missing, the edit declined
    // or the write failed (`error` then says why).
    bool RewriteStudyIndex(const std::function<bool(const std::vector<std::string>& lines, StudyLinesEdit& change)>& edit,
                           const std::filesystem::path* backup = nullptr, std::string* error = nullptr);

    // ---- selection ----
    bool SetStudyInstanceUID(const std::string& studyUID);
    // The same on StudyLines as they stand, right after LoadTable(1) brought them up to date.
    bool SetStudyInstanceUIDLoaded(const std::string& studyUID);
    // Selects a series of the current study: CurrentSeries from its index line and, unless
    // listFiles is false, its own texts and its lists (SeriesFiles, SeriesOtherFiles,
    // SeriesSOPUIDs, ListNotices, ImageCount, the short frames). A caller that wants only the
    // series' index line or its image lines (LoadTable(3)) passes false: no object's file is
    // looked at, and the lists are left empty.
    bool SetSeriesInstanceUID(const std::string& seriesUID, bool listFiles = true);
    bool SetSOPInstUID(const std::string& sopInstanceUID);
    void SetImageSortMode(uint8_t mode);
    void SetSeriesSorted(bool flag);

    // ---- lists ----
    void GetAllSUIDSInDB(std::vector<std::string>& list);
    void GetAllSerInstUIDs(const std::string& studyUID, std::vector<std::string>& list);
    // Fills StudyFiles with the file names of the current study's objects, series in file
    // order (no frames expanded, no class skipped). False when the study's Series.dir or a
    // series' Image.dir cannot be read; StudyFiles then holds what was listed before.
    bool GetStudyImageFiles();
    // The number of objects the index lists for the study: its series' image lines, each SOP
    // Instance UID once (a multi-frame object is one). 0 for a study without series.
    size_t StudyInstanceCount(const std::string& studyUID);

    // ---- sorts ----
    void SortImageDirList(std::vector<std::string>& lines) const;
    void SortSeriesDirList(std::vector<std::string>& lines) const;

    // ---- deletion ----
    bool DeleteStudy(const std::string& studyUID);
    bool DeleteSeries(const std::string& studyUID, const std::string& seriesUID);
    bool DeleteImageFromDatabase(const std::string& studyUID, const std::string& seriesUID,
                                 const std::string& sopInstanceUID);

    // ---- registration ----
    // Files FileToRegister into the store: reads its header, puts the object under
    // ImageRoot/<study>/<series>/<sop>.dcm (moved, copied or decompressed), writes the prefixes
    // into the stored object, and only then appends its index lines, so the index never lists an
    // object that is not stored and holds the IDs the stored file holds. The stored object is
    // made beside its place and renamed over it: a re-sent object replaces the stored one or
    // leaves it, never loses both. True when the object is stored and listed.
    bool RegisterImage();
    // Registers each of `files` as RegisterImage does, with fewer system calls: the index lines
    // of objects stored one after another are written in runs (up to 128 objects, or what a
    // tenth of a second stored), each series' part of a run under one lock with one write, and
    // the objects are made in their series folder held open. An object is still listed only once
    // it is stored whole (one stored but not yet listed when the process dies is filed by the
    // store server's start-up scan), and counts as registered only once it is listed:
    // done(i, registered) comes for files[i] then, in the order of the files. FileToRegister
    // names each file in turn. The number registered.
    size_t RegisterImages(const std::vector<std::string>& files,
                          const std::function<void(size_t index, bool registered)>& done = {});
    // The outside program that writes the prefixes (DCMTK's dcmodify): the program folder's copy
    // when there is one, else the one on the PATH. Tests may point it elsewhere.
    std::string DcmodifyProgram;
    // The text of the last decompression (empty after a move or copy).
    std::string LastRegisterMessage;
    // Tries of the index write and the pause between them.
    int WriteTries = 10;
    int WriteRetryWaitMs = 500;

    // ---- log ----
    void Log(const std::string& text) const;

    // Path helpers (roots already end in "/").
    std::string StudyIndexFile() const;
    std::string ObjectFile(const std::string& study, const std::string& series, const std::string& sop,
                           const char* extension = ".dcm") const;

private:
    void logException(const char* operation, const std::string& message) const;
    bool readTable(const std::filesystem::path& path, std::vector<std::string>& lines, FileStamp& stamp);
    void fillStudy(const std::string& line, const std::string& uid);
    // Builds SeriesFiles; gives the files of the first few objects Image.dir lists, in the list's
    // order (where the series' own texts are read).
    std::vector<std::string> buildSeriesFiles();
    // Takes the lines of StudyLines from `from` on into the UID map and the search index
    // (from 0: everything anew).
    void extendStudyMap(size_t from);
    // Takes a rewritten study file's content by the lines that changed; false when it cannot.
    bool spliceStudyLines(std::string_view content);
    // Takes the rewrites another process made of the study file from their change log, without
    // reading the new file; the reader then follows the file `path` names. False when the log
    // does not lead from the table's file to that one (the file is read then).
    bool followStudyChanges(const std::filesystem::path& path);
    // Replaces rows [at, at + removed) of StudyLines by `middle` in the table, the UID map and the
    // search index; false (nothing changed) when a UID of those rows lies outside them too.
    bool spliceStudyRows(size_t at, size_t removed, std::vector<std::string>& middle);
    // Whether the table holds what the locked study file holds, lines appended since aside, which
    // it then takes (the reader following the file from there on). False changes nothing.
    bool tableIsLockedFile(const LockedIndexFile& file, const std::filesystem::path& path);
    bool removeFolders(const std::string& relative);
    // Whether folder is the image root (the answer kept for a moment; see the registration).
    bool inImageRoot(std::string_view folder);
    // Reads FileToRegister's header and stores the object (prefixes written); `texts` then holds
    // its index texts. False (logged) when it is not stored.
    bool placeObject(IndexTexts& texts);
    WriteIndexOptions indexWriteOptions() const;
    void logNotListed(const std::string& file, const IndexTexts& texts) const;

    // The series folder the last registration made or found.
    std::string madeFolder_;
    // The run of RegisterImages under way (0: none), and the series folder it holds open.
    int seriesFolder(const std::string& folder, bool reopen);
    uint64_t batch_ = 0;
    int folderFd_ = -1;
    std::string folderFdPath_;
    uint64_t folderFdBatch_ = 0;
    ObjectSource source_;  // the file being registered (its buffer kept for the next)
    struct RootCheck {
        std::string folder, root;
        bool same = false;
        std::chrono::steady_clock::time_point at;
    } rootCheck_;

    std::shared_ptr<THeaderClass> header_;
    // The series this object registered into last, with the SOP Instance UIDs they list: a
    // registration does not read its series' Image.dir again for every object.
    IndexWriteCache indexWrites_;
    std::unordered_map<std::string, size_t> studyLineOf_;  // field 1 -> first line with it
    std::vector<uint32_t> studyFirstLine_;
    StudySearchIndex studySearch_;
    IndexFileFollower studyFollower_;  // the study file as StudyLines last took it
    size_t studyFileReads_ = 0;
    size_t damagedStudyLines_ = 0;
    // Whether the file of a listed object in `folder` is that object (else it is said in
    // ListNotices).
    bool objectAtItsPlace(ObjectPlaceBook::Listing& places, const std::string& folder, const std::string& sop);
    // What the listed objects' files were found to be (each read again only when changed).
    mutable ObjectPlaceBook placeBook_;
    IndexChangesFollower studyChanges_;  // the study file's change log
    FileStamp followedTo_;     // the file the log led to, as it was then
    // Where the study file was found last (its name is looked up without regard to case): a
    // search stats that path once and finds the name again only when it is gone.
    std::filesystem::path studyPath_;
    std::string studyPathRoot_;  // the DatabaseRoot it was found below
};

// Fills the series (and their images) of Studies[index] from the index below databaseRoot.
// Series that already hold a UID stay as they are. convertDate turns a DICOM series date into
// the text the record shows (the header service's local date form); unset keeps it. With an
// imageRoot, each series' own texts come from its first listed object there (SeriesOwnTexts).
// False when an index file of the study cannot be read.
bool ReadStudySeriesFromIndex(const std::function<std::string(const std::string&)>& convertDate,
                              const std::string& databaseRoot, const std::string& imageRoot, TarrStudyInfo& studies,
                              size_t index);
// The same with the header service's date conversion (DICOM date to the local short date).
bool ReadStudySeriesFromIndex(THeaderClass& header, const std::string& databaseRoot, const std::string& imageRoot,
                              TarrStudyInfo& studies, size_t index);

// A series' own texts (description and body part) as its stored object spells them, decoded by
// the set the object declares: Series.dir keeps them in 8-bit text only, which loses every letter
// Windows-1252 lacks. `objectFiles` are the series' listed objects in their order; the first that
// can be read and holds an object of the series (`studyUid`, `seriesUid`) gives them (a header read up to the texts, never
// the pixel data). Kept by each file's stamp for the whole process, so that a list reads a series'
// object once and again only after the object was written anew (by Modify, say). Empty texts when
// none can be read: the 8-bit ones stand for them then.
TSeriesOwnTexts SeriesOwnTexts(const std::vector<std::string>& objectFiles, std::string_view studyUid,
                               std::string_view seriesUid);
// A series text as a person reads it (UTF-8): its own text where there is one, else the 8-bit one.
std::string SeriesTextShown(const std::string& own, const std::string& eightBit);

}  // namespace varkon::core
