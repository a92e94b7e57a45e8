#pragma once
// What a person reads in a list, as a screen reader finds it: the texts of a column through the
// view's accessibility interface, row by row as the view has laid them out (a tree's expanded
// rows among them).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>

#include <string>
#include <vector>

namespace varkon::testing {

inline std::vector<std::string> ReadColumn(QAbstractItemView* view, int column) {
    std::vector<std::string> texts;
    view->doItemsLayout();
    QApplication::processEvents();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface* table = a ? a->tableInterface() : nullptr;
    if (!table) {
        ADD_FAILURE() << "the list has no table interface";
        return texts;
    }
    if (table->rowCount() == 0) ADD_FAILURE() << "the list shows no rows to a screen reader";
    for (int r = 0; r < table->rowCount(); ++r)
        if (QAccessibleInterface* cell = table->cellAt(r, column)) texts.push_back(cell->text(QAccessible::Name).toStdString());
    return texts;
}

}  // namespace varkon::testing
