/*
 * Places items from left to right at their size hints and starts a new line where the next one
 * would pass the right edge. Both heightForWidth and setGeometry go through arrange, so the height
 * promised and the height used agree. The layout owns its items until takeAt hands them out.
 */
#include "controls/widgets/flowlayout.h"

#include <QWidget>

#include <algorithm>

namespace varkon::controls {

TFlowLayout::TFlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {}

// takeAt gives up ownership, so what it returns is deleted here; a QWidgetItem does not delete its
// widget.
TFlowLayout::~TFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

void TFlowLayout::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    auto* item = new QWidgetItem(widget);
    if (index < 0 || index > items_.size()) items_.append(item);
    else items_.insert(index, item);
    invalidate();
}
int TFlowLayout::count() const { return int(items_.size()); }
QLayoutItem* TFlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }
QLayoutItem* TFlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int TFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize TFlowLayout::minimumSize() const {
    // As narrow as the widest control; the height follows the width (heightForWidth).
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize TFlowLayout::sizeHint() const {
    // All in one line.
    int w = 0, h = 0, n = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // The gap goes before each shown item but the first: widths 40 and 50 with spacing 6 give
        // 96.
        w += item->sizeHint().width() + (n++ ? spacing_ : 0);
        h = std::max(h, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void TFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int TFlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), lineHeight = 0;
    // Each line's items are centred on the line's height, as a one-line box layout does.
    QList<QPair<QLayoutItem*, QRect>> line;
    auto flush = [&] {
        if (apply)
            for (auto& [item, r] : line) item->setGeometry(QRect(r.x(), r.y() + (lineHeight - r.height()) / 2, r.width(), r.height()));
        line.clear();
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // QRect::right() is the last column inside, hence the + 1: in an area of 100 from x 0, an
        // item at 60 fits with width 40 and wraps with 41. The first test keeps an item wider than
        // the area from leaving an empty line above it.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            // The line is placed only now, when its tallest item is known, and before lineHeight
            // starts again from 0.
            flush();
            x = area.x();
            y += lineHeight + spacing_;
            lineHeight = 0;
        }
        line.append({item, QRect(QPoint(x, y), size)});
        x += size.width() + spacing_;
        lineHeight = std::max(lineHeight, size.height());
    }
    flush();
    const QMargins m = contentsMargins();
    // y already holds the top margin, so the result is the full height with both margins.
    return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace varkon::controls
