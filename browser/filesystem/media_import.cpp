/*
 * Turns a source into study records in three steps: List gathers the paths, UnlockEncryptedMedium
 * swaps encrypted ones for decrypted copies, and then either ListDicomDir or ScanFiles fills
 * StudyList. Both of the latter hand their objects one at a time to a local TStudyListReader that
 * points at this object's StudyList, MediumFileList and LocalIndexLines, so merging and the study
 * cap work alike for both. Inputs and hooks have to be set before List is called. Decrypted copies
 * stay on disk until the object is destroyed, because listed records may name them.
 */
#include "browser/filesystem/media_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "browser/filesystem/study_list_reader.h"
#include "core/header/header_class.h"
#include "core/helpers/dicom_classes.h"
#include "core/helpers/files.h"
#include "core/helpers/record_sorts.h"
#include "core/scrambler/scrambler.h"
#include "platform/private_files.h"

namespace fs = std::filesystem;

namespace varkon::browser {
namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder of this account that no other account can enter (a link does not count).
bool OwnAndClosed(const std::string& folder) {
    struct stat st {};
    // The mask 077 covers all rights of group and others: mode 0700 gives 0 and passes, 0750
    // leaves 050 and fails. Since lstat does not follow links, a link fails S_ISDIR even when its
    // target would qualify.
    return !folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Where decrypted patient files may lie for a while: the person's runtime folder when it is his
// and closed, else "varkon" in his cache folder (made private). Empty when neither is.
std::string PrivateScratchRoot() {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && OwnAndClosed(x)) return x;
    std::string cache;
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c) cache = c;
    else if (const char* home = std::getenv("HOME"); home && *home) cache = std::string(home) + "/.cache";
    if (cache.empty()) return {};
    const std::string root = cache + "/varkon";
    std::error_code ec;
    if (!platform::createPrivateFolders(root, ec)) return {};
    // The folder may have existed before with wider rights, so it is closed here, and the result
    // is then tested instead of assumed.
    platform::makePrivate(root);
    return OwnAndClosed(root) ? root : std::string();
}

bool ReadWhole(const std::string& file, std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    // Reaching the end of the file is the normal finish and does not set bad(), so an empty file
    // succeeds with empty bytes.
    return !in.bad();
}

// Regular files only (folders among the entries of a non-recursive listing are no objects).
TextList FilesOnly(TextList entries) {
    std::error_code ec;
    // On an error is_directory answers false, so an entry that cannot be examined stays in the
    // list and is left to the later reading.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::string& p) { return fs::is_directory(p, ec); }),
                  entries.end());
    return entries;
}

// The pattern is appended directly, so folder must already end with a slash. A search without a
// result counts as an empty folder.
TextList FilesBelow(const std::string& folder) {
    if (auto found = core::FindFilesRecursive(folder + "*.*")) return FilesOnly(std::move(*found));
    return {};
}

std::string WithSlash(std::string f) {
    // An empty name stays empty; adding the slash would turn it into the root of the file system.
    if (!f.empty() && f.back() != '/') f += '/';
    return f;
}

}  // namespace

bool HasKeyFile(const TextList& files) {
    return std::any_of(files.begin(), files.end(),
                       [](const std::string& f) { return Upper(FileNameOf(f)) == "KEY.ENC"; });
}

std::string FindDicomDirFile(const TextList& files) {
    std::string name;
    for (const std::string& f : files)
        if (Upper(FileNameOf(f)) == "DICOMDIR") name = f;
    return name;
}

bool ReadKeyFileLines(const std::string& keyFile, TextList& lines) {
    std::string bytes;
    if (!ReadWhole(keyFile, bytes)) return false;
    const std::string text = core::UnscrambleString(bytes, core::CurrentScramblerSettings().FileKey);
    lines.clear();
    std::string line;
    // Blank lines are kept because callers address lines by position: "a\r\n\r\nb" gives "a", ""
    // and "b". Skipping the LF of a CR LF pair keeps it from counting as a second line end.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return true;
}

TMediaImport::TMediaImport() = default;

bool TMediaImport::MakeWorkFolder() {
    // Later decryptions of the same import share the folder made by the first.
    if (!workFolder_.empty()) return true;
    // A name nobody can guess, made by this call and no other: another account can neither make
    // it first nor read or redirect what is decrypted into it.
    const std::string root = PrivateScratchRoot();
    if (root.empty()) return false;
    std::string pattern = root + "/varkon-media-XXXXXX";
    // mkdtemp writes the final name over the six X in pattern, which is why pattern is read again
    // afterwards.
    if (!::mkdtemp(pattern.data())) return false;  // mode 0700
    workFolder_ = pattern + "/";
    return true;
}

TMediaImport::~TMediaImport() {
    std::error_code ec;
    // Paths that UnlockEncryptedMedium put into file lists and records stop working here, so they
    // must not be used after the import object is gone.
    if (!workFolder_.empty() && fs::exists(workFolder_, ec)) core::DeleteDirectoryTree(workFolder_);
}

bool TMediaImport::NoDicomDirSort() const {
    std::error_code ec;
    // The mere presence of NoSort.cfg turns sorting off; its content is not read.
    return NoDicomDirSortSetting || fs::exists(ProgramFolder + "NoSort.cfg", ec);
}

bool TMediaImport::UnlockEncryptedMedium(TextList& files) {
    const uint16_t key = core::CurrentScramblerSettings().FileKey;
    TextList keyLines;
    for (const std::string& f : files)
        if (Upper(FileNameOf(f)) == "KEY.ENC") {
            TextList lines;
            if (ReadKeyFileLines(f, lines)) keyLines = std::move(lines);  // a later key file wins
        }
    std::string password;
    if (!AskPassword || !AskPassword(password) || password.empty()) return false;
    // The password is at index 26, so fewer than 27 lines cannot be compared. This case returns
    // without WrongPasswordText, as the password was not shown to be wrong.
    if (keyLines.size() < 27) return false;
    if (keyLines[26] != password) {
        if (Inform) Inform(WrongPasswordText);
        return false;
    }
    if (!MakeWorkFolder()) return false;
    // Each accept decrypts into a folder of its own; files keep their names, and a running
    // number keeps files of equal names in different folders apart.
    const std::string run = workFolder_ + "run" + std::to_string(++runs_) + "/";
    // One failed file does not stop the others; the result just becomes false at the end.
    bool allDone = true;
    size_t count = 0;
    for (std::string& f : files) {
        const std::string name = FileNameOf(f);
        if (name == "key.enc") continue;
        const size_t dot = name.find_last_of('.');
        if (dot == std::string::npos || Upper(name.substr(dot)) != ".ENC") continue;
        // With "a/IM1.ENC" and "b/IM1.ENC" the first run writes "run1/0/IM1.ENC" and
        // "run1/1/IM1.ENC". A failed file uses up its number too.
        const std::string target = run + std::to_string(count++) + "/" + name;
        std::error_code ec;
        platform::createPrivateFolders(fs::path(target).parent_path(), ec);
        if (ec || !core::UnscrambleFile(f, target, key)) {
            allDone = false;
            continue;
        }
        // f refers to the caller's entry and changes only after success, so a file that failed
        // keeps its path on the medium.
        f = target;
    }
    return allDone;
}

void TMediaImport::List(TMediumSource source, const std::string& folder) {
    MediumFileList.clear();
    MediumFolderFiles.clear();
    DecryptionFailed = false;
    // The single empty record is the open slot that the reader fills next; the list keeps one at
    // its end.
    StudyList.assign(1, core::TStudyInfo{});
    UsedDicomDir = false;
    UnreadFiles.clear();
    bool useDicomDir = false;

    // Lite mode enters the DICOMDIR path without testing that it exists; that test comes further
    // down.
    if (LiteMode && source != TMediumSource::Mail) MediumFolderFiles = {ProgramFolder + "DICOMDIR"};
    else if (source == TMediumSource::Mail) MediumFolderFiles = FilesBelow(ProgramFolder + "Attach/");
    else if (Recursive) MediumFolderFiles = FilesBelow(WithSlash(folder));
    else {
        TextList entries;
        core::FindFiles(WithSlash(folder), "*.*", entries);
        MediumFolderFiles = FilesOnly(std::move(entries));
    }

    // Unlocking comes before the choice of the listing path, so that both paths see the decrypted
    // names.
    if (HasKeyFile(MediumFolderFiles)) {
        if (UnlockEncryptedMedium(MediumFolderFiles)) {
            Decrypted = true;
        } else {
            // The listing goes on after a failure, with the entries as they are by then. A wrong
            // password thus brings two notices, WrongPasswordText and then this one.
            DecryptionFailed = true;
            if (Inform) Inform(DecryptFailedText);
        }
    }
    // Without the hook the answer is no, and the files are scanned one by one.
    if (!FindDicomDirFile(MediumFolderFiles).empty() && !LiteMode) useDicomDir = AskUseDicomDir && AskUseDicomDir();
    // Lite mode decides without a question: an existing DICOMDIR is used, otherwise the files
    // below the program folder are scanned.
    if (LiteMode) {
        std::error_code ec;
        if (fs::exists(ProgramFolder + "DICOMDIR", ec)) useDicomDir = true;
        else MediumFolderFiles = FilesBelow(ProgramFolder);
    }
    if (useDicomDir) ListDicomDir();
    else if (!MediumFolderFiles.empty()) ScanFiles();
}

void TMediaImport::ListDicomDir() {
    UsedDicomDir = true;
    TStudyListReader reader;
    reader.StudyList = &StudyList;
    reader.LocalIndexLines = &LocalIndexLines;
    reader.MaxStudies = MaxStudies;
    reader.MediumFileList = &MediumFileList;
    try {
        core::TarrStudyInfo medium;
        // A missing header reader is reported just like an unreadable DICOMDIR.
        if (!Header || !Header->ReadDicomDir(FindDicomDirFile(MediumFolderFiles), medium)) {
            if (Inform) Inform(DicomDirErrorText);
            return;
        }
        const bool sort = !NoDicomDirSort();
        for (core::TStudyInfo& study : medium) {
            if (core::IsEmptyRecord(study)) continue;
            // Sorting has to precede the split below, because the reader appends series and images
            // in the order they arrive.
            if (sort) core::SortSeriesByNumber(study);
            for (core::TSeriesInfo& series : study.Series) {
                if (sort) core::SortImagesByNumber(series);
                for (const core::TImageInfo& image : series.Images) {
                    if (core::IsNonImageClass(image.SOPClassUID)) continue;
                    // A record whose file reference was refused (empty, or leaving the medium's
                    // folder) names no file: nothing to list.
                    if (image.FileName.empty()) continue;
                    // The study is cut into records of one series with one image, the form a
                    // scanned file yields. Two series of three images make six such entries, which
                    // the reader joins again into one study with two series.
                    core::TStudyInfo entry = study;
                    core::TSeriesInfo one = series;
                    one.Images.assign(1, image);
                    entry.Series.assign(1, std::move(one));
                    core::FillOpenSlot(StudyList, std::move(entry));
                    // FillOpenSlot has just placed the entry in the list, so no file name is
                    // needed and no header is read.
                    reader.AddObjectToStudyList("", "Filesystem", kAddDicomDirEntry);
                }
            }
        }
    } catch (const std::exception&) {
        // Entries added before the exception stay listed.
        if (Inform) Inform(DicomDirErrorText);
    }
}

void TMediaImport::ScanFiles() {
    TStudyListReader reader;
    reader.StudyList = &StudyList;
    reader.LocalIndexLines = &LocalIndexLines;
    reader.MaxStudies = MaxStudies;
    reader.MediumFileList = &MediumFileList;
    // The function keeps a reference to the header reader, which is fine for a reader that lives
    // only during this call. Without Header no file can be read and those scanned land in
    // UnreadFiles.
    if (Header) reader.ReadFileHeader = HeaderFileReader(*Header);
    if (ShowProgress) ShowProgress(true);
    // The gauge counts indexes: ten files run from 0 to 9. List calls this only with at least one
    // file, so the maximum is not negative.
    const int maximum = static_cast<int>(MediumFolderFiles.size()) - 1;
    if (Progress) Progress(0, maximum);
    for (size_t i = 0; i < MediumFolderFiles.size(); ++i) {
        // A DICOMDIR holds no image of its own, so it is passed over without being counted as
        // unread.
        const std::string& file = MediumFolderFiles[i];
        // The check costs a read of the file's start; its answer matters only when asked for.
        if (Upper(FileNameOf(file)) == "DICOMDIR") continue;
        // A file that fails the requested check is not offered to the reader at all.
        if ((CheckEachFile && !core::THeaderClass::IsDicomFile(file)) ||
            !reader.AddObjectToStudyList(file, "Filesystem", kAddFile))
            UnreadFiles.push_back(file);
        if (Progress) Progress(static_cast<int>(i), maximum);
        // Asked after the gauge moved, since that is where the close is noticed; leaving by break
        // still hides the panel below.
        if (Cut && Cut()) break;
    }
    if (ShowProgress) ShowProgress(false);
}

}  // namespace varkon::browser
