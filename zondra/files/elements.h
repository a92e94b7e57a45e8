#pragma once
// Element lists and the element stream codec.
//
// A data set, file meta group, command set or query identifier is a TList of DataElement
// records (zondra/data_element.h), in stream order; lookups take the first match. Elements and
// their values are malloc'ed; GenerateTag makes one, ClearTags frees a list's elements (both are
// exported C functions, declared in zondra/zondra_exports.h, which this header includes).
//
// Sequences come in two forms and every reader keeps the form the encoding had:
//  - packed: an SQ or item of defined length whose value holds its encoded content;
//  - flat: an SQ or item of undefined length followed in the list by its content and the
//    delimiters (FFFE,E00D) / (FFFE,E0DD). Encapsulated pixel data is always flat.
// Items and delimiters the library makes itself carry the pseudo-VR "DL"; those read from a
// stream, and every element decoded in implicit VR before a dictionary lookup, carry two zero
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/files/bufdata.h"
#include "zondra/data_element.h"
#include "zondra/zlist.h"
#include "zondra/zondra_exports.h"

namespace varkon::zondra {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

// The transfer syntaxes whose encoding the readers and writers tell apart.
inline constexpr const char* kImplicitVRLittleEndian = "1.2.840.10008.1.2";
inline constexpr const char* kExplicitVRLittleEndian = "1.2.840.10008.1.2.1";
inline constexpr const char* kExplicitVRBigEndian = "1.2.840.10008.1.2.2";

// State of the stateful element-header reader: one per file or stream being read.
struct ReaderState {
    uint8_t ExplicitVR = 1;
    uint8_t BigEndian = 0;
    uint8_t InMetaGroup = 1;  // the file meta group is always explicit VR little endian
    // Inside an explicit-VR element "UN" of undefined length: its content is encoded in implicit
    // VR little endian. Counts the open sequences of that content; 0 outside.
    uint32_t ImplicitNesting = 0;
    // Set while a meta group written in implicit VR is being read: its remaining elements are
    // read as implicit VR little endian, and the data set's encoding, which (0002,0010) names,
    // waits in DataSetExplicitVR / DataSetBigEndian until the first element after the group.
    uint8_t ImplicitMeta = 0;
    uint8_t DataSetExplicitVR = 0;
    uint8_t DataSetBigEndian = 0;
};

// True for the VRs written with two reserved bytes and a 32-bit length in explicit VR:
// OB, OW, SQ, UN, UT, and the later OD, OF, OL, OV, SV, UC, UR, UV.
bool IsLongLengthVR(const char* vr);

// True when the element's value is present (length neither 0 nor undefined).
inline bool HasValue(const DataElement* e) {
    return e && e->Length != 0 && e->Length != kUndefinedLength;
}
inline bool VRIs(const DataElement* e, const char* vr) {
    return e && e->VR[0] == vr[0] && e->VR[1] == vr[1];
}

// ---- element and list operations ----------------------------------------------------------

// GenerateTag with 16-bit numbers; the same as the export. nullptr only when memory ran out.
DataElement* NewTag(uint16_t group, uint16_t element, uint32_t length, const void* value,
                    const char* vr);
// Frees one element and its value.
void FreeTag(DataElement* e);
// Fills an existing record like GenerateTag (the VR is always copied; nullptr gives zeros).
// The record's old value is not freed.
void FillTag(DataElement* e, uint16_t group, uint16_t element, uint32_t length,
             const void* value, const char* vr);
// Appends a deep copy of every source element to dest, in order.
void CopyTags(TList* dest, const TList* source);
// Appends a new element; gives it, or nullptr when memory ran out (nothing appended).
DataElement* AddTag(TList* list, uint16_t group, uint16_t element, uint32_t length,
                    const void* value, const char* vr);
// Text value padded to even length (UIDs with a zero byte, other texts with a blank).
DataElement* AddTextTag(TList* list, uint16_t group, uint16_t element, const char* vr,
                        const std::string& text);
DataElement* AddUInt16Tag(TList* list, uint16_t group, uint16_t element, const char* vr,
                          uint16_t v);
DataElement* AddUInt32Tag(TList* list, uint16_t group, uint16_t element, const char* vr,
                          uint32_t v);

DataElement* FindTag(const TList* list, uint16_t group, uint16_t element);
// First two value bytes of the first match as little-endian number; 0 when absent or shorter.
uint16_t TagUInt16(const TList* list, uint16_t group, uint16_t element);
// The value as trimmed text (see elements.cpp); empty when absent or of length 0.
std::string TagText(const TList* list, uint16_t group, uint16_t element);
// The value bytes up to the first zero byte, untrimmed.
std::string ValueText(const DataElement* e);

// ---- dictionary ---------------------------------------------------------------------------

struct DictEntry {
    uint16_t Group;
    uint16_t Element;
    char VR[2];
    const char* Name;
};
// The built-in table, in its fixed row order.
const DictEntry* DictionaryRows();
size_t DictionaryRowCount();
// The first row with that tag, or nullptr.
const DictEntry* FindDictEntry(uint16_t group, uint16_t element);
// Sets the element's VR from the dictionary, "UN" for an unknown tag.
void LookupVR(DataElement* e);
// The dictionary name, setting the VR from the same row; "*** Unidentified ***" (VR kept) else.
std::string LookupTagName(DataElement* e);

// ---- file encoding of a list (always little endian; group 0002 always explicit VR) ---------

uint64_t TagListSize(const TList* list, bool explicitVR);
// Writes the list into buf; false when it would not fit into size (nothing written past it).
bool SerializeTags(const TList* list, uint8_t* buf, uint64_t size, bool explicitVR);
// Both of the above into one buffer. bigEndian writes numbers of non-0002 groups big endian.
std::vector<uint8_t> EncodeFileTags(const TList* list, bool explicitVR, bool bigEndian = false);
// The header SerializeTags writes for one element (8 or 12 bytes) into out, which must hold 12;
// gives its size. bigEndian as for EncodeFileTags.
size_t EncodeFileTagHeader(const DataElement* e, bool explicitVR, bool bigEndian, uint8_t* out);

// ---- the stream codec ---------------------------------------------------------------------

// Appends the element's header and value in the stream's byte order.
void WriteTag(BufData& buf, const DataElement* e, bool explicitVR);
// The bytes WriteTag writes for the element (a value too long for a 16-bit length goes out as
// UN with the long header, see WrittenVR).
uint64_t WriteTagSize(const DataElement* e, bool explicitVR);
// The VR an element is written with in explicit VR: its own, or "UN" for a value longer than
// a 16-bit length field can hold under a VR with the short header.
const char* WrittenVR(const DataElement* e);
// Reads one element at the stream's position into rec (its old value is not freed). The value
// is a new block of Length bytes, or none. False when the stream ended inside the element:
// rec then has no value and Length 0. A value longer than `keepValuesUpTo` is passed over
// instead of copied: rec then has no value and Length 0 (for readers that keep the encoded
// bytes elsewhere and need only the small elements).
bool ReadTag(BufData& buf, DataElement* rec, bool explicitVR, uint32_t keepValuesUpTo = 0xFFFFFFFFu);
// Encodes every list element into a new stream of that byte order; the bytes become e's value
// (the old value is freed) and their count its Length.
bool EncodeTagList(DataElement* e, const TList* list, bool explicitVR, bool bigEndian);
// Decodes e's value into new elements appended to list (no recursion). Implicit-VR elements get
// their VR from the dictionary. False when the value ended inside an element.
bool DecodeTagValue(const DataElement* e, TList* list, bool explicitVR, bool bigEndian);
// The size of the numbers an element's value holds by its VR, for a change of byte order:
// 2 for US, SS, OW and AT (a tag is two 16-bit numbers), 4 for UL, SL, FL, OF and OL, 8 for FD,
// OD, OV, SV and UV, and 0 (bytes kept as they are) for OB, UN, SQ, texts and anything else.
int ByteOrderUnit(const char* vr);
// Reverses the bytes of every number of the element's value by ByteOrderUnit of its VR (a
// tail shorter than one number stays as it is).
void SwapValueBytes(DataElement* e);
// Decodes e's packed value in the source encoding into list, re-encoding every nested packed
// sequence and item in the target encoding; when the byte order changes, the values of the
// elements inside are swapped by their VR (implicit-VR content gets its VR from the dictionary
// first).
bool ConvertNestedValue(const DataElement* e, TList* list, bool sourceExplicit,
                        bool targetExplicit, bool sourceBigEndian, bool targetBigEndian);
// Appends the flat form of a packed SQ or item (e itself is not appended nor freed).
bool ExpandSequence(ReaderState& state, const DataElement* e, TList* list);

// One element header read by the stateful reader. vr must hold two bytes; it is written only
// for elements read with an explicit VR. True when the last number read was complete.
// An explicit "UN" of undefined length is a sequence whose content is implicit VR little endian:
// it is read as "SQ", and the elements inside it get their VR from the dictionary ("SQ" for
// those of undefined length), so the list reads like any explicit data set.
bool ReadTagHeader(ReaderState& state, MemReader& in, uint16_t& group, uint16_t& element,
                   uint32_t& length, char* vr);

// ---- data set dump to the network log -------------------------------------------------------

// Writes the element's dump lines (depth 1 at top level); false when its nested content could
// not be decoded. May set the element's VR from the dictionary.
bool DumpTag(DataElement* e, bool explicitVR, int depth);
// The line DumpTag writes for an element without nested content (for tests and tools).
std::string DumpLine(DataElement* e, int depth);

// ---- message ID counter (process-wide) -------------------------------------------------------

void ResetMessageIds();
uint32_t NextMessageId();
uint32_t NextOddMessageId();

}  // namespace varkon::zondra
