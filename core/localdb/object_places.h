#pragma once
// Whether the file at the place of a listed object (<image root>/<study>/<series>/<sop>.dcm) is
// that object, and not another patient's object linked or copied into the series folder with its
// line. Every listing of a series or a study asks it for each object it lists, so the answer
// never costs a look per object at every listing:
//  - A file is read once; what it was found to be is kept with the file's identity, size and
//    modification and change times, and a later look compares those (one lstat) and reads the
//    file again only when one of them changed. A link made to a file changes its change time, and
//    so does every write into it, so nothing put at the place since goes unseen.
//  - The process watches each series folder it listed (inotify, on local file systems): while the
//    kernel reports no change to an object file there, an object found to be itself is not
//    looked at again by any listing of the process, so a series opened again costs no look per
//    object. A file that has other names too (hard links elsewhere) is looked at every time, as
//    a write through another name is reported only in that name's folder.
//
// Only a file found to be its own object is kept. It is kept in memory and in a record beside
// the series' image index (kImageChecksName), so that another index object of this process, a
// new process, and the next open of the study do not read the files again either. A file that
// holds another object is read, and said, at every listing until the index is mended.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varkon::core {

// The record beside <database root>/<study>/<series>/Image.dir: one line per object file found to
// be its object, "<sop>\t<device>\t<inode>\t<size>\t<mtime ns>\t<ctime ns>\t<check>" ending in LF,
// where the check (16 hex digits) covers the line and the study and series the record's folder
// names, so that a line cut short, mixed with another or read in another series' folder counts
// for nothing. Lines are appended; the file is written anew (through a temporary file) when it
// holds many more lines than the series lists objects.
inline constexpr const char* kImageChecksName = "Image.chk";

class ObjectPlaceBook {
    struct Record;

public:
    // The checks of one listing of one series: ask for each object listed, then let it go; what
    // it found is kept when it ends.
    class Listing {
    public:
        ~Listing();
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;
        // What the file at the place of `sop` holds when it is another object, said as
        // ObjectHeldIn says it; empty when the file is that object, is missing or no regular
        // file, or holds no UIDs to judge by.
        std::string otherObjectAt(const std::string& sop);
        // True when the file at the place of `sop` was found to be that object and the watch of
        // the series folder has reported no change to an object file there since (a file
        // removed or moved away is such a change): it is there, and no look is needed. False
        // when that is not known, which says nothing of the file.
        bool knownThere(const std::string& sop) const;

    private:
        friend class ObjectPlaceBook;
        Listing(ObjectPlaceBook& book, const std::string& databaseRoot, const std::string& imageRoot,
                const std::string& study, const std::string& series);
        void keep();
        // The series folder, opened when an object's file is to be looked at: each object's file
        // is looked up in it alone, not along the whole path again. False when there is none.
        bool openFolder();
        // The book's record of the series, brought in step with its file when first asked.
        Record& rec();
        ObjectPlaceBook& book_;
        std::string record_, objects_, study_, series_;
        int folder_ = -1;
        bool folderTried_ = false;
        uint64_t folderDevice_ = 0, folderInode_ = 0;  // the folder at the listing's start
        // The process's watch of the folder at the listing's start: its count of changes then,
        // when it is watched.
        bool watched_ = false;
        uint64_t changes_ = 0;
        Record* rec_ = nullptr;
        std::vector<std::string> asked_;
        std::string added_;  // record lines found by this listing, not yet written
    };

    // The checks of the objects of `series` in `study`. An empty databaseRoot keeps what is
    // found in memory only.
    Listing listing(const std::string& databaseRoot, const std::string& imageRoot, const std::string& study,
                    const std::string& series) {
        return Listing(*this, databaseRoot, imageRoot, study, series);
    }

    // How many object files this book read to judge them.
    size_t filesRead() const { return filesRead_; }

    // One state of one file: a file in the same state holds the same bytes.
    struct FileState {
        uint64_t device = 0, inode = 0;
        int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
        bool operator==(const FileState&) const = default;
    };

private:
    struct Record {
        uint64_t device = 0, inode = 0;  // the record file as taken
        int64_t size = -1, mtimeNs = 0;
        int64_t taken = 0;  // bytes taken, up to the end of its last whole line
        size_t lines = 0;   // lines taken
        std::unordered_map<std::string, FileState> known;  // by SOP Instance UID
    };
    // The record of a series (`key`), brought in step with its file at `path` (its new lines
    // read) when there is one.
    Record& record(const std::string& key, const std::string& path, std::string_view study, std::string_view series);
    // Takes a state into a record; true when it is news there.
    bool know(Record& r, const std::string& sop, const FileState& state);
    std::unordered_map<std::string, Record> records_;
    size_t knownCount_ = 0;  // states known, over all records
    size_t filesRead_ = 0;
    int listings_ = 0;       // listings alive (they hold their record)
};

}  // namespace varkon::core
