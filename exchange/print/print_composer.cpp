/*
 * Lays out one page of a print job as a grid of image views under optional title, study and
 * patient headers, and carries mouse changes back to the job. The job's state lives in the
 * ViewArray of the preview form m_, where each cell of each page has its entry. Composing reads
 * the entries into the views; releasing the mouse writes a view's state back and copies it to the
 * other selected entries. Dragging one view onto another moves its entry and has the form tile
 * again. PageImage draws whatever was composed last, so the page size must be set and the page
 * composed first.
 */
#include <QActionGroup>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>

#include "platform/text1252.h"
#include "exchange/print/print_forms.h"
#include "platform/numtext.h"
#include "view/labels/corner_texts.h"
#include "view/tools/mouse_tools.h"
#include "view/widgets/label3d.h"

namespace varkon::exchange {

namespace {

int round(double v) { return static_cast<int>(platform::delphiRound(v)); }
const QColor kSelected(0xFF, 0xFF, 0x00);
const QColor kUnselected(0xC0, 0xC0, 0xC0);
constexpr int kPageMaxZoomPct = 100000;

}  // namespace

TPrintBMPCreationForm::TPrintBMPCreationForm(TPrintPreviewForm& manager, QWidget* parent)
    : QWidget(parent), m_(manager) {
    setObjectName("PrintBMPCreationForm");
    setWindowTitle("PrintBMPCreationForm");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    PageHeaderLabel = new QLabel(this);
    PageHeaderLabel->setObjectName("PageHeaderLabel");
    QFont bold("DejaVu Sans");
    bold.setBold(true);
    PageHeaderLabel->setFont(bold);
    StudyHeaderLabel = new QLabel(this);
    StudyHeaderLabel->setObjectName("StudyHeaderLabel");
    StudyHeaderLabel->setFont(QFont("DejaVu Sans"));
    PatientHeaderLabel = new QLabel(this);
    PatientHeaderLabel->setObjectName("PatientHeaderLabel");
    PatientHeaderLabel->setFont(QFont("DejaVu Sans"));
    PrintPreviewPopup = new QMenu(this);
    PrintPreviewPopup->setObjectName("PrintPreviewPopup");
    // The group is exclusive, so checking one entry unchecks the others. The modes 1, 2 and 3
    // stored by the menu are compared as plain numbers throughout the selection code.
    auto* group = new QActionGroup(this);
    auto item = [&](QAction*& a, const char* name, const char* text, int mode) {
        a = PrintPreviewPopup->addAction(text);
        a->setObjectName(name);
        a->setCheckable(true);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, mode] { SelectionMode = mode; });
    };
    item(SingleSelection1, "SingleSelection1", "Select single image", 1);
    item(SelectSeries1, "SelectSeries1", "Select in a series", 2);
    item(Selectallimages1, "Selectallimages1", "Select all images", 3);
    SingleSelection1->setChecked(true);
}

// Cells count from 1, and a view is found by the object name composePage gives it. The result is
// null for a cell that has had no view so far, so callers test it.
view::TdView* TPrintBMPCreationForm::View(int n) const {
    return findChild<view::TdView*>(QStringLiteral("dView%1").arg(n), Qt::FindDirectChildrenOnly);
}

void TPrintBMPCreationForm::SetToolForAll(int Tool) {
    for (int n = 1; n <= 50; ++n)
        if (view::TdView* v = View(n)) v->setDCMtool(Tool);
}

void TPrintBMPCreationForm::SetPageSize(int Width, int Height) {
    // A child widget has no screen limit: the page may be larger than the screen.
    hide();
    resize(Width, Height);
}

QImage TPrintBMPCreationForm::PageImage() {
    QImage img(size(), QImage::Format_RGB32);
    // black_ comes from the last composePage, so the image's ground matches the paper colour the
    // labels were styled for.
    img.fill(black_ ? Qt::black : Qt::white);
    render(&img, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return img;
}

void TPrintBMPCreationForm::setSelected(view::TdView* v, bool on) {
    if (v && v->SelectBox) v->SelectBox->setBrushColor(on ? kSelected : kUnselected);
}

// May compose twice. Whether a cell shows its patient text whole is known only once the images are
// loaded and laid out, so the first pass runs without a patient header, and a single view with cut
// text triggers a second pass that reserves room for one. With study information shown, the first
// pass already has a header and places the patients in it.
void TPrintBMPCreationForm::ComposePage(int C, int R, int PageIndex, bool ShowOverlay) {
    composePage(C, R, PageIndex, ShowOverlay, false);
    if (!ShowOverlay || m_.ShowStudyInf->isChecked()) return;
    // A cell too small for the patient's name or ID at a readable size: the page gets a header
    // that names them.
    for (int n = 1; n <= C * R; ++n) {
        const view::TdView* v = View(n);
        if (v && v->ImageLoaded() && !v->DCMfilename().isEmpty() && !v->PatientTextWhole()) {
            composePage(C, R, PageIndex, ShowOverlay, true);
            return;
        }
    }
}

// Expects the patient text to be set and, with study information, the title and study line to be
// placed already, since their geometry decides the position. Without study information the label
// has the header to itself and goes to the top left.
void TPrintBMPCreationForm::placePatientHeader(const PageGrid& g, bool studyInfo) {
    QLabel* l = PatientHeaderLabel;
    QFont f = l->font();
    // A sixth of the header height, raised to the readable size for the paper's resolution: a
    // header of 240 pixels gives 40, unless ReadableTextSize asks for more.
    f.setPixelSize(std::max({1, round(g.Header / 6.0), view::labels::ReadableTextSize(PaperPixelsPerMm)}));
    l->setFont(f);
    l->adjustSize();
    const int W = width();
    if (!studyInfo) {
        l->move(g.HalfMargin, g.HalfMargin);
        return;
    }
    // Right of the title or of the study line, where it covers neither; else the title gives way.
    const int x = W - g.HalfMargin - l->width();
    const QRect title = PageHeaderLabel->geometry(), study = StudyHeaderLabel->geometry();
    const QRect top(QPoint(x, g.HalfMargin), l->size()), low(QPoint(x, study.top()), l->size());
    // The texts are tested as well as the rectangles, because an empty label still has a geometry
    // that could intersect.
    if (!top.intersects(title) || PageHeaderLabel->text().isEmpty()) {
        l->move(top.topLeft());
    } else if (!low.intersects(study) || StudyHeaderLabel->text().isEmpty()) {
        l->move(low.topLeft());
    } else {
        l->move(top.topLeft());
        // The title keeps the space up to the patient label less two average characters: with x at
        // 1500, the title at 40 and characters 20 wide, 1420 pixels remain. The lower bound of 0
        // covers a patient label that reaches past the title's start.
        const int room = std::max(0, x - title.left() - PageHeaderLabel->fontMetrics().averageCharWidth() * 2);
        PageHeaderLabel->setText(PageHeaderLabel->fontMetrics().elidedText(PageHeaderLabel->text(), Qt::ElideRight, room));
        PageHeaderLabel->adjustSize();
    }
}

void TPrintBMPCreationForm::composePage(int C, int R, int PageIndex, bool ShowOverlay, bool patientHeader) {
    const int W = width(), H = height();
    // Pages count from 0 and entries from 1: in a grid of 3 by 4, page 1 has first = 12 and shows
    // entries 13 to 24. Slot 0 of ViewArray is not shown.
    const int first = PageIndex * C * R;
    const TPrintSettings& s = *m_.Settings;
    try {
        columns_ = C;
        rows_ = R;
        showOverlay_ = ShowOverlay;
        LastClicked = first + 1;
        const bool studyInfo = m_.ShowStudyInf->isChecked();
        const bool header = studyInfo || patientHeader;
        const PageGrid g = ComputePageGrid(W, H, C, R, s.PaperPrintMarginSize, header);
        // The paper is white only when the printer's name contains "Windows" and black paper is
        // not set for it; other printers get a black page.
        black_ = !(m_.PrinterCombo->currentText().contains("Windows") && !s.WindowsPrintBlackPaper);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, black_ ? Qt::black : Qt::white);
        setPalette(pal);
        const QString labelStyle = black_ ? "color: white; background: transparent;" : "color: black; background: transparent;";
        PageHeaderLabel->setStyleSheet(labelStyle);
        StudyHeaderLabel->setStyleSheet(labelStyle);
        PatientHeaderLabel->setStyleSheet(labelStyle);
        // Emptied on each pass, so that patients of the page composed before do not stay on one
        // without a header.
        PatientHeaderLabel->clear();
        PatientHeaderLabel->hide();
        if (studyInfo) {
            QFont f = PageHeaderLabel->font();
            f.setPixelSize(std::max(1, round(g.Header / 4.0)));
            PageHeaderLabel->setFont(f);
            PageHeaderLabel->setText(QString::fromStdString(platform::cp1252ToUtf8(s.PageTitle)));
            PageHeaderLabel->adjustSize();
            PageHeaderLabel->move(g.HalfMargin, g.HalfMargin);
            f = StudyHeaderLabel->font();
            f.setPixelSize(std::max(1, round(g.Header / 6.0)));
            StudyHeaderLabel->setFont(f);
            StudyHeaderLabel->setText(QString::fromStdString(m_.Captured.StudyTabText));
            StudyHeaderLabel->adjustSize();
            StudyHeaderLabel->move(g.HalfMargin, g.Header - PageHeaderLabel->height());
            PageHeaderLabel->show();
            StudyHeaderLabel->show();
        } else {
            PageHeaderLabel->clear();
            StudyHeaderLabel->clear();
        }
        for (int n = 1; n <= C * R; ++n) {
            const int index = first + n;
            if (index >= int(m_.ViewArray.size())) m_.ViewArray.resize(index + 1);
            // Taken after the resize, which may move the entries. The reference must not be kept
            // beyond this round, because the next one may grow the array again.
            view::TProperties& e = m_.ViewArray[index];
            view::TdView* v = View(n);
            if (v) {
                // Views are reused from page to page. The handlers and text sizes in the other
                // branch are set once, when the view is made; the steps after the branch run on
                // every pass.
                v->setDCMunloadImages(0);
            } else {
                v = new view::TdView(this);
                v->setObjectName(QStringLiteral("dView%1").arg(n));
                v->TextOverlayDivider = s.OverlayTextScaling;
                v->TextOverlayMaxSize = s.OverlayMaxTextSize;
                v->TextOverlayMinSize = s.OverlayMinTextSize;
                v->dcmOverlayTextColor = Qt::white;
                v->ShowSpacingRuler = s.ShowRuler;
                v->onMouseDown = [this, v](QObject*, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
                    dViewMouseDown(v, b);
                };
                v->onMouseUp = [this, v](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { dViewMouseUp(v); };
                // Lets a view accept drops from other views and refuse everything else.
                v->OnDragOver = [](QObject*, QObject* source, int, int, view::TDragState, bool& accept) {
                    accept = qobject_cast<view::TdView*>(source) != nullptr;
                };
                v->OnEndDrag = [this, v](QObject*, QObject* target, int, int) { ViewEndDrag(v, target); };
                v->onDblClick = [](QObject*) {};
                // The measurements are drawn on the page as on the screen.
                view::tools::AttachMeasurementPainter(v);
                v->OutputTexts = true;
            }
            // Kept hidden while it is set up; the loop at the end of the method decides which
            // views show.
            v->hide();
            const QSize old = v->size();
            v->resize(g.CellWidth, g.CellHeight);
            // A hidden view gets its resize event only when shown; the page of a print is drawn
            // while the composer is hidden, so the view learns its cell size now.
            if (old != v->size()) {
                QResizeEvent resized(v->size(), old);
                QCoreApplication::sendEvent(v, &resized);
            }
            if (v->LeftMiddleLabel) v->LeftMiddleLabel->hide();
            v->setDCMtool(m_.PageTool);
            v->setUseVoiLut(s.ApplyEmbeddedVOILut);
            // A reused view still carries the zoom, position and measurements of its former entry.
            // It starts again from best fit at 0,0, and the entry's own values are laid over that
            // further down.
            v->setDCMbestFitZoom(true);
            v->setDCMimagePosX(0);
            v->setDCMimagePosY(0);
            v->MsmtList.clear();
            for (const QString& line : m_.Captured.Measurements) v->MsmtList.push_back(line);
            v->setDCMloadWithCustomWindow(false);
            v->move(g.CellLeft(n, C, W), g.CellTop(n, C, R, H));
            // The selection boxes follow the composer's visibility, so a page composed while it is
            // hidden for printing carries none.
            v->setSelectBoxVisible(isVisible());
            // Rebuilds the highlight for the new page: mode 3 marks each cell, mode 2 those of the
            // series last clicked, mode 1 the first cell.
            bool selected = SelectionMode == 3;
            if (SelectionMode == 2 && e.SeriesIndex == SelectedSeries) selected = true;
            if (SelectionMode == 1 && n == 1) selected = true;
            setSelected(v, selected);
            // Ties the view to its entry. The mouse and drag handlers read this index back to find
            // what to change, so it must be set anew whenever the page changes.
            v->setProperty("Tag", index);
            v->PrintPreviewMode = true;
            v->PaperPixelsPerMm = PaperPixelsPerMm;
            // A page is laid out in the printer's pixels: a small image fills its cell there as in
            // the preview, far beyond the screen's 500 %.
            v->Engine().MaxZoomPct = kPageMaxZoomPct;
            v->InverseMouseWindowing = s.InverseMouseWindowing;
            v->setShowBitmapOverlay(s.ShowBitmapOverlays);
            v->setDCMoverlayOn(ShowOverlay);
            v->TextOLSolid = m_.cbBackgrnd->isChecked();
            const bool hasFile = !e.FileName.isEmpty();
            // An entry with ZoomPct 666 keeps the best fit set above. Otherwise the stored
            // percentage belongs to a view ViewWidth wide, and ScaledZoom converts it to this
            // cell's width; when it returns no value, no percentage is set here.
            if (hasFile && e.ZoomPct != 666) {
                v->setDCMbestFitZoom(false);
                if (auto z = ScaledZoom(g.CellWidth, e.ViewWidth, e.ZoomPct)) v->setDCMzoomPct(*z);
            }
            // If either value is -666, the entry brings no window of its own and the custom window
            // stays off.
            if (hasFile && e.WindowCenter != -666 && e.WindowWidth != -666) {
                v->setDCMuseRecommendedContrast(true);
                v->setDCMloadWithCustomWindow(true);
                v->setDCMcustomCenter(e.WindowCenter);
                v->setDCMcustomWidth(e.WindowWidth);
            }
            if (v->DCMimageRotationAngle() != 0) v->setDCMimageRotationAngle(0);
            v->OverlayFormats(m_.Captured.OverlayTemplates);
            // Zoom, window and overlay formats are set before the file is named. Position, image
            // size, flips and rotation follow it, as they belong to the image now shown.
            v->setDCMfilename(e.FileName);
            if (v->DCMbestFitZoom() && v->ImageLoaded()) {
                // Fitted to the cell it now has.
                QResizeEvent fit(v->size(), v->size());
                QCoreApplication::sendEvent(v, &fit);
            }
            if (hasFile && e.ImageLeft != 0 && e.ImageTop != 0 && e.ViewWidth > 0 && e.ViewHeight > 0) {
                // Scales the stored offset by cell size over stored view size: an offset of 100 in
                // a view 400 wide becomes 1200 / (400 / 100) = 300 in a cell 1200 wide. An entry
                // with 0 for either offset is centred instead.
                v->setDCMimagePosX(round(g.CellWidth / (double(e.ViewWidth) / e.ImageLeft)));
                v->setDCMimagePosY(round(g.CellHeight / (double(e.ViewHeight) / e.ImageTop)));
            } else if (hasFile) {
                v->CenterImage();
            }
            if (v->ImageLoaded()) {
                // Written back to the entry because the size is known only once the file has
                // loaded.
                e.ImageColumns = v->DicomInfo().Columns;
                e.ImageRows = v->DicomInfo().Rows;
            }
            const int set = m_.CheckedImageSet();
            if (set == 1 || set == 2) v->setDCMcolorScheme(e.ColorScheme);
            if (v->DCMflipImageRight() != e.FlipRight) v->setDCMflipImageRight(e.FlipRight);
            if (v->DCMflipImageDown() != e.FlipDown) v->setDCMflipImageDown(e.FlipDown);
            if (v->DCMimageRotationAngle() != e.RotationAngle) v->setDCMimageRotationAngle(e.RotationAngle);
        }
        // Views left from a larger grid are hidden, not deleted: going from 20 cells to 4 hides
        // views 5 to 20, ready for reuse.
        for (int n = C * R + 1; n <= 50; ++n)
            if (view::TdView* v = View(n)) v->hide();
        // With the overlay off, patient names and IDs stay off the page even when the study header
        // is shown.
        if (header && ShowOverlay) {
            // Each patient of the page once, by the name the corner shows and the ID.
            QStringList patients;
            for (int n = 1; n <= C * R; ++n) {
                const view::TdView* v = View(n);
                if (!v || !v->ImageLoaded() || v->DCMfilename().isEmpty()) continue;
                const imageio::DICOMdata& d = v->DicomInfo();
                const auto ownName = imageio::ShownText(d, 0x00100010u), ownId = imageio::ShownText(d, 0x00100020u);
                // The name falls back to the cp1252 field when the shown text is missing or empty.
                // The ID falls back only when it is missing, so an empty ID stays empty.
                const std::string name = ownName && !ownName->empty() ? *ownName : platform::cp1252ToUtf8(d.PatientName);
                const std::string id = ownId ? *ownId : platform::cp1252ToUtf8(d.PatientID);
                const QString line = QString::fromStdString(name + "   ID: " + id);
                if (!patients.contains(line)) patients << line;
            }
            PatientHeaderLabel->setText(patients.join(QStringLiteral("   |   ")));
            if (!patients.isEmpty()) {
                placePatientHeader(g, studyInfo);
                PatientHeaderLabel->show();
            }
        }
    } catch (...) {
    }
    // Stands after the catch, so views are shown or hidden even when composing stopped halfway.
    const bool paper = m_.PrinterCombo->currentText().contains("Windows");
    for (int n = 1; n <= C * R; ++n) {
        view::TdView* v = View(n);
        if (!v) continue;
        // On paper empty cells stay white; on film they are black empty views.
        v->setVisible(!(paper && v->DCMfilename().isEmpty()));
    }
}

// Tells whether a change to one entry also goes to this one. Single selection gives false for
// every index, as do index 0, an index past the end and an entry without a file.
bool TPrintBMPCreationForm::entrySelected(int index, int clickedSeries) const {
    if (index < 1 || index >= int(m_.ViewArray.size()) || m_.ViewArray[index].FileName.isEmpty()) return false;
    return SelectionMode == 3 || (SelectionMode == 2 && m_.ViewArray[index].SeriesIndex == clickedSeries);
}

void TPrintBMPCreationForm::dViewMouseDown(view::TdView* v, Qt::MouseButton button) {
    try {
        if (button == Qt::RightButton) {
            // The right button only records the entry and opens the mode menu; the highlight and
            // SelectedSeries stay as they were.
            LastClicked = v->property("Tag").toInt();
            PrintPreviewPopup->popup(QCursor::pos());
            return;
        }
        const int index = v->property("Tag").toInt();
        // Kept so that composePage can highlight the same series on the next page it lays out.
        if (index > 0 && index < int(m_.ViewArray.size())) SelectedSeries = m_.ViewArray[index].SeriesIndex;
        for (int n = 1; n <= 50; ++n) {
            view::TdView* o = View(n);
            if (!o) continue;
            bool on = false;
            // In series mode the loaded images' series numbers are compared, so an empty view is
            // not highlighted, and a click on an empty view highlights none.
            if (SelectionMode == 1) on = o == v;
            else if (SelectionMode == 2) on = o->ImageLoaded() && v->ImageLoaded() &&
                                              o->DicomInfo().SeriesNumber == v->DicomInfo().SeriesNumber;
            else on = true;
            setSelected(o, on);
        }
        LastClicked = index;
        // Dragging starts only under tool 0, leaving the mouse to the view's own tool otherwise.
        // The drag ends in ViewEndDrag.
        if (v->DCMtool() == 0) v->BeginDrag(false);
    } catch (...) {
    }
}

// Saves the view's state in its entry, without which the next composing would bring the old state
// back. The view size is stored with zoom and offsets because they are rescaled from it for other
// cell sizes.
void TPrintBMPCreationForm::dViewMouseUp(view::TdView* v) {
    const int index = v->property("Tag").toInt();
    if (index < 1 || index >= int(m_.ViewArray.size())) return;
    const view::TProperties p = v->ImageProperties();
    view::TProperties& e = m_.ViewArray[index];
    e.WindowCenter = p.WindowCenter;
    e.WindowWidth = p.WindowWidth;
    e.ViewWidth = p.ViewWidth;
    e.ViewHeight = p.ViewHeight;
    e.ZoomPct = p.ZoomPct;
    e.ImageLeft = p.ImageLeft;
    e.ImageTop = p.ImageTop;
    e.RotationAngle = p.RotationAngle;
    e.FlipRight = p.FlipRight;
    e.FlipDown = p.FlipDown;
    if (SelectionMode == 1) return;
    const int tool = v->DCMtool();
    const int series = e.SeriesIndex;
    // The change goes to every selected entry on every page, not only the visible ones.
    for (int i = 1; i < int(m_.ViewArray.size()); ++i) {
        if (i == index || !entrySelected(i, series)) continue;
        view::TProperties& o = m_.ViewArray[i];
        // Tool 1 passes on the window and tool 7 the zoom and position, so the other selected
        // entries keep whatever the current tool did not change. Orientation and view size are
        // copied under any tool.
        if (tool == 1) {
            o.WindowCenter = p.WindowCenter;
            o.WindowWidth = p.WindowWidth;
        } else if (tool == 7) {
            o.ZoomPct = p.ZoomPct;
            o.ImageLeft = p.ImageLeft;
            o.ImageTop = p.ImageTop;
        }
        o.RotationAngle = p.RotationAngle;
        o.FlipRight = p.FlipRight;
        o.FlipDown = p.FlipDown;
        o.ViewWidth = p.ViewWidth;
        o.ViewHeight = p.ViewHeight;
    }
    for (int n = 1; n <= 50; ++n) {
        view::TdView* o = View(n);
        // The source view already shows the change, and hidden views are skipped because their
        // entries were updated above and are read when next composed.
        if (!o || o == v || !o->isVisibleTo(this)) continue;
        if (!entrySelected(o->property("Tag").toInt(), series)) continue;
        // Each view has its own try, so a failure in one does not keep the change from the rest.
        try {
            o->setDCMtool(tool);
            if (tool == 1) {
                o->setDCMwinWidth(v->DCMwinWidth());
                o->setDCMwinCenter(v->DCMwinCenter());
            } else if (tool == 7) {
                o->setDCMbestFitZoom(false);
                o->setDCMzoomPct(v->DCMzoomPct());
                o->setDCMimagePosX(v->DCMimagePosX());
                o->setDCMimagePosY(v->DCMimagePosY());
            }
        } catch (...) {
        }
    }
}

void TPrintBMPCreationForm::ViewEndDrag(view::TdView* source, QObject* target) {
    try {
        auto* t = qobject_cast<view::TdView*>(target);
        // The cast gives null when the drag ends outside any view; that and a drop on the source
        // itself leave the order alone.
        if (!t || t == source) return;
        // The source's current properties are handed over with the two indexes, and the tiling
        // must come afterwards so that it reads the new order.
        MoveViewArrayEntry(m_.ViewArray, source->property("Tag").toInt(), t->property("Tag").toInt(),
                           source->ImageProperties());
        m_.TileImages(false);
    } catch (...) {
    }
}

}  // namespace varkon::exchange
