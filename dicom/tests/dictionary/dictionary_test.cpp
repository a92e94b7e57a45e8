/*
 * Pins the DICOM dictionary and the lookups built on it. The first test walks the raw table and
 * compares its size, order and counts by group, VM and VR with fixed numbers; the others check
 * group captions, the text lookup with its fallbacks for unknown tags, and the lookup that returns
 * VM as an integer. The counts are exact, so adding or removing one table row means changing
 * several expectations together.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dicom/dictionary.h"
#include "dicom/header_tree.h"

using namespace varkon::dicom;

TEST(DicomDictionary, TableShape) {
    auto table = DictionaryTable();
    ASSERT_EQ(table.size(), 2122u);

    std::map<uint16_t, int> groups;
    std::set<uint32_t> keys;
    std::set<std::string_view> names;
    std::map<std::string_view, int> vms, vrs;
    uint32_t prev = 0;
    bool first = true;
    for (const auto& e : table) {
        // Group in the high half, element in the low: (0010,0020) becomes 0x00100020, so numeric
        // order is order by group, then element. The cast comes before the shift because 0xFFFE <<
        // 16 does not fit a signed int.
        const uint32_t key = uint32_t(e.Group) << 16 | e.Element;
        // Strictly ascending keys rule out duplicates as well as disorder. The first row is
        // skipped because prev starts at 0, and a first key of 0 would fail the strict comparison.
        if (!first) {
            EXPECT_LT(prev, key) << std::hex << key;
        }
        first = false;
        prev = key;
        keys.insert(key);
        names.insert(e.Name);
        ++groups[e.Group];
        ++vms[e.VM];
        ++vrs[e.VR];
        EXPECT_EQ(e.VR.size(), 2u);
        // Stops the test here, since the next line reads VM[0], which an empty view does not have.
        ASSERT_FALSE(e.VM.empty());
        EXPECT_TRUE(e.VM[0] >= '0' && e.VM[0] <= '9') << e.Name;
    }
    EXPECT_EQ(keys.size(), 2122u);
    EXPECT_EQ(names.size(), 2122u);

    // Rows per group. The counts add up to the 2122 rows, so a row moved to another group shows up
    // in two places.
    const std::map<uint16_t, int> expectedGroups = {
        {0x0000, 46}, {0x0001, 3},   {0x0002, 10}, {0x0004, 19},  {0x0008, 140}, {0x0009, 3},  {0x0010, 35},
        {0x0012, 10}, {0x0018, 522}, {0x0020, 80}, {0x0028, 136}, {0x0032, 27},  {0x0038, 22}, {0x003A, 28},
        {0x0040, 187}, {0x0050, 9},  {0x0054, 80}, {0x0060, 8},   {0x0070, 52},  {0x0088, 8},  {0x0100, 4},
        {0x0400, 15}, {0x1000, 7},   {0x1010, 2},  {0x2000, 22},  {0x2010, 27},  {0x2020, 12}, {0x2030, 3},
        {0x2040, 13}, {0x2050, 4},   {0x2100, 11}, {0x2110, 5},   {0x2120, 4},   {0x2130, 10}, {0x3002, 20},
        {0x3004, 23}, {0x3006, 47},  {0x3008, 77}, {0x300A, 232}, {0x300C, 26},  {0x300E, 5},  {0x4000, 3},
        {0x4008, 28}, {0x4FFE, 1},   {0x5000, 27}, {0x5200, 2},   {0x5400, 8},   {0x5600, 2},  {0x6000, 41},
        {0x7F00, 6},  {0x7FE0, 5},   {0xFFFA, 1},  {0xFFFC, 1},   {0xFFFE, 3}};
    EXPECT_EQ(groups.size(), 54u);
    EXPECT_EQ(groups, expectedGroups);

    // These counts also add up to 2122, so no row may carry a VM text outside this list.
    const std::map<std::string_view, int> expectedVms = {
        {"1", 1846}, {"1-n", 169}, {"2", 35},   {"3", 31},    {"1-2", 16}, {"2-2n", 7}, {"6", 4},   {"4", 3},
        {"1-3", 2},  {"1-8", 2},   {"2-n", 2},  {"1-32", 1},  {"1-99", 1}, {"16", 1},   {"3-3n", 1}, {"3-n", 1}};
    EXPECT_EQ(vms, expectedVms);

    EXPECT_EQ(vrs["xs"], 20);
    EXPECT_EQ(vrs["ox"], 9);
    EXPECT_EQ(vrs["na"], 3);
    EXPECT_EQ(vrs["up"], 5);
    // No row has VR UN; in the lookup cases below it is the answer for tags without a row of their
    // own. count() is used because operator[] would insert an empty entry.
    EXPECT_EQ(vrs.count("UN"), 0u);
    const std::set<std::string_view> standard = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL",
                                                 "IS", "LO", "LT", "OB", "OF", "OW", "PN", "SH", "SL",
                                                 "SQ", "SS", "ST", "TM", "UI", "UL", "US", "UT"};
    // Besides the standard two-letter codes the table uses four lower-case ones, counted above.
    for (const auto& [vr, n] : vrs)
        EXPECT_TRUE(standard.count(vr) || vr == "xs" || vr == "ox" || vr == "na" || vr == "up") << vr;

    int acrNema = 0, acrNema2c = 0, retired = 0;
    for (const auto& e : table) {
        if (e.Name.starts_with("ACR_NEMA_")) ++acrNema;
        // These names also match the shorter prefix above, so the 70 are part of the 138.
        if (e.Name.starts_with("ACR_NEMA_2C_")) ++acrNema2c;
        if (e.Name.starts_with("RETIRED_")) ++retired;
    }
    EXPECT_EQ(acrNema, 138);
    EXPECT_EQ(acrNema2c, 70);
    EXPECT_EQ(retired, 26);
}

TEST(DicomDictionary, Captions) {
    // Only 44 of the 54 dictionary groups have a caption.
    auto caps = GroupCaptionTable();
    EXPECT_EQ(caps.size(), 44u);
    const std::map<int, std::string> some = {
        {0x0000, "Generic Group"},   {0x0008, "Identifying Group"}, {0x0010, "Patient Module"},
        {0x0020, "Patient Group"},   {0x0060, "Histogramm Group"},  {0x2130, "Printer Content Group"},
        {0x7FE0, "Pixel Data Group"}, {0xFFFA, "Digital Signature Group"}};
    for (const auto& [g, c] : some) EXPECT_EQ(GroupCaption(uint32_t(g)), c) << std::hex << g;
    // Every captioned group is even and in the table; dictionary groups without caption exist.
    for (const auto& c : caps) {
        EXPECT_EQ(c.Group % 2, 0);
        EXPECT_FALSE(c.Caption.empty());
    }
    // Keys are "$" and four hex digits. Odd groups give "Private Group" without a caption entry,
    // even $0009, which has dictionary rows. $0100, $5200 and $FFFE have rows but no caption,
    // $0022 has neither, and text that is no key also gives an empty caption.
    const std::pair<const char*, const char*> keys[] = {
        {"$0019", "Private Group"}, {"$0009", "Private Group"}, {"$0010", "Patient Module"},
        {"$0020", "Patient Group"}, {"$0060", "Histogramm Group"}, {"$0100", ""},
        {"$5200", ""},              {"$FFFE", ""},               {"$0022", ""},
        {"nonsense", ""}};
    for (const auto& [k, c] : keys) EXPECT_EQ(TdcmHdrObj::GroupName(k), c) << k;
}

TEST(DicomDictionary, LookupCases) {
    struct Case {
        int g, e;
        const char* nameIn;
        const char* name;
        const char* vr;
        const char* vm;
    };
    // A tag with a row takes its name from there, so "x" for (0009,0010) becomes PrivateCreator.
    // Without a row, an even group keeps the name passed in ("keep", "given", or empty), while an
    // odd group gets PrivateAttribute even over "x". Groups 6002 and 5002 are not folded onto 6000
    // and 5000: (6000,3000) is OverlayData, (6002,3000) is unknown.
    const Case cases[] = {
        {0x0010, 0x0010, "", "PatientsName", "PN", "1"},
        {0x0028, 0x0010, "", "Rows", "US", "1"},
        {0x7FE0, 0x0010, "", "PixelData", "ox", "1"},
        {0xFFFE, 0xE000, "", "Item", "na", "1"},
        {0x0004, 0x1400, "", "OffsetOfTheNextDirectoryRecord", "up", "1"},
        {0x0000, 0x0000, "", "GenericGroupLength", "UL", "1"},
        {0x0002, 0x0000, "", "MetaElementGroupLength", "UL", "1"},
        {0x0012, 0x0000, "keep", "keep", "UN", "1"},
        {0x0009, 0x0010, "x", "PrivateCreator", "LO", "1"},
        {0x0009, 0x1001, "x", "PrivateAttribute", "UN", "1"},
        {0x0019, 0x0010, "", "PrivateAttribute", "UN", "1"},
        {0x0001, 0x0001, "", "IllegalGroupLengthToEnd", "UL", "1"},
        {0x0003, 0x0000, "", "PrivateAttribute", "UN", "1"},
        {0x0008, 0x0019, "given", "given", "UN", "1"},
        {0x0042, 0x0010, "", "", "UN", "1"},
        {0x6002, 0x3000, "", "", "UN", "1"},
        {0x5002, 0x3000, "", "", "UN", "1"},
        {0x6000, 0x3000, "", "OverlayData", "ox", "1"},
        {0x0018, 0x1620, "", "VerticesOfThePolygonalShutter", "IS", "2-2n"},
        {0x0018, 0x9345, "", "CTDIvol", "FD", "1"},
        {0x0018, 0x1318, "", "dBdt", "DS", "1"},
        {0x0018, 0x6039, "", "DopplerSampleVolumeXPosition", "SL", "1"},
        {0x0018, 0x6038, "", "RETIRED_DopplerSampleVolumeXPosition", "UL", "1"},
    };
    for (const auto& c : cases) {
        std::string name = c.nameIn, vr = "??", vm = "??";
        LookupDictionary(c.g, c.e, name, vr, vm);
        EXPECT_EQ(name, c.name) << std::hex << c.g << "," << c.e;
        EXPECT_EQ(vr, c.vr) << std::hex << c.g << "," << c.e;
        EXPECT_EQ(vm, c.vm) << std::hex << c.g << "," << c.e;
    }
}

TEST(DicomDictionary, LookupTagGivesLowerBound) {
    // The number is the lower bound of the VM text: (0018,1620) has "2-2n" and gives 2. The
    // unknown tag (0042,0010) gives 1.
    const std::tuple<int, int, int> cases[] = {
        {0x0018, 0x1620, 2}, {0x3006, 0x0050, 3}, {0x3006, 0x00C6, 16}, {0x0088, 0x0912, 1}, {0x0042, 0x0010, 1}};
    for (const auto& [g, e, vm] : cases) {
        std::string vr, name;
        // Starts at a value no case expects, so an output left untouched fails.
        int n = -1;
        TdcmHdrObj::LookupTag(g, e, vr, n, name);
        EXPECT_EQ(n, vm) << std::hex << g << "," << e;
    }
}
