/*
 * Burns files to CDs, DVDs and image files that stand in for a disc, and reads back what a disc
 * holds. There are two ways to burn: TLibraryBurn runs libisoburn inside the process on its own
 * thread, while TCDBurner copies staged files into a cache folder and hands that folder to an
 * outside program. Scanning, reading, extracting, ejecting and library burns all pass through
 * TBurnLibrary::Run, which holds one process-wide mutex from start to end, so a scan waits until a
 * running burn is over. A library burn needs Prepare, then Start, then Wait, because the size
 * worked out first feeds both the fit check and the progress figures. Helpers at the top turn
 * settings, speeds and progress texts into numbers and back.
 */
#include "exchange/media/burner.h"

#include <libisoburn/xorriso.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/ini.h"
#include "platform/process.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::exchange {

int GetWriteSpeedValue(const std::string& speedText, int discType) {
    if (speedText == "Max") return 0;
    std::string num;
    for (char c : speedText) {
        // Only the first point counts as part of the number: "2.4.1" stops at the second point and
        // reads as 2.4.
        if ((c >= '0' && c <= '9') || (c == '.' && num.find('.') == std::string::npos)) num += c;
        else if (!num.empty()) break;
    }
    if (num.empty() || num == ".") return 0;
    const double v = std::strtod(num.c_str(), nullptr) * (discType < 4 ? 177.0 : 1385.0);
    const long r = std::lrint(v);
    // Keeps the result within 16 bits; a text such as "999X" on discType 4 would otherwise give
    // 1383615.
    return r < 0 ? 0 : r > 65535 ? 65535 : static_cast<int>(r);
}

// Puts "Max" first and then one entry for each distinct rounded speed. Drives report values
// slightly off the nominal ones, so 2822 and 2824 both become "16X " and the second is dropped.
// Zero and negative speeds are skipped.
std::vector<std::string> SpeedList(const std::vector<int>& speeds, int discType) {
    std::vector<std::string> out{"Max"};
    for (int s : speeds) {
        if (s <= 0) continue;
        char buf[32];
        if (discType < 4) std::snprintf(buf, sizeof buf, "%.0fX ", s / 176.4);
        else std::snprintf(buf, sizeof buf, "%.1fX ", s / 1385.0);
        if (std::find(out.begin(), out.end(), buf) == out.end()) out.push_back(buf);
    }
    return out;
}

// Splits "maximum:position", so "100:45" sets maximum to 100 and position to 45. Both halves must
// be plain digits. The outputs are written only after both have parsed, so a false return leaves
// the caller's values untouched.
bool ParseProgressText(const std::string& text, int& maximum, int& position) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    auto num = [](const std::string& s, int& v) {
        // Nine digits at most keeps the value below the int limit, so std::stoi cannot throw out
        // of range here.
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::stoi(s);
        return true;
    };
    int m = 0, p = 0;
    if (!num(text.substr(0, colon), m) || !num(text.substr(colon + 1), p)) return false;
    maximum = m;
    position = p;
    return true;
}

// An exact fit passes. A capacity of 0, or a negative size, is refused instead of being taken as
// unlimited.
bool ProjectFits(int64_t projectMB, int64_t occupiedMB, int64_t capacityMB) {
    return capacityMB > 0 && projectMB >= 0 && occupiedMB >= 0 && projectMB + occupiedMB <= capacityMB;
}

// Entries are separated by semicolons, each a path with an optional size in MB. "/a/x.iso:700;
// /b/y.iso" gives two drives, the first with 700 MB and the second with the default 650 MB.
std::vector<BurnDrive> ImageDrivesFromSettings(const platform::IniFile& ini) {
    std::vector<BurnDrive> out;
    const std::string text = ini.readString("CDBurnSettings", "ImageDrives");
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ';')) {
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (item.empty()) continue;
        int64_t mb = 650;
        // The last colon marks a size only when nothing but digits follow it. In "stdio:/a/x.iso"
        // the text after the colon is a path, so the entry stays whole and keeps 650 MB.
        const size_t colon = item.rfind(':');
        if (colon != std::string::npos && colon + 1 < item.size() &&
            item.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            mb = std::stoll(item.substr(colon + 1));
            item = item.substr(0, colon);
        }
        if (item.rfind("stdio:", 0) == 0) item = item.substr(6);
        // Only absolute paths are kept; the test comes after the prefix is cut, so "stdio:x.iso"
        // is dropped too.
        if (item.empty() || item.front() != '/') continue;
        out.push_back(BurnDrive{"stdio:" + item, mb * 1024 * 1024});
    }
    return out;
}

// ---- the burn library ----

namespace {

// Guards the three globals below and also serialises whole library runs. It is not recursive: code
// that already holds it must not call Initialise, Initialised or Run.
std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}
// Both flags are false until the first Initialise; after that exactly one is true. A failed start
// is remembered and not tried again, and g_error keeps its reason for later callers.
bool g_started = false;
bool g_failed = false;
std::string g_error;

// Copies the texts and strips line ends. The list still belongs to the caller, who has to destroy
// it.
std::vector<std::string> listTexts(Xorriso_lsT* l) {
    std::vector<std::string> out;
    for (Xorriso_lsT* e = l; e; e = Xorriso_lst_get_next(e, 0)) {
        std::string t = Xorriso_lst_get_text(e, 0);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        out.push_back(t);
    }
    return out;
}

// "'/a/b'" -> "a/b"
std::string unquotePath(std::string s) {
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
    while (!s.empty() && s.front() == '/') s.erase(s.begin());
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The burn library would put its own handler on nearly every signal, one that ends the process
// with exit() from inside the handler: a SIGTERM then hangs the workstation (exit handlers wait
// for locks the interrupted thread holds) instead of closing it through its window. The
// program's own signal handling stays.
void keepOwnSignalHandling(XorrisO* x) {
    char off[] = "off";
    Xorriso_option_signal_handling(x, off, 1);
}

}  // namespace

// Starts the libraries once; later calls just report the remembered outcome. On success the error
// text is set to empty. Signal handling is switched off before the libraries start, so their
// handlers are never installed.
bool TBurnLibrary::Initialise(std::string* error) {
    std::lock_guard g(libraryMutex());
    if (!g_started && !g_failed) {
        XorrisO* x = nullptr;
        char name[] = "xorriso";
        if (Xorriso_new(&x, name, 0) <= 0) {
            g_failed = true;
            g_error = "the burn library could not be created";
        } else if (keepOwnSignalHandling(x), Xorriso_startup_libraries(x, 0) <= 0) {
            g_failed = true;
            g_error = "the burn library could not be started";
        } else {
            g_started = true;
        }
        // The libraries hand their messages to the object that started them: it stays for the
        // life of the process (destroying it leaves them a dangling handler).
        if (x && !g_started) Xorriso_destroy(&x, 0);
    }
    if (error) *error = g_error;
    return g_started;
}

// Takes the library mutex, so this simple query blocks while a burn or scan is running.
bool TBurnLibrary::Initialised() {
    std::lock_guard g(libraryMutex());
    return g_started;
}

// Runs one xorriso command line in a fresh object and returns its exit value, 0 when no problem
// was met and 32 when the library or the object could not be set up. onInfo is called on a
// separate watcher thread while this thread holds the library mutex, so it must not call back into
// TBurnLibrary: the watcher would wait for the mutex and Run for the watcher.
int TBurnLibrary::Run(const std::vector<std::string>& args, std::vector<std::string>* result,
                      std::vector<std::string>* info, const std::function<void(const std::string&)>& onInfo) {
    // Initialise takes and releases the mutex itself, so it has to come before the lock below.
    if (!Initialise()) return 32;
    std::lock_guard g(libraryMutex());
    XorrisO* x = nullptr;
    char name[] = "xorriso";
    if (Xorriso_new(&x, name, 0) <= 0) return 32;
    keepOwnSignalHandling(x);
    int handle = -1;
    Xorriso_push_outlists(x, &handle, 3);
    std::vector<std::string> store;
    std::vector<char*> argv;
    store.push_back("xorriso");
    store.insert(store.end(), args.begin(), args.end());
    // argv points into the strings of store, so store must not change from here until the
    // interpreter returns.
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::atomic<bool> over{false};
    std::thread watcher;
    // Only the watcher writes this, and it is read after the join, so it needs no lock of its own.
    std::vector<std::string> watched;
    if (onInfo) {
        watcher = std::thread([&] {
            while (!over.load()) {
                Xorriso_lsT *res = nullptr, *inf = nullptr;
                // Flag 2 fetches the info channel alone; result lines stay queued for the pull at
                // the end. Fetched lines leave the queue, which is why they are kept in watched as
                // well.
                if (Xorriso_fetch_outlists(x, handle, &res, &inf, 2) > 0) {
                    for (auto& t : listTexts(inf)) {
                        onInfo(t);
                        watched.push_back(t);
                    }
                }
                Xorriso_lst_destroy_all(&res, 0);
                Xorriso_lst_destroy_all(&inf, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    // Starts at 1 to skip the program name in argv[0].
    int idx = 1;
    Xorriso_interpreter(x, static_cast<int>(store.size()), argv.data(), &idx, 0);
    over = true;
    // The watcher uses x and the locals by reference, so it must have ended before the lists are
    // pulled and x is destroyed. It sleeps between polls, so this can take about 200 ms.
    if (watcher.joinable()) watcher.join();
    Xorriso_lsT *res = nullptr, *inf = nullptr;
    Xorriso_pull_outlists(x, handle, &res, &inf, 0);
    if (result) *result = listTexts(res);
    // Joins the lines the watcher took with those still queued, in order of arrival. Lines that
    // came after its last poll appear here but were not passed to onInfo.
    if (info) {
        *info = watched;
        for (auto& t : listTexts(inf)) info->push_back(t);
    }
    Xorriso_lst_destroy_all(&res, 0);
    Xorriso_lst_destroy_all(&inf, 0);
    const int rc = Xorriso_make_return_value(x, 0);
    Xorriso_destroy(&x, 0);
    return rc;
}

// Real drives come first, with capacity 0, and the image drives follow. The order matters to
// TCDBurner, which uses the first drive of its list. If the device scan fails, the image drives
// are still returned.
std::vector<BurnDrive> TBurnLibrary::ScanDrives(const std::vector<BurnDrive>& imageDrives) {
    std::vector<BurnDrive> out;
    std::vector<std::string> res;
    if (Run({"-devices"}, &res) == 0) {
        // "0  -dev '/dev/sr0' rwrw-- :  'VENDOR ' 'MODEL'"
        for (const auto& l : res) {
            const size_t a = l.find("-dev '");
            if (a == std::string::npos) continue;
            // The offset 6 is the length of "-dev '". In the line above the match is at 3, so the
            // address runs from 9 up to the closing quote at 17: /dev/sr0.
            const size_t b = l.find('\'', a + 6);
            if (b != std::string::npos) out.push_back(BurnDrive{l.substr(a + 6, b - a - 6), 0});
        }
    }
    out.insert(out.end(), imageDrives.begin(), imageDrives.end());
    return out;
}

// An image is described from its file size and configured capacity, a real drive from the text
// xorriso prints. If the run for a real drive fails, the state is returned with its defaults.
DiscState TBurnLibrary::ReadDisc(const BurnDrive& drive) {
    DiscState d;
    std::vector<std::string> res, info;
    if (drive.IsImage()) {
        std::error_code ec;
        const auto size = fs::exists(drive.ImagePath(), ec) ? fs::file_size(drive.ImagePath(), ec) : 0;
        d.Present = true;
        d.Type = 1;
        d.TypeText = "CD-R (image)";
        d.CapacityBlocks = drive.CapacityBytes / kBlockSize;
        // A started block counts as a full one. A missing image file has size 0 and so appears as
        // a present disc with all blocks free.
        const int64_t used = (static_cast<int64_t>(ec ? 0 : size) + kBlockSize - 1) / kBlockSize;
        d.FreeBlocks = std::max<int64_t>(0, d.CapacityBlocks - used);
        // A missing or empty image has no sessions to read, so the library is not run for it.
        if (size > 0 && Run({"-indev", drive.Address, "-toc"}, &res, &info) == 0) {
            for (const auto& l : res)
                if (l.rfind("ISO session", 0) == 0) ++d.Sessions;
        }
        return d;
    }
    if (Run({"-outdev", drive.Address, "-toc", "-tell_media_space"}, &res, &info) != 0) return d;
    for (const auto& l : res) {
        if (l.rfind("Media current:", 0) == 0) {
            d.TypeText = l.substr(14);
            while (!d.TypeText.empty() && d.TypeText.front() == ' ') d.TypeText.erase(d.TypeText.begin());
            // With no usable disc the line holds a phrase containing "is not" in place of a media
            // type.
            d.Present = d.TypeText.find("is not") == std::string::npos && !d.TypeText.empty();
            // Matches the split at 4 in GetWriteSpeedValue and SpeedList: DVD and BD use the 1385
            // factor, everything else the CD one.
            d.Type = d.TypeText.find("DVD") != std::string::npos || d.TypeText.find("BD") != std::string::npos ? 4 : 1;
        } else if (l.rfind("Media blocks :", 0) == 0) {
            long long readable = 0, writable = 0, overall = 0;
            // The counts are taken over only when all three numbers are read.
            if (std::sscanf(l.c_str(), "Media blocks : %lld readable , %lld writable , %lld overall", &readable,
                            &writable, &overall) == 3) {
                d.CapacityBlocks = overall;
                d.FreeBlocks = writable;
            }
        } else if (l.rfind("ISO session", 0) == 0) {
            ++d.Sessions;
        }
    }
    return d;
}

// Returns paths without quotes or the leading slash. An empty list can mean a blank disc or a
// failed read.
std::vector<std::string> TBurnLibrary::ListDiscFiles(const BurnDrive& drive) {
    std::vector<std::string> res, out;
    if (Run({"-indev", drive.Address, "-find", "/", "-type", "f"}, &res) != 0) return out;
    for (auto& l : res) {
        const std::string p = unquotePath(l);
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

int TBurnLibrary::CountDiscStudyFolders(const BurnDrive& drive) {
    std::vector<std::string> res;
    if (Run({"-indev", drive.Address, "-find", "/DICOM", "-type", "d"}, &res) != 0) return 0;
    int n = 0;
    for (auto& l : res) {
        const std::string p = unquotePath(l);
        // Counts the direct children of /DICOM: "DICOM/P1" counts, "DICOM/P1/S1" has another slash
        // after position 6 and does not, and "DICOM" itself lacks the prefix.
        if (p.rfind("DICOM/", 0) == 0 && p.find('/', 6) == std::string::npos) ++n;
    }
    return n;
}

// The old target is removed first so that a leftover is not mistaken for the extracted file.
// Success is judged by the file being there, not by the exit value.
bool TBurnLibrary::CopyOut(const BurnDrive& drive, const std::string& discPath, const std::string& target) {
    std::error_code ec;
    fs::remove(target, ec);
    // xorriso refuses to copy from disc to the file system until osirrox is on, so that option
    // must precede -extract.
    Run({"-osirrox", "on", "-indev", drive.Address, "-extract", discPath, target});
    return fs::is_regular_file(target, ec);
}

bool TBurnLibrary::Eject(const BurnDrive& drive) {
    // An image has no tray, so there is nothing to do and this counts as success.
    if (drive.IsImage()) return true;
    return Run({"-dev", drive.Address, "-eject", "all"}) == 0;
}

// Count and Detail change meaning with the fault: Count is the number of leftovers for StagingLeft
// but the exit code for WriteFailed, and Detail is a program name or the collected error lines.
std::string BurnProblemText(const BurnProblem& p) {
    switch (p.Fault) {
        case BurnFault::None: return {};
        case BurnFault::WillNotFit: return "Data will not fit on medium !";
        case BurnFault::AbortedByUser: return "Burn process aborted by user";
        case BurnFault::NoBurnProgram: return "No XP Compatible CDR API present: the " + p.Detail + " program was not found";
        case BurnFault::NoBurner: return "No CD Burner was found";
        case BurnFault::StagingBusy: return "Cannot delete staging files while burning!";
        case BurnFault::StagingLeft: return "Could not delete " + std::to_string(p.Count) + " files/folders in burn area";
        case BurnFault::WriteFailed:
            return "the burn program ended with code " + std::to_string(p.Count) + (p.Detail.empty() ? "" : ": " + p.Detail);
    }
    return {};
}

// ---- one library burn ----

TLibraryBurn::~TLibraryBurn() { Wait(); }

// Estimates the size in blocks, each file rounded up and one block added per folder. Two one-block
// files in one folder give 2 + 1 + 200 = 203. Returns false when the source holds neither files
// nor folders.
bool TLibraryBurn::Prepare() {
    int64_t blocks = 0, files = 0, folders = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(SourceFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) ++folders;
        else if (it->is_regular_file(ec)) {
            ++files;
            blocks += (static_cast<int64_t>(it->file_size(ec)) + kBlockSize - 1) / kBlockSize;
        }
    }
    totalBlocks_ = blocks + folders + 200;  // directory records and the volume descriptors
    return files + folders > 0;
}

void TLibraryBurn::Start() {
    // Set before the thread exists, so a caller checking right after Start does not see the burn
    // as idle.
    running_ = true;
    thread_ = std::thread([this] { execute(); });
}

// Can be called repeatedly. The destructor relies on it, since destroying a joinable std::thread
// ends the process. It must not be called from OnWriteDone, which runs on the very thread it would
// join.
void TLibraryBurn::Wait() {
    if (thread_.joinable()) thread_.join();
}

// Body of the burn thread. xorriso carries out its arguments in order, so the settings and the
// mapping come before -commit, which does the writing. On each way out running_ is cleared before
// OnWriteDone is called, so the handler sees the burn as ended.
void TLibraryBurn::execute() {
    std::vector<std::string> args{"-abort_on", "FAILURE", "-report_about", "UPDATE", "-dev", Drive.Address,
                                  "-overwrite", "on"};
    if (!VolumeId.empty()) args.insert(args.end(), {"-volid", VolumeId});
    if (SpeedKBs > 0) args.insert(args.end(), {"-speed", std::to_string(SpeedKBs) + "k"});
    args.insert(args.end(), {"-map", SourceFolder, "/", "-close", Finalize ? "on" : "off"});
    if (Drive.IsImage() && Drive.CapacityBytes > 0) {
        // An image file has no medium size of its own: refuse what would not fit on the disc
        // this drive stands for.
        std::error_code ec;
        const auto have = fs::exists(Drive.ImagePath(), ec) ? fs::file_size(Drive.ImagePath(), ec) : 0;
        if (static_cast<int64_t>(have) + totalBlocks_ * kBlockSize > Drive.CapacityBytes) {
            running_ = false;
            if (OnWriteDone) OnWriteDone({BurnFault::WillNotFit});
            return;
        }
    }
    // The last look at abort_: a request that arrives after this does not stop the write.
    if (abort_) {
        running_ = false;
        if (OnWriteDone) OnWriteDone({BurnFault::AbortedByUser});
        return;
    }
    args.push_back("-commit");
    std::vector<std::string> info;
    // The callback runs on the watcher thread of Run with the library mutex held, and so does
    // OnFinalizingTrack; its handler must not call TBurnLibrary.
    const int rc = TBurnLibrary::Run(args, nullptr, &info, [this](const std::string& line) {
        // "xorriso : UPDATE :  45.23% done"
        const size_t pc = line.find("% done");
        if (pc != std::string::npos) {
            // Walks back from the percent sign over digits and points, so the line above yields
            // "45.23", stored as 45. The bytes written are then estimated as 45 percent of the
            // prepared total.
            size_t s = pc;
            while (s > 0 && (std::isdigit(static_cast<unsigned char>(line[s - 1])) || line[s - 1] == '.')) --s;
            if (s < pc) {
                const int p = static_cast<int>(std::strtod(line.substr(s, pc - s).c_str(), nullptr));
                percent_ = p;
                written_ = totalBlocks_ * kBlockSize * p / 100;
            }
        }
        if (line.find("closing track") != std::string::npos || line.find("Closing track") != std::string::npos)
            if (OnFinalizingTrack) OnFinalizingTrack();
    });
    BurnProblem problem;
    if (rc != 0) {
        problem = {BurnFault::WriteFailed, rc, {}};
        // Gathers the lines that explain the failure. If the library could not start, info is
        // empty and only the code 32 remains.
        for (const auto& l : info)
            if (l.find("FAILURE") != std::string::npos || l.find("SORRY") != std::string::npos)
                problem.Detail += (problem.Detail.empty() ? "" : " ") + l;
    } else {
        // The last progress line can be below 100 or arrive after the final poll, so success sets
        // the end values itself.
        percent_ = 100;
        written_ = totalBlocks_ * kBlockSize;
    }
    running_ = false;
    if (OnWriteDone) OnWriteDone(problem);
}

// ---- the outside burner ----

std::string TCDBurner::DefaultBurnArea() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base = cache && *cache ? cache : std::string();
    if (base.empty()) {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.cache";
    }
    if (base.back() != '/') base += '/';
    return base + "varkon/burn/";
}

namespace {
// A name with a slash is taken as a path and not searched for. Otherwise the first executable
// match in PATH wins, and an empty PATH entry means the current directory.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return fs::is_regular_file(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        const std::string f = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(f.c_str(), X_OK) == 0) return f;
    }
    return {};
}
}  // namespace

// The program is checked before the drives, so when both are missing the program is reported.
// equipped_ becomes true only when both are found, and StartBurn refuses without it.
TCDBurner::TCDBurner(const std::vector<BurnDrive>& drives, const std::string& program) {
    area_ = DefaultBurnArea();
    std::error_code ec;
    fs::create_directories(area_, ec);
    program_ = findProgram(program.empty() ? "xorriso" : program);
    if (program_.empty()) {
        lastProblem_ = {BurnFault::NoBurnProgram, 0, program.empty() ? "xorriso" : program};
        return;
    }
    if (drives.empty()) {
        lastProblem_ = {BurnFault::NoBurner};
        return;
    }
    drive_ = drives.front();
    equipped_ = true;
}

// The burn thread reads the members, so it must end before they are destroyed.
TCDBurner::~TCDBurner() {
    Wait();
    equipped_ = false;
}

int64_t TCDBurner::BurnSize() const {
    int64_t n = stagedBytes_;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(area_, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) n += static_cast<int64_t>(it->file_size(ec));
    return n;
}

// Only notes the file; the copy is made in StartBurn, so the source must still exist then.
// relative is its place below the burn area.
bool TCDBurner::addFile(const std::string& fileName, const std::string& relative) {
    std::error_code ec;
    if (!fs::is_regular_file(fileName, ec)) return false;
    staged_.push_back({fileName, relative});
    stagedBytes_ += static_cast<int64_t>(fs::file_size(fileName, ec));
    return true;
}

bool TCDBurner::AddFile(const std::string& fileName) {
    return addFile(fileName, fs::path(fileName).filename().string());
}

// Paths are kept relative to the folder, whose own name is left out: adding /x/P1 stages /x/P1/a/b
// as "a/b".
bool TCDBurner::AddFolder(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    bool all = true;
    const fs::path root(folder);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const bool ok = addFile(it->path().string(), fs::relative(it->path(), root).generic_string());
        if (!ok && it.depth() == 0) all = false;
    }
    return all;
}

// Refused during a burn because the burn thread reads staged_ without a lock. The folder itself
// stays; only its contents go. A second pass counts the top-level entries that could not be
// removed and reports them as StagingLeft.
bool TCDBurner::ClearFiles() {
    if (burning_) {
        lastProblem_ = {BurnFault::StagingBusy};
        return false;
    }
    staged_.clear();
    stagedBytes_ = 0;
    // Stops before the deletion loop if there is no explicit folder to empty.
    if (area_.empty()) throw std::runtime_error("ASSERT FAILED:  Will not EmptyFolder without explicit path.");
    std::error_code ec;
    if (!fs::is_directory(area_, ec)) throw std::runtime_error("ASSERT FAILED:  Folder not Found");
    int left = 0;
    for (fs::directory_iterator it(area_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        fs::remove_all(it->path(), e2);
    }
    for (fs::directory_iterator it(area_, ec), end; !ec && it != end; it.increment(ec)) ++left;
    if (left > 0) {
        lastProblem_ = {BurnFault::StagingLeft, left};
        return false;
    }
    return true;
}

// Last step of the burn thread. If Deliver is set, it receives the closing step and burning_ stays
// true until that step has run; otherwise it runs right here on the burn thread. burning_ is
// cleared first, so ClearFiles is not refused inside OnBurnDone.
void TCDBurner::done(int code) {
    auto finish = [this, code] {
        burning_ = false;
        if (OnBurnDone) OnBurnDone(code);
    };
    if (Deliver) Deliver(finish);
    else finish();
}

void TCDBurner::StartBurn() {
    if (burning_ || !equipped_) {
        // A refusal reports -1 directly on the calling thread, without going through Deliver.
        if (OnBurnDone) OnBurnDone(-1);
        return;
    }
    burning_ = true;
    // Joins the thread of an earlier burn that has finished; assigning to a joinable std::thread
    // would end the process.
    Wait();
    thread_ = std::thread([this] {
        std::error_code ec;
        for (const auto& s : staged_) {
            const fs::path to = fs::path(area_) / s.Relative;
            fs::create_directories(to.parent_path(), ec);
            // A file already in the area is kept, so when two staged files share a relative path
            // the first one wins.
            if (!fs::exists(to, ec)) platform::CopyWhole(s.Source, to.string());
        }
        const auto r = platform::runProcess(
            {program_, "-abort_on", "FAILURE", "-dev", drive_.Address, "-overwrite", "on", "-map", area_, "/", "-commit"},
            std::chrono::hours(4));
        ProgramOutput = r.out + r.err;
        // Negative exit codes become 255, which keeps -1 for a refused start.
        done(r.exitCode == 0 ? 0 : (r.exitCode < 0 ? 255 : r.exitCode));
    });
}

// OnBurnDone can run on the burn thread, and a thread cannot join itself, so that case returns at
// once.
void TCDBurner::Wait() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::vector<std::string> NeroCmdArguments(const std::string& program, const std::string& driveLetter,
                                          const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return {program, "--write", "--real", "--tao", "--drivename", driveLetter, "--iso", "Patient_CD",
            f + "/*.*", "--recursive"};
}

OutsideRun RunNeroCmd(const std::string& program, const std::string& driveLetter, const std::string& folder) {
    OutsideRun r;
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) {
        r.Output = "the burn program " + program + " was not found";
        return r;
    }
    const auto res = platform::runProcess(NeroCmdArguments(program, driveLetter, folder), std::chrono::hours(4), {}, {},
                                          fs::path(program).parent_path().string());
    // Together with the next line: an exit code of 0 or more counts as started, and a negative one
    // only if the run timed out.
    r.Started = res.exitCode >= 0 || !res.timedOut;
    if (res.exitCode < 0 && !res.timedOut) r.Started = false;
    r.ExitCode = res.exitCode;
    r.Output = res.out + res.err;
    return r;
}

}  // namespace varkon::exchange
