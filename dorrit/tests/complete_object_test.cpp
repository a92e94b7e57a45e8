// Whether a received file holds a whole object: pydicom's samples in every encoding the server
// may write, every cut of them, DCMTK-made files larger than one read block, and hostile
// structures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dorrit/lib/complete_object.h"
#include "dorrit/tests/fixtures.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace varkon;
using namespace varkon::dorrit::testing;
using dorrit::CheckObjectBytes;
using dorrit::CheckReceivedObject;
using dorrit::ObjectState;

namespace {

fs::path Sample(const char* name) { return varkon::testing::pydicomTestFiles() / name; }

// Where the top-level Pixel Data element starts (its tag, in the file's byte order).
size_t PixelDataStart(const std::string& bytes, bool bigEndian) {
    const std::string tag = bigEndian ? std::string("\x7F\xE0\x00\x10", 4) : std::string("\xE0\x7F\x10\x00", 4);
    return bytes.rfind(tag);
}

std::string Le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(uint16_t(v & 0xFFFF)) + Le16(uint16_t(v >> 16)); }
std::string Tag(uint16_t g, uint16_t e) { return Le16(g) + Le16(e); }

// Preamble, "DICM" and a meta group naming `syntax`.
std::string FileStart(const std::string& syntax) {
    std::string ts = syntax;
    if (ts.size() % 2) ts.push_back('\0');
    return std::string(128, '\0') + "DICM" + Tag(0x0002, 0x0010) + "UI" + Le16(uint16_t(ts.size())) + ts;
}

}  // namespace

TEST(CompleteObject, WholeSamplesInEveryEncodingAreComplete) {
    for (const char* name : {"CT_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm",
                             "JPEG2000.dcm", "image_dfl.dcm", "MR_small_padded.dcm", "rtplan.dcm", "nested_priv_SQ.dcm",
                             "UN_sequence.dcm", "reportsi.dcm", "SC_rgb_rle_2frame.dcm"}) {
        EXPECT_EQ(CheckReceivedObject(Sample(name).string()), ObjectState::Complete) << name;
        EXPECT_EQ(CheckObjectBytes(ReadAll(Sample(name))), ObjectState::Complete) << name;
    }
    // pydicom's own cut samples.
    for (const char* name : {"MR_truncated.dcm", "rtplan_truncated.dcm"})
        EXPECT_EQ(CheckReceivedObject(Sample(name).string()), ObjectState::Cut) << name;
}

TEST(CompleteObject, EveryCutFromThePixelDataOnIsCut) {
    // A store broken off anywhere from the pixel data element on: inside its header, inside
    // its value (native or encapsulated fragments), inside the trailing padding, one byte
    // short. A cut at the very start of the element leaves a whole data set with Rows and
    // without pixels: told apart as such.
    struct Case {
        const char* name;
        bool bigEndian;
    };
    for (const Case& c : {Case{"CT_small.dcm", false}, Case{"MR_small_implicit.dcm", false},
                          Case{"MR_small_bigendian.dcm", true}, Case{"MR_small_RLE.dcm", false},
                          Case{"SC_rgb_rle_2frame.dcm", false}}) {
        const std::string bytes = ReadAll(Sample(c.name));
        const size_t from = PixelDataStart(bytes, c.bigEndian);
        ASSERT_NE(from, std::string::npos) << c.name;
        // Only the data set trailing padding may be missing: without it the object is whole.
        const std::string padTag = c.bigEndian ? std::string("\xFF\xFC\xFF\xFC", 4) : std::string("\xFC\xFF\xFC\xFF", 4);
        const size_t padding = bytes.rfind(padTag);
        size_t wrong = 0;
        for (size_t n = from; n < bytes.size(); ++n) {
            const ObjectState expected = n == padding ? ObjectState::Complete
                                         : n == from  ? ObjectState::NoPixelData
                                                      : ObjectState::Cut;
            if (CheckObjectBytes(std::string_view(bytes).substr(0, n)) != expected) {
                ++wrong;
                ADD_FAILURE() << c.name << " cut at " << n << " of " << bytes.size();
            }
        }
        EXPECT_EQ(wrong, 0u) << c.name;
    }
}

TEST(CompleteObject, EveryCutOfADeflatedObjectAndOfItsHeaderIsNeverComplete) {
    // A deflated data set can only be whole when its stream ends; a cut inside any sequence,
    // item or header element never passes. Prefixes before the "DICM" mark are no file at all.
    for (const char* name : {"image_dfl.dcm", "rtplan.dcm", "nested_priv_SQ.dcm"}) {
        const std::string bytes = ReadAll(Sample(name));
        const bool deflated = std::string(name) == "image_dfl.dcm";
        for (size_t n = 0; n < bytes.size(); ++n) {
            const ObjectState s = CheckObjectBytes(std::string_view(bytes).substr(0, n));
            if (n < 132) {
                ASSERT_EQ(s, ObjectState::Unreadable) << name << " " << n;
            } else if (deflated && n < bytes.size() - 8) {  // its last 8 bytes follow the stream
                ASSERT_EQ(s, ObjectState::Cut) << name << " " << n;
            }
            // Other cuts may fall on an element boundary before the pixel data; they are
            // covered above and must merely be read safely here.
        }
    }
}

TEST(CompleteObject, LargeFilesAreCheckedWithoutReadingTheirValues) {
    // Beyond the reader's block: an 8 MB CT made with dump2dcm, whole, one byte short, and with
    // a byte too many (a value of a different length than its header says).
    varkon::testing::TempDir tmp{"complete"};
    WriteAll(tmp / "pix.raw", std::string(8u << 20, '\x5A'));
    WriteAll(tmp / "big.dump",
             "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.826.0.1.3680043.2.1125.98.1]\n"
             "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.98]\n(0020,000e) UI [1.2.826.0.1.3680043.2.1125.98.0]\n"
             "(0028,0010) US 2048\n(0028,0011) US 2048\n(0028,0100) US 16\n(7fe0,0010) OW =" +
                 (tmp / "pix.raw").string() + "\n");
    const auto made = platform::runProcess({"dump2dcm", "+te", (tmp / "big.dump").string(), (tmp / "big.dcm").string()}, 60s);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string big = ReadAll(tmp / "big.dcm");
    EXPECT_EQ(CheckReceivedObject((tmp / "big.dcm").string()), ObjectState::Complete);
    WriteAll(tmp / "short.dcm", big.substr(0, big.size() - 1));
    EXPECT_EQ(CheckReceivedObject((tmp / "short.dcm").string()), ObjectState::Cut);
    WriteAll(tmp / "long.dcm", big + "\x01");
    EXPECT_EQ(CheckReceivedObject((tmp / "long.dcm").string()), ObjectState::Cut);
    EXPECT_EQ(CheckReceivedObject((tmp / "missing.dcm").string()), ObjectState::Unreadable);
    EXPECT_EQ(CheckReceivedObject(tmp.path().string()), ObjectState::Unreadable);  // a folder
    WriteAll(tmp / "text.dcm", std::string(200, 'x'));
    EXPECT_EQ(CheckReceivedObject((tmp / "text.dcm").string()), ObjectState::Unreadable);
}

TEST(CompleteObject, HostileStructuresAreCutNotFollowed) {
    const std::string el = FileStart("1.2.840.10008.1.2.1");
    const std::string sopInstance = Tag(0x0008, 0x0018) + "UI" + Le16(4) + "1.2" + '\0';
    const std::string undefined = Le32(0xFFFFFFFFu);
    // Sequences nested far deeper than any object: refused without walking them all.
    std::string deep = el + sopInstance;
    for (int i = 0; i < 100000; ++i) deep += Tag(0x0008, 0x1115) + "SQ" + Le16(0) + undefined + Tag(0xFFFE, 0xE000) + undefined;
    EXPECT_EQ(CheckObjectBytes(deep), ObjectState::Cut);

    struct Case {
        const char* what;
        std::string bytes;
        ObjectState expected;
    };
    const std::vector<Case> cases = {
        {"plain element", el + sopInstance, ObjectState::Complete},
        {"meta group only", el, ObjectState::Cut},
        {"length beyond the file", el + Tag(0x0008, 0x0018) + "UN" + Le16(0) + Le32(0xFFFFFFF0u) + "1.2",
         ObjectState::Cut},
        {"sequence never closed", el + Tag(0x0008, 0x1115) + "SQ" + Le16(0) + undefined, ObjectState::Cut},
        {"item never closed",
         el + Tag(0x0008, 0x1115) + "SQ" + Le16(0) + undefined + Tag(0xFFFE, 0xE000) + undefined + sopInstance,
         ObjectState::Cut},
        {"closed sequence and item",
         el + Tag(0x0008, 0x1115) + "SQ" + Le16(0) + undefined + Tag(0xFFFE, 0xE000) + undefined + sopInstance +
             Tag(0xFFFE, 0xE00D) + Le32(0) + Tag(0xFFFE, 0xE0DD) + Le32(0),
         ObjectState::Complete},
        {"something else than an item in a sequence",
         el + Tag(0x0008, 0x1115) + "SQ" + Le16(0) + undefined + sopInstance, ObjectState::Cut},
        {"delimiter at the top level", el + sopInstance + Tag(0xFFFE, 0xE00D) + Le32(0), ObjectState::Cut},
        {"rows without pixel data", el + sopInstance + Tag(0x0028, 0x0010) + "US" + Le16(2) + Le16(64),
         ObjectState::NoPixelData},
        {"deflated stream that is no stream", FileStart("1.2.840.10008.1.2.1.99") + "garbage!", ObjectState::Cut},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckObjectBytes(c.bytes), c.expected) << c.what;
}
