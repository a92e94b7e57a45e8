#pragma once
// The annotation arrow and the Cobb's-angle cross bar, drawn onto the displayed bitmap. The
// pen's colour and width are the caller's; the brush is black.
#include <QPainter>
#include <QPoint>

namespace varkon::view {

// A line from Start to Tip, a dot of radius 2 at Start and a filled head at Tip with two
// 20-pixel sides 25 degrees either side of the line.
void DrawPointerArrow(QPainter& Canvas, const QPoint& Start, const QPoint& Tip);

// A line from Start to Tip and a bar across it whose ends lie 40 pixels from Tip, 30 degrees
// either side of the line. Bar receives the bar's two ends (the t + 30 end first).
void DrawCrossBar(QPainter& Canvas, const QPoint& Start, const QPoint& Tip, QPoint (&Bar)[2]);

}  // namespace varkon::view
