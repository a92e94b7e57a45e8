// Features of the viewer that act on several views at once: synchronised stepping (other views
// follow the active one, scaled by their slice distances), copying window and zoom across a
// monitor's views, the floating scout view with the current image's plane drawn in, and the 3D
// localizer (while Alt is held, views of the same frame of reference jump to the image nearest
// the point under the mouse).
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "core/localdb/pacs_database.h"
#include "platform/numtext.h"
#include "view/control/tdview.h"
#include "view/geometry/image_coords.h"
#include "view/reflines/reference_lines.h"
#include "view/tools/mouse_tools.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace {

const QColor kYellow(Qt::yellow);

// Returns null both for a null view and for a view without a TMouseTools child, so callers test
// the result before using it.
view::tools::TMouseTools* toolsOf(view::TdView* v) { return v ? v->findChild<view::tools::TMouseTools*>() : nullptr; }

// Runs a function for the events of the objects it watches.
class TEventHook : public QObject {
public:
    // The hook is owned by its parent. When fn returns true the event stops here, and when it
    // returns false the watched object still gets it.
    TEventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> fn) : QObject(parent), fn_(std::move(fn)) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Qt does not support exceptions that leave an event handler. One thrown by fn ends here,
        // and the event goes on to the object as if it had not been handled.
        try {
            return fn_(o, e);
        } catch (...) {
            return false;
        }
    }

private:
    std::function<bool(QObject*, QEvent*)> fn_;
};

QPixmap titleIcon(bool close) {
    QImage img(21, 21, QImage::Format_RGB32);
    img.fill(QColor(40, 40, 40));
    QPainter g(&img);
    g.setPen(QPen(Qt::white, 2));
    if (close) {
        g.drawLine(5, 5, 15, 15);
        g.drawLine(15, 5, 5, 15);
    } else {
        g.drawRect(4, 4, 12, 12);
        g.drawLine(4, 10, 16, 10);
    }
    return QPixmap::fromImage(img);
}

}  // namespace

// ---- synchronisation -------------------------------------------------------------------------------

bool TViewerForm::isYellowPlane() const {
    // Views are numbered from 1 but PnViews counts from 0, so view 1 is PnViews[0].
    for (int n = 1; n <= kViewCount; ++n)
        if (PnViews[size_t(n - 1)]->Color() == kYellow) return true;
    return false;
}

// Takes the present position of the loaded views as the new starting point for FollowActiveView:
// the current image number becomes the offset, and the slice distance is read from the series'
// index lines. The lookups move the database's current study and series, so code that runs
// afterwards must select its own.
void TViewerForm::RenewSyncViews() {
    Settings().AutomaticSyncIfSameTablePos = false;
    auto& db = host_.ViewerDatabase();
    for (int n = 1; n <= kViewCount; ++n) {
        auto* v = dView(n);
        if (!v || v->DCMfilename().isEmpty()) continue;
        // Set before the lookups, so the offset is renewed even when the series is not found and
        // the old distance stays.
        v->ZelkSynOffset = v->ZelkactImgNb();
        const auto& info = v->DicomInfo();
        if (!db.SetStudyInstanceUID(info.StudyInstanceUID) || !db.SetSeriesInstanceUID(info.SeriesInstanceUID, false)) continue;
        bool reloaded = false;
        if (!db.LoadTable(3, reloaded)) continue;
        // A copy is sorted, which leaves the database's own list in its order.
        std::vector<std::string> lines = db.ImageLines;
        db.SortImageDirList(lines);
        // With two images or fewer the view keeps the distance it had.
        if (lines.size() <= 2) continue;
        std::string first, second;
        db.DecodeImageDir(lines[0], 8, first);
        db.DecodeImageDir(lines[1], 8, second);
        const auto a = platform::parseFloat(first), b = platform::parseFloat(second);
        // The distance is the absolute difference of field 8 in the first two sorted lines, so
        // 12.5 and 10 give 2.5. If either does not parse, 1.0 is used. Two equal values give 0,
        // which FollowActiveView has to handle.
        v->ZelkSynFrameDist = a && b ? std::fabs(*b - *a) : 1.0;
    }
}

// Moves the other views by the distance the active view has travelled since RenewSyncViews,
// converted to their own slice spacing. With the active view at distance 5, offset 10 and image
// 14, a view at distance 2.5 and offset 20 gets the ratio 2 and goes to image 20 + 4 * 2 = 28.
void TViewerForm::FollowActiveView(view::TdView* a) {
    if (!a) return;
    const bool sync = ViewerPresentationMode() == 0;
    for (int n = 1; n <= kViewCount; ++n) {
        auto* v = dView(n);
        if (!v || v == a || v->DCMfilename().isEmpty()) continue;
        // In presentation mode 0 the loaded views follow whatever their colour; in other modes
        // only the yellow ones do.
        if (!sync && PNdView(n)->Color() != kYellow) continue;
        // A follower distance of 0 would divide by zero, so it steps one image for one image
        // instead. The check below does the same for a ratio that is infinite or not a number.
        double r = v->ZelkSynFrameDist != 0 ? a->ZelkSynFrameDist / v->ZelkSynFrameDist : 1.0;
        if (!std::isfinite(r)) r = 1.0;
        // Held in 64 bits until the range check has passed; only then is it narrowed to int. The
        // number is a 0-based index into the series' files.
        const int64_t target =
            platform::delphiRound(v->ZelkSynOffset + (a->ZelkactImgNb() - a->ZelkSynOffset) * r);
        const auto& files = ViewerSeriesTable().Files(v->ZelkactStdNb(), v->ZelkactSrNb());
        // A view that cannot follow ends the pass: it and the views after it stay.
        if (target < 0 || target >= int64_t(files.size())) return;
        v->setZelkactImgNb(int(target));
        const QString f = QString::fromLatin1(files[size_t(target)].c_str());
        // Skipped when rounding lands on the image already shown, as happens when the follower has
        // the thicker slices.
        if (v->DCMfilename() != f) v->setDCMfilename(f);
    }
}

namespace {
// Gives the block of 18 views that holds the active one: view 18 yields 1 to 18, view 19 yields 19
// to 36. Any number below 19 falls in the first block.
void monitorRange(int active, int& from, int& to) {
    from = active > 18 ? 19 : 1;
    to = active > 18 ? 36 : 18;
}
}  // namespace

// The values come from source, but the views that receive them are those on the active viewer's
// monitor, which need not be the monitor of source.
void TViewerForm::SetWindow2allViews(view::TdView* source) {
    if (!source) return;
    int from = 1, to = 18;
    monitorRange(ViewNumber(getActViewer()), from, to);
    const double c = source->DCMwinCenter(), w = source->DCMwinWidth();
    Background->setUpdatesEnabled(false);
    for (int n = from; n <= to; ++n)
        if (auto* v = dView(n)) {
            // Caught per view, so that one failing view neither keeps the rest from being set nor
            // leaves Background with its updates switched off.
            try {
                v->setDCMwinCenter(c);
                v->setDCMwinWidth(w);
            } catch (...) {
            }
        }
    Background->setUpdatesEnabled(true);
    Background->update();
}

void TViewerForm::SetZoom2allViews(view::TdView* source) {
    if (!source) return;
    int from = 1, to = 18;
    monitorRange(ViewNumber(getActViewer()), from, to);
    const int zoom = source->DCMzoomPct();
    // Position of the image widget within its parent, in pixels; copying it along with the zoom
    // carries the panning over too.
    const QPoint at = source->Image->pos();
    Background->setUpdatesEnabled(false);
    for (int n = from; n <= to; ++n)
        if (auto* v = dView(n)) {
            try {
                // Best fit is switched off before the percentage is set, and the image is moved
                // last, once its zoom is in place.
                if (v->DCMbestFitZoom()) v->setDCMbestFitZoom(false);
                v->setDCMzoomPct(zoom);
                v->Image->move(at);
            } catch (...) {
            }
        }
    Background->setUpdatesEnabled(true);
    Background->update();
}

// ---- scout view ------------------------------------------------------------------------------------

void TViewerForm::bindSyncMenus() {
    RenewSync = [this] { RenewSyncViews(); };
    // Asks for the keys' state at this moment rather than at the last event received, so a release
    // of Alt that went to another window is noticed as well.
    AltHeld = [] { return bool(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier); };
    if (QAction* a = Action("Scoutpilot1")) connect(a, &QAction::triggered, this, [this] {
            try {
                Scoutpilot1Click();
            } catch (const std::exception& e) {
                LogDebugLines("OnMenu", e);
            }
        });
    connect(Cursor3DTimer, &QTimer::timeout, this, [this] {
        try {
            Cursor3DTimerTimer();
        } catch (...) {
        }
    });

    // The floating panel: a title bar with two pictures at its right end above the view.
    ScoutPanel->setGeometry(8, 0, 256, 280);
    ScoutPanel->setAutoFillBackground(true);
    QPalette p = ScoutPanel->palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, Qt::white);
    ScoutPanel->setPalette(p);
    Scoutpilot->setFixedHeight(24);
    Scoutpilot->setAutoFillBackground(true);
    QPalette tp = Scoutpilot->palette();
    tp.setColor(QPalette::Window, QColor(60, 60, 60));
    tp.setColor(QPalette::WindowText, Qt::white);
    Scoutpilot->setPalette(tp);
    ScoutImage1 = new QLabel(Scoutpilot);
    ScoutImage1->setObjectName("Image1");
    ScoutImage1->setPixmap(titleIcon(true));
    ScoutImage2 = new QLabel(Scoutpilot);
    ScoutImage2->setObjectName("Image2");
    ScoutImage2->setPixmap(titleIcon(false));
    // Placed from the right edge of the 256 pixel wide panel: the close picture covers 233 to 253
    // and the other one 210 to 230, which leaves gaps of 2 pixels.
    ScoutImage1->setGeometry(256 - 23, 1, 21, 21);
    ScoutImage2->setGeometry(256 - 46, 1, 21, 21);
    view::tools::AttachMouseTools(ScoutAX);
    // One hook serves the title bar and both pictures and tells them apart by the object. Presses
    // on the pictures are consumed; those on the bar pass on after their position is stored for
    // dragging.
    auto* hook = new TEventHook(this, [this](QObject* o, QEvent* e) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(e);
            if (o == ScoutImage1) {
                // The panel is only hidden, so Scoutpilot1Click can show it again with its
                // settings kept.
                ScoutPanel->hide();
                return true;
            }
            if (o == ScoutImage2) {
                // Takes the image of view 1 as the new scout, then draws the active viewer's plane
                // on it. With view 1 empty the old scout stays.
                if (auto* v = dView(1); v && !v->DCMfilename().isEmpty()) {
                    ScoutAX->setDCMfilename(v->DCMfilename());
                    ScoutFollow(getActViewer());
                }
                return true;
            }
            if (o == Scoutpilot) scoutDragPos_ = me->globalPosition().toPoint();
        } else if (e->type() == QEvent::MouseMove && o == Scoutpilot) {
            auto* me = static_cast<QMouseEvent*>(e);
            // In a move event only buttons() tells what is held down. The drag needs the left
            // button alone and no modifier key.
            if (me->buttons() == Qt::LeftButton && me->modifiers() == Qt::NoModifier) {
                const QPoint now = me->globalPosition().toPoint();
                // Screen coordinates are needed because the bar moves along with the panel. A
                // press at (100, 50) and a move to (110, 45) shift the panel by (10, -5); the new
                // point is then stored, so the next step counts from there.
                ScoutPanel->move(ScoutPanel->pos() + (now - scoutDragPos_));
                scoutDragPos_ = now;
            }
        }
        return false;
    });
    for (QObject* o : {static_cast<QObject*>(Scoutpilot), static_cast<QObject*>(ScoutImage1),
                       static_cast<QObject*>(ScoutImage2)})
        o->installEventFilter(hook);
}

void TViewerForm::Scoutpilot1Click() {
    auto* act = getActViewer();
    if (!act) return;
    ScoutPanel->show();
    ScoutPanel->raise();
    if (auto* t = toolsOf(ScoutAX)) t->SelectTool(7);
    ScoutAX->setDCMuseRecommendedContrast(true);
    ScoutAX->setDCMbestFitZoom(true);
    // Looks up the first image of series 0 in the active view's study. When there is none, the
    // scout keeps the image it had.
    const std::string first = ViewerSeriesTable().First(act->ZelkactStdNb(), 0);
    if (!first.empty()) ScoutAX->setDCMfilename(QString::fromLatin1(first.c_str()));
    ScoutAX->setDCMbestFitZoom(true);
    ScoutAX->setDCMcenterImage(true);
    // Must come after the scout image is set, since ScoutFollow returns at once while none is
    // loaded.
    ScoutFollow(act);
}

void TViewerForm::ScoutFollow(view::TdView* v) {
    // Without a scout image there is no line to draw.
    if (!v || v->DCMfilename().isEmpty() || !ScoutAX->ImageLoaded()) return;
    auto* t = toolsOf(ScoutAX);
    if (!t) return;
    // Works on a copy, so clearing SourceFile does not touch the view's own header.
    imageio::DICOMdata ref = v->DicomInfo();
    ref.SourceFile.clear();
    t->setZelkscanLineFilename(ref);
    t->setZelkdrawDynScanLine(true);
}

// ---- 3D localizer ----------------------------------------------------------------------------------

void TViewerForm::Localizer3D(view::TdView* s, int x, int y) {
    if (!s || localizerBusy_ || !s->ImageLoaded()) return;
    localizerBusy_ = true;
    // Clears the busy flag on every way out, early returns and exceptions included; otherwise a
    // single failure would block the localizer for good.
    struct Done {
        bool& f;
        ~Done() { f = false; }
    } done{localizerBusy_};
    for (int n = 1; n <= kViewCount; ++n)
        if (auto* v = dView(n)) v->Cursor3D = true;
    // The mouse point on S in pixels of S's image.
    imageio::DICOMdata point = s->DicomInfo();
    {
        auto& e = s->Engine();
        const view::DisplayOrientation o{e.FlipRight, e.FlipDown, e.RotationAngle, e.DisplayColumns(), e.DisplayRows()};
        // Undoes flip, rotation and scale of the display. When the conversion yields no point, the
        // pass goes on with pixel (0, 0).
        const auto p = view::DisplayToImage(o, x, y, s->DisplayScale());
        point.CursorX = p ? p->X : 0;
        point.CursorY = p ? p->Y : 0;
    }
    point.SourceFile.clear();
    if (point.FrameOfReferenceUID.empty()) return;
    auto& db = host_.ViewerDatabase();
    for (int n = 1; n <= kViewCount; ++n) {
        auto* v = dView(n);
        if (!v || v == s || v->DCMfilename().isEmpty() || !v->ImageLoaded()) continue;
        const imageio::DICOMdata& vi = v->DicomInfo();
        if (vi.FrameOfReferenceUID != point.FrameOfReferenceUID) continue;
        if (db.CurrentStudyUID != point.StudyInstanceUID) {
            // The next pass finds the study selected.
            db.SetStudyInstanceUID(point.StudyInstanceUID);
            continue;
        }
        // The series is selected only when another one is current, which spares a lookup when
        // consecutive views show the same series.
        if (db.CurrentSeriesUID != vi.SeriesInstanceUID && !db.SetSeriesInstanceUID(vi.SeriesInstanceUID, false)) continue;
        bool reloaded = false;
        if (!db.LoadTable(3, reloaded)) continue;
        std::vector<std::string> lines = db.ImageLines;
        db.SortImageDirList(lines);
        // Also the outer limit: an image at a distance of 10000 or more is not taken, and if none
        // is nearer the view stays unchanged.
        double best = 10000;
        int kept = -1;
        // Starts from the shown image's header and swaps in orientation and position per index
        // line, so no file has to be opened for the search. The other header values are those of
        // the shown image.
        imageio::DICOMdata plane = vi;
        for (size_t k = 0; k < lines.size(); ++k) {
            std::string orientation, position;
            db.DecodeImageDir(lines[k], 11, orientation);
            db.DecodeImageDir(lines[k], 12, position);
            if (orientation.empty() || position.empty()) continue;
            plane.ImageOrientationPatient = orientation;
            plane.ImagePositionPatient = position;
            const double d = view::reflines::CalculateDistance(point, plane);
            if (d < 0) continue;
            // Strictly less, so the earlier of two equally near images wins: distances 7.5, 2.5,
            // 2.5 keep index 1. Negative results were skipped above and cannot win.
            if (d < best) {
                best = d;
                kept = int(k);
            }
        }
        if (kept < 0) continue;
        std::string sop;
        db.DecodeImageDir(lines[size_t(kept)], 3, sop);
        // ImageBoxFolder is joined without a separator, so it has to end in one. The path is built
        // before the new image is set because vi refers to the view's own header.
        const std::string file = host_.ImageBoxFolder() + point.StudyInstanceUID + "/" + vi.SeriesInstanceUID + "/" + sop + ".dcm";
        // The image's place in the view's own list when it is there (the lists come from the same
        // index in the same order).
        int index = kept;
        // The comparison is by exact text, so the path built above must be spelled like the
        // table's entries; otherwise the index from the sorted lines is used.
        const auto& files = ViewerSeriesTable().Files(v->ZelkactStdNb(), v->ZelkactSrNb());
        for (size_t k = 0; k < files.size(); ++k)
            if (files[k] == file) index = int(k);
        if (v->DCMfilename() != QString::fromLatin1(file.c_str())) v->setDCMfilename(QString::fromLatin1(file.c_str()));
        v->setZelkactImgNb(index);
        if (auto* t = toolsOf(v)) {
            imageio::DICOMdata ref = point;
            // Sensitivity is used here to hand the distance found to the mouse tools, together
            // with the cursor pixel in point.
            ref.Sensitivity = best;
            t->setZelkscanLineFilename(ref);
            t->setZelkdrawDynScanLine(true);
        }
    }
}

// Ends the localizer on the first tick after Alt is released. Without an AltHeld function the key
// counts as released.
void TViewerForm::Cursor3DTimerTimer() {
    if (!Localizer3DActive || (AltHeld && AltHeld())) return;
    Localizer3DActive = false;
    for (int n = 1; n <= kViewCount; ++n)
        if (auto* v = dView(n)) {
            // Cleared before the file name is set again, so the view takes its image with the 3D
            // cursor already off.
            v->Cursor3D = false;
            if (!v->DCMfilename().isEmpty()) v->setDCMfilename(v->DCMfilename());
        }
    UpdateTimer->start();
}

}  // namespace varkon::viewer
