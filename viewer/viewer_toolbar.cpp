// The button row of the bottom bar and the display and tool menus: which mouse tool a button or
// item selects and for which views, colour schemes, mirrors and rotations, zoom steps, the
// corner-text, bitmap-overlay and VOI LUT switches, the window-presets menu, the reset of a view,
// the red frames that mark the active buttons, and the viewer's reaction to the end of a tool
// action.
#include <QPlainTextEdit>
#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>

#include "controls/widgets/imagelist.h"
#include "controls/widgets/pubstrgrid.h"
#include "controls/widgets/toolbutton.h"
#include "core/processlog/form/process_log_form.h"
#include "platform/numtext.h"
#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace {

// A square frame drawn just around a button of the row: a clear brush and a pen of width 2.
// It lets the mouse through to the button under it.
class TButtonFrame : public QWidget {
public:
    // Qt then neither sends the frame mouse events nor erases its background, so clicks reach the
    // button below and its picture stays visible inside the outline.
    explicit TButtonFrame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    QColor Pen = Qt::red;
    // Painting reads Pen; the dynamic property holds the same colour under a name, so it can be
    // read through a plain QWidget pointer. update() only queues the repaint, so several calls in
    // a row cost one.
    void setPen(const QColor& c) {
        Pen = c;
        setProperty("PenColor", c);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter g(this);
        g.setPen(QPen(Pen, 2));
        g.setBrush(Qt::NoBrush);
        // A pen of width 2 reaches 1 pixel to either side of its line, so the rectangle is drawn 1
        // pixel inside the widget. On a frame of 63 x 63 the left stroke covers 0 to 2 and the
        // right one 61 to 63; without the inset half of each would be clipped.
        g.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

// The position of an entry in kGlyphs is the picture's index in the tool button and in ilTools;
// tool is the number handed to selectTool. The two strings are action names for the main menu and
// for the tool popup.
struct GlyphTool {
    int tool;
    const char* mainItem;
    const char* popupItem;
};
// The only mapping between the tool button's pictures and tool numbers.
constexpr GlyphTool kGlyphs[9] = {
    {5, "Distanzmessung1", "Distanz1"}, {8, "Angle1", "Dichte1"},           {9, "ROIDichtemessung1", "ROI1"},
    {12, "Shutter", "Shutter1"},        {13, "Annotation2", "Annotation1"}, {14, "CobbsAngle2", "CobbsAngle1"},
    {15, "Erase1", "Erasemeasurement1"}, {16, "Modify2", "Modify1"},        {17, "RoundROI2", "RoundROI1"},
};
// Items of the main menu that mark the one selected tool mode.
const char* const kModeItems[] = {"CineModus1", "Fenstern1", "Lupe1", "ZoomPan1"};

// The low byte is red and the third byte blue, the reverse of the usual RGB integer: 0x0000FF
// gives pure red, 0xFF0000 pure blue.
QColor colorOf(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// A view that has a TMouseTools object among its children gets the tool through that object,
// otherwise through its own SelectTool. A null view is passed over, so callers may hand in the
// result of getActViewer() or dView() unchecked.
void selectTool(view::TdView* v, int tool) {
    if (!v) return;
    if (auto* t = v->findChild<view::tools::TMouseTools*>()) t->SelectTool(tool);
    else v->SelectTool(tool);
}

// The pictures of the buttons and tools: plain white line drawings on black.
QImage drawGlyph(const QString& kind, int size) {
    // The format has no alpha, so the black ground is opaque. An unknown kind matches no branch
    // below and comes back as a plain black square.
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::white, 2.5));
    const double s = size;
    // Shapes are given in fractions of the edge length, so one drawing serves both the 44 pixel
    // icons and the 57 pixel tool pictures. Pen widths are in pixels and do not grow with the
    // size.
    auto P = [s](double x, double y) { return QPointF(x * s, y * s); };
    if (kind == "cine") {
        g.drawRect(QRectF(P(0.15, 0.25), P(0.85, 0.75)));
        g.setBrush(Qt::white);
        g.drawPolygon(QPolygonF({P(0.42, 0.36), P(0.42, 0.64), P(0.64, 0.5)}));
    } else if (kind == "window") {
        g.drawEllipse(QRectF(P(0.2, 0.2), P(0.8, 0.8)));
        g.setBrush(Qt::white);
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 90 degrees and spanning 180 fills the left half of the circle.
        g.drawPie(QRectF(P(0.2, 0.2), P(0.8, 0.8)), 90 * 16, 180 * 16);
    } else if (kind == "lut") {
        QLinearGradient gr(P(0.15, 0.5), P(0.85, 0.5));
        gr.setColorAt(0, Qt::black);
        gr.setColorAt(0.5, Qt::red);
        gr.setColorAt(1, Qt::yellow);
        g.setBrush(gr);
        g.drawRect(QRectF(P(0.15, 0.3), P(0.85, 0.7)));
    } else if (kind == "lupe") {
        g.drawEllipse(QRectF(P(0.18, 0.18), P(0.62, 0.62)));
        g.setPen(QPen(Qt::white, 5));
        g.drawLine(P(0.56, 0.56), P(0.82, 0.82));
    } else if (kind == "zoom") {
        g.drawLine(P(0.5, 0.15), P(0.5, 0.85));
        g.drawLine(P(0.15, 0.5), P(0.85, 0.5));
        g.setBrush(Qt::white);
        // Each triple is one arrow head, its tip first, placed just beyond the end of one arm of
        // the cross.
        for (auto [a, b, c] : {std::array{P(0.5, 0.1), P(0.42, 0.22), P(0.58, 0.22)},
                               std::array{P(0.5, 0.9), P(0.42, 0.78), P(0.58, 0.78)},
                               std::array{P(0.1, 0.5), P(0.22, 0.42), P(0.22, 0.58)},
                               std::array{P(0.9, 0.5), P(0.78, 0.42), P(0.78, 0.58)}})
            g.drawPolygon(QPolygonF({a, b, c}));
    } else if (kind == "rotate") {
        g.drawArc(QRectF(P(0.2, 0.2), P(0.8, 0.8)), 30 * 16, 270 * 16);
        g.setBrush(Qt::white);
        g.drawPolygon(QPolygonF({P(0.78, 0.22), P(0.86, 0.44), P(0.64, 0.40)}));
    } else if (kind == "split") {
        g.drawRect(QRectF(P(0.18, 0.18), P(0.82, 0.82)));
        g.drawLine(P(0.5, 0.18), P(0.5, 0.82));
        g.drawLine(P(0.18, 0.5), P(0.82, 0.5));
    } else if (kind == "text") {
        QFont f("Liberation Sans");
        // The pixel size follows the picture: 44 x 0.55 is 24.2, cut to 24.
        f.setPixelSize(int(s * 0.55));
        f.setBold(true);
        g.setFont(f);
        g.drawText(img.rect(), Qt::AlignCenter, "T");
    } else if (kind == "report") {
        g.drawRect(QRectF(P(0.25, 0.15), P(0.75, 0.85)));
        for (double y : {0.32, 0.46, 0.6, 0.72}) g.drawLine(P(0.33, y), P(0.67, y));
    } else if (kind == "mpr") {
        g.drawRect(QRectF(P(0.2, 0.35), P(0.65, 0.8)));
        g.drawPolyline(QPolygonF({P(0.2, 0.35), P(0.35, 0.2), P(0.8, 0.2), P(0.8, 0.65), P(0.65, 0.8)}));
        g.drawLine(P(0.65, 0.35), P(0.8, 0.2));
    } else if (kind == "reset") {
        g.drawArc(QRectF(P(0.22, 0.22), P(0.78, 0.78)), 100 * 16, 300 * 16);
        g.setBrush(Qt::white);
        g.drawPolygon(QPolygonF({P(0.36, 0.12), P(0.52, 0.22), P(0.36, 0.32)}));
    } else if (kind == "distance") {
        g.drawLine(P(0.2, 0.8), P(0.8, 0.2));
        g.drawLine(P(0.12, 0.72), P(0.28, 0.88));
        g.drawLine(P(0.72, 0.12), P(0.88, 0.28));
    } else if (kind == "angle") {
        g.drawPolyline(QPolygonF({P(0.8, 0.2), P(0.2, 0.8), P(0.85, 0.8)}));
        g.drawArc(QRectF(P(0.05, 0.45), P(0.55, 1.15)), 0, 45 * 16);
    } else if (kind == "rect") {
        g.drawRect(QRectF(P(0.2, 0.28), P(0.8, 0.72)));
    } else if (kind == "shutter") {
        g.setBrush(QColor(90, 90, 90));
        g.drawRect(QRectF(P(0.12, 0.12), P(0.88, 0.88)));
        g.setBrush(Qt::black);
        g.drawEllipse(QRectF(P(0.28, 0.28), P(0.72, 0.72)));
    } else if (kind == "annotation") {
        QFont f("Liberation Sans");
        f.setPixelSize(int(s * 0.5));
        g.setFont(f);
        g.drawText(img.rect(), Qt::AlignCenter, "Abc");
    } else if (kind == "cobb") {
        g.drawLine(P(0.15, 0.25), P(0.85, 0.4));
        g.drawLine(P(0.15, 0.75), P(0.85, 0.6));
        g.setPen(QPen(Qt::white, 1.5, Qt::DashLine));
        g.drawLine(P(0.5, 0.32), P(0.5, 0.68));
    } else if (kind == "erase") {
        g.setPen(QPen(Qt::white, 4));
        g.drawLine(P(0.25, 0.25), P(0.75, 0.75));
        g.drawLine(P(0.75, 0.25), P(0.25, 0.75));
    } else if (kind == "modify") {
        g.drawLine(P(0.2, 0.8), P(0.8, 0.2));
        g.setBrush(Qt::white);
        for (QPointF c : {P(0.2, 0.8), P(0.8, 0.2), P(0.5, 0.5)}) g.drawRect(QRectF(c - P(0.06, 0.06), c + P(0.06, 0.06)));
    } else if (kind == "round") {
        g.drawEllipse(QRectF(P(0.2, 0.2), P(0.8, 0.8)));
    }
    return img;
}

}  // namespace

// An index outside 0 to 8, such as -1 for no picture, gives tool 0, the same number the cine
// button selects. Index 2 gives tool 9.
int TViewerForm::ToolOfGlyph(int glyph) { return glyph >= 0 && glyph < 9 ? kGlyphs[glyph].tool : 0; }

void TViewerForm::createTools() {
    // This has to come first: it fills ilTools, from which bindToolMenus takes the popup icons,
    // and it puts TButtonFrame objects into SBitBtn, which ShowShape relies on. The settings
    // dialog must exist before BuildWindowPresetsMenu, which otherwise returns without building
    // anything.
    createToolbar();
    WinSettingsDialog = new TWinSettingsDialog(host_.ProgramFolder(), this);
    SelectRotationDialog = new TSelectRotationDialog(this);
    bindToolMenus();
    bindSyncMenus();
    bindCineMenus();
    BuildWindowPresetsMenu();
}

void TViewerForm::createToolbar() {
    // Left to right in the row; every button 57 x 57 with its picture, no tab stop, its hint.
    struct Place {
        QWidget* button;
        int x;
        // hint and picture are null for ToolButton and PostProcBtn, which have no drawing assigned
        // in this table.
        const char* hint;
        const char* picture;
    };
    const Place row[] = {
        {BitBtn[6], 7, "Cine-Modus", "cine"},       {BitBtn[2], 80, "Fenster", "window"},
        {BitBtn[0], 152, "Farbschema", "lut"},      {ToolButton, 224, nullptr, nullptr},
        {BitBtn[1], 296, "Lupe", "lupe"},           {BitBtn[7], 368, "Move&Zoom", "zoom"},
        {BitBtn[9], 440, "Spiegeln/Rotieren", "rotate"}, {BitBtn[4], 512, "Split-Screen", "split"},
        {BitBtn[5], 584, "Textüberlagerung", "text"}, {BitBtn[8], 656, "Report", "report"},
        {BitBtn[15], 728, "MPR + Volume Rendering", "mpr"}, {PostProcBtn, 728, nullptr, nullptr},
        {BitBtn[11], 800, "Reset", "reset"},
    };
    Buttonpanel->setFixedSize(873, 65);
    Buttonpanel->setAutoFillBackground(true);
    QPalette p = Buttonpanel->palette();
    p.setColor(QPalette::Window, Qt::black);
    Buttonpanel->setPalette(p);
    // Everything is hidden first and the loop below shows what the row names, so a button left out
    // of the table, such as BitBtn[3], stays hidden.
    for (QPushButton* b : BitBtn) b->hide();
    for (const Place& pl : row) {
        pl.button->setGeometry(pl.x, 4, 57, 57);
        pl.button->setFocusPolicy(Qt::NoFocus);
        pl.button->show();
        if (auto* b = qobject_cast<QPushButton*>(pl.button)) {
            b->setToolTip(QString::fromUtf8(pl.hint));
            b->setIcon(QPixmap::fromImage(drawGlyph(pl.picture, 44)));
            b->setIconSize(QSize(44, 44));
        }
    }
    // PostProcBtn and BitBtn[15] share the place at x = 728; raising the first puts it on top
    // wherever both are shown.
    PostProcBtn->raise();
    // The tool pictures, one per measurement tool, in glyph order.
    if (ilTools->Count() == 0)
        for (const char* k : {"distance", "angle", "rect", "shutter", "annotation", "cobb", "erase", "modify", "round"})
            ilTools->Add(drawGlyph(k, 57));
    ToolButton->setGlyphIndex(0);
    // The frames just around their buttons: SBitBtn4 is the tool button's, sBitBtn10 the mirror's.
    QWidget* owners[10] = {BitBtn[0], BitBtn[1], BitBtn[2], ToolButton, BitBtn[4],
                           BitBtn[5], BitBtn[6], BitBtn[7], BitBtn[8], BitBtn[9]};
    for (int i = 0; i < 10; ++i) {
        auto* frame = new TButtonFrame(Buttonpanel);
        // The name is taken over before the old widget is deleted, so a search by object name
        // finds the new frame. From here on the ten entries really are TButtonFrame objects, which
        // makes the static_cast in ShowShape valid.
        frame->setObjectName(SBitBtn[size_t(i)]->objectName());
        delete SBitBtn[size_t(i)];
        SBitBtn[size_t(i)] = frame;
        // Three pixels on each side turn 57 x 57 into 63 x 63. Buttons stand at least 72 pixels
        // apart, so neighbouring frames do not overlap. The geometry is relative to the parent, so
        // the owners must be children of Buttonpanel like the frames.
        frame->setGeometry(owners[i]->geometry().adjusted(-3, -3, 3, 3));
        frame->hide();
    }

    // Right clicks of the mode buttons open their menus at the mouse.
    auto rightClick = [this](QWidget* b, const char* menu) {
        // With this policy Qt emits customContextMenuRequested instead of calling the widget's own
        // context menu handler.
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(b, &QWidget::customContextMenuRequested, this, [this, menu] {
            if (QMenu* m = Popup(menu)) m->popup(CursorPos());
        });
    };
    rightClick(BitBtn[6], "CinePopup");
    rightClick(BitBtn[2], "Windows");
    rightClick(BitBtn[7], "ZoomPopup");
    ToolButton->OnClick = [this](controls::TOlvetToolButton*) { ToolButtonClick(); };
    ToolButton->PopupEdgeClick = [this](controls::TOlvetToolButton* b) {
        // A grayed tool button opens no menu at its popup edge.
        if (!b->Grayed())
            if (QMenu* m = Popup("ToolPopup")) m->popup(CursorPos());
    };
}

// Marks the one active mouse mode and clears the others; it selects no tool, which is left to the
// callers. A button that is neither ToolButton nor one of the four modes just clears the marks.
void TViewerForm::ShowShape(QWidget* button) {
    // These five frames exclude one another. Frames 0, 4, 5, 8 and 9 show states that can hold
    // beside a mouse mode, so they are left alone.
    for (int i : {1, 2, 3, 6, 7}) SBitBtn[size_t(i)]->hide();
    for (const char* n : kModeItems)
        if (QAction* a = Action(n)) a->setChecked(false);
    for (const auto& g : kGlyphs)
        if (QAction* a = Action(g.mainItem)) a->setChecked(false);
    if (button == ToolButton) {
        const int glyph = ToolButton->GlyphIndex();
        if (glyph >= 0 && glyph < 9)
            if (QAction* a = Action(kGlyphs[glyph].mainItem)) a->setChecked(true);
        static_cast<TButtonFrame*>(SBitBtn[3])->setPen(Qt::red);
        SBitBtn[3]->show();
        SBitBtn[3]->raise();
        return;
    }
    const struct {
        QWidget* button;
        int frame;
        const char* item;
    } modes[] = {{BitBtn[6], 6, "CineModus1"}, {BitBtn[2], 2, "Fenstern1"}, {BitBtn[1], 1, "Lupe1"},
                 {BitBtn[7], 7, "ZoomPan1"}};
    for (const auto& m : modes) {
        if (m.button != button) continue;
        auto* frame = static_cast<TButtonFrame*>(SBitBtn[size_t(m.frame)]);
        // The colour is read from the settings on each call, so a changed setting shows at the
        // next mode change. The tool button's frame is fixed to red instead.
        frame->setPen(colorOf(Settings().ActiveButtonFrameColor));
        frame->show();
        frame->raise();
        if (QAction* a = Action(m.item)) {
            // An action can show a tick only when it is checkable. Ticking emits toggled and not
            // triggered, so the handlers bound in bindToolMenus do not run again from here.
            a->setCheckable(true);
            a->setChecked(true);
        }
    }
}

// A measurement tool goes to every view at once, unlike the cine, window, magnifier and zoom
// modes, which go to the active one. With picture 1 showing, each view gets tool 8.
void TViewerForm::ToolButtonClick() {
    const int tool = ToolOfGlyph(ToolButton->GlyphIndex());
    ShowShape(ToolButton);
    for (int n = 1; n <= kViewCount; ++n) selectTool(dView(n), tool);
}

void TViewerForm::bindToolMenus() {
    // An action name that is not found is skipped silently. The handlers outlive this method, so
    // its local helpers are captured by value.
    auto on = [this](const char* name, auto fn) {
        if (QAction* a = Action(name))
            connect(a, &QAction::triggered, this, [this, fn] {
                // Qt does not support exceptions passing through its signal delivery, so they are
                // caught and logged here.
                try {
                    fn();
                } catch (const std::exception& e) {
                    LogDebugLines("OnMenu", e);
                }
            });
    };
    auto click = [this](QAbstractButton* b, auto fn) {
        connect(b, &QAbstractButton::clicked, this, [this, fn] {
            try {
                fn();
            } catch (const std::exception& e) {
                LogDebugLines("OnClick", e);
            }
        });
    };
    auto popupAtMouse = [this](const char* menu) {
        if (QMenu* m = Popup(menu)) m->popup(CursorPos());
    };
    // The active view is looked up when a handler runs, not when it is bound, so a later change of
    // the active view is respected.
    auto act = [this] { return getActViewer(); };
    auto tileRefill = [this] {
        if (TileMode) StackImages();
    };

    // The single-view tool buttons: their tool on the active view only; the others take it when
    // the mouse moves over them.
    auto cine = [this, act] {
        ShowShape(BitBtn[6]);
        if (auto* v = act()) {
            // The view's present centre and width are set again and then marked as the last window
            // before the tool changes; WindowPopupClick does the same when its reload fails.
            v->setDCMwinCenter(v->DCMwinCenter());
            v->setDCMwinWidth(v->DCMwinWidth());
            v->setDCMuseLastWindow(true);
            selectTool(v, 0);
        }
    };
    auto window = [this, act] {
        ShowShape(BitBtn[2]);
        selectTool(act(), 1);
    };
    auto lupe = [this, act] {
        ShowShape(BitBtn[1]);
        selectTool(act(), 3);
    };
    auto zoomPan = [this, act] {
        ShowShape(BitBtn[7]);
        selectTool(act(), 7);
    };
    // Button and menu item share one handler, so frame, tick and tool come out the same whichever
    // is used.
    click(BitBtn[6], cine);
    click(BitBtn[2], window);
    click(BitBtn[1], lupe);
    click(BitBtn[7], zoomPan);
    on("CineModus1", cine);
    on("Fenstern1", window);
    on("Lupe1", lupe);
    on("ZoomPan1", zoomPan);
    on("WindowPresets1", [popupAtMouse] { popupAtMouse("Windows"); });
    on("Farbschemata1", [popupAtMouse] { popupAtMouse("LUTPopup"); });
    click(BitBtn[9], [popupAtMouse] { popupAtMouse("RotatePopup"); });
    on("SpiegelnDrehen1", [popupAtMouse] { popupAtMouse("RotatePopup"); });
    on("ToolPopup1", [popupAtMouse] { popupAtMouse("ToolPopup"); });
    for (int g = 0; g < 9; ++g) {
        auto choose = [this, g] {
            // The picture must be set before ToolButtonClick, which derives the tool from the
            // current index. g is captured by value, so each of the nine handlers keeps its own
            // number.
            ToolButton->setGlyphIndex(g);
            ToolButtonClick();
        };
        on(kGlyphs[g].mainItem, choose);
        on(kGlyphs[g].popupItem, choose);
        if (QAction* a = Action(kGlyphs[g].popupItem)) a->setIcon(QPixmap::fromImage(ilTools->GetBitmap(g)));
    }

    // Corner texts: every view turns its own switch over; the frame follows the active view.
    auto overlay = [this, act] {
        // Views are inverted one by one, not set to a common state: one that is on and one that is
        // off swap states.
        for (int n = 1; n <= kViewCount; ++n)
            if (auto* v = dView(n)) v->setDCMoverlayOn(!v->DCMoverlayOn());
        auto* v = act();
        SBitBtn[5]->setVisible(v && v->DCMoverlayOn());
        // isHidden() tells the frame's own state. isVisible() would also be false while a parent
        // window is not shown, and the item would then lose its tick.
        Action("Overlay1")->setChecked(!SBitBtn[5]->isHidden());
    };
    click(BitBtn[5], overlay);
    on("Overlay1", overlay);
    on("BitmapOverlay1", [this] {
        // A checkable action changes its state before it emits triggered, so this is already the
        // new choice.
        const bool on = Action("BitmapOverlay1")->isChecked();
        for (int n = 1; n <= kViewCount; ++n)
            if (auto* v = dView(n)) {
                v->setShowBitmapOverlay(on);
                // The file name is assigned again after the switch has changed, so that the view
                // takes the file up with the new setting; a view without a file is left empty.
                if (!v->DCMfilename().isEmpty()) v->setDCMfilename(v->DCMfilename());
            }
        Settings().ShowBitmapOverlays = on;
    });
    on("VOILUT1", [this] {
        const bool on = Action("VOILUT1")->isChecked();
        Settings().ApplyEmbeddedVOILut = on;
        for (int n = 1; n <= kViewCount; ++n)
            if (auto* v = dView(n)) {
                v->setUseVoiLut(on);
                if (!v->DCMfilename().isEmpty()) v->setDCMfilename(v->DCMfilename());
            }
    });
    click(BitBtn[11], [this] { BitBtn12Click(); });
    on("Rcksetzen1", [this] { BitBtn12Click(); });
    on("ClearView1", [act] {
        if (auto* v = act()) {
            v->setZelkactStdNb(0);
            v->setZelkactSrNb(0);
            v->setZelkactImgNb(0);
            v->setDCMunloadImages(0);
            v->setDCMfilename({});
        }
    });
    on("Autokontrast1", [this, act] {
        if (auto* v = act()) {
            v->setAutcontrast(Action("Autokontrast1")->isChecked());
            if (!v->DCMfilename().isEmpty()) v->setDCMfilename(v->DCMfilename());
        }
    });
    on("Calibrate1", [this] { Calibrate1Click(); });

    // Zoom.
    on("Optimal1", [this, act] {
        if (auto* v = act()) {
            v->setDCMbestFitZoom(true);
            v->setDCMsmoothOn(true);
            v->setDCMcenterImage(true);
            if (TileMode) SetZoom2allViews(v);
        }
    });
    const std::pair<const char*, int> zooms[] = {{"N1X1", 100}, {"N15X1", 150}, {"N2X1", 200}, {"N25X1", 250}, {"N31", 300}};
    for (const auto& [name, pct] : zooms)
        on(name, [this, act, pct = pct] {
            if (auto* v = act()) {
                v->setDCMzoomPct(pct);
                if (TileMode) SetZoom2allViews(v);
            }
        });

    // Colour schemes.
    const std::pair<const char*, int> schemes[] = {{"SchwarzWei1", 1}, {"Negativ1", -1}, {"Hot1", 2}, {"HotNegativ1", -2}};
    for (const auto& [name, scheme] : schemes)
        on(name, [this, act, tileRefill, scheme = scheme] {
            if (auto* v = act()) v->setDCMcolorScheme(scheme);
            // Scheme 1 is the normal state, so any other value, -1 included, lights the frame.
            // dViewNewMouseUp applies the same test to the active view.
            SBitBtn[0]->setVisible(scheme != 1);
            tileRefill();
        });

    // Mirrors and rotations.
    on("Original1", [this, act, tileRefill] {
        if (auto* v = act()) {
            // The name is copied before the view is emptied. Mirrors and angle are put back while
            // no file is set, and the file is assigned last, so it is taken up with the final
            // orientation.
            const QString file = v->DCMfilename();
            v->setDCMfilename({});
            v->setDCMflipImageRight(false);
            v->setDCMflipImageDown(false);
            v->setDCMimageRotationAngle(0);
            if (!file.isEmpty()) v->setDCMfilename(file);
        }
        SBitBtn[9]->hide();
        tileRefill();
    });
    // Wraps a change of the active view into a full handler. The frame is lit after any such
    // change, even a second flip that undoes the first; Original1 and BitBtn12Click put it out.
    auto turned = [this, tileRefill](auto change) {
        return [this, tileRefill, change] {
            if (auto* v = getActViewer()) change(v);
            SBitBtn[9]->show();
            tileRefill();
        };
    };
    on("Horizontalspiegeln1", turned([](view::TdView* v) { v->setDCMflipImageDown(!v->DCMflipImageDown()); }));
    on("Vertikalspiegel1", turned([](view::TdView* v) { v->setDCMflipImageRight(!v->DCMflipImageRight()); }));
    // The number passed is what counts, not the item's name: these three set 90, 180 and 270. The
    // angle is absolute, so choosing 90 twice still gives 90.
    on("N45Drehung1", turned([](view::TdView* v) { v->setDCMimageRotationAngle(90); }));
    on("N90Drehung1", turned([](view::TdView* v) { v->setDCMimageRotationAngle(180); }));
    on("N135Drehung1", turned([](view::TdView* v) { v->setDCMimageRotationAngle(270); }));
    on("Winkelangeben1", turned([this](view::TdView* v) {
        // Tag carries the result out of the modal dialog. It is cleared first so that an angle
        // from an earlier call cannot be taken over; if the dialog leaves it alone, the angle
        // becomes 0.
        SelectRotationDialog->Tag = 0;
        SelectRotationDialog->exec();
        v->setDCMimageRotationAngle(SelectRotationDialog->Tag);
    }));
}

// ---- window presets ------------------------------------------------------------------------------

void TViewerForm::BuildWindowPresetsMenu() {
    QMenu* m = Popup("Windows");
    if (!m || !WinSettingsDialog) return;
    auto* grid = WinSettingsDialog->WindowGrid;
    try {
        // A failed load is logged and the menu is still built from whatever rows the grid holds,
        // so the fixed items remain available.
        grid->Load();
    } catch (const std::exception& e) {
        LogDebugLines("BuildWindowPresetsMenu", e);
    }
    // clear() deletes the actions the menu owns, and their connections go with them, so repeated
    // rebuilding does not pile up handlers.
    m->clear();
    int number = 0;
    auto add = [&](const QString& caption, int what) {
        QAction* a;
        if (caption == "-") {
            a = m->addSeparator();
        } else {
            // "&" would be taken as the item's accelerator: shown doubled.
            a = m->addAction(QString(caption).replace('&', "&&"));
            connect(a, &QAction::triggered, this, [this, a] {
                try {
                    WindowPopupClick(a);
                } catch (const std::exception& e) {
                    LogDebugLines("OnMenu", e);
                }
            });
        }
        // Separators are counted too: Item1 is the first fixed entry, Item2 the line below it, and
        // the first preset is Item3.
        a->setObjectName(QStringLiteral("Item%1").arg(++number));
        // The data tells WindowPopupClick what was chosen: the grid row for a preset, a constant
        // for a fixed entry. The constants must therefore not coincide with a preset row.
        a->setData(what);
    };
    // Read as the menu is built: the language file has replaced them by then.
    const QStringList fixed = WindowMenuTexts->toPlainText().split('\n');
    add(fixed.value(0), kAutoContrastItem);
    add("-", 0);
    // The first and the last grid row are left out: a RowCount of 12 gives the presets 1 to 10.
    // Column 1 is the caption; columns 2 and 3 are read as centre and width on a click.
    for (int r = 1; r <= grid->RowCount() - 2; ++r) add(QString::fromLatin1(grid->Cells(1, r).c_str()), r);
    add("-", 0);
    add(fixed.value(1), kCustomSettingsItem);
    add("-", 0);
    add(fixed.value(2), kRoiWindowItem);
}

void TViewerForm::WindowPopupClick(QAction* item) {
    QMenu* m = Popup("Windows");
    auto* v = getActViewer();
    if (!m || !item || !v) return;
    const int what = item->data().toInt();
    if (what == kAutoContrastItem) {
        // Both switches go off before the file is assigned again, so they are already off when the
        // image is taken up. They stay off on success.
        v->setDCMuseLastWindow(false);
        v->setDCMuseRecommendedContrast(false);
        const auto& files = ViewerSeriesTable().Files(v->ZelkactStdNb(), v->ZelkactSrNb());
        const int i = v->ZelkactImgNb();
        bool loaded = false;
        // The image number has to lie within the series' file list. Outside it nothing is loaded,
        // and the fallback below keeps the present window and turns both switches on.
        if (i >= 0 && size_t(i) < files.size()) {
            v->setDCMfilename(QString::fromLatin1(files[size_t(i)].c_str()));
            loaded = v->ImageLoaded();
        }
        if (loaded) {
            if (TileMode) SetWindow2allViews(v);
            return;
        }
        v->setDCMwinCenter(v->DCMwinCenter());
        v->setDCMwinWidth(v->DCMwinWidth());
        v->setDCMuseLastWindow(true);
        v->setDCMuseRecommendedContrast(true);
        return;
    }
    if (what == kCustomSettingsItem) {
        WinSettingsDialog->exec();
        // The grid may have changed, so the menu is rebuilt. This deletes the menu's own actions,
        // the clicked item among them, so item must not be touched afterwards.
        BuildWindowPresetsMenu();
        return;
    }
    if (what == kRoiWindowItem) {
        // This only arms tool 2. The window it produces is recorded in dViewNewMouseUp when the
        // mouse is released.
        selectTool(v, 2);
        return;
    }
    auto* grid = WinSettingsDialog->WindowGrid;
    // Row 0 and anything past the grid are refused before the cells are read. A row holding 40 and
    // 400 then sets centre 40 and width 400.
    if (what < 1 || what >= grid->RowCount()) return;
    const auto c = platform::parseFloat(grid->Cells(2, what));
    const auto w = platform::parseFloat(grid->Cells(3, what));
    if (!c || !w) return;  // a preset that is not a number is skipped
    v->setDCMwinCenter(*c);
    v->setDCMwinWidth(*w);
    v->setDCMuseLastWindow(true);
    if (TileMode) SetWindow2allViews(v);
}

// ---- reset, calibration, the end of a tool action --------------------------------------------------

void TViewerForm::BitBtn12Click() {
    auto* old = getActViewer();
    if (!old) return;
    // Number, tool and position are read before RestartdView, which may replace the view. After
    // it, old is not used again and the view is fetched anew by its number.
    const int n = ViewNumber(old);
    const int tool = old->DCMtool();
    const int tab = old->ZelkactStdNb(), series = old->ZelkactSrNb(), image = old->ZelkactImgNb();
    RestartdView(old);
    auto* v = dView(n);
    if (!v) return;
    try {
        const auto& files = ViewerSeriesTable().Files(tab, series);
        // An image number outside the list assigns no file, and any exception leaves the view
        // empty; the rest of the reset still runs.
        if (image >= 0 && size_t(image) < files.size()) v->setDCMfilename(QString::fromLatin1(files[size_t(image)].c_str()));
    } catch (...) {
        v->setDCMfilename({});
    }
    v->setDCMbestFitZoom(true);
    // The tool in use survives the reset, so the mode frames are left as they are; the frames for
    // colour scheme, mirror and report are put out.
    selectTool(v, tool);
    SBitBtn[0]->hide();
    SBitBtn[9]->hide();
    SBitBtn[8]->hide();
    if (TileMode) {
        SetZoom2allViews(v);
        SetWindow2allViews(v);
    }
}

void TViewerForm::Calibrate1Click() {
    auto* v = getActViewer();
    if (!v || !v->ImageLoaded()) return;
    // Calibration runs in the TMouseTools object alone; unlike selectTool there is no fallback to
    // the view itself.
    if (auto* t = v->findChild<view::tools::TMouseTools*>()) t->StartCalibration();
    v->setDCMwinCenter(v->DCMwinCenter());
}

// v is the view that reported the mouse release, which need not be the active one. The colour
// frame and the window values follow the active view, the scan line and the tile updates follow v.
void TViewerForm::dViewNewMouseUp(view::TdView* v) {
    if (!v) return;
    try {
        auto* act = getActViewer();
        SBitBtn[0]->setVisible(act && act->DCMcolorScheme() != 1);
        // Tool 8 keeps its dynamic scan line; after any other tool it is switched off.
        if (v->DCMtool() != 8)
            if (auto* t = v->findChild<view::tools::TMouseTools*>()) t->setZelkdrawDynScanLine(false);
        if (act && (act->DCMtool() == 1 || act->DCMtool() == 2)) {
            // Centre and width are both read before the first setter runs, so the pair belongs
            // together whatever the setters do. It is stored as the current and as the custom
            // window and marked as the last one.
            const double c = act->DCMwinCenter(), w = act->DCMwinWidth();
            act->setDCMwinCenter(c);
            act->setDCMwinWidth(w);
            act->setDCMcustomCenter(c);
            act->setDCMcustomWidth(w);
            act->setDCMuseLastWindow(true);
        }
        // Every view shares the one measurement list: nothing to switch.
        if (TileMode) {
            // A released tool 1 passes its window on to the tiled views and tool 7 its zoom; other
            // tools change nothing there.
            if (v->DCMtool() == 1) SetWindow2allViews(v);
            else if (v->DCMtool() == 7) SetZoom2allViews(v);
        }
    } catch (const std::exception& e) {
        // The exception ends here in any case; it is written down only when a process log exists
        // and the level is at least 3.
        if (auto* log = host_.ProcessLog(); log && Settings().DICOMLogLevel >= 3) {
            log->LogDebug("TdView Class", "EXCEPTION caught in OnMouseUp method");
            log->LogDebug("TdView Class", std::string("Class name: ") + typeid(e).name() + " message: " + e.what());
        }
    }
}

void TViewerForm::showTools() {
    BuildWindowPresetsMenu();
    // Without a valid picture the tool button would select tool 0, so a negative index falls back
    // to the first picture, tool 5.
    if (ToolButton->GlyphIndex() < 0) ToolButton->setGlyphIndex(0);
    // Marks cine as the active mode without selecting a tool in any view.
    ShowShape(BitBtn[6]);
    // Here the frame takes its state from the menu item, the reverse of the corner-text handler,
    // where the item follows the frame.
    SBitBtn[5]->setVisible(Action("Overlay1")->isChecked());
}

}  // namespace varkon::viewer
