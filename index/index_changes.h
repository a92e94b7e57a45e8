#pragma once
// The change log of the study index: every rewrite of ZelkStudy.dir (made by any process, all of
// them through RewriteIndexFile) appends one record to ZelkStudy.dir.changes before it renames
// the new file into place: the stamp of the file it read under the lock and the stamp of the one
// it wrote, both line counts, and which lines it replaced by which. A reader that holds the old
// file's lines takes the change without reading the new file; the index files stay the store of
// record, and a reader that cannot follow the log (a gap, a torn record, a log cut back, a file
// replaced without a record) reads the file whole as before.
//
// The log is written under the study index's lock, so records follow one another in the order
// the rewrites happened. Records are binary in the host's byte order (the readers are processes
// on this machine), each with its length and a checksum; a record cut short by a killed writer
// is skipped. A record written by a writer that died before its rename is followed by a record
// with the same old file, which is how readers tell it from a rewrite that took place. The log
// is cut back to nothing when it would grow past kIndexChangesLimit bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_files.h"

namespace varkon::core {

inline constexpr const char* kStudyIndexChangesSuffix = ".changes";
inline constexpr int64_t kIndexChangesLimit = 64 * 1024;
// A rewrite that replaces more lines than this leaves no record: readers read the file whole.
inline constexpr size_t kIndexChangeMaxLines = 4096;

struct IndexChange {
    FileStamp before, after;
    uint64_t linesBefore = 0, linesAfter = 0;
    uint64_t at = 0, removed = 0;  // lines [at, at + removed) of the old file
    uint64_t removedHash = 0;      // IndexLinesHash of those lines
    std::vector<std::string> inserted;  // became lines [at, at + inserted.size()) of the new file
    // The old file as the rewrite before this one wrote it, and the lines appended to it since
    // (its last lines), for readers that knew it only from that record; `written` is `before`
    // where they are not known.
    FileStamp written;
    std::vector<std::string> appended;
    int64_t end = 0;  // where the record ends in the log (set when read)
};

// The log beside an index file.
std::filesystem::path IndexChangesPath(const std::filesystem::path& index);
// True for the study index (its name without regard to case), whose rewrites are logged.
bool IsLoggedIndex(const std::filesystem::path& index);

// Hash of a run of lines, as the records carry it.
inline constexpr uint64_t kIndexLinesHashSeed = 0xcbf29ce484222325ULL;
uint64_t IndexLinesHash(uint64_t hash, std::string_view line);

// The record of a rewrite from `before` to `after` (the lines each file holds): the lines kept in
// front and behind are left out. False when more than kIndexChangeMaxLines lines changed.
bool DescribeIndexChange(const std::vector<std::string_view>& before, const std::vector<std::string>& after,
                         IndexChange& change);
// Fills change.written and change.appended from the log's last record when that record wrote
// the file change.before names (call with change.before set).
void DescribeAppendedLines(const std::filesystem::path& index, const std::vector<std::string_view>& before,
                           IndexChange& change);
void DescribeAppendedLines(const std::filesystem::path& index, const std::vector<std::string>& before,
                           IndexChange& change);
// Appends the record to the log of `index` (cutting the log back first when it would grow too
// long). Called by the writer holding the index's lock. False when it could not be written.
bool AppendIndexChange(const std::filesystem::path& index, const IndexChange& change);
// The whole records of the log in order (records cut short or damaged are left out), from byte
// `from` on. Records are only ever appended behind the ones there, so a reader that follows the
// log starts behind the last record it took; `log` (when given) names the log file that offset
// is in, and the log is read from its start when it is another file now or shorter than `from`.
// `log` receives the log's stamp.
std::vector<IndexChange> ReadIndexChanges(const std::filesystem::path& index, int64_t from = 0,
                                          FileStamp* log = nullptr);

// A reader that follows the log: it keeps the log open and reads only what was appended behind
// the last record it was told it took (one read in the common case). When that finds nothing of
// use, restart() makes the next read open the log anew and read it from its start (a log replaced
// or cut back).
class IndexChangesFollower {
public:
    IndexChangesFollower() = default;
    ~IndexChangesFollower() { restart(); }
    IndexChangesFollower(const IndexChangesFollower&) = delete;
    IndexChangesFollower& operator=(const IndexChangesFollower&) = delete;
    std::vector<IndexChange> read(const std::filesystem::path& index);
    void taken(int64_t end) { from_ = end; }  // records up to `end` need not be read again
    void restart();
    bool fresh() const { return fd_ < 0; }

private:
    int fd_ = -1;
    int64_t from_ = 0;
    std::vector<char> buffer_;
};

// Opens an index file or its log for reading. Where this process may, without updating the
// file's access time: a read after each change would otherwise write the file's inode (a
// journal write on the first read after every change, paid inside a search).
int OpenIndexForReading(const std::filesystem::path& path);

// The lines of a file's content as views into it (the lines SplitIndexLines gives).
std::vector<std::string_view> SplitIndexLineViews(std::string_view content);

}  // namespace varkon::core
