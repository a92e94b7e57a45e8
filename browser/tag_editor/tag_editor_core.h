#pragma once
// The tag editor without widgets: the ten rows of a study or a series, their cleaning, the
// checks before anything moves, and the apply: the files move into a work folder, DCMTK's
// dcmodify rewrites them, the old index entries go and the rewritten files are registered again.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/records/study_records.h"

namespace varkon::imageio {
struct DICOMdata;
}

namespace varkon::browser {

// Row values are UTF-8: a file may hold characters that the program's 8-bit text lacks, and
// its names must come back into it unchanged.
struct TModifyRow {
    std::string Key, Value;
};
using TModifyRows = std::array<TModifyRow, 10>;
// Which rows are written into the files.
using TRowMask = std::array<bool, 10>;
inline constexpr TRowMask kAllRows = {true, true, true, true, true, true, true, true, true, true};

inline constexpr int kStudyLevel = 0;
inline constexpr int kSeriesLevel = 1;

// The rows of a listed study (8-bit texts); sex and institution come from its first file.
// The rows' keys of a level, in row order (the attribute's name and tag).
const std::array<const char*, 10>& RowKeys(int level);
TModifyRows StudyLevelRows(const core::TStudyInfo& listed, const core::TStudyInfo& firstFile);
// The rows of a listed series; modality, time, protocol, description and frame of reference
// come from its first file.
TModifyRows SeriesLevelRows(const core::TSeriesInfo& listed, const imageio::DICOMdata& firstFile);
// The rows as a stored file holds them, decoded from the character set it declares; dates as
// local date texts. What the list and the index show may be cut or converted, so the editor
// starts from the file. Nothing when the file cannot be read.
std::optional<TModifyRows> RowsOfFile(int level, const std::string& file);
// The rows whose value differs from what was loaded; an empty UID row that got a new UID is
// such a row too.
TRowMask ChangedRows(const TModifyRows& loaded, const TModifyRows& edited);

// The study level's cleaning: control characters dropped, "," and "&" replaced (patient ID "-",
// name "^" with "^ " becoming "^", sex "^", description and physician "/", accession "^",
// institution "-"); an empty UID row gets newStudyUid().
void CleanStudyRows(TModifyRows& rows, const std::function<std::string()>& newStudyUid);

// "Anonymous^n", "ANON-n-n-n" and accession "1" (n from 0 to 999).
void AnonymizeRows(TModifyRows& rows, std::mt19937& random);

// Which worklist values the tag editor takes over (the DICOM settings' worklist tab).
struct TWorklistTakeOver {
    bool PatientName = false, PatientID = false, BirthDate = false, Sex = false, StudyDate = false,
         Description = false, Physician = false, Accession = false, StudyUID = false;
};
void TakeOverWorklist(TModifyRows& rows, const core::TStudyInfo& selection, const TWorklistTakeOver& take);

// Empty when the rows may be applied; otherwise the message for the user (the row's key and
// ": wrong format!"): the study level needs both dates as local dates, the series level a
// series date when one is given, and both a UID in row 10 that may become a folder name.
// `wrongFormat` is that message's text after the key.
std::string CheckRows(int level, const TModifyRows& rows, const std::string& wrongFormat = ": wrong format!");

// Empty when the rows in `write` can go into every file of `path` (folder + mask, with
// subfolders); otherwise the message for the user: a value whose stored bytes its declaration
// does not explain cannot be changed (its text shows "?" for them), and a new value that the
// files' declaration cannot hold, where the files cannot become UTF-8 instead (code extensions,
// a set this program does not know), is refused before any file moves.
// The notices of the tag editor as the program has them (English), in the order of its hidden
// list Refusals, which a language file translates; %1, %2, %3 stand for what each names.
extern const char* const kTagEditorNotices[];
extern const size_t kTagEditorNoticeCount;
enum TTagEditorNotice {
    kUnreadableValue,      // %1 the row, %2 the file, %3 the file's character set
    kNoCharacterSet,       // in place of %3 when the file declares none
    kValueDoesNotFit,      // %1 the row, %2 the character set
    kValuesKeptInFiles,    // %1 the character set, %2 the count of files
    kWorkFolderNotMade,    // %1 the folder
    kFilesNotRegistered,   // %1 the count, %2 the folder
};
// `notices`: the texts as kTagEditorNotices orders them (8-bit; none or an empty line: the English one).
std::string TagEditorNotice(const std::vector<std::string>& notices, int notice, const std::vector<std::string>& args = {});
std::string CheckRowsFitFiles(int level, const std::string& path, const TModifyRows& rows, const TRowMask& write,
                              const std::vector<std::string>& notices = {});

// dcmodify's insert options for the rows in `write` ("-i", "(gggg,eeee)=value" each), dates as
// YYYYMMDD; the values are passed as they are (already in the file's bytes).
std::vector<std::string> DcmodifyInsertArguments(int level, const TModifyRows& rows, const TRowMask& write = kAllRows);

struct TModifyJob {
    int Level = kStudyLevel;
    std::string Path;        // folder + mask of the files, searched with subfolders
    TModifyRows Rows;        // UTF-8
    TRowMask Write = kAllRows;  // the rows written; the others stay as each file holds them
    std::string WorkFolder;  // the program folder's Mod/
    std::string DcmodifyProgram = "dcmodify";
    std::string DcmconvProgram = "dcmconv";
    size_t BatchSize = 1000;  // files per dcmodify call
    // The image root: a rewritten file is moved there before its registration, so that it is
    // filed by a rename instead of a copy (on another file system it is registered from the
    // work folder). A file that does not register goes back into the work folder.
    std::string StagingFolder;
    // Removes the study (series level: the series) from the local index.
    std::function<void()> RemoveFromIndex;
    std::function<bool(const std::string& file)> Register;
    std::function<void(const std::string& source, const std::string& text)> Log;
    std::function<void(const std::string& text)> Inform;
    std::vector<std::string> Notices;  // the texts Inform is given (see kTagEditorNotices)
    std::function<void(int phase)> Phase;  // 1 rewriting, 2 registering
    std::function<void()> Step;            // the progress bar steps by one
};

struct TModifyResult {
    size_t Files = 0, Registered = 0, FromBackup = 0, Kept = 0;
    std::string ApplyFolder;  // where this apply's files lay; kept when files stay
};

// Runs the apply (rows already cleaned and checked). Each value is written in the character set
// its file declares; a file whose set cannot hold a value is converted to UTF-8 (ISO_IR 192)
// first, and a file without a declaration that gets accented text declares Latin-1, which is how
// its undeclared bytes were read. Nothing happens when no row is written. Files left in the work folder by earlier
// applies are never touched: every apply works in a folder of its own below it, and a file
// that cannot be registered stays there (the notice names the count and the folder).
TModifyResult ApplyModification(const TModifyJob& job);

}  // namespace varkon::browser
