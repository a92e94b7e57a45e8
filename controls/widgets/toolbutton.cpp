/*
 * Paints and runs a button from two images: FFace, the background with its frame and the picture,
 * and FGlyph, the image paintEvent draws. setGlyphIndex composes the chosen picture onto FFace,
 * copies that to FGlyph and has MarkPopupEdge add the corner triangle. Mouse moves go through
 * TestPopupEdge, which changes FOnEdge and the timer by way of MarkPopupEdge; a left release then
 * reads FOnEdge to choose between OnClick and PopupEdgeClick. Replacing FGlyph drops the triangle,
 * so MarkPopupEdge has to run afterwards wherever the triangle should show.
 */
#include "controls/widgets/toolbutton.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionButton>

namespace varkon::controls {

TOlvetToolButton::TOlvetToolButton(QWidget* Owner) : QAbstractButton(Owner) {
    resize(57, 57);
    FFace = QImage(width() - 4, height() - 4, QImage::Format_RGB32);
    FFace.fill(palette().color(QPalette::Button));
    // Without tracking, moves arrive only while a mouse button is held, and a pointer resting on
    // the edge would go unnoticed.
    setMouseTracking(true);
    FPopupTimer.setInterval(1000);
    FPopupTimer.setSingleShot(false);
    connect(&FPopupTimer, &QTimer::timeout, this, [this] { PopupTimerTick(); });
}

int TOlvetToolButton::GlyphCount() const { return FGlyphs ? FGlyphs->Count() : -1; }

// A null or empty list leaves the index and the shown picture as they were.
void TOlvetToolButton::setGlyphs(TImageList* Value) {
    FGlyphs = Value;
    if (Value && Value->Count() > 0) setGlyphIndex(0);
}

// Needs a list and an index inside it; both callers check that first.
void TOlvetToolButton::composeFace() {
    const QImage pic = FGlyphs->GetBitmap(FGlyphIndex);
    const int w = pic.width(), h = pic.height();
    const int W = FFace.width(), H = FFace.height();
    const int x0 = W / 2 - w / 2, y0 = H / 2 - h / 2;
    // One pixel larger than the picture on each side of its top left corner.
    QPainter p(&FFace);
    // A 47 pixel picture on the 53 pixel face gives x0 = 26 - 23 = 3, so it is stretched to 48
    // pixels and covers 2 to 49.
    p.drawImage(QRect(x0 - 1, y0 - 1, w + 1, h + 1), pic);
}

void TOlvetToolButton::setGlyphIndex(int Value) {
    FGrayed = false;
    if (!FGlyphs || Value < 0 || Value >= FGlyphs->Count()) {
        FGlyphIndex = -1;
        update();
        return;
    }
    FGlyphIndex = Value;
    composeFace();
    // The two images share pixels until MarkPopupEdge paints on FGlyph, which detaches it; FFace
    // thus stays free of the triangle.
    FGlyph = FFace;
    update();
    MarkPopupEdge(false);
}

void TOlvetToolButton::MarkPopupEdge(bool Flag) {
    if (!FGlyph.isNull() && GlyphCount() > 0) {
        const int W = FGlyph.width(), H = FGlyph.height();
        QPainter p(&FGlyph);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // On a 53 x 53 image the corners are (43, 53), (53, 43) and (53, 53).
        const QPoint tri[3] = {{W - 10, H}, {W, H - 10}, {W, H}};
        p.drawPolygon(tri, 3);
        p.end();
        if (Flag) {
            if (PopupEdgeClick) FPopupTimer.start();
        } else {
            FPopupTimer.stop();
        }
        update();
    }
    FOnEdge = Flag;
}

QImage TOlvetToolButton::TintBitmap(const QImage& Source, const QColor& Color) {
    QImage t = Source.convertToFormat(QImage::Format_RGB888);
    const int cr = Color.red(), cg = Color.green(), cb = Color.blue();
    for (int y = 0; y < t.height(); ++y) {
        uchar* line = t.scanLine(y);
        for (int x = 0; x < t.width(); ++x) {
            // The product is at most 255 * 255, so the quotient fits a byte; it is cut, not
            // rounded: 200 * 234 / 255 gives 183.
            line[3 * x] = uchar(line[3 * x] * cr / 255);
            line[3 * x + 1] = uchar(line[3 * x + 1] * cg / 255);
            line[3 * x + 2] = uchar(line[3 * x + 2] * cb / 255);
        }
    }
    return t;
}

QImage TOlvetToolButton::GrayBitmap(const QImage& Source) {
    QImage t = Source.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < t.height(); ++y) {
        uchar* line = t.scanLine(y);
        for (int x = 0; x < t.width(); ++x) {
            const uchar g = uchar((line[3 * x] + line[3 * x + 1] + line[3 * x + 2]) / 3);
            line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = g;
        }
    }
    return t;
}

void TOlvetToolButton::SetHighlight(bool On) {
    if (On) {
        if (FHighlighted || !FMouseOverHighlight || FGrayed || FGlyphIndex < 0 || FGlyphIndex >= GlyphCount())
            return;
        composeFace();
        // Tinted from the plain face each time, so tints do not build up over repeated visits.
        FGlyph = TintBitmap(FFace, FHighlightColor);
        update();
        FHighlighted = true;
    } else {
        if (!FHighlighted || !FMouseOverHighlight || FGrayed) return;
        setGlyphIndex(FGlyphIndex);
        FHighlighted = false;
    }
}

void TOlvetToolButton::setGrayed(bool Value) {
    FGrayed = false;
    // Without a picture the button cannot become grey, and its menu is left alone.
    if (!FGlyphs || FGlyphIndex < 0) return;
    // Taken anew from the list, so greying twice or ending the grey starts from the coloured
    // picture.
    QImage pic = FGlyphs->GetBitmap(FGlyphIndex);
    if (Value) {
        pic = GrayBitmap(pic);
        FGrayed = true;
        // The menu the button had when it was first greyed is the one given back.
        if (!FHasKeptMenu) {
            FKeptMenu = FPopupMenu;
            FHasKeptMenu = true;
        }
        FPopupMenu = nullptr;
    } else if (FHasKeptMenu) {
        FPopupMenu = FKeptMenu;
        FKeptMenu = nullptr;
        FHasKeptMenu = false;
    }
    FGlyph = pic;
    update();
}

void TOlvetToolButton::setActive(bool Value) {
    if (Value == FActive) return;
    FActive = Value;
    QPainter p(&FFace);
    p.setPen(QPen(Value ? Qt::red : Qt::white, 3));
    // The brush fills the middle too and wipes the picture off the face, which is why
    // setGlyphIndex has to compose it again below.
    p.setBrush(palette().color(QPalette::Button));
    p.drawRect(QRect(1, 1, FFace.width() - 4, FFace.height() - 4));
    // Only one painter may be active on an image, and composeFace opens its own on FFace.
    p.end();
    setGlyphIndex(FGlyphIndex);
}

void TOlvetToolButton::TestPopupEdge(const QPoint& P) {
    // For a 53 x 53 image this is the square from 44 on in both directions: (50, 50) is on the
    // edge, (40, 50) is not. MarkPopupEdge is called only on a change, as each call with true
    // would restart the second.
    const bool on = P.x() > FGlyph.width() - 10 && P.y() > FGlyph.height() - 10;
    if (on && !FOnEdge)
        MarkPopupEdge(true);
    else if (!on && FOnEdge)
        MarkPopupEdge(false);
}

void TOlvetToolButton::PopupTimerTick() {
    // The timer repeats, so it is stopped here; FOnEdge stays set, and further moves within the
    // corner do not start it again.
    FPopupTimer.stop();
    if (PopupEdgeClick) PopupEdgeClick(this);
}

void TOlvetToolButton::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    if (OnMouseEnter) OnMouseEnter(this);
    SetHighlight(true);
    // Comes after the tint, which made a new FGlyph without the triangle.
    MarkPopupEdge(false);
}

void TOlvetToolButton::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    // SetHighlight reaches the timer only if the button was highlighted, so it is stopped here in
    // every case.
    FPopupTimer.stop();
    if (OnMouseLeave) OnMouseLeave(this);
    SetHighlight(false);
}

void TOlvetToolButton::mouseMoveEvent(QMouseEvent* e) {
    QAbstractButton::mouseMoveEvent(e);
    TestPopupEdge(e->position().toPoint());
}

void TOlvetToolButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractButton::mouseReleaseEvent(e);
        return;
    }
    if (!OnClick) {
        setDown(false);
        return;
    }
    if (FOnEdge && PopupEdgeClick) {
        // Raised before the handler runs, so the button does not stay sunken while a menu is open.
        setDown(false);
        PopupEdgeClick(this);
        return;
    }
    OnClick(this);
    QAbstractButton::mouseReleaseEvent(e);
}

void TOlvetToolButton::contextMenuEvent(QContextMenuEvent* e) {
    if (FPopupMenu) FPopupMenu->popup(e->globalPos());
}

void TOlvetToolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
    if (!FGlyph.isNull()) {
        const int off = isDown() ? 1 : 0;
        p.drawImage((width() - FGlyph.width()) / 2 + off, (height() - FGlyph.height()) / 2 + off, FGlyph);
    }
}

}  // namespace varkon::controls
