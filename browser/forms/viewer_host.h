#pragma once
// The viewer window's view of the program: the study browser as its host, and the bridge
// between the settings record and the viewer's own settings.
#include <memory>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_settings.h"

namespace varkon::browser {

class TStudyBrowserForm;

// The viewer's settings taken from the record after reading, and given back before writing.
void FillViewerSettings(const TBrowserSettings& s, viewer::TViewerSettings& v);
void TakeViewerSettings(const viewer::TViewerSettings& v, TBrowserSettings& s);

class TBrowserViewerHost : public viewer::TViewerHost {
public:
    explicit TBrowserViewerHost(TStudyBrowserForm& form);
    ~TBrowserViewerHost() override;

    std::string ProgramFolder() const override;
    std::string ImageBoxFolder() const override;
    std::string DatabaseFolder() const override;
    bool LiteMode() const override;
    std::string OwnAETitle() const override;
    std::string OwnPort() const override;
    std::string UidSeed() const override;
    std::string UserName() const override;
    const std::vector<std::string>& ReportMap() const override;
    viewer::TViewerSettings& Settings() override { return settings_; }
    core::TpacsDatabaseClass& ViewerDatabase() override;
    core::TShortCuts* ShortCuts() override;
    core::TProcessLogForm* ProcessLog() override;
    controls::TImageList* SmallImages() override;
    core::SharedStudiesPtr ViewerStudies() override { return studies_; }
    // A new open replaces the array; a job still working on the former one keeps it.
    void SetViewerStudies(core::SharedStudiesPtr studies) { studies_ = std::move(studies); }
    std::vector<std::string>& ViewerTabs() override { return tabs_; }
    std::shared_ptr<core::TdcmNetThrdClass> CurrentOpenJob() override { return job_; }
    void SetCurrentOpenJob(std::shared_ptr<core::TdcmNetThrdClass> job) override { job_ = std::move(job); }
    void GetDicomNodeHost(const std::string& nodeName, std::string& result) override;
    void GetDicomNodePort(const std::string& nodeName, std::string& result) override;
    void GetDicomNodeAETitle(const std::string& nodeName, std::string& result) override;
    void BtnTransDisabledExit(core::TdcmNetThrdClass& job) override;
    std::string StudyTableHeaderLine(int line) const override;
    void HideProcessPanel() override;
    void ClearSelection() override;
    void XPTreeUpdateLocalFlag() override;
    void XPTreeUpdateCheckState() override;
    void ClearLocalIndexLines() override;
    bool DiscFormVisible() const override;
    void BringBrowserToFront() override;
    void SendEvent(int code) override;
    void SendStudyInfo(const viewer::THisRisStudyEvent& record) override;
    // The export part's hand-offs that the browser's own forms answer.
    int PostProcGlyph() const override;
    void SetPostProcGlyph(int glyph) override;
    controls::TImageList* PostProcImages() override;
    bool ReimportModifiedFile(const std::string& fileName) override;
    void ShowAbout() override;
    void ClickHelpButton() override;
    // The exchange's print manager, report writer and reader (browser/forms/exchange_wiring.cpp).
    viewer::TPrintManagerHook* PrintManager() override;
    viewer::TReportWriterHook* ReportWriter() override;
    bool ShowReportPage(const std::string& htmlFile) override;
    // The browser's node menu; a choice made while the viewer asks for other studies runs the
    // viewer's query (the menu's own handler decides).
    QMenu* TransferPopup() override;
    void BtnTransDisabledExit(core::TdcmNetClass& query) override;
    core::TNodeWait NodeWait() override;
    std::string NodeNotAnswering(const std::string& node) override;

private:
    TStudyBrowserForm& form_;
    viewer::TViewerSettings settings_;
    core::SharedStudiesPtr studies_;
    std::vector<std::string> tabs_;
    std::shared_ptr<core::TdcmNetThrdClass> job_;
};

}  // namespace varkon::browser
