/*
 * Looks up DICOM tags and group numbers by binary search in two sorted tables: the dictionary that
 * DictionaryTable() supplies and the captions held here. LookupDictionary fills in defaults and
 * then overwrites them with what FindDictionaryEntry finds. The searches are right only while both
 * tables stay ascending.
 */
#include "dicom/dictionary.h"

#include <algorithm>

namespace varkon::dicom {
namespace {

// A new caption goes in at its numeric place. An odd group here would never be found, as
// GroupCaption answers odd numbers before it searches.
constexpr GroupCaptionEntry kCaptions[] = {
    {0x0000, "Generic Group"},
    {0x0002, "Meta Element Group"},
    {0x0004, "File Set Group"},
    {0x0008, "Identifying Group"},
    {0x0010, "Patient Module"},
    {0x0012, "Clinical Trial Group"},
    {0x0018, "Acquisition Group"},
    {0x0020, "Patient Group"},
    {0x0028, "Image Presentation Group"},
    {0x0032, "Study Group"},
    {0x0038, "Visit Group"},
    {0x003A, "Waveform Group"},
    {0x0040, "Modality Worklist Group"},
    {0x0050, "XRay Angio Device Group"},
    {0x0054, "Nuclear Medicine Group"},
    {0x0060, "Histogramm Group"},
    {0x0070, "Presentation State Group"},
    {0x0088, "Storage Group"},
    {0x1000, "ACR_NEMA 2C Code Table Group"},
    {0x1010, "ACR_NEMA 2C Zonal Map Group"},
    {0x2000, "Film Session Group"},
    {0x2010, "Film Box Group"},
    {0x2020, "Image Box Group"},
    {0x2030, "Annotation Group"},
    {0x2040, "Overlay Box Group"},
    {0x2050, "Presentation LUT Group"},
    {0x2100, "Print Job Group"},
    {0x2110, "Printer Group"},
    {0x2120, "Queue Group"},
    {0x2130, "Printer Content Group"},
    {0x3002, "RT Image Group"},
    {0x3004, "RT Dose Group"},
    {0x3006, "RT Structure Set Group"},
    {0x3008, "RT Measured Dose Group"},
    {0x300A, "RT Plan Group"},
    {0x300C, "RT Relationship Group"},
    {0x300E, "RT Approval Group"},
    {0x4000, "ACR_NEMA Text Group"},
    {0x4008, "Results Group"},
    {0x5000, "Curve Group"},
    {0x6000, "Overlay Group"},
    {0x7F00, "ACR_NEMA 2C Variable Pixel Data Group"},
    {0x7FE0, "Pixel Data Group"},
    {0xFFFA, "Digital Signature Group"},
};
// Breaks the build when an entry is out of order. Equal neighbours pass, and the search would then
// give the first of them.
static_assert(std::is_sorted(std::begin(kCaptions), std::end(kCaptions),
                             [](const GroupCaptionEntry& a, const GroupCaptionEntry& b) {
                                 return a.Group < b.Group;
                             }));

}  // namespace

const TdcmDictEntry* FindDictionaryEntry(uint32_t group, uint32_t element) {
    if (group > 0xFFFF || element > 0xFFFF) return nullptr;
    // Group in the upper and element in the lower 16 bits: (0x0010, 0x0020) becomes 0x00100020,
    // and number order equals table order.
    const uint32_t key = group << 16 | element;
    auto table = DictionaryTable();
    auto it = std::lower_bound(table.begin(), table.end(), key, [](const TdcmDictEntry& e, uint32_t k) {
        // Group is widened first: shifted as a signed int, 0xFFFA would not fit.
        return (uint32_t(e.Group) << 16 | e.Element) < k;
    });
    // lower_bound gives the first entry not below the key, which for an absent tag is a neighbour
    // or the end.
    if (it == table.end() || it->Group != group || it->Element != element) return nullptr;
    return &*it;
}

void LookupDictionary(int Group, int Element, std::string& Name, std::string& VR, std::string& VM) {
    // Move-assigned temporaries: GCC 12 warns falsely (-Wrestrict) on short literal assignment.
    if (Group & 1) Name = std::string("PrivateAttribute");
    VR = std::string("UN");
    VM = std::string("1");
    if (Group < 0 || Element < 0) return;
    // An entry found replaces the defaults, also the private name set above for an odd group.
    if (const TdcmDictEntry* e = FindDictionaryEntry(uint32_t(Group), uint32_t(Element))) {
        Name.assign(e->Name);
        VR.assign(e->VR);
        VM.assign(e->VM);
    }
}

std::string_view GroupCaption(uint32_t group) {
    if (group & 1) return "Private Group";
    auto it = std::lower_bound(std::begin(kCaptions), std::end(kCaptions), group,
                               [](const GroupCaptionEntry& e, uint32_t g) { return e.Group < g; });
    // For 0x0006 the search stops at 0x0008, which is not equal, so the text is empty.
    if (it != std::end(kCaptions) && it->Group == group) return it->Caption;
    return {};
}

std::span<const GroupCaptionEntry> GroupCaptionTable() { return kCaptions; }

}  // namespace varkon::dicom
