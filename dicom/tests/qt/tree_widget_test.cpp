// The tree dump in a real QTreeWidget (offscreen): same shape as the in-memory sink.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "dicom/header_tree.h"
#include "dicom/qt/tree_widget_sink.h"

using namespace varkon::dicom;

namespace {
// Walks the widget in preorder, a parent's line before its children's. The format is that of
// MemoryTreeSink::Lines, so both lists can be compared directly: a bold "CT" at depth 1 becomes
// two blanks, "*", "CT".
void collect(QTreeWidgetItem* item, int depth, std::vector<std::string>& out) {
    out.push_back(std::string(size_t(depth) * 2, ' ') + (item->font(0).bold() ? "*" : "") +
                  item->text(0).toStdString());
    for (int i = 0; i < item->childCount(); ++i) collect(item->child(i), depth + 1, out);
}
}  // namespace

TEST(DicomQtTree, MatchesMemorySink) {
    TdcmHdrObj o;
    o.AddTag(0x0008, 0x0060, "CT", "", "", "");
    TdcmHdrObj* seq = o.AddSequence(0x0008, 0x1115, "Sequence with undefined length", "SQ", "ReferencedSeriesSequence", "1");
    seq->AddItem()->AddTag(0x0020, 0x000E, "1.2.3", "", "", "");
    // An item left empty must still give a node, just one without children.
    seq->AddItem();
    o.AddTag(0x0010, 0x0010, "M\xFCller", "", "", "");

    QTreeWidget widget;
    FillTreeWidget(o, &widget);
    std::vector<std::string> got;
    for (int i = 0; i < widget.topLevelItemCount(); ++i) collect(widget.topLevelItem(i), 0, got);

    MemoryTreeSink mem;
    o.FillTreeView(mem, kNoNode);
    auto expected = mem.Lines();
    // The widget holds Unicode: 0xFC is U+00FC, UTF-8 C3 BC.
    for (auto& l : expected)
        if (auto p = l.find('\xFC'); p != std::string::npos) l.replace(p, 1, "\xC3\xBC");
    EXPECT_EQ(got, expected);
    // ASSERT, because the lines below dereference these nodes. The groups 0008 and 0010 give one
    // top-level node each.
    ASSERT_EQ(widget.topLevelItemCount(), 2);
    EXPECT_TRUE(widget.topLevelItem(0)->font(0).bold());
    // Elements stand in ascending order under their group, so child 0 is (0008,0060) and child 1
    // the sequence (0008,1115).
    QTreeWidgetItem* seqNode = widget.topLevelItem(0)->child(1);
    ASSERT_EQ(seqNode->childCount(), 3);  // description, Item_1, Item_2
    EXPECT_EQ(seqNode->child(1)->text(0), "Item_1");
    EXPECT_EQ(seqNode->child(2)->childCount(), 0);
}
