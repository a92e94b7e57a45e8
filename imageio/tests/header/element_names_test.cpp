// The reader's own element names: the table is kept sorted and free of duplicates (one name per
// element), and the reader finds every name in it through its look-up.
#include <gtest/gtest.h>

#include "imageio/dicom_header.h"
#include "imageio/element_names.h"

namespace varkon::imageio {
namespace {

TEST(ElementNames, TableIsSortedWithoutDuplicates) {
    ASSERT_EQ(kElementNameCount, 292u);
    for (size_t i = 1; i < kElementNameCount; ++i) EXPECT_LT(kElementNames[i - 1].key, kElementNames[i].key) << i;
}

TEST(ElementNames, EveryTableNameIsFound) {
    for (size_t i = 0; i < kElementNameCount; ++i) {
        const uint16_t g = static_cast<uint16_t>(kElementNames[i].key >> 16), e = static_cast<uint16_t>(kElementNames[i].key);
        std::string want = kElementNames[i].name;
        if (!want.empty() && want.back() == '[') want += "77]";
        EXPECT_EQ(DicomElementName(g, e, 77), want) << std::hex << g << "," << e;
    }
}

TEST(ElementNames, FixedGeneratedAndFallbackNames) {
    struct Row {
        uint16_t g, e;
        int64_t off;
        bool pixelSeen;
        const char* name;
    };
    const Row rows[] = {
        {0x0010, 0x0010, 0, false, "Patient's Name"},
        {0x0018, 0x0060, 0, false, "KVP [Peak KV]"},
        {0x0028, 0x1222, 1234, false, "Color Palette [1234]"},
        {0x0029, 0x1010, 88, false, "Private Sequence Delimiter [88]"},
        {0xFFFE, 0xE000, 500, false, "Sequence Item"},
        {0xFFFE, 0xE000, 500, true, "Image Fragment [500]"},
        {0x4000, 0x0123, 0, false, "Text"},
        {0x0033, 0x0000, 0, false, "Group Length"},
        {0x0033, 0x4000, 0, false, "Comments"},
        {0x0033, 0x0001, 0, false, "?"},
        {0x0009, 0x0000, 0, false, "?"},     // groups that get no generic names
        {0x0089, 0x4000, 0, false, "?"},
        {0x0018, 0x0000, 0, false, "Acquisition Group Length"},
        {0x0018, 0x4000, 0, false, "?"},     // a listed group: only its own names
    };
    for (const auto& r : rows) EXPECT_EQ(DicomElementName(r.g, r.e, r.off, r.pixelSeen), r.name) << std::hex << r.g << "," << r.e;
}

}  // namespace
}  // namespace varkon::imageio
