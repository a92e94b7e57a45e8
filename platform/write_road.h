#pragma once
// The one road by which the program writes a file: the bytes go to a name beside the file,
// are flushed to the disc and checked, and only then take the file's name. A write that fails
// (a full or read-only disc, a folder the person may not write, a cut by the writer) leaves the
// earlier file as it was and no cut or empty file beside it; the failure comes back as a cause,
// the system's error number, which CauseText words in the installation's language.
//
// Bytes held in memory go through WriteWhole. A writer that wants a file name of its own (a
// printer's PDF, a library writing its file itself) writes into BesideFile::Name() and the
// file is committed afterwards.
#include <fcntl.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varkon::platform {

// The kinds of cause a person is told, in the order of the language's lines.
enum class WriteCause { NoSpace, ReadOnly, Permission, Quota, IoError, NameTooLong, NoFolder, Other, IsFolder };
WriteCause CauseKind(int error);

// The words for a cause in the language the program speaks (see UseCauseWords; English until a
// language is chosen). The line for other causes may hold "%1" for the system's error number.
std::string CauseText(int error);
// The lines a language file gives for the causes, in WriteCause order; a missing or empty line
// keeps the English words.
void UseCauseWords(const std::vector<std::string>& lines);
const std::vector<std::string>& EnglishCauseWords();

// Replaces path by bytes. With mode < 0 the file keeps the permission bits it had (a new one
// gets the usual ones); otherwise it has exactly mode from its first byte. 0 when written, else
// the cause; the earlier file is untouched then.
int WriteWhole(const std::string& path, std::string_view bytes, int mode = -1);

// Replaces `to` by a copy of `from`, through a file beside it. 0 when copied, else the cause (a
// source that cannot be read gives its own error).
int CopyWhole(const std::string& from, const std::string& to, int mode = -1);

// A file written by someone else's writer under a name beside its final name.
class BesideFile {
public:
    // Makes the (empty) file beside path at once: a folder that cannot take it is known before
    // anything is written (Error()).
    explicit BesideFile(std::string path, int mode = -1);
    // For one of many files filed one after another (objects into the image box): in the folder
    // held open on `folder` (AT_FDCWD: `path` is a path of its own), under a hidden name beside
    // it (FilingName), kept open for a writer that writes by descriptor (Fd()). Commit flushes it
    // to the disc only when it replaces an earlier file: a new name has nothing a crash could
    // take, and a flush for every object would make filing many times slower.
    struct Filing {
        int folder;
    };
    BesideFile(Filing filing, std::string path, int mode);
    ~BesideFile();  // a file that was not committed is removed
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;

    const std::string& Path() const { return path_; }
    // Where the writer writes.
    const std::string& Name() const { return beside_; }
    // The file beside, open for writing (filing only; -1 otherwise). Commit closes it.
    int Fd() const { return fd_; }
    // Why the file beside could not be made (0 when it was).
    int Error() const { return error_; }
    // writerOk: the writer's own word that it wrote all; whole (when given) checks the bytes it
    // left. The file is flushed to the disc and renamed over Path(). 0 when committed, else the
    // cause (asked of the disc when the writer gave none); the file beside is gone then.
    int Commit(bool writerOk = true, const std::function<bool(const std::string& name)>& whole = {});
    // Drops the file beside; the earlier file stays.
    void Abandon();

private:
    std::string path_;
    std::string beside_;
    int error_ = 0;
    bool open_ = false;
    bool special_ = false;  // a device or pipe, written as it is
    int folder_ = AT_FDCWD;  // or the folder a filing writes into
    int fd_ = -1;
    bool filing_ = false;
};

// The hidden name beside path (folder/name) under which a file being filed is written:
// unique in the process and across processes, passed over by every listing of the folder.
std::string FilingName(const std::string& path);

// Why a writer that gives no cause could not write into folder: the disc's state now (read-only,
// full, not writable), else an I/O error.
int CauseInFolder(const std::string& folder);

}  // namespace varkon::platform
