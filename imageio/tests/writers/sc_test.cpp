// Secondary-capture headers: checked by dciodvfy and dcmdump once the pixels are appended.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imageio/decoders.h"
#include "imageio/sc_writer.h"
#include "imageio/tests/writers/sc_record.h"
#include "platform/process.h"
#include "platform/uid_root.h"
#include "platform/testing/tempdir.h"

using namespace varkon::imageio;

namespace {

std::vector<uint8_t> readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the header, appends the pixels the way the image view does, and gives dcmdump's text.
std::string writeAndDump(const std::filesystem::path& file, const DICOMdata& d) {
    int32_t size = -1;
    EXPECT_TRUE(WriteSecondaryCapture(file.string(), d, size));
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file)), size);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(size);
        std::vector<char> px(static_cast<size_t>(d.PixelDataLength));
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<char>(i * 7);
        f.write(px.data(), static_cast<std::streamsize>(px.size()));
    }
    auto r = varkon::platform::runProcess({"dcmdump", "+L", file.string()}, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

bool has(const std::string& dump, const std::string& text) { return dump.find(text) != std::string::npos; }

}  // namespace

TEST(SecondaryCapture, PassesTheValidatorWithPixelsAppended) {
    varkon::testing::TempDir dir("sc");
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        auto file = dir / ("sc" + std::to_string(bits) + ".dcm");
        DICOMdata d = scRecord(32, 48, bits, bits == 16 ? 12 : 8);
        d.PatientID = "ABC";
        d.WindowCenter = 40;
        d.WindowWidth = 400;
        std::string dump = writeAndDump(file, d);
        auto v = varkon::platform::runProcess({"dciodvfy", file.string()}, std::chrono::seconds(30));
        std::string report = v.out + v.err;
        EXPECT_EQ(report.find("Error"), std::string::npos) << report;
        EXPECT_TRUE(has(dump, "(0010,0010) PN [NO NAME]")) << dump;
        EXPECT_TRUE(has(dump, "(0008,0060) CS [OT]"));
        EXPECT_TRUE(has(dump, "(0008,0064) CS [WSD]"));
        EXPECT_TRUE(has(dump, "(0002,0010) UI =LittleEndianExplicit"));
        EXPECT_TRUE(has(dump, "(0028,1050) DS [40]"));
        EXPECT_TRUE(has(dump, "(0028,1051) DS [400]"));
        EXPECT_TRUE(has(dump, bits == 16 ? "(0028,0102) US 11" : "(0028,0102) US 7"));
        EXPECT_TRUE(has(dump, bits == 16 ? "(7fe0,0010) OW" : "(7fe0,0010) OB"));
        EXPECT_FALSE(has(dump, "(0028,0030)"));  // both spacings 1
    }
}

// A window whose width is not positive is no window: a record fresh from InitDICOMdata (width 0)
// and one with a negative width get no window elements, and the validator finds no error. Laterality
// and Rescale Type stay in every class: the validator asks for both.
TEST(SecondaryCapture, NoWindowWithoutAPositiveWidth) {
    varkon::testing::TempDir dir("sc");
    struct Case {
        const char* name;
        int32_t center, width;
    };
    DICOMdata fresh;
    InitDICOMdata(fresh);
    for (const Case& c : {Case{"fresh", fresh.WindowCenter, fresh.WindowWidth}, Case{"negative", 40, -400},
                          Case{"one", 7, 1}}) {
        SCOPED_TRACE(c.name);
        DICOMdata d = scRecord(16, 16, 16, 12);
        d.WindowCenter = c.center;
        d.WindowWidth = c.width;
        const auto file = dir / (std::string(c.name) + ".dcm");
        const std::string dump = writeAndDump(file, d);
        if (c.width > 0) {
            EXPECT_TRUE(has(dump, "(0028,1051) DS [1]")) << dump;
        } else {
            EXPECT_FALSE(has(dump, "(0028,1050)")) << dump;
            EXPECT_FALSE(has(dump, "(0028,1051)")) << dump;
        }
        EXPECT_TRUE(has(dump, "(0020,0060) CS (no value")) << dump;
        EXPECT_TRUE(has(dump, "(0028,1054) LO [US]")) << dump;
        auto v = varkon::platform::runProcess({"dciodvfy", file.string()}, std::chrono::seconds(30));
        const std::string report = v.out + v.err;
        EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    }
}

// Laterality keeps the side the source named (its Laterality, else its Image Laterality) when it
// is one of the two values the element allows; anything else leaves it empty. A secondary capture
// and a computed radiography object with a side pass the validator.
TEST(SecondaryCapture, LateralityFromTheSourcesSide) {
    varkon::testing::TempDir dir("sc");
    struct Case {
        const char *laterality, *imageLaterality, *written;
    };
    const Case cases[] = {{"L", "", "[L]"},       {"r ", "", "[R]"},  {"", "R", "[R]"}, {"", "B", "(no value"},
                          {"B", "L", "(no value"}, {"X", "", "(no value"}, {"", "", "(no value"}};
    int n = 0;
    for (const Case& c : cases) {
        for (const char* sop : {"1.2.840.10008.5.1.4.1.1.7", "1.2.840.10008.5.1.4.1.1.1"}) {
            SCOPED_TRACE(std::string(c.laterality) + "|" + c.imageLaterality + " " + sop);
            DICOMdata d = scRecord(16, 16, 16, 12);
            d.SOPClassUID = sop;
            d.Modality = std::string(sop).back() == '1' ? "CR" : "OT";
            d.Laterality = c.laterality;
            d.ImageLaterality = c.imageLaterality;
            const auto file = dir / ("lat" + std::to_string(n++) + ".dcm");
            const std::string dump = writeAndDump(file, d);
            EXPECT_TRUE(has(dump, std::string("(0020,0060) CS ") + c.written)) << dump;
            auto v = varkon::platform::runProcess({"dciodvfy", file.string()}, std::chrono::seconds(30));
            const std::string report = v.out + v.err;
            EXPECT_EQ(report.find("Error"), std::string::npos) << report;
        }
    }
}

TEST(SecondaryCapture, HighBitWindowAndTextLayout) {
    varkon::testing::TempDir dir("sc");
    // A big-endian record still gets High Bit = Bits Stored - 1 (the file is little endian);
    // an unset window is not written.
    DICOMdata d = scRecord(4, 4, 16, 16);
    d.LittleEndian = 0;
    d.PatientID = "ABC";
    std::string dump = writeAndDump(dir / "a.dcm", d);
    EXPECT_TRUE(has(dump, "(0028,0102) US 15")) << dump;
    EXPECT_FALSE(has(dump, "(0028,1050)"));
    EXPECT_FALSE(has(dump, "(0028,1051)"));
    EXPECT_FALSE(has(dump, "-666"));

    auto bytes = readAll(dir / "a.dcm");
    auto find = [&](std::initializer_list<uint8_t> pattern) {
        auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
    };
    // "NO NAME" padded with one blank to length 8, "ABC" to 4; UIDs take a zero.
    size_t at = find({0x10, 0x00, 0x10, 0x00, 'P', 'N'});
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bytes[at + 6], 8);
    EXPECT_EQ(std::string(bytes.begin() + at + 8, bytes.begin() + at + 16), std::string("NO NAME "));
    at = find({0x10, 0x00, 0x20, 0x00, 'L', 'O'});
    EXPECT_EQ(bytes[at + 6], 4);
    EXPECT_EQ(bytes[at + 11], ' ');
    at = find({0x08, 0x00, 0x18, 0x00, 'U', 'I'});
    EXPECT_EQ(bytes[at + 6], 32);  // "1.2.826.0.1.3680043.9.7433.3.42" is 31 characters
    EXPECT_EQ(bytes[at + 8 + 31], 0);

    // A 300-byte value has the length field 2C 01.
    DICOMdata e = scRecord(4, 4, 16, 16);
    e.StudyDescription = std::string(300, 'S');
    std::vector<uint8_t> h;
    ASSERT_TRUE(BuildSecondaryCaptureHeader(e, h));
    const uint8_t tag[] = {0x08, 0x00, 0x30, 0x10, 'L', 'O', 0x2C, 0x01};
    EXPECT_NE(std::search(h.begin(), h.end(), std::begin(tag), std::end(tag)), h.end());
}

TEST(SecondaryCapture, PixelDataHeaderAndSize) {
    DICOMdata d = scRecord(512, 512, 16, 16);
    std::vector<uint8_t> h;
    ASSERT_TRUE(BuildSecondaryCaptureHeader(d, h));
    ASSERT_GT(h.size(), 24u);
    const uint8_t* end = h.data() + h.size();
    // (7FE0,0000) UL 524300 then (7FE0,0010) OW 00 00 524288, the header ending after it.
    const uint8_t want[] = {0xE0, 0x7F, 0x00, 0x00, 'U', 'L', 4, 0, 0x0C, 0x00, 0x08, 0x00,
                            0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 0x00, 0x00, 0x08, 0x00};
    EXPECT_TRUE(std::equal(std::begin(want), std::end(want), end - 24));
    EXPECT_EQ(std::string(h.begin() + 128, h.begin() + 132), "DICM");
}

TEST(SecondaryCapture, CrAttributesOnlyForCr) {
    varkon::testing::TempDir dir("sc");
    DICOMdata d = scRecord(8, 8, 16, 16);
    d.SOPClassUID = "1.2.840.10008.5.1.4.1.1.1";
    d.PlateType = "P1";
    d.ViewPosition = "AP";
    d.Sensitivity = 200;
    d.PixelSpacingX = 0.2;
    d.PixelSpacingY = 0.1;
    d.KVP = 80.4f;
    std::string cr = writeAndDump(dir / "cr.dcm", d);
    for (const char* t : {"(0018,1164) DS [0.10\\0.20]", "(0018,1260) SH [P1]", "(0018,5101) CS [AP]",
                          "(0018,6000) DS [200.000000]", "(0020,0060) CS (no value", "(0028,0030) DS [0.10\\0.20]",
                          "(0018,0060) DS [80]"})
        EXPECT_TRUE(has(cr, t)) << t << "\n" << cr;
    EXPECT_FALSE(has(cr, "(0008,0064)"));
    d.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
    std::string sc = writeAndDump(dir / "sc.dcm", d);
    for (const char* t : {"(0018,1164)", "(0018,1260)", "(0018,5101)", "(0018,6000)"})
        EXPECT_FALSE(has(sc, t)) << t;
}

TEST(SecondaryCapture, OversizedHeaderAndFileErrorsFailCleanly) {
    varkon::testing::TempDir dir("sc");
    DICOMdata d = scRecord(8, 8, 16, 16);
    d.StudyDescription = std::string(3000, 'x');
    d.SeriesDescription = std::string(1500, 'y');
    int32_t size = 77;
    EXPECT_FALSE(WriteSecondaryCapture((dir / "big.dcm").string(), d, size));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "big.dcm"));
    // The caller's record keeps its empty texts (the defaults go to a copy).
    DICOMdata e = scRecord(8, 8, 16, 16);
    size = 77;
    EXPECT_THROW(WriteSecondaryCapture((dir / "no" / "such" / "x.dcm").string(), e, size), ImageIOError);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(e.PatientName.empty());
    EXPECT_TRUE(WriteSecondaryCapture("", e, size));
    EXPECT_GT(size, 600);
}

// The meta group names the system: the implementation class UID hangs under the one UID root
// shared with the network library and the UID maker, and follows a changed root.
TEST(SecondaryCapture, MetaGroupCarriesTheSystemIdentity) {
    varkon::testing::TempDir dir("sc");
    DICOMdata d = scRecord(4, 4, 8, 8);
    std::string dump = writeAndDump(dir / "a.dcm", d);
    EXPECT_TRUE(has(dump, "(0002,0012) UI [1.2.826.0.1.3680043.9.7433.999]")) << dump;
    EXPECT_TRUE(has(dump, "(0002,0013) SH [QuillonVista]")) << dump;

    ASSERT_TRUE(varkon::platform::SetUidRoot("1.2.3.4"));
    dump = writeAndDump(dir / "b.dcm", d);
    varkon::platform::SetUidRoot(varkon::platform::kDefaultUidRoot);
    EXPECT_TRUE(has(dump, "(0002,0012) UI [1.2.3.4.999]")) << dump;
}
