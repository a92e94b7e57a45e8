#pragma once
// The program around the viewer while the study browser is not there: it reads the store
// server's configuration and the main settings file (never writes them), owns the viewer's index
// object, its study list and tabs, a node list it is handed, and opens studies of the local
// index in the viewer. Tests use it, and the workstation uses it for studies asked for on its
// command line.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewer/study_event.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_settings.h"

class QObject;

namespace varkon::core {
class TpacsDatabaseClass;
}

namespace varkon::viewer {

class TViewerEventFilter;

class TViewerForm;

struct TDicomNode {
    std::string Name, Host, Port, AETitle;
};

class TStandaloneHost : public TViewerHost {
public:
    // programFolder ends with "/". The store server's folder is programFolder + "Varkon-Server/";
    // its ZelkServer.txt gives the image box, the AE title and the port, and the database folder
    // follows the server's own rule. The main settings come from programFolder + "Varkon.INI".
    explicit TStandaloneHost(std::string programFolder);
    ~TStandaloneHost() override;

    // The viewer window, made on first use.
    TViewerForm& Viewer();
    // Fills the studies from the local index (Local, Selection 1), one tab each, and shows the
    // viewer (or runs its show again when it already shows). Unknown UIDs are skipped. Gives the
    // number of studies opened.
    int OpenLocalStudies(const std::vector<std::string>& studyUIDs);
    // Appends one study to a showing viewer: its tab and retrieve job come from the viewer's
    // refresh timer.
    void AppendStudy(const core::TStudyInfo& study);
    // The Study Instance UIDs of the local index whose accession number is one of these (each
    // study once, in the order found).
    std::vector<std::string> FindByAccessions(const std::vector<std::string>& accessions);

    // The node list; the node popup (TransferPopup) is built from it.
    void SetNodes(std::vector<TDicomNode> nodes);
    void SetFolders(const std::string& imageBox, const std::string& database);
    void SetLiteMode(bool on) { lite_ = on; }
    void SetOwnAETitle(const std::string& aet, const std::string& port) {
        aet_ = aet;
        port_ = port;
    }
    void SetReportMap(std::vector<std::string> map) { reportMap_ = std::move(map); }

    // What the viewer told the program (for tests).
    std::vector<int> Events;
    std::vector<THisRisStudyEvent> StudyEvents;
    std::vector<std::string> FinishedJobs;
    int BrowserFrontCalls = 0, ClearSelectionCalls = 0, LocalLinesCleared = 0;

    // ---- TViewerHost
    std::string ProgramFolder() const override { return program_; }
    std::string ImageBoxFolder() const override { return imageBox_; }
    std::string DatabaseFolder() const override { return database_; }
    bool LiteMode() const override { return lite_; }
    std::string OwnAETitle() const override { return aet_; }
    std::string OwnPort() const override { return port_; }
    std::string UidSeed() const override { return "5A17"; }
    std::string UserName() const override { return {}; }
    const std::vector<std::string>& ReportMap() const override { return reportMap_; }
    TViewerSettings& Settings() override { return settings_; }
    core::TpacsDatabaseClass& ViewerDatabase() override { return *db_; }
    // The program folder's "ShortCuts.ini", read at the first use.
    core::TShortCuts* ShortCuts() override;
    core::TProcessLogForm* ProcessLog() override { return nullptr; }
    controls::TImageList* SmallImages() override { return smallImages_; }
    core::SharedStudiesPtr ViewerStudies() override { return studies_; }
    std::vector<std::string>& ViewerTabs() override { return tabs_; }
    std::shared_ptr<core::TdcmNetThrdClass> CurrentOpenJob() override { return currentJob_; }
    void SetCurrentOpenJob(std::shared_ptr<core::TdcmNetThrdClass> job) override { currentJob_ = std::move(job); }
    void GetDicomNodeHost(const std::string& node, std::string& result) override;
    void GetDicomNodePort(const std::string& node, std::string& result) override;
    void GetDicomNodeAETitle(const std::string& node, std::string& result) override;
    void BtnTransDisabledExit(core::TdcmNetThrdClass& job) override;
    std::string StudyTableHeaderLine(int line) const override { return line == 32 ? "from" : std::string(); }
    void HideProcessPanel() override {}
    void ClearSelection() override;
    void XPTreeUpdateLocalFlag() override {}
    void XPTreeUpdateCheckState() override {}
    void ClearLocalIndexLines() override { ++LocalLinesCleared; }
    bool DiscFormVisible() const override { return false; }
    void BringBrowserToFront() override { ++BrowserFrontCalls; }
    void SendEvent(int code) override { Events.push_back(code); }
    void SendStudyInfo(const THisRisStudyEvent& record) override { StudyEvents.push_back(record); }
    QMenu* TransferPopup() override { return transferPopup_.get(); }
    void BtnTransDisabledExit(core::TdcmNetClass& query) override;

private:
    const TDicomNode* node(const std::string& name) const;
    std::string program_, imageBox_, database_, aet_ = "VARKON", port_ = "104";
    bool lite_ = false;
    TViewerSettings settings_;
    std::unique_ptr<core::TpacsDatabaseClass> db_;
    core::SharedStudiesPtr studies_ = std::make_shared<core::SharedStudies>();
    std::vector<std::string> tabs_;
    std::shared_ptr<core::TdcmNetThrdClass> currentJob_;
    controls::TImageList* smallImages_ = nullptr;
    std::vector<std::string> reportMap_;
    std::vector<TDicomNode> nodes_;
    std::unique_ptr<core::TShortCuts> shortCuts_;
    std::unique_ptr<QMenu> transferPopup_;
    std::unique_ptr<TViewerForm> form_;
    std::unique_ptr<TViewerEventFilter> filter_;
};

// The pictures of the browser's list that the viewer uses: 30 small icons, each its own colour,
// 17 and 18 the two pictures of the download icon.
controls::TImageList* MakeSmallImages(QObject* owner);

}  // namespace varkon::viewer
