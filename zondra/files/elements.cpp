/*
 * Turns DICOM elements between three forms: DataElement records held in a TList, the byte layout
 * of a file, and the byte layout of a BufData stream. Writers first compute sizes with the same
 * rules that later lay out the headers, so the two must change together. ReadTag decodes one
 * element without memory of the ones before it, while ReadTagHeader keeps its place in a
 * ReaderState that changes as the meta group and UN content begin and end. Sequence values stay as
 * raw bytes until they are decoded one level, re-encoded recursively or flattened into one list.
 */
#include "zondra/files/elements.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "zondra/files/netlog.h"

namespace varkon::zondra {

namespace {

// Nested sequences deeper than this are refused instead of recursing further: a hostile value
// of a few kilobytes could otherwise nest deep enough to exhaust the stack.
constexpr int kMaxNesting = 200;

// Works by shifts, so the result does not depend on the machine's own byte order.
void putU16(uint8_t* p, uint16_t v, bool be) {
    if (be) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}

void putU32(uint8_t* p, uint32_t v, bool be) {
    // For v = 0x01020304 the big endian shifts are 24, 16, 8, 0 and give 01 02 03 04; the little
    // endian shifts 0, 8, 16, 24 give 04 03 02 01.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (be ? 24 - 8 * i : 8 * i));
}

// Allocates length bytes and copies them from value (value may be nullptr: zeros).
uint8_t* copyValue(const void* value, uint32_t length) {
    // nullptr therefore means either "no bytes to hold" or "out of memory"; callers tell the two
    // apart by looking at the length again.
    if (length == 0 || length == kUndefinedLength) return nullptr;
    uint8_t* v = static_cast<uint8_t*>(std::malloc(length));
    if (!v) return nullptr;
    if (value)
        std::memcpy(v, value, length);
    else
        std::memset(v, 0, length);
    return v;
}

}  // namespace

// Reads exactly two characters, so vr needs no terminating zero and may point straight at an
// element's VR field or at file bytes.
bool IsLongLengthVR(const char* vr) {
    if (!vr) return false;
    // OB, OW, SQ, UN and UT, and the VRs added to the standard later with the same 32-bit
    // length form (OD, OF, OL, OV, SV, UC, UR, UV): reading those with a 16-bit length would
    // take the reserved bytes for the length and lose the rest of the data set.
    char a = vr[0], b = vr[1];
    switch (a) {
        case 'O': return b == 'B' || b == 'W' || b == 'D' || b == 'F' || b == 'L' || b == 'V';
        case 'S': return b == 'Q' || b == 'V';
        case 'U': return b == 'N' || b == 'T' || b == 'C' || b == 'R' || b == 'V';
        default: return false;
    }
}

// Takes its own copy of the value, so the caller keeps its buffer. A length with a null value
// gives that many zero bytes; an undefined length is stored as such with a null Value. calloc
// leaves the VR as two zeros when none is given.
DataElement* NewTag(uint16_t group, uint16_t element, uint32_t length, const void* value,
                    const char* vr) {
    auto* e = static_cast<DataElement*>(std::calloc(1, sizeof(DataElement)));
    if (!e) return nullptr;
    e->Group = group;
    e->Element = element;
    e->Length = length;
    if (vr) {
        e->VR[0] = vr[0];
        e->VR[1] = vr[1];
    }
    if (length != 0 && length != kUndefinedLength) {
        e->Value = copyValue(value, length);
        // Without this the element would claim a length it has no bytes for. The caller gets a
        // complete element or nullptr.
        if (!e->Value) {
            std::free(e);
            return nullptr;
        }
    }
    return e;
}

// Both blocks come from malloc or calloc, here and in the decoders below, so they must go back
// through free and not delete.
void FreeTag(DataElement* e) {
    if (!e) return;
    std::free(e->Value);
    std::free(e);
}

// Fills an element the caller already has. The old Value pointer is overwritten without being
// freed, so the element must not be the only holder of a value when it comes in.
void FillTag(DataElement* e, uint16_t group, uint16_t element, uint32_t length,
             const void* value, const char* vr) {
    if (!e) return;
    e->Group = group;
    e->Element = element;
    e->Length = length;
    e->VR[0] = vr ? vr[0] : 0;
    e->VR[1] = vr ? vr[1] : 0;
    e->Value = copyValue(value, length);
    // When the copy could not be allocated the element becomes an empty one, so that its length
    // does not promise bytes behind a null pointer.
    if (!e->Value && length != 0 && length != kUndefinedLength) e->Length = 0;
}

// Appends deep copies and leaves what dest already holds. An element that cannot be allocated or
// added is left out and the loop goes on. Copying a list onto itself does nothing.
void CopyTags(TList* dest, const TList* source) {
    if (!dest || !source || dest == source) return;
    int n = TList_Count(source);
    for (int i = 0; i < n; ++i) {
        auto* s = static_cast<const DataElement*>(TList_Get(source, i));
        if (!s) continue;
        DataElement* c = NewTag(s->Group, s->Element, s->Length, s->Value, s->VR);
        // A copy the list did not accept has no other owner, so it is freed here.
        if (c && TList_Add(dest, c) < 0) FreeTag(c);
    }
}

// The returned pointer refers to the element now in the list, for further changes; it is not a
// second copy to free.
DataElement* AddTag(TList* list, uint16_t group, uint16_t element, uint32_t length,
                    const void* value, const char* vr) {
    if (!list) return nullptr;
    DataElement* e = NewTag(group, element, length, value, vr);
    if (!e) return nullptr;
    if (TList_Add(list, e) < 0) {
        FreeTag(e);
        return nullptr;
    }
    return e;
}

DataElement* AddTextTag(TList* list, uint16_t group, uint16_t element, const char* vr,
                        const std::string& text) {
    std::string v = text;
    // DICOM values have even length. UIDs are padded with a zero byte and other text with a space:
    // "1.2.3" as UI becomes 6 bytes ending in zero, "ABC" as CS becomes "ABC ".
    if (v.size() % 2) v.push_back(vr && vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    return AddTag(list, group, element, uint32_t(v.size()), v.data(), vr);
}

// The number is held little endian, the order TagUInt16 expects when it reads a value back.
DataElement* AddUInt16Tag(TList* list, uint16_t group, uint16_t element, const char* vr,
                          uint16_t v) {
    uint8_t b[2];
    putU16(b, v, false);
    return AddTag(list, group, element, 2, b, vr);
}

DataElement* AddUInt32Tag(TList* list, uint16_t group, uint16_t element, const char* vr,
                          uint32_t v) {
    uint8_t b[4];
    putU32(b, v, false);
    return AddTag(list, group, element, 4, b, vr);
}

// Searches from the front and returns the first match, so a later duplicate of the same tag is not
// seen. The element still belongs to the list.
DataElement* FindTag(const TList* list, uint16_t group, uint16_t element) {
    int n = TList_Count(list);
    for (int i = 0; i < n; ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(list, i));
        if (e && e->Group == group && e->Element == element) return e;
    }
    return nullptr;
}

// A missing, empty or too short element gives 0, which the caller cannot tell from a stored 0.
// Only the first number of a longer value is read.
uint16_t TagUInt16(const TList* list, uint16_t group, uint16_t element) {
    const DataElement* e = FindTag(list, group, element);
    if (!e || !HasValue(e) || e->Length < 2 || !e->Value) return 0;
    return uint16_t(e->Value[0] | e->Value[1] << 8);
}

std::string ValueText(const DataElement* e) {
    if (!HasValue(e) || !e->Value) return {};
    const char* p = reinterpret_cast<const char*>(e->Value);
    // Stored values carry no terminator of their own, so the search for a zero is bounded by the
    // length. Text ends at the first zero byte, which also drops the padding of a UID.
    size_t n = strnlen(p, e->Length);
    return std::string(p, n);
}

// Gives the value as display text, with blanks and control characters trimmed at both ends. In
// (0010,0010) commas are turned into carets, so "A,B" comes back as "A^B".
std::string TagText(const TList* list, uint16_t group, uint16_t element) {
    const DataElement* e = FindTag(list, group, element);
    if (!e || !HasValue(e)) return {};
    // These two elements hold a binary 16-bit number, not text: the bytes 00 02 must come out as
    // "512".
    if (group == 0x0028 && (element == 0x0010 || element == 0x0011))
        return std::to_string(TagUInt16(list, group, element));
    std::string s = ValueText(e);
    // The casts to uint8_t below matter where char is signed: characters above 127 would otherwise
    // compare as negative and be trimmed away as if they were blanks.
    size_t b = 0, end = s.size();
    while (b < end && uint8_t(s[b]) <= 32) ++b;
    while (end > b && uint8_t(s[end - 1]) <= 32) --end;
    s = s.substr(b, end - b);
    if (group == 0x0010 && element == 0x0010)
        for (char& c : s)
            if (c == ',') c = '^';
    return s;
}

// ---- dictionary ---------------------------------------------------------------------------

namespace {

// Maps each tag to its dictionary row. It stores pointers into the row table, not copies, so that
// table must stay in place as long as the index is used.
struct DictIndex {
    std::unordered_map<uint32_t, const DictEntry*> byTag;
    DictIndex() {
        const DictEntry* rows = DictionaryRows();
        size_t n = DictionaryRowCount();
        byTag.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            // Group in the high half, element in the low half: (0010,0020) becomes 0x00100020.
            // FindDictEntry must build its key the same way.
            uint32_t key = uint32_t(rows[i].Group) << 16 | rows[i].Element;
            byTag.emplace(key, &rows[i]);  // emplace keeps the first row of a tag
        }
    }
};

}  // namespace

const DictEntry* FindDictEntry(uint16_t group, uint16_t element) {
    // Built on the first call and kept; the language guarantees that simultaneous first calls
    // build it only once.
    static const DictIndex index;
    auto it = index.byTag.find(uint32_t(group) << 16 | element);
    return it == index.byTag.end() ? nullptr : it->second;
}

// Replaces whatever VR the element had, and a tag the dictionary does not know becomes UN.
// LookupTagName differs here: it leaves the VR alone for an unknown tag.
void LookupVR(DataElement* e) {
    if (!e) return;
    const DictEntry* d = FindDictEntry(e->Group, e->Element);
    e->VR[0] = d ? d->VR[0] : 'U';
    e->VR[1] = d ? d->VR[1] : 'N';
}

// Besides returning the name it sets the element's VR from the dictionary, which the dump code
// relies on.
std::string LookupTagName(DataElement* e) {
    if (!e) return {};
    const DictEntry* d = FindDictEntry(e->Group, e->Element);
    if (!d) return "*** Unidentified ***";
    e->VR[0] = d->VR[0];
    e->VR[1] = d->VR[1];
    return d->Name;
}

// ---- file encoding ------------------------------------------------------------------------

// A value too long for a 16-bit length field can only be encoded with a long VR: it goes out as
// UN rather than with its length cut to 16 bits.
const char* WrittenVR(const DataElement* e) {
    // Cut to 16 bits, a length of 70000 would be written as 4464 and the reader would take the
    // rest of the value for new elements. An undefined length is a marker, not a size, so it does
    // not cause the switch to UN.
    if (!IsLongLengthVR(e->VR) && e->Length != kUndefinedLength && e->Length > 0xFFFF) return "UN";
    return e->VR;
}

namespace {

// Group 0002 gets a VR even when the data set is implicit, and the item and delimiter tags of
// group FFFE do not get one even when it is explicit.
bool fileHeaderHasVR(const DataElement* e, bool explicitVR) {
    return (explicitVR && e->Group != 0xFFFE) || e->Group == 0x0002;
}

// The long form is 4 bytes of tag, 2 of VR, 2 reserved and 4 of length; the other forms come to 8.
// A 2-byte US takes 10 bytes either way, a 2-byte OB takes 14 in explicit VR and 10 in implicit.
// It has to agree with EncodeFileTagHeader, since serialize advances by this size.
uint64_t elementFileSize(const DataElement* e, bool explicitVR) {
    uint64_t n = (fileHeaderHasVR(e, explicitVR) && IsLongLengthVR(WrittenVR(e))) ? 12 : 8;
    if (e->Length != kUndefinedLength) n += e->Length;
    return n;
}

}  // namespace

// The sum is kept in 64 bits because several large values together can pass what 32 bits hold.
// Null slots count nothing, just as serialize skips them.
uint64_t TagListSize(const TList* list, bool explicitVR) {
    uint64_t total = 0;
    int n = TList_Count(list);
    for (int i = 0; i < n; ++i) {
        auto* e = static_cast<const DataElement*>(TList_Get(list, i));
        if (e) total += elementFileSize(e, explicitVR);
    }
    return total;
}

// Writes 8 or 12 bytes and returns how many, so out must have room for 12. Group 0002 stays little
// endian even in a big endian file.
size_t EncodeFileTagHeader(const DataElement* e, bool explicitVR, bool bigEndian, uint8_t* out) {
    bool be = bigEndian && e->Group != 0x0002;
    uint8_t* p = out;
    putU16(p, e->Group, be);
    putU16(p + 2, e->Element, be);
    p += 4;
    if (fileHeaderHasVR(e, explicitVR)) {
        const char* vr = WrittenVR(e);
        p[0] = uint8_t(vr[0]);
        p[1] = uint8_t(vr[1]);
        p += 2;
        if (IsLongLengthVR(vr)) {
            p[0] = p[1] = 0;
            putU32(p + 2, e->Length, be);
            p += 6;
        } else {
            // The cast loses nothing from a defined length, because WrittenVR has already moved
            // any length above 0xFFFF to UN and so to the long form.
            putU16(p, uint16_t(e->Length), be);
            p += 2;
        }
    } else {
        putU32(p, e->Length, be);
        p += 4;
    }
    return size_t(p - out);
}

// bigEndian affects only the headers; value bytes are copied as held, so numbers in them must
// already be in the target order.
static bool serialize(const TList* list, uint8_t* buf, uint64_t size, bool explicitVR,
                      bool bigEndian) {
    uint64_t pos = 0;
    int n = TList_Count(list);
    for (int i = 0; i < n; ++i) {
        auto* e = static_cast<const DataElement*>(TList_Get(list, i));
        if (!e) continue;
        uint64_t need = elementFileSize(e, explicitVR);
        // pos never passes size, so the subtraction cannot wrap. On false the elements before this
        // one are already in the buffer.
        if (need > size - pos) return false;
        uint8_t* p = buf + pos;
        p += EncodeFileTagHeader(e, explicitVR, bigEndian, p);
        // A length with a null value is written as zeros, so that the bytes written match the
        // length in the header and the next element starts where pos says.
        if (HasValue(e)) {
            if (e->Value)
                std::memcpy(p, e->Value, e->Length);
            else
                std::memset(p, 0, e->Length);
        }
        pos += need;
    }
    return true;
}

bool SerializeTags(const TList* list, uint8_t* buf, uint64_t size, bool explicitVR) {
    return serialize(list, buf, size, explicitVR, false);
}

std::vector<uint8_t> EncodeFileTags(const TList* list, bool explicitVR, bool bigEndian) {
    // Sized by the same rules serialize follows, so the buffer is filled exactly to its end.
    std::vector<uint8_t> out(size_t(TagListSize(list, explicitVR)));
    serialize(list, out.data(), out.size(), explicitVR, bigEndian);
    return out;
}

// ---- stream codec -------------------------------------------------------------------------

void WriteTag(BufData& buf, const DataElement* e, bool explicitVR) {
    // Null elements are skipped, which lets EncodeTagList pass list slots on unchecked.
    if (!e) return;
    buf.WriteUInt16(e->Group);
    buf.WriteUInt16(e->Element);
    // The stream form differs from the file form: group 0000 is written without a VR here, and
    // group 0002 gets no special treatment. WriteTagSize and ReadTag repeat this same condition
    // and must stay in step with it.
    if (explicitVR && e->Group != 0x0000 && e->Group != 0xFFFE) {
        const char* vr = WrittenVR(e);
        buf.WriteBytes(vr, 2);
        if (IsLongLengthVR(vr)) {
            buf.WriteUInt16(0);
            buf.WriteUInt32(e->Length);
        } else {
            buf.WriteUInt16(uint16_t(e->Length));
        }
    } else {
        buf.WriteUInt32(e->Length);
    }
    if (HasValue(e)) {
        if (e->Value) {
            buf.WriteBytes(e->Value, e->Length);
        } else {
            std::vector<uint8_t> zeros(e->Length);
            buf.WriteBytes(zeros.data(), zeros.size());
        }
    }
}

uint64_t WriteTagSize(const DataElement* e, bool explicitVR) {
    if (!e) return 0;
    const bool hasVR = explicitVR && e->Group != 0x0000 && e->Group != 0xFFFE;
    uint64_t n = (hasVR && IsLongLengthVR(WrittenVR(e))) ? 12 : 8;
    if (e->Length != kUndefinedLength) n += e->Length;
    return n;
}

// Reads one element in the byte order of buf. On true the caller owns rec->Value and must free it
// or hand it on; on false nothing is left to free. A value longer than keepValuesUpTo is stepped
// over and still counts as success, but the record then has length 0 and no value.
bool ReadTag(BufData& buf, DataElement* rec, bool explicitVR, uint32_t keepValuesUpTo) {
    if (!rec) return false;
    rec->Value = nullptr;
    rec->VR[0] = rec->VR[1] = 0;
    rec->Length = 0;
    uint16_t g = 0, el = 0;
    if (!buf.ReadUInt16(g) || !buf.ReadUInt16(el)) return false;
    rec->Group = g;
    rec->Element = el;
    uint32_t len = 0;
    if (explicitVR && g != 0x0000 && g != 0xFFFE) {
        char vr[2];
        if (!buf.ReadBytes(vr, 2)) return false;
        rec->VR[0] = vr[0];
        rec->VR[1] = vr[1];
        if (IsLongLengthVR(vr)) {
            uint16_t reserved;
            if (!buf.ReadUInt16(reserved) || !buf.ReadUInt32(len)) return false;
        } else {
            uint16_t l16;
            if (!buf.ReadUInt16(l16)) return false;
            len = l16;
        }
    } else {
        if (!buf.ReadUInt32(len)) return false;
    }
    if (len != 0 && len != kUndefinedLength) {
        if (len > buf.Remaining()) {
            // Moving to the end stops callers that loop while bytes remain, since nothing after a
            // value that overruns the buffer can be located.
            buf.SetPosition(buf.Size());
            return false;
        }
        if (len > keepValuesUpTo) {
            buf.SetPosition(buf.Position() + len);
            return true;
        }
        rec->Value = static_cast<uint8_t*>(std::malloc(len));
        if (!rec->Value) return false;
        buf.ReadBytes(rec->Value, len);
    }
    rec->Length = len;
    return true;
}

// Replaces the value of e with the encoded list and leaves its VR and tag alone. The new bytes are
// complete before the old value is freed, so a failure leaves e unchanged. An empty list gives
// length 0 and a null value.
bool EncodeTagList(DataElement* e, const TList* list, bool explicitVR, bool bigEndian) {
    if (!e) return false;
    BufData buf(bigEndian);
    int n = TList_Count(list);
    for (int i = 0; i < n; ++i) WriteTag(buf, static_cast<const DataElement*>(TList_Get(list, i)), explicitVR);
    // The length must fit 32 bits and must not equal the marker for undefined length.
    if (buf.Size() >= kUndefinedLength) return false;
    uint8_t* v = copyValue(buf.Data(), uint32_t(buf.Size()));
    if (!v && buf.Size() != 0) return false;
    std::free(e->Value);
    e->Value = v;
    e->Length = uint32_t(buf.Size());
    return true;
}

// Decodes one level only: a sequence inside the value arrives as a single element that still holds
// its bytes. An empty value is a success that adds nothing. After a failure the elements decoded
// so far remain in the list.
bool DecodeTagValue(const DataElement* e, TList* list, bool explicitVR, bool bigEndian) {
    if (!e || !list) return false;
    if (LogLevel() > 1)
        WriteLogLine("dictionary::Exp_One_SQ::tag->length=" + std::to_string(e->Length));
    bool ok = true;
    if (HasValue(e) && e->Value) {
        BufData buf(bigEndian, e->Value, e->Length);
        while (buf.Position() < buf.Size()) {
            DataElement rec{};
            if (!ReadTag(buf, &rec, explicitVR)) {
                ok = false;
                break;
            }
            // Implicit VR bytes carry no VR, so the dictionary has to supply it.
            if (!explicitVR) LookupVR(&rec);
            // The record moves to the heap with its Value pointer, not a copy of the bytes. From
            // then on FreeTag on the new element releases both, and rec must not be freed as well.
            DataElement* n = static_cast<DataElement*>(std::malloc(sizeof(DataElement)));
            if (!n) {
                std::free(rec.Value);
                ok = false;
                break;
            }
            *n = rec;
            if (TList_Add(list, n) < 0) {
                FreeTag(n);
                ok = false;
                break;
            }
        }
    }
    if (LogLevel() > 1)
        WriteLogLine("dictionary::Exp_One_SQ::out->Count=" + std::to_string(TList_Count(list)));
    return ok;
}

// Gives the size of the numbers a value is made of, or 0 where byte order does not matter, as for
// text, or is not known, as for UN. AT counts as 2 because a tag is a pair of 16-bit numbers.
int ByteOrderUnit(const char* vr) {
    if (!vr) return 0;
    const char a = vr[0], b = vr[1];
    if ((a == 'U' && b == 'S') || (a == 'S' && b == 'S') || (a == 'O' && b == 'W') || (a == 'A' && b == 'T')) return 2;
    if ((a == 'U' && b == 'L') || (a == 'S' && b == 'L') || (a == 'F' && b == 'L') || (a == 'O' && b == 'F') ||
        (a == 'O' && b == 'L'))
        return 4;
    if ((a == 'F' && b == 'D') || (a == 'O' && b == 'D') || (a == 'O' && b == 'V') || (a == 'S' && b == 'V') ||
        (a == 'U' && b == 'V'))
        return 8;
    return 0;
}

// Reverses each number in place, so a second call restores the first state. The bytes 01 02 03 04
// become 02 01 04 03 as US and 04 03 02 01 as UL.
void SwapValueBytes(DataElement* e) {
    if (!HasValue(e) || !e->Value) return;
    const uint32_t unit = uint32_t(ByteOrderUnit(e->VR));
    if (unit < 2) return;
    uint8_t* p = e->Value;
    // Rounds down to whole numbers: with 7 bytes and unit 2 the first 6 are swapped and the last
    // one stays.
    const uint32_t whole = e->Length / unit * unit;
    for (uint32_t at = 0; at < whole; at += unit) std::reverse(p + at, p + at + unit);
}

// The flags are source explicit, target explicit, source big endian, target big endian. Each
// nested value is decoded, converted into a temporary list and encoded again, because explicit and
// implicit headers differ in size and the enclosing lengths must be computed anew from the inside
// out.
static bool convertNested(const DataElement* e, TList* list, bool sx, bool tx, bool sb, bool tb,
                          int depth) {
    if (depth > kMaxNesting) return false;
    if (!HasValue(e) || !e->Value) return true;
    BufData buf(sb, e->Value, e->Length);
    while (buf.Position() < buf.Size()) {
        DataElement rec{};
        if (!ReadTag(buf, &rec, sx)) return false;
        if (!sx) LookupVR(&rec);
        bool nested = (rec.Group == 0xFFFE && rec.Element == 0xE000) || VRIs(&rec, "SQ");
        // A sequence or item of undefined length has no bytes of its own here; its header goes
        // through the other branch, and its content and delimiters follow as elements of this same
        // loop.
        if (nested && HasValue(&rec)) {
            DataElement* out = NewTag(rec.Group, rec.Element, 0, nullptr, rec.VR);
            TList* tmp = TList_New();
            bool ok = out && tmp && convertNested(&rec, tmp, sx, tx, sb, tb, depth + 1) &&
                      EncodeTagList(out, tmp, tx, tb);
            // The elements go before the list that leads to them. out is not in tmp and already
            // has its own encoded copy, so it survives this.
            ClearTags(tmp);
            TList_Free(tmp);
            std::free(rec.Value);
            if (!ok || TList_Add(list, out) < 0) {
                FreeTag(out);
                return false;
            }
        } else {
            DataElement* n = static_cast<DataElement*>(std::malloc(sizeof(DataElement)));
            if (!n) {
                std::free(rec.Value);
                return false;
            }
            *n = rec;
            // Numbers are swapped only when the two byte orders differ. This relies on the VR
            // being set, which is why the implicit case looks it up first.
            if (sb != tb) SwapValueBytes(n);
            if (TList_Add(list, n) < 0) {
                FreeTag(n);
                return false;
            }
        }
    }
    return true;
}

bool ConvertNestedValue(const DataElement* e, TList* list, bool sourceExplicit,
                        bool targetExplicit, bool sourceBigEndian, bool targetBigEndian) {
    if (!e || !list) return false;
    return convertNested(e, list, sourceExplicit, targetExplicit, sourceBigEndian,
                         targetBigEndian, 0);
}

// Reads one header and moves the state along with it. It has three modes: an implicit meta group,
// the implicit content of a UN of undefined length, and the ordinary encoding. vr is not written
// in every mode, so the caller must set it to zeros before the call.
bool ReadTagHeader(ReaderState& st, MemReader& in, uint16_t& group, uint16_t& element,
                   uint32_t& length, char* vr) {
    if (st.ImplicitMeta) {
        uint64_t at = in.pos;
        if (!in.ReadUInt16(group, false) || !in.ReadUInt16(element, false)) return false;
        if (group == 0x0002) return in.ReadUInt32(length, false);
        // The implicit meta group has ended: the data set is read in the encoding its transfer
        // syntax names, from this element on (whose tag is read again in that byte order).
        st.ImplicitMeta = 0;
        st.ExplicitVR = st.DataSetExplicitVR;
        st.BigEndian = st.DataSetBigEndian;
        in.pos = at;
    }
    // The content of such a UN is implicit VR little endian whatever the data set around it uses,
    // so the byte order flag is ignored until its sequences are closed.
    bool inUN = st.ImplicitNesting > 0;
    bool be = st.BigEndian && !st.InMetaGroup && !inUN;
    if (!in.ReadUInt16(group, be) || !in.ReadUInt16(element, be)) return false;
    // The test works although the tag was read little endian: a big endian group 0008 is stored as
    // 00 08 and reads as 0x0800, still above 0x0002.
    if (st.InMetaGroup && group > 0x0002) {
        st.InMetaGroup = 0;
        // The meta group ended without a group length that said where: this tag is the data
        // set's first, so read it again in the data set's byte order.
        if (st.BigEndian && !inUN) {
            in.pos -= 4;
            if (!in.ReadUInt16(group, true) || !in.ReadUInt16(element, true)) return false;
        }
    }
    // Worked out again because InMetaGroup may just have been cleared, and the length must be read
    // in the order that now applies.
    be = st.BigEndian && !st.InMetaGroup && !inUN;
    if (inUN) {
        if (!in.ReadUInt32(length, false)) return false;
        if (group == 0xFFFE) {
            // Counts open sequences, not items. The UN itself sets the count to 1, a sequence of
            // undefined length inside it makes 2, and each sequence delimiter takes one off; at 0
            // the surrounding encoding applies again.
            if (element == 0xE0DD) --st.ImplicitNesting;
        } else if (length == kUndefinedLength) {
            vr[0] = 'S';
            vr[1] = 'Q';
            ++st.ImplicitNesting;
        } else {
            const DictEntry* d = FindDictEntry(group, element);
            vr[0] = d ? d->VR[0] : 'U';
            vr[1] = d ? d->VR[1] : 'N';
        }
        return true;
    }
    // Inside the meta group this branch is not taken, so a VR is read there even when the data set
    // is implicit.
    if ((group == 0xFFFE || !st.ExplicitVR) && !st.InMetaGroup) {
        return in.ReadUInt32(length, be);
    }
    char v[2];
    if (!in.ReadBytes(v, 2)) return false;
    vr[0] = v[0];
    vr[1] = v[1];
    if (IsLongLengthVR(v)) {
        uint16_t reserved;
        if (!in.ReadUInt16(reserved, be)) return false;
        if (!in.ReadUInt32(length, be)) return false;
        // A UN of undefined length can only be a sequence, so it is reported as SQ and the
        // following headers are read as implicit VR.
        if (v[0] == 'U' && v[1] == 'N' && length == kUndefinedLength && !st.InMetaGroup) {
            vr[1] = 'Q';
            vr[0] = 'S';
            st.ImplicitNesting = 1;
        }
        return true;
    }
    uint16_t l16 = 0;
    if (!in.ReadUInt16(l16, be)) return false;
    length = l16;
    // An implicit length of 4 is stored as 04 00 00 00: the first two bytes land in v, the last
    // two make l16 zero, and the length is rebuilt as 4 from v[0]. An explicit group length has UL
    // and l16 = 4, so it does not match.
    if (group == 0x0002 && (element == 0x0000 || element == 0x0001) && l16 == 0) {
        // A meta group written in implicit VR: the two "VR" bytes began a 32-bit length. The
        // rest of the group follows in implicit VR; the data set after it is implicit VR little
        // endian too unless the group's (0002,0010) names another syntax (the file readers
        // record it in the state), so that an explicit data set behind such a group is not
        // misread as implicit.
        length = uint32_t(int32_t(int8_t(v[0])));
        vr[0] = 0;
        st.ExplicitVR = 0;
        st.InMetaGroup = 0;
        st.ImplicitMeta = 1;
        st.DataSetExplicitVR = 0;
        st.DataSetBigEndian = 0;
    }
    return true;
}

// Flattens a sequence or item into list: an opening element of undefined length, the content, then
// a delimiter. Nested levels with a stated length are rewritten the same way, so their old
// lengths, which would no longer fit, disappear.
static bool expand(ReaderState& st, const DataElement* e, TList* list, int depth) {
    if (depth > kMaxNesting) return false;
    if (!AddTag(list, e->Group, e->Element, kUndefinedLength, nullptr, e->VR)) return false;
    bool ok = true;
    if (HasValue(e) && e->Value) {
        MemReader in(e->Value, e->Length);
        while (in.pos < in.size) {
            uint16_t g = 0, el = 0;
            uint32_t len = 0;
            // Zeroed for every element, because ReadTagHeader leaves it untouched for tags that
            // carry no VR.
            char vr[2] = {0, 0};
            if (!ReadTagHeader(st, in, g, el, len, vr)) {
                ok = false;
                break;
            }
            bool hasValue = len != 0 && len != kUndefinedLength;
            // Must come before the value is used, since both branches below trust len to lie
            // within the buffer.
            if (hasValue && len > in.Remaining()) {
                ok = false;
                break;
            }
            bool nested = (g == 0xFFFE && el == 0xE000) || (vr[0] == 'S' && vr[1] == 'Q');
            if (nested && hasValue) {
                DataElement tmp{};
                tmp.Group = g;
                tmp.Element = el;
                tmp.VR[0] = vr[0];
                tmp.VR[1] = vr[1];
                tmp.Length = len;
                tmp.Value = const_cast<uint8_t*>(in.data + in.pos);  // borrowed, not freed
                // The nested call reads the same bytes through a reader of its own, so this one
                // steps over them; only the state st is shared between the levels.
                in.pos += len;
                if (!expand(st, &tmp, list, depth + 1)) {
                    ok = false;
                    break;
                }
            } else {
                DataElement* n = AddTag(list, g, el, len, hasValue ? in.data + in.pos : nullptr, vr);
                if (!n) {
                    ok = false;
                    break;
                }
                if (hasValue) in.pos += len;
            }
        }
    }
    // The delimiter is added after a failed read too, so that a level once opened in the list is
    // also closed: E0DD for a sequence, E00D for anything else, here an item.
    static const char dl[2] = {'D', 'L'};
    AddTag(list, 0xFFFE, VRIs(e, "SQ") ? 0xE0DD : 0xE00D, 0, nullptr, dl);
    return ok;
}

// Works on the caller's reader state and may change it. After false the list can hold part of the
// expansion.
bool ExpandSequence(ReaderState& state, const DataElement* e, TList* list) {
    if (!e || !list) return false;
    return expand(state, e, list, 0);
}

// ---- dump ---------------------------------------------------------------------------------

namespace {

// Builds the part of a line before the value and hands the name back through name. Indentation
// starts at the second level: depth 3 gives two groups of dots. The lookup must run before the VR
// is printed, as it may set it.
std::string headText(DataElement* e, int depth, std::string& name) {
    std::string line;
    for (int i = 1; i < depth; ++i) line += "...";
    name = LookupTagName(e);
    char buf[64];
    char vr[3] = {e->VR[0], e->VR[1], 0};
    // The length is printed as a signed number, so an undefined length shows as -1.
    std::snprintf(buf, sizeof buf, "(%04X,%04X), %2d,\t%s", e->Group, e->Element,
                  int32_t(e->Length), vr);
    line += buf;
    return line;
}

std::string valueForDump(const DataElement* e) {
    const uint8_t* v = e->Value;
    uint32_t n = e->Length;
    char buf[64];
    auto le = [&](int bytes) {
        uint32_t r = 0;
        // Bytes beyond the end of the value count as zero, so a short value is not read past its
        // end.
        for (int i = bytes - 1; i >= 0; --i) r = r << 8 | (uint32_t(i) < n ? v[i] : 0);
        return r;
    };
    if (VRIs(e, "FL") && n >= 4) {
        float f;
        uint32_t r = le(4);
        // Copies the bit pattern into the float; a plain conversion would turn the integer's
        // numeric value into a float instead.
        std::memcpy(&f, &r, 4);
        std::snprintf(buf, sizeof buf, "%5.2f", double(f));
        return buf;
    }
    if (VRIs(e, "FD") && n >= 8) {
        uint64_t r = 0;
        for (int i = 7; i >= 0; --i) r = r << 8 | v[i];
        double d;
        std::memcpy(&d, &r, 8);
        std::snprintf(buf, sizeof buf, "%5.2f", d);
        return buf;
    }
    if (VRIs(e, "SL") || VRIs(e, "SS") || VRIs(e, "UL") || VRIs(e, "US")) {
        if (n > 4) return "Vector!!";
        bool two = VRIs(e, "SS") || VRIs(e, "US");
        // The width decides what the casts below see: the bytes FF FF give -1 as SS and 65535 as
        // US.
        uint32_t r = le(two ? 2 : 4);
        if (VRIs(e, "SS")) return std::to_string(int16_t(r));
        if (VRIs(e, "SL")) return std::to_string(int32_t(r));
        if (VRIs(e, "US")) return std::to_string(uint16_t(r));
        return std::to_string(r);
    }
    return ValueText(e);
}

}  // namespace

// The value part of a line; an element of 255 bytes or more (or undefined length) has none.
static std::string valuePart(const DataElement* e, const std::string& name) {
    // The marker for undefined length is far above 255, so this one comparison covers it too.
    return e->Length < 255 ? ", \"" + valueForDump(e) + "\" - " + name : std::string();
}

std::string DumpLine(DataElement* e, int depth) {
    std::string name;
    std::string line = headText(e, depth, name);
    return line + valuePart(e, name);
}

static bool dump(DataElement* e, bool explicitVR, int depth) {
    if (!e) return false;
    // The dictionary's VR decides whether the content is dumped as nested elements, so that a
    // sequence read in implicit VR (held without a VR) shows its items. An element held as
    // "UN" keeps its value line: its content is implicit VR whatever the encoding around it.
    bool heldUN = VRIs(e, "UN");
    std::string name;
    std::string head = headText(e, depth, name);  // sets the VR from the dictionary
    bool nested = !heldUN && (VRIs(e, "SQ") ||
                              (e->Group == 0xFFFE && e->Element == 0xE000 && depth > 1));
    // An element of undefined length holds no bytes to decode, so it gets a single line even when
    // it is a sequence.
    if (nested && e->Length != kUndefinedLength) {
        WriteLogLine(head);
        if (depth > kMaxNesting) return false;
        TList* tmp = TList_New();
        if (!tmp) return false;
        bool ok = DecodeTagValue(e, tmp, explicitVR, false);
        int n = TList_Count(tmp);
        for (int i = 0; i < n; ++i) {
            auto* c = static_cast<DataElement*>(TList_Get(tmp, i));
            // A child that fails marks the result but does not stop its siblings from being
            // dumped.
            if (!dump(c, explicitVR, depth + 1)) ok = false;
        }
        ClearTags(tmp);
        TList_Free(tmp);
        return ok;
    }
    WriteLogLine(head + valuePart(e, name));
    return true;
}

// Building strings and decoding can throw, for instance when memory runs out; callers see that as
// false and not as an exception.
bool DumpTag(DataElement* e, bool explicitVR, int depth) {
    try {
        return dump(e, explicitVR, depth);
    } catch (...) {
        return false;
    }
}

// ---- message IDs --------------------------------------------------------------------------

namespace {
// Shared by all threads. It stands at 0 until ResetMessageIds sets it to 1.
std::atomic<uint32_t> gMessageId{0};
}

void ResetMessageIds() { gMessageId.store(1); }

// Returns the value from before the increment, so two threads do not get the same number from one
// count.
uint32_t NextMessageId() { return gMessageId.fetch_add(1); }

// Takes the next odd number and leaves the counter even: from 4 it returns 5 and stores 6, from 5
// it also returns 5 and stores 6, so the following call returns 7.
uint32_t NextOddMessageId() {
    uint32_t cur = gMessageId.load();
    for (;;) {
        uint32_t take = (cur % 2 == 0) ? cur + 1 : cur;
        // A failed exchange loads the current counter into cur, which is why take is computed
        // inside the loop. The weak form may also fail without a change by another thread; the
        // loop then simply tries again.
        if (gMessageId.compare_exchange_weak(cur, take + 1)) return take;
    }
}

}  // namespace varkon::zondra
