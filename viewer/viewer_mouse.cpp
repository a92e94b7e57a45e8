// The viewer's hands on its image views: presses (popups, yellow marks for synchronisation,
// activation), moves (the active view's tool handed on, drag-stepping), the scroll bar, the
// selection marks and the stepping operations the wheel, drags, keys and menu items share.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "controls/widgets/compctrl.h"
#include "controls/widgets/tabcontrol.h"
#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"
#include "viewer/series_slot.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace {

const QColor kYellow(Qt::yellow);

// Climbs from the object itself through its parents to the nearest view, so a view's child widgets
// lead to the view. Null in gives null out.
view::TdView* owningView(QObject* o) {
    for (; o; o = o->parent())
        if (auto* v = qobject_cast<view::TdView*>(o)) return v;
    return nullptr;
}

// Cuts the frame suffix: "a.dcm#FRM3" becomes "a.dcm", and a name without it comes back unchanged.
QString plainName(const QString& withSuffix) {
    const int k = withSuffix.indexOf(QLatin1String("#FRM"));
    return k < 0 ? withSuffix : withSuffix.left(k);
}

}  // namespace

// Accepts a view only if this form holds it under its own number. A view found by climbing that
// belongs elsewhere gives null, so events over it are not handled as the form's own.
view::TdView* TViewerForm::OwnView(QObject* o) const {
    auto* v = owningView(o);
    const int n = ViewNumber(v);
    return v && dView(n) == v ? v : nullptr;
}

// ---- stepping --------------------------------------------------------------------------------

view::TdView* TViewerForm::stepTarget() {
    // The widget that WheelAt has noted goes before the one reported by ControlWatch. If neither
    // lies in one of the form's views with a file loaded, the active view is stepped instead.
    if (Settings().ScrollViewUnderMouse) {
        QWidget* under = WheelWidget ? WheelWidget.data() : (ControlWatch ? ControlWatch->CurrentControl() : nullptr);
        if (auto* v = OwnView(under); v && !v->DCMfilename().isEmpty()) {
            if (v->ScrollBar->isVisible() && v->ScrollBar->focusPolicy() != Qt::NoFocus) v->ScrollBar->setFocus();
            return v;
        }
    }
    return getActViewer();
}

// Moves a view by one image, or in tile mode by one page of as many images as there are visible
// views. It works out the new index, crosses into the neighbouring series or stops at the end,
// then sets index and file on the view. Wheel, drag and menu all arrive here through mousewheelup
// and mousewheeldown.
void TViewerForm::StepImage(bool forward) {
    auto* v = stepTarget();
    if (!v || v->DCMfilename().isEmpty()) return;
    UpdateTimer->stop();
    const bool tile = TileMode;
    const int tab = v->ZelkactStdNb();
    int series = v->ZelkactSrNb();
    const int count = ViewerSeriesTable().Count(tab, series);
    int i = v->ZelkactImgNb();
    const int n = tile ? std::max(countVisibleViews(), 1) : 1;
    if (forward) {
        // With 10 images and 4 views, a page starting at 4 goes on to 8; from 8 the test 10 <= 12
        // holds and the step is dropped. Backwards the start is held at 0, so 2 becomes 0 and not
        // -2.
        if (tile && count <= i + n) return;  // the last page stays
        i += n;
    } else {
        i = tile ? std::max(i - n, 0) : i - 1;
    }
    // Painting is held back so that the changes below show as one. Every path from here must reach
    // setUpdatesEnabled(true) at the end, which is why the catch swallows everything and does not
    // return.
    if (!tile) v->setUpdatesEnabled(false);
    try {
        // Leaving a series of 20 forwards gives index 20, backwards -1. In presentation mode 1 the
        // step goes on to the first image of the next series or the last of the previous one,
        // provided that series has images. Otherwise the index returns to 19 or 0.
        if (i >= count || i < 0) {
            const int next = forward ? series + 1 : series - 1;
            if (ViewerPresentationMode() == 1 && next >= 0 && !ViewerSeriesTable().Empty(tab, next)) {
                series = next;
                // Must be set before setImageFrame below, which reads the series number from the
                // active view.
                v->setZelkactSrNb(series);
                const int nc = ViewerSeriesTable().Count(tab, series);
                v->ScrollBar->setMaximum(nc - 1);
                // The first image of the new series is loaded without the window of the old
                // series. DCMuseLastWindow is switched on again after the file is set, for the
                // steps that follow.
                v->setDCMuseLastWindow(false);
                v->setDCMloadWithCustomWindow(false);
                v->setDCMuseRecommendedContrast(true);
                i = forward ? 0 : nc - 1;
                setImageFrame();
            } else {
                i = forward ? count - 1 : 0;
            }
        }
        const auto& files = ViewerSeriesTable().Files(tab, series);
        // Also catches an empty series, where stopping at the end gives count - 1, that is -1, and
        // nothing is loaded.
        if (i >= 0 && size_t(i) < files.size()) {
            v->setZelkactImgNb(i);
            const QString f = QString::fromLatin1(files[size_t(i)].c_str());
            // The file is set only if it differs, so a step that stops at the end does not load
            // the same image again.
            if (v->DCMfilename() != f) v->setDCMfilename(f);
        }
        if (QAction* a = Action("Autokontrast1"); a && a->isChecked()) v->setDCMloadWithCustomWindow(false);
        ScoutFollow(v);
        v->setDCMuseLastWindow(true);
    } catch (...) {
    }
    // Reached after an exception too. In tile mode the other views have to be refilled to match
    // the new page; otherwise the held painting is released.
    if (tile) {
        StackImages();
    } else {
        v->setUpdatesEnabled(true);
        v->update();
    }
}

// Up means forward here: NextImage1 is bound to this method and PreviousImage1 to mousewheeldown.
void TViewerForm::mousewheelup() { StepImage(true); }
void TViewerForm::mousewheeldown() { StepImage(false); }

// Returns false if the widget lies in none of the form's views, and then nothing is stepped. A
// delta of 0 or less goes forward, a positive one back.
bool TViewerForm::WheelAt(QWidget* under, int delta) {
    if (!OwnView(under)) return false;
    WheelWidget = under;
    if (delta <= 0) mousewheelup();
    else mousewheeldown();
    // The widget counts for this one step only; left set, it would also decide the target of later
    // steps from drags and menu items.
    WheelWidget = nullptr;
    return true;
}

// Raises the preview slot of the active view's series and lowers the others. Slot k stands for
// series k: with series 2, active is 3 and serPrv_[2] is raised. Without an active view it is 0,
// which matches no slot. Slots of width 1 or less keep their state.
void TViewerForm::setImageFrame() {
    auto* act = getActViewer();
    const int active = act ? act->ZelkactSrNb() + 1 : 0;
    for (size_t k = 0; k < serPrv_.size(); ++k) {
        TSeriesSlot* pn = serPrv_[k];
        if (!pn || pn->width() <= 1) continue;
        pn->SetRaised(int(k) + 1 == active);
    }
    update();
}

// Must run after createMenus, because a name that Action does not find is skipped silently.
void TViewerForm::bindHandsMenu() {
    const std::pair<const char*, void (TViewerForm::*)()> items[] = {
        {"NextImage1", &TViewerForm::mousewheelup},
        {"PreviousImage1", &TViewerForm::mousewheeldown},
        {"FirstImageinseries1", &TViewerForm::FirstImageinseries1Click},
        {"LastImageinseries1", &TViewerForm::LastImageinseries1Click},
        {"Selectactiveimage1", &TViewerForm::Selectactiveimage1Click}};
    for (const auto& [name, fn] : items)
        if (QAction* a = Action(name)) connect(a, &QAction::triggered, this, [this, fn = fn] { (this->*fn)(); });
}

// ---- the views' events -----------------------------------------------------------------------

void TViewerForm::bindViewHands(view::TdView* v) {
    // Hands the view the form's one measurement list; dView1FilenameChange does it again at each
    // change of file.
    v->MsmtList.Share(StoredMeasurements);
    // The cast is tested here because dView1MouseDown uses the view without a test. The handlers
    // for scroll bar, selection and file name test for null themselves.
    v->onMouseDown = [this](QObject* s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        if (auto* dv = qobject_cast<view::TdView*>(s)) dView1MouseDown(dv, b, m, x, y);
    };
    v->OnScrollbarChange = [this](QObject* s) { dView1ScrollbarChange(qobject_cast<view::TdView*>(s)); };
    v->OnSelectImage = [this](QObject* s) { dView1SelectImage(qobject_cast<view::TdView*>(s)); };
    v->OnDeselectImage = [this](QObject* s) { dView1DeselectImage(qobject_cast<view::TdView*>(s)); };
    v->OnFilenameChange = [this](QObject* s) { dView1FilenameChange(qobject_cast<view::TdView*>(s)); };
    v->OnCalibrationEnds = [this](QObject* s) { dView9CalibrationEnds(qobject_cast<view::TdView*>(s)); };
    v->OndViewMouseUp = [this](QObject* s) { dViewNewMouseUp(qobject_cast<view::TdView*>(s)); };
    v->OnDragOver = [](QObject*, QObject*, int, int, view::TDragState, bool& accept) { accept = true; };
    if (v->Image) {
        // Without tracking, Qt reports moves only while a button is held, but the localizer and
        // the handing on of the tool need plain moves too.
        v->Image->setMouseTracking(true);
        v->Image->installEventFilter(this);
    }
}

// Decides in this order: a right press may open a popup, a Ctrl press may mark the view, and any
// other press makes the view active. The first two return early and leave the active view as it
// is.
void TViewerForm::dView1MouseDown(view::TdView* v, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                                  int y) {
    try {
        if (v->ScrollBar->isVisible() && v->ScrollBar->focusPolicy() != Qt::NoFocus) v->ScrollBar->setFocus();
        auto* act = getActViewer();
        // The active view's tool decides, since the pressed view may not have been given it yet;
        // dView1MouseMove hands it on.
        const int tool = act ? act->DCMtool() : 0;
        // The tools report presses in the coordinates of the view's picture, wherever it lies.
        const QPoint at = (v->Image ? static_cast<QWidget*>(v->Image) : static_cast<QWidget*>(v))->mapToGlobal(QPoint(x, y));
        // Tool 7 opens ZoomPopup, tools 0, 1 and 2 open Windows. With any other tool a right press
        // goes on and activates the view.
        if (button == Qt::RightButton && (tool == 0 || tool == 1 || tool == 2 || tool == 7)) {
            if (QMenu* m = Popup(tool == 7 ? "ZoomPopup" : "Windows")) m->popup(at);
            v->setDCMoverlayOn(!SBitBtn[5]->isHidden());  // the viewer's corner-text state
            return;
        }
        // Marks a second view for synchronisation without activating it. On the active view
        // itself, or in presentation mode 0, a Ctrl press counts as a normal one.
        if (button == Qt::LeftButton && (shift & Qt::ControlModifier) && v != act && ViewerPresentationMode() != 0) {
            if (auto* pn = PNdView(ViewNumber(v))) pn->setColor(kYellow);
            if (RenewSync) RenewSync();
            return;
        }
        // A view showing another study brings that study's tab forward before it is activated.
        // Tile mode and empty views leave the tab alone.
        if (v->ZelkactStdNb() != SelectedTab() && !TileMode && !v->DCMfilename().isEmpty())
            TabControl1->setTabIndex(v->ZelkactStdNb());
        ActivateViewer(v);
        LastPressY = y;
        // Called by hand because the file has not changed but the active view has. It must follow
        // ActivateViewer, since parts of it run only for the active view.
        dView1FilenameChange(v);
        setImageFrame();
    } catch (const std::exception& e) {
        LogDebugLines("OnMouseDown", e);
    } catch (...) {
    }
}

void TViewerForm::dView1MouseMove(view::TdView* v, Qt::MouseButtons buttons, int x, int y) {
    try {
        // While the 3D localizer is on and ALT is held, the move belongs to it alone: no tool is
        // handed on and no image stepped.
        if (Localizer3DActive && AltHeld && AltHeld()) {
            Localizer3D(v, x, y);  // skipped while a pass runs
            return;
        }
        auto* act = getActViewer();
        if (act && v->DCMtool() != act->DCMtool()) v->SelectTool(act->DCMtool());
        if (v->DCMtool() == 0 && (buttons & Qt::LeftButton)) {
            // One step for more than 5 pixels of travel, measured from the last step: pressed at
            // 100, the drag steps forward at 106 and next at 112. Since LastPressY is then y, the
            // test for the other direction cannot also hold in the same move.
            if (LastPressY != 0 && y - LastPressY > 5) {
                mousewheelup();
                LastPressY = y;
            }
            if (LastPressY - y > 5) {
                mousewheeldown();
                LastPressY = y;
            }
            if (ScoutPanel->isVisible()) ScoutFollow(act);
        }
    } catch (const std::exception& e) {
        LogDebugLines("OnMouseMove", e);
    } catch (...) {
    }
}

// Only watches the moves. It returns false in every case, so the event still reaches the view and
// its tools.
bool TViewerForm::viewHandsFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseMove) return false;
    auto* v = OwnView(watched);
    if (!v) return false;
    auto* me = static_cast<QMouseEvent*>(event);
    // Image coordinates, as the presses the mouse tools report.
    const QPoint p = v->Image->mapFromGlobal(me->globalPosition().toPoint());
    dView1MouseMove(v, me->buttons(), p.x(), p.y());
    return false;
}

void TViewerForm::dView1ScrollbarChange(view::TdView* v) {
    // In tile mode this handler calls StackImages itself, so changes of the bars during stacking
    // must not start it again.
    if (!v || StackingInProgress) return;
    const auto& files = ViewerSeriesTable().Files(v->ZelkactStdNb(), v->ZelkactSrNb());
    const int pos = v->ScrollBar->value();
    // Both the old index and the new position must lie in the series' file list; otherwise the bar
    // does not match the list and is ignored.
    if (v->ZelkactImgNb() < 0 || size_t(v->ZelkactImgNb()) >= files.size() || pos < 0 || size_t(pos) >= files.size())
        return;
    v->setZelkactImgNb(pos);
    const QString f = QString::fromLatin1(files[size_t(pos)].c_str());
    // If the bar only follows a file that is already shown, nothing is loaded and no restacking
    // starts.
    if (v->DCMfilename() != f) {
        v->setDCMfilename(f);
        if (TileMode) StackImages();
    }
}

// Brings everything that depends on the shown file up to date: selection box, scroll range and
// measurement list for any view, and histogram, scan lines and following views only for the active
// one.
void TViewerForm::dView1FilenameChange(view::TdView* v) {
    if (!v || Localizer3DActive) return;
    try {
        QString name;
        v->getFilenameWithFRMSuffix(name);
        // Compared with the frame suffix, so each frame of a file has its own entry.
        const bool sel = std::find(SelectionList.begin(), SelectionList.end(), name.toStdString()) != SelectionList.end();
        v->SelectBox->setBrushColor(sel ? QColor(Qt::red) : QColor(Qt::lightGray));
        const int c = ViewerSeriesTable().Count(v->ZelkactStdNb(), v->ZelkactSrNb());
        // Positions count from 0, so 20 images give a maximum of 19. An empty series leaves the
        // range unchanged.
        if (c > 0) v->ScrollBar->setMaximum(c - 1);
        v->MsmtList.Share(StoredMeasurements);
        tellRefusal(v);
        if (v == getActViewer()) {
            if (CloseHistogram) CloseHistogram();
            if (LinesMode)
                for (int n = 1; n <= kViewCount; ++n) {
                    auto* o = dView(n);
                    if (!o || o == v || o->DCMfilename().isEmpty()) continue;
                    o->Cursor3D = false;
                    if (auto* t = o->findChild<view::tools::TMouseTools*>()) {
                        // A copy, so clearing SourceFile does not touch the active view's own
                        // data. The other views get it as the reference for drawing the scan line.
                        imageio::DICOMdata ref = v->DicomInfo();
                        ref.SourceFile.clear();
                        t->setZelkscanLineFilename(ref);
                        t->setZelkdrawDynScanLine(true);
                    }
                }
            if (ViewerPresentationMode() == 0 || isYellowPlane()) FollowActiveView(v);
        }
    } catch (const std::exception& e) {
        LogDebugLines("OnFilename", e);
    } catch (...) {
    }
}

// Enters the image once, however often it is selected, and turns the box red in every tiled view
// that shows the same file and frame.
void TViewerForm::dView1SelectImage(view::TdView* v) {
    if (!v) return;
    QString name;
    v->getFilenameWithFRMSuffix(name);
    const std::string s = name.toStdString();
    if (std::find(SelectionList.begin(), SelectionList.end(), s) == SelectionList.end()) SelectionList.push_back(s);
    for (int n = 1; n <= std::min(TiledViewCount, kViewCount); ++n) {
        QString other;
        dView(n)->getFilenameWithFRMSuffix(other);
        if (other == name) dView(n)->SelectBox->setBrushColor(Qt::red);
    }
}

// The list loses only the exact name, and a name not in it changes nothing. The boxes are compared
// without the suffix, so tiled views on other frames of the same file turn gray as well.
void TViewerForm::dView1DeselectImage(view::TdView* v) {
    if (!v) return;
    QString name;
    v->getFilenameWithFRMSuffix(name);
    SelectionList.erase(std::remove(SelectionList.begin(), SelectionList.end(), name.toStdString()), SelectionList.end());
    const QString plain = plainName(name);
    for (int n = 1; n <= std::min(TiledViewCount, kViewCount); ++n) {
        QString other;
        dView(n)->getFilenameWithFRMSuffix(other);
        if (!other.isEmpty() && plainName(other) == plain) dView(n)->SelectBox->setBrushColor(Qt::lightGray);
    }
}

void TViewerForm::Selectactiveimage1Click() {
    auto* v = getActViewer();
    if (!v || v->DCMfilename().isEmpty()) return;
    // Entered without the frame suffix, so the entry names the file and not one of its frames.
    const std::string s = plainName(v->DCMfilename()).toStdString();
    if (std::find(SelectionList.begin(), SelectionList.end(), s) == SelectionList.end()) SelectionList.push_back(s);
    v->SelectBox->setBrushColor(Qt::red);
}

// Only moves the bar; the image is loaded by dView1ScrollbarChange. If the bar already stands at
// 0, Qt reports no change and nothing happens.
void TViewerForm::FirstImageinseries1Click() {
    if (auto* v = getActViewer()) v->ScrollBar->setValue(0);
}
void TViewerForm::LastImageinseries1Click() {
    // The maximum is the last image's index, set by dView1FilenameChange and, on a change of
    // series, by StepImage.
    if (auto* v = getActViewer()) v->ScrollBar->setValue(v->ScrollBar->maximum());
}

}  // namespace varkon::viewer
