/*
 * Supplies the viewer with folders, settings, an index, studies and nodes, and records what the
 * viewer reports back. The constructor settles the folders first and then opens the index with
 * them. OpenLocalStudies copies studies from the index into the shared list, gives each a tab and
 * shows the form, which the first call of Viewer makes together with its event filter. A tab's
 * text is the study's position in the shared list, so list and tabs must change in step. Finished
 * queries and jobs end as text lines in FinishedJobs.
 */
#include "viewer/standalone_host.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>

#include "controls/widgets/imagelist.h"
#include "index/dates.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/registration.h"
#include "platform/ini.h"
#include "core/shortcuts/shortcuts.h"
#include "core/netclient/net_client.h"
#include "platform/text1252.h"
#include "viewer/other_studies.h"
#include "viewer/viewer_event_filter.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

controls::TImageList* MakeSmallImages(QObject* owner) {
    auto* list = new controls::TImageList(16, 16, owner);
    list->setObjectName("SmallImages");
    // Up to 36: the read and read-and-locked marks of the status column.
    for (int i = 0; i < 37; ++i) {
        QImage img(16, 16, QImage::Format_ARGB32);
        // 37 has no factor in common with 360, so no hue comes twice among these icons; icon 10
        // gets 370 - 360 = 10.
        img.fill(QColor::fromHsv((i * 37) % 360, 200, 230));
        QPainter g(&img);
        g.setPen(Qt::black);
        g.drawRect(0, 0, 15, 15);
        // Icon 17 fills rows 3 to 7 and icon 18 rows 8 to 12, so the halves meet without a gap
        // when drawn over each other.
        if (i == 17 || i == 18) g.fillRect(4, i == 17 ? 3 : 8, 8, 5, Qt::black);  // the two arrow halves
        list->Add(img);
    }
    return list;
}

// Each value missing from the server's configuration keeps its default: the AE title and port from
// the header, and the image box from the fallback below.
TStandaloneHost::TStandaloneHost(std::string programFolder) : program_(zelk::WithTrailingSlash(std::move(programFolder))) {
    const std::string server = program_ + "Varkon-Server/";
    if (auto p = zelk::FindInFolder(server, zelk::kServerConfigName); !p.empty())
        if (auto lines = zelk::ReadTextLines(p)) {
            const auto cfg = zelk::ParseServerStartConfig(*lines);
            if (!cfg.Folder.empty()) imageBox_ = zelk::WithTrailingSlash(cfg.Folder);
            if (!cfg.AET.empty()) aet_ = cfg.AET;
            if (!cfg.Port.empty()) port_ = cfg.Port;
        }
    if (imageBox_.empty()) imageBox_ = program_ + "box/";
    database_ = dorrit::DatabaseFolderFor(server);
    if (auto p = zelk::FindInFolder(program_, "Varkon.INI"); !p.empty()) {
        platform::IniFile ini(p);
        ReadViewerSettings(ini, settings_);
    }
    db_ = std::make_unique<core::TpacsDatabaseClass>();
    db_->ImageSortMode = 1;
    db_->OpenDatabaseFiles(database_);
    db_->SetImageRoot(imageBox_);
    // Made without an owner, so the destructor has to delete it.
    smallImages_ = MakeSmallImages(nullptr);
}

TStandaloneHost::~TStandaloneHost() {
    // The shortcut table reaches its file at the program's normal end only.
    if (shortCuts_) shortCuts_->Save();
    // The filter was built on the form and goes first. The form goes next, while the database,
    // studies and settings it gets from this host still live, and before the icons, which it knows
    // only by a bare pointer.
    filter_.reset();
    form_.reset();
    delete smallImages_;
}

void TStandaloneHost::SetFolders(const std::string& imageBox, const std::string& database) {
    imageBox_ = zelk::WithTrailingSlash(imageBox);
    // "direct" is a keyword and no folder: a slash added to it would defeat the test below. With
    // it the index files opened before stay as they are.
    database_ = database == "direct" ? database : zelk::WithTrailingSlash(database);
    if (database_ != "direct") db_->OpenDatabaseFiles(database_);
    db_->SetImageRoot(imageBox_);
}

void TStandaloneHost::SetNodes(std::vector<TDicomNode> nodes) {
    nodes_ = std::move(nodes);
    // The menu is made once and refilled later, so a pointer given out by TransferPopup stays
    // valid. Clearing it deletes the old actions and their connections.
    if (!transferPopup_) {
        transferPopup_ = std::make_unique<QMenu>();
        transferPopup_->setObjectName("TransferPopup");
    }
    transferPopup_->clear();
    for (const auto& n : nodes_) {
        // Only the caption is converted to UTF-8. The handler captures the name with its bytes
        // unchanged, the form that node() compares.
        QAction* a = transferPopup_->addAction(QString::fromStdString(platform::cp1252ToUtf8(n.Name)));
        a->setData(QString::fromStdString(n.Name));
        // Without the browser, the popup has no action of its own: it serves the viewer's request.
        QObject::connect(a, &QAction::triggered, [this, name = n.Name] {
            // Tested at the click, because the menu can exist before the viewer does.
            if (form_) OtherStudiesPopupClick(*form_, name);
        });
    }
}

void TStandaloneHost::BtnTransDisabledExit(core::TdcmNetClass& query) {
    // Trailing blanks of the AE title are cut for the line: "PACS1   " with 3 results gives "FIND
    // PACS1 3 Success".
    std::string aet = query.CalledAET;
    while (!aet.empty() && aet.back() == ' ') aet.pop_back();
    FinishedJobs.push_back("FIND " + aet + " " + std::to_string(query.ResultCount) +
                           (query.Success ? " Success" : " Errors"));
}

TViewerForm& TStandaloneHost::Viewer() {
    if (!form_) {
        form_ = std::make_unique<TViewerForm>(*this);
        // Acts only while the viewer shows.
        filter_ = std::make_unique<TViewerEventFilter>(*form_);
        // Installed on the application, the filter sees the events of all its windows, not just
        // the viewer's.
        if (qApp) qApp->installEventFilter(filter_.get());
    }
    return *form_;
}

core::TShortCuts* TStandaloneHost::ShortCuts() {
    if (!shortCuts_) shortCuts_ = std::make_unique<core::TShortCuts>(program_ + "ShortCuts.ini");
    return shortCuts_.get();
}

int TStandaloneHost::OpenLocalStudies(const std::vector<std::string>& uids) {
    core::TarrStudyInfo studies;
    for (const auto& uid : uids) {
        // A UID that is found makes its study the CurrentStudy, which is copied next; the
        // following round replaces it.
        if (!db_->SetStudyInstanceUID(uid)) continue;
        core::TStudyInfo s = db_->CurrentStudy;
        s.Series.clear();
        s.PatientName = core::FormatPersonName(s.PatientName);  // as the browser lists it
        s.Local = true;
        s.Selection = core::kSelectStudy;
        s.Source = "Imagebox";
        studies.push_back(s);
        // Works on an entry of the list, so the study must have been pushed before; size() - 1 is
        // its position.
        core::ReadStudySeriesFromIndex([](const std::string& d) { return core::ConvertDate(d, 2); }, database_, imageBox_, studies,
                                       studies.size() - 1);
    }
    tabs_.clear();
    for (size_t i = 0; i < studies.size(); ++i) tabs_.push_back(std::to_string(i));
    // Counted before the list is moved away, after which its size can no longer be relied on.
    const int n = int(studies.size());
    studies_->assign(std::move(studies));
    TViewerForm& v = Viewer();
    // show() does nothing on a window already visible, so the form's show code is then called
    // directly.
    if (v.isVisible()) v.FormShow();
    else v.show();
    return n;
}

void TStandaloneHost::AppendStudy(const core::TStudyInfo& study) {
    // The new study's position is the size after the push less one: with two studies there it is
    // 2, and so is the tab's text.
    const size_t index = studies_->with([&](core::TarrStudyInfo& s) {
        s.push_back(study);
        return s.size() - 1;
    });
    tabs_.push_back(std::to_string(index));
}

std::vector<std::string> TStandaloneHost::FindByAccessions(const std::vector<std::string>& accessions) {
    std::vector<std::string> uids;
    for (const auto& accession : accessions) {
        // The accession number is the only field set in the query, so an empty one would leave it
        // without a criterion.
        if (accession.empty()) continue;
        core::TStudyInfo query;
        query.AccessionNumber = accession;
        std::vector<std::string> found;
        core::FindLocalStudies(*db_, query, found);
        for (auto& u : found)
            if (std::find(uids.begin(), uids.end(), u) == uids.end()) uids.push_back(u);
    }
    return uids;
}

// Names must match exactly, case included, and the first of equal names wins. The pointer leads
// into nodes_ and holds only until SetNodes replaces the list.
const TDicomNode* TStandaloneHost::node(const std::string& name) const {
    for (const auto& n : nodes_)
        if (n.Name == name) return &n;
    return nullptr;
}

// An unknown name leaves result untouched, so the caller keeps what it had put there; port and AE
// title work the same way.
void TStandaloneHost::GetDicomNodeHost(const std::string& name, std::string& result) {
    if (auto* n = node(name)) result = n->Host;
}
void TStandaloneHost::GetDicomNodePort(const std::string& name, std::string& result) {
    if (auto* n = node(name)) result = n->Port;
}
void TStandaloneHost::GetDicomNodeAETitle(const std::string& name, std::string& result) {
    if (auto* n = node(name)) result = n->AETitle;
}

void TStandaloneHost::BtnTransDisabledExit(core::TdcmNetThrdClass& job) {
    FinishedJobs.push_back(job.StudyInstanceUID + (job.Success ? " finished successfully" : " failed"));
    // Only the job that is current is let go; the end of another leaves it in place. This may drop
    // the last reference to the job, so the line above has to read it first.
    if (currentJob_.get() == &job) currentJob_.reset();
}

// Unmarks the studies and their series but keeps them in the list, so the tabs still point to the
// right entries.
void TStandaloneHost::ClearSelection() {
    ++ClearSelectionCalls;
    studies_->with([](core::TarrStudyInfo& s) {
        for (auto& st : s) {
            st.Selection = core::kSelectNone;
            for (auto& se : st.Series) se.Selected = false;
        }
        return 0;
    });
}

}  // namespace varkon::viewer
