// Drives the header file parser from bytes, then all three dumps over whatever it built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/header_tree.h"
#include "dicom/tree_sink.h"
#include "dicom/xml_writer.h"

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
    return 0;
}
