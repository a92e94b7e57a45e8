/*
 * Carries out what the study browser's buttons and menus start for the chosen studies: sending or
 * moving them to a node, deleting, marking, showing them on disk and importing. AttachStudyActions
 * creates a TStudyActions as a child of the form and connects the widgets to it; its methods then
 * read the form, the opener's selection and the search controller's study list at click time. UIDs
 * pass uidRefused before they become part of a path or the key of a delete. Changes go to the list
 * records and the index database, and DeleteInProgress keeps the index watch from searching while
 * a delete runs.
 */
#include "browser/transfer/study_actions.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>

#include <atomic>
#include <memory>

#include "browser/forms/lite_mode.h"
#include "browser/forms/settings_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/forms/viewer_host.h"
#include "browser/open/study_opener.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "core/binding/dcm_base.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/node_wait.h"
#include "core/processlog/form/process_log_form.h"
#include "core/records/study_info_class.h"
#include "dicom/uid.h"
#include "platform/process.h"
#include "platform/text1252.h"
// The viewer window's header needs the view control declared first.
#include "view/control/tdview.h"
#include "viewer/other_studies.h"
#include "viewer/viewer_form.h"

namespace varkon::browser {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

std::string GridLine(TStudyBrowserForm& f, size_t i) {
    // A missing search controller or an index past the end gives an empty text instead of a read
    // outside GridLines.
    if (!f.SearchController || i >= f.SearchController->GridLines.size()) return {};
    return f.SearchController->GridLines[i];
}

// Where a drag from the study list may be dropped on the Import button.
class TImportDropFilter : public QObject {
public:
    // As a child of the actions object the filter is deleted along with it, so nobody has to keep
    // the pointer.
    TImportDropFilter(TStudyActions& a, TStudyBrowserForm& f) : QObject(&a), a_(a), f_(f) {}
    bool eventFilter(QObject*, QEvent* e) override {
        // Enter and move events both derive from QDropEvent, so one cast serves for both. The
        // drag's source is compared with the tree and with its viewport, and drags from anywhere
        // else are ignored, which shows the user that the button does not take them.
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            auto* d = static_cast<QDropEvent*>(e);
            if (d->source() == f_.StudyInfoTree || (f_.StudyInfoTree && d->source() == f_.StudyInfoTree->viewport())) {
                d->acceptProposedAction();
                return true;
            }
            d->ignore();
            return true;
        }
        if (e->type() == QEvent::Drop) {
            auto* d = static_cast<QDropEvent*>(e);
            if (d->source() == f_.StudyInfoTree || (f_.StudyInfoTree && d->source() == f_.StudyInfoTree->viewport())) {
                d->acceptProposedAction();
                a_.BitBtn4DragDrop();
            }
            // A drop from elsewhere ends here too, so the button's own handling does not see it.
            return true;
        }
        return false;
    }

private:
    TStudyActions& a_;
    TStudyBrowserForm& f_;
};

}  // namespace

TStudyActions::TStudyActions(TStudyBrowserForm& form, TStudyOpener& opener) : QObject(&form), f_(form), o_(opener) {
    FileManagerCall = [](const std::string& method, const std::vector<std::string>& uris) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                        "org.freedesktop.FileManager1", QString::fromStdString(method));
        QStringList l;
        for (const auto& u : uris) l << QString::fromStdString(u);
        // Both methods used here take a list of URIs followed by a startup id string, so the
        // second argument has to go along for the signature to match.
        m << l << QString();
        // Blocks for at most 3000 ms. A timeout or an absent service comes back as an error
        // message, not as a reply, and then counts as false, which sends aufFestplatte1Click on to
        // its fallback.
        const QDBusMessage r = bus.call(m, QDBus::Block, 3000);
        return r.type() == QDBusMessage::ReplyMessage;
    };
    StartProgram = [](const std::vector<std::string>& argv) { return platform::spawnDetached(argv) > 0; };
}

bool TStudyActions::uidRefused(const std::string& uid, const char* what) {
    if (dicom::IsValidUid(uid)) return false;
    const std::string msg = std::string("The ") + what + " UID \"" + uid +
                            "\" is not a valid UID; it is not used as a folder name. Nothing was done.";
    f_.LogMessage("STUDY BROWSER", "Error: " + msg);
    core::ShowInformation(msg);
    return true;
}

void TStudyActions::researchLocal() {
    // Page 1 is the local list. On another page nothing is searched, so results fetched from a
    // node stay in place.
    if (f_.PControl && f_.PControl->currentIndex() == 1 && f_.RunSearch) f_.RunSearch();
}

// ---- the node menu ---------------------------------------------------------------------------

void TStudyActions::BindTransferPopup() {
    if (!f_.TransferPopup) return;
    for (QAction* a : f_.TransferPopup->actions()) {
        // This runs before each popup, while the menu may still hold entries from the last time.
        // The property marks those already connected; without it a second popup would connect them
        // again and one click would start two transfers. Entries of a rebuilt menu lack the
        // property and get bound.
        if (a->property("bound").toBool()) continue;
        a->setProperty("bound", true);
        a->setObjectName(a->text());
        connect(a, &QAction::triggered, this, [this, a] {
            // The text is read at the click and turned back into code page 1252, the encoding in
            // which the form's node lookups get their names.
            TransferpopupClick(platform::utf8ToCp1252(a->text().toStdString()));
        });
    }
}

core::TdcmNetThrdPtr TStudyActions::TransferpopupClick(const std::string& node) {
    std::string aet, host, port;
    f_.GetDicomNodeAETitle(node, aet);
    f_.GetDicomNodeHost(node, host);
    f_.GetDicomNodePort(node, port);
    // 1: the viewer picks the node of its query (the viewer's own request flag counts too).
    const bool viewerAsks = f_.ViewerForm && f_.ViewerForm->OtherStudiesRequest;
    if (ViewerQueryRequest || viewerAsks) {
        // Cleared before the query runs, so that one request uses up one click and the next choice
        // in the menu is an ordinary transfer again.
        ViewerQueryRequest = false;
        if (QueryForOtherStudies) QueryForOtherStudies(node);
        else if (viewerAsks) viewer::OtherStudiesPopupClick(*f_.ViewerForm, node);
        if (f_.ViewerForm) f_.ViewerForm->OtherStudiesRequest = false;
        return nullptr;
    }
    // 2: the study just imported goes to the node, file by file, here.
    if (ImportFormVisible && ImportFormVisible()) {
        ImportStudyUID = LastImportStudyUID;
        if (uidRefused(ImportStudyUID, "study")) return nullptr;
        auto found = core::FindFilesRecursive(f_.ImageBoxFolder + ImportStudyUID + "/*.dcm");
        std::vector<std::string> files;
        if (found) files = *found;
        // The files go out while the windows answer: a node that does not answer can be left,
        // and a send left that way sends no further file when the node answers later.
        const std::string own = f_.StoreAET, syntax = f_.Settings.SecondProposedTransferSyntax;
        const int convert = f_.Settings.ConvertTransferSyntax ? 1 : 0;
        // Shared by this method and the sending lambda, and held by a shared pointer so that it
        // outlives whichever ends first. With ten files and the user leaving during the third,
        // that send runs to its end and the check before the fourth stops the loop.
        auto left = std::make_shared<std::atomic<bool>>(false);
        bool failed = false;
        const bool answered = core::AskNode<bool>(
            [this](const std::function<bool()>& done, const std::function<std::string()>& awaited) {
                return WaitForNodeAnswer(f_, done, awaited);
            },
            node,
            [=] {
                core::TdcmBaseClass lib;
                lib.LoadDicomLibrary(core::kZondraLibrary);
                bool anyFailed = false;
                for (const std::string& file : files) {
                    if (*left) return true;
                    // A file that fails does not stop the ones after it; one failure is enough to
                    // make the whole result a failure. If the library gave no StoreSCU function,
                    // each file counts as failed.
                    const bool ok = lib.StoreSCU && lib.StoreSCU(host.c_str(), port.c_str(), own.c_str(), aet.c_str(),
                                                                 file.c_str(), syntax.c_str(), convert);
                    anyFailed |= !ok;
                }
                return anyFailed;
            },
            failed);
        if (!answered) {
            *left = true;
            core::ShowInformation(platform::utf8ToCp1252(NodeNotAnsweringText(f_, node)));
            return nullptr;
        }
        core::ShowInformation(f_.StatusLineText(failed ? kSendFailed : kSendFinished));
        return nullptr;
    }
    // 3: the selected studies of the list; with nothing to send no job is made (it would report
    // a success without ever reaching the node).
    if (!o_.SelectionHasObjects(true)) return nullptr;
    const core::TarrStudyInfo& list = o_.StudyList();
    // The selection holds list positions as decimal text, so "12" means list[12]. front() needs at
    // least one entry, which is why the SelectionHasObjects check has to come first.
    const core::TStudyInfo& first = list[std::stoul(o_.SelectedStudyIndexes.front())];
    if (f_.BtnTransDisabled) f_.BtnTransDisabled->show();
    auto job = std::make_shared<core::TdcmNetThrdClass>();
    job->Host = host;
    job->Port = port;
    job->CallingAET = f_.StoreAET;
    job->OnTerminate = [this](core::TdcmNetThrdClass& j) { o_.BtnTransDisabledExit(j); };
    job->ImageFolder = f_.ImageBoxFolder;
    job->LogView = f_.ProcessLogForm;
    job->LogNetwork = f_.Settings.LogDICOMCommunication;
    job->ConvertTransferSyntax = f_.Settings.ConvertTransferSyntax;
    // An empty setting leaves the job's own default untouched.
    if (!f_.Settings.SecondProposedTransferSyntax.empty())
        job->SecondProposedTransferSyntax = f_.Settings.SecondProposedTransferSyntax;
    job->Invoker = core::QtGuiInvoker();
    std::string status;
    // The current tab decides the kind of job: studies listed on the network tab are moved from
    // the node that holds them, those of the other tabs are sent from the image box.
    const bool network = f_.PControl && f_.PControl->currentWidget() == f_.NetTab;
    if (!network) {
        job->CalledAET = aet;
        job->UseStoreTool = f_.Settings.UseDCMTKStore;
        job->SendBySeries = f_.Settings.SendMultipleFilesInOneAssociation;
        job->JobKind = core::kJobSend;
        status = f_.StatusLineText(kSendingInProgress, {node});
    } else {
        // For a move the called node is the one the first selected study came from, and the node
        // picked in the menu is only the destination. A study found on node A with B clicked gives
        // A's title as CalledAET and B's as MoveDestinationAET.
        std::string holder;
        f_.GetDicomNodeAETitle(first.Source, holder);
        job->CalledAET = holder;
        job->MoveDestinationAET = aet;
        job->MoveBySeries = f_.Settings.DicomMoveOnSeriesLevel;
        job->JobKind = core::kJobMove;
        status = f_.StatusLineText(kMovingInProgress, {first.Source, node});
    }
    if (f_.StatusText) {
        f_.StatusText->setText(Q(status));
        f_.StatusText->show();
    }
    // The job works on its own list of studies, so a new search that replaces the list on screen
    // does not change what is being transferred.
    core::TarrStudyInfo copy;
    core::TstudyInfoClass().CopyStudies(list, copy, false);
    job->Studies = std::make_shared<core::SharedStudies>(std::move(copy));
    core::StartJob(job);
    return job;
}

// ---- delete ----------------------------------------------------------------------------------

void TStudyActions::Auswahllschen1Click(TDeleteSender sender) {
    // The refresh bound in AttachIndexWatch looks at this flag. While it is set, index changes,
    // including those made by the delete itself, do not start a search that would replace the list
    // these references and positions point into.
    DeleteInProgress = true;
    // The destructor clears the flag on each of the many ways out, an exception included. Left
    // set, it would block the automatic refresh from then on.
    struct Clear {
        bool& b;
        ~Clear() { b = false; }
    } clear{DeleteInProgress};
    core::TpacsDatabaseClass* db = f_.BrowserDatabase();
    TStudySearchController* c = f_.SearchController;
    if (!db || !c) return;
    core::TarrStudyInfo& list = c->StudyList;
    const bool ask = sender == TDeleteSender::Auswahllschen1;
    const bool localTab = f_.PControl && f_.PControl->currentIndex() == 1;
    const QModelIndex focused = f_.StudyInfoTree ? f_.StudyInfoTree->currentIndex() : QModelIndex();
    const TStudyTreeModel::Address at = c->Model->AddressOf(focused);

    // 1: one image.
    if (focused.isValid() && at.level == 2 && localTab && at.series >= 0 && at.image >= 0) {
        const core::TStudyInfo& st = list[at.study];
        const core::TSeriesInfo& se = st.Series[size_t(at.series)];
        const core::TImageInfo& im = se.Images[size_t(at.image)];
        // The three UIDs are tested from the study down, before the question is asked and before
        // the database is opened.
        for (auto [uid, what] : {std::pair{&st.StudyInstanceUID, "study"}, {&se.SeriesInstanceUID, "series"},
                                 {&im.SOPInstanceUID, "image"}})
            if (uidRefused(*uid, what)) return;
        if (ask && !core::AskQuestion("", GridLine(f_, 18))) return;
        // Copies, so that the database calls do not depend on the list record the references point
        // to.
        const std::string studyUid = st.StudyInstanceUID, seriesUid = se.SeriesInstanceUID, sop = im.SOPInstanceUID;
        db->OpenDatabaseFiles(f_.DatabaseFolder);
        db->SetStudyInstanceUID(studyUid);
        db->SetSeriesInstanceUID(seriesUid);
        db->SetSOPInstUID(sop);
        // The count has to be taken before the image is deleted. If it is 1, the image was the
        // last of its series, so the series goes too and the local list is searched again; with 5,
        // four images remain and reloading the rows below the series is enough.
        const size_t objects = db->SeriesSOPUIDs.size();
        db->DeleteImageFromDatabase(studyUid, seriesUid, sop);
        if (objects == 1) {
            db->DeleteSeries(studyUid, seriesUid);
            if (sender != TDeleteSender::TagEditor) researchLocal();
        } else {
            // The focus may be in any column, while the rows of a tree hang under column 0 of
            // their parent, so the parent's first cell is looked up before the reload.
            c->Model->ReloadChildren(focused.parent().sibling(focused.parent().row(), 0));
        }
        return;
    }

    // 2: the selected studies.
    o_.GetSelectedStudyIndexes();
    if (o_.SelectedStudyIndexes.empty()) return;
    bool allWhole = true;
    for (const auto& s : o_.SelectedStudyIndexes) allWhole &= list[std::stoul(s)].Selection == core::kSelectStudy;
    // A full pass over the UIDs before anything is deleted: a bad one in the last study stops the
    // whole request, not half of it. Series UIDs are tested only where series are deleted one by
    // one, as a whole study is deleted by its study UID alone.
    for (const auto& s : o_.SelectedStudyIndexes) {
        const core::TStudyInfo& st = list[std::stoul(s)];
        if (uidRefused(st.StudyInstanceUID, "study")) return;
        for (const auto& se : st.Series)
            if (st.Selection == core::kSelectSeries && se.Selected && uidRefused(se.SeriesInstanceUID, "series")) return;
    }
    if (ask && !core::AskQuestion("", GridLine(f_, allWhole ? 16 : 17))) return;
    db->OpenDatabaseFiles(f_.DatabaseFolder);
    // The entries are positions in the list, so no search may run inside this loop; the refresh
    // comes after the last delete.
    for (const auto& s : o_.SelectedStudyIndexes) {
        const size_t i = std::stoul(s);
        core::TStudyInfo& st = list[i];
        if (st.Selection == core::kSelectStudy) {
            st.Selection = core::kSelectNone;
            st.Local = false;
            db->DeleteStudy(st.StudyInstanceUID);
        } else if (st.Selection == core::kSelectSeries) {
            st.Selection = core::kSelectNone;
            st.Local = false;
            for (auto& se : st.Series)
                if (se.Selected) {
                    db->DeleteSeries(st.StudyInstanceUID, se.SeriesInstanceUID);
                    // The mark is taken back with the delete, so a later action on this study does
                    // not count the deleted series as chosen.
                    se.Selected = false;
                }
            c->Model->ReloadChildren(c->Model->StudyIndex(i));
        }
    }
    if (sender == TDeleteSender::TagEditor) return;
    if (localTab) {
        researchLocal();
    } else {
        // Off the local tab the studies stay listed after their local copy is gone. The focused
        // study loses its selection, then the rows are reset before the local flags and the check
        // boxes are worked out again.
        if (focused.isValid() && at.level == 0 && at.study < list.size()) list[at.study].Selection = core::kSelectNone;
        c->Model->ResetRows();
        o_.XPTreeUpdateLocalFlag();
        o_.XPTreeUpdateCheckState();
    }
}

// ---- lock, read ------------------------------------------------------------------------------

void TStudyActions::Auswahlmarkieren1Click(bool lock) {
    // The selection is collected and the local index read anew even if it turns out that nothing
    // is selected; only then does the method leave.
    o_.GetSelectedStudyIndexes();
    f_.LocalIndexLines.clear();
    f_.ReloadLocalIndex();
    if (o_.SelectedStudyIndexes.empty()) return;
    core::TpacsDatabaseClass* db = f_.BrowserDatabase();
    for (const auto& s : o_.SelectedStudyIndexes) {
        core::TStudyInfo& st = o_.StudyList()[std::stoul(s)];
        // The list record and the database are both set, since the rows are redrawn from the
        // record and no new search is run. Without a database only the display changes.
        st.Locked = lock;
        if (db) core::LockStudy(*db, st.StudyInstanceUID, lock);
    }
    if (f_.SearchController) f_.SearchController->Model->ResetRows();
}

// Works like Auswahlmarkieren1Click, with the read mark in place of the lock.
void TStudyActions::SetStatusRead1Click(bool read) {
    o_.GetSelectedStudyIndexes();
    f_.LocalIndexLines.clear();
    f_.ReloadLocalIndex();
    if (o_.SelectedStudyIndexes.empty()) return;
    core::TpacsDatabaseClass* db = f_.BrowserDatabase();
    for (const auto& s : o_.SelectedStudyIndexes) {
        core::TStudyInfo& st = o_.StudyList()[std::stoul(s)];
        st.Read = read;
        if (db) core::MarkStudyRead(*db, st.StudyInstanceUID, read);
    }
    // Repainted, not filtered again: a study marked read stays under "Unread" until the next search.
    if (f_.SearchController) f_.SearchController->Model->ResetRows();
}

// ---- the file manager --------------------------------------------------------------------

void TStudyActions::aufFestplatte1Click() {
    TStudySearchController* c = f_.SearchController;
    if (!c || !f_.StudyInfoTree) return;
    const QModelIndex focused = f_.StudyInfoTree->currentIndex();
    if (!focused.isValid()) return;
    const auto at = c->Model->AddressOf(focused);
    if (at.level < 0 || at.study >= c->StudyList.size()) return;
    const core::TStudyInfo& st = c->StudyList[at.study];
    if (uidRefused(st.StudyInstanceUID, "study")) return;
    std::string folder = f_.ImageBoxFolder + st.StudyInstanceUID + "/";
    std::string file;
    if (at.level >= 1 && at.series >= 0) {
        const auto& se = st.Series[size_t(at.series)];
        if (uidRefused(se.SeriesInstanceUID, "series")) return;
        folder += se.SeriesInstanceUID + "/";
        if (at.level == 2 && at.image >= 0) {
            const auto& im = se.Images[size_t(at.image)];
            if (uidRefused(im.SOPInstanceUID, "image")) return;
            file = folder + im.SOPInstanceUID + ".dcm";
        }
    }
    const std::string uri = QUrl::fromLocalFile(Q(file.empty() ? folder : file)).toString().toStdString();
    // ShowFolders opens the folder of a study or series, while ShowItems opens the folder around
    // an image and highlights the file.
    if (FileManagerCall && FileManagerCall(file.empty() ? "ShowFolders" : "ShowItems", {uri})) return;
    // The fallback gets the folder even for an image, because xdg-open on the file would start the
    // program registered for it instead of showing where it lies.
    if (StartProgram) StartProgram({"xdg-open", folder});
}

// ---- import ----------------------------------------------------------------------------------

void TStudyActions::BitBtn4Click(bool fromButton) {
    // A Tag of 1 on the button turns the click off, and this holds for a dropped study as well,
    // since the drop comes through here too.
    if (!f_.BitBtn4 || f_.BitBtn4->property("Tag").toInt() == 1) return;
    if (!RunImportForm) return;
    core::TStudyInfo study;
    const core::TStudyInfo* given = nullptr;
    if (!fromButton) {
        for (const auto& s : o_.StudyList())
            if (s.StudyInstanceUID == LastImportStudyUID) {
                // The form gets a copy, which stays valid if the list is replaced while the form
                // is open. If no listed study has the UID, the form still runs with tag 1 but with
                // a null study.
                study = s;
                given = &study;
                break;
            }
    }
    RunImportForm(fromButton ? 0 : 1, given);
    // Reached once the modal form has closed, so the search finds what was just imported.
    if (f_.PControl && f_.PControl->currentIndex() == 1 && f_.SearchAllBtn) f_.SearchAllBtn->click();
}

bool TStudyActions::BitBtn4DragDrop() {
    TStudySearchController* c = f_.SearchController;
    if (!c || !f_.StudyInfoTree) return false;
    const auto at = c->Model->AddressOf(f_.StudyInfoTree->currentIndex());
    if (at.level != 0 || at.study >= c->StudyList.size()) return false;
    // Must be set before the call below, which finds the study by this UID. The node menu also
    // reads it while the import form is visible, to know which study to send.
    LastImportStudyUID = c->StudyList[at.study].StudyInstanceUID;
    BitBtn4Click(false);
    return true;
}

// ---- the disc viewer's cache ---------------------------------------------------------------

void TStudyActions::CDAccessType1Click() {
    f_.Settings.LiteViewerCacheOnHarddisc = true;
    // As at the start: without a temporary folder the disc viewer cannot go on.
    if (!SetCacheDirectories(f_)) {
        // Ends the event loop with code 1; the return keeps the database from being opened on
        // folders that could not be set up.
        QApplication::exit(1);
        return;
    }
    // Studies opened from now on are registered into the cache index.
    if (core::TpacsDatabaseClass* db = f_.BrowserDatabase(); db && f_.DatabaseFolder != "direct") {
        // The folder "direct" stands for working without an index, so there is nothing to open
        // then. The image root is set after the files are open, with the folder as
        // SetCacheDirectories left it.
        db->OpenDatabaseFiles(f_.DatabaseFolder);
        db->SetImageRoot(f_.ImageBoxFolder);
    }
}

void TStudyActions::CDAccessType2Click() {
    f_.Settings.LiteViewerCacheOnHarddisc = false;
    // This value is what makes CDAccessType1Click skip the database. The image folder is left as
    // it is.
    f_.DatabaseFolder = "direct";
}

// ---- wiring --------------------------------------------------------------------------------

void AttachStudyActions(TStudyBrowserForm& f) {
    // The actions keep a reference to the opener, so it has to exist before this runs. Call this
    // once per form: a second call would create another set of actions on the same buttons, and
    // each click would act twice.
    if (!f.Opener) return;
    auto* a = new TStudyActions(f, *f.Opener);
    f.Actions = a;
    auto named = [](QAction* act, const char* name) {
        act->setObjectName(name);
        return act;
    };
    // Transfer.
    auto popTransfer = [&f, a] {
        // Both transfer buttons come through here, and the Tag of BitBtn2 blocks the menu for
        // either of them.
        if (f.BitBtn2 && f.BitBtn2->property("Tag").toInt() == 1) return;
        a->BindTransferPopup();
        if (f.TransferPopup) f.TransferPopup->popup(QCursor::pos());
    };
    if (f.BitBtn2) QObject::connect(f.BitBtn2, &QPushButton::clicked, a, popTransfer);
    if (f.BtnTransDisabled) QObject::connect(f.BtnTransDisabled, &QPushButton::clicked, a, popTransfer);
    if (f.TransferPopup) {
        f.TransferPopup->setProperty("autoHotKeys", false);
        // Covers popups that do not come from the two buttons. Binding twice in a row does no
        // harm, as bound entries are skipped.
        QObject::connect(f.TransferPopup, &QMenu::aboutToShow, a, [a] { a->BindTransferPopup(); });
    }

    // The list's context menu.
    if (f.DatabasePopup && f.StudyInfoTree) {
        QMenu* m = f.DatabasePopup;
        QAction* read = named(m->addAction("Als gelesen markieren"), "SetStatusRead1");
        QAction* unread = named(m->addAction("Als ungelesen markieren"), "SetStatusUnread1");
        m->addSeparator();
        QAction* lock = named(m->addAction("Auswahl markieren"), "Auswahlmarkieren1");
        QAction* unlock = named(m->addAction("Markierung aufheben"), "Markierungaufheben1");
        m->addSeparator();
        QAction* del = named(m->addAction("Auswahl in lokaler ImageBox l\xC3\xB6schen"), "Auswahllschen1");
        QObject::connect(read, &QAction::triggered, a, [a] { a->SetStatusRead1Click(true); });
        QObject::connect(unread, &QAction::triggered, a, [a] { a->SetStatusRead1Click(false); });
        QObject::connect(lock, &QAction::triggered, a, [a] { a->Auswahlmarkieren1Click(true); });
        QObject::connect(unlock, &QAction::triggered, a, [a] { a->Auswahlmarkieren1Click(false); });
        QObject::connect(del, &QAction::triggered, a, [a] { a->Auswahllschen1Click(TDeleteSender::Auswahllschen1); });
        // For a scroll area such as the tree the signal's point is in viewport coordinates, so it
        // is mapped from the viewport; mapping from the tree would shift the menu by the header's
        // height.
        QObject::connect(f.StudyInfoTree, &QWidget::customContextMenuRequested, m, [&f, m](const QPoint& p) {
            m->popup(f.StudyInfoTree->viewport()->mapToGlobal(p));
        });
    }

    // Export and its settings.
    if (f.BitBtn3) {
        auto* exportPopup = new QMenu(&f);
        exportPopup->setObjectName("Exportpopup");
        QAction* mail = named(exportPopup->addAction("Als E-mail senden"), "Email");
        // The literal is split after the umlaut because a hex escape takes in all hex digits that
        // follow, and the next letters are f.
        QAction* explorer = named(exportPopup->addAction("Im Explorer \xC3\xB6""ffnen"), "aufFestplatte1");
        QAction* burn = named(exportPopup->addAction("Auf CD brennen"), "aufCDBrennen1");
        mail->setEnabled(false);  // the mail form comes later
        burn->setEnabled(false);  // the disc form comes later
        QObject::connect(mail, &QAction::triggered, a, [&f] { f.Opener->BitBtn1Click(TOpenSender::Email); });
        QObject::connect(explorer, &QAction::triggered, a, [a] { a->aufFestplatte1Click(); });
        QObject::connect(f.BitBtn3, &QPushButton::clicked, a, [&f, exportPopup] {
            if (f.BitBtn3->property("Tag").toInt() == 1) return;
            exportPopup->popup(QCursor::pos());
        });
        auto* settings = new QMenu(&f);
        settings->setObjectName("Exportsettings");
        // The object names do not match the texts here: Brennprogramm1 opens the encryption
        // settings and whleViewer1 the compression settings.
        QAction* privacy = named(settings->addAction("Datenschutz"), "Brennprogramm1");
        QAction* compression = named(settings->addAction("Kompression"), "whleViewer1");
        QAction* book = named(settings->addAction("E-mail Adressen verwalten"), "EmailAdressenverwalten1");
        book->setEnabled(false);
        // The dialog is looked up at the click, so it may be created after this binding; until
        // then the entry does nothing.
        QObject::connect(privacy, &QAction::triggered, a, [&f] {
            if (f.EncrSettingsDialog) f.EncrSettingsDialog->exec();
        });
        QObject::connect(compression, &QAction::triggered, a, [&f] {
            if (f.ComprSettingsForm) f.ComprSettingsForm->exec();
        });
        // Without this policy a right click does not emit customContextMenuRequested, and the
        // settings menu would not open.
        f.BitBtn3->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(f.BitBtn3, &QWidget::customContextMenuRequested, settings,
                         [&f, settings](const QPoint& p) { settings->popup(f.BitBtn3->mapToGlobal(p)); });
    }

    // Import and the drop of a study row on it.
    if (f.BitBtn4) {
        QObject::connect(f.BitBtn4, &QPushButton::clicked, a, [a] { a->BitBtn4Click(true); });
        // Needed for the filter below: a widget that does not accept drops gets no drag events.
        f.BitBtn4->setAcceptDrops(true);
        f.BitBtn4->installEventFilter(new TImportDropFilter(*a, f));
    }
}

void WatchLiteCacheRadios(TStudyBrowserForm& f) {
    // Has to run after AttachStudyActions, which sets Actions, and only once per dialog, because
    // each call adds another connection.
    if (!f.Actions || !f.LocaleSettingsForm) return;
    TStudyActions* a = f.Actions;
    // Bound to clicked, not toggled, so setting the radios from code when the dialog is filled
    // does not switch the cache.
    if (QRadioButton* r = f.LocaleSettingsForm->CDAccessType1) QObject::connect(r, &QRadioButton::clicked, a, [a] { a->CDAccessType1Click(); });
    if (QRadioButton* r = f.LocaleSettingsForm->CDAccessType2) QObject::connect(r, &QRadioButton::clicked, a, [a] { a->CDAccessType2Click(); });
}

}  // namespace varkon::browser
