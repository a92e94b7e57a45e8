// Cine: the active view plays its series as a loop. The timer is armed once per frame and
// re-armed after the frame is shown, so a frame lasts the interval plus the time to show it; a
// tick does nothing while the window is hidden. The active view is taken at every tick, so
// activating another view moves the cine there.
#include <QAction>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>

#include "view/control/tdview.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace {
// Frame-rate items and their twins in the other menu, with their intervals in ms; 0 is "Default".
struct Rate {
    const char *main, *popup;
    int ms;
};
constexpr Rate kRates[] = {{"N6fps", "N6fp1", 167}, {"N12fps", "N12fps1", 80}, {"N24fps", "N24fps1", 42},
                           {"N32fps", "N32fps1", 31}, {"Default1", "Default2", 0}};
}  // namespace

void TViewerForm::bindCineMenus() {
    // Qt's raster engine hands the fills and conversions of its painting to the global thread
    // pool. On a busy workstation waiting for those workers costs far more than it saves: cine in
    // Tile mode at 4 x 4 showed a third of the pages. The program runs nothing else on that pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    AutoPlayTimer->setSingleShot(true);
    connect(AutoPlayTimer, &QTimer::timeout, this, [this] {
        try {
            AutoPlayTimerTimer();
        } catch (const std::exception& e) {
            LogDebugLines("OnAutoPlayTimer", e);
        } catch (...) {
        }
        if (cineRunning_) AutoPlayTimer->start();
    });
    auto on = [this](const char* name, auto fn) {
        if (QAction* a = Action(name)) connect(a, &QAction::triggered, this, fn);
    };
    for (const char* n : {"Startautoplay1", "Startautoplay2"}) on(n, [this] { StartAutoplay(); });
    for (const char* n : {"Stopautoplay1", "Stopautoplay2"}) on(n, [this] { StopAutoplay(); });
    auto direction = [this](bool backward) {
        CineBackward = backward;
        for (const char* n : {"forwards1", "forwards2"}) Action(n)->setChecked(!backward);
        for (const char* n : {"Backwards1", "backwards2"}) Action(n)->setChecked(backward);
    };
    for (const char* n : {"forwards1", "forwards2"}) on(n, [direction] { direction(false); });
    for (const char* n : {"Backwards1", "backwards2"}) on(n, [direction] { direction(true); });
    for (const Rate& r : kRates) {
        auto choose = [this, r] {
            // Each frame-rate item checks its twin; the others of both menus lose their check.
            for (const Rate& o : kRates)
                for (const char* n : {o.main, o.popup}) Action(n)->setChecked(o.ms == r.ms);
            if (r.ms > 0) {
                SetCineInterval(r.ms);
            } else {
                auto* v = getActViewer();
                const int ft = v && v->ImageLoaded() ? v->DicomInfo().FrameTime : 0;
                SetCineInterval(ft > 0 ? ft : 40);
            }
        };
        on(r.main, choose);
        on(r.popup, choose);
    }
}

void TViewerForm::SetCineInterval(int ms) { AutoPlayTimer->setInterval(std::max(ms, 1)); }

void TViewerForm::StartAutoplay() {
    if (auto* v = getActViewer(); v && v->ImageLoaded() && v->DicomInfo().FrameTime > 0)
        SetCineInterval(v->DicomInfo().FrameTime);
    cineRunning_ = true;
    AutoPlayTimer->start();
}

void TViewerForm::StopAutoplay() {
    cineRunning_ = false;
    AutoPlayTimer->stop();
}

void TViewerForm::AutoPlayTimerTimer() {
    if (!isVisible()) return;
    auto* v = getActViewer();
    if (!v || v->DCMfilename().isEmpty()) return;
    QScrollBar* s = v->ScrollBar;
    if (!CineBackward) s->setValue(s->value() < s->maximum() ? s->value() + 1 : 0);
    else s->setValue(s->value() <= 0 ? s->maximum() : s->value() - 1);
}

}  // namespace varkon::viewer
