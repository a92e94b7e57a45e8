#pragma once
// Filing of objects received by the storage server into the local study index: the study,
// series and image index files (ZelkStudy.dir, <study>/Series.dir, <study>/<series>/Image.dir)
// below an index root, one comma-separated line per study, series and object. The lines are
// those every other writer of the index writes (core/index), so the workstation reads a received
// object's fields where it reads a registered one's.
#include <string>
#include <string_view>

#include "index/index_files.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

// A UID that may become a folder or file name: digits in dot-separated components
// ([0-9]+(\.[0-9]+)*), at most 64 characters. Anything else ("..", "/", blanks, an empty text)
// is refused before it gets near a path.
bool IsSafeUid(std::string_view uid);

// The index's field cleaning: every character with a code of 30 or less is dropped (so CR and
// LF cannot break a line) and "," and "&" become "^" (so no value can add a field).
std::string CleanIndexField(std::string_view text);

// The value of an element of a received data set as the index takes it: the value bytes up to
// the length or the first zero byte, trimmed of blanks and control characters at both ends;
// Rows and Columns as unsigned decimal numbers; "," in Patient's Name becomes "^". Empty when
// the element is missing or has no value.
std::string IndexValueText(const TList* dataSet, uint16_t group, uint16_t element);

// The 36 index texts of a received object: study line field 9 is its Modality, the series line
// starts with the padded Series Number and holds the Modality, the image line has 13 fields
// (Image Position, Image Orientation (Patient), Image Position (Patient), Image Type).
core::IndexTexts ReceivedIndexTexts(const TList* dataSet, const std::string& objectFile);

// The three index lines of an object, as appended (ended with CR). `registrationDate` is the
// date text that follows "§" in the study line.
std::string StudyIndexRecord(const TList* dataSet, const std::string& registrationDate);
std::string SeriesIndexRecord(const TList* dataSet);
std::string ImageIndexRecord(const TList* dataSet);

// Today's date in the system's short date format (dd.MM.yyyy).
std::string ShortDateToday();

enum class FilingOutcome {
    Filed,      // the object file is in place and its index lines were written
    Duplicate,  // the object was there already and listed: the file was replaced, the index left as it was
    Refused,    // a UID of the object is not usable in a path; nothing was written
    Failed,     // the file could not be put in place or an index file could not be written
};

// What the filing of one association keeps from one object to the next (the image index it
// appended to last, open): what is written is the same as without it.
class FilingSession {
public:
    FilingSession() = default;
    ~FilingSession();
    FilingSession(const FilingSession&) = delete;
    FilingSession& operator=(const FilingSession&) = delete;

    core::IndexWriteCache& IndexCache() { return index_; }
    // The object folder the last object was put into ("": none known): a writer may take it
    // to be there still, as long as it makes it again when putting an object in place fails.
    const std::string& KnownFolder() const { return knownFolder_; }
    void SetKnownFolder(std::string folder) { knownFolder_ = std::move(folder); }

    // The filing lock file, held open between objects (-1 while none is), and its path.
    int lockFd = -1;
    std::string lockPath;

private:
    core::IndexWriteCache index_;
    std::string knownFolder_;
};

// Puts a completely written object file (`writtenFile`, on the file system of `objectFile`,
// whose folder exists) in place under `objectFile` with one rename and files it below
// `indexRoot`, all under one lock shared by every thread of the process and, through a lock
// file in the index root, by other processes: so two objects cannot both pass the duplicate test, a new study or series gets exactly one
// line, and no two lines mix. Every line is appended with one write; a short write is undone.
// On failure a new object file is removed again (the sender is told of the failure and may
// send again) and `writtenFile` is gone in every case. A file that was in place already is
// filed all the same when the index does not list it.
FilingOutcome CommitReceivedObject(const std::string& writtenFile, const std::string& objectFile,
                                   const std::string& indexRoot, const TList* dataSet,
                                   FilingSession* session = nullptr);

// Files one object whose file is already in place: appends the image line and, for a study or
// series new to the index, its study or series line, under the index files' own locks. A
// relative index root is taken from the program folder. True when the object is listed
// afterwards (its lines were written, or it was listed already).
bool FileReceivedObject(const std::string& objectFile, const std::string& indexRoot,
                        const TList* dataSet);

}  // namespace varkon::zondra
