#include "browser/open/study_opener.h"

#include <map>
#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTime>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <set>

#include "browser/filesystem/reimport.h"
#include "browser/forms/settings_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/forms/viewer_host.h"
#include "browser/open/store_filing.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "controls/widgets/imagelist.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/qt/close_heard.h"
#include "core/helpers/qt/dialogs.h"
#include "core/netclient/net_client.h"
#include "core/processlog/form/process_log_form.h"
#include "core/records/study_info_class.h"
#include "platform/text1252.h"
#include "viewer/viewer_form.h"

namespace varkon::browser {

namespace fs = std::filesystem;

namespace {

std::string NowText() { return QTime::currentTime().toString("hh:mm:ss").toStdString(); }

// The deepest folder that holds all the files (the folder, medium or mail they come from).
std::string CommonFolder(const std::vector<std::string>& files) {
    if (files.empty()) return {};
    fs::path common = fs::path(files.front()).parent_path();
    for (const std::string& file : files)
        while (!common.empty() && fs::path(file).parent_path().lexically_relative(common).string().rfind("..", 0) == 0)
            common = common.parent_path() == common ? fs::path() : common.parent_path();
    return common.string();
}

const char* KindWord(int kind) {
    switch (kind) {
        case core::kJobSend: return "SEND";
        case core::kJobMove: return "MOVE";
        case core::kJobRetrieve:
        case core::kJobMoveByUid: return "RETRIEVE";
        default: return "";
    }
}

}  // namespace

const char* const kJobStatusLines[] = {
    "%1: Send job to AET %2 finished successfully",
    "%1: Send job to AET %2 failed",
    "%1: Send job to AET %2 aborted. Not all tasks could be processed.",
    "%1: Move job from %2 to %3 finished successfully",
    "%1: Move job from %2 to %3 failed",
    "%1: Move job from %2 to %3 aborted. Not all tasks could be processed.",
    "%1: Retrieve from %2 finished successfully",
    "%1: Retrieve from %2 failed",
    "%1: Retrieve from %2 aborted. Not all tasks could be processed.",
    "Sending Files to %1 in progress",
    "Move Images from %1 to %2 in progress",
    "1 job was cut off when the program last ended (see the process log)",
    "%1 jobs were cut off when the program last ended (see the process log)",
    "Send to remote node failed!",
    "Send finished successfully",
    "Reading the names of studies filed by an earlier version in full: %1 of %2",
    "The names of %1 studies filed by an earlier version were read in full from their images",
};
const size_t kJobStatusLineCount = std::size(kJobStatusLines);

TJobReport BackgroundJobReport(int kind, const std::string& aet, const std::string& destination, bool success,
                               int total, int done, const std::string& time, const std::vector<std::string>& lines) {
    int first = -1;
    if (kind == core::kJobSend) first = 0;
    else if (kind == core::kJobMove) first = 3;
    else if (kind == core::kJobRetrieve || kind == core::kJobMoveByUid) first = 6;
    TJobReport r;
    if (first >= 0) {
        const size_t line = size_t(first + (done < total ? 2 : success ? 0 : 1));
        std::string text = line < lines.size() && !lines[line].empty() ? lines[line] : kJobStatusLines[line];
        const std::string args[] = {time, aet, destination};
        for (int i = 2; i >= 0; --i) {
            // "%" put in front, not added to a temporary: GCC 12 takes that for a copy of unbounded size.
            std::string mark = std::to_string(i + 1);
            mark.insert(0, 1, '%');
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + args[i].size())) text.replace(at, mark.size(), args[i]);
        }
        r.Status = text;
    }
    r.Row = {time, KindWord(kind), aet, std::to_string(total), std::to_string(done),
             total != done ? "Aborted" : success ? "Success" : "Errors"};
    return r;
}

TJobReport ForegroundJobReport(int kind, const std::string& aet, bool success, int resultCount, int responseCount,
                               const std::string& time) {
    TJobReport r;
    const char* word = kind == 6 ? "FIND" : kind == 0 ? "RETRIEVE" : kind == 2 ? "PRINT" : "";
    // A query's AE title is kept blank-padded to 16 characters; the history shows the title.
    std::string title = aet;
    while (!title.empty() && title.back() == ' ') title.pop_back();
    r.Row = {time, word, title, std::to_string(resultCount), std::to_string(responseCount), success ? "Success" : "Errors"};
    return r;
}

// The busy panel's gauge as a job sees it.
class TStudyOpener::Gauge : public core::TProgressGauge {
public:
    explicit Gauge(QProgressBar* bar) : bar_(bar) {}
    void SetMaximum(int maximum) override {
        if (!bar_) return;
        bar_->reset();
        bar_->setMaximum(std::max(maximum, 0));
        bar_->setValue(0);
    }
    void Step() override {
        if (bar_ && bar_->value() < bar_->maximum()) bar_->setValue(bar_->value() + 1);
    }

private:
    QProgressBar* bar_;
};

TStudyOpener::TStudyOpener(TStudyBrowserForm& form)
    : QObject(&form), f_(form), gauge_(std::make_unique<Gauge>(form.ProcessGauge)) {
    ShowViewerModal = [this] {
        viewer::TViewerForm* v = f_.ViewerForm;
        if (!v) return;
        v->setWindowModality(Qt::ApplicationModal);
        v->show();
        core::ForceForegroundWindow(v);
        QEventLoop loop;
        QObject::connect(qApp, &QApplication::lastWindowClosed, &loop, &QEventLoop::quit);
        while (v->isVisible()) loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
        v->setWindowModality(Qt::NonModal);
    };
}

TStudyOpener::~TStudyOpener() = default;

core::TarrStudyInfo& TStudyOpener::StudyList() {
    static core::TarrStudyInfo none{core::TStudyInfo{}};
    if (!f_.SearchController) return none;
    f_.SearchController->FinishFill();  // what works on the list works on all of it
    return f_.SearchController->StudyList;
}

int TStudyOpener::RetrieveMode() const {
    if (TLocaleSettingsForm* l = f_.LocaleSettingsForm) {
        if (l->JustRetrieve && l->JustRetrieve->isChecked()) return kJustRetrieve;
        if (l->RetrieveAndShow && l->RetrieveAndShow->isChecked()) return kRetrieveAndShow;
        if (l->RetrieveThenShow && l->RetrieveThenShow->isChecked()) return kRetrieveThenShow;
    }
    const int m = f_.Settings.ImageRetrieveType;
    return m == kRetrieveAndShow || m == kJustRetrieve ? m : kRetrieveThenShow;
}

void TStudyOpener::GetSelectedStudyIndexes() {
    SelectedStudyIndexes.clear();
    const auto& list = StudyList();
    for (size_t i = 0; i < list.size(); ++i)
        if (!core::IsEmptyRecord(list[i]) && core::StudyTakesPart(list[i])) SelectedStudyIndexes.push_back(std::to_string(i));
}

bool TStudyOpener::DropSecondCopies() {
    auto& list = StudyList();
    // The row kept: a local one where there is one (nothing to fetch), else the first.
    std::map<std::string, size_t> kept;
    for (const std::string& i : SelectedStudyIndexes) {
        const size_t at = std::stoul(i);
        const core::TStudyInfo& st = list[at];
        if (st.Selection != core::kSelectStudy || st.StudyInstanceUID.empty()) continue;
        auto [it, fresh] = kept.emplace(st.StudyInstanceUID, at);
        if (!fresh && st.Local && !list[it->second].Local) it->second = at;
    }
    bool dropped = false;
    for (const std::string& i : SelectedStudyIndexes) {
        const size_t at = std::stoul(i);
        core::TStudyInfo& st = list[at];
        if (st.Selection != core::kSelectStudy) continue;
        const auto it = kept.find(st.StudyInstanceUID);
        if (it != kept.end() && it->second != at) {
            st.Selection = core::kSelectNone;
            for (auto& se : st.Series) se.Selected = false;
            dropped = true;
        }
    }
    return dropped;
}

bool TStudyOpener::SelectionHasObjects(bool tell) {
    GetSelectedStudyIndexes();
    const auto& list = StudyList();
    for (const std::string& i : SelectedStudyIndexes) {
        const core::TStudyInfo& st = list[std::stoul(i)];
        if (st.Selection == core::kSelectStudy) return true;
        for (const auto& se : st.Series)
            if (se.Selected && !se.SeriesInstanceUID.empty()) return true;
    }
    if (tell) {
        const TStudySearchController* c = f_.SearchController;
        const bool translated = c && c->GridLines.size() > kNothingSelectedLine && !c->GridLines[kNothingSelectedLine].empty();
        core::ShowInformation(translated ? c->GridLines[kNothingSelectedLine] : std::string(kNothingSelected));
    }
    return false;
}

bool TStudyOpener::TellDamagedIndexes() {
    core::TpacsDatabaseClass* db = f_.BrowserDatabase();
    if (!db) return false;
    std::vector<std::string> studies;
    for (const std::string& i : SelectedStudyIndexes) studies.push_back(StudyList()[std::stoul(i)].StudyInstanceUID);
    const TStudySearchController* c = f_.SearchController;
    // About to open: the objects' files are read too, so that another patient's object put into
    // a series folder with its line is told before anything is shown.
    const std::string text = DamagedIndexText(0, db->DamagedSeriesIndexes(studies, true), c ? c->GridLines : std::vector<std::string>{});
    if (text.empty()) return false;
    f_.LogMessage("DATABASE MANAGER", text);
    if (f_.ShowMessage) f_.ShowMessage(text);
    ClearSelection();
    XPTreeUpdateCheckState();
    return true;
}

void TStudyOpener::showViewer(bool forceModal) {
    viewer::TViewerForm* v = f_.ViewerForm;
    if (!v) return;
    if (forceModal || f_.Settings.ViewerShowModal) {
        if (ShowViewerModal) ShowViewerModal();
        return;
    }
    if (v->isVisible()) {
        if (v->isMinimized()) v->showNormal();
        v->show();
        v->raise();
        v->FormShow();
    } else {
        v->show();
    }
    // The studies were asked for: the viewer comes in front of the browser and takes the keys,
    // also when it was open behind it already.
    core::ForceForegroundWindow(v);
}

void TStudyOpener::BitBtn1Click(TOpenSender sender) {
    TBrowserViewerHost* host = f_.ViewerHost();
    // 1
    SelectedStudyIndexes.clear();
    if (f_.ProcessGauge) f_.ProcessGauge->show();
    // Nothing to open is no job: no retrieve is started, no viewer shown. The mail entry says so
    // (the Viewer button says it before it comes here; opens from code stay quiet).
    if (!SelectionHasObjects(sender == TOpenSender::Email)) return;
    if (!host) return;
    if (DropSecondCopies()) GetSelectedStudyIndexes();
    // An index the viewer cannot read would open it black and without a word.
    if (sender == TOpenSender::BitBtn1 && !f_.LiteMode && f_.PControl && f_.PControl->currentIndex() == 1 &&
        TellDamagedIndexes())
        return;
    auto& tabs = host->ViewerTabs();
    // The mail form takes a copy of the list of its own: the viewer's tabs and list stay as they
    // are (a viewer on screen reads them at its next tick).
    const bool mail = sender == TOpenSender::Email;
    // 2
    if (!f_.AddToList && !mail) tabs = SelectedStudyIndexes;
    // 3
    core::TarrStudyInfo& list = StudyList();
    if (list.size() <= 1) return;
    // 4: a new shared array; a job still running on the former one keeps it.
    core::TstudyInfoClass info;
    if (mail) {
        // the mail form's own copy (TExchangeForms::RunSendMailForm)
    } else if (f_.AddToList) {
        core::TarrStudyInfo viewerList = host->ViewerStudies()->snapshot();
        core::EnsureOpenSlot(viewerList);
        size_t at = viewerList.size() - 1;  // the former spare entry
        viewerList.resize(viewerList.size() + SelectedStudyIndexes.size());
        for (const std::string& s : SelectedStudyIndexes) {
            viewerList[at] = core::CopyStudy(list[std::stoul(s)]);
            tabs.push_back(std::to_string(at));
            ++at;
        }
        viewerList.back() = core::TStudyInfo{};
        host->SetViewerStudies(std::make_shared<core::SharedStudies>(std::move(viewerList)));
    } else {
        core::TarrStudyInfo viewerList;
        info.SelectedOnly = false;
        info.CopyStudies(list, viewerList, false);
        host->SetViewerStudies(std::make_shared<core::SharedStudies>(std::move(viewerList)));
    }
    const int mode = RetrieveMode();
    const int tab = f_.PControl ? f_.PControl->currentIndex() : 1;
    // 5: studies of a folder, a medium or a received mail are registered before they show
    // (the viewer reads the index).
    if (tab == 2 || tab == 3 || f_.LiteMode) {
        if (f_.ProcessPanel) {
            f_.ProcessPanel->show();
            f_.ProcessPanel->raise();
            f_.ProcessPanel->repaint();
        }
        if (f_.LiteMode && f_.LocaleSettingsForm && f_.LocaleSettingsForm->CDAccessType2 &&
            f_.LocaleSettingsForm->CDAccessType2->isChecked() && f_.ProcessGauge)
            f_.ProcessGauge->hide();
        // Cut by the program's close: the windows are going, nothing more is shown or sent.
        if (f_.DatabaseFolder != "direct" && !RegisterSelectedFiles()) return;
        // A mail of listed files: filed (and so local, which the mail form does not fetch),
        // they go to the mail form (step 8), not the viewer.
        if (mail && !f_.LiteMode) {
            XPTreeUpdateLocalFlag();
            return RunMailAndClear();
        }
        if (mode == kJustRetrieve && !f_.LiteMode) return;
        showViewer(f_.LiteMode);
        ClearSelection();
        XPTreeUpdateLocalFlag();
        XPTreeUpdateCheckState();
        if (f_.ProcessGauge) f_.ProcessGauge->show();
        return;
    }
    // 6: a retrieve only when something is to be fetched; studies that are all local already
    // open at once (a job would only report a success it never had to work for).
    // On the local tab only a study whose retrieve was cut is fetched (the rest of it, from the
    // node it came from); one whose node is unknown opens as it is, and the person is told.
    bool fetch = false;
    std::string partial;
    for (const std::string& i : SelectedStudyIndexes) {
        const core::TStudyInfo& st = list[std::stoul(i)];
        if (tab == 1) {
            fetch |= !st.Local && !st.Source.empty();
            if (!st.Local && st.Source.empty()) partial += (partial.empty() ? "" : "; ") + st.PatientName;
        } else {
            fetch |= st.Selection == core::kSelectSeries || !st.Local || f_.Settings.AlwaysReload;
        }
    }
    if (!partial.empty() && sender == TOpenSender::BitBtn1 && f_.ShowMessage) {
        const TStudySearchController* c = f_.SearchController;
        std::string text = c && c->GridLines.size() > kPartialStudyLine && !c->GridLines[kPartialStudyLine].empty()
                               ? c->GridLines[kPartialStudyLine]
                               : std::string(kPartialStudy);
        if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, partial);
        f_.ShowMessage(platform::cp1252ToUtf8(text));
    }
    if ((tab == 0 || tab == 1) && sender == TOpenSender::BitBtn1 && fetch) {
        core::TdcmNetThrdPtr job = StartRetrieveJob(mode);
        if (job && (mode == kRetrieveThenShow || mode == kJustRetrieve)) {
            if (f_.ProcessPanel) {
                f_.ProcessPanel->show();
                f_.ProcessPanel->raise();
                f_.ProcessPanel->repaint();
            }
            WaitForJob(job->Key());
            // The store server files the last objects a moment after the move has been
            // answered: the viewer reads the index, so it opens once every fetched object is
            // filed (the wait gives up when nothing more is filed for a while).
            WaitForFetchedStudies(*job);
            host->SetCurrentOpenJob(nullptr);
            if (f_.ProcessPanel) {
                f_.ProcessPanel->hide();
                f_.ProcessPanel->repaint();
            }
        }
    }
    // 7
    if (sender == TOpenSender::BitBtn1) {
        XPTreeUpdateLocalFlag();
        if (mode != kJustRetrieve || tab == 1) showViewer(false);
        f_.LocalIndexLines.clear();
        f_.ReloadLocalIndex();
        ClearSelection();
        XPTreeUpdateCheckState();
        f_.AddToList = false;
        return;
    }
    // 8
    RunMailAndClear();
}

void TStudyOpener::RunMailAndClear() {
    const bool sent = RunMailForm && RunMailForm();
    std::error_code ec;
    if (!f_.ImageBoxFolder.empty()) fs::remove_all(fs::path(f_.ImageBoxFolder) / "Mail", ec);  // the mail form's folder
    // A cancelled mail changes nothing: the studies stay checked for the next try.
    if (sent) {
        ClearSelection();
        XPTreeUpdateCheckState();
    }
    if (f_.BitBtn3) f_.BitBtn3->setProperty("Tag", 0);
}

core::TdcmNetThrdPtr TStudyOpener::StartRetrieveJob(int mode) {
    TBrowserViewerHost* host = f_.ViewerHost();
    if (!host) return nullptr;
    core::SharedStudiesPtr studies = host->ViewerStudies();
    std::string source;
    studies->with([&](core::TarrStudyInfo& a) {
        for (const auto& s : a)
            if (!core::IsEmptyRecord(s) && core::StudyTakesPart(s)) {
                source = s.Source;
                break;
            }
        // Studies of the local list (no node) are not fetched again: only a cut one with its node is.
        if (f_.Settings.AlwaysReload)
            for (auto& s : a)
                if (!s.Source.empty()) s.Local = false;
    });
    // The studies this job fetches stay listed as unfinished until it ends successfully, so a
    // retrieve cut off by the end of the program, the server or the node is fetched again.
    std::vector<std::string> fetched;
    studies->with([&](core::TarrStudyInfo& a) {
        for (const auto& s : a)
            if (!core::IsEmptyRecord(s) && core::StudyTakesPart(s) && !s.Local) fetched.push_back(s.StudyInstanceUID);
    });
    const std::string database = f_.DatabaseFolder == "direct" ? std::string() : f_.DatabaseFolder;
    core::NoteRetrieveStarted(database, fetched, source);
    auto job = std::make_shared<core::TdcmNetThrdClass>();
    job->LogView = f_.ProcessLogForm;
    f_.GetDicomNodeHost(source, job->Host);
    f_.GetDicomNodePort(source, job->Port);
    f_.GetDicomNodeAETitle(source, job->CalledAET);
    job->CallingAET = f_.StoreAET;
    job->MoveDestinationAET = f_.StoreAET;
    job->NoSeriesQuery = f_.Settings.NoFindBeforeMove;
    job->Studies = studies;
    job->ImageFolder = f_.ImageBoxFolder;
    job->ProgressGauge = mode == kRetrieveAndShow ? nullptr : gauge_.get();
    job->JobKind = core::kJobRetrieve;
    job->LogNetwork = f_.Settings.LogDICOMCommunication;
    job->MoveBySeries = f_.Settings.DicomMoveOnSeriesLevel;
    job->Invoker = core::QtGuiInvoker();
    job->OnTerminate = [this, database, fetched](core::TdcmNetThrdClass& j) {
        if (j.Success && !j.Aborted) core::NoteRetrieveFinished(database, fetched);
        BtnTransDisabledExit(j);
    };
    // An earlier job is not stopped by this (only the job monitor's abort does); it is only
    // no longer the current one.
    host->SetCurrentOpenJob(job);
    if (f_.BtnTransDisabled) f_.BtnTransDisabled->show();
    core::StartJob(job);
    return job;
}

size_t TStudyOpener::WaitForFetchedStudies(const core::TdcmNetThrdClass& job) {
    if (f_.ImageBoxFolder.empty() || f_.ImageBoxFolder == "direct" || !job.Studies) return 0;
    std::set<std::string> fetched;
    job.Studies->with([&](core::TarrStudyInfo& a) {
        for (const auto& s : a)
            if (!core::IsEmptyRecord(s) && core::StudyTakesPart(s)) fetched.insert(s.StudyInstanceUID);
    });
    if (fetched.empty()) return 0;
    return WaitForStoreFiling(f_.ImageBoxFolder, fetched, FilingStall,
                              [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
}

bool TStudyOpener::WaitForJob(const std::string& key) {
    if (!core::JobList().Find(key)) return true;
    QEventLoop loop;
    waitLoop_ = &loop;
    waitKey_ = key;
    loop.exec();
    waitLoop_ = nullptr;
    waitKey_.clear();
    return true;
}

bool TStudyOpener::RegisterSelectedFiles() {
    if (f_.ProcessPanel) {
        f_.ProcessPanel->show();
        f_.ProcessPanel->repaint();
    }
    core::TextList files;
    core::TstudyInfoClass().GetSelectedFiles(StudyList(), files);
    files.erase(std::remove(files.begin(), files.end(), std::string()), files.end());  // open slots
    MediumFileList = files;
    if (f_.ProcessGauge) {
        f_.ProcessGauge->setMaximum(std::max<int>(int(files.size()) - 1, 0));
        f_.ProcessGauge->setValue(0);
    }
    const bool deleteAfter = DeleteAfterRegistration && DeleteAfterRegistration();
    static const std::string kMarker = "/compressed";
    // A medium list may mark compressed entries; the file itself has no marker.
    for (std::string& file : files)
        if (file.size() > kMarker.size() && file.compare(file.size() - kMarker.size(), kMarker.size(), kMarker) == 0)
            file.resize(file.size() - kMarker.size());
    bool cut = false;
    {
        // The import of a folder's, a medium's or a received mail's objects: a close or a kill that
        // cuts it names it at the next start with the objects filed, and its studies are not
        // listed as whole meanwhile. The close is heard between two runs of objects.
        const std::string count = std::to_string(files.size());
        core::TWorkRecord work("import", "of " + count + " objects from " + CommonFolder(files));
        for (const core::TStudyInfo& st : StudyList())
            if (!core::IsEmptyRecord(st) && core::StudyTakesPart(st)) work.Fills(st.StudyInstanceUID, st.PatientName);
        size_t filed = 0;
        work.Done("0 of " + count + " objects filed");
        // A run of files in one call: the index takes the lines of many files with one write.
        constexpr size_t kRun = 128;
        for (size_t from = 0; from < files.size(); from += kRun) {
            const std::vector<std::string> run(files.begin() + long(from),
                                               files.begin() + long(std::min(files.size(), from + kRun)));
            filed += ReimportModifiedFiles(run, [&](size_t i, bool registered) {
                if (f_.ProcessGauge) {
                    f_.ProcessGauge->setValue(std::min(f_.ProcessGauge->value() + 1, f_.ProcessGauge->maximum()));
                    f_.ProcessGauge->repaint();
                }
                // Only a file that reached the index may go: a failed registration keeps the only copy.
                if (deleteAfter && registered) {
                    std::error_code ec;
                    fs::remove(run[i], ec);
                }
            });
            work.Done(std::to_string(filed) + " of " + count + " objects filed");
            if (from + kRun >= files.size()) break;
            core::HearCloseBetweenSteps();
            if ((cut = work.Cut())) break;
        }
    }
    if (f_.ProcessPanel) {
        f_.ProcessPanel->hide();
        f_.ProcessPanel->repaint();
    }
    return !cut;
}

core::TpacsDatabaseClass* TStudyOpener::RegistrationDatabase(bool& keepCompressed) {
    core::TpacsDatabaseClass* db = f_.BrowserDatabase();
    if (!db) return nullptr;
    if (f_.PControl && f_.PControl->currentIndex() == 2) {
        db->AccessionPrefix = f_.Settings.AccessionNumberPrefix;
        db->PatientIDPrefix = f_.Settings.PatientIDPrefix;
        db->StudyIDPrefix = f_.Settings.StudyIDPrefix;
    }
    keepCompressed = !(DecompressOnRegistration ? DecompressOnRegistration() : true);
    return db;
}

bool TStudyOpener::ReimportModifiedFile(const std::string& fileName, const std::string&) {
    bool keepCompressed = false;
    core::TpacsDatabaseClass* db = RegistrationDatabase(keepCompressed);
    if (!db) {
        f_.LogMessage("DATABASE MANAGER", ReimportLogText(fileName, false));
        return false;
    }
    // The one registration routine the browser's parts share.
    return browser::ReimportModifiedFile(*db, fileName, keepCompressed,
                                         [this](const std::string& source, const std::string& text) {
                                             f_.LogMessage(source, text);
                                         });
}

size_t TStudyOpener::ReimportModifiedFiles(const std::vector<std::string>& files,
                                           const std::function<void(size_t index, bool registered)>& done) {
    bool keepCompressed = false;
    core::TpacsDatabaseClass* db = RegistrationDatabase(keepCompressed);
    if (!db) {
        for (size_t i = 0; i < files.size(); ++i) {
            f_.LogMessage("DATABASE MANAGER", ReimportLogText(files[i], false));
            if (done) done(i, false);
        }
        return 0;
    }
    return browser::ReimportModifiedFiles(*db, files, keepCompressed,
                                          [this](const std::string& source, const std::string& text) {
                                              f_.LogMessage(source, text);
                                          },
                                          done);
}

void TStudyOpener::BtnTransDisabledExit(core::TdcmNetThrdClass& job) {
    const std::string now = NowText();
    TBrowserViewerHost* host = f_.ViewerHost();
    const int kind = job.JobKind;
    if ((kind == core::kJobRetrieve || kind == core::kJobMoveByUid) && host && host->CurrentOpenJob().get() == &job)
        host->SetCurrentOpenJob(nullptr);
    core::JobList().Remove(job.Key());
    std::vector<std::string> lines;
    for (int i = 0; i < 9; ++i) lines.push_back(f_.StatusLineText(i));
    const TJobReport r = BackgroundJobReport(kind, job.CalledAET, job.MoveDestinationAET, job.Success, job.Total,
                                             job.Done, now, lines);
    if (f_.StatusText && !r.Status.empty() &&
        (kind == core::kJobSend || kind == core::kJobMove || kind == core::kJobRetrieve || kind == core::kJobMoveByUid))
        f_.StatusText->setText(QString::fromLatin1(r.Status.c_str()));
    if (core::JobList().Count() == 0 && f_.BtnTransDisabled) f_.BtnTransDisabled->hide();
    if (f_.ProcessLogForm) f_.ProcessLogForm->AddJobHistory(r.Row[1], r.Row[2], r.Row[0], job.Done, job.Total, r.Row[5]);
    if (waitLoop_ && waitKey_ == job.Key()) waitLoop_->quit();
}

void TStudyOpener::BtnTransDisabledExit(core::TdcmNetClass& c) {
    const TJobReport r =
        ForegroundJobReport(c.JobKind, c.CalledAET, c.Success, c.ResultCount, c.ResponseCount, NowText());
    if (f_.ProcessLogForm) f_.ProcessLogForm->AddJobHistory(r.Row[1], r.Row[2], r.Row[0], c.ResponseCount, c.ResultCount, r.Row[5]);
}

namespace {
void SetTool(QPushButton* b, TStudyBrowserForm& f, int glyph, int tag) {
    if (!b) return;
    if (f.LargeIcons && glyph < f.LargeIcons->Count()) b->setIcon(QIcon(QPixmap::fromImage(f.LargeIcons->GetBitmap(glyph))));
    b->setProperty("Tag", tag);
    b->setEnabled(tag == 0);
}
}  // namespace

void TStudyOpener::DisableButtons() {
    SetTool(f_.BitBtn10, f_, 2, 1);
    SetTool(f_.BitBtn2, f_, 5, 1);
    SetTool(f_.BitBtn3, f_, 7, 1);
    SetTool(f_.BitBtn4, f_, 6, 1);
    if (f_.BtnTransDisabled) f_.BtnTransDisabled->hide();
}

void TStudyOpener::EnableButtons() {
    SetTool(f_.BitBtn10, f_, 3, 0);
    SetTool(f_.BitBtn2, f_, 10, 0);
    SetTool(f_.BitBtn3, f_, 8, 0);
    SetTool(f_.BitBtn4, f_, 9, 0);
    if (f_.BtnTransDisabled) f_.BtnTransDisabled->hide();
}

void TStudyOpener::UpdateViewerButton() {
    if (!f_.BitBtn1) return;
    const int tab = f_.PControl ? f_.PControl->currentIndex() : 1;
    // The button's own caption (the translated one) is kept while it reads "Retrieve"/"Load In".
    const QVariant own = f_.BitBtn1->property("OwnCaption");
    int glyph = 1;
    QString caption = own.isValid() ? own.toString() : f_.BitBtn1->text();
    if (RetrieveMode() == kJustRetrieve && (tab == 0 || tab == 2)) {
        if (!own.isValid()) f_.BitBtn1->setProperty("OwnCaption", f_.BitBtn1->text());
        glyph = 0;
        // In the installation's language: the mode captions' lines 0 (network) and 1 (files).
        const QString line = f_.ModeCaptions ? f_.ModeCaptions->toPlainText().section('\n', tab == 0 ? 0 : 1, tab == 0 ? 0 : 1)
                                             : QString();
        caption = !line.isEmpty() ? line : tab == 0 ? QStringLiteral("Retrieve") : QStringLiteral("Load In");
    } else {
        f_.BitBtn1->setProperty("OwnCaption", QVariant());
    }
    if (f_.Label7) f_.Label7->setText(caption);
    f_.BitBtn1->setText(caption);
    if (f_.LargeIcons && glyph < f_.LargeIcons->Count())
        f_.BitBtn1->setIcon(QIcon(QPixmap::fromImage(f_.LargeIcons->GetBitmap(glyph))));
}

void TStudyOpener::WatchRetrieveMode() {
    TLocaleSettingsForm* l = f_.LocaleSettingsForm;
    if (!l || watchedModes_ == l) return;
    watchedModes_ = l;
    for (QRadioButton* r : {l->RetrieveThenShow, l->RetrieveAndShow, l->JustRetrieve})
        if (r) connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on) UpdateViewerButton();
        });
    UpdateViewerButton();
}

void TStudyOpener::XPTreeUpdateLocalFlag() {
    core::TpacsDatabaseClass* db = f_.BrowserDatabase();
    if (!db) return;
    std::vector<std::string> uids;
    try {
        if (!f_.DatabaseFolder.empty() && f_.DatabaseFolder != "direct") db->OpenDatabaseFiles(f_.DatabaseFolder);
        db->GetAllSUIDSInDB(uids);
    } catch (...) {
        return;
    }
    std::sort(uids.begin(), uids.end());
    for (auto& s : StudyList())
        if (!s.StudyInstanceUID.empty() && std::binary_search(uids.begin(), uids.end(), s.StudyInstanceUID)) s.Local = true;
    // A retrieve cut off again leaves the study partial: it stays unmarked.
    core::UnmarkPartialStudies(*db, StudyList());
    if (f_.SearchController) f_.SearchController->Model->UpdateCheckState();
}

void TStudyOpener::XPTreeUpdateCheckState() {
    if (f_.SearchController) f_.SearchController->Model->UpdateCheckState();
}

void TStudyOpener::ClearSelection() { core::TstudyInfoClass().ClearSelection(StudyList()); }

void AttachStudyOpener(TStudyBrowserForm& f) {
    if (f.ProcessPanel && !f.StaticText1) {
        f.StaticText1 = new QLabel("Loading...", f.ProcessPanel);
        f.StaticText1->setObjectName("StaticText1");
        QFont big = f.StaticText1->font();
        big.setPointSize(14);
        big.setBold(true);
        f.StaticText1->setFont(big);
        f.StaticText1->setAlignment(Qt::AlignCenter);
        if (auto* box = qobject_cast<QVBoxLayout*>(f.ProcessPanel->layout())) box->insertWidget(0, f.StaticText1);
        f.ProcessPanel->setFixedSize(300, 90);
    }
    auto* o = new TStudyOpener(f);
    f.Opener = o;
    f.OpenSelectedStudies = [o] { o->BitBtn1Click(TOpenSender::BitBtn1); };
    f.JobFinished = [o](core::TdcmNetThrdClass& j) { o->BtnTransDisabledExit(j); };
    if (f.BitBtn1) {
        f.BitBtn1->setEnabled(true);
        QObject::connect(f.BitBtn1, &QPushButton::clicked, o, [o] {
            if (o->SelectionHasObjects(true)) o->BitBtn1Click(TOpenSender::BitBtn1);
        });
    }
    if (f.SearchController)
        f.SearchController->SearchFinished = [o](core::TdcmNetClass& c) { o->BtnTransDisabledExit(c); };
    if (f.PControl)
        QObject::connect(f.PControl, &QTabWidget::currentChanged, o, [o](int tab) {
            if (tab == 2) o->DisableButtons();
            else if (tab == 0 || tab == 1) o->EnableButtons();
            o->UpdateViewerButton();
        });
    o->WatchRetrieveMode();
    const int tab = f.PControl ? f.PControl->currentIndex() : 1;
    if (tab == 2) o->DisableButtons();
    else o->EnableButtons();
    o->UpdateViewerButton();
}

}  // namespace varkon::browser
