// The exchange forms bound to the main window: the Import button and the drop on it, the
// export menu's disc and e-mail entries, the address book, the e-mail query source with the
// import of received attachments, and the viewer's print manager, report writer and reader.
#include "browser/forms/exchange_wiring.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <charconv>
#include <exception>
#include <set>

#include "browser/filesystem/import_dialogs.h"
#include "browser/forms/settings_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/forms/viewer_host.h"
#include "browser/nodes/dicom_settings_pages.h"
#include "browser/open/store_filing.h"
#include "browser/open/study_opener.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "browser/transfer/study_actions.h"
#include "browser/worklist/worklist_browser.h"
#include "exchange/import/small_dialogs.h"
#include "controls/widgets/pubstrgrid.h"
#include "core/binding/dcm_base.h"
#include "imageio/object_texts.h"
#include "index/dates.h"
#include "index/index_files.h"
#include "core/header/header_class.h"
#include "core/helpers/dialog_hooks.h"
#include "core/translate/translation.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "core/processlog/form/process_log_form.h"
#include "core/processlog/log_text.h"
#include "core/records/study_info_class.h"
#include "dicom/uid.h"
#include "exchange/handoffs/exchange_handoffs.h"
#include "exchange/import/import_dialogs.h"
#include "exchange/import/import_form.h"
#include "exchange/mail/forms/mail_forms.h"
#include "exchange/media/forms/burn_forms.h"
#include "exchange/print/print_forms.h"
#include "exchange/report/report_writer.h"
#include "platform/ini.h"
#include "platform/text1252.h"
#include "view/control/tdview.h"
#include "viewer/viewer_form.h"

namespace varkon::browser {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

std::string MemoLine(QPlainTextEdit* memo, int line, const std::string& fallback) {
    if (!memo) return fallback;
    const QStringList l = memo->toPlainText().split('\n');
    return line < l.size() && !l[line].isEmpty() ? platform::utf8ToCp1252(l[line].toStdString()) : fallback;
}

TExchangeForms& Forms(TStudyBrowserForm& f) {
    if (!f.Exchange) f.Exchange = new TExchangeForms(f);
    return *f.Exchange;
}

// Leading digits of a text as a number (0 without any).
int DigitsOf(const std::string& text) {
    size_t a = 0;
    while (a < text.size() && text[a] == ' ') ++a;
    int n = 0;
    std::from_chars(text.data() + a, text.data() + text.size(), n);
    return n;
}

// A study's highest series number in the index + 1 (1 when the study is not listed).
int NextSeriesNumber(core::TpacsDatabaseClass* db, const std::string& studyUID) {
    if (!db) return 1;
    bool reloaded = false;
    if (!db->SetStudyInstanceUID(studyUID) || !db->LoadTable(2, reloaded)) return 1;
    int highest = 0;
    for (const std::string& line : db->SeriesLines) {
        std::string number;
        db->DecodeSeriesDir(line, 1, number);
        highest = std::max(highest, DigitsOf(number));
    }
    return highest + 1;
}

bool Register(TStudyBrowserForm& f, const std::string& file) {
    if (f.Opener) return f.Opener->ReimportModifiedFile(file);
    return f.ViewerHost() && f.ViewerHost()->ReimportModifiedFile(file);
}

void SetDate(QDateEdit* e, const std::string& localDate) {
    int y = 0, m = 0, d = 0;
    if (!e || !core::ParseShortDate(localDate, y, m, d)) return;  // the picker keeps its date
    const QDate date(y, m, d);
    if (date.isValid()) e->setDate(date);
}

QAction* MenuAction(TStudyBrowserForm& f, const char* name) { return f.findChild<QAction*>(name); }

// An extra certificate authority for the mail servers: [MailSettings] MailCAFile, set by hand.
std::string MailCaFile(TStudyBrowserForm& f) {
    try {
        return platform::IniFile(f.SettingsFile()).readString("MailSettings", "MailCAFile");
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

TExchangeForms::TExchangeForms(TStudyBrowserForm& form) : QObject(&form), f_(form) {
    setObjectName("ExchangeForms");
}

TExchangeForms::~TExchangeForms() = default;

core::TdcmImageClass& TExchangeForms::Codec() {
    if (!codec_) codec_ = std::make_unique<core::TdcmImageClass>();
    return *codec_;
}

// ---- the disc --------------------------------------------------------------------------------

void TExchangeForms::RetrieveAndWait(core::TarrStudyInfo& studies) {
    TStudyOpener* o = f_.Opener;
    if (!o) return;
    const core::TStudyInfo* first = nullptr;
    for (const auto& s : studies)
        if (!core::IsEmptyRecord(s) && s.Selection != core::kSelectNone) {
            first = &s;
            break;
        }
    if (!first) return;
    auto shared = std::make_shared<core::SharedStudies>(studies);
    auto job = std::make_shared<core::TdcmNetThrdClass>();
    job->LogView = f_.ProcessLogForm;
    f_.GetDicomNodeHost(first->Source, job->Host);
    f_.GetDicomNodePort(first->Source, job->Port);
    f_.GetDicomNodeAETitle(first->Source, job->CalledAET);
    job->CallingAET = f_.StoreAET;
    job->MoveDestinationAET = f_.StoreAET;
    job->Studies = shared;
    job->ImageFolder = f_.ImageBoxFolder;
    job->JobKind = core::kJobRetrieve;
    job->LogNetwork = f_.Settings.LogDICOMCommunication;
    job->MoveBySeries = f_.Settings.DicomMoveOnSeriesLevel;
    job->NoSeriesQuery = f_.Settings.NoFindBeforeMove;
    job->Invoker = core::QtGuiInvoker();
    job->OnTerminate = [o](core::TdcmNetThrdClass& j) { o->BtnTransDisabledExit(j); };
    if (f_.BtnTransDisabled) f_.BtnTransDisabled->show();
    core::StartJob(job);
    if (f_.ProcessPanel) {
        f_.ProcessPanel->show();
        f_.ProcessPanel->raise();
        f_.ProcessPanel->repaint();
    }
    o->WaitForJob(job->Key());
    // The store server files the last objects a moment after the move has ended: the form
    // lists what the index holds, so it waits for them (it gives up when nothing more is filed
    // for a while).
    std::set<std::string> fetched;
    for (const auto& s : studies)
        if (!core::IsEmptyRecord(s) && s.Selection != core::kSelectNone && !s.Local) fetched.insert(s.StudyInstanceUID);
    if (!f_.ImageBoxFolder.empty() && f_.ImageBoxFolder != "direct")
        WaitForStoreFiling(f_.ImageBoxFolder, fetched, std::chrono::seconds(30),
                           [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
    core::TpacsDatabaseClass* db = f_.BrowserDatabase();
    if (f_.ProcessPanel) f_.ProcessPanel->hide();
    // What reached the index is local now; the rest stays remote (and gives no files).
    f_.LocalIndexLines.clear();
    f_.ReloadLocalIndex();
    for (auto& s : studies)
        if (!core::IsEmptyRecord(s) && s.Selection != core::kSelectNone && !s.Local && db)
            s.Local = db->SetStudyInstanceUID(s.StudyInstanceUID);
}

void TExchangeForms::aufCDBrennen1Click() {
    exchange::TBurnCDForm* d = BurnCDForm;
    TStudyOpener* o = f_.Opener;
    if (!d || !o || !f_.SearchController) return;
    // 1: a running burn is only mentioned; the project can still be prepared.
    if (d->BurnInProgress) core::ShowInformation(d->Msg(12));
    // 2: the headings are set by the form's show from its header lines.
    // 3: nothing selected is said, not burnt.
    if (!o->SelectionHasObjects(true)) return;
    TStudySearchController& c = *f_.SearchController;
    core::TarrStudyInfo& list = c.StudyList;
    // The selected rows' studies, to see after the fetch that the rows still hold them.
    std::vector<std::string> uids;
    bool remote = false;
    for (const auto& s : o->SelectedStudyIndexes) {
        const core::TStudyInfo& st = list[std::stoul(s)];
        uids.push_back(st.StudyInstanceUID);
        remote |= !st.Local;
    }
    // 4: one retrieve job for every selected study that is not local; what reached the index
    // is marked local in the list.
    if (remote) RetrieveAndWait(list);
    // The window stays live while the studies are fetched: a search started meanwhile
    // replaces the list, and its rows are no longer what was selected. No disc is made of
    // other studies than the chosen ones.
    for (size_t i = 0; i < uids.size(); ++i) {
        const size_t row = std::stoul(o->SelectedStudyIndexes[i]);
        if (row >= list.size() || list[row].StudyInstanceUID != uids[i] || !core::StudyTakesPart(list[row])) {
            f_.LogMessage("MEDIA CREATOR", "The study list changed while the studies were fetched; no disc project.");
            return;
        }
    }
    // 5: the series and images of each selected study from the index, into the list's rows
    // (the tree is told that their children change).
    core::THeaderClass header;
    c.Model->BeginListChange();
    for (const auto& s : o->SelectedStudyIndexes)
        core::ReadStudySeriesFromIndex(header, f_.DatabaseFolder, f_.ImageBoxFolder, list, std::stoul(s));
    c.Model->EndListChange();
    // 6: the form takes the selected studies of the list.
    d->Context.StudyList = &list;
    d->Context.SelectedStudyIndexes = o->SelectedStudyIndexes;
    d->Context.Database = f_.BrowserDatabase();
    d->Context.ImageBoxFolder = f_.ImageBoxFolder;
    d->Context.LogLevel = core::LogLevel;
    d->exec();
    // 7
    o->ClearSelection();
    o->XPTreeUpdateLocalFlag();
    o->XPTreeUpdateCheckState();
}

// ---- e-mail ----------------------------------------------------------------------------------

bool TExchangeForms::RunSendMailForm() {
    exchange::mail::TSendMailForm* m = SendMailForm;
    TStudyOpener* o = f_.Opener;
    if (!m || !o || !f_.SearchController) return false;
    // The open's selection indexes count in the study list; the form works on a copy of it.
    MailStudies.clear();
    core::TstudyInfoClass info;
    info.SelectedOnly = false;
    info.CopyStudies(f_.SearchController->StudyList, MailStudies, false);
    m->Context.ViewerStudyList = &MailStudies;
    m->Context.SelectedStudyIndexes = o->SelectedStudyIndexes;
    m->Context.Database = f_.BrowserDatabase();
    m->Context.ImageBoxFolder = f_.ImageBoxFolder;
    m->Context.LogLevel = core::LogLevel;
    m->Context.MailCaFile = MailCaFile(f_);
    return m->exec() == QDialog::Accepted;
}

void TExchangeForms::ShowMailReceiver() {
    if (!EMailInterface) return;
    if (f_.Opener) f_.Opener->SelectedStudyIndexes.clear();
    if (f_.Label11) f_.Label11->clear();
    EMailInterface->Context.MailCaFile = MailCaFile(f_);
    EMailInterface->Context.DeleteQuestion = MemoLine(f_.StudyGrid, 19, EMailInterface->Context.DeleteQuestion);
    EMailInterface->exec();
}

bool TExchangeForms::ImportMailAttachments() {
    TImportSelectDirDialog* d = f_.ImportSelectDirDialog;
    if (!d) return false;
    d->Import.MaxStudies = f_.Settings.BrowserMaxStudies;
    d->Import.NoDicomDirSortSetting = f_.Settings.LiteViewerNoDICOMDIRSort;
    d->Button1Click(TMediumSource::Mail);
    return !d->Import.DecryptionFailed;
}

// ---- import ----------------------------------------------------------------------------------

void TExchangeForms::RunImportForm(int tag, const core::TStudyInfo* study) {
    exchange::TImport2DcmForm* m = Import2DcmForm;
    if (!m) return;
    if (tag == 1 && study) {
        // The dropped study's values as its objects or its node's answer spell them (the run
        // writes what the fields say into the new objects); the run adds to the study.
        const core::TOwnTexts row = core::RowTexts(*study);
        auto utf8 = [](const std::string& s) { return QString::fromStdString(s); };
        m->NameEdit->setText(utf8(row.PatientName));
        m->PatIDEdit->setText(utf8(row.PatientID));
        SetDate(m->DateTimePicker1, study->PatientBirthDate);
        m->AccessionEdit->setText(utf8(row.AccessionNumber));
        SetDate(m->DateTimePicker2, study->StudyDate);
        m->RefPhysEdit->setText(utf8(row.ReferringPhysicianName));
        m->ComboBox1->setCurrentText(Q(study->ModalitiesInStudy));
        m->ComboBox2->setCurrentText(Q(study->PatientSex));
        m->Edit1->setText(utf8(row.StudyDescription));
        // The texts as the study's stored objects hold them, where one can be read.
        std::vector<imageio::ObjectText> texts;
        if (core::IsIndexUid(study->StudyInstanceUID) &&
            imageio::ReadSourceTextsBelow(f_.ImageBoxFolder + study->StudyInstanceUID, texts)) {
            auto show = [&texts](QLineEdit* edit, uint16_t group, uint16_t element) {
                for (const imageio::ObjectText& t : texts)
                    if (t.Group == group && t.Element == element) edit->setText(QString::fromStdString(t.Value));
            };
            show(m->NameEdit, 0x0010, 0x0010);
            show(m->PatIDEdit, 0x0010, 0x0020);
            show(m->AccessionEdit, 0x0008, 0x0050);
            show(m->RefPhysEdit, 0x0008, 0x0090);
            show(m->Edit1, 0x0008, 0x1030);
        }
        m->Run.LastImportStudyUID = study->StudyInstanceUID;
        // The run adds its series to the dropped study (a UID that cannot name a folder is
        // not taken: the run then makes a study of its own).
        if (dicom::IsValidUid(study->StudyInstanceUID)) m->Run.ImportStudyUID = study->StudyInstanceUID;
    }
    m->Tag = tag;
    m->Env.UseStoreInImportModule = f_.Settings.UseStoreInImportModule;
    m->Env.StoreAET = f_.StoreAET;
    m->Env.StorePort = f_.StorePort;
    // The store server is asked while the windows answer, through the window's wait dialog.
    m->Env.NodeWait = [this](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
        return WaitForNodeAnswer(f_, answered, awaited);
    };
    m->Env.NodeNotAnswering = [this](const std::string& aet) {
        return platform::utf8ToCp1252(NodeNotAnsweringText(f_, aet));
    };
    m->Env.UIDSeed = f_.UIDSeed;
    m->Env.InstitutionName = f_.Settings.InstitutionName;
    m->Env.ImageFolder2Scan = f_.Settings.ImageFolder2Scan;
    m->Env.LogLevel = core::LogLevel;
    // The worklist page's boxes, in the import's order of the worklist values.
    const std::string& b = f_.Settings.WorklistFields;
    auto on = [&b](size_t box) { return box > b.size() || b[box - 1] == '1'; };
    m->Env.WorklistSwitches = {on(1), on(3), on(4), on(2), on(7), on(5), on(6), on(8), on(9), on(10)};
    m->exec();
}

// ---- makers ----------------------------------------------------------------------------------

QWidget* MakePrintPreviewForm(TStudyBrowserForm& f) {
    TExchangeForms& x = Forms(f);
    x.PrintSettings = std::make_unique<exchange::TPrintSettings>();
    exchange::TPrintEnvironment env;
    env.ProgramFolder = f.ProgramFolder;
    env.OwnAETitle = f.StoreAET.empty() ? env.OwnAETitle : f.StoreAET;
    env.LogLevel = core::LogLevel;
    env.LiteMode = f.LiteMode;
    env.PrinterNodes = [&f] {
        std::vector<exchange::TPrinterNode> nodes;
        auto* grid = f.DicomSettingsForm ? f.DicomSettingsForm->findChild<controls::TPubStrGrid*>("PrinterNodeGrid")
                                         : nullptr;
        if (!grid) return nodes;
        for (int r = 1; r < grid->RowCount(); ++r) {
            exchange::TPrinterNode n{grid->Cells(1, r), grid->Cells(2, r), grid->Cells(3, r), grid->Cells(4, r),
                                     grid->Cells(5, r), grid->Cells(6, r), grid->Cells(7, r)};
            if (!n.Alias.empty()) nodes.push_back(n);
        }
        return nodes;
    };
    env.CaptureViewer = [&f] {
        return f.ViewerForm ? exchange::CapturePrintSource(*f.ViewerForm) : exchange::TPrintSource{};
    };
    env.LogLine = [&f](const std::string& line) { f.AddServerLogLine(line); };
    env.AskYesNo = [](const std::string& text) { return core::AskQuestion("", text); };
    env.ShowInformation = [](const std::string& text) { core::ShowInformation(text); };
    env.JobFinished = [&f](core::TdcmNetClass& client) {
        if (f.Opener) f.Opener->BtnTransDisabledExit(client);
    };
    env.OpenPrinterNodeSettings = [&f] { BitBtn6Click(f); };
    // A DICOM printer is asked while the windows answer, through the window's wait dialog.
    env.NodeWait = [&f](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
        return WaitForNodeAnswer(f, answered, awaited);
    };
    env.NodeNotAnswering = [&f](const std::string& alias) {
        return platform::utf8ToCp1252(NodeNotAnsweringText(f, alias));
    };
    auto* p = new exchange::TPrintPreviewForm(std::move(env), x.PrintSettings.get(), &f);
    p->setObjectName("PrintPreviewForm");
    x.PrintPreviewForm = p;
    x.PrintManager = std::make_unique<exchange::TPrintManagerHandoff>(*p, f.Settings);
    return p;
}

QWidget* PrintBMPCreationFormOf(TStudyBrowserForm& f) {
    return f.Exchange && f.Exchange->PrintPreviewForm ? f.Exchange->PrintPreviewForm->PrintBMPCreationForm : nullptr;
}

QWidget* MakeHistoDialog(TStudyBrowserForm& f) {
    viewer::TViewerForm* v = f.ViewerForm;
    if (!v) return nullptr;
    // A window of the viewer's: it stays above it and goes with it.
    auto* h = new exchange::THistoDialog(v);
    h->ActiveHistogram = [v](view::filters::Histogram4097& hist) {
        view::TdView* act = v->getActViewer();
        if (!act || !act->ImageLoaded()) return false;
        act->get16bitHistogramm(hist);
        return true;
    };
    // Drawn afresh at every show, for the image shown now.
    v->ShowHistogram = [h] {
        h->hide();
        h->show();
        h->raise();
    };
    v->CloseHistogram = [h] {
        if (h->isVisible()) h->close();
    };
    return h;
}

QWidget* MakeReportReaderForm(TStudyBrowserForm& f) {
    auto* r = new exchange::TReportReaderForm(&f);
    Forms(f).ReportReaderForm = r;
    return r;
}

QWidget* MakeAddrManagerForm(TStudyBrowserForm& f) {
    auto* a = new exchange::mail::TAddrManagerForm(f.ProgramFolder, &f);
    Forms(f).AddrManagerForm = a;
    if (QAction* book = MenuAction(f, "EmailAdressenverwalten1")) {
        book->setEnabled(true);
        QObject::connect(book, &QAction::triggered, a, [a] { a->exec(); });
    }
    return a;
}

QWidget* MakeSendMailForm(TStudyBrowserForm& f) {
    TExchangeForms& x = Forms(f);
    exchange::mail::TSendMailContext c;
    c.Settings = &f.Settings;
    c.ProgramFolder = f.ProgramFolder;
    c.ImageBoxFolder = f.ImageBoxFolder;
    c.AddressBook = x.AddrManagerForm;
    c.Log = [&f](const std::string& source, const std::string& text) { f.LogMessage(source, text); };
    c.Retrieve = [&x](core::TarrStudyInfo& studies, int index) {
        // Only this study is fetched.
        core::TarrStudyInfo one = studies;
        for (size_t i = 0; i < one.size(); ++i)
            if (int(i) != index) one[i].Selection = core::kSelectNone;
        x.RetrieveAndWait(one);
        if (index >= 0 && size_t(index) < studies.size()) studies[size_t(index)].Local = one[size_t(index)].Local;
    };
    c.ShowEncryptionDialog = [&f] {
        if (f.EncrSettingsDialog) f.EncrSettingsDialog->exec();
    };
    c.ShowCompressionDialog = [&f] {
        if (f.ComprSettingsForm) f.ComprSettingsForm->exec();
    };
    c.CompressFile = [&x](const std::string& source, const std::string& dest, int mode, int value, std::string& msg) {
        return x.Codec().CompressFile(source, dest, mode, value, msg);
    };
    auto* m = new exchange::mail::TSendMailForm(std::move(c), &f);
    x.SendMailForm = m;
    if (f.Opener) f.Opener->RunMailForm = [&x] { return x.RunSendMailForm(); };
    if (QAction* mail = MenuAction(f, "Email")) mail->setEnabled(true);
    return m;
}

QWidget* MakeImport2DcmForm(TStudyBrowserForm& f) {
    TExchangeForms& x = Forms(f);
    exchange::TImportEnvironment env;
    env.ProgramFolder = f.ProgramFolder;
    env.LogMessage = [&f](const std::string& source, const std::string& text) { f.LogMessage(source, text); };
    env.ShowInformation = [](const std::string& text) { core::ShowInformation(text); };
    env.ReimportModifiedFile = [&f](const std::string& file) { return Register(f, file); };
    env.PickWorklistEntry = [&f, &x](core::TStudyInfo& selection) {
        QDialog* list = f.WorklistBrowserForm;
        if (!list) return false;
        // The import form stays above the other windows: the list belongs to it while it shows, so
        // that a window manager stacks it above the form (and keeps it there), not behind it.
        QWidget* owner = x.Import2DcmForm && x.Import2DcmForm->isVisible() ? static_cast<QWidget*>(x.Import2DcmForm) : nullptr;
        QWidget* keptParent = list->parentWidget();
        const Qt::WindowFlags keptFlags = list->windowFlags();
        if (owner) list->setParent(owner, keptFlags | (owner->windowFlags() & Qt::WindowStaysOnTopHint));
        const bool picked = list->exec() == QDialog::Accepted;
        if (owner) list->setParent(keptParent, keptFlags);
        if (!picked) return false;
        selection = f.WorklistBrowserForm->WorklistSelection;
        return true;
    };
    const TBrowserSettings& st = f.Settings;
    env.Scanner = {st.OrexInterfacePathAndName, st.OrexImagePath, st.OrexDigidentIni, st.XcanInterfacePathAndName};
    env.CRScanner = st.CRScanner;
    env.StoreCRScanner = [&f](int v) { f.Settings.CRScanner = v; };
    env.TwainTransferMode = st.TransferMode;
    env.Translate = [&f](QWidget* window) {
        if (auto ini = core::OpenIniInFolder(f.ProgramFolder, "custom.ini")) core::TranslateComponents({window}, *ini);
    };
    auto* m = new exchange::TImport2DcmForm(std::move(env), &f);
    x.Import2DcmForm = m;
    // The result dialog's send button: the node menu sends the study just made.
    m->Env.PopupTransfer = [&f, m](QPoint at) {
        if (!f.Actions || !f.TransferPopup) return;
        f.Actions->LastImportStudyUID = m->Run.LastImportStudyUID;
        f.Actions->BindTransferPopup();
        f.TransferPopup->popup(at);
    };
    if (f.Actions) {
        f.Actions->ImportFormVisible = [m] { return m->isVisible(); };
        f.Actions->RunImportForm = [&x](int tag, const core::TStudyInfo* study) { x.RunImportForm(tag, study); };
    }
    return m;
}

QWidget* ImportProgressFormOf(TStudyBrowserForm& f) {
    return f.Exchange && f.Exchange->Import2DcmForm ? f.Exchange->Import2DcmForm->ProgressForm : nullptr;
}

QWidget* MakeBurnCDForm(TStudyBrowserForm& f) {
    TExchangeForms& x = Forms(f);
    exchange::TBurnCDContext c;
    c.Settings = &f.Settings;
    c.StudyList = f.SearchController ? &f.SearchController->StudyList : nullptr;
    c.Database = f.BrowserDatabase();
    c.ImageBoxFolder = f.ImageBoxFolder;
    c.ProgramFolder = f.ProgramFolder;
    try {
        c.ImageDrives = exchange::ImageDrivesFromSettings(platform::IniFile(f.SettingsFile()));
    } catch (const std::exception&) {
    }
    c.LogLevel = core::LogLevel;
    c.Log = [&f](const std::string& source, const std::string& text) { f.LogMessage(source, text); };
    c.LogBanner = [&f](const std::string& source, const std::string& text) {
        if (f.ProcessLogForm) f.ProcessLogForm->LogBanner(source, text);
    };
    c.AddJobHistory = [&f](const std::string& job, const std::string& device, const std::string& result, int c1, int c2,
                           const std::string& time) {
        if (f.ProcessLogForm) f.ProcessLogForm->AddJobHistory(job, device, time, c1, c2, result);
    };
    auto* d = new exchange::TBurnCDForm(std::move(c), &f);
    d->Context.SelectDir = [&f]() -> std::string {
        if (!f.SelectDirDialog) return {};
        QLineEdit chosen;
        f.SelectDirDialog->Targets[TSelectDirDialog::kDiscProjectFolder] = &chosen;
        f.SelectDirDialog->SetTag(TSelectDirDialog::kDiscProjectFolder);
        f.SelectDirDialog->exec();
        f.SelectDirDialog->Targets.erase(TSelectDirDialog::kDiscProjectFolder);
        return platform::utf8ToCp1252(chosen.text().toStdString());
    };
    x.BurnCDForm = d;
    if (QAction* burn = MenuAction(f, "aufCDBrennen1")) {
        burn->setEnabled(true);
        QObject::connect(burn, &QAction::triggered, &x, [&x] {
            try {
                x.aufCDBrennen1Click();
            } catch (const std::exception&) {
            }
        });
    }
    return d;
}

QWidget* MediumContentFormOf(TStudyBrowserForm& f) {
    return f.Exchange && f.Exchange->BurnCDForm ? f.Exchange->BurnCDForm->MediumContent : nullptr;
}

QWidget* MakeMailServerDialog(TStudyBrowserForm& f) {
    TExchangeForms& x = Forms(f);
    auto* d = new exchange::mail::TMailServerDialog(f.Settings, &f);
    d->ProgramFolder = f.ProgramFolder;
    x.MailServerDialog = d;
    if (x.SendMailForm) x.SendMailForm->Context.ServerDialog = d;
    return d;
}

QWidget* MakeEMailInterface(TStudyBrowserForm& f) {
    TExchangeForms& x = Forms(f);
    exchange::mail::TEMailContext c;
    c.Settings = &f.Settings;
    c.ProgramFolder = f.ProgramFolder;
    c.Import = [&x](const std::string&) { return x.ImportMailAttachments(); };
    c.Log = [&f](const std::string& source, const std::string& text) { f.LogMessage(source, text); };
    c.ServerDialog = x.MailServerDialog;
    auto* m = new exchange::mail::TEMailInterface(std::move(c), &f);
    x.EMailInterface = m;
    // The e-mail query source opens the receiver once the tab has changed.
    if (f.PControl && f.MailTab)
        QObject::connect(f.PControl, &QTabWidget::currentChanged, m, [&f, &x, m](int) {
            if (f.PControl->currentWidget() != f.MailTab || f.LiteMode) return;
            QTimer::singleShot(0, m, [&x] { x.ShowMailReceiver(); });
        });
    return m;
}

QWidget* MakeReportWriterForm(TStudyBrowserForm& f) {
    TExchangeForms& x = Forms(f);
    exchange::TReportEnvironment env;
    env.ProgramFolder = f.ProgramFolder;
    env.UIDSeed = f.UIDSeed;
    env.LogMessage = [&f](const std::string& source, const std::string& text) { f.LogMessage(source, text); };
    env.ActiveViewInfo = [&f] {
        return f.ViewerForm ? exchange::ActiveViewInfo(*f.ViewerForm) : imageio::DICOMdata{};
    };
    env.GetNextSeriesNumber = [&f](const std::string& study) { return NextSeriesNumber(f.BrowserDatabase(), study); };
    env.ReimportModifiedFile = [&f](const std::string& file) { return Register(f, file); };
    env.AskYesNo = [](const QString& text) { return core::AskQuestion("", platform::utf8ToCp1252(text.toStdString())); };
    auto* w = new exchange::TReportWriterForm(std::move(env), &f);
    x.ReportWriterForm = w;
    x.ReportWriter = std::make_unique<exchange::TReportWriterHandoff>(*w);
    return w;
}

QWidget* ReportPresetsFormOf(TStudyBrowserForm& f) {
    return f.Exchange && f.Exchange->ReportWriterForm ? f.Exchange->ReportWriterForm->ReportPresetsForm : nullptr;
}

// ---- the viewer's side ------------------------------------------------------------------------

viewer::TPrintManagerHook* TBrowserViewerHost::PrintManager() {
    return form_.Exchange ? form_.Exchange->PrintManager.get() : nullptr;
}

viewer::TReportWriterHook* TBrowserViewerHost::ReportWriter() {
    return form_.Exchange ? form_.Exchange->ReportWriter.get() : nullptr;
}

bool TBrowserViewerHost::DiscFormVisible() const {
    return form_.Exchange && form_.Exchange->BurnCDForm && form_.Exchange->BurnCDForm->isVisible();
}

bool TBrowserViewerHost::ShowReportPage(const std::string& htmlFile) {
    if (!form_.Exchange || !form_.Exchange->ReportReaderForm) return false;
    return exchange::ShowReportPageIn(*form_.Exchange->ReportReaderForm, htmlFile, true);
}

}  // namespace varkon::browser
