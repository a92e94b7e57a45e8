#pragma once
// The texts of an object the workstation makes (a secondary capture, a report, an import into a
// study) come from the object it is made from, as that object holds them: decoded by the set it
// declares, never from the 8-bit text of the lists, so that no letter turns into "?" and a
// name keeps its "^" and "=". The made object declares "ISO_IR 100" while Latin-1 holds every
// letter of its texts, else "ISO_IR 192".
#include <cstdint>
#include <string>
#include <vector>

namespace varkon::imageio {

// One text element of a made object; Value is UTF-8 (the element's value bytes decoded).
struct ObjectText {
    uint16_t Group = 0;
    uint16_t Element = 0;
    std::string VR;
    std::string Value;
};

// The patient and study texts of a DICOM file that a made object of the same study takes over:
// Patient Name, Patient ID, Study ID, Study Description, Accession Number, Referring
// Physician and Institution Name, each decoded by the file's own (0008,0005), without its
// padding. Only elements the file holds are given. False when the file cannot be read.
bool ReadSourceTexts(const std::string& sourceFile, std::vector<ObjectText>& texts);

// The same of the first object below `folder` (a study's folder of the image box) that can be
// read. False when none can.
bool ReadSourceTextsBelow(const std::string& folder, std::vector<ObjectText>& texts);
// The value of one tag in the list ("" when the list has none).
std::string ObjectTextValue(const std::vector<ObjectText>& texts, uint16_t group, uint16_t element);

// Sets (or adds) the value of one tag in the list.
void SetObjectText(std::vector<ObjectText>& texts, uint16_t group, uint16_t element, const std::string& vr,
                   const std::string& utf8);

// The set that holds every value: "ISO_IR 100" when Latin-1 does, else "ISO_IR 192".
std::string DeclarationFor(const std::vector<std::string>& utf8Values);

// Rewrites a Part 10 file whose data set is explicit VR little endian with defined lengths (what
// the secondary-capture writer makes): the given elements get their values (added where the
// file has none), every other text keeps what it says, and all texts are written in the set
// DeclarationFor chooses (a given value of another VR, e.g. CS, is written as it is), with
// (0008,0005) and the group lengths to match. The file is replaced
// only once the new one is whole. False (file unchanged, `error` says why) otherwise.
bool WriteObjectTexts(const std::string& file, const std::vector<ObjectText>& texts, std::string* error = nullptr);

}  // namespace varkon::imageio
