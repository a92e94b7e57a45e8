/*
 * Builds the post-processing button with its program menu and, on a click, hands the selected
 * studies to the chosen program. The button's glyph index holds the choice: the menu sets it and
 * the click handler reads it. On the first tab the click fetches the selection over the network,
 * and for the nuclear medicine entry waits until the store server has filed it. That entry then
 * looks up the local files, copies them into the program's data folder and starts the program. All
 * steps read the selection marks in the search controller's StudyList, so these are cleared last.
 */
#include "browser/forms/post_processing.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeView>

#include <filesystem>
#include <memory>
#include <set>

#include "browser/forms/study_browser_form.h"
#include "browser/forms/viewer_host.h"
#include "browser/open/store_filing.h"
#include "browser/open/study_opener.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "controls/widgets/imagelist.h"
#include "controls/widgets/toolbutton.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "core/plugins/plugin_finders.h"
#include "core/processlog/form/process_log_form.h"
#include "core/processlog/log_text.h"
#include "core/records/study_info_class.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::browser {

namespace {

const char* const kSource = "PLUGIN MANAGER";
// How long the store server may file nothing of a fetch before the hand-off gives up.
constexpr std::chrono::seconds kFilingStall{30};

// One menu entry. The image number does two jobs: it picks the picture from PostProcImgList and,
// stored as the action's data, becomes the button's glyph index, which decides what a click does.
struct Entry {
    const char* name;
    const char* caption;
    int image;
};
const Entry kEntries[] = {
    {"Olvet3DMPRVRTMIPSDD1", "Olvet-3D (MPR/VRT/MIP/SDD) ", kPostProc3D},
    {"LAGeneratorSurfaceimagerendering1", "TLA Generator (Surface image rendering)", kPostProcTlaGenerator},
    {"LAViewertladcmfileviewer1", "TLA Viewer (.tla /.dcm file viewer)", kPostProcTlaViewer},
    {"OrthoViewprothesisplanning1", "OrthoView (orthopaedic planning)", kPostProcOrthoView},
    {"OlvetNuc1", "Olvet-Nuc (analysis and reconstruction)", kPostProcNuc},
};

// The size of 48 by 48 matches the image list built in BuildPostProcButton; change both together.
QImage ProgramGlyph(const QColor& c, const QString& text) {
    QImage img(48, 48, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 44, 44, 6, 6);
    p.setPen(Qt::white);
    p.setFont(QFont("DejaVu Sans", 11, QFont::Bold));
    p.drawText(QRect(0, 0, 48, 48), Qt::AlignCenter, text);
    return img;
}

// The process panel's bar as a job's progress display.
class BarGauge : public core::TProgressGauge {
public:
    explicit BarGauge(QProgressBar* bar) : bar_(bar) {}
    // The value goes back to 0 with each new maximum, so a job that announces a second count
    // starts its bar afresh. With a maximum of 0 Qt shows a busy bar instead of a percentage.
    void SetMaximum(int maximum) override {
        bar_->setMaximum(maximum);
        bar_->setValue(0);
    }
    void Step() override { bar_->setValue(bar_->value() + 1); }

private:
    // Not owned; the bar belongs to the window and has to outlive the gauge.
    QProgressBar* bar_;
};

void Log(TStudyBrowserForm& f, const std::string& msg) { f.LogMessage(kSource, msg); }

// Returns positions in the list, not copies, so they hold only while the list keeps its order and
// length. Writing i + 1 < size keeps an empty list from wrapping below zero; a list of 3 records
// has 0 and 1 examined.
std::vector<size_t> SelectedStudies(const core::TarrStudyInfo& list) {
    std::vector<size_t> out;
    // The last entry is the list's spare.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i].Selection != core::kSelectNone) out.push_back(i);
    return out;
}

// The network fetch of the selection, waited for with the window served.
void FetchSelection(TStudyBrowserForm& f, core::TarrStudyInfo& list, const std::vector<size_t>& selected) {
    auto job = std::make_shared<core::TdcmNetThrdClass>();
    // The selection must not be empty, as front() is read unchecked. The first selected study
    // alone names the node, and its host, port and AE title serve the whole job.
    const std::string node = list[selected.front()].Source;
    f.GetDicomNodeHost(node, job->Host);
    f.GetDicomNodePort(node, job->Port);
    f.GetDicomNodeAETitle(node, job->CalledAET);
    // In a DICOM move the node sends the objects to the destination title, here the workstation's
    // own store title. They therefore arrive through the store server and not through this job,
    // which is why the end of the job does not yet mean that they are filed.
    job->CallingAET = f.StoreAET;
    job->MoveDestinationAET = f.StoreAET;
    job->JobKind = core::kJobRetrieve;
    job->MoveBySeries = true;
    job->NoSeriesQuery = false;
    job->ImageFolder = f.ImageBoxFolder;
    job->LogNetwork = f.Settings.LogDICOMCommunication;
    job->Studies = std::make_shared<core::SharedStudies>(list);
    // The job gets a bare pointer to this local object, so the waits below must last until the job
    // has left the job list.
    BarGauge gauge(f.ProcessGauge);
    job->ProgressGauge = &gauge;
    job->LogView = f.ProcessLogForm;
    job->Invoker = core::QtGuiInvoker();
    // The browser's one completion handler (status line, job history), as for its other jobs.
    job->OnTerminate = [&f](core::TdcmNetThrdClass& j) {
        if (f.JobFinished) f.JobFinished(j);
    };
    // Taken before the local reference is dropped, since the waits below find the job by its key
    // alone.
    const std::string key = job->Key();
    f.ProcessPanel->show();
    f.ProcessPanel->raise();
    try {
        core::StartJob(job);
        job.reset();
        // The opener's wait comes first; the loop after it covers a window without an opener and
        // ends once the key is gone from the job list. Events are processed on each turn, so the
        // window keeps repainting meanwhile.
        if (f.Opener) f.Opener->WaitForJob(key);
        while (core::JobList().Find(key)) QApplication::processEvents(QEventLoop::AllEvents, 20);
    } catch (const std::exception& e) {
        // The exception ends here and is logged only from log level 2 upwards. The caller gets no
        // result and goes on as after a finished fetch.
        f.ProcessPanel->hide();
        if (core::LogLevel >= 2) {
            f.LogDebug(kSource, "A crash occurred while retrieving from archive.");
            f.LogDebug(kSource, std::string("Class name: exception message: ") + e.what());
        }
        return;
    }
    f.ProcessPanel->hide();
}

// The files of the selection in the local store, in study, series and file order.
std::vector<std::string> SelectionFiles(TStudyBrowserForm& f, const core::TarrStudyInfo& list,
                                        const std::vector<size_t>& selected) {
    // Without a database the result is empty, and the caller then copies and starts nothing.
    std::vector<std::string> files;
    core::TpacsDatabaseClass* db = f.BrowserDatabase();
    if (!db) return files;
    // The paths are later opened as they stand by the copy, so full paths are requested before the
    // first lookup.
    db->SetImageRoot(f.ImageBoxFolder);
    db->FullPaths = true;
    for (size_t i : selected) {
        const core::TStudyInfo& st = list[i];
        // A study the index does not know is passed over; the others are still collected.
        if (!db->SetStudyInstanceUID(st.StudyInstanceUID)) continue;
        if (st.Selection == core::kSelectStudy) {
            db->GetStudyImageFiles();
            files.insert(files.end(), db->StudyFiles.begin(), db->StudyFiles.end());
        } else if (st.Selection == core::kSelectSeries) {
            // Only the ticked series contribute, each looked up within the study set above.
            for (const auto& se : st.Series)
                if (se.Selected && db->SetSeriesInstanceUID(se.SeriesInstanceUID))
                    files.insert(files.end(), db->SeriesFiles.begin(), db->SeriesFiles.end());
        }
    }
    return files;
}

// True when every fetched object of the selection is filed; otherwise the user is told and
// nothing is handed on. The wait ends when the number of objects still to be filed has not
// fallen for a while (a stopped or failing server).
bool WaitUntilFetchFiled(TStudyBrowserForm& f, const core::TarrStudyInfo& list, const std::vector<size_t>& selected) {
    // A set, so a study listed twice is waited for once.
    std::set<std::string> studies;
    for (size_t i : selected) studies.insert(list[i].StudyInstanceUID);
    // With no image box folder, or the word "direct" in its place, there is no folder to watch and
    // the fetch counts as filed.
    if (f.ImageBoxFolder.empty() || f.ImageBoxFolder == "direct") return true;
    f.ProcessPanel->show();
    const size_t left = WaitForStoreFiling(f.ImageBoxFolder, studies, kFilingStall,
                                           [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
    f.ProcessPanel->hide();
    if (left == 0) return true;
    // The process log in English, for support; the person reads the installed language.
    Log(f, "The store server has not filed " + std::to_string(left) +
               " of the fetched objects in time; nothing was handed to the program.");
    // A missing line gives an empty text, and then no message box appears; the log line above is
    // written in either case.
    std::string text = f.StudyGrid ? platform::utf8ToCp1252(f.StudyGrid->toPlainText().split('\n').value(int(kNotFiledLine)).toStdString())
                                   : std::string();
    // With 3 objects left, the first "%d" in the text becomes "3". A text without the mark is
    // shown unchanged.
    if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(left));
    if (f.ShowMessage && !text.empty()) f.ShowMessage(text);
    return false;
}

}  // namespace

// Pairs each source file with its target. The folder is joined by plain concatenation, so it must
// end in a separator: "/a/x.dcm" with "/nuc/" gives "/nuc/x.dcm".
std::vector<std::pair<std::string, std::string>> NucCopyPlan(const std::vector<std::string>& entries,
                                                             const std::string& dataFolder) {
    std::vector<std::pair<std::string, std::string>> plan;
    for (const auto& e : entries) {
        const size_t frm = e.find("#FRM");
        if (frm == std::string::npos) {
            plan.emplace_back(e, dataFolder + fs::path(e).filename().string());
            continue;
        }
        // A "#FRM" suffix numbers one frame of a file. Fewer than 9 digits keeps the number within
        // an int; an empty or non-numeric suffix drops the entry.
        const std::string digits = e.substr(frm + 4);
        int frame = 0;
        bool ok = !digits.empty() && digits.size() < 9;
        for (char c : digits) {
            if (c < '0' || c > '9') ok = false;
            else frame = frame * 10 + (c - '0');
        }
        // The file is copied whole, so only frame 1 stands for it: "x.dcm#FRM1" yields one copy of
        // x.dcm, while "x.dcm#FRM2" yields none.
        if (!ok || frame != 1) continue;
        const std::string file = e.substr(0, frm);
        plan.emplace_back(file, dataFolder + fs::path(file).filename().string());
    }
    return plan;
}

void BuildPostProcButton(TStudyBrowserForm& f, QWidget* parent) {
    f.PostProcImgList = new controls::TImageList(48, 48, &f);
    f.PostProcImgList->setObjectName("PostProcImgList");
    // The order of these calls fixes the picture numbers that the menu entries refer to; a new
    // picture belongs at the end.
    f.PostProcImgList->Add(ProgramGlyph(QColor(40, 90, 170), "3D"));
    f.PostProcImgList->Add(ProgramGlyph(QColor(150, 60, 140), "TG"));
    f.PostProcImgList->Add(ProgramGlyph(QColor(110, 60, 160), "TV"));
    f.PostProcImgList->Add(ProgramGlyph(QColor(30, 130, 110), "OV"));
    f.PostProcImgList->Add(ProgramGlyph(QColor(190, 110, 20), "NM"));
    f.PostProcBtn = new controls::TOlvetToolButton(parent);
    f.PostProcBtn->setObjectName("PostProcBtn");
    f.PostProcBtn->setProperty("Tag", 0);
    f.PostProcBtn->setGlyphs(f.PostProcImgList);
    f.PostProcBtn->setFixedSize(57, 57);
    f.PostProcPopup = new QMenu(&f);
    f.PostProcPopup->setObjectName("PostProcPopup");
    for (const Entry& e : kEntries) {
        QAction* a = f.PostProcPopup->addAction(QIcon(QPixmap::fromImage(f.PostProcImgList->GetBitmap(e.image))),
                                                QString::fromLatin1(e.caption));
        a->setObjectName(e.name);
        a->setData(e.image);
        // The window is the connection's context, so the handler goes with it. Exceptions are
        // stopped inside, because they must not pass through Qt's signal delivery.
        QObject::connect(a, &QAction::triggered, &f, [&f, a] {
            try {
                PostProcPopupClick(f, a);
            } catch (...) {
            }
        });
    }
    f.PostProcBtn->OnClick = [&f](controls::TOlvetToolButton*) {
        try {
            PostProcBtnClick(f);
        } catch (...) {
        }
    };
    f.PostProcBtn->PopupEdgeClick = [&f](controls::TOlvetToolButton*) {
        try {
            PostProcBtnPopupEdgeClick(f);
        } catch (...) {
        }
    };
    // Starts hidden; nothing in the click handlers shows it.
    f.PostProcBtn->hide();
}

// popup() returns at once, and the choice arrives later through the action's signal.
void PostProcBtnPopupEdgeClick(TStudyBrowserForm& f) { f.PostProcPopup->popup(QCursor::pos()); }

// The glyph stays as chosen, so a later plain click on the button repeats the same program.
void PostProcPopupClick(TStudyBrowserForm& f, QAction* entry) {
    f.PostProcBtn->setGlyphIndex(entry->data().toInt());
    PostProcBtnClick(f);
}

void PostProcBtnClick(TStudyBrowserForm& f) {
    // A Tag of 1 switches the button off; it is built with 0.
    if (f.PostProcBtn->property("Tag").toInt() == 1) return;
    if (!f.SearchController) return;
    core::TarrStudyInfo& list = f.SearchController->StudyList;
    const std::vector<size_t> selected = SelectedStudies(list);
    // Stays true on the other tabs, where nothing is fetched and so nothing has to be waited for.
    bool filed = true;
    if (f.PControl->currentIndex() == 0) {
        if (f.Opener) f.Opener->SelectedStudyIndexes.clear();
        f.ProcessGauge->setValue(0);
        f.ProcessGauge->show();
        // On the first tab an empty selection ends the click here; on the others it runs on to the
        // clearing at the end.
        if (selected.empty()) {
            if (core::LogLevel >= 2) Log(f, "Nothing selected.");
            return;
        }
        FetchSelection(f, list, selected);
        // The job has ended, but the store server may still be filing its last objects: the
        // copy below takes what the index lists, so it waits for them first.
        if (f.PostProcBtn->GlyphIndex() == kPostProcNuc) filed = WaitUntilFetchFiled(f, list, selected);
    }
    // Only this entry copies files and starts a program. With any other glyph the click does the
    // fetch, if on the first tab, and then clears the selection.
    if (f.PostProcBtn->GlyphIndex() == kPostProcNuc && !selected.empty() && filed) {
        const std::vector<std::string> files = SelectionFiles(f, list, selected);
        std::string dataFolder;
        FindNucDataFolder(f.Settings.OlvetNucPath, dataFolder);
        std::error_code ec;
        // The error_code form reports an unreadable folder as false instead of throwing, which
        // would skip the clearing below.
        if (!files.empty() && !dataFolder.empty() && fs::is_directory(dataFolder, ec)) {
            for (const auto& [from, to] : NucCopyPlan(files, dataFolder)) {
                std::error_code e2;
                // A failed copy does not stop the rest or the program start; it shows only in the
                // log, above level 2.
                const bool ok = platform::CopyWhole(from, to) == 0;
                if (core::LogLevel > 2)
                    Log(f, "Copy file" + from + " to " + to + (ok ? " successful." : " failed."));
            }
            std::string program;
            FindNucProgram(f.Settings.OlvetNucExe, program);
            if (core::LogLevel > 2) Log(f, "Opening Plugin " + program);
            // A missing program starts nothing, as an empty name does not open.
            if (!program.empty()) platform::spawnDetached({program}, {}, {}, fs::path(program).parent_path().string());
        }
    }
    // Reached even when the hand-off was given up, so the ticks are gone afterwards and a new try
    // needs a new selection.
    if (f.Opener) {
        f.Opener->ClearSelection();
        f.Opener->XPTreeUpdateLocalFlag();
        f.Opener->XPTreeUpdateCheckState();
    } else {
        core::TstudyInfoClass().ClearSelection(list);
        if (f.SearchController->Model) f.SearchController->Model->UpdateCheckState();
    }
}

}  // namespace varkon::browser
