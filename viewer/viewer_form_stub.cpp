// Placeholder bodies of the viewer's public surface until the window is built.
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/hanging/hanging_protocols.h"
#include "view/control/tdview.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

// The panel starts black with no border from the header's member initialisers, and View stays null
// until it is set from outside.
TViewPanel::TViewPanel(QWidget* parent) : QWidget(parent) {}
// The new colour is stored before update() queues the repaint, so Color() returns it at once,
// before the screen shows it, and several changes in a row end in one paint.
void TViewPanel::setColor(const QColor& c) { FColor = c; update(); }
void TViewPanel::setBorderWidth(int w) { FBorder = w; update(); }
// The temporary QPainter ends with this statement, so painting is finished before the handler
// returns, as Qt requires.
void TViewPanel::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), FColor); }
void TViewPanel::resizeEvent(QResizeEvent*) {}

TModeBar::TModeBar(QWidget* parent) : QWidget(parent) {}
// Leaves OnClick alone, so applyLook can set a protocol's mode without starting the click handler.
// The index is not checked here; applyLook passes on 0 to 4 only.
void TModeBar::setItemIndex(int i) { FIndex = i; }

// host_ is kept as a reference and Settings() reads through it, so the host must outlive the form.
TViewerForm::TViewerForm(TViewerHost& host, QWidget* parent) : QMainWindow(parent), host_(host) {
    setObjectName("ViewerForm");
    setWindowTitle("Workstation");
}
// Defined here and not in the header because the unique_ptr HangingProtocol needs the complete
// THangingProtocolClass to delete it, and the header only forward-declares that class.
TViewerForm::~TViewerForm() = default;
void TViewerForm::FormShow() { shownOnce_ = true; }
void TViewerForm::showMenuePanel() {}
void TViewerForm::HideMenuePanel() {}
void TViewerForm::mousewheelup() {}
void TViewerForm::mousewheeldown() {}
view::TdView* TViewerForm::getActViewer() const { return nullptr; }
int TViewerForm::GetNextSeriesNumber(int) { return 1; }
void TViewerForm::QueryForOtherStudies(const std::string&) {}
void TViewerForm::RestartdViewTF() {}
bool TViewerForm::SaveImageAs(const std::string&, const std::string&, bool) { return false; }
void TViewerForm::BitBtn9Click() {}
void TViewerForm::SetTimerStatus(bool) {}
void TViewerForm::SendCurrentStudyEvent() {}
QMenu* TViewerForm::MainMenuPopup(const char*) const { return nullptr; }
QAction* TViewerForm::Action(const std::string&) const { return nullptr; }
QMenu* TViewerForm::Popup(const std::string&) const { return nullptr; }
// PlaceHangingSeries and HangingProtocolls1Click skip a view number that gives null.
view::TdView* TViewerForm::dView(int) const { return nullptr; }
TViewPanel* TViewerForm::PNdView(int) const { return nullptr; }
QObject* TViewerForm::FindComponentByName(const QString&) const { return nullptr; }
// 0 lies outside the view numbers 1 to 36, so it stands for no view.
int TViewerForm::ViewNumber(const QObject*) { return 0; }
// Counted from 0, 3 is "Lines", the same choice TModeBar starts with.
int TViewerForm::ViewerPresentationMode() const { return 3; }
void TViewerForm::LoadLocalStudy(int, bool& r) { r = false; }
void TViewerForm::ClearSfiles() {}
void TViewerForm::RefreshTimerTimer() {}
void TViewerForm::UpdateTimerTimer() {}
void TViewerForm::DowloadIconTimerTimer() {}
void TViewerForm::SecondCommaField(const std::string& t, std::string& f) { f = t; }
// On false the study is left untouched: HangingProtocolls1Click then collects no series UIDs.
bool TViewerForm::TabStudy(int, core::TStudyInfo&) const { return false; }
std::string TViewerForm::TabCaption(const core::TStudyInfo&) const { return {}; }
void TViewerForm::createpreviews() {}
void TViewerForm::RefreshSeriesThumbnails(bool, int) {}
void TViewerForm::ShowSeriesInActiveView(int) {}
void TViewerForm::DropSeriesOnView(int, QWidget*) {}
void TViewerForm::SeriesListPopup() {}
void TViewerForm::TabControl1MouseMove(int, int) {}
void TViewerForm::TabControl1MouseDown(Qt::MouseButton, int, int) {}
void TViewerForm::TabControl1EndDrag(const QPoint&) {}
void TViewerForm::TabIconTimerTimer() {}
void TViewerForm::NextSeries1Click() {}
void TViewerForm::PreviousSequence1Click() {}
void TViewerForm::FirstSequence1Click() {}
void TViewerForm::LastSequence1Click() {}
void TViewerForm::NextStudy1Click() {}
void TViewerForm::PreviousStudy1Click() {}
void TViewerForm::SelectImages(bool, int) {}
// -1 means no tab is selected; ApplyHangingProtocol and HangingProtocolls1Click turn it into tab
// 0.
int TViewerForm::SelectedTab() const { return -1; }
void TViewerForm::dViewTileScreen(int, int, int) {}
void TViewerForm::ActivateViewer(view::TdView*) {}
int TViewerForm::getCurrentMonitor() const { return 1; }
// Both outputs are set, giving a grid of one view. With 1 x 1 on both monitors,
// HangingProtocolls1Click records view 5 as view 1 and view 20 as view 19.
void TViewerForm::getActSplitViewMode(int, int& c, int& r) const { c = r = 1; }
int TViewerForm::countVisibleViews() const { return 1; }
void TViewerForm::dView1DblClick(view::TdView*) {}
void TViewerForm::StackImages() {}
void TViewerForm::LeftBarClick() {}
void TViewerForm::RestartalldView() {}
void TViewerForm::RestartdView(view::TdView*) {}
void TViewerForm::FormResize() {}
void TViewerForm::MenuePanelResize() {}
void TViewerForm::Single1Click() {}
void TViewerForm::Dual1Click() {}
void TViewerForm::SetThumbnailSize(int) {}
void TViewerForm::LoadSeriesIntoView(int, int, int, int) {}
QRect TViewerForm::MonitorGeometry(int) const { return {}; }
void TViewerForm::LogDebugLines(const std::string&, const std::exception&) {}
void TViewerForm::showEvent(QShowEvent* e) { QMainWindow::showEvent(e); }
void TViewerForm::closeEvent(QCloseEvent* e) { QMainWindow::closeEvent(e); }
void TViewerForm::resizeEvent(QResizeEvent* e) { QMainWindow::resizeEvent(e); }
void TViewerForm::changeEvent(QEvent* e) { QMainWindow::changeEvent(e); }
// The base filter returns false, so the event goes on to the watched object.
bool TViewerForm::eventFilter(QObject* w, QEvent* e) { return QMainWindow::eventFilter(w, e); }

}  // namespace varkon::viewer
