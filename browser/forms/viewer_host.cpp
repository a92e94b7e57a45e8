/*
 * Gives the viewer access to the browser's main window without the viewer knowing the window
 * itself. Settings are copied into the viewer's own structure by one function, and the part the
 * viewer may change is copied back by another. The host object keeps a reference to the window and
 * answers each question from its current state. Actions on studies go on to the window's Opener;
 * where that or another optional part is absent, the call does nothing, returns a null pointer or
 * falls back to the base class or a small local replacement. Waiting for a node uses the same
 * dialog as the browser's search.
 */
#include "browser/forms/viewer_host.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "controls/widgets/toolbutton.h"
#include "browser/open/study_opener.h"
#include "browser/transfer/study_actions.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "platform/ipc.h"
#include "viewer/study_event.h"

namespace varkon::browser {

// Copies more fields than TakeViewerSettings brings back. A setting listed only here is one-way:
// if the viewer changes ShowRuler in its copy, the browser's value stays as it was. A new setting
// that the viewer may change has to be added to both functions.
void FillViewerSettings(const TBrowserSettings& s, viewer::TViewerSettings& v) {
    v.ThumbnailsSizeInPxl = s.ThumbnailsSizeInPxl;
    v.ShowNumberOfImagesInPreviewIcon = s.ShowNumberOfImagesInPreviewIcon;
    v.ShowSeriesDescriptionHint = s.ShowSeriesDescriptionHint;
    v.FixedBottomToolBar = s.FixedBottomToolBar;
    v.FixedSideBar = s.FixedSideBar;
    v.ShowBitmapOverlays = s.ShowBitmapOverlays;
    v.AutoLoadSeries = s.AutoLoadSeries;
    v.ImageSortOrder = s.ImageSortOrder;
    v.AdvancedMonitorSpreading = s.AdvancedMonitorSpreading;
    v.AutoTileViews = s.AutoTileViews;
    v.LeftToolBarIndex = s.LeftToolBarIndex;
    v.AutomaticSyncIfSameTablePos = s.AutomaticSyncIfSameTablePos;
    v.ActiveButtonFrameColor = s.ActiveButtonFrameColor;
    v.ApplyEmbeddedVOILut = s.ApplyEmbeddedVOILut;
    v.InverseMouseWindowing = s.InverseMouseWindowing;
    v.ShowRuler = s.ShowRuler;
    v.OverlayMaxTextSize = s.OverlayMaxTextSize;
    v.OverlayMinTextSize = s.OverlayMinTextSize;
    v.OverlayTextScaling = s.OverlayTextScaling;
    // Group and element with the same index belong together, so both arrays are copied in step.
    // Each must hold at least six entries.
    for (size_t i = 0; i < 6; ++i) {
        v.HeaderSummaryGroup[i] = s.HeaderSummaryGroup[i];
        v.HeaderSummaryElement[i] = s.HeaderSummaryElement[i];
    }
    v.InstitutionName = s.InstitutionName;
    v.SC_ShowSeriesDescrDialog = s.SC_ShowSeriesDescrDialog;
    v.ScrollViewUnderMouse = s.ScrollViewUnderMouse;
    v.DualMonitor = s.DualMonitor;
    v.ViewerShowModal = s.ViewerShowModal;
    v.DICOMLogLevel = s.DICOMLogLevel;
    v.MaxPrintBMPPixel = s.MaxPrintBMPPixel;
    v.Monitor1SplitX = s.Monitor1SplitX;
    v.Monitor1SplitY = s.Monitor1SplitY;
    v.Monitor2SplitX = s.Monitor2SplitX;
    v.Monitor2SplitY = s.Monitor2SplitY;
    v.ViewerFormLeft = s.ViewerFormLeft;
    v.ViewerFormTop = s.ViewerFormTop;
    v.ViewerFormWidth = s.ViewerFormWidth;
    v.ViewerFormHeight = s.ViewerFormHeight;
}

// Takes back only what is listed here and leaves the other browser settings untouched. The values
// overwrite the browser's without comparison, so the viewer's structure should have been filled by
// FillViewerSettings first; otherwise its defaults would replace the person's settings.
void TakeViewerSettings(const viewer::TViewerSettings& v, TBrowserSettings& s) {
    s.ThumbnailsSizeInPxl = v.ThumbnailsSizeInPxl;
    s.FixedBottomToolBar = v.FixedBottomToolBar;
    s.FixedSideBar = v.FixedSideBar;
    s.ShowBitmapOverlays = v.ShowBitmapOverlays;
    s.AutoLoadSeries = v.AutoLoadSeries;
    s.ImageSortOrder = v.ImageSortOrder;
    s.AutoTileViews = v.AutoTileViews;
    s.LeftToolBarIndex = v.LeftToolBarIndex;
    s.AutomaticSyncIfSameTablePos = v.AutomaticSyncIfSameTablePos;
    s.DualMonitor = v.DualMonitor;
    s.DICOMLogLevel = v.DICOMLogLevel;
    s.Monitor1SplitX = v.Monitor1SplitX;
    s.Monitor1SplitY = v.Monitor1SplitY;
    s.Monitor2SplitX = v.Monitor2SplitX;
    s.Monitor2SplitY = v.Monitor2SplitY;
    s.ViewerFormLeft = v.ViewerFormLeft;
    s.ViewerFormTop = v.ViewerFormTop;
    s.ViewerFormWidth = v.ViewerFormWidth;
    s.ViewerFormHeight = v.ViewerFormHeight;
}

// Only a reference to the form is kept, so the form must outlive the host. The shared studies
// object is created with the host and is never null after construction.
TBrowserViewerHost::TBrowserViewerHost(TStudyBrowserForm& form)
    : form_(form), studies_(std::make_shared<core::SharedStudies>()) {}
TBrowserViewerHost::~TBrowserViewerHost() = default;

// These getters read the form at each call and cache nothing, so a changed folder, title or user
// is seen at once.
std::string TBrowserViewerHost::ProgramFolder() const { return form_.ProgramFolder; }
std::string TBrowserViewerHost::ImageBoxFolder() const { return form_.ImageBoxFolder; }
std::string TBrowserViewerHost::DatabaseFolder() const { return form_.DatabaseFolder; }
bool TBrowserViewerHost::LiteMode() const { return form_.LiteMode; }
std::string TBrowserViewerHost::OwnAETitle() const { return form_.StoreAET; }
std::string TBrowserViewerHost::OwnPort() const { return form_.StorePort; }
std::string TBrowserViewerHost::UidSeed() const { return form_.UIDSeed; }
std::string TBrowserViewerHost::UserName() const { return form_.CurrentUser; }
// Returned by reference: the list belongs to the form, and a change there shows through to whoever
// holds the reference.
const std::vector<std::string>& TBrowserViewerHost::ReportMap() const { return form_.ReportMap; }
// The result is a reference, so the form must be able to supply a viewer database when this is
// called.
core::TpacsDatabaseClass& TBrowserViewerHost::ViewerDatabase() { return *form_.ViewerDatabase(); }
core::TShortCuts* TBrowserViewerHost::ShortCuts() { return form_.ShortCuts(); }
core::TProcessLogForm* TBrowserViewerHost::ProcessLog() { return form_.ProcessLogForm; }
controls::TImageList* TBrowserViewerHost::SmallImages() { return form_.SmallImages; }
void TBrowserViewerHost::GetDicomNodeHost(const std::string& n, std::string& r) { form_.GetDicomNodeHost(n, r); }
void TBrowserViewerHost::GetDicomNodePort(const std::string& n, std::string& r) { form_.GetDicomNodePort(n, r); }
void TBrowserViewerHost::GetDicomNodeAETitle(const std::string& n, std::string& r) { form_.GetDicomNodeAETitle(n, r); }

// With an Opener, the whole ending of the job is left to it. Otherwise the job is taken off the
// job list and then released if this host holds it. The key has to be read before the reset, which
// can destroy the job, so the caller should not use the job after this call.
void TBrowserViewerHost::BtnTransDisabledExit(core::TdcmNetThrdClass& job) {
    if (form_.Opener) return form_.Opener->BtnTransDisabledExit(job);
    core::JobList().Remove(job.Key());
    if (job_.get() == &job) job_.reset();
}

// Lines count from 0. In a memo of three lines, 2 gives the last one, while 3 or -1 gives an empty
// string. The text is returned as UTF-8, unlike the header lines given to the search controller,
// which are in the 8-bit code page.
std::string TBrowserViewerHost::StudyTableHeaderLine(int line) const {
    const QStringList l = form_.StudyTableHeaders->toPlainText().split('\n');
    return line >= 0 && line < l.size() ? l[line].toStdString() : std::string();
}

void TBrowserViewerHost::HideProcessPanel() { form_.ProcessPanel->hide(); }
void TBrowserViewerHost::ClearSelection() {
    if (form_.Opener) form_.Opener->ClearSelection();
}
void TBrowserViewerHost::XPTreeUpdateLocalFlag() {
    if (form_.Opener) form_.Opener->XPTreeUpdateLocalFlag();
}
void TBrowserViewerHost::XPTreeUpdateCheckState() {
    if (form_.Opener) form_.Opener->XPTreeUpdateCheckState();
}
void TBrowserViewerHost::ClearLocalIndexLines() { form_.LocalIndexLines.clear(); }
void TBrowserViewerHost::BringBrowserToFront() { form_.BringMainWindowToFront(); }

// The code is sent as an unsigned 32-bit number, so -1 would go out as 4294967295. Without the
// interface the event is dropped.
void TBrowserViewerHost::SendEvent(int code) {
    if (form_.FenwarHisRisInterface) form_.FenwarHisRisInterface->SendEvent(uint32_t(code));
}

// The record is passed on byte for byte. Giving the length explicitly keeps zero bytes inside it,
// where a plain C string would end at the first one.
void TBrowserViewerHost::SendStudyInfo(const viewer::THisRisStudyEvent& record) {
    if (form_.FenwarHisRisInterface)
        form_.FenwarHisRisInterface->NotifyClients(1, std::string(reinterpret_cast<const char*>(record.Bytes.data()),
                                                                  record.Bytes.size()));
}

// A button without a glyph may report a negative index; it is raised to 0, so -1 becomes 0 and 3
// stays 3. Without the button, the base class supplies the value.
int TBrowserViewerHost::PostProcGlyph() const {
    return form_.PostProcBtn ? std::max(form_.PostProcBtn->GlyphIndex(), 0) : viewer::TViewerHost::PostProcGlyph();
}

// The grayed state is read before the glyph changes and set again afterwards, so that a new glyph
// doesn't make a grayed button look available.
void TBrowserViewerHost::SetPostProcGlyph(int glyph) {
    if (!form_.PostProcBtn) return viewer::TViewerHost::SetPostProcGlyph(glyph);
    const bool grayed = form_.PostProcBtn->Grayed();
    form_.PostProcBtn->setGlyphIndex(glyph);
    if (grayed) form_.PostProcBtn->setGrayed(true);
}

controls::TImageList* TBrowserViewerHost::PostProcImages() { return form_.PostProcImgList; }

// The result is the Opener's own; the base class decides only when there is no Opener.
bool TBrowserViewerHost::ReimportModifiedFile(const std::string& fileName) {
    return form_.Opener ? form_.Opener->ReimportModifiedFile(fileName) : viewer::TViewerHost::ReimportModifiedFile(fileName);
}

// exec() runs the dialog modally, so the viewer's call returns only when it has been closed.
void TBrowserViewerHost::ShowAbout() {
    if (form_.AboutForm) form_.AboutForm->exec();
}

// Goes through the button, so the viewer's help does whatever is connected to the browser's. A
// disabled button ignores the click.
void TBrowserViewerHost::ClickHelpButton() {
    if (form_.BitBtn7) form_.BitBtn7->click();
}

QMenu* TBrowserViewerHost::TransferPopup() {
    // Bound here too: the viewer pops the menu up itself, past the browser's Transfer button.
    if (form_.Actions) form_.Actions->BindTransferPopup();
    return form_.TransferPopup;
}

// Unlike the overload for jobs, this one has no replacement without an Opener: the query is then
// left as it is.
void TBrowserViewerHost::BtnTransDisabledExit(core::TdcmNetClass& query) {
    if (form_.Opener) form_.Opener->BtnTransDisabledExit(query);
}

// The returned function captures this host, so it must not be called after the host is gone. The
// dialog is looked up at each wait, not when the function is handed out.
core::TNodeWait TBrowserViewerHost::NodeWait() {
    return [this](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
        return WaitForNodeAnswer(form_, answered, awaited);
    };
}

// The wording comes from the wait dialog, so the viewer names a silent node in the same words as
// the browser.
std::string TBrowserViewerHost::NodeNotAnswering(const std::string& node) { return NodeNotAnsweringText(form_, node); }

}  // namespace varkon::browser
