/*
 * Turns mouse events over the view into tool actions and paints the stored measurements. The event
 * filter brings events to common coordinates and hands them to press, move and release, which
 * share the anchor, moving point and drag flags in display pixels. While dragging, a figure is
 * drawn into the picture and taken off again from a backup bitmap; the release converts it to
 * image pixels and appends a text record to the view's list. Painting runs the other way, from
 * records to the picture, and refills the handle list that erasing and modifying search.
 * Calibration and projected reference lines use the same state.
 */
#include "view/tools/mouse_tools.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/numtext.h"
#include "view/widgets/label3d.h"
#include "view/tools/tool_math.h"

namespace varkon::view::tools {


using platform::delphiRound;

namespace {

// The view keeps its list as QString while the measurement code works on byte strings. One byte
// stands for one character both ways, so a Latin-1 line comes back unchanged from a round trip.
QString fromText(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
std::string toText(const QString& s) { return s.toLatin1().toStdString(); }
QPoint qp(ImagePoint p) { return {p.X, p.Y}; }
ImagePoint ip(QPoint p) { return {p.x(), p.y()}; }

// Tool 6 has no points to store, yet it writes the pixel value into the picture while dragging, so
// it needs the backup and the anchor just as the figure tools do.
bool drawingTool(int t) { return measure::PointCount(t) > 0 || t == 6; }

QFont ProbeFont() {
    QFont f("Liberation Sans");
    f.setPixelSize(12);
    f.setStyleStrategy(QFont::NoAntialias);  // a readout: crisp in either colour pair
    return f;
}

}  // namespace

// The object becomes a child of the view, which deletes it; callers keep the pointer but do not
// own it. The second function gives a painter without event filters: it draws the list and leaves
// the mouse alone.
TMouseTools* AttachMouseTools(TdView* View) { return new TMouseTools(View); }
TMouseTools* AttachMeasurementPainter(TdView* View) { return new TMouseTools(View, false); }

TMouseTools::TMouseTools(TdView* View, bool HandleMouse) : QObject(View), V(View), viewLife_(View->Lifetime()) {
    setObjectName("MouseTools");
    // The hook captures this object, so the destructor has to take it out again while the view
    // still lives.
    V->OnPaintMeasurements = [this] { PaintMeasurements(); };
    if (!HandleMouse) return;
    // The pointer can be over the image, the second image or the panel around them, and a drag may
    // start on any of the three. All of them therefore report to the same filter.
    V->Image->installEventFilter(this);
    V->SecondImage->installEventFilter(this);
    V->BgrPanel->installEventFilter(this);
    V->Image->setMouseTracking(true);
    V->BgrPanel->setMouseTracking(true);  // zoom and pan shows its edge band without a button
    // The caller's text is changed only when the dialog is accepted. A cancel returns false and
    // leaves the text as it was, which storeRecord relies on to keep the old words of a modified
    // annotation. Without mouse handling the function stays empty, so its users test it before
    // calling.
    AskText = [this](const QString& caption, const QString& prompt, QString& text) {
        bool ok = false;
        const QString t = QInputDialog::getText(V, caption, prompt, QLineEdit::Normal, text, &ok);
        if (ok) {
            // At most 255 units, without cutting a letter beyond the BMP in two.
            qsizetype n = std::min<qsizetype>(t.size(), 255);
            if (n < t.size() && n > 0 && t.at(n - 1).isHighSurrogate()) --n;
            text = t.left(n);
        }
        return ok;
    };
}

TMouseTools::~TMouseTools() {
    // As the view's child the tools die after the view's own members: its hook is gone then.
    if (V && !viewLife_.expired()) V->OnPaintMeasurements = nullptr;
}

// ---------------------------------------------------------------- coordinates

DisplayOrientation TMouseTools::orientation() const {
    auto& e = V->Engine();
    return DisplayOrientation{e.FlipRight, e.FlipDown, e.RotationAngle, e.DisplayColumns(), e.DisplayRows()};
}

// A display point with no image pixel under it becomes 0,0, so the result alone does not tell a
// miss from the first pixel.
ImagePoint TMouseTools::toImage(QPoint p) const {
    const auto r = DisplayToImage(orientation(), p.x(), p.y(), V->DisplayScale());
    return r ? *r : ImagePoint{0, 0};
}

// Records hold image pixels and are mapped here at each painting, which lets them follow zoom,
// turn and mirroring without being rewritten.
QPoint TMouseTools::toDisplay(ImagePoint p) const { return qp(ImageToDisplay(orientation(), p, V->DisplayScale())); }

// Works only while FClip is set, which press does for a drag begun on the image and release
// undoes. QRect::right() is the last pixel inside, so a width of 512 limits x to 0..511. The inner
// max keeps the upper limit from falling below the lower one for a zero width, which std::clamp
// does not allow.
QPoint TMouseTools::clampToImage(QPoint p) const {
    if (!FClip) return p;
    QRect r(0, 0, V->Image->width(), V->Image->height());
    if (const ViewScale s = V->DisplayScale(); s.Aspect && !V->Image->Picture.isNull()) {
        // Letterboxed: the picture is the frame's rectangle, not the black bands beside it.
        const auto& placed = V->Engine().Shown().Placed;
        // The placement is given in picture pixels but the pointer in widget pixels. A frame
        // placed at 100 in a picture 1000 wide, shown 500 wide, gives fx 0.5 and a left limit of
        // 50. At least one pixel is kept in each direction.
        const double fx = double(V->Image->width()) / V->Image->Picture.width();
        const double fy = double(V->Image->height()) / V->Image->Picture.height();
        r = QRect(int(placed.X * fx), int(placed.Y * fy), std::max(1, int(placed.W * fx)), std::max(1, int(placed.H * fy)));
    }
    return {std::clamp(p.x(), r.left(), std::max(r.left(), r.right())), std::clamp(p.y(), r.top(), std::max(r.top(), r.bottom()))};
}

std::string TMouseTools::uid() const { return V->DicomInfo().SOPInstanceUID; }

std::vector<std::string> TMouseTools::list() const {
    std::vector<std::string> out;
    out.reserve(V->MsmtList.size());
    for (const QString& s : V->MsmtList) out.push_back(toText(s));
    return out;
}

// list() hands out a copy, so changes made to it reach the view only when they are written back
// here.
void TMouseTools::setList(const std::vector<std::string>& l) {
    V->MsmtList.clear();
    for (const std::string& s : l) V->MsmtList.push_back(fromText(s));
}

// ---------------------------------------------------------------- tool selection

void TMouseTools::SelectTool(int Tool) {
    V->SelectTool(Tool);
    if (!V->ImageLoaded()) V->SetToolCursor(QCursor(Qt::ArrowCursor));
    // The handles are painted into the picture itself. Entering or leaving the erase and modify
    // tools therefore needs a new rendering, while a change between two tools of the same kind
    // does not.
    const bool mode = Tool == measure::ToolErase || Tool == measure::ToolModify;
    if (mode != FEraseModify) {
        FEraseModify = mode;
        if (V->ImageLoaded()) V->Rerender();
    }
}

// ---------------------------------------------------------------- events

bool TMouseTools::eventFilter(QObject* Watched, QEvent* Event) {
    const auto type = Event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    auto* me = static_cast<QMouseEvent*>(Event);
    QPoint p = me->position().toPoint();
    // Panel coordinates are shifted to the image's origin, so the handlers see one system. With
    // the image at 40,20 a panel point 50,25 becomes 10,5; points left of or above the image turn
    // negative.
    if (Watched == V->BgrPanel) p -= V->Image->pos();
    FEventGlobal = me->globalPosition().toPoint();
    // Zooming and panning use the panel point, because panning moves the image widget under the
    // pointer and a position relative to it would shift with each step.
    FPanelPoint = V->BgrPanel->mapFromGlobal(FEventGlobal);
    try {
        switch (type) {
        case QEvent::MouseButtonDblClick:
            // Qt sends press, release, double click and release for a double click. The guard
            // makes press and move do nothing until that last release clears it, so the second
            // click cannot start a drag.
            if (V->onDblClick) FDblGuard = true;
            return false;  // the view fires onDblClick itself
        case QEvent::MouseButtonPress: press(Watched, me->button(), me->buttons(), me->modifiers(), p); break;
        case QEvent::MouseMove: move(Watched, me->buttons(), me->modifiers(), p); break;
        default: {
            release(Watched, me->button(), me->modifiers(), p);
            // The view's own release handling (its double-click latch) still runs.
            QMouseEvent forward(QEvent::MouseButtonRelease, QPointF(), QPointF(), me->globalPosition(), me->button(),
                                me->buttons(), me->modifiers());
            QCoreApplication::sendEvent(V, &forward);
            break;
        }
        }
    } catch (...) {
        // An exception must not travel through Qt's event loop. The drag is given up here, and the
        // hidden labels and the cursor come back as after a normal release.
        FDragActive = false;
        endDragLook();
    }
    return true;
}

void TMouseTools::press(QObject* from, Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods,
                        QPoint p) {
    if (FDblGuard || V->DicomInfo().IsStructuredReport) return;
    const bool onImage = from == V->Image || from == V->SecondImage;
    // The right button only reports the press. It sets up no drag, so when no other button is
    // dragging, its release ends at the test of FDragActive.
    if (button == Qt::RightButton) {
        if (V->onMouseDown) V->onMouseDown(V, button, mods, p.x(), p.y());
        return;
    }
    int tool = V->DCMtool();
    if (ImageOnlyTool(tool) && !onImage) return;
    // A drag of such a tool begun on the image is held to its area until the release. Move also
    // reads the flag to go on accepting the drag.
    FClip = onImage && (ImageOnlyTool(tool) || tool == measure::ToolModify);
    const double angle = V->Engine().RotationAngle;
    // A rectangle drawn on the display matches an upright rectangle of image pixels only at
    // quarter turns. At 30 degrees it would cover a tilted area, so the region tools do not start
    // there.
    const bool quarter = angle == 0 || angle == 90 || angle == 180 || angle == 270;
    if ((tool == measure::ToolRectRegion || tool == measure::ToolRoundRegion) && !quarter) return;
    if (tool == measure::ToolErase && FEraseModify) {
        PaintMeasurements();
        const int before = FSelected;
        FSelected = -1;
        int x = p.x(), y = p.y();
        if (HitTestHandles(x, y) >= 0 && FSelected == before) {
            std::vector<QString>& l = V->MsmtList;
            if (FSelected >= 0 && FSelected < static_cast<int>(l.size())) l.erase(l.begin() + FSelected);
            FSelected = -1;
        }
        V->Rerender();
        return;
    }
    // The middle button borrows tool 1 for the length of one drag: with the distance tool chosen,
    // it windows the image and the release selects distance again. The left button is added to the
    // set because the steps below ask for that one.
    FRestoreTool = tool;
    if (button == Qt::MiddleButton) {
        SelectTool(1);
        tool = 1;
        buttons |= Qt::LeftButton;
    }
    FDragActive = true;
    FLastPointer = FEventGlobal;
    FModifying = false;
    FKeptLength.clear();
    FDirty = FLastRestored = QRect();
    // The labels and the scale bar would sit over the figure being drawn: hidden until the release.
    if (V->DCMoverlayOn() && tool > 0) {
        FLabelsHidden = true;
        V->HoldLabelsForDrag(true);
    }
    if (V->onMouseDown) V->onMouseDown(V, button == Qt::MiddleButton ? Qt::LeftButton : button, mods, p.x(), p.y());
    if (!V->ImageLoaded()) return;
    V->SecondImage->hide();
    if (!(buttons & Qt::LeftButton)) return;
    // A new annotation must not inherit the words of the previous one, nor a new figure the centre
    // grip. modifyPress sets both again when an existing measurement is picked up.
    FAnnotationText.clear();
    FCentreGrabbed = false;
    p = clampToImage(p);
    FPress = p;
    FLastY = p;
    if (tool == measure::ToolModify && FEraseModify) {
        modifyPress(p);
        return;
    }
    if (tool == 4) {
        // The hand: a pointing hand while the button is held; the pointer is only tracked.
        if (!FHandActive) FHandSaved = V->Image->cursor();
        FHandActive = true;
        V->SetToolCursor(QCursor(Qt::PointingHandCursor));
        return;
    }
    if (tool == 11) return;
    if (tool == 7) {
        // The place of the press decides between zooming, in the edge band, and panning,
        // elsewhere. The choice holds for the whole drag, even when the pointer crosses into the
        // other area.
        FZoomMode = InEdgeBand(FPanelPoint.x(), FPanelPoint.y(), V->BgrPanel->width(), V->BgrPanel->height());
        FPanAnchor = FPanelPoint;
        FZoomAnchorY = FLastPanelY = FPanelPoint.y();
        FLastDir = 1;
        FWorkZoom = V->DCMzoomPct();
        V->setDCMbestFitZoom(false);
        return;
    }
    if (drawingTool(tool)) {
        // The backup has to exist before the first stroke is drawn, since the moves that follow
        // erase the previous stroke by copying from it.
        V->EnsureBackup();
        FAnchor = FMoving = p;
        return;
    }
    if (tool == 3) {
        V->EnsureBackup();
        V->DrawMagnifier(p.x(), p.y());
        return;
    }
    if (tool == 2) {
        V->EnsureBackup();
        FAnchor = FMoving = p;
        return;
    }
    if (tool == 1) windowPress();
}

// Finds the smallest and largest value of the displayed frame by visiting each pixel, then
// expresses the present window as two slider positions. It runs once per press, and windowMove
// works from the stored results instead of scanning again.
void TMouseTools::windowPress() {
    auto& e = V->Engine();
    const int w = e.Shown().Width, h = e.Shown().Height;
    if (w <= 0 || h <= 0) return;
    const std::string ext = V->Engine().LoadedFileName();
    int mn = 0, mx = 0;
    bool first = true;
    const int cols = e.DisplayColumns(), rows = e.DisplayRows();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const int v = e.PixelValueAt(x, y);
            // The first pixel seeds both limits. Starting from zero would give a frame with values
            // 1000..3000 a false minimum of 0.
            if (first) mn = mx = v, first = false;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
    FMin = mn;
    FMax = mx;
    const WindowSliders s = SlidersFromWindow(e.WinCenter, e.WinWidth, FMin, FMax);
    FSlope = s.Slope;
    FLevel = s.Level;
}

// The offset is taken from the press point and the slider positions of the press are not changed,
// so moving back to the start restores the starting window. From 100,100 to 130,90 adds 30 to the
// slope and takes 10 from the level; with inverse windowing it is -30 and +10.
void TMouseTools::windowMove(QPoint p) {
    int dx = p.x() - FPress.x(), dy = p.y() - FPress.y();
    if (V->InverseMouseWindowing) dx = -dx, dy = -dy;
    WindowSliders s{FSlope + dx, FLevel + dy};
    const Window16 w = WindowFromSliders(s, FMin, FMax);
    // The centre goes straight to the engine before the width goes through the view's setter, so
    // both new values are in place when the setter runs. A width below 1 is raised to 1.
    V->Engine().SetWinCenter(w.Centre);
    V->setDCMwinWidth(std::max(1.0, w.Width));
}

// Unlike windowing, scrolling counts from the previous move, so FLastY is stored before the test
// for no vertical movement. The frame is set only if its number really changes.
void TMouseTools::frameScroll(QPoint p) {
    const int dy = p.y() - FLastY.y();
    FLastY = p;
    if (dy == 0) return;
    if (V->Engine().MosaicDown() > 1) V->MsmtList.clear();
    const int next = ScrollFrame(V->DCMslice(), V->DCMgetZDim(), dy);
    if (next != V->DCMslice()) V->setDCMslice(next);
}

void TMouseTools::move(QObject* from, Qt::MouseButtons buttons, Qt::KeyboardModifiers, QPoint p) {
    if (FDblGuard || !V->ImageLoaded()) return;
    const bool onImage = from == V->Image || from == V->SecondImage;
    const int tool = V->DCMtool();
    // FClip lets a drag that began on the image go on when an event arrives from elsewhere;
    // without a drag the image tools ignore such events.
    if (ImageOnlyTool(tool) && !onImage && !FClip) return;
    if (buttons & Qt::MiddleButton) buttons |= Qt::LeftButton;
    p = clampToImage(p);
    const ViewScale scale = V->DisplayScale();
    const auto cur = DisplayToImage(orientation(), p.x(), p.y(), scale);
    auto& d = V->Engine().DicomInfoRef();
    d.CursorX = cur ? cur->X : 0;
    d.CursorY = cur ? cur->Y : 0;
    if (onImage && V->DCMoverlayOn()) {
        V->CursorPositionLabel->setCaption(QString("X/Y: %1/%2").arg(d.CursorX).arg(d.CursorY));
        // The coordinates shown are those of the image, with turn and mirroring undone, while the
        // value is looked up at the position in the displayed buffer, for which the scale is
        // enough. Outside the image both labels show 0.
        const auto at = DisplayToBufferPixel(scale, p.x(), p.y());
        V->LeftMiddleLabel->setCaption(QString::number(at ? V->PixelValueAt(at->X, at->Y) : 0));
    }
    // Without a button the cursor announces what a press at this place would start: one shape in
    // the zooming edge band, the pointing hand where the drag would pan.
    if (tool == 7 && !(buttons & Qt::LeftButton))
        V->SetToolCursor(InEdgeBand(FPanelPoint.x(), FPanelPoint.y(), V->BgrPanel->width(), V->BgrPanel->height())
                             ? TdView::ToolCursor(4)
                             : QCursor(Qt::PointingHandCursor));
    if (!FDragActive || !(buttons & Qt::LeftButton)) return;
    if (tool == 11) return frameScroll(p);
    FLastPointer = FEventGlobal;
    if (tool == 4) return;
    if (tool == 7) {
        const int y = FPanelPoint.y();
        // The anchor is moved whenever the vertical direction turns, so ZoomStep measures from the
        // turn and not from the press. For y of 100, 120, 115 the last step is the first upward
        // one: the anchor becomes 115 and the direction -1. An unchanged y counts as downward.
        if (y < FLastPanelY && FLastDir > 0) FZoomAnchorY = y, FLastDir = -1;
        else if (y >= FLastPanelY && FLastDir < 0) FZoomAnchorY = y, FLastDir = 1;
        FLastPanelY = y;
        if (FZoomMode) {
            FWorkZoom = ZoomStep(FWorkZoom, y, FZoomAnchorY);
            if (FWorkZoom != V->DCMzoomPct()) V->setDCMzoomPct(FWorkZoom);
        } else {
            // The image widget moves by the pointer's way since the last event, and the anchor
            // follows. From 200,100 to 210,95 it goes 10 right and 5 up.
            V->Image->move(V->Image->pos() + FPanelPoint - FPanAnchor);
            FPanAnchor = FPanelPoint;
        }
        return;
    }
    if (drawingTool(tool) && tool != 6) {
        if (FCentreGrabbed) {
            // The whole figure follows its centre and keeps its size, inside the image.
            const QPoint shift = clampShift(p - FCentre);
            // The limited shift is added to the centre too. The next shift is then measured from
            // where the figure really stands, so it picks up the pointer again when that returns
            // from beyond the edge.
            FAnchor += shift;
            FMoving += shift;
            FCentre += shift;
            if (FAnglePhase && (tool == measure::ToolAngle || tool == measure::ToolCobb)) {
                FLeg1A += shift;
                FLeg1B += shift;
            }
        } else {
            FMoving = p;
        }
        drawRubberBand();
        return;
    }
    if (tool == 3) V->DrawMagnifier(p.x(), p.y());
    if (tool == 1) windowMove(p);
    if (tool == 2) {
        FMoving = p;
        restoreDirty();
        const QRect box = QRect(FAnchor, FMoving).normalized();
        QPainter g(&V->Image->Picture);
        g.setPen(QPen(Qt::white, 1, Qt::DotLine));
        g.drawRect(box);
        g.end();
        setDirty(box, 50);
        V->Image->update();
    }
    if (tool == 6) {
        // The probe writes its value only on an unturned and unmirrored image; otherwise the move
        // ends here. The text sits 10 pixels right of and above the pointer, and the previous one
        // is taken off first.
        const auto& e = V->Engine();
        if (e.RotationAngle != 0 || e.FlipRight || e.FlipDown) return;
        restoreDirty();
        const auto on = DisplayToBufferPixel(scale, p.x(), p.y());
        const QString text = QString::number(on ? V->PixelValueAt(on->X, on->Y) : 0);
        QPainter g(&V->Image->Picture);
        g.setFont(ProbeFont());
        const bool light = V->DCMoverlayColor() == 1;
        g.setPen(light ? Qt::black : Qt::white);
        g.setBackground(light ? Qt::white : Qt::black);
        g.setBackgroundMode(Qt::OpaqueMode);
        const QPoint at = p + QPoint(10, -10);
        g.drawText(at, text);
        const QRect box = g.fontMetrics().boundingRect(text).translated(at);
        g.end();
        setDirty(box, 50);
        V->Image->update();
    }
}

// Puts back the whole picture, where restoreDirty copies just the changed part. A missing backup
// makes it do nothing, so callers must restore before they drop the backup.
void TMouseTools::restoreBackup() {
    if (V->BackupBitmap.isNull()) return;
    V->Image->Picture = V->BackupBitmap.copy();
}

// Removes the last stroke by copying its box from the backup, which keeps a drag quick on a large
// picture. If the sizes differ, the picture was rendered anew at another size and the box means
// nothing, so all of it is replaced. FLastRestored tells which part was written.
void TMouseTools::restoreDirty() {
    FLastRestored = QRect();
    QImage& pic = V->Image->Picture;
    const QImage& backup = V->BackupBitmap;
    if (backup.isNull()) return;
    if (pic.size() != backup.size()) {
        pic = backup.copy();
        FLastRestored = pic.rect();
        return;
    }
    if (pic.format() != backup.format()) pic = pic.convertToFormat(backup.format());
    const QRect r = FDirty & pic.rect();
    if (r.isEmpty()) return;
    QPainter g(&pic);
    // Source mode replaces the pixels; the default mode would blend any transparent ones with the
    // stroke that has to go.
    g.setCompositionMode(QPainter::CompositionMode_Source);
    g.drawImage(r.topLeft(), backup, r);
    g.end();
    FLastRestored = r;
}

// The margin takes in pen width and text that reach beyond the given box. A box from 100,100 to
// 150,120 with margin 50 covers 50,50 to 200,170, cut to the picture.
void TMouseTools::setDirty(QRect box, int margin) {
    FDirty = box.normalized().adjusted(-margin, -margin, margin, margin) & V->Image->Picture.rect();
}

// Limits a shift so that the whole figure stays in the picture, including the first leg of an
// angle. In a picture 512 wide, a figure from x 100 to 200 may move by -100 to 311. A figure that
// does not fit leaves no valid range, and the shift in that direction is then 0.
QPoint TMouseTools::clampShift(QPoint shift) const {
    std::vector<QPoint> pts{FAnchor, FMoving};
    const int tool = V->DCMtool();
    if (FAnglePhase && (tool == measure::ToolAngle || tool == measure::ToolCobb)) {
        pts.push_back(FLeg1A);
        pts.push_back(FLeg1B);
    }
    int x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
    for (const QPoint& q : pts) {
        x0 = std::min(x0, q.x()), x1 = std::max(x1, q.x());
        y0 = std::min(y0, q.y()), y1 = std::max(y1, q.y());
    }
    const int w = V->Image->Picture.width() - 1, h = V->Image->Picture.height() - 1;
    auto fit = [](int d, int lo, int hi) { return lo <= hi ? std::clamp(d, lo, hi) : 0; };
    return {fit(shift.x(), -x0, w - x1), fit(shift.y(), -y0, h - y1)};
}

// Takes off the previous stroke, draws the present figure and notes its box for the next call.
// Whatever a case draws has to go through grow as well, or parts of it could stay behind when the
// pointer moves on.
void TMouseTools::drawRubberBand() {
    restoreDirty();
    QImage& pic = V->Image->Picture;
    if (pic.isNull()) return;
    if (pic.format() != QImage::Format_RGB32) pic = pic.convertToFormat(QImage::Format_RGB32);
    QPainter g(&pic);
    g.setPen(QPen(Qt::yellow, 1));
    g.setBrush(Qt::NoBrush);
    // The box of everything drawn; points far outside the picture are pulled to its edge, which
    // keeps every visible part of a line to them inside the box.
    const QRect area = pic.rect().adjusted(-8, -8, 8, 8);
    QRect box;
    auto grow = [&](QPoint q, int r = 1) {
        q = {std::clamp(q.x(), area.left(), area.right()), std::clamp(q.y(), area.top(), area.bottom())};
        box |= QRect(q.x() - r, q.y() - r, 2 * r + 1, 2 * r + 1);
    };
    grow(FAnchor);
    grow(FMoving);
    const int tool = V->DCMtool();
    switch (tool) {
    case measure::ToolDistance: g.drawLine(FAnchor, FMoving); break;
    case measure::ToolRectRegion:
    case measure::ToolShutter: g.drawRect(QRect(FAnchor, FMoving).normalized()); break;
    case measure::ToolRoundRegion: g.drawEllipse(QRect(FAnchor, FMoving).normalized()); break;
    case measure::ToolAnnotation: {
        g.drawLine(FAnchor, FMoving);
        g.drawEllipse(FAnchor, 2, 2);
        grow(FAnchor, 3);
        const ArrowHead h = PointerArrowHead(ip(FAnchor), ip(FMoving));
        g.setBrush(Qt::yellow);
        g.drawPolygon(QPolygon({FMoving, qp(h.A), qp(h.B)}));
        grow(qp(h.A));
        grow(qp(h.B));
        break;
    }
    case measure::ToolAngle:
    case measure::ToolCobb: {
        const bool cobb = tool == measure::ToolCobb;
        auto leg = [&](QPoint a, QPoint b) {
            g.drawLine(a, b);
            grow(a);
            grow(b);
            if (!cobb) return;
            const CrossBarEnds c = CrossBar(ip(a), ip(b));
            g.drawLine(qp(c.First), qp(c.Second));
            grow(qp(c.First));
            grow(qp(c.Second));
        };
        auto circle = [&](QPoint c) {
            g.drawEllipse(c, 5, 5);
            grow(c, 6);
        };
        // An angle is drawn in two drags. Until the first leg is finished there is nothing to
        // compare it with, so only that leg is shown.
        if (!FAnglePhase) {
            leg(FAnchor, FMoving);
            break;
        }
        leg(FLeg1A, FLeg1B);
        leg(FAnchor, FMoving);
        // The second leg is passed from its moving end to its anchor. storeRecord uses the same
        // order, which keeps the angle shown by the drag and the stored one alike.
        const auto ang = measure::AngleBetweenLines(ip(FLeg1A), ip(FLeg1B), ip(FMoving), ip(FAnchor));
        circle(qp(ang.Intersection));
        if (cobb) {
            const CrossBarEnds c1 = CrossBar(ip(FLeg1A), ip(FLeg1B)), c2 = CrossBar(ip(FAnchor), ip(FMoving));
            const auto bars = measure::AngleBetweenLines(c1.First, c1.Second, c2.First, c2.Second);
            g.drawLine(qp(c1.First), qp(bars.Intersection));
            g.drawLine(qp(c2.First), qp(bars.Intersection));
            circle(qp(bars.Intersection));
        }
        break;
    }
    default: break;
    }
    g.end();
    setDirty(box, 50);
    V->Image->update();
}

// Both parts are guarded by their own flag, so a second call does nothing. That matters because
// the exception path calls it without knowing how far the drag had come.
void TMouseTools::endDragLook() {
    if (FLabelsHidden) {
        FLabelsHidden = false;
        V->HoldLabelsForDrag(false);
    }
    if (FHandActive) {
        FHandActive = false;
        V->SetToolCursor(FHandSaved);
    }
}

// Takes the grabbed measurement out of the list and sets up the drag state as if it were just
// being drawn. Move and release then treat it like a new figure, and the release stores it again.
void TMouseTools::modifyPress(QPoint p) {
    PaintMeasurements();
    int x = p.x(), y = p.y();
    const int hitTool = HitTestHandles(x, y);
    if (hitTool < 0) return;
    const auto rec = measure::ParseRecord(toText(V->MsmtList[FSelected]));
    if (!rec) return;
    std::vector<QPoint> pts;
    for (const ImagePoint& q : rec->Points) pts.push_back(toDisplay(q));
    // The hit test has replaced x and y by the exact position of the handle, which is why
    // comparing with the mapped points by equality works below.
    const QPoint grabbed(x, y);
    const bool centre = FCentreGrabbed;
    if (hitTool == measure::ToolAnnotation) FAnnotationText = fromText(rec->Values[0]);
    // The length text is kept for a move by the centre. Working it out again from points rounded
    // to whole pixels could change the value although the line kept its size.
    if (hitTool == measure::ToolDistance && centre) FKeptLength = rec->Values[0];
    V->MsmtList.erase(V->MsmtList.begin() + FSelected);
    FSelected = static_cast<int>(V->MsmtList.size());
    // The rendering without this measurement has to come before the backup is taken further down;
    // otherwise the old figure would be part of the backup and stay visible under the moving one.
    V->Rerender();
    // The view's own selection is called, so the modify mode stays on and FRestoreTool still names
    // the modify tool, to which the release returns.
    V->SelectTool(hitTool);
    if (hitTool == measure::ToolAngle || hitTool == measure::ToolCobb) {
        // The leg that holds the grabbed end is drawn again; the other one is the first leg.
        int k = -1;
        // With point 3 grabbed, k is 3: points 0 and 1 become the resting first leg, point 2 the
        // anchor and point 3 the moving end. A centre grip leaves k at -1, which gives the same
        // split, and the move then shifts both legs together.
        for (int i = 0; i < 4 && !centre; ++i)
            if (pts[i] == grabbed) {
                k = i;
                break;
            }
        const bool firstLeg = k == 0 || k == 1;
        FLeg1A = firstLeg ? pts[2] : pts[0];
        FLeg1B = firstLeg ? pts[3] : pts[1];
        const QPoint start = firstLeg ? pts[0] : pts[2], end = firstLeg ? pts[1] : pts[3];
        const bool grabbedStart = k == 0 || k == 2;
        FAnchor = grabbedStart ? end : start;
        FMoving = grabbedStart ? start : end;
        FAnglePhase = true;
    } else {
        const bool grabbedFirst = !centre && grabbed == pts[0];
        FAnchor = grabbedFirst ? pts[1] : pts[0];
        FMoving = grabbedFirst ? pts[0] : pts[1];
    }
    FCentre = grabbed;
    FCentreGrabbed = centre;
    FModifying = true;
    FPress = grabbed;
    V->EnsureBackup();
    drawRubberBand();
}

// Draws a line between two buffer pixels by lending the rubber band the distance tool for one
// call. The line exists only in the picture, not in the list, and the anchor and moving point are
// overwritten.
void TMouseTools::DCMDrawLine(int X1, int Y1, int X2, int Y2) {
    if (!V->ImageLoaded() || V->Image->Picture.isNull()) return;
    const int saved = V->DCMtool();
    const ViewScale scale = V->DisplayScale();
    auto at = [&scale](int x, int y) { return qp(BufferToDisplay(scale, {x, y})); };
    V->setDCMtool(measure::ToolDistance);
    FAnchor = at(X1, Y1);
    FMoving = at(X2, Y2);
    const bool phase = FAnglePhase;
    drawRubberBand();
    FAnglePhase = phase;
    V->setDCMtool(saved);
}

// Takes display points and works out the statistics from the pixel values beneath them. No result
// means that the two points span no usable region, and callers then store nothing.
std::optional<measure::RegionStats> TMouseTools::regionOf(int tool, QPoint a, QPoint b) const {
    auto& e = V->Engine();
    const auto r = measure::RegionFromDrag(ip(a), ip(b), V->DisplayScale(), e.DisplayColumns(), e.DisplayRows());
    if (!r) return std::nullopt;
    return measure::RegionStatistics(*r, tool == measure::ToolRoundRegion,
                                     [&e](int x, int y) { return e.PixelValueAt(x, y); });
}

void TMouseTools::release(QObject*, Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint p) {
    // This is the release that ends a double click. It clears the guard, so the next press works
    // normally again.
    if (FDblGuard) {
        FDblGuard = false;
        return;
    }
    const bool wasClip = FClip;
    p = clampToImage(p);
    FClip = false;
    if (!FDragActive) return;
    endDragLook();
    FDirty = QRect();
    const int tool = V->DCMtool();
    if (tool == 7) {
        FDragActive = false;
        if (V->onMouseUp) V->onMouseUp(V, button, mods, p.x(), p.y());
        // Zooming needs a new rendering at the final size; after panning the picture is still the
        // same and only the measurements are painted.
        if (FZoomMode) V->Rerender();
        else PaintMeasurements();
        SelectTool(FRestoreTool);
        V->PlaceRuler();
        if (V->OndViewMouseUp) V->OndViewMouseUp(V);
        return;
    }
    V->PlaceRuler();
    if (V->OndViewMouseUp) V->OndViewMouseUp(V);
    (void)wasClip;
    // A grabbed measurement is stored again even when the pointer did not move: its line was
    // taken out of the list at the press.
    if (IsClick(tool, ip(FPress), ip(p), ip(FMoving)) && !FCentreGrabbed && !FModifying) {
        // A press and release without a real drag leaves nothing behind: the picture comes back
        // from the backup and no record is made. The restore must come before the backup is
        // dropped.
        FDragActive = false;
        V->SelectTool(FRestoreTool);
        restoreBackup();
        V->DropBackup();
        PaintMeasurements();
        return;
    }
    if (V->onMouseUp)
        V->onMouseUp(V, button == Qt::MiddleButton ? Qt::LeftButton : button,
                     button == Qt::MiddleButton ? Qt::KeyboardModifiers() : mods, p.x(), p.y());
    FDragActive = false;
    if ((tool == measure::ToolAngle || tool == measure::ToolCobb) && !FAnglePhase) {
        // The first drag of an angle ends here without a record. The picture with the finished leg
        // becomes the new backup, so erasing strokes of the second leg does not remove it, and the
        // tool stays selected for the next drag.
        FAnglePhase = true;
        FLeg1A = FAnchor;
        FLeg1B = FMoving;
        V->BackupBitmap = V->Image->Picture.copy();
        return;
    }
    if (tool == 2) {
        // The window spans the pixel values under the rectangle, both edges included.
        restoreBackup();
        V->DropBackup();
        auto& e = V->Engine();
        const auto r = measure::RegionFromDrag(ip(FAnchor), ip(FMoving), V->DisplayScale(), e.DisplayColumns(),
                                               e.DisplayRows());
        if (r && FAnchor.x() != FMoving.x() && FAnchor.y() != FMoving.y()) {
            // The statistics take the right and lower bounds as exclusive, so one is added to
            // bring the edge pixels in.
            const auto s = measure::RegionStatistics({r->Left, r->Top, r->Right + 1, r->Bottom + 1}, false,
                                                     [&e](int x, int y) { return e.PixelValueAt(x, y); });
            if (s) {
                // Values from 100 to 301 give a centre of 200, by whole-number division, and a
                // width of 201. A region of one single value gets the width 1 instead of 0.
                V->setDCMwinCenter(s->Minimum + (s->Maximum - s->Minimum) / 2);
                V->setDCMwinWidth(std::max(1, s->Maximum - s->Minimum));
            }
        } else {
            PaintMeasurements();
        }
        V->Image->update();
    } else if (measure::PointCount(tool) > 0) {
        storeRecord();
        const bool modified = FModifying;
        FModifying = false;
        if ((tool == measure::ToolAngle || tool == measure::ToolCobb) && !modified) return;
    } else if (tool != 6) {
        restoreBackup();
        V->DropBackup();
        PaintMeasurements();
        V->Image->update();
    }
    SelectTool(FRestoreTool);
}

// Turns the finished drag into a text record for the present image and frame. The points are
// converted to image pixels, but angles are worked out from the display points, as in the rubber
// band. At the end the backup goes and the view renders, which paints the new line.
void TMouseTools::storeRecord() {
    const int tool = V->DCMtool();
    const auto& d = V->DicomInfo();
    measure::MeasurementRecord r;
    r.Key = measure::ImageKey(uid(), V->DCMslice());
    r.Tool = tool;
    const ImagePoint a = toImage(FAnchor), b = toImage(FMoving);
    bool store = true;
    switch (tool) {
    case measure::ToolDistance: {
        // Without a known pixel spacing both factors are 1, so the length is in pixels.
        const double sx = d.HasPixelSpacing ? d.PixelSpacingX : 1.0, sy = d.HasPixelSpacing ? d.PixelSpacingY : 1.0;
        r.Values = {measure::FormatLength(measure::DistanceLength(b.X - a.X, b.Y - a.Y, sx, sy))};
        if (FCentreGrabbed && !FKeptLength.empty()) r.Values = {FKeptLength};
        r.Points = {a, b};
        break;
    }
    case measure::ToolShutter:
        // A shutter without width or height would black out the picture around an empty area, so
        // it is not stored.
        store = a.X != b.X && a.Y != b.Y;
        r.Points = {a, b};
        break;
    case measure::ToolRectRegion:
    case measure::ToolRoundRegion: {
        const auto s = regionOf(tool, FAnchor, FMoving);
        store = s.has_value();
        if (s) r.Values = measure::RegionValues(*s), FLastStats = *s;
        r.Points = {a, b};
        break;
    }
    case measure::ToolAnnotation: {
        QString text = FAnnotationText;
        // A cancelled dialog leaves the text as it was. For a new annotation that is empty and
        // nothing is stored; for a modified one it is the old text, so the annotation survives
        // with its new position.
        if (AskText && AskText("Annotation", "", text)) FAnnotationText = text;
        store = !FAnnotationText.isEmpty();
        r.Values = {measure::SanitizeAnnotation(toText(FAnnotationText))};
        r.Points = {a, b};
        break;
    }
    case measure::ToolAngle: {
        const auto ang = measure::AngleBetweenLines(ip(FLeg1A), ip(FLeg1B), ip(FMoving), ip(FAnchor));
        r.Values = {measure::AngleText(ang.Degrees)};
        // The order is fixed, because painting and modifying address the points by index: 0 and 1
        // are the first leg, 2 and 3 the second, 4 the crossing.
        r.Points = {toImage(FLeg1A), toImage(FLeg1B), a, b, toImage(qp(ang.Intersection))};
        break;
    }
    case measure::ToolCobb: {
        const auto ang = measure::AngleBetweenLines(ip(FLeg1A), ip(FLeg1B), ip(FMoving), ip(FAnchor));
        const CrossBarEnds c1 = CrossBar(ip(FLeg1A), ip(FLeg1B));
        const CrossBarEnds c2 = CrossBar(ip(FAnchor), ip(FMoving));
        const auto bars = measure::AngleBetweenLines(c1.First, c1.Second, c2.First, c2.Second);
        r.Values = {measure::AngleText(bars.Degrees)};
        // After the legs and their crossing come the ends of the first bar at 5 and 6, of the
        // second at 7 and 8, and the meeting point of the bars at 9. The stored value is the angle
        // between the bars, not the legs.
        r.Points = {toImage(FLeg1A), toImage(FLeg1B), a, b, toImage(qp(ang.Intersection)), toImage(qp(c1.First)),
                    toImage(qp(c1.Second)), toImage(qp(c2.First)), toImage(qp(c2.Second)),
                    toImage(qp(bars.Intersection))};
        break;
    }
    default: store = false;
    }
    if (store) V->MsmtList.push_back(fromText(measure::FormatRecord(r)));
    // While calibrating, the line just stored serves as the reference. Its length in pixels and
    // the length entered by the user give the spacing, and the record is then rewritten with the
    // entered value.
    if (tool == measure::ToolDistance && FCalibrating && store) {
        const double length = measure::DistanceLength(b.X - a.X, b.Y - a.Y, 1, 1);
        QString answer;
        const bool ok = AskText && AskText("Calibration", "Enter value in mm:", answer);
        const auto spacing = ok ? measure::CalibratedSpacing(toText(answer), length) : std::nullopt;
        if (spacing) {
            auto& info = V->Engine().DicomInfoRef();
            info.PixelSpacingX = info.PixelSpacingY = *spacing;
            info.ImagerPixelSpacing.clear();
            info.HasPixelSpacing = true;
            FCalibrating = false;
            FCalibrationApplied = true;
            // The release that called this selects FRestoreTool last, which brings back the tool
            // used before the calibration.
            FRestoreTool = FSavedTool;
            r.Values = {measure::FormatLength(*platform::parseFloat(toText(answer)))};
            V->MsmtList.back() = fromText(measure::FormatRecord(r));
        } else {
            EndCalibration();
        }
        // Called after success and after failure alike; FCalibrationApplied tells the two apart.
        if (V->OnCalibrationEnds) V->OnCalibrationEnds(V);
    }
    V->DropBackup();
    V->Rerender();
}

// ---------------------------------------------------------------- painting

void TMouseTools::PaintMeasurements() {
    // Emptied before the early return, so no handle of an earlier picture can still be hit when
    // nothing is painted.
    FHandles.clear();
    QImage& pic = V->Image->Picture;
    if (!V->ImageLoaded() || V->Engine().Failed() || pic.isNull() || V->MsmtList.empty()) return;
    if (pic.format() != QImage::Format_RGB32) pic = pic.convertToFormat(QImage::Format_RGB32);
    QPainter g(&pic);
    // The pen grows with the smaller of picture and view width: 512 pixels give 1, 1024 give 2,
    // and 300 would round to 1 as well. The outer max covers still smaller views, where rounding
    // gives 0.
    const int pen = std::max(1, static_cast<int>(delphiRound(std::min(pic.width(), V->width()) / 512.0)));
    QFont f = g.font();
    // On paper the labels are 12 point at least: pixels of a printer are far smaller than a screen's.
    const int paper = static_cast<int>(delphiRound(V->PaperPixelsPerMm * 25.4 * 12 / 72));
    // The font is the largest of three sizes. A view and picture 1300 high give 20 pixels; paper
    // at 11.81 pixels per mm, which is 300 per inch, gives 50 for 12 points.
    f.setPixelSize(std::max({6, paper, static_cast<int>(delphiRound(std::min(pic.height(), V->height()) / 65.0))}));
    g.setFont(f);
    g.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < static_cast<int>(V->MsmtList.size()); ++i) {
        const std::string line = toText(V->MsmtList[i]);
        if (!measure::LineBelongsToFrame(line, uid(), V->DCMslice())) continue;
        const bool red = i == FSelected && V->DCMtool() == measure::ToolErase;
        g.setPen(QPen(red ? Qt::red : Qt::yellow, pen));
        g.setBrush(Qt::yellow);
        drawLine(line, i, g);
    }
    g.end();
    V->Image->update();
}

// Paints one record and, in the erase and modify modes, adds its grips to the handle list with the
// record's index. A line that cannot be parsed is skipped. The painter is open on entry and must
// be open again on return, as the caller goes on with it.
void TMouseTools::drawLine(const std::string& line, int index, QPainter& g) {
    const auto rec = measure::ParseRecord(line);
    if (!rec) return;
    std::vector<QPoint> p;
    for (const ImagePoint& q : rec->Points) p.push_back(toDisplay(q));
    auto handle = [&](QPoint c) {
        if (!FEraseModify) return;
        g.drawRect(c.x() - 4, c.y() - 4, 8, 8);
        FHandles.push_back({c.x(), c.y(), index, false});
    };
    auto centre = [&](QPoint c) {
        if (!FEraseModify) return;
        g.save();
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(c, 7, 7);
        g.drawEllipse(c, 2, 2);
        g.restore();
        FHandles.push_back({c.x(), c.y(), index, true});
    };
    // The labels are drawn in the canvas's font, at the size painting chose for them.
    const QFont labelFont = g.font();
    // Never below the 12 pixels a screen label has always had.
    const int px = std::max(12, labelFont.pixelSize());
    QFont outlined("Liberation Sans");
    outlined.setPixelSize(px);
    const int th = QFontMetrics(outlined).height();
    // The view paints its outlined texts with a painter of its own: callers end theirs first.
    auto text = [&](int x, int y, const std::string& t) { V->DrawOutlinedText(x, y, fromText(t), px); };
    const QPoint mid = (p[0] + p[1]) / 2;
    const auto& d = V->DicomInfo();
    switch (rec->Tool) {
    case measure::ToolDistance: {
        g.drawLine(p[0], p[1]);
        g.save();
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(p[0], 2, 2);
        g.drawEllipse(p[1], 2, 2);
        g.restore();
        handle(p[0]);
        handle(p[1]);
        centre(mid);
        const auto len = platform::parseFloat(rec->Values[0]);
        const std::string label = measure::DistanceLabel(len ? *len : 0, d.HasPixelSpacing);
        // Only one painter may be active on an image, so this one ends while the view writes the
        // label. Beginning again resets the painter; the font must be set here, while pen and
        // brush are set by the caller for each line.
        g.end();
        // The label goes to the side away from the line. If the second end is higher, at y 100
        // against 200, a text height of 14 puts it at 83; otherwise it starts 3 pixels below the
        // end.
        text(p[1].x(), p[1].y() < p[0].y() ? p[1].y() - th - 3 : p[1].y() + 3, label);
        g.begin(&V->Image->Picture);
        g.setFont(labelFont);
        return;
    }
    case measure::ToolAnnotation: {
        g.drawLine(p[0], p[1]);
        const ArrowHead h = PointerArrowHead(ip(p[0]), ip(p[1]));
        g.drawPolygon(QPolygon({p[1], qp(h.A), qp(h.B)}));
        handle(p[1]);
        centre(mid);
        break;
    }
    case measure::ToolRectRegion:
    case measure::ToolRoundRegion: {
        const double a = V->Engine().RotationAngle;
        if (!(a == 0 || a == 90 || a == 180 || a == 270)) return;
        g.save();
        g.setBrush(Qt::NoBrush);
        // Turning or mirroring can swap the corners, so the rectangle is normalized before it is
        // drawn.
        const QRect r = QRect(p[0], p[1]).normalized();
        if (rec->Tool == measure::ToolRectRegion) g.drawRect(r);
        else g.drawEllipse(r);
        g.restore();
        handle(p[0]);
        handle(p[1]);
        centre(mid);
        break;
    }
    case measure::ToolAngle:
        g.drawLine(p[0], p[1]);
        g.drawLine(p[2], p[3]);
        for (int k = 0; k < 4; ++k) handle(p[k]);
        g.save();
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(p[4], 5, 5);
        g.restore();
        centre(p[4]);
        break;
    case measure::ToolCobb:
        g.drawLine(p[0], p[1]);
        g.drawLine(p[2], p[3]);
        // Only the outer ends get a grip here, so just these two, or the crossing for the whole
        // figure, can be dragged.
        handle(p[1]);
        handle(p[3]);
        g.save();
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(p[4], 5, 5);
        g.drawLine(p[5], p[6]);
        g.drawLine(p[7], p[8]);
        g.drawEllipse(p[9], 5, 5);
        g.drawLine(p[5], p[9]);
        g.drawLine(p[7], p[9]);
        g.restore();
        centre(p[4]);
        break;
    case measure::ToolShutter: {
        const QRect r = QRect(p[0], p[1]).normalized();
        const QRect all = V->Image->Picture.rect();
        // Four black strips cover everything outside the rectangle. The records are painted in
        // list order, so measurements that stand earlier in the list are covered there and later
        // ones lie on top.
        g.fillRect(QRect(0, 0, r.left(), all.height()), Qt::black);
        g.fillRect(QRect(0, 0, all.width(), r.top()), Qt::black);
        g.fillRect(QRect(r.right() + 1, 0, all.width(), all.height()), Qt::black);
        g.fillRect(QRect(0, r.bottom() + 1, all.width(), all.height()), Qt::black);
        g.save();
        g.setBrush(index == FSelected ? Qt::red : Qt::yellow);
        handle(p[0]);
        handle(p[1]);
        centre(mid);
        g.restore();
        return;
    }
    default: return;
    }
    // Texts go through the view's outlined text, which paints on the picture itself.
    g.end();
    if (rec->Tool == measure::ToolAnnotation)
        text(p[0].x(), p[0].y() < p[1].y() ? p[0].y() - th - 3 : p[0].y() + 3, rec->Values[0]);
    else if (rec->Tool == measure::ToolAngle)
        text(p[3].x(), p[3].y() - th - 3, rec->Values[0]);
    else if (rec->Tool == measure::ToolCobb)
        text(p[9].x() + 3, p[9].y() - th - 3, rec->Values[0]);
    else {
        // The minimum and maximum are written first, right of the lower right corner. The position
        // returned by that call then places the mean one text height above it.
        const int ax = std::max(p[0].x(), p[1].x()), ay = std::max(p[0].y(), p[1].y());
        const QPoint at =
            V->DrawOutlinedText(ax + 3, ay, fromText(measure::RegionMinMaxLabel(rec->Values[1], rec->Values[2])), px);
        V->DrawOutlinedText(at.x(), at.y() - th - 3, fromText(measure::RegionMeanLabel(rec->Values[0], d.SOPClassUID)), px);
    }
    g.begin(&V->Image->Picture);
    g.setFont(labelFont);
    g.setPen(QPen(index == FSelected && V->DCMtool() == measure::ToolErase ? Qt::red : Qt::yellow,
                  std::max(1, static_cast<int>(delphiRound(std::min(V->Image->Picture.width(), V->width()) / 512.0)))));
    g.setBrush(Qt::yellow);
}

// A hit has side effects: it selects the record, notes whether its centre was caught and moves X
// and Y onto the handle. The result is the tool number from the record's second field. A miss
// changes nothing, so a caller that wants the old selection gone must clear it first.
int TMouseTools::HitTestHandles(int& X, int& Y) {
    const int h = measure::HitTestHandles(FHandles, X, Y);
    if (h < 0) return -1;
    FSelected = FHandles[h].Index;
    FCentreGrabbed = FHandles[h].Centre;
    X = FHandles[h].X;
    Y = FHandles[h].Y;
    const auto f = measure::SplitFields(toText(V->MsmtList[FSelected]));
    return f.size() > 1 ? static_cast<int>(platform::strToIntDef(f[1], -1)) : -1;
}

// ---------------------------------------------------------------- list operations

void TMouseTools::DeleteLastMeassurement() {
    std::vector<std::string> l = list();
    // The last line of this image need not be the last in the list, which can hold lines of other
    // images too.
    const int i = measure::LastLineOfImage(l, uid());
    if (i >= 0) V->MsmtList.erase(V->MsmtList.begin() + i);
    if (V->ImageLoaded()) V->Rerender();
}

void TMouseTools::CopyMeasurement(QString& Line) {
    if (V->MsmtList.empty()) return;
    // Without a valid selection the newest line is copied. An empty list leaves the caller's text
    // untouched.
    if (FSelected < 0 || FSelected >= static_cast<int>(V->MsmtList.size()))
        FSelected = static_cast<int>(V->MsmtList.size()) - 1;
    Line = V->MsmtList[FSelected];
}

void TMouseTools::PasteMeasurement(const QString& Line) {
    // The line is moved to the present image and frame. Region values depend on the pixels
    // beneath, so the callback measures them anew; it maps the points to the display first,
    // because regionOf expects them there.
    const auto moved = measure::PasteLine(
        toText(Line), uid(), V->DCMslice(), [this](int tool, ImagePoint a, ImagePoint b) {
            return regionOf(tool, toDisplay(a), toDisplay(b));
        });
    if (!moved) return;
    V->MsmtList.push_back(fromText(*moved));
    FPendingPaste = static_cast<int>(V->MsmtList.size()) - 1;
    if (V->ImageLoaded()) V->Rerender();
}

void TMouseTools::StartCalibration() {
    auto& d = V->Engine().DicomInfoRef();
    FCalibrationApplied = false;
    // The old tool and spacing are saved only at the first start. A second start during a
    // calibration would otherwise save the neutral spacing of 1 and lose the real one.
    if (!FCalibrating) {
        FSavedTool = V->DCMtool();
        FSavedX = d.PixelSpacingX;
        FSavedY = d.PixelSpacingY;
        FSavedKnown = d.HasPixelSpacing;
    }
    FCalibrating = true;
    // With a spacing of 1 the reference line is measured in plain pixels. The image's present
    // measurements are deleted below and do not come back if the calibration is cancelled.
    d.PixelSpacingX = d.PixelSpacingY = 1.0;
    d.HasPixelSpacing = false;
    std::vector<std::string> l = list();
    measure::DeleteImageLines(l, uid());
    setList(l);
    if (V->ImageLoaded()) V->Rerender();
    SelectTool(measure::ToolDistance);
}

// Gives back the saved spacing; after a successful calibration the flag is already off and the
// call does nothing. The saved tool is only noted here and becomes active when a release selects
// FRestoreTool.
void TMouseTools::EndCalibration() {
    if (!FCalibrating) return;
    auto& d = V->Engine().DicomInfoRef();
    d.PixelSpacingX = FSavedX;
    d.PixelSpacingY = FSavedY;
    d.HasPixelSpacing = FSavedKnown;
    FCalibrating = false;
    FRestoreTool = FSavedTool;
}

// ---------------------------------------------------------------- reference lines

void TMouseTools::setZelkscanLineFilename(const imageio::DICOMdata& Value) { reflines::TakeReference(FRef, Value); }

double TMouseTools::CalculateDistance(const imageio::DICOMdata& Other) const {
    return reflines::CalculateDistance(V->DicomInfo(), Other);
}

void TMouseTools::setZelkdrawDynScanLine(bool Value) {
    if (!Value) {
        FRef.Source.clear();
        V->SecondImage->hide();
        V->update();
        return;
    }
    V->EnsureBackup();
    // With equal widths the backup restores the picture and so removes the previous moving
    // outline. With different widths it belongs to another rendering and is taken anew from the
    // present picture.
    if (V->BackupBitmap.width() == V->Image->Picture.width()) V->Image->Picture = V->BackupBitmap.copy();
    else V->BackupBitmap = V->Image->Picture.convertToFormat(QImage::Format_RGB32);
    // The flag makes the shared drawing code use yellow and leave the remembered fixed outline
    // alone. It is set for this one call only.
    FDynamic = true;
    setZelkdrawFixScanLine(true);
    FDynamic = false;
    V->Image->update();
}

// Projects the reference image onto the shown one and draws its outline, or the cross lines when
// the 3D cursor is on. The argument is not read. An image in the same view port gets no outline,
// only the cross lines.
void TMouseTools::setZelkdrawFixScanLine(bool) {
    FSameViewPort = false;
    if (!V->ImageLoaded()) return;
    const ViewScale scale = V->DisplayScale();
    // A letterboxed picture: the outline is projected in image pixels and mapped as every
    // measurement point is; a plain zoom projects zoomed and mirrors and turns on the display.
    const int zoom = scale.Aspect ? 100 : V->DCMzoomPct();
    const auto pr = reflines::ProjectReference(FRef, V->DicomInfo(), zoom, V->Cursor3D);
    if (!pr) return;
    FSameViewPort = pr->SameViewPort;
    if (FSameViewPort && !V->Cursor3D) return;
    QImage& pic = V->Image->Picture;
    if (pic.format() != QImage::Format_RGB32) pic = pic.convertToFormat(QImage::Format_RGB32);
    DisplayOrientation o = orientation();
    // Points projected at a zoom must be turned and mirrored within a frame of the same zoom: 512
    // columns at 150 percent become 768.
    o.Columns = static_cast<int>(delphiRound(o.Columns * zoom / 100.0));
    o.Rows = static_cast<int>(delphiRound(o.Rows * zoom / 100.0));
    const DisplayOrientation plain = orientation();
    auto map = [&](int x, int y) {
        return scale.Aspect ? qp(ImageToDisplay(plain, ImagePoint{x, y}, scale)) : qp(MapImagePoint(o, x, y, false));
    };
    QPainter g(&pic);
    g.setPen(QPen(FDynamic ? Qt::yellow : Qt::white, 2));
    if (V->Cursor3D) {
        // The fifth point is the cursor position. Four lines run from the edges towards it and
        // stop 10 pixels short, which leaves the spot itself visible.
        const int t = pr->Points[4].X, r = pr->Points[4].Y;
        int w = V->Image->width(), h = V->Image->height();
        if (scale.Aspect) {
            // The lines run to the image's own edges, in image pixels.
            const bool quarter = plain.DCMimageRotationAngle == 90 || plain.DCMimageRotationAngle == 270;
            w = quarter ? plain.Rows : plain.Columns;
            h = quarter ? plain.Columns : plain.Rows;
        }
        g.drawLine(map(t, 0), map(t, r - 10));
        g.drawLine(map(t, r + 10), map(t, h));
        g.drawLine(map(0, r), map(t - 10, r));
        g.drawLine(map(t + 10, r), map(w, r));
        g.end();
        const QPoint at = map(t + 10, r + 10);
        V->DrawOutlinedText(at.x(), at.y(), fromText(reflines::CursorDistanceText(FRef.CursorDistance)));
    } else {
        QPolygon poly;
        for (int k = 0; k < 4; ++k) poly << map(pr->Points[k].X, pr->Points[k].Y);
        if (!FDynamic) {
            // The previous fixed outline stays in red, so the last two positions can be told apart.
            V->SecondImage->hide();
            // Only fixed outlines are remembered, so moving ones in between do not disturb the
            // pair. The old outline is drawn first, and the new white one covers it where the two
            // meet.
            if (!FLastFixed.isEmpty()) {
                g.setPen(QPen(Qt::red, 2));
                g.drawPolygon(FLastFixed);
            }
            g.setPen(QPen(Qt::white, 2));
            FLastFixed = poly;
        }
        g.drawPolygon(poly);
        g.end();
    }
    V->Image->update();
}

}  // namespace varkon::view::tools
