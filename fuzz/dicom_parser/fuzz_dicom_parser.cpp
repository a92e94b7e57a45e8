// Drives the header file parser from bytes, then all three dumps over whatever it built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/header_tree.h"
#include "dicom/tree_sink.h"
#include "dicom/xml_writer.h"

// Parses the input into one header tree, then sends the text, tree view and XML dumps and the tag
// iteration over it; their output is dropped, so only a crash or sanitizer report counts. A second
// tree, loaded for ten listed tags, is then compared with the flat values read from the same
// bytes, and any difference traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varkon::dicom;
    TdcmHdrObj header;
    header.LoadFromMemory(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> lines;
    header.DumpToStrings(lines, std::string());
    MemoryTreeSink tree;
    header.FillTreeView(tree, kNoNode);
    XmlDocument doc;
    header.WriteXmlNode(doc, nullptr);
    const std::string xml = doc.Serialize();
    (void)xml;
    int g = 0, e = 0;
    if (header.FirstTag(g, e))
        while (header.NextTag(g, e)) {
        }
    // The values-only read gives for its tags what the tree gives.
    static const std::vector<uint32_t> tags = {0x00020010, 0x00080018, 0x00080060, 0x00081140, 0x00100010,
                                               0x00100020, 0x0020000D, 0x0020000E, 0x00280010, 0x7FE00010};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TdcmHdrObj some;
    some.LoadValuesFromMemory(bytes, &tags);
    HeaderValues values;
    if (ReadHeaderValues(bytes, tags, values)) {
        for (size_t i = 0; i < tags.size(); ++i) {
            // The high 16 bits are the group, the low 16 the element: 0x00280010 gives 0x0028 and
            // 0x0010.
            const TdcmElementRef ref = some.GetElement(int(tags[i] >> 16), int(tags[i] & 0xFFFF));
            // Presence must agree both ways; Value is read only when Tag is non-null.
            if ((ref.Tag != nullptr) != (values.present[i] != 0) || (ref.Tag && ref.Tag->Value != values.values[i]))
                __builtin_trap();
        }
    }
    return 0;
}
