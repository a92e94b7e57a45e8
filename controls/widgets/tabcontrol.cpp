/*
 * Lays out and paints a strip of tabs above a sheet and turns mouse input into tab changes, drags
 * and callbacks. Tab geometry is worked out afresh on each request, so painting and hit testing
 * share the same rectangles. Setters store a value and ask for a repaint; in the owner-drawn
 * style, the painting of the active tab then settles the sheet colour, which the next paint starts
 * from. Colours and the active font follow the parent or the control until they are set apart. The
 * track bar at the end passes its mouse events on after the slider has handled them.
 */
#include "controls/widgets/tabcontrol.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTab>

namespace varkon::controls {

TCEOTabControl::TCEOTabControl(QWidget* Owner) : QWidget(Owner) {
    FColor = parentColor();
    FTabActiveColor = FColor;
    FSheetColor = FColor;
    FTabActiveFont = font();
    // Remembers the control's font so that a later font change can tell whether the active font
    // was still following it.
    FLastFont = font();
    // Without tracking, Qt sends moves only while a button is held, and OnMouseMove would miss
    // plain hovering.
    setMouseTracking(true);
}

QColor TCEOTabControl::parentColor() const {
    return parentWidget() ? parentWidget()->palette().color(QPalette::Button) : palette().color(QPalette::Button);
}

int TCEOTabControl::AddTab(const QString& Caption) {
    const int i = TabCount();
    // The handler runs before the tab is stored, so TabCount() still equals the new index while it
    // is asked.
    FTabs.push_back({Caption, OnGetImageIndex ? OnGetImageIndex(this, i) : i});
    // The first tab becomes active without raising OnChange, as only setTabIndex raises it.
    if (FTabIndex < 0) FTabIndex = 0;
    update();
    return i;
}

void TCEOTabControl::ClearTabs() {
    FTabs.clear();
    FTabIndex = -1;
    update();
}

QString TCEOTabControl::TabCaption(int Index) const {
    return Index >= 0 && Index < TabCount() ? FTabs[size_t(Index)].Caption : QString();
}

void TCEOTabControl::SetTabCaption(int Index, const QString& Caption) {
    if (Index < 0 || Index >= TabCount() || FTabs[size_t(Index)].Caption == Caption) return;
    FTabs[size_t(Index)].Caption = Caption;
    update();
}

// Accepts -1 for no active tab. An index out of range or already active returns early, so OnChange
// runs only on a real change, and TabIndex() already gives the new value there.
void TCEOTabControl::setTabIndex(int Value) {
    if (Value < -1 || Value >= TabCount() || Value == FTabIndex) return;
    FTabIndex = Value;
    if (OnChange) OnChange(this);
    // The tabs change look in every style; with scSameAsTab the sheet takes the new colour too.
    update();
}

int TCEOTabControl::tabHeight() const {
    int h = QFontMetrics(font()).height() + 6;
    if (FImages) h = std::max(h, FImages->Height() + 4);
    return h;
}

// Sums the widths of the tabs before this one, starting at x = 2. With h = 20 and widths 50 and
// 60, tab 1 is (52, 2) sized 60 x 20; when active it grows to (50, 0) sized 64 x 22, its bottom
// edge staying put.
QRect TCEOTabControl::TabRect(int Index) const {
    if (Index < 0 || Index >= TabCount()) return {};
    const int h = tabHeight();
    const QFontMetrics fm(font());
    int x = 2;
    for (int i = 0; i <= Index; ++i) {
        int w = fm.horizontalAdvance(FTabs[size_t(i)].Caption) + 12;
        if (FImages && FTabs[size_t(i)].Image >= 0) w += FImages->Width() + 6;
        if (i == Index) {
            QRect r(x, 2, w, h);
            if (i == FTabIndex) r.adjust(-2, -2, 2, 0);
            return r;
        }
        x += w;
    }
    return {};
}

QRect TCEOTabControl::GetSheetRect() const {
    // Without tabs the strip takes no height and the sheet starts at y = 4.
    const int th = TabCount() > 0 ? tabHeight() : 0;
    // (2, tab height + 4) to (width - 3, height - 2), right and bottom exclusive.
    return QRect(2, th + 4, width() - 3 - 2, height() - 2 - (th + 4));
}

void TCEOTabControl::setStyle(TTabStyle Value) {
    FStyle = Value;
    update();
}

void TCEOTabControl::setImages(TImageList* Value) {
    // The old list must be unlinked first, or its changes would go on repainting this control.
    if (FImagesLink) disconnect(FImagesLink);
    FImages = Value;
    if (Value) FImagesLink = connect(Value, &TImageList::Change, this, [this] { update(); });
    update();
}

void TCEOTabControl::setTabActiveColor(const QColor& Value) {
    if (Value == FTabActiveColor) return;
    FTabActiveColor = Value;
    update();
}

void TCEOTabControl::setTabActiveFont(const QFont& Value) {
    FTabActiveFont = Value;
    update();
}

void TCEOTabControl::setSheetStyle(TCEOSheetColor Value) {
    // The sheet colour itself is worked out when DrawTabDefault next paints the active tab.
    if (Value == FSheetStyle) return;
    FSheetStyle = Value;
    update();
}

void TCEOTabControl::setColor(const QColor& Value) {
    FColor = Value;
    // An explicit colour ends the following of the parent; otherwise the next palette change would
    // overwrite it.
    FParentColor = false;
    update();
}

void TCEOTabControl::setParentColor(bool Value) {
    FParentColor = Value;
    if (Value) {
        // Runs the palette branch of changeEvent by hand, so the parent's colour is taken over at
        // once.
        QEvent e(QEvent::PaletteChange);
        changeEvent(&e);
    }
}

void TCEOTabControl::SetTabImageIndex(int Tab, int Image) {
    if (Tab < 0 || Tab >= TabCount()) return;
    FTabs[size_t(Tab)].Image = Image;
    update();
}

int TCEOTabControl::GetTabImageIndex(int Tab) const {
    if (!FImages || Tab < 0 || Tab >= TabCount()) return -1;
    return FTabs[size_t(Tab)].Image;
}

void TCEOTabControl::DrawTabDefault(QPainter& Canvas, QRect RectFg, const QRect& RectBg, int Index, bool Active) {
    if (Index < 0 || Index >= TabCount()) return;
    Canvas.fillRect(RectBg, Canvas.brush());
    const int img = GetTabImageIndex(Index);
    if (img >= 0 && FImages && img < FImages->Count()) {
        const QImage pic = FImages->GetBitmap(img);
        Canvas.drawImage(RectFg.left() + 6, RectFg.top() + (RectFg.height() - pic.height()) / 2, pic);
        // The caption is centred in what the picture leaves free. With left = 52 and a picture 16
        // wide, the picture starts at 58 and the text area at 74.
        RectFg.setLeft(RectFg.left() + pic.width() + 6);
    }
    Canvas.drawText(RectFg, Qt::AlignCenter | Qt::TextSingleLine, FTabs[size_t(Index)].Caption);
    if (Active) {
        // The brush is read here because an OnDrawTab handler may have changed it before calling
        // this method. The sheet is filled again, since paintEvent filled it with the previous
        // colour.
        FSheetColor = FSheetStyle == scSameAsTab ? Canvas.brush().color() : FColor;
        Canvas.fillRect(GetSheetRect(), FSheetColor);
    }
}

void TCEOTabControl::DoDrawTab(QPainter& Canvas, const QRect& RectFg, const QRect& RectBg, int Index, bool Active) {
    if (OnDrawTab)
        OnDrawTab(this, Canvas, RectFg, RectBg, Index, Active);
    else
        DrawTabDefault(Canvas, RectFg, RectBg, Index, Active);
}

void TCEOTabControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The background in the parent's colour, the sheet in the last sheet colour.
    p.fillRect(rect(), parentColor());
    p.fillRect(GetSheetRect(), FSheetColor);
    for (int i = 0; i < TabCount(); ++i) {
        const bool active = FTabIndex >= 0 && FTabIndex == i;
        const QRect r = TabRect(i);
        if (FStyle == tsStandard) {
            QStyleOptionTab opt;
            opt.initFrom(this);
            opt.rect = r;
            opt.text = FTabs[size_t(i)].Caption;
            opt.shape = QTabBar::RoundedNorth;
            if (active) opt.state |= QStyle::State_Selected;
            style()->drawControl(QStyle::CE_TabBarTab, &opt, &p, this);
            continue;
        }
        // Save and restore keep one tab's brush, pen and font changes from reaching the next.
        p.save();
        p.setFont(active ? FTabActiveFont : font());
        p.setPen(palette().color(QPalette::ButtonText));
        p.setBrush(QBrush(active ? FTabActiveColor : FColor, Qt::SolidPattern));
        // R and B are exclusive edges, while QRect's corner constructor takes inclusive ones,
        // hence each extra - 1 below.
        const int L = r.left(), T = r.top(), R = r.left() + r.width(), B = r.top() + r.height();
        QRect fg, bg;
        if (active) {
            fg = QRect(QPoint(L + 2, T + 1), QPoint(R - 2 - 1, B - 3 - 1));
            bg = QRect(QPoint(L, T), QPoint(R - 1, B - 1));
        } else {
            fg = QRect(QPoint(L - 2, T), QPoint(R - 1, B + 3 - 1));
            bg = QRect(QPoint(L - 2, T + 1), QPoint(R - 1, B + 2 - 1));
        }
        // The caption is centred in what shows of the tab: a rectangle reaching below the control
        // put the text lower and cut its descenders (ç, the comma) at the control's edge.
        fg &= rect();
        try {
            DoDrawTab(p, fg, bg, i, active);
        } catch (const std::exception&) {
            // a failing handler costs one tab's picture, not the event loop
        }
        p.restore();
    }
}

void TCEOTabControl::mousePressEvent(QMouseEvent* e) {
    for (int i = 0; i < TabCount(); ++i)
        if (TabRect(i).contains(e->position().toPoint())) {
            // The search stops at the first hit. The active tab overlaps its neighbours by 2
            // pixels, and there the lower index wins.
            setTabIndex(i);
            break;
        }
    const QPoint p = e->position().toPoint();
    // The drag starts before the handler runs, so Dragging() is already true in OnMouseDown for a
    // right press.
    if (e->button() == Qt::RightButton) BeginDrag();
    if (OnMouseDown) OnMouseDown(this, e->button(), e->modifiers(), p.x(), p.y());
    QWidget::mousePressEvent(e);
}

void TCEOTabControl::BeginDrag() {
    FDragging = true;
    // The grab brings moves and the release here even when the pointer is outside the control.
    grabMouse();
}

void TCEOTabControl::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (OnMouseMove) OnMouseMove(this, e->button(), e->modifiers(), p.x(), p.y());
    QWidget::mouseMoveEvent(e);
}

void TCEOTabControl::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (OnMouseUp) OnMouseUp(this, e->button(), e->modifiers(), p.x(), p.y());
    // buttons() holds what is still pressed after this release, so letting go of the left button
    // while the right is held keeps the drag going.
    if (FDragging && (e->buttons() & Qt::RightButton) == 0) {
        // The flag and the grab are cleared before OnEndDrag, so its handler finds the drag
        // finished; OnMouseUp above still sees it running.
        FDragging = false;
        releaseMouse();
        if (OnEndDrag) OnEndDrag(this, e->globalPosition().toPoint());
    }
    QWidget::mouseReleaseEvent(e);
}

void TCEOTabControl::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) {
        if (FParentColor) {
            const QColor now = parentColor();
            if (now != FColor) {
                // The active colour follows only while it equals the tab colour; one set apart is
                // kept. The comparison needs the old FColor, so that is replaced last.
                if (FTabActiveColor == FColor) {
                    FTabActiveColor = now;
                    FSheetColor = now;
                }
                FColor = now;
                update();
            }
        }
    } else if (e->type() == QEvent::FontChange) {
        // The same rule for the font: FLastFont is the control's font before this change, and an
        // active font that differs from it is left alone.
        if (FTabActiveFont == FLastFont) FTabActiveFont = font();
        FLastFont = font();
        update();
    }
}

// ---------------------------------------------------------------------------------------------

TExtTrackBar::TExtTrackBar(QWidget* Owner) : QSlider(Owner) {}

void TExtTrackBar::mousePressEvent(QMouseEvent* e) {
    // The slider handles the press first, so the handler reads its state after the press.
    QSlider::mousePressEvent(e);
    if (OnMouseDown) OnMouseDown(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
}

void TExtTrackBar::mouseReleaseEvent(QMouseEvent* e) {
    QSlider::mouseReleaseEvent(e);
    if (OnMouseUp) OnMouseUp(this, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
}

}  // namespace varkon::controls
