/*
 * Helpers for tests that work with files, DICOM objects and live processes. Objects are made from
 * sample files through DCMTK, and results are read back as whole strings, lines or sorted folder
 * listings. Process state comes from a server's lock or from /proc, and is polled through WaitFor,
 * on which both FolderServer::Stop and PauseHolder::Paused rest. ReadAll's empty result for an
 * unreadable file lets such polling treat "not there yet" as an ordinary answer.
 */
#include "dorrit/tests/fixtures.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpath.h>

#include "dorrit/common/zelk_config.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace varkon::dorrit::testing {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// A CR ends a line rather than separating two, so "a\r\rb\r" gives "a", "" and "b" with no empty
// line after the last CR. Text after the last CR still counts as a line, and empty content gives
// none.
std::vector<std::string> CrLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < content.size()) {
        size_t cr = content.find('\r', from);
        if (cr == std::string::npos) {
            lines.push_back(content.substr(from));
            break;
        }
        lines.push_back(content.substr(from, cr - from));
        from = cr + 1;
    }
    return lines;
}

fs::path SampleCT() { return varkon::testing::pydicomTestFiles() / "CT_small.dcm"; }
fs::path SampleMR() { return varkon::testing::pydicomTestFiles() / "MR_small.dcm"; }

// The ASSERT macros return from this function only: after a failure the calling test goes on,
// possibly without a target file.
void MakeObject(const fs::path& source, const fs::path& target,
                const std::vector<std::pair<std::string, std::string>>& values) {
    // With nothing to change the target is a byte-for-byte copy, including any padding and meta
    // information that the rewrite below would replace.
    if (values.empty()) {
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        return;
    }
    // DCMTK's own library does in the test's process what "dcmodify -nb -i tag=value" does
    // (insert or replace each value along its tag path, new file meta information, explicit
    // lengths, no trailing padding, the transfer syntax kept): the same bytes, without a program
    // started and its dictionary read for every one of the thousands of objects the tests make.
    DcmFileFormat file;
    OFCondition c = file.loadFile(source.c_str());
    ASSERT_TRUE(c.good()) << source << ": " << c.text();
    // loadFile may leave long values in the source file to be fetched later; loading them now
    // keeps the save independent of that file, even when source and target are the same.
    ASSERT_TRUE(file.loadAllDataIntoMemory().good()) << source;
    for (const auto& [tag, value] : values) {
        DcmPathProcessor paths;
        c = paths.findOrCreatePath(file.getDataset(), tag.c_str(), OFTrue);
        ASSERT_TRUE(c.good()) << tag << ": " << c.text();
        OFList<DcmPath*> found;
        paths.getResults(found);
        // One tag path can match several elements, for example through an item wildcard, and each
        // gets the value.
        for (DcmPath* path : found) {
            DcmObject* leaf = path->back()->m_obj;
            ASSERT_TRUE(leaf != nullptr && leaf->isLeaf()) << tag << " names no element";
            c = static_cast<DcmElement*>(leaf)->putString(value.c_str(), Uint32(value.size()));
            ASSERT_TRUE(c.good()) << tag << "=" << value << ": " << c.text();
        }
    }
    c = file.saveFile(target.c_str(), EXS_Unknown, EET_ExplicitLength, EGL_recalcGL, EPD_withoutPadding, 0, 0,
                      EWM_createNewMeta);
    ASSERT_TRUE(c.good()) << target << ": " << c.text();
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // A last look after the deadline, so a condition met during the final sleep still counts.
        // A slow predicate can stretch the wait beyond the timeout.
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

FolderServer::FolderServer(const fs::path& serverFolder) : folder_(serverFolder.string() + "/") {}

pid_t FolderServer::Pid() const {
    int holder = 0;
    // Only a positive number is passed on as a pid, since kill() takes 0 and -1 to mean groups of
    // processes.
    return zelk::ServerLockHeld(folder_, &holder) && holder > 0 ? pid_t(holder) : pid_t(-1);
}

// True means no server held the lock or it let go within the grace time; false means SIGKILL was
// sent.
bool FolderServer::Stop(std::chrono::milliseconds grace) {
    const pid_t pid = Pid();
    if (pid <= 0) return true;
    ::kill(pid, SIGTERM);
    // The lock goes with the server's last descriptor: then it no longer runs (or is a zombie).
    if (WaitFor([&] { return Pid() != pid; }, grace)) return true;
    ::kill(pid, SIGKILL);
    WaitFor([&] { return Pid() != pid; }, std::chrono::seconds(5));
    return false;
}

std::vector<pid_t> ChildrenRunning(pid_t parent, const std::string& program) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadAll(it->path() / "stat");
        // The program name in stat stands in parentheses and may itself hold spaces or ")". In "41
        // (a) b) S 7" the search from the end finds the right one, leaving "S 7": state, then
        // parent pid. A process gone meanwhile reads as empty and is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        std::error_code e;
        // The exe link gives the real program file, where stat's name is cut short. A zombie's
        // link can't be read, so it isn't listed.
        if (ppid == parent && fs::read_symlink(it->path() / "exe", e).filename() == program)
            out.push_back(pid_t(std::stol(name)));
    }
    return out;
}

std::vector<std::string> FilesBelow(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // The server moves and storescp removes files while this looks: a file gone meanwhile is
    // left out, and its name is taken as listed (resolving it would fail once it is gone).
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code gone;
        if (it->is_regular_file(gone)) out.push_back(it->path().lexically_relative(dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

FullDisc::FullDisc(const fs::path& at) : varkon::testing::FullDisc(at, "size=64k") {
    // Without the mount nothing is created or filled, so a test must check mounted() first.
    if (!mounted()) return;
    // The folder has to exist before Fill() uses up the space it would need.
    fs::create_directories(Index());
    Fill();
}

PauseHolder::PauseHolder(const std::filesystem::path& socket, const std::filesystem::path& scratch)
    : mark_(scratch / "pause-holder-answer") {
    // An answer left by an earlier holder would make Paused() true too soon.
    std::filesystem::remove(mark_);
    const std::string script =
        "import socket,sys,time\n"
        "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
        "s.connect(sys.argv[1])\n"
        "s.sendall(b'PAUSE\\n')\n"
        "a=b''\n"
        "while not a.endswith(b'\\n'):\n"
        "    a+=s.recv(64)\n"
        "open(sys.argv[2],'w').write(a.decode())\n"
        "while True: time.sleep(60)\n";
    // The script sleeps on after writing the answer, which keeps its connection open until Kill().
    pid_ = platform::spawnDetached({"/usr/bin/python3", "-c", script, socket.string(), mark_.string()});
}

bool PauseHolder::Paused(std::chrono::milliseconds timeout) {
    // The whole line must match, so a missing, half-written or different answer keeps the wait
    // going until the timeout.
    return pid_ > 0 && WaitFor([&] { return ReadAll(mark_) == "PAUSED\n"; }, timeout);
}

void PauseHolder::Kill() {
    if (pid_ <= 0) return;  // never kill(-1)
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second Kill() do nothing, as the number may by then belong to another process.
    pid_ = -1;
}

}  // namespace varkon::dorrit::testing
