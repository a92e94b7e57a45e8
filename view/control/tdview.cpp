/*
 * Joins the image engine E to a Qt widget: E loads files and renders them into a picture, and the
 * view copies that picture into the Image child and lays texts, shutters, a ruler and a magnifier
 * over it. Most changes take the same path: a setter changes E inside guarded, then afterRender
 * runs showPicture, paints the shutters, calls the owner's measurement handler and places the
 * ruler. The client size must reach E before anything that fits the picture, and the label layout
 * may in turn limit that size on a printed page. Shutters, mosaic numbers and outlined texts are
 * drawn into Image->Picture itself, so each new render has to paint them again. Child widgets
 * report their mouse events through the view's event filter, which hands them to the owner in view
 * coordinates.
 */
#include "view/control/tdview.h"

#include <QCursor>
#include <QEnterEvent>
#include <QFile>
#include <QStringDecoder>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBrowser>
#include <algorithm>
#include <cstring>

#include "platform/numtext.h"
#include "view/control/guarded.h"
#include "platform/text1252.h"
#include "view/geometry/image_coords.h"
#include "view/export/view_export.h"
#include "view/render/names.h"
#include "view/widgets/label3d.h"
#include "view/widgets/ruler.h"
#include "zondra/codecs/jpeg_codec.h"

namespace varkon::view {

namespace {

// Delphi colour $00FFDFDF (blue, green, red).
const QColor kLabelColor(0xDF, 0xDF, 0xFF);

using detail::fromLocal;
using detail::toLocal;

// Exceptions thrown by f end here as a report, so the event handlers and setters below can call
// the owner's code and E without letting one through to Qt's event loop.
template <class F>
void guarded(TdView*, F&& f, const std::function<void(const std::string&)>& report) {
    detail::guarded(std::forward<F>(f), report);
}

// One plain style for the scroll bars of all views; it lives as long as the application.
QStyle* plainScrollBarStyle() {
    // The application owns the style and deletes it with its other children; the QPointer then
    // reads null, so a later call makes a new one instead of returning a dangling pointer.
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create("Windows");
        if (style) style->setParent(qApp);
    }
    return style;
}

}  // namespace

// ---------------------------------------------------------------- small children

TImage::TImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

namespace {
// Indices through their colours (made opaque) into an RGB32 picture of the same size; the
// picture's memory is written over when the size stays (cine steps).
void toScreen(const uchar* indices, qsizetype stride, int w, int h, const QRgb* colours, QImage& out) {
    if (out.size() != QSize(w, h) || out.format() != QImage::Format_RGB32) out = QImage(w, h, QImage::Format_RGB32);
    QRgb lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = colours[i] | 0xFF000000u;
    for (int y = 0; y < h; ++y) {
        const uchar* s = indices + y * stride;
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) d[x] = lut[s[x]];
    }
}
}  // namespace

// Converts a picture ahead of its showing. Both marks are cleared first, so nothing counts as
// ready if the size is refused. The indices are read as packed rows, one byte per pixel with the
// width as stride, and colours must hold 256 entries. The result is not used for painting until
// AdoptScreenCopy ties it to Picture.
void TImage::PrepareScreenCopy(const uint8_t* indices, int width, int height, const uint32_t* colours,
                               uint64_t version) {
    FScreenKey = 0;
    FPreparedVersion = 0;
    if (width < 1 || height < 1) return;
    toScreen(indices, width, width, height, colours, FScreenCopy);
    FPreparedVersion = version;
}

// Accepts the prepared copy only when its version is the one now shown and its size and format
// fit; otherwise FScreenKey no longer matches and paintEvent converts for itself. The prepared
// version is cleared in both cases, so one preparation serves one picture at the most.
void TImage::AdoptScreenCopy(uint64_t version) {
    if (version != 0 && version == FPreparedVersion && Picture.format() == QImage::Format_Indexed8 &&
        FScreenCopy.size() == Picture.size())
        FScreenKey = Picture.cacheKey();
    FPreparedVersion = 0;
}

void TImage::paintEvent(QPaintEvent*) {
    if (Picture.isNull()) return;
    QPainter p(this);
    const QImage* shown = &Picture;
    if (Picture.format() == QImage::Format_Indexed8) {
        // QImage gives a new cache key after each write to its pixels or colour table, so
        // comparing keys finds every change to Picture without a flag that callers would have to
        // set.
        if (FScreenKey != Picture.cacheKey() || FScreenCopy.isNull()) {
            // Converted here, on this thread: Qt's own conversion hands large pictures to worker
            // threads, which costs more than the conversion on a busy machine.
            QRgb lut[256];
            const QList<QRgb> table = Picture.colorTable();
            // A colour table shorter than 256 is filled up with greys, index 200 becoming grey
            // 200, so that a pixel value beyond the table still finds a colour.
            for (int i = 0; i < 256; ++i) lut[i] = i < table.size() ? table[i] : qRgb(i, i, i);
            toScreen(Picture.constBits(), Picture.bytesPerLine(), Picture.width(), Picture.height(), lut, FScreenCopy);
            FScreenKey = Picture.cacheKey();
            FPreparedVersion = 0;
        }
        shown = &FScreenCopy;
    }
    if (Stretch) p.drawImage(rect(), *shown);
    else p.drawImage(0, 0, *shown);
}

// The four mouse events are accepted here because an ignored one would go on to BgrPanel, which
// carries the same event filter, and the owner would be told of one press twice.
void TImage::mousePressEvent(QMouseEvent* e) { e->accept(); }
void TImage::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void TImage::mouseMoveEvent(QMouseEvent* e) { e->accept(); }
void TImage::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::setBrushColor(const QColor& c) {
    FBrush = c;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), FBrush);
    p.setPen(Qt::black);
    // A one-pixel outline is drawn one pixel beyond the rectangle's size, so it is made smaller by
    // one to keep the right and bottom edges inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TShape::mousePressEvent(QMouseEvent*) {
    if (OnMouseDown) OnMouseDown();
}

// ---------------------------------------------------------------- construction

TdView::TdView(QWidget* Owner) : QWidget(Owner) {
    setObjectName("dView");
    resize(200, 200);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    ScrollBar = new QScrollBar(Qt::Vertical, this);
    ScrollBar->setObjectName("ScrollBar");
    ScrollBar->setFixedWidth(12);
    // The plain style draws the bar with opaque colours. The default style's translucent lines
    // are blended by Qt on its worker threads, and the painting thread waits for them: with a
    // bar in each of 16 views that moves at every cine step, that waiting cost more than
    // loading the page.
    ScrollBar->setStyle(plainScrollBarStyle());
    ScrollBar->setEnabled(false);
    ScrollBar->hide();
    // The signal comes for each change of value, also one made by code such as setZelkactImgNb, so
    // the owner's handler must expect calls that did not start with the mouse.
    connect(ScrollBar, &QScrollBar::valueChanged, this, [this](int) {
        if (OnScrollbarChange) guarded(this, [&] { OnScrollbarChange(this); }, [this](auto& m) { sendMessage(m); });
    });

    BgrPanel = new QWidget(this);
    BgrPanel->setObjectName("BgrPanel");
    BgrPanel->setAutoFillBackground(true);
    BgrPanel->setPalette(pal);
    // The filter on the panel brings its mouse events and also its resizes, on which eventFilter
    // calls viewResize.
    BgrPanel->installEventFilter(this);

    Image = new TImage(BgrPanel);
    Image->setObjectName("Image");
    Image->resize(100, 100);
    Image->installEventFilter(this);
    SecondImage = new TImage(BgrPanel);
    SecondImage->setObjectName("SecondImage");
    SecondImage->resize(100, 100);
    SecondImage->hide();
    SecondImage->installEventFilter(this);

    auto makeLabel = [this](const char* name, int x, int y) {
        auto* l = new TLabel3D(BgrPanel);
        l->setObjectName(name);
        QFont f("Liberation Sans");
        f.setPixelSize(11);
        l->setFont(f);
        l->setFontColor(kLabelColor);
        l->setTransparent(true);
        l->move(x, y);
        l->resize(l->width(), 13);
        l->hide();
        l->installEventFilter(this);
        return l;
    };
    const char* tops[] = {"LeftTopLabel1", "LeftTopLabel2", "LeftTopLabel3", "LeftTopLabel4"};
    const char* rtops[] = {"RightTopLabel1", "RightTopLabel2", "RightTopLabel3", "RightTopLabel4"};
    // The order of these push_back calls is the numbering that the labels:: constants use to index
    // SlotLabels. A label added or moved here without the same change there would put texts into
    // the wrong corner.
    for (int i = 0; i < 4; ++i) SlotLabels.push_back(makeLabel(tops[i], 8, 8 + 16 * i));
    for (int i = 0; i < 4; ++i) SlotLabels.push_back(makeLabel(rtops[i], 150, 8 + 16 * i));
    SlotLabels.push_back(makeLabel("LeftBottomLabel1", 8, 160));
    // Not a slot: it shares the start position of LeftBottomLabel1 but is filled and laid out on
    // its own, and pushing it into SlotLabels would shift the slots after it.
    CursorPositionLabel = makeLabel("CursorPositionLabel", 8, 160);
    CursorPositionLabel->show();
    for (int i = 2; i <= 4; ++i)
        SlotLabels.push_back(makeLabel(("LeftBottomLabel" + std::to_string(i)).c_str(), 8, 150 + 10 * i));
    for (int i = 1; i <= 4; ++i)
        SlotLabels.push_back(makeLabel(("RightBottomLabel" + std::to_string(i)).c_str(), 150, 150 + 10 * i));
    SlotLabels.push_back(makeLabel("MiddleTopLabel", 70, 8));
    TopOrientationLabel = makeLabel("TopOrientationLabel", 70, 18);
    TopOrientationLabel->setFontColor(Qt::yellow);
    SlotLabels.push_back(makeLabel("MiddleBottomLabel1", 70, 190));
    SlotLabels.push_back(makeLabel("MiddleBottomLabel2", 70, 170));
    LeftOrientationLabel = makeLabel("LeftOrientationLabel", 180, 160);
    LeftOrientationLabel->setFontColor(Qt::yellow);
    LeftMiddleLabel = makeLabel("LeftMiddleLabel", 180, 150);
    LeftMiddleLabel->show();
    // Only the bold flag set here lasts: layoutLabels replaces family and size later but carries
    // each label's weight over.
    for (auto* bold : {SlotLabel("LeftTopLabel1"), SlotLabel("RightTopLabel3")}) {
        QFont f = bold->font();
        f.setBold(true);
        bold->setFont(f);
    }

    SelectBox = new TShape(BgrPanel);
    SelectBox->setObjectName("SelectBox");
    SelectBox->resize(23, 23);
    SelectBox->setBrushColor(Qt::lightGray);
    SelectBox->OnMouseDown = [this] { SelectBoxMouseDown(); };

    Ruler = new TRuler(BgrPanel);
    Ruler->setObjectName("Ruler");
    Ruler->resize(20, 66);
    Ruler->setBrush(QBrush(Qt::yellow));
    Ruler->hide();

    HTMLview = new QTextBrowser(BgrPanel);
    HTMLview->setObjectName("HTMLview");
    HTMLview->resize(0, 0);
    HTMLview->hide();

    E.Message = [this](const std::string& m) { sendMessage(m); };
    // Decodes only streams of more than 8 bits and returns false for the others. The decoders take
    // a 32-bit length, hence the size check before the cast. A precision of 12 goes to
    // DecodeJpeg12, 13 or more to DecodeJpeg16; both get the output's size in bytes, not in
    // samples.
    E.DecodeExtendedJpeg = [](const std::vector<uint8_t>& stream, std::span<int16_t> out) {
        const int precision = zondra::JpegStreamPrecision(stream.data(), stream.size());
        if (stream.empty() || stream.size() > UINT32_MAX || precision <= 8) return false;
        auto* words = reinterpret_cast<uint16_t*>(out.data());
        const auto len = static_cast<uint32_t>(stream.size());
        const int r = precision <= 12 ? zondra::DecodeJpeg12(stream.data(), words, len, out.size_bytes())
                                      : zondra::DecodeJpeg16(stream.data(), words, len, out.size_bytes());
        return r == 0;
    };
    E.FrameShown = [this] {
        // A folder stack shows its opened file at once, while the folder is still being read.
        showPicture();
        // Only a picture still at the panel's corner is centred, so one that has already been
        // moved or placed keeps its position while further frames arrive.
        if (Image->pos() == QPoint(0, 0)) CenterImage();
        Image->show();
        // Painted at once rather than queued with update(), because the loading that called this
        // goes on before control returns to the event loop.
        Image->repaint();
    };
    E.FilenameChanged = [this] {
        if (OnFilenameChange) OnFilenameChange(this);
    };
    E.LoadPicture = [](const std::string& name, render::Picture& p) {
        QImage img(fromLocal(name));
        if (img.isNull()) return false;
        img = img.convertToFormat(QImage::Format_RGB888);
        p.Width = img.width();
        p.Height = img.height();
        p.Bits = 24;
        p.Data.resize(size_t(p.Width) * size_t(p.Height) * 3);
        // Copied row by row because QImage pads each row to a multiple of four bytes: a row 5
        // pixels wide has 15 bytes of colour in 16, while the engine's picture is packed.
        for (int y = 0; y < p.Height; ++y)
            std::memcpy(p.Data.data() + size_t(y) * size_t(p.Width) * 3, img.constScanLine(y), size_t(p.Width) * 3);
        return true;
    };
    // There is one template from the start, so corner texts can be filled before the owner calls
    // OverlayFormats. The mask takes away the alpha byte that QColor::rgb() adds.
    FTemplates.push_back(TdcmOverlay{});
    FTemplates.back().Color = dcmOverlayTextColor.rgb() & 0xFFFFFF;
    layoutChildren();
}

TdView::~TdView() {
    try {
        // An exception leaving a destructor would end the program, so whatever Unload throws stops
        // here.
        E.Unload(1);
    } catch (...) {
    }
}

// Returns null for a name that no slot label carries. CursorPositionLabel, LeftMiddleLabel and the
// two orientation labels are not slots and are not found.
TLabel3D* TdView::SlotLabel(const QString& name) const {
    for (auto* l : SlotLabels)
        if (l->objectName() == name) return l;
    return nullptr;
}

void TdView::sendMessage(const std::string& text) {
    if (!OnMessage) return;
    // This is the report function of the guards, called from inside their catch blocks. An
    // exception from the owner's handler would escape the guard there, so it is swallowed.
    try {
        OnMessage(QString::fromStdString(platform::cp1252ToUtf8(text)));
    } catch (...) {
    }
}

// ---------------------------------------------------------------- loading

QString TdView::DCMfilename() const {
    // While a page is shown E still holds the image loaded before it, so the page's name has to be
    // answered from the view.
    if (FHtmlShown) return FHtmlName;
    return fromLocal(E.LoadedFileName());
}

// Loading has three parts: beginLoad gets the view ready and sizes it, E reads and renders,
// finishLoad shows the result. When beginLoad returns false it has dealt with the name itself and
// E must not be given it.
void TdView::setDCMfilename(const QString& v) {
    guarded(this, [&] {
        std::string name;
        bool firstLoad = false;
        if (!beginLoad(v, name, firstLoad)) return;
        E.SetFileName(name);
        finishLoad(firstLoad);
    }, [this](auto& m) { sendMessage(m); });
}

// Handles the two names that are no image, a page and the empty name, and returns false for them.
// For an image it sets firstLoad and leaves the view laid out, with E knowing the room it has.
bool TdView::beginLoad(const QString& v, std::string& name, bool& firstLoad) {
    name = toLocal(v);
    const std::string ext = render::UpperExtension(name);
    if (ext == ".HTM" || ext == ".HTML") {
        QFile f(v);
        if (f.open(QIODevice::ReadOnly)) {
            // Read as the page's meta charset says (UTF-8 without one).
            const QByteArray page = f.readAll();
            QStringDecoder decode = QStringDecoder::decoderForHtml(page);
            HTMLview->setHtml(decode.isValid() ? QString(decode(page)) : QString::fromUtf8(page));
        }
        // The page covers the whole panel and is raised over the picture, which stays loaded
        // beneath it. A page that cannot be opened is still taken as shown, with the browser's
        // earlier content.
        HTMLview->setGeometry(BgrPanel->rect());
        HTMLview->show();
        HTMLview->raise();
        FHtmlShown = true;
        FHtmlName = v;
        Ruler->hide();
        return false;
    }
    if (FHtmlShown) {
        HTMLview->hide();
        HTMLview->resize(0, 0);
        FHtmlShown = false;
    }
    SecondImage->hide();
    // The magnifier's backup belongs to the picture about to go; kept, it would be painted into
    // the next one.
    DropBackup();
    if (v.isEmpty()) {
        E.SetFileName({});
        Image->Picture = QImage();
        Image->hide();
        ShowCornerLabels(false);
        Ruler->hide();
        SelectBox->hide();
        ScrollBar->setEnabled(false);
        FShownVersion = 0;
        return false;
    }
    // Must be asked before E gets the new name. Only a first load places the picture anew; later
    // files keep the centre of the one before, so paging through a series does not make the image
    // jump.
    firstLoad = E.FilenameWithFrameSuffix().empty() || Image->Picture.isNull();
    layoutChildren();
    // E fits the picture while it loads, so the room has to be known before SetFileName.
    takeClientSize();
    return true;
}

void TdView::finishLoad(bool firstLoad) {
    // The box is shown before the texts are laid out: the top right text keeps clear of it.
    SelectBox->setVisible(FSelectBoxVisible);
    showPicture();
    // The error sheet is drawn as large as the view and so belongs in its corner, whatever place
    // the picture before it had.
    if (E.Shown().Error) {
        Image->move(0, 0);
    } else if (firstLoad) {
        // The preset position counts only when both coordinates differ from zero; with 0 and 40
        // the picture is centred.
        if (FDCMimagePosX != 0 && FDCMimagePosY != 0) Image->move(FDCMimagePosX, FDCMimagePosY);
        else CenterImage();
    }
    Image->show();
    ShowCornerLabels(FDCMoverlayOn);
    ScrollBar->setEnabled(true);
    BgrPanel->update();
    RefreshMeasurements();
}

// With RawOnly E's data changes but the screen does not: the old picture and its drawings stay
// until something renders.
void TdView::DisplayFrame(bool Reload, bool RawOnly, int Frame) {
    guarded(this, [&] {
        E.DisplayFrame(Reload, RawOnly, Frame);
        if (!RawOnly) afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

// Renders again from what E already holds. The children are laid out and the room is taken first,
// because a fitted zoom is worked out from them.
void TdView::Rerender() {
    guarded(this, [&] {
        layoutChildren();
        takeClientSize();
        E.Rerender();
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

// The order matters: showPicture puts a new picture in place, and the shutters and measurements
// are then painted into it. The other way round they would be overwritten.
void TdView::afterRender() {
    showPicture();
    RefreshMeasurements();
}

// Shutters come before the owner's measurements, so that a measurement reaching into a blackened
// area stays visible.
void TdView::RefreshMeasurements() {
    paintShutters();
    if (OnPaintMeasurements) guarded(this, [&] { OnPaintMeasurements(); }, [this](auto& m) { sendMessage(m); });
    PlaceRuler();
}

// Blackens the picture outside the circle or rectangle that the header gives; with both given,
// each is applied in turn. Positions are turned from image to display coordinates, so flips,
// rotation and zoom move the shutters with the image.
void TdView::paintShutters() {
    const auto& d = E.DicomInfo();
    if (!E.ImageLoaded() || E.Shown().Error || Image->Picture.isNull()) return;
    const bool circle = d.ShutterCentre[0] > 0 && d.ShutterCentre[1] > 0 && d.ShutterRadius > 0;
    const bool rect = d.ShutterRect[0] > 0 && d.ShutterRect[2] > 0;
    if (!circle && !rect) return;
    // QPainter cannot draw on an indexed picture. The change of format also tells showPicture that
    // the indices are gone, so the next render copies them again instead of only swapping the
    // colour table.
    if (Image->Picture.format() != QImage::Format_RGB32)
        Image->Picture = Image->Picture.convertToFormat(QImage::Format_RGB32);
    const DisplayOrientation o{E.FlipRight, E.FlipDown, E.RotationAngle, E.DisplayColumns(), E.DisplayRows()};
    const ViewScale s = DisplayScale();
    // The header's values are held near the picture before any arithmetic: an edge far beyond it
    // (a damaged or hostile header) leaves no band on that side, as an edge at the picture's
    // own border does, and a huge circle covers the picture as any circle beyond it does.
    const int64_t reach = int64_t{std::max(E.DisplayColumns(), E.DisplayRows())} + 2;
    // For a picture of 512 by 400, reach is 514: rectangle edges are held to -1..514 and the
    // circle's centre to -2056..2570. The clamp works in 64 bits, so multiples of reach cannot
    // overflow before the result is cut to int.
    auto hold = [](int32_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp<int64_t>(v, lo, hi)); };
    auto toDisplay = [&](int x, int y) {
        const ImagePoint p = ImageToDisplay(o, ImagePoint{x, y}, s);
        return QPoint(p.X, p.Y);
    };
    QPainter p(&Image->Picture);
    const QRect all = Image->Picture.rect();
    if (circle) {
        // The header gives the centre as row, then column.
        const QPoint c = toDisplay(hold(d.ShutterCentre[1], -4 * reach, 5 * reach),
                                   hold(d.ShutterCentre[0], -4 * reach, 5 * reach));
        const int radius = hold(d.ShutterRadius, 0, 10 * reach);
        const double rx = radius * s.X, ry = radius * s.Y;
        QPainterPath outside;
        outside.addRect(all);
        // Under the odd-even rule a point inside both the outer rectangle and the ellipse counts
        // twice and stays unfilled, so only the area outside the circle turns black.
        if (s.Aspect) outside.addEllipse(QPointF(c), rx, ry);
        else outside.addEllipse(c, static_cast<int>(platform::delphiRound(rx)), static_cast<int>(platform::delphiRound(ry)));
        outside.setFillRule(Qt::OddEvenFill);
        p.fillPath(outside, Qt::black);
    }
    if (rect) {
        // The two corners may change places after a flip or a turn; the min and max below put them
        // in order again.
        const QPoint a = toDisplay(hold(d.ShutterRect[0], -1, reach), hold(d.ShutterRect[1], -1, reach));
        const QPoint b = toDisplay(hold(d.ShutterRect[2], -1, reach), hold(d.ShutterRect[3], -1, reach));
        const int w = all.width(), h = all.height();
        // l and r are the first and last columns left visible. With w 500 and edges at 100 and
        // 400, columns 0 to 99 and 401 to 499 turn black. r may go down to -1, which blackens the
        // full width, and up to w, which leaves no band on the right.
        const int l = std::clamp(std::min(a.x(), b.x()), 0, w), r = std::clamp(std::max(a.x(), b.x()), -1, w);
        const int t = std::clamp(std::min(a.y(), b.y()), 0, h), bo = std::clamp(std::max(a.y(), b.y()), -1, h);
        p.fillRect(QRect(0, 0, l, h), Qt::black);
        p.fillRect(QRect(0, 0, w, t), Qt::black);
        if (r + 1 < w) p.fillRect(QRect(r + 1, 0, w - r - 1, h), Qt::black);
        if (bo + 1 < h) p.fillRect(QRect(0, bo + 1, w, h - bo - 1), Qt::black);
    }
    p.end();
    Image->update();
}

// Tells how image pixels map to display pixels. When the render placed the picture in a rectangle,
// the scale is taken from that and may differ by axis: 200 columns drawn 300 wide give an X of
// 1.5. Otherwise the zoom percentage holds for both axes.
ViewScale TdView::DisplayScale() const {
    ViewScale s = ViewScale::Zoom(E.ZoomPct);
    const render::Picture& p = E.Shown();
    const int c = E.DisplayColumns(), r = E.DisplayRows();
    if (p.Placed.W > 0 && p.Placed.H > 0 && c > 0 && r > 0) {
        s.Aspect = true;
        s.X = double(p.Placed.W) / c;
        s.Y = double(p.Placed.H) / r;
        s.Left = p.Placed.X;
        s.Top = p.Placed.Y;
        s.Width = p.Width;
        s.Height = p.Height;
    }
    return s;
}

namespace {
// These texts and the two sets below are static, shared by every view in the program. A change
// reaches a view only when it next draws an error or fills its corner texts.
QStringList& causeTexts() {
    static QStringList texts;
    return texts;
}
QStringList& headingTexts() {
    static QStringList texts;
    return texts;
}
labels::CornerWords& cornerWords() {
    static labels::CornerWords words;
    return words;
}
}  // namespace

void TdView::SetCornerWords(const labels::CornerWords& words) { cornerWords() = words; }
const labels::CornerWords& TdView::CornerWordsInUse() { return cornerWords(); }

QString TdView::HeadingText(const render::Picture& p) {
    // QStringList::value gives an empty string for an index outside the list, so a short or unset
    // list falls back to the engine's own text.
    const QString worded = headingTexts().value(int(p.NoImageKind));
    return worded.isEmpty() ? QString::fromStdString(platform::cp1252ToUtf8(p.ErrorText)) : worded;
}

void TdView::SetHeadingTexts(const QStringList& texts) { headingTexts() = texts; }

QString TdView::ReasonText(const render::Picture& p) {
    // The worded text is used only when there is a cause and the list has words for it; otherwise
    // the engine's own reason is shown, converted from code page 1252.
    const QString worded = causeTexts().value(int(p.Cause));
    if (p.Cause == imageio::ReadCause::None || worded.isEmpty())
        return QString::fromStdString(platform::cp1252ToUtf8(p.ErrorReason));
    // The values the cause names (a file name, a number) go into the words as they are.
    std::vector<std::string> args;
    for (const std::string& a : p.CauseArgs) args.push_back(platform::cp1252ToUtf8(a));
    return QString::fromStdString(platform::fillNumberedPlaces(worded.toStdString(), args));
}

void TdView::SetCauseTexts(const QStringList& texts) { causeTexts() = texts; }

// Makes the message a picture the size of the view, so that it passes through the same Image child
// as a rendered image. The view's size is raised to at least 1 because a QImage without area
// cannot be painted on.
void TdView::drawError(const QString& text, const QString& reason) {
    const int w = std::max(width(), 1), h = std::max(height(), 1);
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    // The canvas's default pen and brush: a white rectangle with a black edge, black text.
    p.fillRect(img.rect(), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(0, 0, w - 1, h - 1);
    QFont f("Liberation Sans");
    f.setPixelSize(12);
    p.setFont(f);
    // Clear of the black edge, so that no letter is cut; long texts wrap.
    const QRect first(4, 20, w - 8, std::max(h - 24, 1));
    // The measured box tells how far the wrapped heading reaches; the reason starts 4 pixels under
    // it, whether the heading took one line or several.
    const QRect used = p.boundingRect(first, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    p.drawText(first, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    // The reason, when known, below it: what the user can do about it depends on it.
    if (!reason.isEmpty())
        p.drawText(QRect(4, used.bottom() + 4, w - 8, std::max(h - used.bottom() - 6, 1)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, reason);
    p.end();
    Image->Picture = img;
    Image->setGeometry(0, 0, w, h);
}

// Brings Image in line with what E now shows, in one of four ways: an error sheet, an empty
// control, an indexed picture or a colour picture. Drawings made into the old picture are lost
// wherever pixels are copied, so callers paint overlays afterwards.
void TdView::showPicture() {
    const render::Picture& p = E.Shown();
    // The backup was taken of the old picture. Left in place, the magnifier would paint old pixels
    // into the new one.
    DropBackup();
    if (p.Error) {
        drawError(HeadingText(p), ReasonText(p));
        FShownVersion = p.DataVersion;
        Image->update();
        return;
    }
    if (p.Bits == 0 || p.Width < 1 || p.Height < 1) {
        Image->Picture = QImage();
        Image->resize(0, 0);
        FShownVersion = p.DataVersion;
        return;
    }
    if (p.Bits == 8) {
        QList<QRgb> colors(256);
        for (int i = 0; i < 256; ++i) colors[i] = p.Colors[size_t(i)];
        // All these conditions are needed: the same version means the same indices, and the format
        // test notices a picture that an overlay has turned into RGB32, whose indices are lost.
        // When they hold, a change of window costs 256 colours and no pixel copy.
        if (p.DataVersion == FShownVersion && Image->Picture.format() == QImage::Format_Indexed8 &&
            Image->Picture.width() == p.Width && Image->Picture.height() == p.Height) {
            // Only the window changed: the same indices get a new colour table.
            Image->Picture.setColorTable(colors);
        } else {
            // A picture of the same size is written over (a cine step): no new image each time.
            QImage& img = Image->Picture;
            if (img.format() != QImage::Format_Indexed8 || img.width() != p.Width || img.height() != p.Height)
                img = QImage(p.Width, p.Height, QImage::Format_Indexed8);
            // Indexed rows are padded to four bytes in QImage but packed in the engine's data, so
            // one copy of the whole block would slant any picture whose width is not a multiple of
            // four.
            for (int y = 0; y < p.Height; ++y)
                std::memcpy(img.scanLine(y), p.Data.data() + size_t(y) * size_t(p.Width), size_t(p.Width));
            img.setColorTable(colors);
            // Comes after the last write to the picture, since setColorTable changes the cache key
            // that is remembered here. Called earlier, the prepared copy would look out of date at
            // the next paint.
            Image->AdoptScreenCopy(p.DataVersion);
        }
    } else {
        QImage img(p.Width, p.Height, QImage::Format_RGB888);
        for (int y = 0; y < p.Height; ++y)
            std::memcpy(img.scanLine(y), p.Data.data() + size_t(y) * size_t(p.Width) * 3, size_t(p.Width) * 3);
        Image->Picture = img;
    }
    FShownVersion = p.DataVersion;
    // The window readout is set here and not only with the other corner texts, so it follows each
    // render, also while the other labels are hidden.
    if (auto* l = SlotLabel("LeftBottomLabel4"))
        l->setCaption("W" + QString::fromStdString(platform::floatToStr(E.WinWidth)) + " / C" +
                      QString::fromStdString(platform::floatToStr(E.WinCenter)));
    fitImageControl();
    Image->update();
}

// Resizes the control to the picture about its centre. A control 400 wide at left 50 that grows to
// 600 moves to -50, and its middle stays at 250, so zooming does not shift the middle of the
// image.
void TdView::fitImageControl() {
    const QSize want = Image->Picture.size();
    const QRect old = Image->geometry();
    const int left = old.left() - static_cast<int>(platform::delphiRound((want.width() - old.width()) / 2.0));
    const int top = old.top() - static_cast<int>(platform::delphiRound((want.height() - old.height()) / 2.0));
    Image->setGeometry(left, top, want.width(), want.height());
    if (SecondImage->isVisible()) SecondImage->setGeometry(Image->geometry());
    // This leads on to layoutLabels, and for a mosaic it also paints the tile numbers into the
    // picture that was just put in place.
    if (FDCMoverlayOn && E.ImageLoaded()) RefreshCornerTexts();
}

// The stored room is believed only for the panel size it was worked out for; after a resize, and
// outside a printed cell with overlay texts, the whole panel is used.
QRect TdView::pictureRoom() const {
    const bool clear = OutputTexts && PrintPreviewMode && FDCMoverlayOn && E.ImageLoaded() && !E.Shown().Error;
    return clear && FPictureRoom.isValid() && FPictureRoomPanel == BgrPanel->size() ? FPictureRoom : BgrPanel->rect();
}

// Hands E the area it may fit the picture into. It has to run before each E call that fits, or the
// zoom is worked out from the size the view had earlier.
void TdView::takeClientSize() {
    // A printed cell lays its texts first: the picture is fitted where they leave it room.
    if (OutputTexts && PrintPreviewMode && FDCMoverlayOn && E.ImageLoaded() && FPictureRoomPanel != BgrPanel->size())
        layoutLabels();
    const QRect room = pictureRoom();
    E.ClientWidth = room.width();
    E.ClientHeight = room.height();
}

void TdView::CenterImage() {
    if (Image->width() <= 0 || Image->height() <= 0) return;
    const QRect room = pictureRoom();
    // In a room 500 wide starting at 0, a picture 300 wide goes to 250 - 150 = 100; one 700 wide
    // goes to -100 and is cut equally on both sides.
    const int left = room.left() + static_cast<int>(platform::delphiRound(room.width() / 2.0 - Image->width() / 2.0));
    const int top = room.top() + static_cast<int>(platform::delphiRound(room.height() / 2.0 - Image->height() / 2.0));
    Image->move(left, top);
    if (SecondImage->isVisible()) SecondImage->setGeometry(Image->geometry());
    // The picture may just have been replaced, so SecondImage gets its share of the new one here.
    viewResize();
}

void TdView::PlaceRuler() {
    const auto& d = E.DicomInfo();
    // A report page has no pixels to measure: the scale bar of the image shown before must not
    // stand on it.
    if (FLabelsHeld || FHtmlShown) {
        Ruler->hide();
        return;
    }
    if (ShowSpacingRuler && d.HasPixelSpacing && E.ImageLoaded() && !E.Shown().Error) {
        const ViewScale s = DisplayScale();
        // A thirtieth of the view's width, 20 pixels in a view of 600; the minimum of 1 keeps a
        // bar in very narrow views. Its height is left as it is.
        Ruler->resize(std::max(width() / 30, 1), Ruler->height());
        if (s.Aspect) {
            // The bar stands upright: millimetres per drawn pixel down the picture. After a
            // quarter turn the picture's vertical runs along the image's rows, whose pixels are
            // the column spacing apart.
            const int turn = static_cast<int>(platform::delphiRound(E.RotationAngle));
            const double along = turn == 90 || turn == 270 ? d.PixelSpacingX : d.PixelSpacingY;
            Ruler->setPixelSpacing(along / s.Y);
        } else {
            const double z = E.ZoomPct / 100.0;
            // Spacing divided by zoom gives millimetres per screen pixel: 0.5 mm at 200 percent is
            // 0.25. A zoom of 0 would divide by zero, so the plain spacing is used then.
            Ruler->setPixelSpacing(z > 0 ? d.PixelSpacingY / z : d.PixelSpacingY);
        }
        Ruler->setValue(40);
        Ruler->setPen(QPen(Qt::yellow));
        Ruler->move(BgrPanel->width() - Ruler->width() - 10, height() / 2 - Ruler->height() / 2);
        Ruler->show();
        Ruler->raise();
    } else {
        Ruler->hide();
    }
}

// ---------------------------------------------------------------- window, zoom, orientation

void TdView::setDCMwinCenter(double v) {
    // The setters from here on share one shape: E takes the value, afterRender brings the result
    // to the screen, and the guard turns an exception into a message. After one, the screen keeps
    // what it showed, though E may already hold the new value.
    guarded(this, [&] {
        E.SetWinCenter(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMwinWidth(double v) {
    guarded(this, [&] {
        E.SetWinWidth(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMzoomPct(int v) {
    guarded(this, [&] {
        E.SetZoomPct(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMbestFitZoom(bool v) {
    guarded(this, [&] {
        // The room goes to E before the fit is switched on, because E works out the zoom from it.
        // Centring comes last, when the control has its new size.
        takeClientSize();
        E.SetBestFitZoom(v);
        afterRender();
        if (FDCMcenterImage) CenterImage();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMsmoothOn(bool v) {
    guarded(this, [&] {
        E.SetSmoothOn(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMcolorScheme(int v) {
    guarded(this, [&] {
        E.SetColorScheme(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMimageRotationAngle(double v) {
    guarded(this, [&] {
        E.SetRotationAngle(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMflipImageRight(bool v) {
    guarded(this, [&] {
        E.SetFlipRight(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMflipImageDown(bool v) {
    guarded(this, [&] {
        E.SetFlipDown(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMslice(int v) {
    guarded(this, [&] {
        const std::string before = E.FilenameWithFrameSuffix();
        E.SetSlice(v);
        afterRender();
        (void)before;
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMuseRecommendedContrast(bool v) {
    guarded(this, [&] {
        E.SetUseRecommendedContrast(v);
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMoverlayColor(int v) {
    // The colour is used when mosaic numbers are painted, black for 1 and white for other values,
    // so the frame is shown again to replace the numbers already in the picture.
    FDCMoverlayColor = v;
    guarded(this, [&] {
        E.RedisplayFrame();
        afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setDCMoverlayOn(bool v) {
    // The captions are filled before the labels are shown, since ShowCornerLabels shows a label
    // only if it has text and was kept by the layout.
    FDCMoverlayOn = v;
    if (E.ImageLoaded()) {
        RefreshCornerTexts();
        ShowCornerLabels(v);
    } else {
        ShowCornerLabels(false);
    }
}

void TdView::setDCMprintOverlay(bool v) {
    FDCMprintOverlay = v;
    FDCMoverlayOn = v;
    // The picture is shown afresh before the texts go in, so a second call does not draw them over
    // those of the first.
    guarded(this, [&] {
        E.RedisplayFrame();
        afterRender();
        if (FDCMprintOverlay && E.ImageLoaded() && !E.Shown().Error) printCornerTexts();
    }, [this](auto& m) { sendMessage(m); });
    // Reset outside the guard, so it is cleared after an exception too. FDCMoverlayOn, in
    // contrast, keeps the value given.
    FDCMprintOverlay = false;
}

void TdView::printCornerTexts() {
    // The corner texts go into the picture itself (what printing and export take): each shown
    // slot's text where its label stands over the picture, held inside the picture as
    // DrawOutlinedText holds its texts, with the label's font and colour on a black outline.
    if (Image->Picture.isNull()) return;
    // Fills and lays out the labels first, because their captions, fonts and positions are read
    // below; for a mosaic it also paints the tile numbers into the picture.
    RefreshCornerTexts();
    if (Image->Picture.format() != QImage::Format_RGB32)
        Image->Picture = Image->Picture.convertToFormat(QImage::Format_RGB32);
    const QSize shown = Image->size();
    const QSize pic = Image->Picture.size();
    // Labels stand in screen pixels, the texts go into picture pixels. If the control is shown 500
    // wide and its picture has 1000 columns, fx is 2 and a label 40 pixels in lands at 80.
    const double fx = shown.width() > 0 ? double(pic.width()) / shown.width() : 1.0;
    const double fy = shown.height() > 0 ? double(pic.height()) / shown.height() : 1.0;
    QPainter p(&Image->Picture);
    std::vector<TLabel3D*> labels;
    // A slot the layout left out for lack of room is left out of the picture too; a label beyond
    // the end of the kept list counts as kept.
    for (size_t i = 0; i < SlotLabels.size(); ++i)
        if (i >= FKept.Slots.size() || FKept.Slots[i]) labels.push_back(SlotLabels[i]);
    if (FKept.TopOrientation) labels.push_back(TopOrientationLabel);
    if (FKept.LeftOrientation) labels.push_back(LeftOrientationLabel);
    for (TLabel3D* l : labels) {
        const QString text = l->Caption();
        if (text.trimmed().isEmpty()) continue;
        if (TextOLSolid) p.setBackgroundMode(Qt::OpaqueMode), p.setBackground(Qt::black);
        else p.setBackgroundMode(Qt::TransparentMode);
        p.setFont(l->font());
        const QFontMetrics fm(l->font());
        const QStringList lines = text.split('\n');
        int textWidth = 0;
        for (const QString& line : lines) textWidth = std::max(textWidth, fm.horizontalAdvance(line));
        const int textHeight = fm.height() * int(lines.size());
        const QPoint at = l->pos() - Image->pos();
        int x = static_cast<int>(at.x() * fx), y = static_cast<int>(at.y() * fy);
        // Text 80 wide at x 450 in a picture of 500 would end at 530 and is moved to 500 - 80 - 3
        // = 417. The minimum of 3 is applied afterwards, so a text wider than the picture keeps
        // its beginning and loses its end.
        if (x + textWidth >= pic.width()) x = pic.width() - textWidth - 3;
        if (y + textHeight >= pic.height()) y = pic.height() - textHeight - 3;
        x = std::max(x, 3);
        y = std::max(y, 3);
        for (int k = 0; k < int(lines.size()); ++k) {
            const int base = y + k * fm.height() + fm.ascent();
            p.setPen(Qt::black);
            // The line is drawn in black at six one-pixel offsets and then once in its own colour
            // on top, which keeps it readable on light and dark areas.
            for (const QPoint d : {QPoint(1, 1), QPoint(-1, -1), QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
                p.drawText(x + d.x(), base + d.y(), lines[k]);
            p.setPen(l->FontColor());
            p.drawText(x, base, lines[k]);
        }
    }
    p.end();
    Image->update();
}

void TdView::setDCMcenterImage(bool v) {
    FDCMcenterImage = v;
    if (v) CenterImage();
}

void TdView::setDCMunloadImages(int v) {
    guarded(this, [&] {
        E.Unload(v);
        // Both children drop their pictures, since SecondImage shares the pixels and would hold
        // them in memory. Setting the version to 0 marks that no render is on screen.
        Image->Picture = QImage();
        SecondImage->Picture = QImage();
        SelectBox->setBrushColor(Qt::lightGray);
        FShownVersion = 0;
        DropBackup();
        Image->update();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::setZelkactImgNb(int v) {
    FZelkactImgNb = v;
    // The number is kept even when the bar is hidden. On a visible bar a new value also sets off
    // OnScrollbarChange, so a handler that sets this property comes back here once more.
    if (ScrollBar->isVisible()) ScrollBar->setValue(v);
}

void TdView::setSelectBoxVisible(bool v) {
    FSelectBoxVisible = v;
    // isVisibleTo asks whether the box would show once the panel does. isVisible would be false in
    // a window not yet open, and the test would mistake the state.
    if (v == SelectBox->isVisibleTo(BgrPanel)) return;
    SelectBox->setVisible(v);
    // The top right text gives way to the box, so its place has to be worked out again.
    if (E.ImageLoaded()) layoutLabels();
}

QString TdView::DCMgetHeaderString() const {
    return QString::fromStdString(platform::cp1252ToUtf8(E.HeaderString()));
}

void TdView::ApplyByteWindow(bool Rerender, int Width) {
    guarded(this, [&] {
        // Without Rerender only E's state changes, and the picture on screen stays until the next
        // render.
        E.ApplyByteWindow(Rerender, Width);
        if (Rerender) afterRender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::DCMSetMosaic(int TilesDown, int TilesAcross) {
    guarded(this, [&] {
        E.SetMosaic(TilesDown, TilesAcross);
        afterRender();
        // The bottom corner texts are hidden for more than one tile and come back for a single
        // one, so the visibility is worked out again after each change of grid.
        ShowCornerLabels(FDCMoverlayOn);
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::getFilenameWithFRMSuffix(QString& Name) const { Name = fromLocal(E.FilenameWithFrameSuffix()); }

// Only stored: the corners change when RefreshCornerTexts next runs.
void TdView::OverlayFormats(const std::vector<TdcmOverlay>& Templates) { FTemplates = Templates; }

// Takes the snapshot that setImageProperties puts back. A field added to one needs its counterpart
// in the other.
TProperties TdView::ImageProperties() const {
    TProperties p;
    p.FileName = DCMfilename();
    p.WindowCenter = E.WinCenter;
    p.WindowWidth = E.WinWidth;
    p.ZoomPct = E.ZoomPct;
    p.ImageLeft = Image->x();
    p.ImageTop = Image->y();
    p.ViewWidth = width();
    p.ViewHeight = height();
    p.RotationAngle = E.RotationAngle;
    p.FlipRight = E.FlipRight;
    p.FlipDown = E.FlipDown;
    return p;
}

void TdView::setImageProperties(const TProperties& p) {
    resize(p.ViewWidth, p.ViewHeight);
    layoutChildren();
    // Switched off before the file is loaded, so that neither a fitted zoom nor a recommended
    // window takes the place of the values being restored.
    E.BestFitZoom = false;
    E.UseRecommendedContrast = false;
    E.LoadWithCustomWindow = true;
    setDCMfilename(p.FileName);
    // Written straight into E after the load, which may set values of its own. The property
    // setters would show the picture after each of the six; this way the one Rerender below draws
    // them all together.
    E.WinWidth = p.WindowWidth;
    E.WinCenter = p.WindowCenter;
    E.ZoomPct = p.ZoomPct;
    E.RotationAngle = p.RotationAngle;
    E.FlipRight = p.FlipRight;
    E.FlipDown = p.FlipDown;
    Rerender();
    // Placed after the render, whose fit keeps the old centre, so the snapshot's place holds.
    Image->move(p.ImageLeft, p.ImageTop);
}

// ---------------------------------------------------------------- labels, texts, magnifier

void TdView::RefreshCornerTexts() {
    if (!E.ImageLoaded()) {
        ShowCornerLabels(false);
        return;
    }
    // The numbers go into the picture before the captions are filled, and with each refresh,
    // because a new render has wiped the earlier ones.
    paintMosaicNumbers();
    labels::TextSource src;
    src.Info = &E.DicomInfo();
    src.Header = &E.HeaderObject();
    src.HeaderText = &E.HeaderString();
    src.WinWidth = E.WinWidth;
    src.WinCenter = E.WinCenter;
    // On a page the zoom is the one that fills the cell in the printer's pixels: it says nothing
    // about the picture on paper.
    src.ZoomPct = PrintPreviewMode ? 0 : E.ZoomPct;
    src.Frame = std::max(E.Slice(), 1);
    src.Words = &cornerWords();
    const labels::SlotTexts texts = labels::FillCornerTexts(src, FTemplates);
    for (size_t i = 0; i < SlotLabels.size() && i < texts.size(); ++i)
        SlotLabels[i]->setCaption(QString::fromStdString(texts[i]));
    // The uncut captions of these two slots are kept because layoutLabels may shorten them in a
    // narrow output; a later, larger layout restores them from here.
    FPatientCaptions = {SlotLabels[labels::LeftTopLabel1]->Caption(), SlotLabels[labels::LeftTopLabel3]->Caption()};
    if (DCMtool() == 11) SlotLabels[labels::RightBottomLabel2]->show();
    const auto o = labels::OrientationLabels(E.DicomInfo(), E.FlipRight, E.FlipDown, E.RotationAngle);
    auto lines = [](const std::string& t) {
        QString q = QString::fromStdString(platform::cp1252ToUtf8(t));
        // A carriage return separates the lines of an orientation text, while the label and
        // printCornerTexts break lines at a newline.
        q.replace(QChar('\r'), QChar('\n'));
        return q;
    };
    LeftOrientationLabel->setCaption(lines(o.Left));
    TopOrientationLabel->setCaption(lines(o.Top));
    // Comes last: the layout measures the captions, so a text set after it would stand where the
    // old one fitted.
    layoutLabels();
}

void TdView::paintMosaicNumbers() {
    const int across = E.MosaicAcross(), down = E.MosaicDown();
    // A single image has no tile numbers, and leaving here also spares it the conversion to RGB32,
    // which would cost showPicture its quick change of colour table.
    if (Image->Picture.isNull() || (across == 1 && down == 1)) return;
    if (Image->Picture.format() != QImage::Format_RGB32)
        Image->Picture = Image->Picture.convertToFormat(QImage::Format_RGB32);
    const auto& d = E.DicomInfo();
    // The font follows the width of one tile, not of the page. A tile count of 0 has its own
    // branch below, so the division avoids it here.
    const int size = labels::MosaicFontSize(across > 0 ? Image->Picture.width() / across : Image->Picture.width());
    QPainter p(&Image->Picture);
    QFont f("Liberation Sans");
    f.setPixelSize(size);
    p.setFont(f);
    p.setPen(FDCMoverlayColor == 1 ? Qt::black : Qt::white);
    const QFontMetrics fm(f);
    std::vector<labels::MosaicText> texts;
    if (across <= 0 || down <= 0) {
        texts = labels::MosaicSummary(d, E.WinCenter, E.WinWidth, size);
    } else {
        // A file with two or more frames counts its frames; otherwise the listed files are
        // counted, with at least 1 so that the total is never 0.
        const int total = d.FrameCount >= 2 ? d.FrameCount : std::max(E.ListedCount(), 1);
        const int z = E.SmoothOn ? E.ZoomPct : 100;
        const std::string first = std::to_string(E.Slice()) + ":" + std::to_string(total);
        // The page is a grid of tiles with a 7-pixel gap around each; the numbers need one tile's size.
        const int tileCols = (E.DisplayColumns() - 7) / across - 7, tileRows = (E.DisplayRows() - 7) / down - 7;
        // With 2 tiles across a page of 1037 columns, a tile is (1037 - 7) / 2 - 7 = 508 wide, and
        // 7 + 508 + 7 + 508 + 7 gives 1037 again. The measured width of the first number is passed
        // along because only this side knows the font.
        texts = labels::MosaicNumbers(across, down, E.Slice(), total, tileCols, tileRows, z, size,
                                      fm.horizontalAdvance(QString::fromStdString(first)));
    }
    // t.Y is the top of the text, but QPainter draws from the baseline, so the ascent is added;
    // without it the numbers would stand too high.
    for (const auto& t : texts) p.drawText(t.X, t.Y + fm.ascent(), QString::fromStdString(platform::cp1252ToUtf8(t.Text)));
    Image->update();
}

// Sets the fonts, measures the labels, asks for their places and moves them. In an output it also
// decides which texts stay and, on a printed page, what room is left for the picture. The steps
// depend on each other in this order, since each size depends on the font and on any shortening.
void TdView::layoutLabels() {
    int minSize = TextOverlayMinSize, maxSize = TextOverlayMaxSize;
    if (OutputTexts || PaperPixelsPerMm > 0) {
        const int readable = labels::ReadableTextSize(PaperPixelsPerMm);
        // Both limits are raised, not the lower one alone: with limits of 9 and 14 and a readable
        // size of 20 both become 20, so the range is never upside down.
        minSize = std::max(minSize, readable);
        maxSize = std::max(maxSize, readable);
    }
    const int s = labels::LabelFontSize(width(), height(), TextOverlayDivider, minSize, maxSize);
    QFont f("Liberation Sans");
    f.setPixelSize(s);
    auto style = [&](TLabel3D* l, bool keepColour) {
        QFont lf = f;
        lf.setBold(l->font().bold());
        l->setFont(lf);
        if (!keepColour) l->setFontColor(dcmOverlayTextColor);
        l->adjustSize();
    };
    for (auto* l : SlotLabels) {
        style(l, false);
        l->setTransparent(!TextOLSolid);
    }
    style(CursorPositionLabel, false);
    style(LeftMiddleLabel, false);
    // The orientation labels keep the yellow they got in the constructor; the other labels take
    // dcmOverlayTextColor.
    style(TopOrientationLabel, true);
    style(LeftOrientationLabel, true);
    // In an output a name or ID wider than the view ends in "…" where the view ends, and the
    // owner is told it was not shown whole.
    bool cut = false;
    if (OutputTexts)
        for (int k = 0; k < 2; ++k) {
            TLabel3D* l = SlotLabels[size_t(k == 0 ? labels::LeftTopLabel1 : labels::LeftTopLabel3)];
            // Whole again in a view that has the room (the same view laid out larger).
            if (!FPatientCaptions[size_t(k)].isEmpty() && l->Caption() != FPatientCaptions[size_t(k)]) {
                l->setCaption(FPatientCaptions[size_t(k)]);
                l->adjustSize();
            }
            // 8 pixels are kept free on each side: a panel 200 wide leaves 184, and a longer
            // caption is shortened to 180. A panel of 16 or less has no room to measure against,
            // and the caption is left alone.
            const int room = BgrPanel->width() - 16;
            if (l->width() <= room || room <= 0) continue;
            l->setCaption(QFontMetrics(l->font()).elidedText(l->Caption(), Qt::ElideRight, room - 4));
            l->adjustSize();
            cut = true;
        }
    // Measured only now, after any shortening, so that the layout works with the sizes really
    // shown.
    labels::LabelSizes sz;
    for (size_t i = 0; i < SlotLabels.size() && i < sz.Slots.size(); ++i)
        sz.Slots[i] = {SlotLabels[i]->width(), SlotLabels[i]->height()};
    sz.CursorPosition = {CursorPositionLabel->width(), CursorPositionLabel->height()};
    sz.LeftMiddle = {LeftMiddleLabel->width(), LeftMiddleLabel->height()};
    sz.TopOrientation = {TopOrientationLabel->width(), TopOrientationLabel->height()};
    sz.LeftOrientation = {LeftOrientationLabel->width(), LeftOrientationLabel->height()};
    // Whether the box is shown within the view, also while the window itself is not yet shown.
    const bool box = SelectBox->isVisibleTo(BgrPanel);
    // On paper and film the texts stand as many millimetres from the edge (2) and apart (0.5)
    // whatever the resolution, so that a page's preview lays them as the page does.
    int margin = 8, gap = 6;
    if (OutputTexts && PaperPixelsPerMm > 0) {
        // At 12 pixels per millimetre the margin is 24 and the gap 6. At very low resolutions the
        // rounding can give 0, and the minimum of 1 keeps the texts apart.
        margin = std::max(1, int(std::lround(PaperPixelsPerMm * 2.0)));
        gap = std::max(1, int(std::lround(PaperPixelsPerMm * 0.5)));
    }
    const auto p = labels::LayoutLabels(BgrPanel->width(), BgrPanel->height(), s, sz, box, margin, gap);
    for (size_t i = 0; i < SlotLabels.size() && i < p.Slots.size(); ++i) SlotLabels[i]->move(p.Slots[i][0], p.Slots[i][1]);
    CursorPositionLabel->move(p.CursorPosition[0], p.CursorPosition[1]);
    LeftMiddleLabel->move(p.LeftMiddle[0], p.LeftMiddle[1]);
    TopOrientationLabel->move(p.TopOrientation[0], p.TopOrientation[1]);
    LeftOrientationLabel->move(p.LeftOrientation[0], p.LeftOrientation[1]);
    // On the screen each label counts as kept and the patient's texts as whole; only an output can
    // change that below. Without the reset, a view that once served as output would go on hiding
    // labels.
    FKept = allShown();
    FPatientWhole = true;
    if (OutputTexts) {
        const bool single = E.MosaicAcross() == 1 && E.MosaicDown() == 1;
        labels::LabelsShown shown;
        // For more than one tile the bottom corner slots do not count as shown, because
        // ShowCornerLabels hides them; otherwise they would push out texts for nothing.
        for (int i = 0; i < labels::kSlotCount && i < int(SlotLabels.size()); ++i)
            shown.Slots[size_t(i)] = !SlotLabels[size_t(i)]->Caption().isEmpty() &&
                                     (single || i < labels::LeftBottomLabel1 || i > labels::RightBottomLabel4);
        shown.TopOrientation = !TopOrientationLabel->Caption().isEmpty();
        shown.LeftOrientation = !LeftOrientationLabel->Caption().isEmpty();
        const labels::Crowding c = labels::ClearCrowding(BgrPanel->width(), BgrPanel->height(), p, sz, shown);
        FKept = c.Kept;
        // False when the crowding cost part of the patient's texts or when a caption was shortened
        // above, so the owner learns of either loss.
        FPatientWhole = c.PatientWhole && !cut;
        // On a printed page or film no text lies over the picture: it is fitted beside them.
        FPictureRoom = QRect();
        // The size is recorded even when no room is worked out, because takeClientSize compares it
        // to decide whether the labels need laying out again. pictureRoom checks separately that
        // the rectangle is valid.
        FPictureRoomPanel = BgrPanel->size();
        if (PrintPreviewMode && single) {
            const auto r = labels::PictureRoom(BgrPanel->width(), BgrPanel->height(), p, sz, c.Kept, E.DisplayColumns(),
                                               E.DisplayRows());
            FPictureRoom = QRect(r.Room[0], r.Room[1], r.Room[2], r.Room[3]);
            // Making room for the picture can leave out further labels, so its list replaces the
            // one from the crowding step.
            FKept = r.Kept;
        }
        ShowCornerLabels(FDCMoverlayOn);
    }
    // The ruler's place depends on the panel's size as the labels' do, so it moves along, but only
    // if it is showing.
    if (Ruler && Ruler->isVisible()) PlaceRuler();
}

void TdView::HoldLabelsForDrag(bool Hold) {
    if (Hold == FLabelsHeld) return;
    // The flag is set before the labels are refreshed, because ShowCornerLabels and PlaceRuler
    // both read it. On release the ruler needs its own call: ShowCornerLabels hides it but does
    // not bring it back.
    FLabelsHeld = Hold;
    ShowCornerLabels(!Hold && FDCMoverlayOn);
    if (!Hold) PlaceRuler();
}

void TdView::ShowCornerLabels(bool Show) {
    // Asking for labels is not enough: without a loaded image, or while they are held for a drag,
    // they are hidden whatever the caller passed.
    const bool on = Show && E.ImageLoaded() && !FLabelsHeld;
    if (!on) {
        for (auto* l : SlotLabels) l->hide();
        for (auto* l : {TopOrientationLabel, LeftOrientationLabel, CursorPositionLabel, LeftMiddleLabel}) l->hide();
        if (Ruler) Ruler->hide();
        // The window readout stays while the window tool is in use.
        if (DCMtool() == 1) SlotLabels[labels::LeftBottomLabel4]->show();
        return;
    }
    // A label left out for lack of room is hidden.
    auto showIfText = [](TLabel3D* l, bool kept = true) {
        // A kept label without text is neither shown nor hidden here, so RefreshCornerTexts can
        // show a slot on its own account and this call leaves it.
        if (!kept) l->hide();
        else if (!l->Caption().isEmpty()) l->show();
    };
    for (int i = labels::LeftTopLabel1; i <= labels::RightTopLabel4; ++i) showIfText(SlotLabels[i], FKept.Slots[size_t(i)]);
    for (int i : {labels::MiddleTopLabel, labels::MiddleBottomLabel1, labels::MiddleBottomLabel2})
        showIfText(SlotLabels[i], FKept.Slots[size_t(i)]);
    showIfText(TopOrientationLabel, FKept.TopOrientation);
    showIfText(LeftOrientationLabel, FKept.LeftOrientation);
    // With several tiles the bottom corners would describe one image out of many, so these texts
    // appear only on a single one.
    const bool single = E.MosaicAcross() == 1 && E.MosaicDown() == 1;
    for (int i = labels::LeftBottomLabel1; i <= labels::RightBottomLabel4; ++i) {
        if (single) showIfText(SlotLabels[i], FKept.Slots[size_t(i)]);
        else SlotLabels[i]->hide();
    }
    if (single) {
        showIfText(CursorPositionLabel);
        LeftMiddleLabel->show();
    }
}

// ---------------------------------------------------------------- export, filters, histogram

void TdView::setDCMsaveToFile(const QString& Name) {
    guarded(this, [&] {
        std::string error;
        const std::string name = toLocal(Name);
        // A failure that comes without a text is not reported, and the function returns nothing,
        // so a caller that needs to know the outcome has to look at the file.
        if (!exporting::SaveToFile(name, E, Image->Picture, error) && !error.empty()) sendMessage(error);
    }, [this](auto& m) { sendMessage(m); });
}

bool TdView::SaveDicomFile(const QString& FileName) {
    // Starts as false so that an exception, which the guard turns into a message, is also returned
    // as a failure.
    bool ok = false;
    guarded(this, [&] {
        std::string error;
        ok = exporting::SaveDicomFile(toLocal(FileName), E, error);
        if (!ok) sendMessage(error);
    }, [this](auto& m) { sendMessage(m); });
    return ok;
}

void TdView::ConvertRAW2BMP(const QString& RawFile, const QString& BmpFile, bool Flip,
                            const imageio::DICOMdata& Info) {
    guarded(this, [&] {
        takeClientSize();
        if (!E.LoadRawFile(toLocal(RawFile), Info)) {
            showPicture();
            sendMessage("The raw file " + toLocal(RawFile) + " cannot be shown.");
            return;
        }
        if (Flip) E.SetFlipDown(true);
        // The fit is switched off and the zoom set to 100, so the size of the BMP does not depend
        // on the size of the view. Both settings stay that way after the call.
        E.BestFitZoom = false;
        E.ZoomPct = 100;
        Rerender();
        std::string error;
        // What is written is the displayed picture, so it carries the window, the flip and
        // anything the render and the measurement handler painted into it.
        if (!exporting::WritePicture(Image->Picture, exporting::ExportKind::Bmp, toLocal(BmpFile), error)) sendMessage(error);
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::applyFilter(filters::ImageFilter f, int Passes, bool Reload) {
    if (!E.ImageLoaded()) return;
    guarded(this, [&] {
        // Reading the slice again makes the filter start from the file's own pixels. Without
        // Reload it works on the buffers as they stand, so repeated calls add up.
        if (Reload) E.DisplayFrame(true, false, E.Slice());
        auto& b = E.MutableBuffers();
        // The filter changes E's buffers in place, not the screen; only when it reports that it
        // did something is the picture rendered again.
        if (filters::ApplyImageFilter(f, Passes, b.B8, b.B16, b.Rgb, E.DisplayColumns(), E.DisplayRows())) Rerender();
    }, [this](auto& m) { sendMessage(m); });
}

void TdView::DCMSlightlySoftenImage(int Passes, bool Reload) {
    applyFilter(filters::ImageFilter::DCMSlightlySoftenImage, Passes, Reload);
}
void TdView::DCMSoftenImage(int Passes, bool Reload) { applyFilter(filters::ImageFilter::DCMSoftenImage, Passes, Reload); }
void TdView::DCMSharpenImage(int Passes, bool Reload) {
    applyFilter(filters::ImageFilter::DCMSharpenImage, Passes, Reload);
}
void TdView::DCMEdgeEnhance(int Passes, bool Reload) { applyFilter(filters::ImageFilter::DCMEdgeEnhance, Passes, Reload); }
void TdView::DCMLaplaceFilter(int Passes, bool Reload) {
    applyFilter(filters::ImageFilter::DCMLaplaceFilter, Passes, Reload);
}
void TdView::DCMBlurImage(int Passes, bool Reload) { applyFilter(filters::ImageFilter::DCMBlurImage, Passes, Reload); }

void TdView::get16bitHistogramm(filters::Histogram4097& Hist) const {
    filters::get16bitHistogramm(E.Buffers().B16, E.DisplayColumns(), E.DisplayRows(), Hist);
}

// Returns the place the text really took, which can differ from the one asked for. In a picture
// 300 wide, a text of 50 asked for at 280 goes to 300 - 50 - 3 = 247.
QPoint TdView::DrawOutlinedText(int X, int Y, const QString& Text, int PixelSize) {
    if (Image->Picture.isNull()) return {X, Y};
    if (Image->Picture.format() != QImage::Format_RGB32)
        Image->Picture = Image->Picture.convertToFormat(QImage::Format_RGB32);
    QPainter p(&Image->Picture);
    QFont f("Liberation Sans");
    f.setPixelSize(std::max(1, PixelSize));
    p.setFont(f);
    const QFontMetrics fm(f);
    const int tw = fm.horizontalAdvance(Text), th = fm.height();
    if (X + tw >= Image->Picture.width()) X = Image->Picture.width() - tw - 3;
    if (Y + th >= Image->Picture.height()) Y = Image->Picture.height() - th - 3;
    X = std::max(X, 3);
    Y = std::max(Y, 3);
    if (TextOLSolid) p.fillRect(QRect(X, Y, tw, th), Qt::black);
    const int base = fm.ascent();
    p.setPen(Qt::black);
    const int d[6][2] = {{1, 1}, {-1, -1}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& o : d) p.drawText(X + o[0], Y + o[1] + base, Text);
    p.setPen(Qt::yellow);
    p.drawText(X, Y + base, Text);
    p.end();
    Image->update();
    return {X, Y};
}

void TdView::EnsureBackup() {
    // Copied only when there is none, so the backup stays the picture without a magnifier square
    // however often this is called. Painting on Picture later detaches it from the shared pixels
    // and leaves the backup as it was.
    if (BackupBitmap.isNull() && !Image->Picture.isNull())
        BackupBitmap = Image->Picture.convertToFormat(QImage::Format_RGB32);
}

void TdView::DropBackup() {
    BackupBitmap = QImage();
    // The remembered square means pixels to fetch back from the backup, so the two are always
    // dropped together.
    FMagnifier = QRect();
}

void TdView::DrawMagnifier(int X, int Y) {
    // Does nothing without a backup, so EnsureBackup has to come first. The sizes are checked
    // because both are divisors below.
    if (BackupBitmap.isNull() || Image->width() <= 0 || Image->height() <= 0) return;
    // Turns a position on the control into a pixel of the picture: at 150 on a control 300 wide,
    // with a picture of 600 columns, x is 300.
    const int x = static_cast<int>(platform::delphiRound(double(X) * BackupBitmap.width() / Image->width()));
    const int y = static_cast<int>(platform::delphiRound(double(Y) * BackupBitmap.height() / Image->height()));
    if (x < 0 || y < 0 || x >= BackupBitmap.width() || y >= BackupBitmap.height()) return;
    const int e = 50;
    if (Image->Picture.format() != QImage::Format_RGB32)
        Image->Picture = Image->Picture.convertToFormat(QImage::Format_RGB32);
    QPainter p(&Image->Picture);
    // The square drawn last time is first put back from the backup; otherwise the magnifier would
    // leave a trail behind the pointer.
    if (!FMagnifier.isNull()) p.drawImage(FMagnifier, BackupBitmap, FMagnifier);
    // 100 by 100 pixels around the pointer are drawn as 200 by 200 about the same centre, a
    // twofold enlargement. They come from the backup, not from the picture, so the square never
    // enlarges itself.
    const QRect from(x - e, y - e, 2 * e, 2 * e), to(x - 2 * e, y - 2 * e, 4 * e, 4 * e);
    p.drawImage(to, BackupBitmap, from);
    p.end();
    FMagnifier = to;
    Image->setCursor(Qt::BlankCursor);
    Image->update();
}

QCursor TdView::ToolCursor(int Number) {
    switch (Number) {
    case 1: return QCursor(Qt::SizeVerCursor);      // crUpDown
    case 2: return QCursor(Qt::SizeFDiagCursor);    // crZoom
    case 3: return QCursor(Qt::SizeAllCursor);      // crWindow
    case 4: return QCursor(Qt::CrossCursor);        // crMagnify
    case 5: return QCursor(Qt::CrossCursor);        // crMeasure
    case 6: return QCursor(Qt::ForbiddenCursor);    // crErase
    default: return QCursor(Qt::ArrowCursor);
    }
}

// Set on all three widgets because a child's own cursor wins over that of its parent, and the
// pointer may be over any of them.
void TdView::SetToolCursor(const QCursor& C) {
    Image->setCursor(C);
    SecondImage->setCursor(C);
    BgrPanel->setCursor(C);
}

void TdView::SelectTool(int Tool) {
    // Stored even when no image is loaded and the arrow is shown; enterEvent calls this again, so
    // the tool's cursor appears once there is an image.
    FDCMtool = Tool;
    if (!E.ImageLoaded()) return SetToolCursor(QCursor(Qt::ArrowCursor));
    // The hand tool and tool 10 keep whatever cursor is shown; zoom and pan shows the hand.
    if (Tool == 4 || Tool == 10) return;
    if (Tool == 7) return SetToolCursor(QCursor(Qt::PointingHandCursor));
    // 1 crUpDown, 2 crZoom, 3 crWindow, 5 crMeasure, 6 crErase (see ToolCursor).
    static const int cursorOfTool[] = {0, 3, 5, 2, 0, 5, 5, 0, 5, 5, 0, 1, 5, 5, 5, 6, 5, 5};
    // Tool 1 finds 3 in the table, the four-way arrow, and tool 15 finds 6, the forbidden sign. A
    // number outside 0 to 17 gets the arrow instead of reading past the table.
    SetToolCursor(ToolCursor(Tool >= 0 && Tool < 18 ? cursorOfTool[Tool] : 0));
}

// ---------------------------------------------------------------- selection, mouse, layout

void TdView::SelectBoxMouseDown() {
    if (E.LoadedFileName().empty()) return;
    // The box's colour is the selection state: red is selected, anything else is not. It changes
    // before the handler runs, so the handler already finds the new state.
    if (SelectBox->BrushColor() == QColor(Qt::red)) {
        SelectBox->setBrushColor(Qt::lightGray);
        if (OnDeselectImage) guarded(this, [&] { OnDeselectImage(this); }, [this](auto& m) { sendMessage(m); });
    } else {
        SelectBox->setBrushColor(Qt::red);
        if (OnSelectImage) guarded(this, [&] { OnSelectImage(this); }, [this](auto& m) { sendMessage(m); });
    }
}

void TdView::DblClickOnce() {
    // One double click can arrive twice, through the event filter of a child and then at the view
    // itself when the child passes it on. The flag lets the first through and holds back the rest
    // until a button is released.
    if (!onDblClick || FDblClickArmed) return;
    FDblClickArmed = true;
    try {
        onDblClick(this);
    } catch (...) {
    }
}

// Watches the children and tells the owner of their mouse events, with positions converted to the
// view's coordinates. It passes on the base class's result instead of swallowing the event, so
// each child still handles it itself.
bool TdView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonDblClick: DblClickOnce(); break;
    case QEvent::MouseButtonRelease: {
        FDblClickArmed = false;
        auto* me = static_cast<QMouseEvent*>(event);
        if (onMouseUp) {
            const QPoint pt = mapFromGlobal(me->globalPosition().toPoint());
            guarded(this, [&] { onMouseUp(this, me->button(), me->modifiers(), pt.x(), pt.y()); },
                    [this](auto& m) { sendMessage(m); });
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        // The place and the widget of the press are kept before the owner's handler runs, because
        // that handler may call BeginDrag, which needs both.
        FPressGlobal = me->globalPosition().toPoint();
        FPressWidget = qobject_cast<QWidget*>(watched);
        if (onMouseDown) {
            const QPoint pt = mapFromGlobal(me->globalPosition().toPoint());
            guarded(this, [&] { onMouseDown(this, me->button(), me->modifiers(), pt.x(), pt.y()); },
                    [this](auto& m) { sendMessage(m); });
        }
        break;
    }
    case QEvent::Resize:
        if (watched == BgrPanel) viewResize();
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TdView::BeginDrag(bool Immediate, int Threshold) {
    // The widget that got the press also receives the moves and the release, so it has to be the
    // one the tracker listens to. With no press on record the view itself and the present pointer
    // position stand in.
    QWidget* grabber = FPressWidget ? FPressWidget.data() : this;
    TDragTracker::Begin(this, grabber, FPressWidget ? FPressGlobal : QCursor::pos(), Immediate, Threshold);
}

bool TdView::Dragging() const {
    const TDragTracker* t = TDragTracker::Current();
    // A drag that is armed but has not yet passed its start distance does not count.
    return t && t->Started() && t->Source() == this;
}

bool TdView::DragOverFromTracker(QObject* Source, QPoint At, TDragState State) {
    // A view without a handler refuses every drag, while one with a handler accepts unless the
    // handler says no. If the handler throws, the answer is whatever it had set by then.
    if (!OnDragOver) return false;
    bool accept = true;
    guarded(this, [&] { OnDragOver(this, Source, At.x(), At.y(), State, accept); }, [this](auto& m) { sendMessage(m); });
    return accept;
}

void TdView::DragDropFromTracker(QObject* Source, QPoint At) {
    if (OnDragDrop) guarded(this, [&] { OnDragDrop(this, Source, At.x(), At.y()); }, [this](auto& m) { sendMessage(m); });
}

void TdView::EndDragFromTracker(QObject* Target, QPoint At) {
    if (OnEndDrag) guarded(this, [&] { OnEndDrag(this, Target, At.x(), At.y()); }, [this](auto& m) { sendMessage(m); });
}

void TdView::mouseDoubleClickEvent(QMouseEvent* e) {
    DblClickOnce();
    QWidget::mouseDoubleClickEvent(e);
}

void TdView::mouseReleaseEvent(QMouseEvent* e) {
    // The filter sees releases on the children only; this clears the flag for a double click made
    // on the view's own area.
    FDblClickArmed = false;
    QWidget::mouseReleaseEvent(e);
}

void TdView::mousePressEvent(QMouseEvent* e) { QWidget::mousePressEvent(e); }

void TdView::enterEvent(QEnterEvent* e) {
    // Picks the cursor again at each entry, as the tool may have been chosen before an image was
    // loaded.
    SelectTool(FDCMtool);
    if (OnMouseEnter) guarded(this, [&] { OnMouseEnter(this); }, [this](auto& m) { sendMessage(m); });
    QWidget::enterEvent(e);
}

void TdView::leaveEvent(QEvent* e) {
    setCursor(Qt::ArrowCursor);
    if (OnMouseLeave) guarded(this, [&] { OnMouseLeave(this); }, [this](auto& m) { sendMessage(m); });
    QWidget::leaveEvent(e);
}

// A hidden scroll bar takes no width: a view 212 wide gives the panel 200 with the 12-pixel bar
// and 212 without it. Callers that fit the picture run this first, since the room comes from the
// panel.
void TdView::layoutChildren() {
    const int sb = ScrollBar->isVisible() ? ScrollBar->width() : 0;
    ScrollBar->setGeometry(width() - sb, 0, sb, height());
    BgrPanel->setGeometry(0, 0, width() - sb, height());
    if (FHtmlShown) HTMLview->setGeometry(BgrPanel->rect());
}

void TdView::viewResize() {
    // The box is 15 pixels wide and starts 16 from the right edge, which leaves one pixel free
    // there as at the top. It is raised so that the picture does not cover it.
    SelectBox->setGeometry(BgrPanel->width() - 16, 1, 15, 15);
    SelectBox->raise();
    if (!Image->Picture.isNull()) {
        SecondImage->Picture = Image->Picture;  // shared until one of them is written
        SecondImage->resize(Image->Picture.size());
    }
}

void TdView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The panel gets its new size first; viewResize and the fit below both measure it.
    layoutChildren();
    viewResize();
    // A view that fits its image fits it again to its new size.
    if (E.BestFitZoom && E.ImageLoaded() && !E.Shown().Error) {
        // Rendering keeps the control's old centre, which is off the middle of the resized view,
        // so centring has to follow. Without best fit, picture and zoom stay as they were.
        Rerender();
        CenterImage();
    }
}

}  // namespace varkon::view
