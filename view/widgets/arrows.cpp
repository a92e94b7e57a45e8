/*
 * Draws two line figures: the geometry helpers compute the end points, and the small converters
 * carry points between Qt and them. Both drawing functions leave the painter with a solid pen and
 * a black brush.
 */
#include "view/widgets/arrows.h"

#include <QPolygon>

#include "view/geometry/image_coords.h"

namespace varkon::view {
namespace {
ImagePoint toImage(const QPoint& p) { return {p.x(), p.y()}; }
QPoint toQt(const ImagePoint& p) { return {p.X, p.Y}; }
}  // namespace

void DrawPointerArrow(QPainter& Canvas, const QPoint& Start, const QPoint& Tip) {
    QPen pen = Canvas.pen();
    pen.setStyle(Qt::SolidLine);
    Canvas.setPen(pen);
    Canvas.setBrush(Qt::black);
    Canvas.drawLine(Start, Tip);
    // A QRect built from two points includes both, so the box is 5 pixels wide and centred on
    // Start.
    Canvas.drawEllipse(QRect(QPoint(Start.x() - 2, Start.y() - 2), QPoint(Start.x() + 2, Start.y() + 2)));
    const ArrowHead h = PointerArrowHead(toImage(Start), toImage(Tip));
    Canvas.setBrush(Qt::black);
    Canvas.drawPolygon(QPolygon({Tip, toQt(h.A), toQt(h.B)}));
}

void DrawCrossBar(QPainter& Canvas, const QPoint& Start, const QPoint& Tip, QPoint (&Bar)[2]) {
    QPen pen = Canvas.pen();
    pen.setStyle(Qt::SolidLine);
    Canvas.setPen(pen);
    Canvas.setBrush(Qt::black);
    Canvas.drawLine(Start, Tip);
    const CrossBarEnds e = CrossBar(toImage(Start), toImage(Tip));
    Canvas.drawLine(toQt(e.First), toQt(e.Second));
    // The caller gets the same rounded ends that were drawn.
    Bar[0] = toQt(e.First);
    Bar[1] = toQt(e.Second);
}

}  // namespace varkon::view
