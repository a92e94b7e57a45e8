/*
 * Keeps a DICOM header as a tree: an object holds groups and their elements in vectors sorted by
 * number, and an element slot takes either a value or a nested sequence object, whose items are
 * objects again. Lookups by number use binary search and leave the cursor alone. Walks use
 * GroupCursor and ElementCursor, which are plain indexes: the First methods set them, the Next
 * methods move them on, and adding an element during a walk can shift what they point at.
 */
#include "dicom/header_tree.h"

#include <algorithm>
#include <charconv>

namespace varkon::dicom {

namespace {

// Converts a key text ("$" and hexadecimal digits) to its number; false when it is none.
bool keyToNumber(const std::string& key, int& number) {
    std::string_view s = key;
    int base = 10;
    // "$0010" is hexadecimal and gives 16; without the "$" the same digits are decimal and give
    // 10.
    if (!s.empty() && s.front() == '$') {
        s.remove_prefix(1);
        base = 16;
    }
    if (s.empty()) return false;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The whole text must be digits: "$10G", a sign or a number beyond 32 bits is refused, and
    // number keeps its old value.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    number = int(v);
    return true;
}

}  // namespace

TdcmHdrObj::TdcmHdrObj(const std::string& FileName) : FileName(FileName) {
    if (!FileName.empty()) LoadFromFile(FileName);
}

TdcmHdrObj::~TdcmHdrObj() = default;

// Collects the digits in buf from the lowest up, pads with zeros to four and copies them out
// backwards: 0x10 gives 0, 1, 0, 0 and so "$0010". A larger number keeps all its digits, at most
// eight, which fit buf.
std::string TdcmHdrObj::KeyText(int Number) {
    static const char hex[] = "0123456789ABCDEF";
    uint32_t v = uint32_t(Number);
    char buf[9];
    int n = 0;
    do {
        buf[n++] = hex[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n < 4) buf[n++] = '0';
    std::string out = "$";
    while (n > 0) out += buf[--n];
    return out;
}

// Finds or creates the slot, inserting at the lower_bound place so that both vectors stay sorted.
// The reference holds only until the next insertion or deletion.
TdcmHdrObj::ElementSlot& TdcmHdrObj::slotFor(int Group, int Element) {
    auto git = std::lower_bound(groups_.begin(), groups_.end(), Group,
                                [](const GroupSlot& g, int n) { return g.Number < n; });
    if (git == groups_.end() || git->Number != Group) {
        GroupSlot g;
        g.Number = Group;
        git = groups_.insert(git, std::move(g));
    }
    auto& els = git->Elements;
    auto eit = std::lower_bound(els.begin(), els.end(), Element,
                                [](const ElementSlot& e, int n) { return e.Number < n; });
    if (eit == els.end() || eit->Number != Element) {
        ElementSlot e;
        e.Number = Element;
        eit = els.insert(eit, std::move(e));
    }
    return *eit;
}

const TdcmHdrObj::ElementSlot* TdcmHdrObj::findSlot(int Group, int Element) const {
    auto git = std::lower_bound(groups_.begin(), groups_.end(), Group,
                                [](const GroupSlot& g, int n) { return g.Number < n; });
    if (git == groups_.end() || git->Number != Group) return nullptr;
    auto& els = git->Elements;
    auto eit = std::lower_bound(els.begin(), els.end(), Element,
                                [](const ElementSlot& e, int n) { return e.Number < n; });
    if (eit == els.end() || eit->Number != Element) return nullptr;
    return &*eit;
}

bool TdcmHdrObj::AddTag(int Group, int Element, const std::string& Value, const std::string& VR,
                        const std::string& Name, const std::string& VM) {
    ElementSlot& slot = slotFor(Group, Element);
    // A sequence already in this slot stays and the value is not stored; the result is still true.
    if (slot.Seq) return true;
    // An existing tag is refilled, not replaced, so pointers given out by FindElement stay valid.
    if (!slot.Tag) slot.Tag = std::make_unique<TdcmTag>();
    TdcmTag& t = *slot.Tag;
    // An empty VR asks the dictionary for all three. Name goes in as well, because an even group's
    // tag without an entry keeps it.
    if (VR.empty()) {
        std::string name = Name;
        std::string vr;
        int vm = 1;
        LookupTag(Group, Element, vr, vm, name);
        t.VR = std::move(vr);
        t.VM = std::to_string(vm);
        t.Name = std::move(name);
    } else {
        t.VR = VR;
        t.VM = VM;
        t.Name = Name;
    }
    t.Value = Value;
    t.Group = Group;
    t.Element = Element;
    return true;
}

TdcmHdrObj* TdcmHdrObj::AddSequence(int Group, int Element, const std::string& Description,
                                    const std::string& /*VR*/, const std::string& Name,
                                    const std::string& /*VM*/) {
    ElementSlot& slot = slotFor(Group, Element);
    // A slot that already holds a value refuses a sequence. An existing sequence is reused with
    // its items, and only its name and description are renewed.
    if (slot.Tag) return nullptr;
    if (!slot.Seq) {
        slot.Seq = std::make_unique<TdcmHdrObj>();
        slot.Seq->XmlDoc = XmlDoc;
        slot.Seq->Parent = this;
    }
    TdcmHdrObj* s = slot.Seq.get();
    s->SeqName = Name;
    s->SeqDescription = Description;
    s->IsSequence = true;
    return s;
}

TdcmHdrObj* TdcmHdrObj::AddItem() {
    if (!IsSequence) return nullptr;
    auto item = std::make_unique<TdcmHdrObj>();
    item->XmlDoc = XmlDoc;
    item->Parent = this;
    items_.push_back(std::move(item));
    return items_.back().get();
}

// Afterwards the cursor stands on the element that moved up, or on the last one if none did: with
// three elements and ElementCursor 2, it becomes 1. Calling a Next method straight away passes
// over the element that moved up.
bool TdcmHdrObj::DeleteCurrentElement() {
    if (GroupCursor < 0 || ElementCursor < 0) return false;
    if (size_t(GroupCursor) >= groups_.size()) return false;
    auto& els = groups_[size_t(GroupCursor)].Elements;
    if (size_t(ElementCursor) >= els.size()) return false;
    els.erase(els.begin() + ElementCursor);
    // A group without elements is not kept. els refers into the erased group, so the code below
    // goes through groups_ again. With no group left GroupCursor becomes -1.
    if (els.empty()) {
        groups_.erase(groups_.begin() + GroupCursor);
        GroupCursor = std::min(GroupCursor, int(groups_.size()) - 1);
        if (GroupCursor >= 0)
            ElementCursor = std::min(ElementCursor, int(groups_[size_t(GroupCursor)].Elements.size()) - 1);
    } else if (size_t(ElementCursor) >= els.size()) {
        ElementCursor = int(els.size()) - 1;
    }
    return true;
}

bool TdcmHdrObj::DeleteItem(int Index) {
    if (Index < 0 || size_t(Index) >= items_.size()) return false;
    // Frees the item with all below it. Pointers to it end here, and later items move up, which
    // changes their ItemKey.
    items_.erase(items_.begin() + Index);
    return true;
}

void TdcmHdrObj::Clear() {
    Reset();
    groups_.clear();
    // -1 makes FirstElementKey begin at the first group again once the object is refilled.
    if (GroupCursor >= 0) GroupCursor = -1;
    items_.clear();
}

void TdcmHdrObj::GetValue(int Group, int Element, std::string& Value) const {
    const ElementSlot* s = findSlot(Group, Element);
    // An absent element leaves Value alone, so the caller can put a default there first.
    if (!s) return;
    if (s->Tag) Value = s->Tag->Value;
    else if (s->Seq) Value = "SEQUENCE";
}

bool TdcmHdrObj::FindElement(int Group, int Element, TdcmTag*& Tag, TdcmHdrObj*& Seq) const {
    Tag = nullptr;
    Seq = nullptr;
    const ElementSlot* s = findSlot(Group, Element);
    if (!s) return false;
    Tag = s->Tag.get();
    Seq = s->Seq.get();
    // False does not mean absent: for a sequence the result is false but Seq is set.
    return Tag != nullptr;
}

bool TdcmHdrObj::FindElementByKey(const std::string& GroupKey, const std::string& ElementKey, TdcmTag*& Tag,
                                  TdcmHdrObj*& Seq) const {
    Tag = nullptr;
    Seq = nullptr;
    int g = 0, e = 0;
    if (!keyToNumber(GroupKey, g) || !keyToNumber(ElementKey, e)) return false;
    return FindElement(g, e, Tag, Seq);
}

TdcmElementRef TdcmHdrObj::GetElement(int Group, int Element) const {
    const ElementSlot* s = findSlot(Group, Element);
    if (!s) return {};
    return {s->Tag.get(), s->Seq.get()};
}

int TdcmHdrObj::TagCount() const {
    size_t n = 0;
    // A sequence counts as one; the elements in its items are not counted.
    for (const auto& g : groups_) n += g.Elements.size();
    return int(n);
}

int TdcmHdrObj::ItemCount() const { return IsSequence ? int(items_.size()) : 0; }

TdcmHdrObj* TdcmHdrObj::Item(int Index) const {
    if (Index < 0 || size_t(Index) >= items_.size()) return nullptr;
    return items_[size_t(Index)].get();
}

std::string TdcmHdrObj::ItemKey(int Index) const { return "Item_" + std::to_string(Index + 1); }

// ---- cursor

void TdcmHdrObj::FirstGroupKey(std::string& Key) {
    Key.clear();
    if (!groups_.empty()) {
        GroupCursor = 0;
        Key = KeyText(groups_[0].Number);
    }
}

bool TdcmHdrObj::NextGroupKey(std::string& Key) {
    Key.clear();
    ElementCursor = 0;
    if (GroupCursor + 1 >= 0 && size_t(GroupCursor + 1) < groups_.size()) {
        ++GroupCursor;
        Key = KeyText(groups_[size_t(GroupCursor)].Number);
    }
    return !Key.empty();
}

void TdcmHdrObj::FirstElementKey(std::string& Key) {
    Key.clear();
    if (GroupCursor == -1) {
        std::string g;
        FirstGroupKey(g);
    }
    if (GroupCursor >= 0 && size_t(GroupCursor) < groups_.size()) {
        const auto& els = groups_[size_t(GroupCursor)].Elements;
        if (!els.empty()) {
            ElementCursor = 0;
            Key = KeyText(els[0].Number);
        }
    }
}

bool TdcmHdrObj::NextElementKey(std::string& Key) {
    Key.clear();
    if (GroupCursor >= 0 && size_t(GroupCursor) < groups_.size()) {
        const auto& els = groups_[size_t(GroupCursor)].Elements;
        // Stays within the current group: after its last element the key is empty and the cursor
        // unmoved.
        if (ElementCursor + 1 >= 0 && size_t(ElementCursor + 1) < els.size()) {
            ++ElementCursor;
            Key = KeyText(els[size_t(ElementCursor)].Number);
        }
    }
    return !Key.empty();
}

bool TdcmHdrObj::FirstElementKeys(std::string& GroupKey, std::string& ElementKey) {
    FirstGroupKey(GroupKey);
    FirstElementKey(ElementKey);
    return !GroupKey.empty() && !ElementKey.empty();
}

bool TdcmHdrObj::NextGroupAndElement(std::string& GroupKey, std::string& ElementKey) {
    // From the last element of a group this fails, and the walk goes on with the first element of
    // the next group. GroupKey is filled in both cases.
    if (NextElementKey(ElementKey)) {
        GroupKey = KeyText(groups_[size_t(GroupCursor)].Number);
        return true;
    }
    if (NextGroupKey(GroupKey)) {
        FirstElementKey(ElementKey);
        return !ElementKey.empty();
    }
    ElementKey.clear();
    return false;
}

bool TdcmHdrObj::FirstTag(int& Group, int& Element) {
    std::string gk, ek;
    FirstGroupKey(gk);
    FirstElementKey(ek);
    int g = 0, e = 0;
    // Group and Element are written only when both keys convert, so a false result leaves them
    // alone.
    if (gk.empty() || ek.empty() || !keyToNumber(gk, g) || !keyToNumber(ek, e)) return false;
    Group = g;
    Element = e;
    return true;
}

bool TdcmHdrObj::NextTag(int& Group, int& Element) {
    std::string gk, ek;
    if (!NextGroupAndElement(gk, ek)) return false;
    int g = 0, e = 0;
    if (!keyToNumber(gk, g) || !keyToNumber(ek, e)) return false;
    Group = g;
    Element = e;
    return true;
}

void TdcmHdrObj::Reset() {
    int g = 0, e = 0;
    // Called only to move the cursor to the start; the numbers are dropped.
    FirstTag(g, e);
}

// ---- dictionary

void TdcmHdrObj::LookupTag(int Group, int Element, std::string& VR, int& VM, std::string& Name) {
    std::string vm;
    LookupDictionary(Group, Element, Name, VR, vm);
    int n = 0;
    // Takes the leading digits: "1-n" gives 1, "16" gives 16, and a text without a leading digit
    // gives 0.
    for (char c : vm) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
    }
    VM = n;
}

std::string TdcmHdrObj::GroupName(const std::string& GroupKey) {
    int g = 0;
    if (!keyToNumber(GroupKey, g)) return {};
    return std::string(GroupCaption(uint32_t(g)));
}

}  // namespace varkon::dicom
