// The worklist query file: its bytes, dcmdump's reading of it, and a real query with it through
// findscu against wlmscpfs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/helpers/worklist_file.h"
#include "platform/process.h"
#include "platform/uid_root.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

varkon::platform::ProcessResult run(const std::vector<std::string>& argv) {
    return varkon::platform::runProcess(argv, std::chrono::seconds(60));
}

// Reads four bytes, lowest first. The top byte is cast to uint32_t before its shift, since b[at +
// 3] would otherwise promote to int and a value of 0x80 or more would reach the sign bit. No
// bounds check: at + 3 must lie inside b.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Where an element's tag begins (first match at any depth).
size_t findTag(const std::vector<uint8_t>& b, uint16_t g, uint16_t e) {
    // Starts after the 128-byte preamble and "DICM". This is a plain byte scan, not a parse, so a
    // value holding the same four bytes would match too.
    for (size_t i = 132; i + 4 <= b.size(); ++i)
        if (b[i] == (g & 0xFF) && b[i + 1] == (g >> 8) && b[i + 2] == (e & 0xFF) && b[i + 3] == (e >> 8)) return i;
    return std::string::npos;
}

// Input for dump2dcm, and the only item the server holds. Its start date 20240115 decides which
// date ranges match below.
const char* kWorklistItem = R"((0008,0005) CS [ISO_IR 100]
(0008,0050) SH [ACC001]
(0008,0090) PN [Ref^Doc]
(0010,0010) PN [Doe^John]
(0010,0020) LO [PID001]
(0010,0030) DA [19700101]
(0010,0040) CS [M]
(0020,000d) UI [1.2.826.0.1.3680043.2.1143.5]
(0032,1060) LO [CT Head]
(0040,0100) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0008,0060) CS [CT]
    (0040,0001) AE [CTSCANNER]
    (0040,0002) DA [20240115]
    (0040,0003) TM [093000]
    (0040,0006) PN [Tech^One]
    (0040,0007) LO [Head scan]
    (0040,0009) SH [SPS001]
    (0040,0010) SH [STATION1]
    (0040,0011) SH [Room 1]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,1001) SH [RP001]
(0040,1003) SH [HIGH]
)";

}  // namespace

TEST(WorklistFile, BytesAndLengths) {
    for (bool range : {false, true}) {
        SCOPED_TRACE(range);
        const std::vector<uint8_t> b = range ? WorklistQueryBytes("20240101", "20240131") : WorklistQueryBytes("", "");
        ASSERT_GT(b.size(), 132u);
        EXPECT_EQ(std::string(b.begin() + 128, b.begin() + 132), "DICM");
        const size_t g40 = findTag(b, 0x0040, 0x0000);
        const size_t sq = findTag(b, 0x0040, 0x0100);
        ASSERT_NE(g40, std::string::npos);
        // An empty short-form element takes 8 bytes, so nine keys make 72. The item header adds 8
        // (80), then the sequence header 12 and two more empty keys 16 (108). The range
        // "20240101-20240131" is 17 characters padded to 18, which raises each length by 18.
        EXPECT_EQ(u32At(b, g40 + 8), range ? 126u : 108u);
        EXPECT_EQ(u32At(b, sq + 8), range ? 98u : 80u);
        EXPECT_EQ(u32At(b, sq + 16), range ? 90u : 72u);  // the item's length
        // Group 0040 runs to the end of the file.
        EXPECT_EQ(g40 + 12 + u32At(b, g40 + 8), b.size());
        const size_t meta = findTag(b, 0x0002, 0x0000);
        EXPECT_EQ(meta, 132u);
        // A group length counts the bytes after its own 12-byte element, so adding both to 132
        // must land on the first data set group.
        EXPECT_EQ(132 + 12 + u32At(b, 132 + 8), findTag(b, 0x0008, 0x0000));
    }
}

TEST(WorklistFile, FindscuQueriesWlmscpfsWithIt) {
    varkon::testing::TempDir t("wl");
    fs::create_directories(t / "db" / "WLMAE");
    // wlmscpfs needs a lockfile in the folder named after the called AE title; an empty one will
    // do. The temporary stream creates and closes it within this statement.
    std::ofstream(t / "db" / "WLMAE" / "lockfile");
    std::ofstream(t / "item.dump") << kWorklistItem;
    auto r = run({"dump2dcm", (t / "item.dump").string(), (t / "db" / "WLMAE" / "item.wl").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    WriteWorklistQueryFile("", "", t.str());
    const std::string wl = (t / "wl.dcm").string();
    r = run({"dcmdump", wl});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(0040,0100) SQ"), std::string::npos);
    EXPECT_NE(r.out.find(varkon::platform::kImplementationVersionName), std::string::npos);
    EXPECT_NE(r.out.find(varkon::platform::ImplementationClassUID()), std::string::npos);

    varkon::testing::DcmtkPeer scp({"wlmscpfs", "-dfp", (t / "db").string(), "{port}"});
    ASSERT_TRUE(scp.running()) << scp.output();
    struct Query {
        std::string from, to;
        bool expectMatch;
    };
    // The item is dated 15 January: no dates and the January range find it, February does not.
    for (const Query& q : {Query{"", "", true}, Query{"20240101", "20240131", true}, Query{"20240201", "20240228", false}}) {
        SCOPED_TRACE(q.from);
        // Overwrites the same wl.dcm, so the path in wl stays valid for each query.
        WriteWorklistQueryFile(q.from, q.to, t.str());
        // A separate folder per query keeps an earlier response from passing for this one's.
        const fs::path out = t / ("rsp_" + q.from);
        fs::create_directories(out);
        // -X makes findscu store each response as a file, the first being rsp0001.dcm; -od says
        // where.
        r = run({"findscu", "-W", "-aec", "WLMAE", "-X", "-od", out.string(), "127.0.0.1",
                 std::to_string(scp.port()), wl});
        // A query without matches must still succeed; only the missing response file tells the
        // cases apart.
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const fs::path rsp = out / "rsp0001.dcm";
        ASSERT_EQ(fs::exists(rsp), q.expectMatch);
        if (!q.expectMatch) continue;
        auto d = run({"dcmdump", rsp.string()});
        EXPECT_NE(d.out.find("Doe^John"), std::string::npos) << d.out;
        // RP001 sits in the data set itself and STATION1 inside the sequence, so both levels of
        // empty keys must come back filled.
        EXPECT_NE(d.out.find("[RP001]"), std::string::npos);
        EXPECT_NE(d.out.find("[20240115]"), std::string::npos);
        EXPECT_NE(d.out.find("[STATION1]"), std::string::npos);
    }
}
