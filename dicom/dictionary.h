#pragma once
// The built-in DICOM data dictionary: a fixed table, no file, nothing added at run time.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varkon::dicom {

struct TdcmDictEntry {
    uint16_t Group;
    uint16_t Element;
    std::string_view Name;
    std::string_view VR;  // a standard VR, or the markers "xs", "ox", "na", "up"
    std::string_view VM;
};

// Every entry, sorted by (Group, Element).
std::span<const TdcmDictEntry> DictionaryTable();

// The entry of exactly this tag, or nullptr.
const TdcmDictEntry* FindDictionaryEntry(uint32_t group, uint32_t element);

// Name, VR and VM of a tag. An odd group's element without entry is "PrivateAttribute";
// an even group's element without entry keeps the incoming Name. VR "UN", VM "1" by default.
void LookupDictionary(int Group, int Element, std::string& Name, std::string& VR, std::string& VM);

// Caption of a group number: "Private Group" for odd groups, the listed caption of an even
// group, or an empty text.
std::string_view GroupCaption(uint32_t group);

struct GroupCaptionEntry {
    uint16_t Group;
    std::string_view Caption;
};
// The captions of the even groups, ascending.
std::span<const GroupCaptionEntry> GroupCaptionTable();

// Explicit-VR elements whose VR has a 16-bit length field (AE, AS, ... US).
bool IsShortLengthVR(char a, char b);
// Explicit-VR elements whose VR has two reserved bytes and a 32-bit length field (OB, OW, SQ,
// UN, UT, OF, OD, OL, OV, SV, UC, UR, UV).
bool IsLongLengthVR(char a, char b);

}  // namespace varkon::dicom
