// Text, tree and XML renderings of a header object tree. All three walk with each object's
// own cursor and leave it moved.
#include "dicom/header_tree.h"
#include "dicom/xml_writer.h"
#include "platform/dicom_text.h"

namespace varkon::dicom {

// Works byte by byte and keeps the length. A dot is not in the kept list but is replaced by
// itself, so "A^B 1.5" becomes "A.B 1.5".
std::string PrintableText(std::string_view T) {
    std::string out(T);
    for (char& ch : out) {
        // Bytes above 0x7F are negative where char is signed; the cast gives IsLetter1252 their
        // code.
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep = c == ' ' || c == '!' || c == '+' || c == '-' || c == '/' || (c >= '0' && c <= '9') ||
                          c == '?' || c == '\\' || platform::IsLetter1252(c);
        if (!keep) ch = '.';
    }
    return out;
}

void TdcmHdrObj::DumpToStrings(std::vector<std::string>& Lines, const std::string& Prefix) {
    if (IsSequence) {
        for (size_t i = 0; i < items_.size(); ++i) {
            Lines.push_back(">>[ITEM " + std::to_string(i + 1) + "] =");
            // Items get the prefix ">>" whatever Prefix was passed in, and sequences inside them
            // start again with an empty one, so deeper nesting gets no deeper indent.
            items_[i]->DumpToStrings(Lines, ">>");
        }
        return;
    }
    std::string gk, ek;
    if (!FirstElementKeys(gk, ek)) return;
    do {
        const auto& g = groups_[size_t(GroupCursor)];
        const auto& slot = g.Elements[size_t(ElementCursor)];
        std::string line = Prefix;
        // Both appends skip the "$" of the key: "$0010" and "$0020" give "0010,0020".
        line.append(gk, 1).append(",").append(ek, 1);
        if (slot.Tag) {
            line.append(" [").append(slot.Tag->Name).append("] = ").append(slot.Tag->Value);
            Lines.push_back(std::move(line));
        } else if (slot.Seq) {
            line.append(" [").append(slot.Seq->SeqName).append("] =").append(slot.Seq->SeqDescription);
            Lines.push_back(std::move(line));
            // The nested object moves its own cursor, so this walk goes on from its place
            // afterwards.
            slot.Seq->DumpToStrings(Lines, std::string());
        }
    } while (NextGroupAndElement(gk, ek));
}

void TdcmHdrObj::SetNodeBold(TdcmTreeSink& Tree, TreeNodeId Node) {
    if (Node != kNoNode) Tree.SetBold(Node);
}

void TdcmHdrObj::FillTreeView(TdcmTreeSink& Tree, TreeNodeId ParentNode) {
    if (IsSequence) {
        for (size_t i = 0; i < items_.size(); ++i) {
            TreeNodeId itemNode = Tree.AddAfter(ParentNode, ItemKey(int(i)));
            // The item's groups need a node to be added after, which this empty one provides. It
            // is the first child of the new item node and is deleted once the groups are in.
            TreeNodeId placeholder = Tree.AddChild(itemNode, std::string());
            items_[i]->FillTreeView(Tree, placeholder);
            Tree.DeleteFirstChild(itemNode);
        }
        return;
    }
    std::string gk;
    FirstGroupKey(gk);
    while (!gk.empty()) {
        TreeNodeId groupNode = Tree.AddAfter(ParentNode, gk + " [" + GroupName(gk) + "]");
        SetNodeBold(Tree, groupNode);
        std::string ek;
        FirstElementKey(ek);
        while (!ek.empty()) {
            const auto& slot = groups_[size_t(GroupCursor)].Elements[size_t(ElementCursor)];
            if (slot.Tag) {
                const TdcmTag& t = *slot.Tag;
                TreeNodeId n = Tree.AddChild(groupNode, ek + " : [" + t.Name + "] VM=" + t.VM + " VR=" + t.VR);
                // The value is shown as it is, without PrintableText, unlike in the XML.
                Tree.AddChild(n, t.Value);
            } else if (slot.Seq) {
                TreeNodeId n = Tree.AddChild(groupNode, ek + " : [" + slot.Seq->SeqName + "]");
                TreeNodeId d = Tree.AddChild(n, slot.Seq->SeqDescription);
                slot.Seq->FillTreeView(Tree, d);
            }
            if (!NextElementKey(ek)) break;
        }
        if (!NextGroupKey(gk)) break;
    }
}

void TdcmHdrObj::WriteXmlNode(XmlDocument& D, XmlNode* X) {
    if (IsSequence) {
        // A sequence needs the node of its element: called without one, it writes nothing.
        if (!X) return;
        for (size_t i = 0; i < items_.size(); ++i) {
            XmlNode* itemNode = X->AddChild(ItemKey(int(i)));
            items_[i]->WriteXmlNode(D, itemNode);
        }
        return;
    }
    // No node means the top of the tree. The root is made before the elements are counted, so an
    // object without elements still gives a document with a bare root.
    if (!X) {
        D.Version = "1.0";
        D.Encoding = "ISO-8859-1";
        X = D.CreateRoot("file-format");
    }
    if (TagCount() == 0) return;
    std::string gk;
    FirstGroupKey(gk);
    while (!gk.empty()) {
        // The "$" is cut off because XML names may not contain it: "$0008" becomes "Group_0008".
        XmlNode* groupNode = X->AddChild("Group_" + gk.substr(1));
        groupNode->SetAttribute("name", GroupName(gk));
        std::string ek;
        FirstElementKey(ek);
        while (!ek.empty()) {
            const auto& slot = groups_[size_t(GroupCursor)].Elements[size_t(ElementCursor)];
            XmlNode* n = groupNode->AddChild("Element_" + ek.substr(1));
            // Tested before Tag and Seq, so that pixel data at any depth stays out of the
            // document. Comparing texts relies on KeyText giving upper case and at least four
            // digits.
            if (gk == "$7FE0" && ek == "$0010") {
                n->SetAttribute("name", "PixelData");
                n->SetAttribute("VR", "OB/OW");
                n->SetAttribute("VM", "1");
                n->SetText("not included in XML output");
            } else if (slot.Tag) {
                n->SetAttribute("name", slot.Tag->Name);
                n->SetAttribute("VR", slot.Tag->VR);
                n->SetAttribute("VM", slot.Tag->VM);
                n->SetText(PrintableText(slot.Tag->Value));
            } else if (slot.Seq) {
                n->SetAttribute("name", slot.Seq->SeqName);
                n->SetAttribute("VR", "SQ");
                n->SetAttribute("VM", "1");
                slot.Seq->WriteXmlNode(D, n);
            }
            if (!NextElementKey(ek)) break;
        }
        if (!NextGroupKey(gk)) break;
    }
}

bool TdcmHdrObj::SaveToXML(const std::string& FileName, XmlSaveProblem* Problem) {
    XmlDocument doc;
    WriteXmlNode(doc, nullptr);
    return doc.SaveToFile(FileName, Problem);
}

}  // namespace varkon::dicom
