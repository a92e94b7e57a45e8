/*
 * Finds, deletes, splits and joins files, and answers questions about disk space, the temporary
 * folder and finished PDFs. The searches and the deletion by mask share one matching rule, and the
 * deleting functions share the handling of read-only entries and of links. Splitting and joining
 * write through platform::BesideFile and build part names with the same helper, so a change to
 * that naming affects both. Most failures come back as a result or are passed over; a subfolder
 * that cannot be removed and a missing temporary folder throw.
 */
#include "core/helpers/files.h"
#include "platform/process.h"
#include "platform/write_road.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace varkon::core {
namespace fs = std::filesystem;
namespace {

std::string withSlash(std::string f) {
    if (!f.empty() && f.back() != '/') f += '/';
    return f;
}

// The masks listed first accept every name, also one that begins with a dot. Other patterns go
// through FNM_PERIOD, where a wildcard does not match a leading dot: "*.txt" leaves out ".a.txt".
bool matches(const std::string& mask, const std::string& name) {
    if (mask.empty() || mask == "*" || mask == "*.*") return true;
    return fnmatch(mask.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

bool isFolderNoFollow(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_directory(ec) && !e.is_symlink(ec);
}

void makeWritable(const fs::path& p) {
    std::error_code ec;
    // Links are left alone because fs::permissions follows them and would change the mode of the
    // target.
    auto st = fs::symlink_status(p, ec);
    if (!ec && st.type() != fs::file_type::symlink)
        fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
}

bool removeOne(const fs::path& p) {
    std::error_code ec;
    if (fs::remove(p, ec)) return true;
    makeWritable(p);
    // On POSIX, deleting a name needs write permission on the folder that holds it, so the parent
    // is made writable too before the second try.
    makeWritable(p.parent_path());
    return fs::remove(p, ec);
}

bool collect(const fs::path& folder, const std::string& mask, TextList& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return false;
    std::vector<fs::path> subfolders;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        if (matches(mask, name)) out.push_back(withSlash(folder.string()) + name);
        // Subfolders are kept whether or not their own name fits the mask: "*.txt" must still
        // reach the texts inside a folder named "sub".
        if (isFolderNoFollow(*it)) subfolders.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished and only ec tells the difference.
    if (ec) return false;
    for (const auto& s : subfolders)
        if (!collect(s, mask, out)) return false;
    return true;
}

// Parts of a split file: the name up to its extension, and what SplitFile puts there.
std::string partBase(const std::string& fileName) {
    const fs::path p(fileName);
    const std::string stem = p.stem().string();
    const std::string folder = p.has_parent_path() ? withSlash(p.parent_path().string()) : std::string();
    // "/a/b.zip" gives "/a/b" and "/a/b" gives "/a/b<SPLIT>"; the marker keeps the parts of these
    // two files apart.
    return folder + stem + (p.has_extension() ? "" : "<SPLIT>");
}

std::string partName(const std::string& base, int i, int n) {
    return base + "." + std::to_string(i) + "_" + std::to_string(n);
}

}  // namespace

int64_t GetFileSizeByName(const std::string& fileName) {
    std::error_code ec;
    const fs::path p = fs::absolute(fileName, ec);
    if (ec || !fs::is_regular_file(p, ec)) return -1;
    const auto size = fs::file_size(p, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

void FindFiles(const std::string& folder, const std::string& mask, TextList& list) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (matches(mask, name)) list.push_back(withSlash(folder) + name);
    }
}

void FindSubFolders(const std::string& folder, const std::string& mask, TextList& list) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Unlike isFolderNoFollow, this test follows links, so a link to a folder is listed as a
        // folder.
        if (it->is_directory(ec) && matches(mask, name)) list.push_back(withSlash(folder) + name);
    }
}

std::optional<TextList> FindFilesRecursive(const std::string& folderAndMask) {
    const fs::path p(folderAndMask);
    std::string mask = p.filename().string();
    fs::path folder = p.parent_path();
    if (mask.empty()) mask.assign(1, '*');
    if (folder.empty()) folder = ".";
    TextList out;
    // After an error the partly filled list is dropped, so a caller cannot mistake it for a
    // complete one.
    if (!collect(folder, mask, out)) return std::nullopt;
    return out;
}

void DeleteFilesInFolder(const std::string& folder, const std::string& mask, bool recursive) {
    std::error_code ec;
    std::vector<fs::path> subfolders;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isFolderNoFollow(*it)) {
            if (recursive) subfolders.push_back(it->path());
            continue;
        }
        if (matches(mask, name)) removeOne(it->path());
    }
    for (const auto& s : subfolders) {
        DeleteFilesInFolder(withSlash(s.string()), mask, true);
        std::error_code rc;
        // fs::remove takes only empty folders. With recursive, a file that the mask spared in a
        // subfolder therefore makes this throw.
        if (!fs::remove(s, rc)) throw std::runtime_error("cannot remove folder " + s.string() + ": " + rc.message());
    }
}

bool DeleteDirectoryTree(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    // The resolved path serves only the check for the root, so that "/tmp/.." is refused like "/".
    // Deletion uses the path as given; otherwise a link would be replaced by its target.
    const fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec || canonical.empty() || canonical == canonical.root_path()) return false;
    fs::path target(folder);
    // With a trailing slash the status query below would follow a link instead of seeing the link
    // itself.
    while (target.has_filename() == false && target.has_parent_path() && target != target.root_path())
        target = target.parent_path();  // "a/b/" names the folder a/b
    const auto st = fs::symlink_status(target, ec);
    if (ec) return !fs::exists(fs::symlink_status(target, ec));
    if (st.type() == fs::file_type::symlink) {
        // A link to a folder is removed as a link; what it points at stays.
        return fs::remove(target, ec);
    }
    if (st.type() != fs::file_type::directory) return false;
    std::vector<fs::path> entries;
    // The entries are gathered first because it is unspecified whether an iterator notices entries
    // removed while it runs.
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    makeWritable(target);
    for (const auto& e : entries) {
        const auto est = fs::symlink_status(e, ec);
        const bool dir = !ec && est.type() == fs::file_type::directory;
        // rfind with position 0 looks only at the first character: ".cache" gives 0, "a.b" gives
        // npos.
        if (dir && e.filename().string().rfind('.', 0) != 0) {
            DeleteDirectoryTree(e.string());
        } else if (dir) {
            // Hidden folders are not descended into, but an empty one goes with its parent.
            fs::remove(e, ec);
        } else {
            removeOne(e);
        }
    }
    // Results of the single deletions were ignored above. Whatever is left, such as a hidden
    // folder with content, makes this remove fail, and the function returns false.
    fs::remove(target, ec);
    return !fs::exists(fs::symlink_status(target, ec));
}

bool SplitFile(const std::string& fileName, int64_t partSize, TextList& list) {
    if (partSize <= 0) return false;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::error_code ec;
    const auto size = fs::file_size(fileName, ec);
    if (ec) return false;
    const int64_t whole = static_cast<int64_t>(size) / partSize;
    // The cap on the number of parts also keeps the cast to int in range.
    if (whole + 1 > 1000000) return false;
    // 2500 bytes in parts of 1000 give whole = 2 and n = 3, with sizes 1000, 1000 and 500. 2000
    // bytes also give n = 3, with an empty last part.
    const int n = static_cast<int>(whole + 1);
    const std::string base = partBase(fileName);
    TextList made;
    // The buffer is at most 1 MiB, so large parts are copied in several rounds and small ones need
    // no more than their own size.
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(partSize, 1 << 20)));
    for (int i = 1; i <= n; ++i) {
        const std::string name = partName(base, i, n);
        platform::BesideFile beside(name);
        std::ofstream out(beside.Name(), std::ios::binary | std::ios::trunc);
        if (!out) break;
        int64_t left = i < n ? partSize : static_cast<int64_t>(size) - whole * partSize;
        while (left > 0 && in) {
            const auto k = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
            in.read(buf.data(), k);
            out.write(buf.data(), in.gcount());
            left -= in.gcount();
            if (in.gcount() == 0) break;
        }
        out.close();
        // close() flushes, so a full disk shows in the stream state only now. A source that became
        // shorter since its size was read leaves left above 0 and ends the split here.
        if (left != 0 || !out || beside.Commit() != 0) break;
        made.push_back(name);
        if (i == n) {
            // The caller's list is touched only once the last part is committed; on failure the
            // parts already made are removed below.
            list.insert(list.end(), made.begin(), made.end());
            return true;
        }
    }
    for (const auto& m : made) fs::remove(m, ec);
    return false;
}

bool JoinSplitFile(const std::string& anyPart, const std::string& target, int partCount) {
    // The part's name without its ".i_n" ending.
    const fs::path p(anyPart);
    const std::string folder = p.has_parent_path() ? withSlash(p.parent_path().string()) : std::string();
    // The names are rebuilt from this base and partCount, so partCount must be the n in the parts'
    // names: ".2_3" is found with 3 only.
    const std::string base = folder + p.stem().string();
    platform::BesideFile beside(target);
    std::ofstream out(beside.Name(), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (int i = 1; i <= partCount; ++i) {
        std::ifstream in(partName(base, i, partCount), std::ios::binary);
        if (!in) break;
        // Streaming an empty part would mark the target as failed.
        if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
    }
    // Closing comes before the commit so that an error in the last flush is part of the state
    // handed to it.
    out.close();
    return beside.Commit(static_cast<bool>(out)) == 0;
}

void GetDriveSpace(const std::string& path, bool& ok, int64_t& size, int64_t& freeBytes) {
    struct statvfs s {};
    ok = statvfs(path.c_str(), &s) == 0 && s.f_blocks > 0;
    // Block counts are in units of f_frsize: 1000 blocks of 4096 are 4096000 bytes. f_bavail
    // leaves out the blocks reserved for root.
    size = ok ? static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize) : 0;
    freeBytes = ok ? static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize) : 0;
}

bool QueryRootDiskSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) {
    bool ok = false;
    // The two functions take the numbers in opposite order: here free comes first, there the
    // total.
    GetDriveSpace(path, ok, totalBytes, freeBytes);
    if (!ok) freeBytes = totalBytes = -1;
    return ok;
}

std::string GetTempDirectory() {
    std::error_code ec;
    const char* env = std::getenv("TMPDIR");
    for (const char* candidate : {env, static_cast<const char*>("/tmp"), static_cast<const char*>("/var/tmp")}) {
        // An unset TMPDIR is a null pointer and must be skipped before it is used as a path.
        if (!candidate || !*candidate) continue;
        fs::create_directories(candidate, ec);
        if (fs::is_directory(candidate, ec)) return withSlash(candidate);
    }
    throw std::runtime_error("no temporary folder can be made");
}

std::string ProgramFolder() { return platform::programFolder(); }

bool PdfIsWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    // The file was opened at its end, so the position is its size; a failed open counts as 0.
    const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    if (size <= 0) return false;
    // The mark takes 5 of the 64 bytes, so up to 59 trailing blanks or line ends are tolerated. A
    // shorter file is read whole.
    const std::streamoff tail = std::min<std::streamoff>(size, 64);
    std::string end(size_t(tail), '\0');
    in.seekg(size - tail);
    if (!in.read(end.data(), tail)) return false;
    while (!end.empty() && (end.back() == '\n' || end.back() == '\r' || end.back() == ' ')) end.pop_back();
    return end.size() >= 5 && end.compare(end.size() - 5, 5, "%%EOF") == 0;
}

}  // namespace varkon::core
