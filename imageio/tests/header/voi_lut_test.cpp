// The VOI LUT Sequence is read whatever the encoding of the file: both VRs, both byte orders, and
// sequences and items of defined or undefined length. The table must hold what dcmdump shows.
#include <gtest/gtest.h>

#include <sstream>

#include "header_test_util.h"

namespace varkon::imageio::test {
namespace {

// The LUT Data of a file as dcmdump shows it (hexadecimal words for OW, decimal for US).
std::vector<int> dumpedLutData(const std::filesystem::path& file) {
    const std::string out = tool({"dcmdump", "-q", "+L", "+P", "0028,3006", file.string()});
    std::vector<int> values;
    const size_t b = out.find(')');
    if (b == std::string::npos || out.size() < b + 5) return values;
    const bool hex = out.compare(b + 2, 2, "OW") == 0 || out.compare(b + 2, 2, "lt") == 0;
    std::string v = out.substr(b + 5);
    v = v.substr(0, v.find(" #"));
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, '\\')) values.push_back(std::stoi(item, nullptr, hex ? 16 : 10));
    return values;
}

TEST(VoiLutSequence, EveryEncodingGivesTheTableDcmdumpShows) {
    varkon::testing::TempDir dir("imageio-voilut");
    std::string px;
    for (int i = 0; i < 16 * 16; ++i) {
        const int v = (i * 16) % 4096;
        px += static_cast<char>(v & 0xFF);
        px += static_cast<char>(v >> 8);
    }
    writeFile(dir.path() / "px.raw", px);
    const auto plain = makeDicom(dir.path(), "plain.dcm", imageDump(16, 16, (dir.path() / "px.raw").string()));
    const auto withLut = dir.path() / "lut.dcm";
    tool({"dcmmklut", "+Tv", "+Cg", "2.2", "-b", "12", "-e", "4096", "+Fi", plain.string(), withLut.string()});

    struct Case {
        const char* name;
        std::vector<std::string> opts;
    };
    const Case cases[] = {
        {"implicit, defined lengths", {"+ti", "+e"}},
        {"implicit, undefined lengths", {"+ti", "-e"}},
        {"explicit, defined lengths", {"+te", "+e"}},
        {"explicit, undefined lengths", {"+te", "-e"}},
        {"big endian, undefined lengths", {"+tb", "-e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = dir.path() / (std::string("c") + std::to_string(&c - cases) + ".dcm");
        std::vector<std::string> argv{"dcmconv"};
        argv.insert(argv.end(), c.opts.begin(), c.opts.end());
        argv.push_back(withLut.string());
        argv.push_back(f.string());
        tool(argv);
        const std::vector<int> want = dumpedLutData(f);
        ASSERT_EQ(want.size(), 4096u);

        const ReadResult r = readHeader(f);
        ASSERT_TRUE(r.ok);
        const VoiLutTable& lut = r.tables.VoiLut;
        EXPECT_EQ(lut.EntryCount, 4096);
        EXPECT_EQ(lut.FirstMapped, 0);
        EXPECT_EQ(lut.BitsPerEntry, 16);
        EXPECT_EQ(lut.OutputBits, 12);
        ASSERT_EQ(lut.Entries.size(), static_cast<size_t>(VoiLutTable::kEntries));
        int wrong = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (lut.Entries[i] != want[i] && ++wrong <= 3)
                ADD_FAILURE() << "entry " << i << ": " << lut.Entries[i] << " instead of " << want[i];
        EXPECT_EQ(wrong, 0);
        // The elements behind the sequence are still read.
        EXPECT_EQ(r.info.Columns, 16);
        EXPECT_EQ(r.info.Rows, 16);
        EXPECT_EQ(r.info.BitsStored, 12);
    }
}

// A sequence whose item claims more LUT Data than the file holds, or no data at all, leaves no
// table and still reads the image description.
TEST(VoiLutSequence, ShortOrMissingDataGivesNoTable) {
    varkon::testing::TempDir dir("imageio-voilut-bad");
    writeFile(dir.path() / "px.raw", std::string(16 * 16 * 2, '\0'));
    const std::string pxf = (dir.path() / "px.raw").string();
    const std::string noData =
        "(0028,3010) SQ (Sequence with undefined length)\n"
        "(fffe,e000) na (Item with undefined length)\n"
        "(0028,3002) US 4096\\0\\12\n"
        "(fffe,e00d) na (ItemDelimitationItem)\n"
        "(fffe,e0dd) na (SequenceDelimitationItem)\n";
    const std::string shortData =
        "(0028,3010) SQ (Sequence with undefined length)\n"
        "(fffe,e000) na (Item with undefined length)\n"
        "(0028,3002) US 4096\\0\\12\n"
        "(0028,3006) US 1\\2\\3\\4\n"
        "(fffe,e00d) na (ItemDelimitationItem)\n"
        "(fffe,e0dd) na (SequenceDelimitationItem)\n";
    for (const std::string& extra : {noData, shortData}) {
        for (const char* ts : {"+ti", "+te"}) {
            SCOPED_TRACE(std::string(ts) + (extra == noData ? " no data" : " short data"));
            const auto f = makeDicom(dir.path(), "bad.dcm", imageDump(16, 16, pxf, extra), {ts, "-e"});
            const ReadResult r = readHeader(f);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.tables.VoiLut.BitsPerEntry, 0);
            EXPECT_EQ(r.info.Columns, 16);
            EXPECT_EQ(r.info.BitsStored, 12);
        }
    }
}

}  // namespace
}  // namespace varkon::imageio::test
