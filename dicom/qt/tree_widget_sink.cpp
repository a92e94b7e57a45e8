/*
 * Shows a header tree dump in a QTreeWidget. FillTreeWidget wraps the widget in a sink and hands
 * it to FillTreeView, which builds the tree by calling back with node ids. An id is the item's own
 * address, so it holds only while that item exists.
 */
#include "dicom/qt/tree_widget_sink.h"

#include <QFont>

#include "dicom/header_tree.h"
#include "platform/text1252.h"

namespace varkon::dicom {

namespace {
QString fromText(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
TreeNodeId idOf(QTreeWidgetItem* item) { return reinterpret_cast<TreeNodeId>(item); }
}  // namespace

TreeNodeId TreeWidgetSink::AddAfter(TreeNodeId sibling, const std::string& text) {
    QTreeWidgetItem* s = Item(sibling);
    // A nested sibling only picks the level: the new node goes last under its parent.
    if (s && s->parent()) return AddChild(idOf(s->parent()), text);
    auto* item = new QTreeWidgetItem(QStringList{fromText(text)});
    tree_->addTopLevelItem(item);
    return idOf(item);
}

TreeNodeId TreeWidgetSink::AddChild(TreeNodeId parent, const std::string& text) {
    QTreeWidgetItem* p = Item(parent);
    if (!p) return AddAfter(kNoNode, text);
    auto* item = new QTreeWidgetItem(QStringList{fromText(text)});
    p->addChild(item);
    return idOf(item);
}

void TreeWidgetSink::DeleteFirstChild(TreeNodeId parent) {
    // takeChild gives up ownership, so the item and its subtree are deleted here.
    if (QTreeWidgetItem* p = Item(parent); p && p->childCount() > 0) delete p->takeChild(0);
}

void TreeWidgetSink::SetBold(TreeNodeId node) {
    if (QTreeWidgetItem* n = Item(node)) {
        QFont f = n->font(0);
        f.setBold(true);
        n->setFont(0, f);
    }
}

void FillTreeWidget(TdcmHdrObj& header, QTreeWidget* tree, QTreeWidgetItem* parent) {
    TreeWidgetSink sink(tree);
    header.FillTreeView(sink, idOf(parent));
}

}  // namespace varkon::dicom
