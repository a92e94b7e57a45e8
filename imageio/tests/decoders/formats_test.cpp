// The foreign formats that the header reader reads or declines before DICOM, on small files
// made by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "fixtures.h"
#include "imageio/dicom_header.h"
#include "platform/testing/tempdir.h"

using namespace varkon::imageio;

namespace {

// The flags start as false and the texts empty, so a test sees only what the reader set during its
// one call.
struct Read {
    DICOMdata info;
    bool recognised = false, ok = false;
    std::string headerText, fileName;
    std::vector<std::string> messages;
};

// Runs the header reader on one file with fresh tables. Unlike fixtures::readFile, it returns what
// the reader made of the file, not its bytes. The defaults probe the other formats, decline
// Genesis and ECAT and ask for the header text.
Read readFile(const std::filesystem::path& p, bool probeOther = true, bool declineGenesis = true,
              bool declineECAT = true, bool makeHeaderText = true) {
    Read r;
    ReaderTables tables;
    // The name goes in and comes out through the same field, as the reader can put another file's
    // name there.
    r.fileName = p.string();
    ReadDicomHeader(false, makeHeaderText, declineECAT, false, probeOther, declineGenesis, false, r.info, r.recognised, r.ok,
                    r.headerText, r.fileName, tables, [&](const std::string& m) { r.messages.push_back(m); });
    return r;
}

// Pads the text up to total bytes but never cuts it: a total of 0, or one below the text's length,
// leaves the text as it is.
std::vector<uint8_t> bytes(const std::string& s, size_t total = 0, uint8_t fill = 0) {
    std::vector<uint8_t> b(s.begin(), s.end());
    if (b.size() < total) b.resize(total, fill);
    return b;
}

void put16be(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = v >> 8, b[at + 1] = v & 0xFF; }
void put32be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Takes the double's bit pattern through memcpy and stores it highest byte first, as the binary
// fields of the Somatom Plus header need.
void put64be(std::vector<uint8_t>& b, size_t at, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
// Writes no terminating zero and does not grow the buffer: the text has to fit, and in a
// zero-filled buffer the next byte ends it.
void put(std::vector<uint8_t>& b, size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + at); }

}  // namespace

TEST(OtherFormats, PgmPpmHeaders) {
    varkon::testing::TempDir dir("fmt");
    // The comment line sits between the magic and the sizes, so the reader has to skip it and
    // still count it: the header is 32 bytes long, and the pixels start there.
    const std::string head = "P5\n# made by a test\n256\n256\n255\n";
    fixtures::writeFile(dir / "a.pgm", bytes(head, head.size() + 256 * 256, 7));
    Read r = readFile(dir / "a.pgm");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.info.Columns, 256);
    EXPECT_EQ(r.info.Rows, 256);
    EXPECT_EQ(r.info.ImageStart, static_cast<int>(head.size()));
    EXPECT_EQ(r.info.BitsAllocated, 8);
    EXPECT_EQ(r.info.BitsStored, 8);
    EXPECT_EQ(r.headerText, "PGM/PPM format 8-bit grayscale image [data saved in binary, not ASCII format]");

    // Here blanks part the fields and the extension is in capitals. The 11 header bytes are
    // followed by far more than the 18 that 3 x 2 colour pixels take, which must not stop the file
    // from being recognised.
    const std::string ppm = "P6 3 2 255 ";
    fixtures::writeFile(dir / "b.PPM", bytes(ppm, 300, 1));
    r = readFile(dir / "b.PPM");
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.info.SamplesPerPixel, 3);
    EXPECT_EQ(r.info.Columns, 3);
    EXPECT_EQ(r.info.ImageStart, static_cast<int>(ppm.size()));

    fixtures::writeFile(dir / "c.pgm", bytes("P2\n3 2\n255\n", 400, ' '));
    r = readFile(dir / "c.pgm");
    EXPECT_FALSE(r.recognised);
    // An assertion, not an expectation: with no message, the next line would index an empty
    // vector.
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages[0], "Warning: this image appears to be an ASCII ppm/pgm image. This software can only read "
                             "binary ppm/pgm images");
}

TEST(OtherFormats, Df3AndBmp) {
    varkon::testing::TempDir dir("fmt");
    // The header is three big-endian 16-bit sizes, 6 bytes, followed by one byte for each of the
    // 10 x 8 x 4 samples: 326 in all.
    std::vector<uint8_t> df3(6 + 10 * 8 * 4, 3);
    put16be(df3, 0, 10), put16be(df3, 2, 8), put16be(df3, 4, 4);
    fixtures::writeFile(dir / "d.df3", df3);
    Read r = readFile(dir / "d.df3");
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.info.Columns, 10);
    EXPECT_EQ(r.info.Rows, 8);
    EXPECT_EQ(r.info.FrameCount, 4);
    EXPECT_EQ(r.info.ImageStart, 6);
    EXPECT_EQ(r.headerText, "PovRay DF3 density format");
    // One byte more than the 326 that the sizes call for, and the file no longer counts as DF3.
    df3.push_back(0);
    fixtures::writeFile(dir / "e.df3", df3);
    EXPECT_FALSE(readFile(dir / "e.df3").recognised);

    std::vector<uint8_t> bmp(1078 + 16 * 16, 0);
    // BMP fields are little endian: 0x36, 0x04 is 0x0436 = 1078, the 14 and 40 bytes of the two
    // headers plus a palette of 256 x 4. Width, height and bits per pixel follow at 18, 22 and 28;
    // rows of 16 bytes need no padding.
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 0x36, bmp[11] = 0x04, bmp[18] = 16, bmp[22] = 16, bmp[28] = 8;
    fixtures::writeFile(dir / "f.bmp", bmp);
    r = readFile(dir / "f.bmp");
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.info.ImageStart, 1078);
    EXPECT_EQ(r.info.Columns, 16);
    EXPECT_EQ(r.headerText, "BMP format");
}

TEST(OtherFormats, DeclinedFormats) {
    varkon::testing::TempDir dir("fmt");
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool probeOther;
        bool ok;  // declined: ok and not recognised; otherwise neither
    };
    std::vector<uint8_t> genesis = bytes("IMGF", 6000);
    std::vector<uint8_t> genesisAt = bytes("", 6000);
    put(genesisAt, 3228, "IMGF");
    // "II*\0" ends at its zero when it becomes a string, and the zero fill supplies the fourth
    // byte; "MM\0*" has a zero in its middle and so needs its length given. Some pairs differ in
    // one thing only: the two TIFFs in probeOther, "stars" and "short" in the file size.
    std::vector<Case> cases = {
        {"tiff.tif", bytes("II*\0", 400), true, true},
        {"tiff2.tif", bytes("II*\0", 400), false, false},
        {"motorola.tif", bytes(std::string("MM\0*", 4), 400), true, true},
        {"genesis", genesis, false, true},
        {"genesis2", genesisAt, false, true},
        {"nc", bytes("ncaa", 400), true, true},
        {"interfile.hdr", bytes("!INTERFILE :=\r\n", 400, ' '), true, true},
        {"datadesc", bytes(" DATA DESC", 400, ' '), true, true},
        {"siemens96", [] { auto b = bytes("", 400); put(b, 96, "SIEMENS"); return b; }(), false, true},
        {"vdata", bytes("V-data", 400), false, true},
        {"cdf", bytes(std::string("CDF\x01", 4), 400), false, true},
        {"ecat", bytes("MATRIX", 400), false, true},
        {"stars", bytes("*** ", 400), false, true},
        {"short", bytes("*** ", 300), false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / c.name, c.data);
        Read r = readFile(dir / c.name, c.probeOther);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_FALSE(r.recognised);
    }
}

TEST(OtherFormats, SiemensAndPicker) {
    varkon::testing::TempDir dir("fmt");
    // Somatom: fixed size, numbers as text.
    std::vector<uint8_t> som(530432, 0);
    // The size is 6144 header bytes plus 512 x 512 pixels of two bytes, 530432 in all; the marker
    // at 281 goes with it.
    put(som, 281, "SOMATOM");
    put(som, 5999, "12/34");
    put(som, 5792, "5.0");
    // The field of view is divided by the 512 columns: 256.0 / 512 gives the spacing of 0.5
    // expected below.
    put(som, 5841, "256.0");
    fixtures::writeFile(dir / "somatom", som);
    Read r = readFile(dir / "somatom", false);
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.info.AcquisitionNumber, 12);
    EXPECT_EQ(r.info.InstanceNumber, 34);
    EXPECT_DOUBLE_EQ(r.info.SliceSpacing, 5.0);
    EXPECT_DOUBLE_EQ(r.info.PixelSpacingX, 0.5);
    EXPECT_EQ(r.info.ImageStart, 6144);
    EXPECT_EQ(r.info.LittleEndian, 0);
    EXPECT_EQ(r.headerText,
              "Siemens Somatom Format\rImage Series/Number: 12/34\rXYZ dim:512/512/1\rXYZ mm:0.50/0.50/5.00");

    // Somatom Plus with no column count keeps the field of view as the column spacing.
    std::vector<uint8_t> plus(9000, 0);
    put(plus, 0, "SIEMENS");
    put64be(plus, 1800, 3.0);
    put32be(plus, 4100, 2), put32be(plus, 4108, 9);
    // The fields of view for columns and rows. The row spacing is 200.0 / 400 = 0.5, while the
    // zero column count leaves nothing to divide 300.0 by.
    put64be(plus, 4992, 300.0), put64be(plus, 5000, 200.0);
    put32be(plus, 5340, 0), put32be(plus, 5344, 400);
    fixtures::writeFile(dir / "plus", plus);
    r = readFile(dir / "plus", false);
    EXPECT_TRUE(r.recognised);
    EXPECT_DOUBLE_EQ(r.info.PixelSpacingX, 300.0);
    EXPECT_DOUBLE_EQ(r.info.PixelSpacingY, 0.5);
    EXPECT_EQ(r.info.InstanceNumber, 9);
    EXPECT_EQ(r.info.ImageStart, 8192);

    // Picker of 34000 bytes: 0 frames (31952 is a multiple of 4 x 1997).
    std::vector<uint8_t> pick(34000, 0);
    pick[0] = 1, pick[1] = 2;
    // Columns are at 322 and rows at 326. With the 2048-byte header taken off, 34000 bytes leave
    // the 31952 named above.
    put16be(pick, 322, 4), put16be(pick, 326, 1997);
    put(pick, 2, "HEAD SCAN");
    put(pick, 26, "DOE JOHN");
    put(pick, 48, "P123");
    put(pick, 186, "10:20");
    // The slice spacing stands inside a text, so the reader has to pick 2.5 out from between the
    // letters.
    put(pick, 462, "sl 2.5mm");
    // One number serves both directions, as the 0.90/0.90 in the header text shows.
    put(pick, 594, "0.9");
    fixtures::writeFile(dir / "picker", pick);
    r = readFile(dir / "picker", false);
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.info.FrameCount, 0);
    EXPECT_EQ(r.info.Columns, 4);
    EXPECT_EQ(r.info.Rows, 1997);
    EXPECT_EQ(r.info.PatientName, "DOE JOHN");
    EXPECT_EQ(r.info.PatientID, "P123");
    EXPECT_DOUBLE_EQ(r.info.SliceSpacing, 2.5);
    EXPECT_DOUBLE_EQ(r.info.PixelSpacingY, 0.9);
    EXPECT_EQ(r.headerText, "Picker Format HEAD SCAN\rPatient Name: DOE JOHN\rPatient ID: P123\rScan Time: 10:20\r"
                            "XYZ dim:4/1997/0\rXYZ mm:0.90/0.90/2.50");
}

TEST(OtherFormats, FreeSurferCorNamesTheMiddleSlice) {
    varkon::testing::TempDir dir("fmt");
    // Each slice is 256 x 256 bytes, all zero, so nothing in the contents tells the format; the
    // names and the size have to.
    fixtures::writeFile(dir / "COR-001", bytes("", 65536));
    fixtures::writeFile(dir / "COR-128", bytes("", 65536));
    fixtures::writeFile(dir / "COR-.info", bytes("imnr0 1\n"));
    Read r = readFile(dir / "COR-001");
    EXPECT_TRUE(r.recognised);
    EXPECT_EQ(r.fileName, (dir / "COR-128").string());
    EXPECT_EQ(r.info.Columns, 256);
    EXPECT_EQ(r.info.BitsStored, 8);
    // The slices stay as they were: without the COR-.info file beside them, the same COR-001 is
    // not recognised.
    std::filesystem::remove(dir / "COR-.info");
    EXPECT_FALSE(readFile(dir / "COR-001").recognised);
}

// Sizes that a foreign header gives are held to the file and to what a DICOM image can have: a
// header that claims more pixels than its file holds is refused with a message, not shown.
TEST(OtherFormats, SizesBeyondTheFileAreRefused) {
    varkon::testing::TempDir dir("fmt");
    // The file's size is given apart from the header's fields, so a header can claim more than the
    // file holds. The loop stores each field lowest byte first.
    auto bmp = [](uint32_t start, uint32_t cols, uint32_t rows, size_t size) {
        std::vector<uint8_t> b(size, 0);
        b[0] = 'B', b[1] = 'M', b[28] = 8;
        for (int k = 0; k < 4; ++k) {
            b[10 + k] = static_cast<uint8_t>(start >> (8 * k));
            b[18 + k] = static_cast<uint8_t>(cols >> (8 * k));
            b[22 + k] = static_cast<uint8_t>(rows >> (8 * k));
        }
        return b;
    };
    // With the pixels starting at 8192, the 9000 bytes leave 808 for data, too few even for 32 x
    // 32 pixels of two bytes, which take 2048.
    auto plus = [](uint32_t cols, uint32_t rows) {
        std::vector<uint8_t> b(9000, 0);
        put(b, 0, "SIEMENS");
        put32be(b, 5340, cols), put32be(b, 5344, rows);
        return b;
    };
    auto picker = [](uint16_t cols, uint16_t rows, size_t data) {
        std::vector<uint8_t> b(2048 + data, 0);
        b[0] = 1, b[1] = 2;
        put16be(b, 322, cols), put16be(b, 326, rows);
        return b;
    };
    const std::string tooFew = "The pixel data of this file ends before its first image is complete.";
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::string message;
    };
    // The cases sit at the edges: short.bmp lacks one byte of its 256, and big.pgm passes the
    // limit of 65535 in each direction but needs 3.6 billion bytes. For "plus", 268435456 squared
    // is 2 to the power 56, which is 0 in 32 bits, so a product alone could not refuse it.
    // 0x80000000 is read as a signed number and reported as negative.
    const std::vector<Case> cases = {
        {"huge.bmp", bmp(1078, 100000, 100000, 1094),
         "This file gives an image of 100000 x 100000 pixels; at most 65535 are read in either direction."},
        {"short.bmp", bmp(1078, 16, 16, 1078 + 255), tooFew},
        {"start.bmp", bmp(0xFFFFFFF0u, 16, 16, 1078 + 256), tooFew},
        {"big.pgm", bytes("P5 60000 60000 255\n", 400), tooFew},
        {"plus", plus(268435456, 268435456),
         "This file gives an image of 268435456 x 268435456 pixels; at most 65535 are read in either direction."},
        {"plus negative", plus(0x80000000u, 1),
         "This file gives an image of -2147483648 x 1 pixels; at most 65535 are read in either direction."},
        {"plus short", plus(32, 32), tooFew},
        {"picker", picker(256, 256, 65536), tooFew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / c.name, c.data);
        Read r = readFile(dir / c.name);
        // A refused file is the reverse of a declined one: its format is recognised, but it is not
        // ok.
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.recognised);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], c.message);
    }
    // Exactly the bytes a header asks for is enough; a Picker header counting more frames than
    // the file holds keeps the frames that are there.
    fixtures::writeFile(dir / "exact.bmp", bmp(1078, 16, 16, 1078 + 256));
    EXPECT_TRUE(readFile(dir / "exact.bmp").ok);
    // A frame of 256 x 128 pixels takes 65536 bytes at two bytes a pixel, so 131072 bytes hold
    // two.
    fixtures::writeFile(dir / "frames", picker(256, 128, 131072));
    Read r = readFile(dir / "frames", false);
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.info.FrameCount, 2);  // the header's rule counts 131072 / 32768 = 4
}

// The Somatom and Picker header texts are made only when asked for; a Somatom number field
// without a digit reads as 0, one whose characters form no number keeps the default.
TEST(OtherFormats, SomatomAndPickerTextsAndEmptyNumbers) {
    varkon::testing::TempDir dir("fmt");
    std::vector<uint8_t> som(530432, 0);
    put(som, 281, "SOMATOM");
    put(som, 5999, "/");     // no digits for the acquisition, nothing (a NUL) for the instance
    put(som, 5841, "1..2");  // no number: the spacing keeps its default
    fixtures::writeFile(dir / "somatom", som);
    Read r = readFile(dir / "somatom", false);
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.info.AcquisitionNumber, 0);
    EXPECT_EQ(r.info.InstanceNumber, 0);  // the default is 1
    // The slice spacing field at 5792 was left as zeros, so it has no digit and reads as 0; the
    // pixel spacing of 1.0 is the untouched default, not a quotient.
    EXPECT_DOUBLE_EQ(r.info.SliceSpacing, 0.0);
    EXPECT_DOUBLE_EQ(r.info.PixelSpacingX, 1.0);
    EXPECT_DOUBLE_EQ(r.info.PixelSpacingY, 1.0);

    // Just enough data for the 2 x 2 pixels set below, at two bytes each; the Picker file likewise
    // holds exactly one 128 x 128 image, 32768 bytes.
    std::vector<uint8_t> plus(8192 + 8, 0);
    put(plus, 0, "SIEMENS");
    put32be(plus, 5340, 2), put32be(plus, 5344, 2);
    fixtures::writeFile(dir / "plus", plus);
    std::vector<uint8_t> pick(2048 + 32768, 0);
    pick[0] = 1, pick[1] = 2;
    put16be(pick, 322, 128), put16be(pick, 326, 128);
    fixtures::writeFile(dir / "picker", pick);
    for (const char* name : {"somatom", "plus", "picker"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readFile(dir / name, false).headerText.empty());
        // The two flags in the middle repeat their defaults, only to reach the last one, which
        // turns the header text off. The file must still be read in full without it.
        r = readFile(dir / name, false, true, true, false);
        EXPECT_TRUE(r.ok && r.recognised);
        EXPECT_TRUE(r.headerText.empty()) << r.headerText;
    }
}
