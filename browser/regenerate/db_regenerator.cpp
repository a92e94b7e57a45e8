#include "browser/regenerate/db_regenerator.h"

#include "core/netjobs/net_job.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include <sys/statvfs.h>

#include "core/helpers/dicom_classes.h"
#include "core/helpers/files.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/complete_object.h"
#include "dorrit/lib/received_object.h"
#include "index/index_files.h"
#include "platform/private_files.h"

namespace fs = std::filesystem;

namespace varkon::browser {
namespace {

// A notice with every "%s" standing for the folder and every "%d" for the count.
std::string Filled(std::string text, const std::string& folder, size_t count) {
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + folder.size()))
        text.replace(at, 2, folder);
    if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(count));
    return text;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Backup(std::string folder) {
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "~bak/";
}

std::string NoSlash(std::string f) {
    if (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

bool Rename(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(NoSlash(from), NoSlash(to), ec);
    return !ec;
}

std::vector<std::string> DcmFilesBelow(const std::string& folder) {
    return core::FindFilesRecursive(folder + "*.dcm").value_or(std::vector<std::string>{});
}

// A received object in the image box root that the store server has not filed yet (being
// received, or waiting for the filing): the server's to file, never moved by the regeneration.
bool ReceivedInRoot(const fs::directory_entry& e) {
    std::error_code ec;
    const std::string name = e.path().filename().string();
    return e.symlink_status(ec).type() == fs::file_type::regular && name.size() > 4 && name[0] != '.' &&
           name.compare(name.size() - 4, 4, ".dcm") == 0;
}

bool HoldsFiles(const std::string& folder) { return TDbRegenerator::FilesBelow(folder) > 0; }

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    char p[65536], q[65536];
    while (x && y) {
        x.read(p, sizeof p);
        y.read(q, sizeof q);
        if (x.gcount() != y.gcount() || std::memcmp(p, q, size_t(x.gcount())) != 0) return false;
    }
    return x.eof() && y.eof();
}

// Moves a file to `to`, making its folders (its owner's alone, as the image box is).
bool MoveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    platform::createPrivateFolders(to.parent_path(), ec);
    fs::rename(from, to, ec);
    return !ec;
}

}  // namespace

TDbRegenerator::Classified TDbRegenerator::ClassifyStoredObject(const std::string& file) {
    Classified c;
    switch (dorrit::CheckReceivedObject(file)) {
        case dorrit::ObjectState::Complete:
            break;
        case dorrit::ObjectState::NoPixelData:
            c.filing = Filing::Unfiled;
            c.what = "an image without pixel data";
            return c;
        case dorrit::ObjectState::Cut:
            c.filing = Filing::LeftAsIs;
            c.what = "it is incomplete";
            return c;
        case dorrit::ObjectState::Unreadable:
            c.filing = Filing::LeftAsIs;
            c.what = "it cannot be read as DICOM";
            return c;
    }
    const auto texts = dorrit::ReadIndexTexts(file, {});
    if (!texts) {
        c.filing = Filing::LeftAsIs;
        c.what = "it cannot be read as DICOM";
        return c;
    }
    if (const std::string bad = dorrit::UnusableUid(*texts); !bad.empty()) {
        c.filing = Filing::LeftAsIs;
        c.what = "the " + bad + " cannot name a folder";
        return c;
    }
    const std::string& sopClass = core::Text(*texts, core::kTextSopClassUid);
    c.own = core::StoredObjectPath("", core::Text(*texts, core::kTextStudyInstanceUid),
                                   core::Text(*texts, core::kTextSeriesInstanceUid),
                                   core::Text(*texts, core::kTextSopInstanceUid))
                .relative_path()
                .string();
    c.patientId = core::Text(*texts, core::kTextPatientId);
    if (core::IsNonImageClass(sopClass)) {
        c.filing = Filing::Unlisted;
        c.what = core::NonImageClassKind(sopClass);
        c.place = c.own;
    }
    return c;
}

std::string TDbRegenerator::DatabaseBackup() const { return Backup(DatabaseFolder); }
std::string TDbRegenerator::ImageBackup() const { return Backup(ImageBoxFolder); }

std::string TDbRegenerator::BackupOf(const std::string& imageBoxFolder) { return Backup(imageBoxFolder); }

size_t TDbRegenerator::FilesBelow(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    size_t n = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) ++n;
    return n;
}

void TDbRegenerator::Log(const std::string& text) {
    if (LogLine) LogLine(" [DBREGENERATOR]  >> " + text);
}

void TDbRegenerator::Tell(const std::string& text) {
    if (CutByClose && CutByClose()) return;
    if (Ended) Ended();
    if (Inform) Inform(text);
}

void TDbRegenerator::ResetAfterFailure() {
    // Senders are served again before the box waits for its OK.
    ResumeServer(false);
    gauge_ = 0;
    if (GaugePosition) GaugePosition(0);
    if (Buttons) Buttons(true, false);
    Tell(TextFailed);
}

void TDbRegenerator::Cancel() {
    Abort = true;
    if (Buttons) Buttons(true, false);
}

bool TDbRegenerator::PauseServer(std::string* why) {
    if (serverPaused_ || !PauseFiling) return true;
    if (!PauseFiling(why)) return false;
    serverPaused_ = true;
    return true;
}

void TDbRegenerator::ResumeServer(bool wait) {
    if (!serverPaused_) return;
    serverPaused_ = false;
    if (ResumeFiling) ResumeFiling(wait);
}

// The image box folder itself stays where it is: the store server receives into it (it is the
// server's working folder) while its filing is paused, so a moved folder would take every object
// received meanwhile with it. What the box holds moves into the backup instead, all but the
// received objects in its root. False (everything moved back) when an entry cannot be moved.
bool TDbRegenerator::MoveBoxAside() {
    const fs::path box = NoSlash(ImageBoxFolder), backup = NoSlash(ImageBackup());
    std::error_code ec;
    if (!fs::is_directory(box, ec) || !platform::createPrivateFolders(backup, ec)) return false;
    std::vector<fs::path> entries, moved;
    for (fs::directory_iterator it(box, ec), end; !ec && it != end; it.increment(ec))
        if (!ReceivedInRoot(*it)) entries.push_back(it->path().filename());
    bool ok = !ec;
    for (const fs::path& name : entries) {
        if (!ok) break;
        fs::rename(box / name, backup / name, ec);
        if (ec) ok = false;
        else moved.push_back(name);
    }
    if (ok) return true;
    for (const fs::path& name : moved) fs::rename(backup / name, box / name, ec);
    fs::remove(backup, ec);
    return false;
}

// Objects the store server filed into the new box while the folders were aside and that the
// backup does not hold (sent by a sender during the resend) go back into the box root, where the
// server files them again into the index put back; nothing answered is deleted with the new box.
void TDbRegenerator::KeepReceivedMeanwhile() {
    const fs::path box = NoSlash(ImageBoxFolder), backup = NoSlash(ImageBackup());
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator top(box, ec), end; !ec && top != end; top.increment(ec)) {
        std::error_code e1;
        if (top->is_symlink(e1) || !top->is_directory(e1)) continue;
        for (fs::recursive_directory_iterator it(top->path(), e1), stop; !e1 && it != stop; it.increment(e1))
            if (it->path().extension() == ".dcm" && it->symlink_status(e1).type() == fs::file_type::regular)
                found.push_back(it->path());
    }
    for (const fs::path& f : found) {
        const fs::path rel = fs::relative(f, box, ec);
        if (ec || fs::exists(fs::symlink_status(backup / rel, ec))) continue;  // a copy of a backed-up object
        fs::path to = box / f.filename();
        for (int n = 2; fs::exists(fs::symlink_status(to, ec)); ++n)
            to = box / (f.stem().string() + "~" + std::to_string(n) + ".dcm");
        if (MoveFile(f, to)) Log("Received during the regeneration, kept for the store server: " + to.string());
    }
}

// The backup's content back into the box, after what the regeneration made there is gone (the
// received objects in the root stay).
void TDbRegenerator::PutBoxBack() {
    const fs::path box = NoSlash(ImageBoxFolder), backup = NoSlash(ImageBackup());
    std::error_code ec;
    std::vector<fs::path> made;
    for (fs::directory_iterator it(box, ec), end; !ec && it != end; it.increment(ec))
        if (!ReceivedInRoot(*it)) made.push_back(it->path());
    for (const fs::path& p : made) {
        std::error_code e1;
        if (fs::is_directory(fs::symlink_status(p, e1))) core::DeleteDirectoryTree(p.string() + "/");
        else fs::remove(p, e1);
    }
    bool whole = true;
    for (fs::directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e1;
        const fs::path to = box / it->path().filename();
        if (fs::exists(fs::symlink_status(to, e1))) {
            whole = false;
            Log("Error: " + to.string() + " exists; " + it->path().string() + " stays in the backup.");
            continue;
        }
        fs::rename(it->path(), to, e1);
        if (e1) whole = false;
    }
    if (whole) fs::remove_all(backup, ec);
}

bool TDbRegenerator::FinishLeftovers() {
    const std::string backup = ImageBackup();
    size_t moved = 0, same = 0, replaced = 0;
    std::vector<std::string> differing;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) files.push_back(it->path());
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path& f = files[i];
        if (ProcessMessages && i % 256 == 255) ProcessMessages();
        const fs::path target = fs::path(ImageBoxFolder) / fs::relative(f, backup, ec);
        if (!fs::exists(fs::symlink_status(target, ec))) {
            if (MoveFile(f, target)) {
                ++moved;
                continue;
            }
        } else if (fs::is_regular_file(fs::symlink_status(target, ec))) {
            if (SameBytes(f, target)) {
                fs::remove(f, ec);
                ++same;
                continue;
            }
            switch (CompareWithBoxCopy(f.string(), target.string())) {
                case BoxCopy::Cut:
                    // A copy a killed run left unfinished: the whole object takes its place.
                    if (MoveFile(f, target)) {
                        Log("Cut copy " + target.string() + " replaced by the whole object from the backup.");
                        ++replaced;
                        continue;
                    }
                    break;
                case BoxCopy::Whole:
                    // The object itself, copied or received again by the run that was cut off
                    // (a received copy differs in its file meta information only).
                    fs::remove(f, ec);
                    ++same;
                    continue;
                case BoxCopy::Other:
                    break;
            }
        }
        differing.push_back(f.string());
    }
    Log(std::to_string(moved) + " files of an earlier regeneration moved back from " + backup +
        " into the image box" + (same > 0 ? ", " + std::to_string(same) + " found there already" : "") +
        (replaced > 0 ? ", " + std::to_string(replaced) + " replacing cut copies" : "") + ".");
    if (differing.empty()) {
        core::DeleteDirectoryTree(backup);
        return true;
    }
    for (const std::string& f : differing) Log("Error: File " + f + " differs from the image box's file of its name.");
    Log("Regeneration not started.");
    // Senders' objects are filed again before the question waits for the person.
    ResumeServer(false);
    Tell(Filled(TextBackupDiffers, backup, differing.size()));
    return false;
}

// The backup's object and the image box's file of its name, as the start of a regeneration
// finds them after one was cut off.
TDbRegenerator::BoxCopy TDbRegenerator::CompareWithBoxCopy(const std::string& backupFile, const std::string& boxFile) {
    if (dorrit::CheckReceivedObject(backupFile) != dorrit::ObjectState::Complete) return BoxCopy::Other;
    const dorrit::ObjectState box = dorrit::CheckReceivedObject(boxFile);
    if (box == dorrit::ObjectState::Cut || box == dorrit::ObjectState::Unreadable) return BoxCopy::Cut;
    if (box != dorrit::ObjectState::Complete) return BoxCopy::Other;
    const auto a = dorrit::ReadIndexTexts(backupFile, {}), b = dorrit::ReadIndexTexts(boxFile, {});
    if (!a || !b) return BoxCopy::Other;
    for (const core::IndexText t : {core::kTextPatientId, core::kTextStudyInstanceUid, core::kTextSeriesInstanceUid,
                                    core::kTextSopInstanceUid})
        if (core::Text(*a, t) != core::Text(*b, t)) return BoxCopy::Other;
    return BoxCopy::Whole;
}

size_t TDbRegenerator::UnlistedBelow(const std::string& backupFolder, const std::string& databaseFolder) {
    size_t count = 0;
    std::map<std::string, std::unordered_set<std::string>> listed;  // by study/series
    for (const std::string& f : DcmFilesBelow(backupFolder)) {
        std::error_code ec;
        const fs::path rel = fs::relative(f, NoSlash(backupFolder), ec);
        auto part = rel.begin();
        const std::string study = part != rel.end() ? (part++)->string() : std::string();
        const std::string series = part != rel.end() ? (part++)->string() : std::string();
        if (ec || part == rel.end() || std::next(part) != rel.end() || !core::IsIndexUid(study) ||
            !core::IsIndexUid(series)) {
            ++count;
            continue;
        }
        auto [it, fresh] = listed.try_emplace(study + "/" + series);
        if (fresh) {
            std::vector<std::string> lines;
            core::ReadIndexFile(core::ImageIndexPath(databaseFolder, study, series), lines);
            for (const std::string& l : lines) it->second.insert(std::string(core::IndexField(l, 3).value_or("")));
        }
        if (!it->second.count(rel.stem().string())) ++count;
    }
    return count;
}

void TDbRegenerator::KeepUnfiledObjects(const std::vector<std::string>& files,
                                        const std::vector<std::string>& unfiledBefore) {
    // The list first as it was, in its order; then what this run finds.
    for (const std::string& entry : unfiledBefore) zelk::AddUnfiledObject(DatabaseFolder, entry);
    backedUp_.clear();
    std::error_code ec;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i];
        // Each file is read: on a large store that takes a while, in which the window answers.
        if (ProcessMessages && i % 256 == 255) ProcessMessages();
        const Classified c = Classify ? Classify(f) : ClassifyStoredObject(f);
        // An object in a study or series folder that is not its own (another patient's object
        // linked or copied into a series folder) is damage: it is filed at its own place, never
        // listed where it was found.
        if (const fs::path rel = fs::relative(f, ImageBackup(), ec); !c.own.empty() && !ec &&
                                                                     std::distance(rel.begin(), rel.end()) == 3 &&
                                                                     rel.string() != c.own)
            Log("Error: File " + f + " holds the object " + c.own + " of patient ID " + c.patientId +
                ", not one of the study and series folder it lies in; it is filed as that object, not listed there.");
        if (c.filing == Filing::Listed) {
            backedUp_.push_back(f);
            continue;
        }
        const fs::path rel = c.filing == Filing::Unlisted && !c.place.empty() ? fs::path(c.place)
                                                                             : fs::relative(f, ImageBackup(), ec);
        const std::string target = (fs::path(ImageBoxFolder) / rel).lexically_normal().string();
        if (fs::exists(fs::symlink_status(target, ec)) || !MoveFile(f, target)) {
            // Left in the backup: the check at the end names it.
            backedUp_.push_back(f);
            continue;
        }
        kept_.emplace_back(f, target);
        switch (c.filing) {
            case Filing::Unfiled: {
                std::string error;
                zelk::AddUnfiledObject(DatabaseFolder, target, &error);
                Log("Not filed (" + c.what + "): " + target + (error.empty() ? std::string(" listed in ")
                                                                             : " not listed in (" + error + ") ") +
                    zelk::WithTrailingSlash(DatabaseFolder) + zelk::kUnfiledListName);
                break;
            }
            case Filing::Unlisted:
                Log("Not listed in the index (" + c.what + "): kept as " + target);
                break;
            default:
                Log("Not filed (" + c.what + "): kept as " + target);
                break;
        }
    }
}

void TDbRegenerator::PutKeptObjectsBack() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) MoveFile(it->second, it->first);
    kept_.clear();
}

void TDbRegenerator::RestoreBackups(bool databaseMoved) {
    // A server resumed for the resend files into the folders that go.
    std::string why;
    if (!PauseServer(&why)) Log("The store server's filing could not be paused: " + why);
    PutKeptObjectsBack();
    KeepReceivedMeanwhile();
    if (!sameFolder_) core::DeleteDirectoryTree(DatabaseFolder);
    Log("Database tables and imagebox deleted again.");
    if (databaseMoved) Rename(DatabaseBackup(), DatabaseFolder);
    PutBoxBack();
    Log("Backups reimported.");
}

TDbRegenerator::Outcome TDbRegenerator::Run(bool resend) {
    if (Buttons) Buttons(false, false);
    gauge_ = 0;
    if (GaugePosition) GaugePosition(0);
    Abort = false;
    std::error_code ec;

    kept_.clear();

    // A server filing meanwhile would write into the index and the folders that move.
    std::string why;
    if (!PauseServer(&why)) {
        Log("The store server's filing could not be paused: " + why + "; regeneration not started.");
        if (GaugePosition) GaugePosition(0);
        if (Buttons) Buttons(true, false);
        Tell(TextNotPaused);
        return Outcome::Failed;
    }

    // An image backup holding files is what an earlier, incomplete regeneration left: the only
    // copies of the objects that did not arrive. They go back into the image box first, so
    // that this run files them with the rest; none is ever deleted unless the box holds the
    // same bytes under the same name.
    const bool finishing = HoldsFiles(ImageBackup());
    if (finishing && !FinishLeftovers()) {
        ResumeServer(false);
        gauge_ = 0;
        if (GaugePosition) GaugePosition(0);
        if (Buttons) Buttons(true, false);
        return Outcome::Failed;
    }
    // The unfiled list lies in the database folder that moves aside: the new folder gets the
    // same list.
    const std::vector<std::string> unfiledBefore = zelk::ReadUnfiledObjects(DatabaseFolder);
    // Started again on every way out (for the resend, as soon as the new folders are there).
    struct Resume {
        TDbRegenerator* g;
        ~Resume() { g->ResumeServer(false); }
    } resume{this};

    sameFolder_ = Upper(ImageBoxFolder) == Upper(DatabaseFolder);
    bool databaseMoved = false;
    if (!sameFolder_) {
        if (finishing && fs::is_directory(DatabaseBackup(), ec)) {
            // The run that was cut off moved the index as it was before any regeneration into the
            // backup; the database folder holds only what that run listed before it was cut.
            // The backup stays the one to go back to, and the cut run's index is rebuilt.
            core::DeleteDirectoryTree(DatabaseFolder);
            databaseMoved = true;
            Log("Database backup " + DatabaseBackup() + " of the regeneration that was cut off kept.");
        } else {
            if (fs::exists(DatabaseBackup(), ec)) core::DeleteDirectoryTree(DatabaseBackup());
            databaseMoved = Rename(DatabaseFolder, DatabaseBackup());
            if (databaseMoved) Log("Database moved to " + DatabaseBackup());
        }
    }
    if (fs::exists(ImageBackup(), ec)) core::DeleteDirectoryTree(ImageBackup());
    if (!MoveBoxAside()) {
        Log("Images could not be moved to " + ImageBackup());
        if (databaseMoved) Rename(DatabaseBackup(), DatabaseFolder);
        ResetAfterFailure();
        return Outcome::Failed;
    }
    Log("Images moved to " + ImageBackup());
    // Owner-only from their making: the rebuilt index and the objects filed again are patients'
    // data, whatever umask the program runs under.
    platform::createPrivateFolders(NoSlash(DatabaseFolder), ec);
    platform::createPrivateFolders(NoSlash(ImageBoxFolder), ec);
    platform::makePrivate(NoSlash(ImageBoxFolder));
    if (Buttons) Buttons(false, true);
    // The objects to check at the end are those backed up now. What the server would
    // not file goes straight back into the new box, as the server keeps it.
    const std::vector<std::string> all = DcmFilesBelow(ImageBackup());
    KeepUnfiledObjects(all, unfiledBefore);

    if (resend) {
        ResumeServer(true);
        std::vector<std::string> folders;
        core::FindSubFolders(ImageBackup(), "*", folders);
        std::sort(folders.begin(), folders.end());
        if (folders.empty()) {
            Log("no folders found in " + ImageBackup());
            Log("Check imagbox path settings in INI file");
            // Nothing to send: the store as it was, not an empty one.
            RestoreBackups(databaseMoved);
            ResetAfterFailure();
            return Outcome::Failed;
        }
        if (GaugeMaximum) GaugeMaximum(static_cast<int>(folders.size()));
        size_t done = 0;
        for (const std::string& folder : folders) {
            if (SendStudy) SendStudy(fs::path(folder).filename().string(), ImageBackup());
            ++done;
            if (ProcessMessages) ProcessMessages();
            if (CutByClose && CutByClose()) return CutOff(done, folders.size());
            if (Abort) return Aborted(done, folders.size(), databaseMoved);
            if (GaugePosition) GaugePosition(++gauge_);
        }
        return Finish(folders.size());
    }

    const std::vector<std::string>& files = backedUp_;
    if (all.empty()) {
        Log("no files found in " + ImageBackup());
        Log("Check imagbox path settings in INI file");
        RestoreBackups(databaseMoved);
        if (Buttons) Buttons(true, false);
        return Outcome::Failed;
    }
    if (GaugeMaximum) GaugeMaximum(std::max(static_cast<int>(files.size()) - 1, 0));
    for (size_t i = 0; i < files.size(); ++i) {
        if (ProcessMessages) ProcessMessages();
        if (CutByClose && CutByClose()) return CutOff(i, files.size());
        if (Abort) return Aborted(i, files.size(), databaseMoved);
        // A full disc fails every object after the first: the run stops there, and the store
        // goes back as it was instead of standing half rebuilt with its server stopped.
        if (Register && !Register(files[i]))
            if (const std::string full = FullFolder(); !full.empty()) return StoppedByFullDisc(files[i], full, databaseMoved);
        if (GaugePosition) GaugePosition(++gauge_);
    }
    return Finish(files.size());
}

TDbRegenerator::Outcome TDbRegenerator::Finish(size_t items) {
    Log("Database regeneration finished.");
    Log(std::to_string(items) + " items reimported.");
    std::set<std::string> arrived;
    for (const std::string& f : DcmFilesBelow(ImageBoxFolder)) arrived.insert(fs::path(f).filename().string());
    bool failure = false;
    std::error_code ec;
    for (const std::string& f : backedUp_) {
        if (!fs::exists(f, ec)) continue;
        if (arrived.count(fs::path(f).filename().string())) {
            fs::remove(f, ec);
            continue;
        }
        Log("Error: File " + f + " was not reimported.");
        Log("Second re-import atempt.");
        if (Register) Register(f);
        const std::string expected = ImageBoxFolder + fs::relative(f, ImageBackup(), ec).string();
        if (fs::exists(expected, ec)) {
            Log("Second re-import successful.");
        } else {
            Log("Re-import failed again.");
            Log("File not found: " + expected);
            failure = true;
        }
    }
    // The folders are in place: the store server takes objects again before any box waits for
    // its OK (a sender would meet "Connection refused" for as long as the box stood).
    ResumeServer(false);
    if (failure) {
        Tell(Filled(TextNotAllReimported, ImageBackup(), 0));
        Log("Not all files could be reimported. ");
    } else {
        core::DeleteDirectoryTree(ImageBackup());
        Log("All files reimported. Backup folder deleted.");
    }
    Tell(TextFinished);
    if (CloseDialog) CloseDialog();
    return failure ? Outcome::Incomplete : Outcome::Finished;
}

std::string TDbRegenerator::FullFolder() const {
    // Less room than an object takes, or no inode left: nothing more can be filed there.
    constexpr unsigned long long kLeast = 256 * 1024;
    for (const std::string& folder : {DatabaseFolder, ImageBoxFolder}) {
        struct statvfs st {};
        if (::statvfs(NoSlash(folder).c_str(), &st) != 0) continue;
        if ((unsigned long long)st.f_bavail * st.f_frsize < kLeast || (st.f_files > 0 && st.f_favail == 0))
            return folder;
    }
    return {};
}

TDbRegenerator::Outcome TDbRegenerator::StoppedByFullDisc(const std::string& file, const std::string& folder,
                                                          bool databaseMoved) {
    Log("Regeneration stopped: the disc of " + folder + " is full; " + file + " could not be filed.");
    RestoreBackups(databaseMoved);
    ResumeServer(false);
    gauge_ = 0;
    if (GaugePosition) GaugePosition(0);
    if (Buttons) Buttons(true, false);
    std::string text = TextNoSpace;
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, folder);
    Tell(text);
    return Outcome::Failed;
}

TDbRegenerator::Outcome TDbRegenerator::Aborted(size_t done, size_t total, bool databaseMoved) {
    Log("Database regeneration aborted by user.");
    Log(std::to_string(done) + " of " + std::to_string(total) + " images processed.");
    RestoreBackups(databaseMoved);
    ResumeServer(false);
    Tell(TextAborted);
    if (CloseDialog) CloseDialog();
    return Outcome::Aborted;
}

TDbRegenerator::Outcome TDbRegenerator::CutOff(size_t done, size_t total) {
    Log("Database regeneration cut off by the end of the program: " + std::to_string(done) + " of " +
        std::to_string(total) + " images processed.");
    return Outcome::Cut;
}

// ---- the dialog ----------------------------------------------------------------------------

TDBRegeneratorForm::TDBRegeneratorForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DBRegeneratorForm");
    setWindowTitle("Database Regeneration");
    auto* v = new QVBoxLayout(this);
    auto* group = new QGroupBox("Settings");
    group->setObjectName("GroupBox1");
    auto* g = new QVBoxLayout(group);
    g->addWidget(RadioButton1 = new QRadioButton("Direct Rebuild"));
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->setToolTip("Fast Rebuild without data integrity check ");
    RadioButton1->setChecked(true);
    g->addWidget(RadioButton2 = new QRadioButton("Resend via StoreSCU"));
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->setToolTip("Resend every file to the server via DICOM network.");
    v->addWidget(group);
    v->addWidget(Gauge1 = new QProgressBar);
    Gauge1->setObjectName("Gauge1");
    auto* h = new QHBoxLayout;
    h->addStretch();
    h->addWidget(Button2 = new QPushButton("Start"));
    Button2->setObjectName("Button2");
    h->addWidget(Button1 = new QPushButton("Cancel"));
    Button1->setObjectName("Button1");
    v->addLayout(h);
    connect(Button2, &QPushButton::clicked, this, &TDBRegeneratorForm::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TDBRegeneratorForm::Button1Click);
    Regenerator.GaugeMaximum = [this](int m) { Gauge1->setMaximum(std::max(m, 0)); };
    Regenerator.GaugePosition = [this](int p) { Gauge1->setValue(std::min(p, Gauge1->maximum())); };
    Regenerator.ProcessMessages = [] { QApplication::processEvents(); };
    Regenerator.Buttons = [this](bool start, bool cancel) {
        Button2->setEnabled(start);
        Button1->setEnabled(cancel);
    };
    Regenerator.CloseDialog = [this] { accept(); };
}

void TDBRegeneratorForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    Button1->setEnabled(false);
    Button2->setEnabled(true);
    Gauge1->setValue(0);
}

void TDBRegeneratorForm::Button2Click() {
    try {
        if (Prepare) Prepare(Regenerator);
        std::optional<core::TWorkRecord> work;
        work.emplace("regeneration", "of " + Regenerator.ImageBoxFolder);
        // The run asks its own record, which lives only as long as the run.
        struct Asks {
            TDbRegenerator& r;
            ~Asks() {
                r.CutByClose = nullptr;
                r.Ended = nullptr;
            }
        } asks{Regenerator};
        Regenerator.CutByClose = [&work] { return work && work->Cut(); };
        Regenerator.Ended = [&work] { work.reset(); };
        LastOutcome = Regenerator.Run(RadioButton2->isChecked());
    } catch (const std::exception&) {
        LastOutcome = TDbRegenerator::Outcome::Failed;
        Regenerator.ResetAfterFailure();
    }
}

void TDBRegeneratorForm::Button1Click() { Regenerator.Cancel(); }

}  // namespace varkon::browser
