// The post-processing hand-offs: the volume for the 3D program, the surface-rendering generator
// and viewer, the orthopaedic templating program and the nuclear-medicine program.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "controls/widgets/toolbutton.h"
#include "core/binding/dcm_base.h"
#include "core/netclient/node_wait.h"
#include "index/text_numbers.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "core/plugins/plugin_finders.h"
#include "core/srpages/sr_pages.h"
#include "dicom/uid.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text_lines.h"
#include "platform/uid_root.h"
#include "view/control/tdview.h"
#include "view/export/view_export.h"
#include "view/render/view_engine.h"
#include "viewer/export/export_names.h"
#include "viewer/export/export_part.h"
#include "viewer/export/volume_export.h"
#include "viewer/viewer_form.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::viewer {
namespace {

// These two convert by Qt's file name encoding, so a path taken into a QString and back still
// names the same file.
QString q(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }
std::string s8(const QString& s) { return QFile::encodeName(s).toStdString(); }

// Pads with zeros so that names sort in number order: 7 becomes "00007".
std::string zeroPad5(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%05d", n);
    return b;
}

// Creates the folder if need be and deletes all it holds, subfolders included, but keeps the
// folder itself. Errors are passed over, so a caller cannot tell whether something stayed behind.
void emptyFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::error_code e2;
        fs::remove_all(e.path(), e2);
    }
}

bool copyOver(const std::string& from, const std::string& to) {
    return platform::CopyWhole(from, to) == 0;
}

// True when something accepts a connection on 127.0.0.1:port.
bool portAccepts(int port) {
    // Port 0, which RunOrthoView gets when the setting holds no digits, ends here without a
    // connection attempt.
    if (port < 1 || port > 65535) return false;
    // The close-on-exec flag keeps a program started at the same moment from inheriting the
    // socket.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

}  // namespace

void TViewerExportPart::PostProcItemClick(int glyph) {
    // The choice is stored both on the button and in the host. The host must have it before the
    // click below, which picks the program from there.
    f_.PostProcBtn->setGlyphIndex(glyph);
    f_.Host().SetPostProcGlyph(glyph);
    PostProcBtnClick();
}

void TViewerExportPart::PostProcBtnClick() {
    if (f_.PostProcBtn->Grayed() || f_.Host().LiteMode()) return;
    // A RunProgram that is already set stays as it is; otherwise this default is put in at the
    // first click. With wait it returns after the program has ended, without it the program runs
    // on by itself and its own name goes in as the first argument.
    if (!RunProgram)
        RunProgram = [](const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                        bool wait) {
            if (wait) return core::ExecuteAndWait(folder, program, args, true);
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), args.begin(), args.end());
            return platform::spawnDetached(argv, {}, {}, folder);
        };
    switch (f_.Host().PostProcGlyph()) {
        case 0: ExportTo3D(); break;
        case 1: RunTlaGenerator(); break;
        case 2: RunTlaViewer(); break;
        case 3: RunOrthoView(); break;
        case 4: RunNucProgram(); break;
        default: break;
    }
}

// ---------------------------------------------------------------- 3D

std::string TViewerExportPart::Program3D() const {
    // The program lives in its own folder, beside its data: on Linux a file "3D" cannot share the
    // program folder with the folder "3D".
    const std::string p = browser::ExistingProgram(f_.Host().ProgramFolder() + "3D/3D.exe");
    // With no program found, the plain path is returned unchecked, so the caller gets a name that
    // may not exist.
    return p.empty() ? f_.Host().ProgramFolder() + "3D/3D" : p;
}

// Finds running copies by the file they were started from, not by their process name, and asks
// them to end with SIGTERM. It does not wait for them to be gone.
void TViewerExportPart::EndRunning3D() {
    std::error_code ec;
    // The exe links in /proc give resolved paths, so the program's own path is resolved too;
    // reached through a symbolic link it would otherwise match no process.
    const fs::path program = fs::weakly_canonical(Program3D(), ec);
    if (ec) return;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Process folders are named by digits alone. The test also keeps std::stoi below from
        // throwing on names such as "self".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code e2;
        const fs::path exe = fs::read_symlink(e.path() / "exe", e2);
        // A link that cannot be read, as with a process of another user or one that has just
        // ended, is passed over.
        if (e2 || exe != program) continue;
        const int pid = std::stoi(name);
        if (pid != ::getpid()) ::kill(pid, SIGTERM);
    }
}

// Puts the slices in spatial order, writes each as a numbered raw file, then writes info.ini and
// starts the 3D program. A selection made by the user takes the place of the active viewer's
// series. The result is true once info.ini is written; it says nothing of how the program fares.
bool TViewerExportPart::ExportTo3D() {
    view::TdView* act = f_.getActViewer();
    if (!act) return false;
    const bool selection = !f_.SelectionList.empty();
    if (act->DCMfilename().isEmpty() && !selection) return false;
    std::vector<std::string> files =
        selection ? f_.SelectionList : f_.ViewerSeriesTable().Files(act->ZelkactStdNb(), act->ZelkactSrNb());
    if (files.empty()) return false;
    const std::string source = "3D Sorting Algorithm";

    // Running copies are told to end before their raw files are deleted below.
    EndRunning3D();
    // The panel steps between slices, so ten files make nine steps.
    showPanel(int(files.size()) - 1);
    const std::string raw = f_.Host().ProgramFolder() + "3D/data/raw/";
    std::error_code ec;
    fs::create_directories(raw, ec);
    for (const auto& e : fs::directory_iterator(raw, ec)) {
        std::error_code e2;
        // Removes the files of the last export, an old info.ini among them, and leaves subfolders
        // alone. Without this a shorter volume would keep the surplus slices of a longer one.
        if (!e.is_directory(e2)) fs::remove(e.path(), e2);
    }

    core::TpacsDatabaseClass& db = f_.Host().ViewerDatabase();
    const auto& actInfo = act->Engine().DicomInfo();
    // Points the database at the shown series for the lookups by image below. A selection is not
    // looked up there: its geometry is read from the files.
    if (!selection) {
        db.SetStudyInstanceUID(actInfo.StudyInstanceUID);
        db.SetSeriesInstanceUID(actInfo.SeriesInstanceUID);
    }
    TSliceSort sorted;
    // At least two frames in the viewer and no selection: the slices lie in one object and are
    // taken in the order of the list, with no geometry compared.
    const bool multiFrame = !selection && act->DCMgetZDim() >= 2;
    if (!multiFrame) {
        std::vector<TSliceGeometry> geometry;
        for (const std::string& file : files) {
            TSliceGeometry g;
            bool found = false;
            if (!selection) {
                // The file's name without folder and extension serves as its SOP instance UID:
                // "/a/1.2.3.dcm" gives "1.2.3".
                const std::string sop = fs::path(WithoutFrame(file)).stem().string();
                if (db.SetSOPInstUID(sop)) {
                    g.Orientation = db.CurrentImage.ImageOrientationPatient;
                    g.Position = db.CurrentImage.ImagePositionPatient;
                    found = true;
                }
            }
            // An image the database does not know is loaded into dViewTF just for its orientation
            // and position, which costs a file read per slice.
            if (!found) {
                f_.dViewTF->setDCMfilename(q(file));
                g.Orientation = f_.dViewTF->Engine().DicomInfo().ImageOrientationPatient;
                g.Position = f_.dViewTF->Engine().DicomInfo().ImagePositionPatient;
            }
            geometry.push_back(g);
        }
        sorted = SortSlicesPairwise(geometry, [&](int level, const std::string& text) { Log(level, source, text); });
    } else {
        // A missing or unreadable thickness leaves 0 here, and stopZero then refuses the volume.
        double thickness = 0;
        try {
            const auto t = SplitDecimals(actInfo.SliceThicknessText);
            if (!t.empty()) thickness = t[0];
        } catch (const std::exception&) {
        }
        // The slice thickness serves as the distance between the frames: 1.5 gives a spacing of
        // 15.
        sorted.Spacing = thickness * 10;
        for (int i = 0; i < int(files.size()); ++i) sorted.Slices.push_back(i);
    }
    // Returns true when the export has to stop, having told the user and hidden the panel, so the
    // caller needs only to return. It runs again after the median, which can bring a new zero.
    auto stopZero = [&] {
        if (sorted.Spacing != 0) return false;
        ShowInformation(Notice(0));
        Log(2, source, "ZSpacing of 0 calculated. Slices do not belong to a 3D volume");
        hidePanel();
        return true;
    };
    if (stopZero()) return false;
    if (sorted.Unequal) {
        // Uneven distances are put to the user. On yes, one median spacing stands for all the
        // gaps, since the volume's description carries a single value.
        if (!AskYesNo(Notice(1))) {
            hidePanel();
            return false;
        }
        sorted.Spacing = core::MedianOf(sorted.Spacings, int(sorted.Spacings.size()) - 1);
        // A median of 0 (most pairs skipped) is no volume either.
        if (stopZero()) return false;
    }

    // The timer stays off while the slices are written. Each way out from here on has to switch it
    // on again, as the cut and the normal end both do.
    f_.SetTimerStatus(false);
    int written = 0;
    // Keeps the header of the slice written last; info.ini is worded from it.
    imageio::DICOMdata last;
    const int n = int(sorted.Slices.size());
    // Each slice is loaded afresh into a work engine at 100 percent: the raw file holds the
    // pixel values, so no picture needs to be scaled for it.
    f_.RestartdViewTF();
    view::render::ViewEngine work;
    work.SetBestFitZoom(false);
    work.SetZoomPct(100);
    std::vector<uint8_t> bytes;
    // A slice or the volume's description that cannot be written stops the export, said with
    // the system's reason: the 3D program must not start on a cut volume.
    std::string unwritten;
    // Leaves the target and the system's reason in unwritten. That text later tells a failed write
    // from a slice that could not be loaded.
    auto write = [&](const std::string& target, std::string_view content) {
        std::string why;
        if (platform::replaceFile(target, content, -1, &why)) return true;
        unwritten = target + ": " + cannotWrite(why);
        return false;
    };
    bool cut = false;
    {
        // The record lasts while the slices are written; between two slices the close is heard
        // and cuts the volume there: its description is not written, so no 3D program starts on
        // the slices left.
        const std::string count = std::to_string(n);
        core::TWorkRecord record("export", "of a volume of " + count + " slices to " + raw);
        record.Done("0 of " + count + " slices written");
        for (int k = 0; k < n; ++k) {
            try {
                // With Reverse the order is walked from its end: of four slices, k = 0 takes entry
                // 3. The files are still numbered upwards from Slices.0.
                const std::string& file = files[size_t(sorted.Slices[size_t(sorted.Reverse ? n - 1 - k : k)])];
                work.SetFileName(file);
                if (!work.ImageLoaded()) throw std::runtime_error("cannot load " + file);
                const std::string target = raw + "Slices." + std::to_string(k);
                bytes = view::exporting::RawDump(work);
                if (!write(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
                    throw std::runtime_error(unwritten);
                // Taken after the write, so it belongs to a slice that is in the folder.
                last = work.DicomInfo();
                ++written;
                record.Done(std::to_string(written) + " of " + count + " slices written");
                Log(3, "ExportTo3D Method", "Exported file " + file + " to RAW data");
            } catch (const std::exception& e) {
                Log(3, "ExportTo3D Method", "EXCEPTION caught in RAW creation function.");
                Log(3, "ExportTo3D Method", std::string("std::exception: ") + e.what());
                break;
            }
            // After the last slice there is neither a step nor a look for the close, so a volume
            // with all its slices is not cut at the end.
            if (k + 1 == n) break;
            stepPanel();
            if ((cut = record.Cut())) break;
        }
    }
    // Cut by the close: the windows are going, nothing more is told or started.
    if (cut) {
        hidePanel();
        f_.SetTimerStatus(true);
        return false;
    }
    // A write failure rules the volume out. A slice that could not be loaded ends the loop but
    // leaves unwritten empty, so the slices before it still go on as a volume.
    bool ok = written > 0 && unwritten.empty();
    if (ok) {
        TVolumeInfo v;
        v.ZSpacing = sorted.Spacing;
        // Counts the slices in the folder, which can be fewer than were sorted.
        v.ZDim = written;
        // The volume gets a series UID of its own and the study's next series number, so it is not
        // mistaken for the series it came from.
        v.SeriesInstanceUID = dicom::MakeUID(platform::UidRoot(), 2, f_.Host().UidSeed());
        v.RequestedSeriesNumber = GetNextSeriesNumber(act->ZelkactStdNb());
        v.OwnPort = f_.Host().OwnPort();
        v.OwnAETitle = f_.Host().OwnAETitle();
        // Written after all the slices, so the description appears only once they are in place.
        ok = write(raw + "info.ini", VolumeInfoText(last, v));
    }
    hidePanel();
    f_.SetTimerStatus(true);
    if (!unwritten.empty() && ShowError) ShowError(Notice(10), unwritten);
    // Not waited for: the viewer stays usable while the 3D program runs.
    if (ok) RunProgram(Program3D(), {}, f_.Host().ProgramFolder(), false);
    return ok;
}

// ---------------------------------------------------------------- surface rendering

void TViewerExportPart::RunTlaGenerator() {
    view::TdView* act = f_.getActViewer();
    if (!act) return;
    const auto& files = f_.ViewerSeriesTable().Files(act->ZelkactStdNb(), act->ZelkactSrNb());
    showPanel(int(files.size()) - 1);
    const std::string folder = f_.Host().ImageBoxFolder() + "TLA/";
    // Images of an earlier hand-off would otherwise be indexed along with the new ones.
    emptyFolder(folder);
    {
        // As the volume's export: between two copies the close is heard and cuts the hand-off,
        // and then neither the index nor the generator is run on the copies left.
        const std::string count = std::to_string(files.size());
        core::TWorkRecord record("export", "of " + count + " images for the surface rendering to " + folder);
        record.Done("0 of " + count + " copied");
        for (size_t i = 0; i < files.size(); ++i) {
            // Copies are named I00001, I00002 and so on. DICOMDIR file IDs allow at most eight
            // capital letters, digits or underscores per part, which long UID names with an
            // extension would break.
            copyOver(WithoutFrame(files[i]), folder + "I" + zeroPad5(int(i) + 1));
            record.Done(std::to_string(i + 1) + " of " + count + " copied");
            if (i + 1 == files.size()) break;
            stepPanel();
            // Returns with the panel hidden, and the half-filled folder stays until the next run
            // empties it.
            if (record.Cut()) return hidePanel();
        }
    }
    // Waited for, because the generator reads its result. No output name is given, so the index
    // becomes DICOMDIR in the working folder, the path passed on below; the text after +F is the
    // file-set ID.
    RunProgram(DcmmkdirProgram, {"+r", "+F", "OLVET_DICOMDIR"}, folder, true);
    hidePanel();
    const std::string generator = f_.Host().FindTlaGenerator();
    RunProgram(generator, {folder + "DICOMDIR"}, FolderOf(generator), true);
}

void TViewerExportPart::RunTlaViewer() {
    view::TdView* act = f_.getActViewer();
    if (!act) return;
    const std::string viewer = f_.Host().FindTlaViewer();
    // The viewer runs in its own folder and is waited for, so control comes back here when it
    // ends.
    RunProgram(viewer, {s8(act->DCMfilename())}, FolderOf(viewer), true);
}

// ---------------------------------------------------------------- templating

void TViewerExportPart::RunOrthoView() {
    view::TdView* act = f_.getActViewer();
    if (!act) return;
    const std::string source = "Plugin Manager";
    std::string key;
    // The finder also hands back the registry key through its argument; the key is needed for the
    // port and title here and again for the launcher's /K.
    const std::string launcher = f_.Host().FindOrthoViewLauncher(key);
    std::string portText, aet;
    if (!key.empty()) {
        const std::string regKey = "Software\\Meridian Technique\\" + key;
        platform::readLocalMachineString(regKey, "dicom_incoming_local_port", portText);
        platform::readLocalMachineString(regKey, "dicom_incoming_local_aetitle", aet);
    }
    // Slashes are taken out of the title before it is used as the called AE title.
    std::erase(aet, '/');
    int port = 0;
    // Gathers the digits and skips everything else, so " 104;" gives 104. Digits are taken only
    // while the number is below 100000, which caps it at 999999 and keeps the int from
    // overflowing; portAccepts turns down what lies above 65535.
    for (char c : portText) port = (c >= '0' && c <= '9' && port < 100000) ? port * 10 + (c - '0') : port;
    const std::string activeFile = WithoutFrame(s8(act->DCMfilename()));
    // If the port answers, the files go over the network to the running program; if not, they are
    // copied to a folder and the launcher is started on it.
    if (portAccepts(port)) {
        Log(0, source, "OrthoView already running. File transfer to OrthoView listening at port " + std::to_string(port));
        // The files go out while the windows answer: a program that takes the connection and does
        // not answer can be left, and is then named as not answering.
        const std::string logFile = f_.Host().ProgramFolder() + "communication.log";
        const int logLevel = f_.Settings().DICOMLogLevel;
        const std::string own = f_.Host().OwnAETitle();
        const std::string portS = std::to_string(port);
        std::vector<std::string> files;
        // Left empty without a selection, which makes the worker below send the whole series
        // folder.
        for (const std::string& file : f_.SelectionList) files.push_back(WithoutFrame(file));
        const std::string folder = FolderOf(activeFile);
        // What came of each file (or of the series), 1 when it went out; none without the library.
        struct Sent {
            bool library = false;
            std::vector<char> ok;
        };
        Sent sent;
        // Shared ownership, since the worker may still be running and reading the flag after this
        // method has returned.
        auto left = std::make_shared<std::atomic<bool>>(false);
        // The work captures by copy: once the wait is given up, references to locals of this
        // method would dangle. Its outcome reaches sent through AskNode.
        const bool answered = core::AskNode<Sent>(f_.Host().NodeWait(), "OrthoView", [=] {
            Sent r;
            core::TdcmBaseClass net;
            r.library = net.LoadDicomLibrary(core::kZondraLibrary) && net.StoreSCU && net.SendSeries;
            if (!r.library) return r;
            if (net.SetLOG) net.SetLOG(logFile.c_str(), logLevel);
            for (const std::string& file : files) {
                // Looked at between files, so a transfer already under way is not broken off.
                if (*left) break;  // left: no further file goes out
                r.ok.push_back(net.StoreSCU("127.0.0.1", portS.c_str(), own.c_str(), aet.c_str(), file.c_str(), "", 1) != 0);
            }
            // The folder goes out in one call and gives a single result, whatever the number of
            // images in it.
            if (files.empty())
                r.ok.push_back(net.SendSeries("127.0.0.1", portS.c_str(), own.c_str(), aet.c_str(), folder.c_str(), "", 1) != 0);
            return r;
        }, sent);
        // The flag set here tells the worker to send no further file, and sent is not read, as no
        // answer came.
        if (!answered) {
            *left = true;
            Log(0, source, "OrthoView did not answer: the transfer was left");
            if (f_.ShowMessage) f_.ShowMessage(QString::fromStdString(f_.Host().NodeNotAnswering("OrthoView")));
            return;
        }
        if (!sent.library) {
            Log(0, source, "Sending file(s) to OrthoView failed");
            return;
        }
        // With a selection there is one line per file, otherwise one for the whole folder.
        for (const char ok : sent.ok) {
            if (!files.empty()) Log(0, source, ok ? "Sending file to OrthoView successful" : "Sending file to OrthoView failed");
            else Log(0, source, ok ? "Sending file(s) to OrthoView successful" : "Sending file(s) to OrthoView failed");
        }
        Log(0, source, "Communication closed");
        return;
    }
    Log(0, source, "OrthoView not running. Calling OVLauncher.exe with parameter");
    std::string db = f_.Host().DatabaseFolder();
    if (!db.empty() && db.back() != '/') db += '/';
    const std::string tmp = db + "tmp/";
    // The launcher is given the whole folder, so files of an earlier hand-off must not lie there.
    emptyFolder(tmp);
    if (!f_.SelectionList.empty()) {
        for (const std::string& file : f_.SelectionList) {
            const std::string plain = WithoutFrame(file);
            copyOver(plain, tmp + fs::path(plain).filename().string());
        }
    } else {
        // Without a selection, the .dcm files beside the active image stand for the series.
        f_.Host().CopyMatchingFiles(FolderOf(activeFile), "*.dcm", tmp);
    }
    std::vector<std::string> args{"/K", key};
    // The user name is passed only when there is one; an empty value after -USERNAME would shift
    // the meaning of the folder that follows.
    if (const std::string user = f_.Host().UserName(); !user.empty()) {
        args.push_back("-USERNAME");
        args.push_back(user);
    }
    args.push_back(tmp);
    RunProgram(launcher, args, FolderOf(launcher), true);
}

// ---------------------------------------------------------------- nuclear medicine

void TViewerExportPart::RunNucProgram() {
    view::TdView* act = f_.getActViewer();
    if (!act) return;
    std::string folder = f_.Host().FindNucDataFolder();
    std::error_code ec;
    // Checked first, so that nothing is copied or started without the program's data folder.
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        Log(0, "Plugin Manager", "Olvet_NUC path not found!");
        return;
    }
    if (folder.back() != '/') folder += '/';
    for (const std::string& entry : f_.ViewerSeriesTable().Files(act->ZelkactStdNb(), act->ZelkactSrNb())) {
        const size_t at = entry.find("#FRM");
        // Frames of one object are listed as entries ending in "#FRM1", "#FRM2" and so on, all
        // naming the same file. The first is copied, "2" and later are passed over, and an entry
        // without the mark is copied as it is.
        if (at != std::string::npos && entry.substr(at + 4) != "1") continue;  // a multi-frame object once
        const std::string from = WithoutFrame(entry);
        const std::string to = folder + fs::path(from).filename().string();
        const bool ok = copyOver(from, to);
        // A failed copy is noted in the log alone; the remaining files are still copied and the
        // program is started all the same.
        Log(3, "PLUGIN MANAGER", "Copy file" + from + " to " + to + (ok ? " successful." : " failed."));
    }
    const std::string program = f_.Host().FindNucProgram();
    Log(3, "PLUGIN MANAGER", "Opening Plugin " + program);
    // Started without waiting, after the copying is over, so it finds the files in place.
    RunProgram(program, {}, FolderOf(program), false);
}

}  // namespace varkon::viewer
