#pragma once
// What the viewer window needs of the program around it. The study browser implements this
// interface; until it does (and in tests) the standalone host of this folder does. Every call
// runs on the GUI thread. Later parts of the viewer add their own calls at the end; none is
// renamed or removed.
#include <memory>
#include <string>
#include <vector>

#include "core/netclient/node_wait.h"
#include "core/records/study_records.h"

class QMenu;
class QWidget;

namespace varkon::controls {
class TImageList;
}
namespace varkon::core {
class TpacsDatabaseClass;
class TShortCuts;
class TdcmNetClass;
class TProcessLogForm;
class TdcmNetThrdClass;
class TstudyInfoClass;
}  // namespace varkon::core

namespace varkon::viewer {

struct THisRisStudyEvent;
struct TViewerSettings;
class TPrintManagerHook;
class TReportWriterHook;

class TViewerHost {
public:
    virtual ~TViewerHost() = default;

    // ---- folders and identity (folders end with "/")
    virtual std::string ProgramFolder() const = 0;
    // The root of the stored objects: <image box>/<study UID>/<series UID>/<file>.
    virtual std::string ImageBoxFolder() const = 0;
    // The index folder, or the word "direct" when a disc is read without caching it (then the
    // studies come only from ViewerStudies, as the browser read them from the disc).
    virtual std::string DatabaseFolder() const = 0;
    // True when the program runs as the disc viewer.
    virtual bool LiteMode() const = 0;
    // The workstation's own AE title and store port (calling AE and move destination of the
    // viewer's retrieve jobs).
    virtual std::string OwnAETitle() const = 0;
    virtual std::string OwnPort() const = 0;
    // The seed of new UIDs (the processor signature text kept from the browser's first show).
    virtual std::string UidSeed() const = 0;
    // The logged-in user's name; empty when nobody logged in.
    virtual std::string UserName() const = 0;
    // The disc-viewer report list: lines of a Study Instance UID, "\" and the report page.
    virtual const std::vector<std::string>& ReportMap() const = 0;

    // ---- shared objects (owned by the host, alive for the whole run)
    virtual TViewerSettings& Settings() = 0;
    // The viewer's own index access object (ImageSortMode 1 at start).
    virtual core::TpacsDatabaseClass& ViewerDatabase() = 0;
    // The shortcut table; null when none was loaded.
    virtual core::TShortCuts* ShortCuts() = 0;
    // The process log window; null when there is none (tests). The viewer logs through it and
    // hands its server log to the index object and the jobs.
    virtual core::TProcessLogForm* ProcessLog() = 0;
    // The browser's picture list: the viewer uses pictures 6, 9..15, 17, 18, 19 and 29 and swaps
    // 17 and 18 while a retrieve runs.
    virtual controls::TImageList* SmallImages() = 0;

    // ---- the studies the viewer shows
    // The studies (the browser replaces or appends before it shows the viewer; the viewer only
    // reads, except that the other-studies list appends). Shared with a running retrieve job.
    virtual core::SharedStudiesPtr ViewerStudies() = 0;
    // One entry per study tab, in tab order: the decimal index of the tab's study in
    // ViewerStudies. Entries appended while the viewer shows get their tab from its refresh timer.
    virtual std::vector<std::string>& ViewerTabs() = 0;

    // ---- retrieve jobs
    // The browser's current open job: the retrieve job the browser or the viewer started last and
    // that has not ended, or null.
    virtual std::shared_ptr<core::TdcmNetThrdClass> CurrentOpenJob() = 0;
    virtual void SetCurrentOpenJob(std::shared_ptr<core::TdcmNetThrdClass> job) = 0;
    // The node list: host, port and AE title of a node by its list name; result stays unchanged
    // (empty) for an unknown node.
    virtual void GetDicomNodeHost(const std::string& nodeName, std::string& result) = 0;
    virtual void GetDicomNodePort(const std::string& nodeName, std::string& result) = 0;
    virtual void GetDicomNodeAETitle(const std::string& nodeName, std::string& result) = 0;
    // The completion handler of jobs: status text, removal from the job list, forgetting the
    // current open job when it is this one, a job-history row.
    virtual void BtnTransDisabledExit(core::TdcmNetThrdClass& job) = 0;

    // ---- the browser's window
    // Line n (from 0) of the browser's hidden header texts; line 32 is the word "from" of tab
    // captions.
    virtual std::string StudyTableHeaderLine(int line) const = 0;
    // Hides the browser's progress panel (the viewer's show does).
    virtual void HideProcessPanel() = 0;
    // The viewer's close: clear the selection of the browser's current study list
    // (TstudyInfoClass::ClearSelection), mark the studies that are now local, update the check
    // marks, and forget the cached local index lines.
    virtual void ClearSelection() = 0;
    virtual void XPTreeUpdateLocalFlag() = 0;
    virtual void XPTreeUpdateCheckState() = 0;
    virtual void ClearLocalIndexLines() = 0;
    // True when the disc-creation form exists and shows (the viewer then does not record its
    // window placement on resize).
    virtual bool DiscFormVisible() const = 0;
    // Shows the browser in front of the viewer ("Close" with ViewerShowModal off).
    virtual void BringBrowserToFront() = 0;

    // ---- outside clients (the inter-process window)
    // A bare event: 6 viewer shown, 4 viewer closed.
    virtual void SendEvent(int code) = 0;
    // Event 1 with the current study.
    virtual void SendStudyInfo(const THisRisStudyEvent& record) = 0;

    // ---- hand-offs of the export part (defaults in viewer/export/host_handoffs.cpp)
    // The post-processing glyph, shared with the browser's post-processing button.
    virtual int PostProcGlyph() const;
    virtual void SetPostProcGlyph(int glyph);
    // The browser's post-processing pictures (five); null: the viewer draws its own.
    virtual controls::TImageList* PostProcImages();
    // The plug-in finders; empty when a program is not installed. OrthoViewKey is the registry key
    // under which the templating program was found.
    virtual std::string FindTlaGenerator();
    virtual std::string FindTlaViewer();
    virtual std::string FindOrthoViewLauncher(std::string& orthoViewKey);
    virtual std::string FindNucDataFolder();
    virtual std::string FindNucProgram();
    // Registers a file into the local index; true when it is stored and listed.
    virtual bool ReimportModifiedFile(const std::string& fileName);
    virtual void CopyMatchingFiles(const std::string& sourceDir, const std::string& mask, const std::string& targetDir);
    // The print manager and the report writer and reader of the exchange (null / false: none).
    virtual TPrintManagerHook* PrintManager();
    virtual TReportWriterHook* ReportWriter();
    virtual bool ShowReportPage(const std::string& htmlFile);
    virtual void ShowAbout();
    virtual void ClickHelpButton();

    // ---- other studies of the patient
    // The browser's node popup: one item per DICOM node, its caption the node's list text (also
    // kept as the item's data). When an item is chosen while the viewer's OtherStudiesRequest is
    // set, the host runs OtherStudiesPopupClick (other_studies.h) instead of its own action.
    virtual QMenu* TransferPopup() { return nullptr; }
    // The completion handler of a foreground query: records it (a job-history row).
    virtual void BtnTransDisabledExit(core::TdcmNetClass& query) {}
    // How the query waits for its node while the windows answer, the node named and the wait
    // left by the person (none: the query holds the window), and what is then said of the node.
    virtual core::TNodeWait NodeWait() { return {}; }
    virtual std::string NodeNotAnswering(const std::string& node) { return node; }
    // The direction of the last heading sort, shared by the program's tables.
    virtual bool SortDescending() const { return sortDescending_; }
    virtual void SetSortDescending(bool on) { sortDescending_ = on; }

private:
    bool sortDescending_ = false;
};

}  // namespace varkon::viewer
