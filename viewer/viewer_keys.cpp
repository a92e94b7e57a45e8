// The viewer's keys: the user's shortcut table first, then the viewer's own keys. The form sees
// a key before the focused control does (TViewerEventFilter runs FormKeyDown); keys it does not
// consume go on to the control, so the arrows still move a view's scroll bar.
#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "core/shortcuts/shortcuts.h"
#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"
#include "viewer/export/export_part.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace {

void clickCommand(QObject* o) {
    if (auto* a = qobject_cast<QAction*>(o)) {
        a->trigger();
    } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        b->click();
    }
}

}  // namespace

// Returns true when the key is used up and must not reach the focused control, false to pass it
// on. A match in the user's table ends the search, so a user entry replaces a built-in key of the
// same combination.
bool TViewerForm::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
    if (core::TShortCuts* sc = host_.ShortCuts()) {
        const int vk = core::QtKeyToVirtualKey(key);
        if (vk != 0) {
            if (QObject* cmd = sc->FindShortCut(vk, core::ShiftCodeOf(int(shift)))) {
                clickCommand(cmd);
                return true;
            }
        }
    }
    const bool ctrl = shift & Qt::ControlModifier, alt = shift & Qt::AltModifier;
    auto* act = getActViewer();
    const int mode = ViewerPresentationMode();
    // Skips a missing or disabled action without a message; the cases that call this still consume
    // the key.
    auto trigger = [this](const char* name) {
        if (QAction* a = Action(name); a && a->isEnabled()) a->trigger();
    };
    switch (key) {
    case Qt::Key_Down:
        // With maximum 200, Down at value 150 falls through and the bar moves; at 200 the key
        // steps by mousewheelup and is consumed. Up does the same at 0.
        if (act && mode == 1 && act->ScrollBar->value() >= act->ScrollBar->maximum()) {
            mousewheelup();
            return true;
        }
        break;
    case Qt::Key_Up:
        if (act && mode == 1 && act->ScrollBar->value() <= 0) {
            mousewheeldown();
            return true;
        }
        break;
    default: break;
    }
    // Any other key held with Alt ends here, so Alt+M never reaches the plain M below. Ctrl+Alt
    // combinations are let through.
    if (alt && !ctrl) {
        Localizer3DActive = true;
        UpdateTimer->stop();
        return true;
    }
    if (ctrl && key == Qt::Key_H) {
        // The histogram belongs to the host's tools; only 16-bit images have one.
        if (act && act->ImageLoaded() && act->DicomInfo().BitsAllocated == 16 && ShowHistogram) ShowHistogram();
        return true;
    }
    if (ctrl && key == Qt::Key_C) {
        if (auto* t = act ? act->findChild<view::tools::TMouseTools*>() : nullptr) {
            QString line;
            // An empty answer leaves the earlier copy in place, so a failed Ctrl+C does not lose
            // it.
            t->CopyMeasurement(line);
            if (!line.isEmpty()) CopiedMeasurement = line;
        }
        return true;
    }
    if (ctrl && key == Qt::Key_V) {
        if (!CopiedMeasurement.isEmpty())
            if (auto* t = act ? act->findChild<view::tools::TMouseTools*>() : nullptr) t->PasteMeasurement(CopiedMeasurement);
        return true;
    }
    // The colour of the select box serves as the state: red runs the menu action, any other colour
    // selects through SelectImages.
    if (ctrl && key == Qt::Key_S) {
        if (act && act->SelectBox->BrushColor() == QColor(Qt::red)) trigger("GanzeStudieabwhlen1");
        else SelectImages(true, 1);
        return true;
    }
    // Ctrl+Space appends and Ctrl+Shift+Space starts a new series. In lite mode the key runs on to
    // the Ctrl test below and goes back to the control.
    if (ctrl && key == Qt::Key_Space && !host_.LiteMode()) {
        trigger(shift & Qt::ShiftModifier ? "CreatenewSecCapseries1" : "AppendtoexistingSecCapseries1");
        return true;
    }
    if (!ctrl && (shift & Qt::ShiftModifier) && key == Qt::Key_Space && !host_.LiteMode()) {
        trigger("CreatenewSecCapseries1");
        return true;
    }
    // Without this stop Ctrl+P or Ctrl+B would act as the plain letters below.
    if (ctrl) return false;
    switch (key) {
    case Qt::Key_M:
        // Unlike the cases below, M is consumed only when its action could run.
        if (QAction* a = Action("Storemeasurements1"); a && a->isEnabled()) {
            a->trigger();
            return true;
        }
        return false;
    case Qt::Key_H:
        if (ExportPart) ExportPart->ShowHeaderText();
        return true;
    case Qt::Key_S:
        if (act) act->SelectBoxMouseDown();
        return true;
    case Qt::Key_P: trigger("Druckvorschau1"); return true;
    case Qt::Key_B: CloseBtn->click(); return true;
    default: return false;
    }
}

}  // namespace varkon::viewer
