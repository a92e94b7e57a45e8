#pragma once
// Putting a disc project onto a medium. Three back ends:
//  - the burn library: libisoburn in this process, on real drives (libburn's scan) and on image
//    files ("stdio:" pseudo-drives with a capacity our layer gives them); earlier sessions of a
//    used medium stay and the new session is added to them;
//  - the outside burner (TCDBurner): files staged in a burn area, written by the xorriso program;
//  - a configured outside program started with the NeroCMD argument vector.
// Nothing here shows a window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varkon::platform {
class IniFile;
}

namespace varkon::exchange {

inline constexpr int64_t kBlockSize = 2048;

// Drive speed in kB/s of a speed list entry: 0 for "Max"; else the entry's number (decimals
// kept) times 177 for disc types below 4 (unknown and CD media), times 1385 otherwise, rounded.
int GetWriteSpeedValue(const std::string& speedText, int discType);
// The speed list for a drive: "Max", then each speed the drive offers (kB/s), as "8X " for CD
// types and "4.0X " otherwise, without repeats.
std::vector<std::string> SpeedList(const std::vector<int>& driveSpeedsKBs, int discType);
// "2000:500" -> maximum 2000, position 500. False when the text is no such pair.
bool ParseProgressText(const std::string& text, int& maximum, int& position);
// Whether a project of projectMB fits on a medium of capacityMB holding occupiedMB: compared
// with the medium itself, never with what a size bar happened to paint.
bool ProjectFits(int64_t projectMB, int64_t occupiedMB, int64_t capacityMB);

// A drive of the burn library: a real one ("/dev/sr0") or an image file ("stdio:/path").
struct BurnDrive {
    std::string Address;        // as libburn names it
    int64_t CapacityBytes = 0;  // image drives: what our layer reports; 0: ask the medium
    bool IsImage() const { return Address.rfind("stdio:", 0) == 0; }
    std::string ImagePath() const { return IsImage() ? Address.substr(6) : std::string(); }
};
// Image drives from [CDBurnSettings] ImageDrives: "path[:MB];path[:MB]" (650 MB when no size).
std::vector<BurnDrive> ImageDrivesFromSettings(const platform::IniFile& ini);

// Why a burn, or the burner's set-up, failed: a kind with its facts and no words, so that the
// burn form words it in the installed language.
enum class BurnFault : int8_t {
    None,
    WillNotFit,      // the project is larger than the medium's free space
    AbortedByUser,   // the person stopped the burn before it wrote
    NoBurnProgram,   // Detail: the program looked for
    NoBurner,        // no drive to write to
    StagingBusy,     // the staging files cannot be cleared while a burn runs
    StagingLeft,     // Count: files or folders left in the burn area
    WriteFailed,     // Count: the writer's exit value; Detail: what the writer said (its own words)
};
struct BurnProblem {
    BurnFault Fault = BurnFault::None;
    int Count = 0;
    std::string Detail{};
    explicit operator bool() const { return Fault != BurnFault::None; }
};
// The cause in English, for the process log and for callers without a form; empty for None.
std::string BurnProblemText(const BurnProblem& problem);

struct DiscState {
    bool Present = false;
    int Type = 0;             // 0..3 unknown and CD media, higher DVD
    std::string TypeText = "--";
    int Sessions = 0;
    int64_t CapacityBlocks = 0;
    int64_t FreeBlocks = 0;
};

// The burn library: one in-process libisoburn per call, serialised.
class TBurnLibrary {
public:
    // Starts the libraries once per process; false (and Error) when they cannot start.
    static bool Initialise(std::string* error = nullptr);
    static bool Initialised();
    // libburn's real drives (may be none) followed by the image drives.
    static std::vector<BurnDrive> ScanDrives(const std::vector<BurnDrive>& imageDrives);

    // Runs xorriso commands in this process; result lines (stdout) and info lines (stderr).
    // Gives xorriso's exit value (0 good). onInfo, when set, sees info lines while it runs.
    static int Run(const std::vector<std::string>& args, std::vector<std::string>* result = nullptr,
                   std::vector<std::string>* info = nullptr,
                   const std::function<void(const std::string&)>& onInfo = {});

    static DiscState ReadDisc(const BurnDrive& drive);
    // Files of the medium's last session, as paths without the leading "/".
    static std::vector<std::string> ListDiscFiles(const BurnDrive& drive);
    // Folders in /DICOM of the last session.
    static int CountDiscStudyFolders(const BurnDrive& drive);
    // Copies a file of the last session out; false when it is not there.
    static bool CopyOut(const BurnDrive& drive, const std::string& discPath, const std::string& target);
    static bool Eject(const BurnDrive& drive);
};

// One burn through the library, on a thread of its own.
class TLibraryBurn {
public:
    BurnDrive Drive;
    std::string SourceFolder;  // the staging folder: its tree becomes the disc's root
    std::string VolumeId;
    bool Finalize = false;
    int SpeedKBs = 0;
    std::function<void(const BurnProblem& problem)> OnWriteDone;  // on the burn thread; None = good
    std::function<void()> OnFinalizingTrack;

    ~TLibraryBurn();
    // Counts what the layout would hold; false ("NOTHING TO BURN") when the folder holds nothing.
    bool Prepare();
    int64_t TotalBlocks() const { return totalBlocks_; }
    int64_t BytesWritten() const { return written_.load(); }
    int Percent() const { return percent_.load(); }
    bool Running() const { return running_.load(); }
    void Start();
    void Abort() { abort_ = true; }
    void Wait();

private:
    void execute();
    int64_t totalBlocks_ = 0;
    std::atomic<int64_t> written_{0};
    std::atomic<int> percent_{-1};
    std::atomic<bool> running_{false}, abort_{false};
    std::thread thread_;
};

// The outside burner: files staged into a burn area and written by the xorriso program.
class TCDBurner {
public:
    // Finds the program and the drive; LastProblem says what is missing.
    explicit TCDBurner(const std::vector<BurnDrive>& drives, const std::string& program = {});
    ~TCDBurner();
    TCDBurner(const TCDBurner&) = delete;
    TCDBurner& operator=(const TCDBurner&) = delete;

    bool IsBurning() const { return burning_.load(); }
    bool Equipped() const { return equipped_; }
    const BurnProblem& LastProblem() const { return lastProblem_; }
    const std::string& BurnerDrive() const { return drive_.Address; }
    const std::string& BurnArea() const { return area_; }
    int64_t BurnSize() const;
    // Called when a burn ends: 0 written, -1 could not start, else the program's failure code.
    // From the burn thread unless Deliver is set (the form passes it to its own thread).
    std::function<void(int code)> OnBurnDone;
    std::function<void(std::function<void()>)> Deliver;
    std::string ProgramOutput;  // what the program said on its last run

    bool AddFile(const std::string& fileName);
    // Every file below the folder, each under its path relative to the folder.
    bool AddFolder(const std::string& folder);
    bool ClearFiles();
    void StartBurn();
    void Wait();

    static std::string DefaultBurnArea();

private:
    bool addFile(const std::string& fileName, const std::string& relative);
    void done(int code);
    struct Staged {
        std::string Source, Relative;
    };
    std::vector<Staged> staged_;
    int64_t stagedBytes_ = 0;
    std::atomic<bool> burning_{false};
    bool equipped_ = false;
    BurnProblem lastProblem_;
    std::string area_, program_;
    BurnDrive drive_;
    std::thread thread_;
};

// The NeroCMD-style outside program: its argument vector, and a run that reports failures.
std::vector<std::string> NeroCmdArguments(const std::string& program, const std::string& driveLetter,
                                          const std::string& folder);
struct OutsideRun {
    bool Started = false;
    int ExitCode = -1;
    std::string Output;
};
OutsideRun RunNeroCmd(const std::string& program, const std::string& driveLetter, const std::string& folder);

}  // namespace varkon::exchange
