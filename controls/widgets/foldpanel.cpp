/*
 * Draws panels with tiled backgrounds, and a panel that folds to a narrow strip when its grip is
 * clicked. A TBitmapHolder shares one image among panels: each registers a link, and a new image
 * calls the links, which repaint their panels. In the fold panel a release on the grip leads
 * through FoldClick to setFoldStatus, which swaps the glyph, resizes through setDim and calls the
 * handlers before and after. Content sits in a client widget that Realign places beside the grip's
 * band. FGlyphRect, set by painting, serves the mouse handlers as hit area, and one hover timer
 * serves all fold panels.
 */
#include "controls/widgets/foldpanel.h"

#include <QApplication>
#include <QChildEvent>
#include <QCursor>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace varkon::controls {

// ---------------------------------------------------------------------------------------------
// Holder and link

TLinkChange::~TLinkChange() {
    if (Holder) Holder->UnregisterLink(this);
}

void TLinkChange::Change() {
    if (OnChange) OnChange(Holder);
}

// Each call takes its link out of FLinks, so the loop ends, and clears the link's Holder, so a
// link that outlives the holder does not call back into it.
TBitmapHolder::~TBitmapHolder() {
    while (!FLinks.empty()) UnregisterLink(FLinks.back());
}

void TBitmapHolder::setBitmap(const QImage& Value) {
    // The deep copy keeps the pixels valid even when the caller's image only wraps a buffer of its
    // own.
    FBitmap = Value.copy();
    NotifyLinks();
}

// A link belongs to one holder at a time, so it leaves its former holder first. Registering it
// twice with the same holder adds no second entry, and it is still called once per change.
void TBitmapHolder::RegisterLink(TLinkChange* Link) {
    if (!Link) return;
    if (Link->Holder && Link->Holder != this) Link->Holder->UnregisterLink(Link);
    Link->Holder = this;
    if (std::find(FLinks.begin(), FLinks.end(), Link) == FLinks.end()) FLinks.push_back(Link);
}

void TBitmapHolder::UnregisterLink(TLinkChange* Link) {
    auto it = std::find(FLinks.begin(), FLinks.end(), Link);
    // A link that is not in this list may belong to another holder, so its Holder is left as it
    // is.
    if (it == FLinks.end()) return;
    FLinks.erase(it);
    Link->Holder = nullptr;
}

void TBitmapHolder::NotifyLinks() {
    // Handlers may register or unregister links while they run; the copy keeps that from
    // invalidating the loop.
    const std::vector<TLinkChange*> links = FLinks;
    for (TLinkChange* l : links) l->Change();
}

// Tiles start at the top left corner of R and are cut, not scaled, at the right and bottom. For R
// at (0, 0) of 100 by 50 and a bitmap of 40 by 30, the columns start at 0, 40 and 80, the last 20
// wide, and the rows at 0 and 30, the last 20 high. The loops run one step too far on purpose of
// their bounds; such tiles get a width or height of zero or less and are skipped.
void TileBitmapInto(QPainter& Canvas, const QImage& Bitmap, const QRect& R) {
    const int bw = Bitmap.width(), bh = Bitmap.height();
    if (bw <= 0 || bh <= 0) return;
    const int L = R.left(), T = R.top(), Ri = R.left() + R.width(), B = R.top() + R.height();
    for (int r = 0; r <= B / bh + 1; ++r)
        for (int c = 0; c <= Ri / bw + 1; ++c) {
            const int x = L + c * bw, y = T + r * bh;
            const int w = x + bw > Ri ? Ri - x : bw;
            const int h = y + bh > B ? B - y : bh;
            if (w <= 0 || h <= 0) continue;
            Canvas.drawImage(QPoint(x, y), Bitmap, QRect(0, 0, w, h));
        }
}

void TBitmapHolder::TileRect(const QRect& R, QPainter& Canvas) const { TileBitmapInto(Canvas, FBitmap, R); }

// ---------------------------------------------------------------------------------------------
// Tiled panel

TPaneles::TPaneles(QWidget* Owner) : QWidget(Owner) {
    FColor = palette().color(QPalette::Button);
    FLink.OnChange = [this](TBitmapHolder* h) { HolderChanged(h); };
}

TPaneles::~TPaneles() {
    if (FLink.Holder) FLink.Holder->UnregisterLink(&FLink);
}

void TPaneles::setBitmap(const QImage& Value) {
    FBitmap = Value.copy();
    if (FBitmapHolder) {
        // The panel's own image goes before the holder's, so the link is dropped while one is set
        // and the holder's changes cause no repaint. FBitmapHolder itself is kept, which lets a
        // null image bring the link back.
        if (!FBitmap.isNull())
            FBitmapHolder->UnregisterLink(&FLink);
        else
            FBitmapHolder->RegisterLink(&FLink);
    }
    update();
}

void TPaneles::setBitmapHolder(TBitmapHolder* Value) {
    if (FLink.Holder) FLink.Holder->UnregisterLink(&FLink);
    FBitmapHolder = Value;
    if (Value) Value->RegisterLink(&FLink);
    update();
}

void TPaneles::HolderChanged(TBitmapHolder*) { update(); }

void TPaneles::setColor(const QColor& Value) {
    FColor = Value;
    update();
}
void TPaneles::setCaption(const QString& Value) {
    FCaption = Value;
    update();
}
void TPaneles::setBevelInner(TPanelBevel Value) {
    FBevelInner = Value;
    update();
}
void TPaneles::setBevelOuter(TPanelBevel Value) {
    FBevelOuter = Value;
    update();
}
void TPaneles::setBevelWidth(int Value) {
    FBevelWidth = std::max(1, Value);
    update();
}
void TPaneles::setBorderWidth(int Value) {
    FBorderWidth = std::max(0, Value);
    update();
}
void TPaneles::setAlignment(TPanelAlignment Value) {
    FAlignment = Value;
    update();
}

// The border counts once and the bevel width once for each bevel that is on: border 2 with both
// bevels of width 1 insets each side by 4.
QRect TPaneles::AdjustedClientRect() const {
    int inset = FBorderWidth;
    if (FBevelOuter != bvNone) inset += FBevelWidth;
    if (FBevelInner != bvNone) inset += FBevelWidth;
    return rect().adjusted(inset, inset, -inset, -inset);
}

void TPaneles::TileBackground(QPainter& Canvas) {
    if (!FBitmap.isNull())
        TileBitmapInto(Canvas, FBitmap, rect());
    else if (FBitmapHolder && !FBitmapHolder->IsEmpty())
        FBitmapHolder->TileRect(rect(), Canvas);
    // The bevels come after the tiles, which cover the whole rectangle and would otherwise paint
    // over them.
    DrawBevels(Canvas);
}

namespace {
// A frame of `width` pixels: top and left in one colour, bottom and right in the other.
void frame3D(QPainter& p, QRect& r, const QColor& topLeft, const QColor& bottomRight, int width) {
    for (int i = 0; i < width; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        // r is the caller's rectangle. Shrinking it here lets DrawBevels nest the outer bevel, the
        // border and the inner bevel one inside the other with plain successive calls.
        r.adjust(1, 1, -1, -1);
    }
}
}  // namespace

void TPaneles::DrawBevels(QPainter& Canvas) {
    const QColor shadow = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
    QRect r = rect();
    auto bevel = [&](TPanelBevel b) {
        if (b == bvNone) return;
        if (b == bvLowered)
            frame3D(Canvas, r, shadow, light, FBevelWidth);
        else
            frame3D(Canvas, r, light, shadow, FBevelWidth);
    };
    bevel(FBevelOuter);
    // The border is filled with the panel's colour, so a tiled image does not show between the two
    // bevels.
    frame3D(Canvas, r, FColor, FColor, FBorderWidth);
    bevel(FBevelInner);
}

void TPaneles::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool plain = FBitmap.isNull() && (!FBitmapHolder || FBitmapHolder->IsEmpty());
    if (plain) {
        p.fillRect(rect(), FColor);
        DrawBevels(p);
    } else {
        TileBackground(p);
    }
    if (!FCaption.isEmpty()) {
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QRect r = rect();
        const int h = QFontMetrics(font()).height();
        const QRect tr(r.left(), (r.top() + r.top() + r.height() - h) / 2, r.width(), h);
        const int ha = FAlignment == paLeftJustify ? Qt::AlignLeft
                       : FAlignment == paRightJustify ? Qt::AlignRight
                                                      : Qt::AlignHCenter;
        p.drawText(tr, ha | Qt::AlignTop | Qt::TextExpandTabs, FCaption);
    }
}

TFoldPanelClient::TFoldPanelClient(TFoldPanel* Owner) : TPaneles(Owner), FOwner(Owner) {
    setObjectName("TFoldPanelClient");
    setBevelOuter(bvNone);
    setBevelInner(bvNone);
}

// ---------------------------------------------------------------------------------------------
// Fold panel

namespace {

// One timer for all fold panels: made at the first hover and deleted with the last panel, which
// gLivePanels counts. gHoverPanel names the panel being watched and clears itself when that panel
// is destroyed.
QTimer* gHoverTimer = nullptr;
QPointer<TFoldPanel> gHoverPanel;
int gLivePanels = 0;

// A raised grip bar with a red arrow and a row of dots; the bottom-left pixel (olive) is the
// transparent colour. `along` is the direction the arrow points: 0 right, 1 left, 2 down, 3 up.
QImage makeGlyph(int w, int h, int along) {
    const QColor key(128, 128, 0), face(192, 192, 192), light(255, 255, 255), shadow(128, 128, 128);
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(key);
    QPainter p(&img);
    const bool horizontalBar = w > h;
    // The bar leaves a one-pixel rim in the key colour along its long sides. The bottom-left pixel
    // therefore keeps the key, which PaintFoldGlyph reads from there.
    const QRect bar = horizontalBar ? QRect(0, 1, w, h - 2) : QRect(1, 0, w - 2, h);
    p.fillRect(bar, face);
    p.setPen(light);
    p.drawLine(bar.topLeft(), bar.topRight());
    p.drawLine(bar.topLeft(), bar.bottomLeft());
    p.setPen(shadow);
    p.drawLine(bar.bottomLeft(), bar.bottomRight());
    p.drawLine(bar.topRight(), bar.bottomRight());
    const int cx = horizontalBar ? 6 : w / 2, cy = horizontalBar ? h / 2 : 6;
    QPolygon arrow;
    switch (along) {
    case 0: arrow << QPoint(cx - 2, cy - 3) << QPoint(cx - 2, cy + 3) << QPoint(cx + 1, cy); break;
    case 1: arrow << QPoint(cx + 1, cy - 3) << QPoint(cx + 1, cy + 3) << QPoint(cx - 2, cy); break;
    case 2: arrow << QPoint(cx - 3, cy - 2) << QPoint(cx + 3, cy - 2) << QPoint(cx, cy + 1); break;
    default: arrow << QPoint(cx - 3, cy + 1) << QPoint(cx + 3, cy + 1) << QPoint(cx, cy - 2); break;
    }
    p.setPen(QColor(255, 0, 0));
    p.setBrush(QColor(255, 0, 0));
    p.drawPolygon(arrow);
    p.setPen(shadow);
    // The dots begin at 12, clear of the arrow around 6, and stop short of the end: on a bar of 41
    // pixels they stand at 12, 15 and so on to 36.
    for (int i = 12; i < (horizontalBar ? w : h) - 3; i += 3)
        horizontalBar ? p.drawPoint(i, h / 2) : p.drawPoint(w / 2, i);
    p.end();
    return img;
}

}  // namespace

// The sizes decide more than the look: CollapsedWidth takes the folded strip from the 12-pixel
// width of EXPAND_H, and BandSize takes the band of an open panel from the 12-pixel height of
// COLLAPS_H. The vertical pair does the same with the axes exchanged. An unknown name gives a null
// image.
QImage TFoldPanel::DefaultGlyph(const char* Name) {
    if (!std::strcmp(Name, "EXPAND_H")) return makeGlyph(12, 41, 0);
    if (!std::strcmp(Name, "COLLAPS_H")) return makeGlyph(41, 12, 1);
    if (!std::strcmp(Name, "EXPAND_V")) return makeGlyph(41, 12, 2);
    if (!std::strcmp(Name, "COLLAPS_V")) return makeGlyph(12, 41, 3);
    return QImage();
}

// Tints by a bitwise AND on each channel: a pixel (192, 192, 192) under the colour (255, 255, 0)
// becomes (192, 192, 0). The key pixels change in the same way, so the bottom-left pixel still
// names the transparent colour. The conversion to RGB32 comes first because the loop reads each
// pixel as one QRgb.
QImage TFoldPanel::MakeHotGlyph(const QImage& Glyph, const QColor& Color) {
    QImage hot = Glyph.convertToFormat(QImage::Format_RGB32);
    const QRgb mask = Color.rgb() | 0xFF000000u;
    for (int y = 0; y < hot.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(hot.scanLine(y));
        for (int x = 0; x < hot.width(); ++x) line[x] &= mask;
    }
    return hot;
}


TFoldPanel::TFoldPanel(QWidget* Owner) : TPaneles(Owner) {
    setMouseTracking(true);
    FClient = new TFoldPanelClient(this);
    FClient->installEventFilter(this);
    FCaptionFont = QFont("Small Fonts");
    FCaptionFont.setPointSize(7);
    FLastDim = height();
    // Both glyphs must exist before the status is set, since setFoldStatus reads the size of the
    // one it selects.
    LoadDefaultGlyph(true);
    LoadDefaultGlyph(false);
    // setFoldStatus ignores an unchanged value. Starting from the folded state makes the next call
    // run the whole expanding path, which chooses FCurrentGlyph, sizes the panel and places the
    // client.
    FFoldStatus = fsCollapsed;
    setFoldStatus(fsExpanded);
    ++gLivePanels;
}

TFoldPanel::~TFoldPanel() {
    // The timeout's connection ends with this panel; stopping the timer too keeps it from running
    // on with no one to serve.
    if (gHoverPanel == this && gHoverTimer) gHoverTimer->stop();
    if (--gLivePanels == 0) {
        delete gHoverTimer;
        gHoverTimer = nullptr;
    }
}

int TFoldPanel::bevelAllowance() const {
    int a = 0;
    if (BevelInner() != bvNone) a += BevelWidth();
    if (BevelOuter() != bvNone) a += BevelWidth();
    return a;
}

// Measured on the expand glyph, as that is the one shown while folded. The floor of 12 also covers
// a null image, whose height is 0. In the other orientation the height is not folded and the
// present one is returned.
int TFoldPanel::CollapsedHeight() const {
    const int h = FOrientation == foVertical ? FGlyphExpand.height() : height();
    return std::max(12, h);
}

int TFoldPanel::CollapsedWidth() const {
    const int w = FOrientation == foHorizontal ? FGlyphExpand.width() : width();
    return std::max(12, w);
}

void TFoldPanel::lockDim(bool Lock) {
    // Only the folding direction: a size the owner fixed across it stays.
    if (FOrientation == foHorizontal) {
        // Equal minimum and maximum keep a layout from stretching the folded strip. Unlocking goes
        // back to 0 and QWIDGETSIZE_MAX, not to limits set earlier.
        setMinimumWidth(Lock ? width() : 0);
        setMaximumWidth(Lock ? width() : QWIDGETSIZE_MAX);
    } else {
        setMinimumHeight(Lock ? height() : 0);
        setMaximumHeight(Lock ? height() : QWIDGETSIZE_MAX);
    }
}

void TFoldPanel::setDim(int Value) {
    QRect g = geometry();
    // The edge that carries the grip stays in place when it is the right or the bottom one: a
    // panel at left 100 with width 200, folded to 12, moves to left 288, and its right edge
    // remains at 300.
    const bool keepFar = FOrientation == foHorizontal
                             ? (FFoldPosition == fpRightTop || FFoldPosition == fpRightBottom)
                             : (FFoldPosition == fpLeftBottom || FFoldPosition == fpRightBottom);
    // While this is set, resizeEvent does not take the new size for one given by hand.
    FSizing = true;
    // A size fixed earlier (by the owner or by the last fold) would hold the panel at it.
    lockDim(false);
    if (FOrientation == foHorizontal) {
        if (keepFar) g.moveLeft(g.left() + g.width() - Value);
        g.setWidth(Value);
    } else {
        if (keepFar) g.moveTop(g.top() + g.height() - Value);
        g.setHeight(Value);
    }
    setGeometry(g);
    FSizing = false;
    updateGeometry();
}

// A folded panel only remembers the value; the next expand applies it.
void TFoldPanel::setLastDim(int Value) {
    FLastDim = Value;
    if (FFoldStatus == fsExpanded) setDim(Value);
}

// Along the folding direction an open panel asks for FLastDim and a folded one for its present
// size. Across it the client's layout decides, with 100 where there is none, plus the band that
// the grip takes from the client.
QSize TFoldPanel::sizeHint() const {
    QSize s = FClient && FClient->layout() ? FClient->layout()->sizeHint() : QSize(100, 100);
    const int band = BandSize();
    const int dim = FFoldStatus == fsExpanded ? FLastDim : (FOrientation == foHorizontal ? width() : height());
    return FOrientation == foHorizontal ? QSize(dim, s.height() + band) : QSize(s.width() + band, dim);
}

QSize TFoldPanel::minimumSizeHint() const {
    const int folded = FOrientation == foHorizontal ? CollapsedWidth() : CollapsedHeight();
    return FOrientation == foHorizontal ? QSize(folded, 0) : QSize(0, folded);
}

// Each path sets FFoldStatus before it calls setDim, because sizeHint and resizeEvent read the
// status when the size changes. The After handlers run last and so find the glyph, the size and
// the client in their new state. Folding is refused while FFolding is off; expanding is not.
void TFoldPanel::setFoldStatus(TFoldStatus Value) {
    if (Value == FFoldStatus) return;
    if (Value == fsCollapsed && !FFolding) return;
    if (Value == fsExpanded) {
        if (BeforeExpand) BeforeExpand(this);
        FFoldStatus = fsExpanded;
        // This points at a member, not at a copy, so a glyph replaced later is shown without being
        // chosen again.
        FCurrentGlyph = &FGlyphCollaps;
        setDim(FLastDim);
        // Called directly because Qt sends no resize event when the size stays the same, and holds
        // it back while the panel is hidden.
        Realign();
        FClient->show();
    } else {
        if (BeforeCollaps) BeforeCollaps(this);
        FFoldStatus = fsCollapsed;
        // The client is hidden but not squeezed into the strip, as resizeEvent calls Realign only
        // for an open panel.
        FClient->hide();
        FCurrentGlyph = &FGlyphExpand;
        // The strip must hold the glyph and the frames on both sides: 12 for the glyph, 2 for a
        // single border and 4 for two bevels of width 1 make 18.
        int size = FOrientation == foHorizontal ? CollapsedWidth() : CollapsedHeight();
        if (FBorderStyle == bsSingle) size += 2;
        size += 2 * bevelAllowance();
        setDim(size);
        lockDim(true);
    }
    // Provisional only: PaintFoldGlyph moves the rectangle to the grip's corner at the next paint.
    FGlyphRect = QRect(0, 0, FCurrentGlyph->width(), FCurrentGlyph->height());
    update();
    if (Value == fsExpanded) {
        if (AfterExpand) AfterExpand(this);
    } else if (AfterCollaps) {
        AfterCollaps(this);
    }
}

void TFoldPanel::setFolding(bool Value) {
    if (Value == FFolding) return;
    // Without folding no grip is painted, and a panel left folded would offer the user no way to
    // open it.
    if (!Value && FFoldStatus == fsCollapsed) setFoldStatus(fsExpanded);
    FFolding = Value;
    Realign();
    update();
}

void TFoldPanel::setOrientation(TFoldOrientation Value) {
    if (Value == FOrientation) return;
    FLastDim = Value == foHorizontal ? width() : height();
    const bool wasFolded = FFoldStatus == fsCollapsed;
    // A folded panel is opened in the old orientation and folded again in the new one, because
    // lockDim works on the current direction only. If FOrientation changed first, the old
    // direction would stay locked at the strip's size.
    if (wasFolded) {
        const int keep = FLastDim;
        setFoldStatus(fsExpanded);
        FLastDim = keep;
    }
    FOrientation = Value;
    // The built-in glyphs are drawn for one direction and must be exchanged; glyphs given by the
    // user are kept.
    if (!FExpandByUser) LoadDefaultGlyph(true);
    if (!FCollapsByUser) LoadDefaultGlyph(false);
    if (wasFolded) setFoldStatus(fsCollapsed);
    Realign();
    update();
    updateGeometry();
}

void TFoldPanel::setFoldPosition(TFoldPosition Value) {
    FFoldPosition = Value;
    if (FFolding) {
        Realign();
        update();
    }
}

void TFoldPanel::setCaption(const QString& Value) {
    FFoldCaption = Value;
    update();
}

void TFoldPanel::setCaptionFont(const QFont& Value) {
    FCaptionFont = Value;
    update();
}

void TFoldPanel::LoadDefaultGlyph(bool Expand) {
    const bool h = FOrientation == foHorizontal;
    if (Expand) {
        FGlyphExpand = DefaultGlyph(h ? "EXPAND_H" : "EXPAND_V");
        FExpandByUser = false;
        FHotExpand = MakeHotGlyph(FGlyphExpand, FFoldActiveColor);
    } else {
        FGlyphCollaps = DefaultGlyph(h ? "COLLAPS_H" : "COLLAPS_V");
        FCollapsByUser = false;
        FHotCollaps = MakeHotGlyph(FGlyphCollaps, FFoldActiveColor);
    }
}

void TFoldPanel::setGlyphExpand(const QImage& Value) {
    if (Value.isNull()) {
        LoadDefaultGlyph(true);
    } else {
        FGlyphExpand = Value.convertToFormat(QImage::Format_RGB32);
        FExpandByUser = true;
        FHotExpand = MakeHotGlyph(FGlyphExpand, FFoldActiveColor);
    }
    Realign();
    update();
}

void TFoldPanel::setGlyphCollaps(const QImage& Value) {
    if (Value.isNull()) {
        LoadDefaultGlyph(false);
    } else {
        FGlyphCollaps = Value.convertToFormat(QImage::Format_RGB32);
        FCollapsByUser = true;
        FHotCollaps = MakeHotGlyph(FGlyphCollaps, FFoldActiveColor);
    }
    Realign();
    update();
}

void TFoldPanel::setFoldActiveColor(const QColor& Value) {
    FFoldActiveColor = Value;
    FHotExpand = MakeHotGlyph(FGlyphExpand, Value);
    FHotCollaps = MakeHotGlyph(FGlyphCollaps, Value);
    update();
}

void TFoldPanel::setSeperated(bool Value) {
    FSeperated = Value;
    Realign();
    if (FFolding) update();
}

void TFoldPanel::setSeperatorLineStyle(TPanelBevel Value) {
    FSeperatorLineStyle = Value;
    if (FFolding) update();
}

void TFoldPanel::setBorderStyle(TBorderStyle Value) {
    FBorderStyle = Value;
    update();
}

void TFoldPanel::setBevelInner(TPanelBevel Value) {
    TPaneles::setBevelInner(Value);
    Realign();
}
void TFoldPanel::setBevelOuter(TPanelBevel Value) {
    TPaneles::setBevelOuter(Value);
    Realign();
}
void TFoldPanel::setBevelWidth(int Value) {
    TPaneles::setBevelWidth(Value);
    Realign();
}

// The thickness of the strip that the grip takes from an open panel: the glyph's short side, the
// bevels on one side, and 2 for the separator's two lines. A 12-pixel glyph with one bevel of
// width 1 and the separator gives 15.
int TFoldPanel::BandSize() const {
    const QImage& g = *FCurrentGlyph;
    int band = g.isNull() ? 0 : (FOrientation == foHorizontal ? g.height() : g.width());
    band += bevelAllowance();
    if (FFolding && FSeperated) band += 2;
    return band;
}

void TFoldPanel::Realign() {
    QRect r = AdjustedClientRect();
    if (FBorderStyle == bsSingle) r.adjust(1, 1, -1, -1);
    if (FFolding) {
        const int band = BandSize();
        const int L = r.left(), T = r.top(), W = r.width(), H = r.height();
        const bool top = FFoldPosition == fpLeftTop || FFoldPosition == fpRightTop;
        const bool left = FFoldPosition == fpLeftTop || FFoldPosition == fpLeftBottom;
        if (FOrientation == foHorizontal) {
            // The band counts from the panel's edge and already includes the bevels, while T lies
            // inside them, so only the difference comes off the height. With T 1, H 198 and band
            // 15 the client starts at 15 and is 184 high, which ends at 199, the same as T + H.
            if (top)
                r = QRect(L, band, W, H - std::abs(T - band));
            else
                r = QRect(L, T, W, H - band);
        } else {
            if (left)
                r = QRect(band, T, W - std::abs(L - band), H);
            else
                r = QRect(L, T, W - band, H);
        }
    }
    FClient->setGeometry(r);
}

void TFoldPanel::resizeEvent(QResizeEvent* e) {
    TPaneles::resizeEvent(e);
    // A size that did not come from setDim becomes the one the next expand restores. The size of a
    // folded strip is not recorded, or the panel would open no wider than the strip.
    if (FFoldStatus == fsExpanded && !FSizing) {
        const int dim = FOrientation == foHorizontal ? width() : height();
        // A layout asks again, so that it keeps the size given to the panel by hand.
        if (dim != FLastDim) {
            FLastDim = dim;
            updateGeometry();
        }
    }
    if (FFoldStatus == fsExpanded) Realign();
}

void TFoldPanel::childEvent(QChildEvent* e) {
    TPaneles::childEvent(e);
    // Controls put on the panel itself live in its client.
    if (e->type() == QEvent::ChildPolished && FClient && e->child() != FClient && e->child()->isWidgetType()) {
        // ChildPolished arrives when the child is fully constructed, unlike ChildAdded, which can
        // come from inside its constructor. By then the child may have been given another parent
        // or be a window, so both are checked.
        auto* w = static_cast<QWidget*>(e->child());
        if (w->parentWidget() == this && !w->isWindow()) {
            // The control keeps its place on the screen: at (10, 20) on the panel with the client
            // at (0, 14) it goes to (10, 6) in the client.
            const QPoint at = w->pos() - FClient->pos();
            w->setParent(FClient);
            w->move(at);
            // setParent hides a widget, so it has to be shown again.
            w->show();
        }
    }
}

void TFoldPanel::paintEvent(QPaintEvent* e) {
    TPaneles::paintEvent(e);
    if (!FFolding) return;
    QPainter p(this);
    if (FFoldStatus == fsCollapsed && BevelInner() == bvNone && BevelOuter() == bvNone) {
        p.setBrush(Qt::NoBrush);
        p.setPen(palette().color(QPalette::Dark));
        // The two rectangles are offset so that half of each falls outside the panel: the dark one
        // leaves the right and bottom edges, the light one the left and top edges. Together they
        // make a folded panel without bevels look raised.
        p.drawRect(-1, -1, width(), height());
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(0, 0, width(), height());
    }
    // This goes before the pressed frame, which is drawn around the FGlyphRect computed here.
    PaintFoldGlyph(p);
    if (FPressed) {
        const QRect g = FGlyphRect.adjusted(1, 1, -1, -1);
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(g.adjusted(1, 1, 0, 0));
    }
}

// Puts the glyph in the corner named by FFoldPosition, moved inwards by the bevels, and records
// the place in FGlyphRect for the mouse handlers. The separator and the caption of a folded panel
// are then laid out from that rectangle.
void TFoldPanel::PaintFoldGlyph(QPainter& Canvas) {
    const QImage& g = *FCurrentGlyph;
    const int gw = g.width(), gh = g.height();
    int x = 0, y = 0;
    const bool right = FFoldPosition == fpRightTop || FFoldPosition == fpRightBottom;
    const bool bottom = FFoldPosition == fpLeftBottom || FFoldPosition == fpRightBottom;
    if (right) x = width() - gw;
    if (bottom) y = height() - gh;
    const int a = bevelAllowance();
    x += right ? -a : a;
    y += bottom ? -a : a;
    FGlyphRect = QRect(x, y, gw, gh);
    if (!g.isNull()) {
        // Transparent in the colour of the bottom-left pixel.
        QImage t = g.convertToFormat(QImage::Format_ARGB32);
        // The ARGB32 copy holds opaque pixels, so the key needs full alpha to compare equal. Only
        // the copy is changed; the stored glyph keeps its key pixel for the next paint.
        const QRgb key = g.pixel(0, gh - 1) | 0xFF000000u;
        for (int yy = 0; yy < t.height(); ++yy) {
            QRgb* line = reinterpret_cast<QRgb*>(t.scanLine(yy));
            for (int xx = 0; xx < t.width(); ++xx)
                if (line[xx] == key) line[xx] = 0;
        }
        Canvas.drawImage(FGlyphRect.topLeft(), t);
    }
    if (FFolding && FSeperated) DrawSeparator(Canvas);

    if (FFoldStatus == fsCollapsed && !FFoldCaption.isEmpty()) {
        // The caption may rotate the painter; without the restore, the pressed frame drawn
        // afterwards by paintEvent would be turned as well.
        Canvas.save();
        Canvas.setFont(FCaptionFont);
        Canvas.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics fm(FCaptionFont);
        const int h = fm.height();
        const int gl = FGlyphRect.left(), gt = FGlyphRect.top();
        const int gr = gl + gw, gb = gt + gh;
        if (FOrientation == foVertical) {
            // The caption keeps 10 pixels from the glyph; with the grip on the right it ends
            // there, so its own width is taken off too.
            const int tx = right ? gl - fm.horizontalAdvance(FFoldCaption) - 10 : gr + 10;
            const int ty = h > gb ? 0 : (gb - h) / 2 + gt;
            Canvas.drawText(tx, ty + fm.ascent(), FFoldCaption);
        } else if (!bottom) {
            // Turned to run downwards; the text's top faces right.
            const int tx = h < gr ? (gr + h) / 2 + gl : gr;
            Canvas.translate(tx, gb + 10);
            Canvas.rotate(90);
            Canvas.drawText(0, fm.ascent(), FFoldCaption);
        } else {
            const int tx = h < gr ? (gr - h) / 2 + gl : 0;
            // With the grip at the bottom the text starts 10 pixels above it and runs upwards,
            // away from the glyph.
            Canvas.translate(tx, gt - 10);
            Canvas.rotate(-90);
            Canvas.drawText(0, fm.ascent(), FFoldCaption);
        }
        Canvas.restore();
    }
}

void TFoldPanel::DrawSeparator(QPainter& Canvas) {
    const QColor shadow = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
    const QColor first = FSeperatorLineStyle == bvRaised ? light : shadow;
    const QColor second = FSeperatorLineStyle == bvRaised ? shadow : light;
    const int gl = FGlyphRect.left(), gt = FGlyphRect.top();
    const int gr = gl + FGlyphRect.width(), gb = gt + FGlyphRect.height();
    const bool top = FFoldPosition == fpLeftTop || FFoldPosition == fpRightTop;
    const bool left = FFoldPosition == fpLeftTop || FFoldPosition == fpLeftBottom;
    if (FOrientation == foHorizontal) {
        const int y = top ? gb : gt;
        // The line spans the panel and leaves the same gap at the far side as before the glyph:
        // with gl 1 and a width of 100 it covers x 1 to 98. For a grip on the right the same is
        // worked out from gr.
        const int x0 = left ? gl : width() - gr, x1 = left ? width() - gl : gr;
        Canvas.setPen(second);
        Canvas.drawLine(x0, y, x1 - 1, y);
        Canvas.setPen(first);
        Canvas.drawLine(x0, y - 1, x1 - 1, y - 1);
    } else {
        const int x = left ? gr : gl;
        const int y0 = top ? gt : height() - gb, y1 = top ? height() - gt : gb;
        Canvas.setPen(first);
        Canvas.drawLine(x, y0, x, y1 - 1);
        Canvas.setPen(second);
        Canvas.drawLine(x + 1, y0, x + 1, y1 - 1);
    }
}

// Moving from the grip onto the client sends the panel no leave event, as the client is its child;
// the timer finds that case by asking where the pointer is.
void TFoldPanel::StartHoverTimer() {
    if (!gHoverTimer) {
        gHoverTimer = new QTimer();
        gHoverTimer->setInterval(300);
    }
    // The timer is about to change hands, so the panel watched until now gets one last tick to put
    // its plain glyph back.
    if (gHoverTimer->isActive() && gHoverPanel && gHoverPanel != this) gHoverPanel->HoverTimerTick();
    gHoverTimer->stop();
    // Each move over the grip comes through here. Without the disconnect every one would add
    // another connection, and the former panel would go on being called.
    gHoverTimer->disconnect();
    gHoverPanel = this;
    QObject::connect(gHoverTimer, &QTimer::timeout, this, [this] { HoverTimerTick(); });
    gHoverTimer->start();
}

void TFoldPanel::HoverTimerTick() {
    // Over the panel itself the watch goes on at the next 300 milliseconds. widgetAt reports the
    // client as a widget of its own, so a pointer over the client ends the watch.
    if (QApplication::widgetAt(QCursor::pos()) == this && underMouse()) return;
    if (gHoverTimer && gHoverPanel == this) gHoverTimer->stop();
    FCurrentGlyph = FFoldStatus == fsExpanded ? &FGlyphCollaps : &FGlyphExpand;
    update();
}

QPoint TFoldPanel::ClientToPanel(const QPoint& P) const { return mapFromGlobal(FClient->mapToGlobal(P)); }

// The client's mouse events reach the panel's handlers with the panel as sender.
bool TFoldPanel::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != FClient) return TPaneles::eventFilter(Watched, Event);
    try {
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(Event);
            const QPoint p = ClientToPanel(m->position().toPoint());
            if (Event->type() == QEvent::MouseButtonPress && OnMouseDown)
                OnMouseDown(this, m->button(), m->modifiers(), p.x(), p.y());
            else if (Event->type() == QEvent::MouseButtonRelease) {
                if (OnMouseUp) OnMouseUp(this, m->button(), m->modifiers(), p.x(), p.y());
                // The pointer stays grabbed from press to release, so a release can lie outside
                // the client; that one is no click.
                if (m->button() == Qt::LeftButton && FClient->rect().contains(m->position().toPoint()) && OnClick)
                    OnClick(this);
            } else if (Event->type() == QEvent::MouseMove && OnMouseMove)
                OnMouseMove(this, m->modifiers(), p.x(), p.y());
            else if (Event->type() == QEvent::MouseButtonDblClick && OnDblClick)
                OnDblClick(this);
            // Handled here: the event must not reach the panel a second time as its own.
            return true;
        }
        default:
            break;
        }
    } catch (const std::exception&) {
    }
    return false;
}

void TFoldPanel::mouseDoubleClickEvent(QMouseEvent* e) {
    TPaneles::mouseDoubleClickEvent(e);
    if (OnDblClick) OnDblClick(this);
}

void TFoldPanel::mouseMoveEvent(QMouseEvent* e) {
    if (FFolding) {
        const QImage* before = FCurrentGlyph;
        const bool expanded = FFoldStatus == fsExpanded;
        if (FGlyphRect.contains(e->position().toPoint())) {
            FCurrentGlyph = expanded ? &FHotCollaps : &FHotExpand;
            StartHoverTimer();
        } else {
            FCurrentGlyph = expanded ? &FGlyphCollaps : &FGlyphExpand;
        }
        // Comparing the pointers is enough to see a change of glyph and saves a repaint on each
        // move.
        if (FCurrentGlyph != before) update();
    }
    if (OnMouseMove) OnMouseMove(this, e->modifiers(), int(e->position().x()), int(e->position().y()));
    TPaneles::mouseMoveEvent(e);
}

void TFoldPanel::leaveEvent(QEvent* e) {
    if (FFolding) {
        FCurrentGlyph = FFoldStatus == fsExpanded ? &FGlyphCollaps : &FGlyphExpand;
        update();
    }
    TPaneles::leaveEvent(e);
}

void TFoldPanel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        FDownPoint = e->position().toPoint();
        if (FGlyphRect.contains(FDownPoint)) {
            FPressed = true;
            update();
        }
    }
    if (OnMouseDown) OnMouseDown(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
    TPaneles::mousePressEvent(e);
}

void TFoldPanel::mouseReleaseEvent(QMouseEvent* e) {
    TPaneles::mouseReleaseEvent(e);
    if (OnMouseUp) OnMouseUp(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
    if (e->button() != Qt::LeftButton) return;
    const QPoint up = e->position().toPoint();
    // Folding needs both the press and the release on the grip, so sliding off it cancels the
    // fold; a release elsewhere on the panel then counts as a plain click.
    const bool pending = FFolding && FGlyphRect.contains(FDownPoint) && FGlyphRect.contains(up);
    if (FPressed) {
        FPressed = false;
        update();
    }
    try {
        if (pending)
            FoldClick();
        else if (rect().contains(up) && OnClick)
            OnClick(this);
    } catch (const std::exception&) {
        // handlers' errors end here, not in the event loop
    }
}

// The handler is told the status before the change. doFold starts as true, so without a handler
// the click folds or opens the panel; setFoldStatus still has the last word on folding.
void TFoldPanel::FoldClick() {
    bool doFold = true;
    if (OnFoldClick) OnFoldClick(this, FFoldStatus, doFold);
    if (doFold) setFoldStatus(FFoldStatus == fsExpanded ? fsCollapsed : fsExpanded);
}

}  // namespace varkon::controls
