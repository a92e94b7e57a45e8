#pragma once
// Fills a QTreeWidget from the header tree dump. Texts are 8-bit (Windows-1252) bytes and
// become QString only here, at the widget.
#include <QTreeWidget>

#include "dicom/tree_sink.h"

namespace varkon::dicom {

class TreeWidgetSink : public TdcmTreeSink {
public:
    explicit TreeWidgetSink(QTreeWidget* tree) : tree_(tree) {}

    TreeNodeId AddAfter(TreeNodeId sibling, const std::string& text) override;
    TreeNodeId AddChild(TreeNodeId parent, const std::string& text) override;
    void DeleteFirstChild(TreeNodeId parent) override;
    void SetBold(TreeNodeId node) override;

    static QTreeWidgetItem* Item(TreeNodeId id) { return reinterpret_cast<QTreeWidgetItem*>(id); }

private:
    QTreeWidget* tree_;
};

// Adds the nodes of `header`: its group nodes go last on the level of `parent` (the top level
// when null), the way FillTreeView adds after a node.
class TdcmHdrObj;
void FillTreeWidget(TdcmHdrObj& header, QTreeWidget* tree, QTreeWidgetItem* parent = nullptr);

}  // namespace varkon::dicom
