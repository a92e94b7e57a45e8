/*
 * Raises the sections of a tree's or table's header to the larger of the header's own hint and, on
 * request, the cells' hint; views of other kinds are left alone.
 */
#include "controls/widgets/columns.h"

#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

#include <algorithm>

namespace varkon::controls {

void WidenColumnsToFit(QAbstractItemView* view, bool cellsToo) {
    if (!view || !view->model()) return;
    QHeaderView* header = nullptr;
    if (auto* tree = qobject_cast<QTreeView*>(view)) header = tree->header();
    else if (auto* table = qobject_cast<QTableView*>(view)) header = table->horizontalHeader();
    if (!header) return;
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        // A hidden header shows no title, so only the cells count.
        int need = header->isHidden() ? 0 : header->sectionSizeHint(c);
        if (cellsToo) need = std::max(need, view->sizeHintForColumn(c));
        if (header->sectionSize(c) < need) header->resizeSection(c, need);
    }
}

}  // namespace varkon::controls
