#pragma once
// Helpers of the control tests: pixels of a grabbed widget.
#include <QColor>
#include <QImage>
#include <QWidget>

namespace varkon::controls::test {

inline QImage grabImage(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

inline QColor px(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

}  // namespace varkon::controls::test
