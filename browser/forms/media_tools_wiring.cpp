// Binds the media import, the worklist browser, the tag editor and the database regenerator to
// the main window: the file-system tab opens the folder dialog, the Modify button the tag
// editor; the forms use the window's index, settings, log and store server.
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <exception>

#include "browser/filesystem/import_dialogs.h"
#include "browser/filesystem/reimport.h"
#include "browser/forms/study_browser_form.h"
#include "browser/open/study_opener.h"
#include "browser/search/study_search.h"
#include "browser/transfer/study_actions.h"
#include "browser/regenerate/db_regenerator.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "browser/tag_editor/modify_form.h"
#include "browser/worklist/worklist_browser.h"
#include "controls/widgets/imagelist.h"
#include "core/header/header_class.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/qt/close_heard.h"
#include "core/localdb/pacs_database.h"
#include "dorrit/common/zelk_config.h"
#include "core/netjobs/net_job.h"
#include "core/processlog/form/process_log_form.h"
#include "dicom/uid.h"
#include "platform/text1252.h"

namespace varkon::browser {
namespace {

std::vector<std::string> MemoLines(QPlainTextEdit* memo) {
    std::vector<std::string> v;
    if (!memo) return v;
    for (const QString& l : memo->toPlainText().split('\n')) v.push_back(platform::utf8ToCp1252(l.toStdString()));
    return v;
}

std::string MemoLine(QPlainTextEdit* memo, size_t line, const std::string& fallback) {
    const auto lines = MemoLines(memo);
    return line < lines.size() && !lines[line].empty() ? lines[line] : fallback;
}

void Inform(const std::string& text) { core::ShowInformation(text); }

// Whether something takes connections on 127.0.0.1 at the port (a text, as the settings hold it).
bool LocalPortAccepts(const std::string& port) {
    int number = 0;
    for (char c : port) {
        if (c < '0' || c > '9' || number > 65535) return false;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(number));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The browser's one registration routine (the opener's, with the ID prefixes of the file-system
// tab); the plain one when the window has no opener.
bool Register(TStudyBrowserForm& f, const std::string& file) {
    if (f.Opener) return f.Opener->ReimportModifiedFile(file);
    core::TpacsDatabaseClass* db = f.BrowserDatabase();
    if (!db) return false;
    const bool keepCompressed = f.ImportSelectDirDialog && f.ImportSelectDirDialog->CheckBox2->isChecked();
    return ReimportModifiedFile(*db, file, keepCompressed,
                                [&f](const std::string& source, const std::string& text) { f.LogMessage(source, text); });
}

}  // namespace

QWidget* MakeImportSelectDirDialog(TStudyBrowserForm& f) {
    auto* d = new TImportSelectDirDialog(&f);
    f.ImportSelectDirDialog = d;
    d->OwnHeader = std::make_unique<core::THeaderClass>();
    d->Import.Header = d->OwnHeader.get();
    d->Import.ProgramFolder = f.ProgramFolder;
    d->Import.Inform = Inform;
    d->LiteMode = f.LiteMode;
    d->LastImportPath = f.Settings.Last_Import_Path;
    d->ReloadLocalIndex = [&f] {
        f.LocalIndexLines.clear();
        f.ReloadLocalIndex();
        return f.LocalIndexLines;
    };
    auto controller = [&f] { return f.SearchController; };
    d->ClearStudyList = [controller] {
        if (TStudySearchController* c = controller()) {
            c->Model->BeginListChange();
            c->StudyList.assign(1, core::TStudyInfo{});
            c->Model->EndListChange();
        }
    };
    d->ShowStudies = [controller, d, &f](const core::TarrStudyInfo& studies) {
        if (TStudySearchController* c = controller()) {
            c->Model->BeginListChange();
            c->StudyList = studies;
            c->Model->EndListChange();
            // Files that hold no readable object are counted under the list and named in the
            // process log, where a person can look them up.
            for (const std::string& file : d->Import.UnreadFiles)
                f.LogMessage("Filesystem", UnreadFileLine(file, c->GridLines));
            c->SetUnreadFiles(d->Import.UnreadFiles.size());
        }
    };
    d->ShowProcessPanel = [&f](bool shown) {
        if (!f.ProcessPanel) return;
        f.ProcessPanel->setVisible(shown);
        if (shown) f.ProcessPanel->raise();
        QApplication::processEvents();
    };
    d->SetGauge = [&f](int position, int maximum) {
        if (!f.ProcessGauge) return;
        f.ProcessGauge->setMaximum(std::max(maximum, 0));
        f.ProcessGauge->setValue(std::min(position, std::max(maximum, 0)));
        // The program's close is heard while a large folder is listed; the person's clicks wait.
        if (position % 50 == 0) core::HearCloseBetweenSteps();
    };
    d->Import.Cut = [] { return core::WorkCutByClose(); };
    d->Closed = [&f, d](bool listEmpty) {
        f.Settings.Last_Import_Path = d->LastImportPath;
        if (listEmpty && f.CheckListBox2 && f.CheckListBox2->count() > 0) f.CheckListBox2->setCurrentRow(0);
    };
    d->Import.MaxStudies = f.Settings.BrowserMaxStudies;
    d->Import.NoDicomDirSortSetting = f.Settings.LiteViewerNoDICOMDIRSort;
    // The file-system tab lists a folder or a medium.
    QObject::connect(f.PControl, &QTabWidget::currentChanged, d, [&f, d](int) {
        if (f.PControl->currentWidget() != f.FSTab || f.LiteMode) return;
        QTimer::singleShot(0, d, [&f, d] {
            d->Import.MaxStudies = f.Settings.BrowserMaxStudies;
            d->Import.NoDicomDirSortSetting = f.Settings.LiteViewerNoDICOMDIRSort;
            d->exec();
        });
    });
    // The accept from elsewhere: the disc viewer's start lists its disc.
    f.ImportMedium = [&f, d](QObject* sender) {
        d->Import.MaxStudies = f.Settings.BrowserMaxStudies;
        d->Import.NoDicomDirSortSetting = f.Settings.LiteViewerNoDICOMDIRSort;
        d->Button1Click(sender == &f && f.LiteMode ? TMediumSource::Disc : TMediumSource::Folder);
    };
    // The opening of listed studies registers with the dialog's choices.
    if (f.Opener) {
        f.Opener->DecompressOnRegistration = [d] { return !d->CheckBox2->isChecked(); };
        f.Opener->DeleteAfterRegistration = [d] {
            return d->EnterPwdDialog->CheckBox1->isChecked() && d->EnterPwdDialog->Tag == 1;
        };
    }
    return d;
}

QWidget* MakeWorklistBrowserForm(TStudyBrowserForm& f) {
    auto* w = new TWorklistBrowserForm(&f);
    f.WorklistBrowserForm = w;
    w->Server = [&f] {
        TWorklistServer s;
        s.Host = f.Settings.WorklistServerIP;
        s.Port = f.Settings.WorklistServerPort;
        s.CalledAET = f.Settings.WorklistServerAET;
        s.CallingAET = f.StoreAET;
        s.StationName = f.Settings.WorklistStationName;
        return s;
    };
    w->StudyTableHeaders = [&f] { return MemoLines(f.StudyTableHeaders); };
    w->WaitForNode = [&f](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
        return WaitForNodeAnswer(f, answered, awaited);
    };
    w->NotAnswering = [&f](const std::string& node) { return QString::fromStdString(NodeNotAnsweringText(f, node)); };
    // The finished query gets its "FIND" row in the job history, as a search does.
    w->SearchFinished = [&f](core::TdcmNetClass& client) {
        if (f.SearchController && f.SearchController->SearchFinished) f.SearchController->SearchFinished(client);
    };
    w->SmallImage = [&f](int i) {
        if (!f.SmallImages || i < 0 || i >= f.SmallImages->Count()) return QIcon();
        return QIcon(QPixmap::fromImage(f.SmallImages->GetBitmap(i)));
    };
    return w;
}

QWidget* MakeModifyDcmForm(TStudyBrowserForm& f) {
    auto* m = new TModifyDcmForm(&f);
    f.ModifyDcmForm = m;
    m->WorkFolder = f.ProgramFolder + "Mod/";
    const std::string local = f.ProgramFolder + "dcmodify";
    m->DcmodifyProgram = ::access(local.c_str(), X_OK) == 0 ? local : "dcmodify";
    m->NewStudyUid = [&f] { return dicom::MakeUID(1, f.UIDSeed); };
    m->Register = [&f](const std::string& file) { return Register(f, file); };
    m->StagingFolder = [&f] { return f.ImageBoxFolder; };
    m->Log = [&f](const std::string& source, const std::string& text) { f.LogMessage(source, text); };
    m->Inform = Inform;
    m->PickFromWorklist = [&f] {
        if (!f.WorklistBrowserForm) return core::TStudyInfo{};
        f.WorklistBrowserForm->exec();
        return f.WorklistBrowserForm->WorklistSelection;
    };
    // The worklist tab's field boxes, CheckBox1 first ("1" checked).
    m->WorklistTakeOver = [&f] {
        const std::string& b = f.Settings.WorklistFields;
        auto on = [&b](size_t box) { return box <= b.size() && b[box - 1] == '1'; };
        TWorklistTakeOver t;
        t.PatientName = on(1);
        t.BirthDate = on(2);
        t.Sex = on(3);
        t.PatientID = on(4);
        t.Accession = on(5);
        t.StudyDate = on(7);
        t.Physician = on(8);
        t.Description = on(9);
        t.StudyUID = on(10);
        return t;
    };
    QObject::connect(f.BitBtn10, &QPushButton::clicked, m, [&f, m] {
        try {
            if (f.BitBtn10->property("Tag").toInt() == 1 || !f.SearchController) return;
            TStudySearchController& c = *f.SearchController;
            const auto a = c.Model->AddressOf(f.StudyInfoTree->currentIndex());
            int study = -1, series = -1;
            if (a.level == 0) study = static_cast<int>(a.study);
            if (a.level == 1 && a.series >= 0) {
                study = static_cast<int>(a.study);
                series = a.series;
            }
            TModifyButton button;
            button.Form = m;
            button.ImageBoxFolder = f.ImageBoxFolder;
            button.Inform = Inform;
            button.RunSearch = [&f] {
                if (f.RunSearch) f.RunSearch();
            };
            button.TextOnlyOne = MemoLine(f.StudyGrid, 20, button.TextOnlyOne);
            button.TextOnlyOneSeries = MemoLine(f.StudyGrid, 21, button.TextOnlyOneSeries);
            button.TextLocalOnly = MemoLine(f.StudyGrid, 13, button.TextLocalOnly);
            m->RemoveFromIndex = [&f, &c, m] {
                // The browser's delete, without its question and refresh.
                if (f.Actions) {
                    // The selection decides, never a focused image row (that would remove one
                    // image only while every file of the study is being rewritten).
                    if (f.StudyInfoTree) f.StudyInfoTree->setCurrentIndex(QModelIndex());
                    f.Actions->Auswahllschen1Click(TDeleteSender::TagEditor);
                    return;
                }
                core::TpacsDatabaseClass* db = f.BrowserDatabase();
                if (!db) return;
                for (const auto& s : c.StudyList) {
                    if (s.Selection == core::kSelectNone || core::IsEmptyRecord(s)) continue;
                    if (m->Level == kStudyLevel) {
                        db->DeleteStudy(s.StudyInstanceUID);
                    } else {
                        for (const auto& se : s.Series)
                            if (se.Selected) db->DeleteSeries(s.StudyInstanceUID, se.SeriesInstanceUID);
                    }
                }
            };
            core::THeaderClass header;
            c.Model->BeginListChange();
            button.Click(c.StudyList, study, series, header);
            c.Model->EndListChange();
        } catch (const std::exception&) {
        }
    });
    return m;
}

QWidget* MakeDBRegeneratorForm(TStudyBrowserForm& f) {
    auto* r = new TDBRegeneratorForm(&f);
    f.DBRegeneratorForm = r;
    TDbRegenerator& g = r->Regenerator;
    // The folders are known once the settings are read: taken at every start.
    r->Prepare = [&f](TDbRegenerator& g) {
        g.DatabaseFolder = f.DatabaseFolder;
        g.ImageBoxFolder = f.ImageBoxFolder;
        // The objects are registered into these folders, whatever the registration database was
        // last pointed at (or before it was pointed at any).
        if (core::TpacsDatabaseClass* db = f.BrowserDatabase()) {
            db->DatabaseRoot = zelk::WithTrailingSlash(f.DatabaseFolder);
            db->SetImageRoot(f.ImageBoxFolder);
        }
        // Read at the start, not when the forms are made: the language file replaces them later.
        g.TextFinished = MemoLine(f.StudyGrid, 22, "Regeneration finished.");
        g.TextAborted = MemoLine(f.StudyGrid, 23, "Regeneration aborted.");
        g.TextFailed = MemoLine(f.StudyGrid, 24, "Regeneration failed, see process log for more information");
        g.TextNoSpace = MemoLine(f.StudyGrid, 33, g.TextNoSpace);
        g.TextBackupDiffers = MemoLine(f.StudyGrid, 37, g.TextBackupDiffers);
        g.TextNotAllReimported = MemoLine(f.StudyGrid, 38, g.TextNotAllReimported);
        g.TextNotPaused = MemoLine(f.StudyGrid, 41, g.TextNotPaused);
    };
    g.Register = [&f](const std::string& file) { return Register(f, file); };
    g.LogLine = [&f](const std::string& line) { f.AddServerLogLine(line); };
    g.PauseFiling = [&f](std::string* why) { return f.SuspendServer(why); };
    g.ResumeFiling = [&f](bool wait) {
        f.ResumeServer();
        // The resend's jobs go to it: it must take connections first.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (wait && !LocalPortAccepts(f.StorePort) && std::chrono::steady_clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    g.Inform = Inform;
    // One send job at a time to the workstation's own store server.
    g.SendStudy = [&f](const std::string& study, const std::string& folder) {
        auto job = std::make_shared<core::TdcmNetThrdClass>();
        job->Host = "127.0.0.1";
        job->Port = f.StorePort;
        job->CallingAET = f.StoreAET;
        job->CalledAET = f.StoreAET;
        job->ImageFolder = folder;
        job->JobKind = core::kJobSend;
        job->SendBySeries = true;
        job->LogView = f.ProcessLogForm;
        job->Invoker = core::QtGuiInvoker();
        if (TStudyOpener* o = f.Opener) job->OnTerminate = [o](core::TdcmNetThrdClass& j) { o->BtnTransDisabledExit(j); };
        core::TStudyInfo s;
        s.StudyInstanceUID = study;
        s.Selection = core::kSelectStudy;
        job->Studies->assign({s, core::TStudyInfo{}});
        core::StartJob(job);
        job->WaitFor();
    };
    f.ShowRegenerator = [r] { r->exec(); };
    return r;
}

void TStudyBrowserForm::OfferCutRegeneration() {
    const std::string backup = TDbRegenerator::BackupOf(ImageBoxFolder);
    const size_t files = TDbRegenerator::UnlistedBelow(backup, DatabaseFolder);
    if (files == 0) return;
    LogMessage("SERVER Control", "a database regeneration was cut off: " + backup + " holds " + std::to_string(files) +
                                     " received files that the index does not list");
    // Asked after the tick: the regeneration pauses and resumes the server the tick looks after.
    QTimer::singleShot(0, this, [this, backup, files] {
        std::string text = MemoLine(StudyGrid, 32,
                                    "A database regeneration was cut off: %s holds %d received files that the study "
                                    "list does not show. Finish the regeneration now?");
        if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, backup);
        if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(files));
        auto* r = static_cast<TDBRegeneratorForm*>(DBRegeneratorForm);
        if (!r || !core::AskQuestion("", text)) {
            LogMessage("SERVER Control", "the regeneration was not finished; " + backup + " is kept as it is");
            return;
        }
        // A direct rebuild, which moves the backup's files back into the image box first.
        r->RadioButton1->setChecked(true);
        r->show();
        r->Button2Click();
    });
}

}  // namespace varkon::browser
