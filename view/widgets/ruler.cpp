/*
 * Paints the scale bar and keeps its pen, brush, spacing and hover flag. The owner sets the
 * spacing and width before the value, because setValue works out the height from both: 40 mm at
 * 0.25 with width 20 gives 160 + 20 = 180 pixels. paintEvent takes the strokes and caption place
 * from RulerLines for the size at that moment.
 */
#include "view/widgets/ruler.h"

#include <QEnterEvent>
#include <QFont>
#include <QPainter>

#include "view/geometry/ruler_geometry.h"

namespace varkon::view {

TRuler::TRuler(QWidget* Owner) : QWidget(Owner) {
    setObjectName("Ruler");
    resize(65, 65);
}

void TRuler::setPen(const QPen& P) {
    FPen = P;
    update();
}

void TRuler::setBrush(const QBrush& B) {
    FBrush = B;
    update();
}

void TRuler::setPixelSpacing(double V) {
    FPixelSpacing = V == 0 ? 1.0 : V;
    update();
}

double TRuler::Value() const { return height() * FPixelSpacing; }

void TRuler::setValue(double V) {
    if (FPixelSpacing == 0) FPixelSpacing = 1.0;
    resize(width(), RulerHeightForValue(V, FPixelSpacing, width()));
    update();
}

void TRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QPen pen = FPen;
    // A pen of width 0 draws one pixel wide, as a width of 1 does.
    if (pen.width() == 0) pen.setWidth(1);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    p.setBrush(FBrush);
    const RulerDrawing d = RulerLines(width(), height(), FPen.width());
    for (const RulerLine& l : {d.Top, d.Right, d.Bottom, d.MiddleTick, d.UpperTick, d.LowerTick})
        p.drawLine(l.X1, l.Y1, l.X2, l.Y2);

    // The caption on black: the bar is always set to 40 mm, so it always reads "4cm".
    QFont f("Arial");
    // Qt needs a point size above zero, so a bar too small for a caption falls back to 1.
    f.setPointSize(d.CaptionPointSize > 0 ? d.CaptionPointSize : 1);
    p.setFont(f);
    const QFontMetrics fm(f);
    const QString caption = QStringLiteral("4cm");
    p.fillRect(QRect(d.CaptionX, d.CaptionY, fm.horizontalAdvance(caption), fm.height()), Qt::black);
    p.setPen(Qt::yellow);
    // drawText places the baseline, so the ascent is added to keep the text inside the black box.
    p.drawText(QPoint(d.CaptionX, d.CaptionY + fm.ascent()), caption);
}

void TRuler::enterEvent(QEnterEvent*) {
    // The handler runs before the flag changes, so Hover() read inside it still gives the old
    // state.
    if (OnMouseEnter) OnMouseEnter(this);
    FHover = true;
    update();
}

void TRuler::leaveEvent(QEvent*) {
    if (OnMouseLeave) OnMouseLeave(this);
    FHover = false;
    update();
}

}  // namespace varkon::view
