#pragma once
// The header object tree: the data elements of one DICOM data set as text, held as a sorted
// map from group to a sorted map from element to the element's object. A plain element is a
// TdcmTag; a sequence is a nested TdcmHdrObj whose numbered items are again TdcmHdrObj.
//
// Not thread-safe: every object has one cursor shared by all walks over it (the dumps too).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/dictionary.h"
#include "dicom/tree_sink.h"

namespace varkon::dicom {

class TdcmHdrObj;
class XmlDocument;
struct XmlSaveProblem;

// Values of some of the data set's own elements: values[i] and present[i] (a plain element of
// that tag is in the data set) for tag only[i].
struct HeaderValues {
    std::vector<std::string> values;
    std::vector<char> present;
};
// Reads a file image (in memory, or Size bytes of an open regular file) as
// TdcmHdrObj::LoadValuesFromMemory does with `only` (tags as group << 16 | element, sorted), and
// gives what GetElement would give for those tags, without building the tree: a few values of
// a header cost a pass over it, not a tree of every element. False when memory ran out or the
// file cannot be read (`error` then says why).
bool ReadHeaderValues(std::string_view Bytes, const std::vector<uint32_t>& only, HeaderValues& out);
bool ReadHeaderValues(int Fd, uint64_t Size, const std::vector<uint32_t>& only, HeaderValues& out,
                      std::string* error = nullptr);
class XmlNode;

class TdcmTag {
public:
    int Element = 0;
    int Group = 0;
    std::string Name;
    std::string VR;
    std::string VM;
    std::string Value;
};

// What GetElement gives: the plain element, or the sequence object, or neither.
struct TdcmElementRef {
    TdcmTag* Tag = nullptr;
    TdcmHdrObj* Seq = nullptr;
    explicit operator bool() const { return Tag || Seq; }
};

class TdcmHdrObj {
public:
    // Loads the file when a name is given (see LoadFromFile).
    explicit TdcmHdrObj(const std::string& FileName = {});
    ~TdcmHdrObj();
    TdcmHdrObj(const TdcmHdrObj&) = delete;
    TdcmHdrObj& operator=(const TdcmHdrObj&) = delete;

    std::string FileName;     // file last loaded; empty when LoadFromFile found no file
    int GroupCursor = -1;     // index of the current group, -1 when none
    int ElementCursor = -1;   // index of the current element in the current group, -1 when none
    void* XmlDoc = nullptr;   // not owned and never used here; handed on to nested objects
    std::string SeqName;      // sequence objects: the sequence element's name
    std::string SeqDescription;
    bool IsSequence = false;
    TdcmHdrObj* Parent = nullptr;  // sequence: its data set or item; item: its sequence

    // ---- filling
    // Adds or overwrites a plain element. With an empty VR, Name, VR and VM come from the
    // dictionary (an even group's unknown element keeps the given Name). An element that is
    // already a sequence stays as it is. Gives true.
    bool AddTag(int Group, int Element, const std::string& Value, const std::string& VR,
                const std::string& Name, const std::string& VM);
    // Finds or creates a sequence element; nullptr when the element is a plain element.
    TdcmHdrObj* AddSequence(int Group, int Element, const std::string& Description,
                            const std::string& VR, const std::string& Name, const std::string& VM);
    // Appends an item "Item_<n>" to a sequence object; nullptr on an object that is no sequence.
    TdcmHdrObj* AddItem();
    void SetParent(TdcmHdrObj* p) { Parent = p; }

    // ---- removal
    bool DeleteCurrentElement();
    bool DeleteItem(int Index);
    void Clear();

    // ---- lookup (this object's own elements only)
    void GetValue(int Group, int Element, std::string& Value) const;
    bool FindElement(int Group, int Element, TdcmTag*& Tag, TdcmHdrObj*& Seq) const;
    bool FindElementByKey(const std::string& GroupKey, const std::string& ElementKey, TdcmTag*& Tag,
                          TdcmHdrObj*& Seq) const;
    TdcmElementRef GetElement(int Group, int Element) const;
    int TagCount() const;
    int ItemCount() const;
    TdcmHdrObj* Item(int Index) const;       // nullptr when out of range
    std::string ItemKey(int Index) const;    // "Item_<Index+1>"
    static std::string KeyText(int Number);  // "$" and at least four upper-case hex digits

    // ---- cursor walks
    void FirstGroupKey(std::string& Key);
    bool NextGroupKey(std::string& Key);
    void FirstElementKey(std::string& Key);
    bool NextElementKey(std::string& Key);
    bool FirstElementKeys(std::string& GroupKey, std::string& ElementKey);
    bool NextGroupAndElement(std::string& GroupKey, std::string& ElementKey);
    bool FirstTag(int& Group, int& Element);
    bool NextTag(int& Group, int& Element);
    void Reset();

    // ---- dictionary (no object state)
    // VM is the lower bound of the dictionary's multiplicity.
    static void LookupTag(int Group, int Element, std::string& VR, int& VM, std::string& Name);
    // Caption of a group key such as "$0008"; empty for a key that is not a hexadecimal number.
    static std::string GroupName(const std::string& GroupKey);

    // ---- file parser
    // Clears the object and parses the file (or the name without its extension when only that
    // exists). A missing file leaves the object as it is and FileName empty; a file that is
    // not DICOM, or is cut short, gives an empty or partial tree. Gives false, with a message
    // in `Error`, only when an existing file cannot be opened or read.
    bool LoadFromFile(const std::string& FileName, std::string* Error = nullptr);
    // Clears the object and parses a file image held in memory (same rules as a file).
    void LoadFromMemory(std::string_view Bytes);
    // The same, leaving out what only a display of the header needs: the elements get no Name
    // and no VM (VR and Value as LoadFromMemory gives them). With `Only` (tags as
    // group << 16 | element, sorted), only those of the data set's own elements get their
    // values; every other element is in the tree as LoadFromMemory puts it, with an empty value.
    void LoadValuesFromMemory(std::string_view Bytes, const std::vector<uint32_t>* Only = nullptr);
    // Clears the object and parses Size bytes of an open regular file (FileName is left as it
    // is); Names false and Only as LoadValuesFromMemory. False, with a message in `Error`, when
    // it cannot be read.
    bool LoadFromDescriptor(int Fd, uint64_t Size, std::string* Error = nullptr, bool Names = true,
                            const std::vector<uint32_t>* Only = nullptr);

    // ---- dumps
    void DumpToStrings(std::vector<std::string>& Lines, const std::string& Prefix);
    void FillTreeView(TdcmTreeSink& Tree, TreeNodeId ParentNode);
    static void SetNodeBold(TdcmTreeSink& Tree, TreeNodeId Node);
    // Writes the XML header dump (ISO-8859-1); false with a message when the file fails.
    bool SaveToXML(const std::string& FileName, XmlSaveProblem* Problem = nullptr);
    void WriteXmlNode(XmlDocument& D, XmlNode* X);

private:
    struct ElementSlot {
        int Number = 0;
        std::unique_ptr<TdcmTag> Tag;
        std::unique_ptr<TdcmHdrObj> Seq;
    };
    struct GroupSlot {
        int Number = 0;
        std::vector<ElementSlot> Elements;
    };

    ElementSlot& slotFor(int Group, int Element);
    const ElementSlot* findSlot(int Group, int Element) const;
    void parseSource(class ByteSource& src);
    template <class Nodes>
    friend class HeaderParser;

    std::vector<GroupSlot> groups_;
    std::vector<std::unique_ptr<TdcmHdrObj>> items_;
};

// Keeps space, ! + - / digits ? A-Z \ a-z and the ISO-8859-1 letters Ä Ö Ü ß ä ö ü;
// every other byte becomes ".".
std::string PrintableText(std::string_view T);

}  // namespace varkon::dicom
