/*
 * Pins down the behaviour of TdcmHdrObj as a sorted tree of groups and elements, with sequences
 * whose items are again such objects. The tests build small trees in memory and read them back
 * through lookups and through the cursor that FirstTag sets, NextTag moves on and
 * DeleteCurrentElement deletes at. They also fix what happens to output arguments when nothing is
 * found, since callers may preset them, and how numeric tags turn into text keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/header_tree.h"

using namespace varkon::dicom;

namespace {
// Lists the tags in cursor order. FirstTag already delivers the first pair, so the loop stores
// before it calls NextTag; an empty tree returns early with an empty list. The walk moves the
// object's own cursor to the end.
std::vector<std::pair<int, int>> walk(TdcmHdrObj& o) {
    std::vector<std::pair<int, int>> out;
    int g = -1, e = -1;
    if (!o.FirstTag(g, e)) return out;
    do out.emplace_back(g, e);
    while (o.NextTag(g, e));
    return out;
}
}  // namespace

TEST(DicomTree, OrderAndOverwrite) {
    TdcmHdrObj o;
    EXPECT_EQ(o.TagCount(), 0);
    // Values no lookup would give, so that the check on g shows a failed FirstTag did not write to
    // it.
    int g = 7, e = 7;
    EXPECT_FALSE(o.FirstTag(g, e));
    EXPECT_EQ(g, 7);

    EXPECT_TRUE(o.AddTag(0x0008, 0x0020, "20240101", "", "", ""));
    EXPECT_TRUE(o.AddTag(0x0008, 0x0008, "ORIGINAL", "", "", ""));
    EXPECT_TRUE(o.AddTag(0x0002, 0x0010, "1.2.840.10008.1.2", "", "", ""));
    EXPECT_TRUE(o.AddTag(0x0010, 0x0010, "A", "", "", ""));
    // A second write to the same element replaces the value: five calls leave four tags, and the
    // value read below is "B".
    EXPECT_TRUE(o.AddTag(0x0010, 0x0010, "B", "", "", ""));
    EXPECT_EQ(o.TagCount(), 4);
    // Sorted by group, then element, whatever the order of the calls: (0008,0020) went in before
    // (0008,0008), and group 0002 came after both.
    const std::vector<std::pair<int, int>> expected = {{2, 0x10}, {8, 8}, {8, 0x20}, {0x10, 0x10}};
    EXPECT_EQ(walk(o), expected);
    // After the end NextTag leaves its outputs alone.
    g = 1;
    e = 2;
    EXPECT_FALSE(o.NextTag(g, e));
    EXPECT_EQ(g, 1);
    EXPECT_EQ(e, 2);

    std::string v = "unchanged";
    o.GetValue(0x0010, 0x0010, v);
    EXPECT_EQ(v, "B");
    auto ref = o.GetElement(0x0010, 0x0010);
    ASSERT_TRUE(ref.Tag);
    EXPECT_EQ(ref.Tag->Name, "PatientsName");
    EXPECT_EQ(ref.Tag->VR, "PN");
    EXPECT_EQ(ref.Tag->VM, "1");
    EXPECT_EQ(ref.Tag->Group, 0x10);
    EXPECT_EQ(ref.Tag->Element, 0x10);

    // For an element that does not exist GetValue leaves its output alone, so a caller can put a
    // default there first.
    v = "unchanged";
    o.GetValue(0x0010, 0x0020, v);
    EXPECT_EQ(v, "unchanged");
    EXPECT_FALSE(o.GetElement(0x0010, 0x0020));
}

TEST(DicomTree, DictionaryFillAndExplicitValues) {
    TdcmHdrObj o;
    o.AddTag(0x0011, 0x0010, "X", "", "", "");
    o.AddTag(0x0008, 0x0019, "Y", "", "Mine", "");
    o.AddTag(0x0018, 0x1620, "1\\2", "", "", "");
    o.AddTag(0x0029, 0x1010, "Z", "OB", "Caller", "3");
    auto t = o.GetElement(0x0011, 0x0010).Tag;
    ASSERT_TRUE(t);
    // Group 0011 is odd and thus private; such a tag gets the generic name, VR UN and VM 1.
    EXPECT_EQ(t->Name, "PrivateAttribute");
    EXPECT_EQ(t->VR, "UN");
    EXPECT_EQ(t->VM, "1");
    t = o.GetElement(0x0008, 0x0019).Tag;
    // The caller's name is kept, while the VR falls back to UN.
    EXPECT_EQ(t->Name, "Mine");
    EXPECT_EQ(t->VR, "UN");
    // The C++ literal holds a single backslash, DICOM's separator, so the element has the two
    // values 1 and 2.
    EXPECT_EQ(o.GetElement(0x0018, 0x1620).Tag->VM, "2");
    t = o.GetElement(0x0029, 0x1010).Tag;
    EXPECT_EQ(t->Name, "Caller");
    EXPECT_EQ(t->VR, "OB");
    EXPECT_EQ(t->VM, "3");
}

TEST(DicomTree, SequencesAndItems) {
    TdcmHdrObj o;
    // Items can be added to a sequence, not to a plain header object.
    EXPECT_EQ(o.AddItem(), nullptr);
    TdcmHdrObj* seq = o.AddSequence(0x0008, 0x1115, "Sequence with undefined length", "SQ", "ReferencedSeriesSequence", "1");
    ASSERT_NE(seq, nullptr);
    EXPECT_TRUE(seq->IsSequence);
    EXPECT_EQ(seq->Parent, &o);
    EXPECT_EQ(seq->SeqName, "ReferencedSeriesSequence");
    // The same element again gives the same object; a plain tag write does not replace it.
    EXPECT_EQ(o.AddSequence(0x0008, 0x1115, "x", "SQ", "ReferencedSeriesSequence", "1"), seq);
    // AddTag reports success here although the sequence stays in place, so its result does not
    // tell whether the value was stored.
    EXPECT_TRUE(o.AddTag(0x0008, 0x1115, "plain", "", "", ""));
    EXPECT_EQ(o.GetElement(0x0008, 0x1115).Seq, seq);
    std::string v;
    o.GetValue(0x0008, 0x1115, v);
    EXPECT_EQ(v, "SEQUENCE");
    // A non-null junk pointer, never dereferenced: the null check below can pass only if
    // FindElement itself resets the output.
    TdcmTag* tag = reinterpret_cast<TdcmTag*>(1);
    TdcmHdrObj* s = nullptr;
    EXPECT_FALSE(o.FindElement(0x0008, 0x1115, tag, s));
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(s, seq);
    // Passes unless the call gives both true and a tag; a sequence comes back through s alone.
    EXPECT_FALSE(o.FindElementByKey("$0008", "$1115", tag, s) && tag);
    EXPECT_EQ(s, seq);

    // A sequence where a plain element stands gives nothing and leaves the element.
    o.AddTag(0x0008, 0x0060, "CT", "", "", "");
    EXPECT_EQ(o.AddSequence(0x0008, 0x0060, "d", "SQ", "n", "1"), nullptr);
    EXPECT_TRUE(o.FindElementByKey("$0008", "$0060", tag, s));
    EXPECT_EQ(tag->Value, "CT");

    TdcmHdrObj* i1 = seq->AddItem();
    TdcmHdrObj* i2 = seq->AddItem();
    TdcmHdrObj* i3 = seq->AddItem();
    ASSERT_TRUE(i1 && i2 && i3);
    EXPECT_EQ(seq->ItemCount(), 3);
    // Indexes count from 0 but key texts from 1, so index 2 is "Item_3".
    EXPECT_EQ(seq->ItemKey(0), "Item_1");
    EXPECT_EQ(seq->ItemKey(2), "Item_3");
    EXPECT_EQ(i2->Parent, seq);
    EXPECT_FALSE(i1->IsSequence);
    EXPECT_EQ(o.ItemCount(), 0);
    i1->AddTag(0x0020, 0x000E, "1.2.3", "", "", "");
    TdcmHdrObj* inner = i1->AddSequence(0x0008, 0x1140, "d", "SQ", "ReferencedImageSequence", "1");
    inner->AddItem()->AddTag(0x0008, 0x1155, "1.2.3.4", "", "", "");
    EXPECT_EQ(o.TagCount(), 2);  // nested content is not counted

    // Index 1 is i2. The later item moves up, so i3 is now at index 1 and index 2 is past the end.
    EXPECT_TRUE(seq->DeleteItem(1));
    EXPECT_FALSE(seq->DeleteItem(2));
    EXPECT_EQ(seq->Item(1), i3);

    o.Clear();
    EXPECT_EQ(o.TagCount(), 0);
    int g, e;
    EXPECT_FALSE(o.FirstTag(g, e));
}

TEST(DicomTree, DeleteCurrentElementKeepsCursorInRange) {
    TdcmHdrObj o;
    EXPECT_FALSE(o.DeleteCurrentElement());
    o.AddTag(0x0008, 0x0010, "a", "", "", "");
    o.AddTag(0x0008, 0x0020, "b", "", "", "");
    o.AddTag(0x0010, 0x0010, "c", "", "", "");
    int g, e;
    ASSERT_TRUE(o.FirstTag(g, e));
    ASSERT_TRUE(o.NextTag(g, e));  // (0008,0020), the last of its group
    EXPECT_TRUE(o.DeleteCurrentElement());
    // Group index 0, element index 0 is (0008,0010), the element before the deleted one. Stepping
    // back lets the next NextTag reach (0010,0010) without skipping it.
    EXPECT_EQ(o.GroupCursor, 0);
    EXPECT_EQ(o.ElementCursor, 0);
    ASSERT_TRUE(o.NextTag(g, e));
    EXPECT_EQ(g, 0x10);
    EXPECT_TRUE(o.DeleteCurrentElement());  // last element of the last group
    // Group 0010 lost its sole element and is gone, so the cursor falls back to the group before
    // it.
    EXPECT_EQ(o.GroupCursor, 0);
    EXPECT_EQ(o.TagCount(), 1);
    EXPECT_TRUE(o.DeleteCurrentElement());
    // An index of -1 means there is no current element, which is why the next delete gives false.
    EXPECT_EQ(o.GroupCursor, -1);
    EXPECT_FALSE(o.DeleteCurrentElement());
}

TEST(DicomTree, KeyTexts) {
    EXPECT_EQ(TdcmHdrObj::KeyText(0x7FE0), "$7FE0");
    EXPECT_EQ(TdcmHdrObj::KeyText(8), "$0008");
    EXPECT_EQ(TdcmHdrObj::KeyText(0xE000), "$E000");
    // Four digits are a minimum, filled with zeros, not a limit: a longer number keeps all its
    // digits.
    EXPECT_EQ(TdcmHdrObj::KeyText(0x12345), "$12345");
    TdcmHdrObj o;
    o.AddTag(0x7FE0, 0x0010, "p", "", "", "");
    std::string gk, ek;
    ASSERT_TRUE(o.FirstElementKeys(gk, ek));
    EXPECT_EQ(gk, "$7FE0");
    EXPECT_EQ(ek, "$0010");
    EXPECT_FALSE(o.NextGroupAndElement(gk, ek));
}
