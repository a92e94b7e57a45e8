#include "dicom/qt/tree_widget_sink.h"

#include <QFont>

#include "dicom/header_tree.h"

namespace varkon::dicom {

namespace {
// Windows-1252 bytes to QString: the 0x80-0x9F range differs from Latin-1.
QString fromText(const std::string& s) {
    static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    QString out;
    out.reserve(qsizetype(s.size()));
    for (unsigned char c : s) out.append(QChar(c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : char16_t(c)));
    return out;
}
TreeNodeId idOf(QTreeWidgetItem* item) { return reinterpret_cast<TreeNodeId>(item); }
}  // namespace

TreeNodeId TreeWidgetSink::AddAfter(TreeNodeId sibling, const std::string& text) {
    QTreeWidgetItem* s = Item(sibling);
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
