// The header reader's behaviour: defaults and reuse of the record, transfer syntaxes it refuses,
// the tables it leaves (fragments, palettes, VOI LUT), overlays, mosaic values, the header text
// and files that lie about their sizes.
#include <sys/resource.h>

#include <cmath>

#include "dicom/header_tree.h"
#include "header_test_util.h"

namespace varkon::imageio::test {
namespace {

namespace fs = std::filesystem;

// Implicit VR little-endian data sets written by hand, for files no tool would make.
struct ImplicitWriter {
    // The file's content so far; tests also append to it directly for headers that the methods
    // below do not write, such as explicit VR elements.
    std::string bytes;
    explicit ImplicitWriter(bool part10 = false) {
        // A Part 10 file opens with 128 bytes of preamble and the letters DICM; without them the
        // buffer starts straight at the first element.
        if (part10) bytes = std::string(128, '\0') + "DICM";
    }
    // Low byte first: 0x7FE0 becomes E0 7F. The mask drops anything above 16 bits, so a larger
    // number would be written shortened.
    static std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
    static std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
    // len goes into the header exactly as given and is not compared with value.size(). That lets a
    // test announce more bytes than it writes, or write a header alone and let the file grow
    // behind it. Returns the writer, so that calls can be chained.
    ImplicitWriter& raw(uint16_t g, uint16_t e, uint32_t len, const std::string& value) {
        bytes += le16(g) + le16(e) + le32(len) + value;
        return *this;
    }
    ImplicitWriter& text(uint16_t g, uint16_t e, std::string v) {
        // DICOM values have even length, so an odd one gets a trailing space that the length
        // counts: "MONOCHROME2" is stored as 12 bytes.
        if (v.size() % 2) v += ' ';
        return raw(g, e, static_cast<uint32_t>(v.size()), v);
    }
    ImplicitWriter& us(uint16_t g, uint16_t e, uint16_t v) { return raw(g, e, 2, le16(v)); }
    fs::path save(const fs::path& p) const {
        writeFile(p, bytes);
        return p;
    }
};

// Makes a 434-byte header that ends before the pixel data: the caller chains its own elements
// first and (7FE0,0010) last. With 8 bits and no frame count, a 16 x 16 image then needs a
// 256-byte value.
ImplicitWriter smallImage(uint16_t rows, uint16_t cols, uint16_t bits = 8) {
    ImplicitWriter w;
    w.text(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7")
        .text(0x0008, 0x0060, "OT")
        .text(0x0008, 0x1030, std::string(200, 'd'))  // files of 300 bytes or less are not read as DICOM
        .text(0x0010, 0x0010, "Hostile^File")
        .text(0x0020, 0x000D, "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16")
        .text(0x0020, 0x000E, "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.17")
        .us(0x0028, 0x0002, 1)
        .text(0x0028, 0x0004, "MONOCHROME2")
        .us(0x0028, 0x0010, rows)
        .us(0x0028, 0x0011, cols)
        .us(0x0028, 0x0100, bits)
        .us(0x0028, 0x0101, bits);
    return w;
}

// ---------------------------------------------------------------- the record's defaults

TEST(ImageRecord, InitGivesDefaultsAndResetsEveryIdentityField) {
    // Fields are set to values other than their defaults first, so the checks below can tell a
    // reset from a value that was never touched. InitDICOMdata treats them in three ways: identity
    // texts are emptied, some fields survive, and others take defaults.
    DICOMdata d;
    EXPECT_FALSE(d.IsSigned);
    d.IsSigned = true;
    d.ImageType = "MOSAIC";
    d.PixelDataLength = 99;
    d.EchoNumber = 3;
    d.PixelAspectRatio = {4, 5};
    d.SOPClassUID = "1.2.3";
    d.AccessionNumber = "A1";
    d.SeriesInstanceUID = "1.2.4";
    d.ImagePositionPatient = "1\\2\\3";
    d.FrameOfReferenceUID = "1.2.5";
    d.Manufacturer = "Maker";
    d.WindowWidth = -666;
    InitDICOMdata(d);
    // Identity of the previous object: gone.
    EXPECT_EQ(d.SOPClassUID, "");
    EXPECT_EQ(d.AccessionNumber, "");
    EXPECT_EQ(d.SeriesInstanceUID, "");
    EXPECT_EQ(d.ImagePositionPatient, "");
    EXPECT_EQ(d.FrameOfReferenceUID, "");
    EXPECT_EQ(d.Manufacturer, "");
    // Kept until a header sets them.
    EXPECT_TRUE(d.IsSigned);
    EXPECT_EQ(d.ImageType, "MOSAIC");
    EXPECT_EQ(d.PixelDataLength, 99);
    EXPECT_EQ(d.EchoNumber, 3);
    EXPECT_EQ(d.PixelAspectRatio[0], 4);
    // Defaults.
    EXPECT_EQ(d.WindowWidth, 0);
    EXPECT_EQ(d.WindowCenter, 0);
    EXPECT_EQ(d.Columns, 1);
    EXPECT_EQ(d.FrameCount, 1);
    EXPECT_EQ(d.BitsAllocated, 16);
    EXPECT_EQ(d.Photometric, 2);
    EXPECT_EQ(d.MosaicSliceOrder, 2);
    EXPECT_FLOAT_EQ(d.RescaleSlope, 1.0f);
    EXPECT_EQ(d.PatientName, "NO NAME");
    EXPECT_EQ(d.PatientID, "NO ID");
    EXPECT_EQ(d.PatientSex, "O");
    EXPECT_EQ(d.StudyInstanceUID, "666");
    EXPECT_EQ(d.StudyID, "0001");
    // This default also reaches the user: a data set without a transfer syntax is refused with a
    // message that ends in "the transfer syntax unknown".
    EXPECT_EQ(d.TransferSyntaxUID, "unknown");
    EXPECT_EQ(d.BodyPartThickness, "0");
    EXPECT_EQ(d.ExposureTime, "0");
    EXPECT_EQ(d.AreaDoseProduct, "0");
    EXPECT_EQ(d.SliceLocationText, "0");
    EXPECT_EQ(d.StudyNumber, 1);
    EXPECT_EQ(d.CursorX, -1);
    EXPECT_EQ(d.LastOverlayIndex, -1);
}

TEST(ImageRecord, ReusedRecordCarriesNothingOfThePreviousFile) {
    testing::TempDir tmp("imageio-hdr");
    writeFile(tmp / "px.raw", noise(16 * 16 * 2));
    const std::string identity =
        "(0008,0050) SH [ACC1]\n"
        "(0008,0070) LO [Maker]\n"
        "(0020,0032) DS [1\\2\\3]\n"
        "(0020,0052) UI [1.2.826.0.1.3680043.2.1143.77]\n";
    // File a carries the identity elements whose absence is checked after b has been read into the
    // same record.
    const fs::path a = makeDicom(tmp.path(), "a.dcm", imageDump(16, 16, (tmp / "px.raw").string(), identity));
    // b: the same image without any identity elements but the study.
    const std::string bDump =
        "(0008,0060) CS [MR]\n"
        "(0010,0010) PN [Other^Patient]\n"
        "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.5]\n"
        "(0028,0010) US 16\n(0028,0011) US 16\n(0028,0100) US 16\n(0028,0101) US 16\n"
        "(7fe0,0010) OW =" + (tmp / "px.raw").string() + "\n";
    // -F leaves out the file meta group and +ti writes implicit VR, so b is a bare data set in
    // which a SOP Class UID appears nowhere.
    const fs::path b = makeDicom(tmp.path(), "b.dcm", bDump, {"-F", "+ti"});

    DICOMdata d;
    ReaderTables t;
    bool rec = false, ok = false;
    std::string ht, name = a.string();
    // The second read below gets the same d, t and ht without a reset in between: clearing them is
    // the reader's own task.
    ReadDicomHeader(false, true, false, false, false, false, false, d, rec, ok, ht, name, t);
    ASSERT_TRUE(rec && ok);
    EXPECT_EQ(trimRight(d.AccessionNumber), "ACC1");
    EXPECT_FALSE(d.SOPClassUID.empty());
    EXPECT_FALSE(d.SeriesInstanceUID.empty());
    name = b.string();
    ReadDicomHeader(false, true, false, false, false, false, false, d, rec, ok, ht, name, t);
    ASSERT_TRUE(rec && ok);
    // The caret between family and given name is shown as a space.
    EXPECT_EQ(trimRight(d.PatientName), "Other Patient");
    EXPECT_EQ(d.SOPClassUID, "");
    EXPECT_EQ(d.AccessionNumber, "");
    EXPECT_EQ(d.SeriesInstanceUID, "");
    EXPECT_EQ(d.ImagePositionPatient, "");
    EXPECT_EQ(d.FrameOfReferenceUID, "");
    EXPECT_EQ(d.Manufacturer, "");
}

// ---------------------------------------------------------------- transfer syntaxes

TEST(TransferSyntax, RefusedCompressionsStillReadTheHeader) {
    testing::TempDir tmp("imageio-hdr");
    writeFile(tmp / "px.raw", noise(32 * 32 * 2));
    const fs::path base = makeDicom(tmp.path(), "base.dcm", imageDump(32, 32, (tmp / "px.raw").string()));
    const fs::path deflated = tmp / "deflated.dcm";
    // +td rewrites the file with the deflated transfer syntax: the data set behind the meta group
    // is compressed as a whole, so its elements can be seen only after inflating it.
    tool({"dcmconv", "-q", "+td", base.string(), deflated.string()});
    const fs::path pd = testing::pydicomTestFiles();
    struct Row {
        fs::path file;
        std::string uid;
        int rows;
        std::string compression;
    };
    const std::vector<Row> rows = {
        {deflated, "1.2.840.10008.1.2.1.99", 32, "deflated"},
        {pd / "MR_small_jp2klossless.dcm", "1.2.840.10008.1.2.4.90", 64, "JPEG 2000"},
        {pd / "JPEG2000.dcm", "1.2.840.10008.1.2.4.91", 1024, "JPEG 2000"},
        {pd / "MR_small_jpeg_ls_lossless.dcm", "1.2.840.10008.1.2.4.80", 64, "JPEG-LS"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file.string());
        const auto dump = dcmdump(r.file);
        ReadResult res = readHeader(r.file);
        // ok speaks for the pixels and recognised for the format: a file may be a readable DICOM
        // object whose image cannot be shown.
        EXPECT_FALSE(res.ok);
        EXPECT_TRUE(res.recognised);
        EXPECT_EQ(res.info.Rows, r.rows);
        EXPECT_EQ(trimRight(res.info.PatientName), trimRight(dump.at("0010,0010").value == "Test^Patient"
                                                                 ? std::string("Test Patient")
                                                                 : res.info.PatientName));
        // "NO NAME" is what InitDICOMdata leaves, so another value shows that the name element was
        // reached.
        EXPECT_NE(res.info.PatientName, "NO NAME");
        // With no codec flag set and no fragment listed, a caller has nothing here that would lead
        // it to decode these pixels.
        EXPECT_FALSE(res.info.IsLossyJPEG || res.info.IsLosslessJPEG || res.info.IsRLE);
        EXPECT_EQ(res.tables.FragmentCount, 0);
        ASSERT_EQ(res.messages.size(), 1u);
        EXPECT_EQ(res.messages[0], "This software cannot decode " + r.compression +
                                       " compressed pixel data (transfer syntax " + r.uid + ").");
        // A caller that did not ask for compressed images gets the same answer without a message.
        Flags quiet;
        quiet.allowJPEG = false;
        res = readHeader(r.file, quiet);
        EXPECT_FALSE(res.ok);
        EXPECT_TRUE(res.messages.empty());
    }
    // The deflated data set was inflated: its elements were read.
    const ReadResult d = readHeader(deflated);
    EXPECT_EQ(trimRight(d.info.PatientName), "Test Patient");
    EXPECT_EQ(trimRight(d.info.Modality), "OT");
    EXPECT_EQ(d.info.BitsStored, 12);
}

// Encapsulated pixel data (undefined length) under a transfer syntax that names no decoder here,
// or under none at all: shown as pixels it would be item headers and compressed bytes.
TEST(TransferSyntax, EncapsulatedPixelDataWithoutADecoderIsRefused) {
    testing::TempDir tmp("imageio-hdr");
    auto encapsulated = [](ImplicitWriter& w) {
        // The pixel element has the undefined length 0xFFFFFFFF, so its end is found by walking
        // the items: an empty one in the place of the offset table, a fragment of 2000 bytes, and
        // the sequence delimiter FFFE,E0DD. That makes 8 + 8 + 2008 + 8 = 2032 bytes.
        w.bytes += ImplicitWriter::le16(0x7FE0) + ImplicitWriter::le16(0x0010) + ImplicitWriter::le32(0xFFFFFFFF);
        w.raw(0xFFFE, 0xE000, 0, "");
        w.raw(0xFFFE, 0xE000, 2000, std::string(2000, 'x'));
        w.raw(0xFFFE, 0xE0DD, 0, "");
    };
    // Part 10 file naming "encapsulated uncompressed", an implicit VR data set behind it.
    ImplicitWriter p10(true);
    const std::string ts = "1.2.840.10008.1.2.1.98";
    // Meta elements are explicit VR whatever the data set uses, so this one is put together by
    // hand: tag, "UI", a 16-bit length and the value. The UID has 22 characters, already even, so
    // it needs no pad.
    p10.bytes += ImplicitWriter::le16(2) + ImplicitWriter::le16(0x10) + "UI" + ImplicitWriter::le16(22) + ts;
    const ImplicitWriter body = smallImage(16, 16);
    p10.bytes += body.bytes;
    encapsulated(p10);
    // A bare data set without any transfer syntax.
    ImplicitWriter bare = smallImage(16, 16);
    // The bare file has neither preamble nor meta group, so the reader has to tell the
    // encapsulation from the undefined length alone.
    encapsulated(bare);
    struct Row {
        fs::path file;
        std::string message;
    };
    const std::vector<Row> rows = {
        {p10.save(tmp / "encapsulated98.dcm"),
         "This software cannot decode pixel data with the transfer syntax 1.2.840.10008.1.2.1.98."},
        {bare.save(tmp / "bare.dcm"), "This software cannot decode pixel data with the transfer syntax unknown."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file.string());
        ReadResult res = readHeader(r.file);
        EXPECT_FALSE(res.ok);
        EXPECT_TRUE(res.recognised);
        EXPECT_EQ(res.info.Rows, 16);
        EXPECT_EQ(trimRight(res.info.PatientName), "Hostile File");
        EXPECT_EQ(res.messages, std::vector<std::string>{r.message});
        Flags quiet;
        quiet.allowJPEG = false;
        res = readHeader(r.file, quiet);
        EXPECT_FALSE(res.ok);
        EXPECT_TRUE(res.messages.empty());
    }
}

TEST(TransferSyntax, JpegFlagsNeedAllowJpeg) {
    testing::TempDir tmp("imageio-hdr");
    writeFile(tmp / "px.raw", noise(64 * 64 * 2));
    const fs::path base = makeDicom(tmp.path(), "base.dcm", imageDump(64, 64, (tmp / "px.raw").string()));
    const fs::path lossless = tmp / "lossless.dcm";
    // +e1 is lossless JPEG with selection value 1, the form of transfer syntax
    // 1.2.840.10008.1.2.4.70.
    tool({"dcmcjpeg", "-q", "+e1", base.string(), lossless.string()});
    const fs::path lossy = testing::pydicomTestFiles() / "JPGExtended.dcm";
    ReadResult r = readHeader(lossless);
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_TRUE(r.info.IsLosslessJPEG);
    EXPECT_FALSE(r.info.IsLossyJPEG);
    r = readHeader(lossy);
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_TRUE(r.info.IsLossyJPEG);
    Flags noJpeg;
    noJpeg.allowJPEG = false;
    for (const auto& f : {lossless, lossy}) {
        r = readHeader(f, noJpeg);
        EXPECT_FALSE(r.ok) << f;
        EXPECT_TRUE(r.messages.empty());
    }
}

// ---------------------------------------------------------------- fragments

TEST(FragmentTable, OneEntryPerFrameInFileOrderAndTheLargestIsChosen) {
    testing::TempDir tmp("imageio-hdr");
    // Frames of different sizes: noise compresses to large fragments, flat frames to small ones.
    std::string px = noise(64 * 64 * 2, 11) + noise(64 * 64 * 2, 12).substr(0, 64 * 64) + std::string(64 * 64, '\0') +
                     noise(64 * 64 * 2, 13);
    px.resize(3 * 64 * 64 * 2);
    writeFile(tmp / "px.raw", px);
    const fs::path multi =
        makeDicom(tmp.path(), "multi.dcm", imageDump(64, 64, (tmp / "px.raw").string(), "(0028,0008) IS [3]\n"));
    const fs::path jpeg = tmp / "jpeg.dcm";
    // dcmcjpeg writes one fragment per frame by default, so three frames become three table
    // entries.
    tool({"dcmcjpeg", "-q", "+e1", multi.string(), jpeg.string()});
    const ReadResult r = readHeader(jpeg);
    ASSERT_TRUE(r.ok && r.recognised);
    ASSERT_EQ(r.tables.FragmentCount, 3);
    const std::string bytes = readFile(jpeg);
    int32_t largest = 0, largestAt = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Offsets count from the start of the file and point at the JPEG data itself, behind the
        // item header. They can therefore index the file's bytes directly, and the first two must
        // be the start-of-image marker FF D8.
        const auto off = static_cast<size_t>(r.tables.FragmentOffsets[static_cast<size_t>(i)]);
        const auto len = r.tables.FragmentLengths[static_cast<size_t>(i)];
        if (i) EXPECT_GT(off, static_cast<size_t>(r.tables.FragmentOffsets[static_cast<size_t>(i - 1)]));
        EXPECT_EQ(static_cast<unsigned char>(bytes[off]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(bytes[off + 1]), 0xD8);
        // The item header in front of the data gives the same length.
        uint32_t itemLen = 0;
        // An item header is a 4-byte tag and a 4-byte little endian length, so the length ends
        // right where the data begins. The bytes D0 07 00 00 would give 0xD0 + 0x07 * 256 = 2000.
        for (int k = 0; k < 4; ++k) itemLen |= uint32_t(static_cast<unsigned char>(bytes[off - 4 + k])) << (8 * k);
        EXPECT_EQ(itemLen, static_cast<uint32_t>(len));
        // The strict comparison keeps the first of two equal fragments.
        if (len > largest) {
            largest = len;
            largestAt = static_cast<int32_t>(off);
        }
    }
    // For a multi-frame file the record's single compressed position is that of the largest
    // fragment, not of the first frame.
    EXPECT_EQ(r.info.CompressedLength, largest);
    EXPECT_EQ(r.info.CompressedOffset, largestAt);

    // The view takes the table over and it is empty afterwards.
    ReaderTables t = r.tables;
    std::vector<int32_t> offs, lens;
    std::vector<std::string> msgs;
    EXPECT_EQ(HandOverFragmentTable(t, offs, lens, [&](const std::string& m) { msgs.push_back(m); }), 3);
    EXPECT_EQ(offs, r.tables.FragmentOffsets);
    EXPECT_EQ(lens, r.tables.FragmentLengths);
    EXPECT_EQ(t.FragmentCount, 0);
    EXPECT_TRUE(t.FragmentOffsets.empty());
    EXPECT_TRUE(msgs.empty());
}

TEST(FragmentTable, HandOverKeepsAtMost5120Frames) {
    for (int32_t count : {5120, 5121}) {
        SCOPED_TRACE(count);
        ReaderTables t;
        t.FragmentCount = count;
        t.FragmentOffsets.assign(static_cast<size_t>(count), 7);
        t.FragmentLengths.assign(static_cast<size_t>(count), 9);
        // The targets start with an old entry each, so a copy that appended instead of replacing
        // would give 5121 entries and fail the size check.
        std::vector<int32_t> offs{1}, lens{1};
        std::vector<std::string> msgs;
        const int32_t copied = HandOverFragmentTable(t, offs, lens, [&](const std::string& m) { msgs.push_back(m); });
        // The table is emptied in the refused case too; a caller cannot try again with the same
        // tables.
        EXPECT_EQ(t.FragmentCount, 0);
        EXPECT_TRUE(t.FragmentOffsets.empty() && t.FragmentLengths.empty());
        if (count == 5120) {
            EXPECT_EQ(copied, 5120);
            EXPECT_EQ(offs.size(), 5120u);
            EXPECT_TRUE(msgs.empty());
        } else {
            // A count above the limit copies nothing at all rather than the first 5120 frames.
            EXPECT_EQ(copied, 0);
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0], "This ECAT file has too many slices (5121).");
        }
    }
}

TEST(FragmentTable, AFrameCountTheFileCannotHoldAllocatesNoMoreThanTheFileCan) {
    testing::TempDir tmp("imageio-hdr");
    ImplicitWriter w(true);
    // Meta group (explicit VR little endian) naming JPEG lossless.
    const std::string ts = std::string("1.2.840.10008.1.2.4.70") ;
    std::string meta = ImplicitWriter::le16(2) + ImplicitWriter::le16(0x10) + "UI" + ImplicitWriter::le16(22) + ts;
    w.bytes += meta;
    // Data set in explicit VR: Number of Frames 2000000000, then encapsulated pixel data with
    // two fragments above 1024 bytes.
    auto ex = [&](uint16_t g, uint16_t e, const char* vr, const std::string& v) {
        // The short explicit form with a 16-bit length. Nothing is padded here, so callers pass
        // values of even size, such as the ten digits of 2000000000.
        w.bytes += ImplicitWriter::le16(g) + ImplicitWriter::le16(e) + vr + ImplicitWriter::le16(static_cast<uint32_t>(v.size())) + v;
    };
    // The count fits a signed 32-bit integer, so parsing does not stop it; a table sized by it
    // would need two 4-byte entries per frame, 16 GB in all.
    ex(0x0028, 0x0008, "IS", "2000000000");
    ex(0x0028, 0x0010, "US", ImplicitWriter::le16(64));
    ex(0x0028, 0x0011, "US", ImplicitWriter::le16(64));
    ex(0x0028, 0x0100, "US", ImplicitWriter::le16(16));
    // OB uses the long explicit form: two reserved bytes and then a 32-bit length, here the
    // undefined one.
    w.bytes += ImplicitWriter::le16(0x7FE0) + ImplicitWriter::le16(0x0010) + "OB" + std::string(2, '\0') + ImplicitWriter::le32(0xFFFFFFFF);
    // Items carry no VR even in an explicit VR data set, so raw can write them. The empty first
    // item is the offset table and must not be counted as a frame.
    w.raw(0xFFFE, 0xE000, 0, "");
    for (int i = 0; i < 2; ++i) w.raw(0xFFFE, 0xE000, 2000, "\xFF\xD8" + std::string(1998, 'x'));
    w.raw(0xFFFE, 0xE0DD, 0, "");
    const fs::path f = w.save(tmp / "frames.dcm");
    const ReadResult r = readHeader(f);
    // The frames offered are the ones the pixel data holds, and the person is told.
    EXPECT_EQ(r.info.FrameCount, 2);
    EXPECT_EQ(r.messages, std::vector<std::string>{"This file names 2000000000 frames (Number of Frames), but its "
                                                   "pixel data holds 2; only those are shown."});
    // No more entries than the file has frames: the two fragments, each a JPEG image.
    ASSERT_EQ(r.tables.FragmentCount, 2);
    EXPECT_EQ(r.tables.FragmentOffsets.size(), 2u);
    EXPECT_EQ(r.tables.FragmentLengths, (std::vector<int32_t>{2000, 2000}));
}

// ---------------------------------------------------------------- overlays, palettes, VOI LUT

TEST(Overlays, MatchingPlaneIsKeptAndAPlaneOfAnotherSizeDropped) {
    testing::TempDir tmp("imageio-hdr");
    writeFile(tmp / "px.raw", noise(32 * 16 * 2));
    // One bit per pixel: 32 x 16 / 8 = 64 bytes.
    writeFile(tmp / "ov.raw", noise(32 * 16 / 8, 9));
    // Group 6000 has the image's size of 32 x 16. Group 6002 says 31 rows, and that single row
    // makes the difference between kept and dropped.
    const std::string ov =
        "(6000,0010) US 32\n(6000,0011) US 16\n(6000,0040) CS [G]\n(6000,0050) SS 1\\1\n"
        "(6000,0100) US 1\n(6000,0102) US 0\n(6000,3000) OW =" + (tmp / "ov.raw").string() + "\n"
        "(6002,0010) US 31\n(6002,0011) US 16\n(6002,0100) US 1\n(6002,0102) US 0\n"
        "(6002,3000) OW =" + (tmp / "ov.raw").string() + "\n";
    // The overlay groups must follow group 0028, so they go into the pixel dump's tail.
    std::string dump = imageDump(32, 16, (tmp / "px.raw").string());
    dump.insert(dump.find("(7fe0,0010)"), ov);
    const fs::path f = makeDicom(tmp.path(), "ov.dcm", dump);
    const ReadResult r = readHeader(f);
    ASSERT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.info.LastOverlayIndex, 0);
    EXPECT_EQ(r.info.Overlays.Rows[0], 32);
    EXPECT_EQ(r.info.Overlays.Columns[0], 16);
    EXPECT_EQ(r.info.Overlays.BitsAllocated[0], 1);
    EXPECT_EQ(r.info.Overlays.BitPosition[0], 0);
    EXPECT_EQ(r.info.Overlays.Size[0], 32 * 16 / 8);
    const std::string bytes = readFile(f);
    // The offset is absolute, so the 64 bytes found there must be the plane as it was written.
    EXPECT_EQ(bytes.substr(static_cast<size_t>(r.info.Overlays.Offset[0]), 64), readFile(tmp / "ov.raw"));
    EXPECT_NE(r.headerText.find("6000,0010,Overlay[0] Rows=32\r"), std::string::npos);
    EXPECT_NE(r.headerText.find("6000,3000,Overlay[0] Data="), std::string::npos);
    EXPECT_NE(r.headerText.find("6002,0010,Overlay[1] Rows=31\r"), std::string::npos);
    // The dropped plane still appears in the header text, yet its slot in the record stays at
    // zero.
    EXPECT_EQ(r.info.Overlays.Rows[1], 0);
}

TEST(Overlays, OverlayBitsBeyondTheEndOfTheFileAreNotKept) {
    testing::TempDir tmp("imageio-hdr");
    ImplicitWriter w = smallImage(4000, 4000);
    // A 4000 x 4000 plane takes 16000000 / 8 = 2000000 bytes. Its size agrees with the image, so
    // the comparison of sizes does not drop it; the missing data has to.
    w.us(0x6000, 0x0010, 4000).us(0x6000, 0x0011, 4000).us(0x6000, 0x0100, 1);
    w.raw(0x6000, 0x3000, 16, std::string(16, '\x55'));
    // The pixel data is as short as the overlay, which is why ok is not checked here.
    w.raw(0x7FE0, 0x0010, 16, std::string(16, '\0'));
    const ReadResult r = readHeader(w.save(tmp / "ov.dcm"));
    EXPECT_EQ(r.info.LastOverlayIndex, -1);
    EXPECT_EQ(r.info.Overlays.Size[0], 0);
}

TEST(Palettes, TablesAreKeptAsTheFileHoldsThemAndHandedOverAsColours) {
    testing::TempDir tmp("imageio-hdr");
    std::string lut[3];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 256; ++k) {
            // The colour is in the high byte and the channels use different slopes, so swapped
            // channels or bytes would show. For c = 1 and k = 200 it is 400 & 0xFF = 0x90 and the
            // word is 0x9011; the constant low byte 0x11 must not reach the result.
            const uint16_t v = static_cast<uint16_t>(((k * (c + 1)) & 0xFF) << 8 | 0x11);
            lut[c] += ImplicitWriter::le16(v);
        }
    for (int c = 0; c < 3; ++c) writeFile(tmp / ("lut" + std::to_string(c)), lut[c]);
    writeFile(tmp / "px.raw", noise(16 * 16));
    // Written out in full because imageDump is fixed to MONOCHROME2 and 16 bits. Each descriptor
    // means 256 entries from index 0 with 16 bits each.
    const std::string dump =
        "(0008,0016) UI =SecondaryCaptureImageStorage\n(0008,0018) UI [1.2.3.99]\n"
        "(0028,0002) US 1\n(0028,0004) CS [PALETTE COLOR]\n(0028,0010) US 16\n(0028,0011) US 16\n"
        "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
        "(0028,1101) US 256\\0\\16\n(0028,1102) US 256\\0\\16\n(0028,1103) US 256\\0\\16\n"
        "(0028,1201) OW =" + (tmp / "lut0").string() + "\n(0028,1202) OW =" + (tmp / "lut1").string() +
        "\n(0028,1203) OW =" + (tmp / "lut2").string() + "\n(7fe0,0010) OB =" + (tmp / "px.raw").string() + "\n";
    const fs::path f = makeDicom(tmp.path(), "pal.dcm", dump);
    ReadResult r = readHeader(f);
    ASSERT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.info.Photometric, 3);
    EXPECT_NE(r.headerText.find("0028,1101,Red Palette Descriptor=256, 0, 16\r"), std::string::npos);
    EXPECT_NE(r.headerText.find("0028,1201,Red Table=Custom\r"), std::string::npos);
    for (int c = 0; c < 3; ++c) {
        // The reader stores raw bytes: the descriptor's 256 stays little endian as 00 01. Turning
        // them into colours is left to HandOverPaletteTables.
        EXPECT_EQ(r.tables.PaletteData[static_cast<size_t>(c)], std::vector<uint8_t>(lut[c].begin(), lut[c].end())) << c;
        EXPECT_EQ(r.tables.PaletteDescriptor[static_cast<size_t>(c)], (std::vector<uint8_t>{0, 1, 0, 0, 16, 0})) << c;
    }
    EXPECT_FALSE(r.tables.PaletteBigEndian);
    PaletteLut colours;
    std::string why;
    ASSERT_TRUE(HandOverPaletteTables(r.tables, false, colours, why)) << why;
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(colours.Colour(0, k), k & 0xFF);
        EXPECT_EQ(colours.Colour(1, k), (2 * k) & 0xFF);
        EXPECT_EQ(colours.Colour(2, k), (3 * k) & 0xFF);
    }
    // Handing over moves the tables out, so a second call finds none and returns false.
    EXPECT_FALSE(r.tables.HasPalette());
    EXPECT_FALSE(HandOverPaletteTables(r.tables, false, colours, why));
    // Without the flag the tables are passed over.
    Flags noPal;
    noPal.palettes = false;
    r = readHeader(f, noPal);
    EXPECT_TRUE(!r.tables.HasPalette());
    EXPECT_TRUE(r.ok);
}

TEST(VoiLut, SixteenBitTableIsReadInBothEncodings) {
    testing::TempDir tmp("imageio-hdr");
    writeFile(tmp / "px.raw", noise(16 * 16 * 2));
    std::string data;
    // Entry i is i * 8, so the table rises from 0 to 32760 and a shifted entry would be seen at
    // once.
    for (int i = 0; i < 4096; ++i) data += (i ? "\\" : "") + std::to_string(i * 8);
    const std::string voi =
        "(0028,3010) SQ (Sequence with explicit length #=1)\n"
        "(fffe,e000) na (Item with explicit length #=2)\n"
        "(0028,3002) US 4096\\100\\16\n"
        "(0028,3006) US " + data + "\n"
        "(fffe,e00d) na (ItemDelimitationItem for re-encoding)\n"
        "(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)\n";
    std::string dump = imageDump(16, 16, (tmp / "px.raw").string());
    dump.insert(dump.find("(7fe0,0010)"), voi);
    // The table's line is over 23000 characters long, more than dump2dcm reads by default, so +l
    // raises the limit.
    const fs::path ex = makeDicom(tmp.path(), "voi.dcm", dump, {"+l", "100000"});
    const fs::path im = tmp / "voi_implicit.dcm";
    // Implicit VR names no VR for the table, so the reader has to know by itself that the entries
    // are 16-bit words.
    tool({"dcmconv", "-q", "+ti", ex.string(), im.string()});
    for (const auto& f : {ex, im}) {
        SCOPED_TRACE(f.string());
        const ReadResult r = readHeader(f);
        ASSERT_TRUE(r.ok && r.recognised);
        const VoiLutTable& lut = r.tables.VoiLut;
        EXPECT_EQ(lut.EntryCount, 4096);
        EXPECT_EQ(lut.FirstMapped, 100);
        EXPECT_EQ(lut.BitsPerEntry, 16);
        // 32760 lies between 2^14 and 2^15, so 15 bits hold the largest entry although the
        // descriptor says 16.
        EXPECT_EQ(lut.OutputBits, 15);  // largest entry 32760
        EXPECT_EQ(lut.MaxEntry, 4095 * 8);
        ASSERT_EQ(lut.Entries.size(), static_cast<size_t>(VoiLutTable::kEntries));
        // Entries is indexed by pixel value, not by position in the table: with 100 as the first
        // mapped value, table entry 10 sits at 110. Values past the last entry at 4195 get 32767,
        // the highest number of 15 bits.
        EXPECT_EQ(lut.Entries[100], 0);
        EXPECT_EQ(lut.Entries[100 + 10], 80);
        EXPECT_EQ(lut.Entries[100 + 4095], 32760);
        EXPECT_EQ(lut.Entries[100 + 4096], 32767);
        EXPECT_EQ(lut.Entries[64767], 32767);
        EXPECT_NE(r.headerText.find("0028,3010,VOI LUT Sequence=[LUT Sequence]\r"), std::string::npos);
        // Only the data set's own elements are read: the pixel data is found behind the sequence.
        EXPECT_EQ(r.info.PixelDataLength, 16 * 16 * 2);
    }
}

TEST(VoiLut, TableLongerThanItsSequenceIsNotUsed) {
    testing::TempDir tmp("imageio-hdr");
    ImplicitWriter w = smallImage(8, 8);
    // Descriptor claims 60000 entries, the sequence holds ten.
    std::string item = ImplicitWriter::le16(0x0028) + ImplicitWriter::le16(0x3002) + ImplicitWriter::le32(6) +
                       ImplicitWriter::le16(60000) + ImplicitWriter::le16(0) + ImplicitWriter::le16(16) +
                       ImplicitWriter::le16(0x0028) + ImplicitWriter::le16(0x3006) + ImplicitWriter::le32(20) +
                       std::string(20, '\x01');
    std::string seq = ImplicitWriter::le16(0xFFFE) + ImplicitWriter::le16(0xE000) +
                      ImplicitWriter::le32(static_cast<uint32_t>(item.size())) + item;
    // Sequence and item have true lengths, which lets the reader step over them.
    w.raw(0x0028, 0x3010, static_cast<uint32_t>(seq.size()), seq);
    w.raw(0x7FE0, 0x0010, 64, std::string(64, '\0'));
    const ReadResult r = readHeader(w.save(tmp / "voi.dcm"));
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.tables.VoiLut.BitsPerEntry, 0);
    // A rejected table does not disturb the walk: the pixel data behind the sequence is still
    // found.
    EXPECT_EQ(r.info.PixelDataLength, 64);
}

// ---------------------------------------------------------------- single elements

TEST(ElementActions, ValuesAsTheRecordKeepsThem) {
    testing::TempDir tmp("imageio-hdr");
    // 384 divides into tiles of 64 and of 128, which the mosaic rows need.
    writeFile(tmp / "px.raw", noise(384 * 384 * 2));
    struct Row {
        std::string extra;
        std::function<void(const ReadResult&)> check;
    };
    const std::vector<Row> rows = {
        {"(0028,0030) DS [0.5\\0.25]\n",
         [](const ReadResult& r) {
             EXPECT_DOUBLE_EQ(r.info.PixelSpacingY, 0.5);
             EXPECT_DOUBLE_EQ(r.info.PixelSpacingX, 0.25);
             // Vertical (the row spacing) first, as Pixel Aspect Ratio orders it.
             EXPECT_EQ(r.info.PixelAspectRatio[0], 50);
             EXPECT_EQ(r.info.PixelAspectRatio[1], 25);
             EXPECT_TRUE(r.info.HasPixelSpacing);
         }},
        {"(0028,0030) DS [0\\0.25]\n", [](const ReadResult& r) { EXPECT_FALSE(r.info.HasPixelSpacing); }},
        {"(0018,1164) DS [0.1\\0.1]\n",
         [](const ReadResult& r) {
             // The imager spacing stands in where Pixel Spacing is absent, and its text keeps the
             // space that pads seven characters to eight.
             EXPECT_TRUE(r.info.HasPixelSpacing);
             EXPECT_EQ(r.info.ImagerPixelSpacing, "0.1\\0.1 ");
         }},
        {"(0018,0060) DS (no value available)\n", [](const ReadResult& r) { EXPECT_FLOAT_EQ(r.info.KVP, 1.0f); }},
        {"(0018,0060) DS [120]\n(0018,1151) IS [250]\n(0018,0080) DS [2000.5]\n(0018,0081) DS [12.5]\n",
         [](const ReadResult& r) {
             EXPECT_FLOAT_EQ(r.info.KVP, 120.0f);
             EXPECT_FLOAT_EQ(r.info.XRayTubeCurrent, 250.0f);
             EXPECT_FLOAT_EQ(r.info.RepetitionTime, 2000.5f);
             EXPECT_FLOAT_EQ(r.info.EchoTime, 12.5f);
         }},
        {"(0028,1050) DS [140000]\n(0028,1051) DS [100000]\n",
         [](const ReadResult& r) {
             // 140000 is above the limit of 131072 and becomes -1, while 100000 is kept.
             EXPECT_EQ(r.info.WindowCenter, -1);
             EXPECT_EQ(r.info.WindowWidth, 100000);
         }},
        {"(0028,1050) DS [2.5]\n(0028,1051) DS [3.5]\n(0028,1053) DS [0]\n",
         [](const ReadResult& r) {
             EXPECT_EQ(r.info.WindowCenter, 2);  // halves to even
             EXPECT_EQ(r.info.WindowWidth, 4);
             // A slope of 0 would flatten the image to one value, so 1 takes its place.
             EXPECT_FLOAT_EQ(r.info.RescaleSlope, 1.0f);
         }},
        {"(0008,0020) DA [20200101]\n(0008,0023) DA [20210202]\n",
         [](const ReadResult& r) {
             // The Image Date's text replaces the Study Date's, but StudyDateOffset goes on
             // pointing at the Study Date element's own bytes.
             EXPECT_EQ(r.info.StudyDate, "20210202");
             EXPECT_EQ(r.info.ContentDate, "20210202");
             const std::string b = readFile(r.fileName);
             EXPECT_EQ(b.substr(static_cast<size_t>(r.info.StudyDateOffset), 8), "20200101");
         }},
        // An Image Date without a value leaves the Study Date as it was read.
        {"(0008,0020) DA [20200101]\n(0008,0023) DA (no value available)\n",
         [](const ReadResult& r) {
             EXPECT_EQ(r.info.StudyDate, "20200101");
             EXPECT_EQ(r.info.ContentDate, "");
             const std::string b = readFile(r.fileName);
             EXPECT_EQ(b.substr(static_cast<size_t>(r.info.StudyDateOffset), 8), "20200101");
         }},
        // The limit applies to the rounded value: 131072.4 rounds to the limit itself.
        {"(0028,1050) DS [131072.4]\n(0028,1051) DS [131072.6]\n",
         [](const ReadResult& r) {
             EXPECT_EQ(r.info.WindowCenter, 131072);
             // 131072.6 rounds to 131073, one above the limit.
             EXPECT_EQ(r.info.WindowWidth, -1);
         }},
        {"(0008,0008) CS [ORIGINAL\\PRIMARY\\M\\ND\\MOSAIC]\n(0018,0089) IS [64]\n",
         [](const ReadResult& r) {
             // The record keeps just MOSAIC out of the five-part value. A matrix of 64 in an image
             // of 384 x 384 makes 384 / 64 = 6 tiles each way.
             EXPECT_EQ(r.info.ImageType, "MOSAIC");
             EXPECT_EQ(r.info.MosaicColumns, 6);
             EXPECT_EQ(r.info.MosaicRows, 6);
         }},
        {"(0019,0012) LO [SIEMENS MR HEADER]\n(0019,1220) DS [128\\96]\n(0021,0013) LO [SIEMENS MR SDI 02]\n"
         "(0021,1341) IS [20]\n(0021,134f) CS [INTERLEAVED]\n",
         [](const ReadResult& r) {
             // Tiles of 128 in 384 columns give 3 across; this time the tile size comes from a
             // private element.
             EXPECT_EQ(r.info.MosaicColumns, 3);
             EXPECT_EQ(r.info.MosaicRows, 3);
             EXPECT_EQ(r.info.MosaicSliceCount, 20);
             // INTERLEAVED gives 1 instead of the default 2.
             EXPECT_EQ(r.info.MosaicSliceOrder, 1);
         }},
        {"(0018,1600) CS [RECTANGULAR]\n(0018,1602) IS [10]\n(0018,1604) IS [300]\n(0018,1606) IS [20]\n"
         "(0018,1608) IS [200]\n(0018,1610) IS [150\\160]\n(0018,1612) IS [99]\n",
         [](const ReadResult& r) {
             EXPECT_EQ(trimRight(r.info.ShutterShape), "RECTANGULAR");
             // The order is left, upper, right, lower, whereas the tags run left, right, upper,
             // lower; so 300 from (0018,1604) lands in third place.
             EXPECT_EQ(r.info.ShutterRect, (std::array<int32_t, 4>{10, 20, 300, 200}));
             EXPECT_EQ(r.info.ShutterCentre, (std::array<int32_t, 2>{150, 160}));
             EXPECT_EQ(r.info.ShutterRadius, 99);
         }},
        {"(0018,0050) DS [5]\n(0018,0088) DS [7.5]\n(0018,1063) DS [33.5]\n(0018,6000) DS [400]\n",
         [](const ReadResult& r) {
             // With both a thickness of 5 and a spacing of 7.5 in the file, the spacing between
             // slices is the one that counts.
             EXPECT_DOUBLE_EQ(r.info.SliceSpacing, 7.5);
             EXPECT_FLOAT_EQ(r.info.SpacingBetweenSlices, 7.5f);
             EXPECT_EQ(r.info.FrameTime, 34);
             EXPECT_DOUBLE_EQ(r.info.Sensitivity, 400.0);
         }},
        {"(0010,0020) LO [AB-1234]\n", [](const ReadResult& r) { EXPECT_EQ(r.info.PatientIDNumber, -1234); }},
        // The name the corners and lists show: decoded by the declared set, every letter of
        // the 8-bit code page kept, and a letter beyond it marked "?".
        {"(0008,0005) CS [ISO_IR 100]\n(0010,0010) PN [Andr\xE9^Zo\xEB]\n",
         [](const ReadResult& r) { EXPECT_EQ(trimRight(r.info.PatientName), "Andr\xE9 Zo\xEB"); }},
        {"(0008,0005) CS [ISO_IR 192]\n(0010,0010) PN [Gon\xC3\xA7" "alves^Fran\xC3\xA7ois]\n",
         [](const ReadResult& r) { EXPECT_EQ(trimRight(r.info.PatientName), "Gon\xE7" "alves Fran\xE7ois"); }},
        {"(0008,0005) CS [ISO_IR 192]\n(0010,0010) PN [\xC3\x87" "elik^\xC3\x9Cnal]\n",
         [](const ReadResult& r) { EXPECT_EQ(trimRight(r.info.PatientName), "\xC7" "elik \xDCnal"); }},
        {"(0008,0005) CS [ISO_IR 192]\n(0010,0010) PN [\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80]\n",
         [](const ReadResult& r) { EXPECT_EQ(trimRight(r.info.PatientName), "?????? ????"); }},
        {"(0008,0005) CS [ISO_IR 192]\n(0010,0010) PN [M\xFCller^J\xFCrgen]\n",  // Latin-1 bytes mislabelled
         [](const ReadResult& r) { EXPECT_EQ(trimRight(r.info.PatientName), "M?ller J?rgen"); }},
        {"(0008,0005) CS [\\ISO 2022 IR 87]\n(0010,0010) PN [Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B]\n",
         [](const ReadResult& r) { EXPECT_EQ(trimRight(r.info.PatientName), "Yamada Tarou ?? ??"); }},
        {"(0008,0005) CS [ISO_IR 13]\n(0010,0010) PN [\xD4\xCF\xC0\xDE^\xC0\xDB\xB3]\n",
         [](const ReadResult& r) { EXPECT_EQ(trimRight(r.info.PatientName), "???? ???"); }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extra);
        // An element of the row replaces the base image's own.
        std::string dump = imageDump(384, 384, (tmp / "px.raw").string());
        // Steps through each "(" of the row and takes 11 characters as a tag, "(0028,0030)" for
        // instance. A bracket that opens something else, as in "(no value available)", matches no
        // line of the base dump and changes nothing.
        for (size_t p = 0; (p = row.extra.find('(', p)) != std::string::npos; ++p) {
            const size_t at = dump.find(row.extra.substr(p, 11));
            if (at != std::string::npos) dump.erase(at, dump.find('\n', at) + 1 - at);
        }
        dump.insert(dump.find("(0028,0002)"), row.extra);
        const fs::path f = makeDicom(tmp.path(), "e" + std::to_string(n++) + ".dcm", dump);
        const ReadResult r = readHeader(f);
        // A failed assertion ends the test, so rows behind the first unreadable one are not run.
        ASSERT_TRUE(r.ok && r.recognised);
        row.check(r);
    }
}

// The texts a corner or a print shows as the object spells them are made when asked for, each
// decoded by the set declared before it, with or without the header text; a tag that is not one
// of them, or that the object lacks, gives none. A record read again for an object without those
// texts keeps none of the object read before.
TEST(ElementActions, ShownTextsAreMadeWhenAskedFor) {
    testing::TempDir tmp("imageio-hdr");
    writeFile(tmp / "px.raw", noise(16 * 16 * 2));
    // ISO_IR 144 is ISO 8859-5, in which the bytes B0 BA are the Cyrillic letters А and К.
    const std::string own =
        "(0008,0005) CS [ISO_IR 144]\n(0008,0050) SH [\xB0\xBA" "1]\n(0008,0090) PN [\xB8\xD2\xD0\xDD\xDE\xD2^\xBF\xD5\xE2\xE0]\n";
    std::string dump = imageDump(16, 16, (tmp / "px.raw").string());
    // 29 is the length of the replaced line without its line break, so the rest of the dump stays
    // in step.
    dump.replace(dump.find("(0010,0010) PN [Test^Patient]"), 29,
                 "(0010,0010) PN [\xBA\xE3\xD7\xDD\xD5\xE6\xDE\xD2\xD0^\xB0\xDD\xDD\xD0]");
    // Placed at the very start, because a text is decoded with the set declared before it.
    dump.insert(0, own);
    const fs::path f = makeDicom(tmp.path(), "own.dcm", dump);
    std::string bare = imageDump(16, 16, (tmp / "px.raw").string());
    // Cuts out the lines of name and ID, so this file has no value that could overwrite the
    // earlier one.
    for (const char* tag : {"(0010,0010)", "(0010,0020)"}) bare.erase(bare.find(tag), bare.find('\n', bare.find(tag)) + 1 - bare.find(tag));
    const fs::path without = makeDicom(tmp.path(), "bare.dcm", bare);
    for (const bool text : {true, false}) {
        SCOPED_TRACE(text);
        Flags flags;
        flags.makeHeaderText = text;
        ReadResult r = readHeader(f, flags);
        ASSERT_TRUE(r.ok && r.recognised);
        // Values keep the pad a value of odd length is written with, as the 8-bit texts do.
        auto shown = [&r](uint32_t tag) {
            const auto v = ShownText(r.info, tag);
            // An absent text stays nullopt and is not turned into an empty string, so the checks
            // below can tell the two apart.
            return v ? std::optional<std::string>(trimRight(*v)) : v;
        };
        // The tag is group and element in one number, 0010 and 0010. The answer is UTF-8, so
        // letters that the 8-bit PatientName would show as "?" are kept.
        EXPECT_EQ(shown(0x00100010u), "Кузнецова Анна");
        EXPECT_EQ(shown(0x00100020u), "ID42");
        EXPECT_EQ(shown(0x00080050u), "АК1");
        EXPECT_EQ(shown(0x00080090u), "Иванов Петр");
        EXPECT_EQ(shown(0x00081030u), std::nullopt);  // not in the object
        EXPECT_EQ(shown(0x00080060u), std::nullopt);  // not a shown text
        // The same record, read again for an object without a name or an ID.
        std::string name = without.string(), headerText;
        // r goes in as the first read left it, filled with the texts of own.dcm.
        ReadDicomHeader(true, text, true, false, true, true, true, r.info, r.recognised, r.ok, headerText, name, r.tables);
        ASSERT_TRUE(r.ok && r.recognised);
        EXPECT_EQ(ShownText(r.info, 0x00100010u), std::nullopt);
        EXPECT_EQ(shown(0x00080050u), std::nullopt);
    }
}

// A set declared again holds for the texts behind it, the texts before it keep theirs; an element
// met again takes the place of the one before, whether its value is as long or longer. The data
// set is written here byte by byte (explicit VR, little endian, no meta group): a writer would
// not repeat an element.
TEST(ElementActions, ShownTextsKeepTheSetDeclaredBeforeEach) {
    std::string set;
    // Writes one short-form explicit element. The length is the size after padding and has 16
    // bits. append gets an explicit size because the header contains NUL bytes.
    auto put = [&set](uint16_t g, uint16_t e, const char* vr, std::string v) {
        if (v.size() % 2) v += ' ';
        const char head[] = {char(g), char(g >> 8), char(e), char(e >> 8), vr[0], vr[1], char(v.size()), char(v.size() >> 8)};
        set.append(head, sizeof head).append(v);
    };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    put(0x0008, 0x0005, "CS", "ISO_IR 144");
    put(0x0008, 0x0090, "PN", "\xB8\xD2\xD0\xDD\xDE\xD2^\xBF\xD5\xE2\xE0");
    put(0x0010, 0x0010, "PN", "\xBA\xE3\xD7\xDD\xD5\xE6\xDE\xD2\xD0^\xB0\xDD\xDD\xD0");
    put(0x0010, 0x0020, "LO", "ID42");
    // A byte changes its meaning from here on: D6 is ж under ISO_IR 144 and Ö under ISO_IR 100.
    put(0x0008, 0x0005, "CS", "ISO_IR 100");
    put(0x0008, 0x1030, "LO", "\xC9tude");
    put(0x0010, 0x0010, "PN", "M\xFCller^J\xFCrgen");
    put(0x0010, 0x0020, "LO", "ID-\xC4\xD6\xDC-12345");
    put(0x0028, 0x0002, "US", u16(1));
    put(0x0028, 0x0004, "CS", "MONOCHROME2");
    put(0x0028, 0x0010, "US", u16(16));
    put(0x0028, 0x0011, "US", u16(16));
    put(0x0028, 0x0100, "US", u16(8));
    put(0x0028, 0x0101, "US", u16(8));
    // The file must be longer than the shortest the reader takes for an image (300 bytes).
    const char pixels[] = {'\xE0', '\x7F', '\x10', '\0', 'O', 'B', '\0', '\0', '\0', '\x01', '\0', '\0'};
    // The header's length bytes 00 01 00 00 are 256, one byte for each of 16 x 16 pixels.
    set.append(pixels, sizeof pixels).append(256, '\x55');
    testing::TempDir tmp("imageio-hdr");
    writeFile(tmp / "sets.dcm", set);
    for (const bool text : {true, false}) {
        SCOPED_TRACE(text);
        Flags flags;
        flags.makeHeaderText = text;
        const ReadResult r = readHeader(tmp / "sets.dcm", flags);
        ASSERT_TRUE(r.ok && r.recognised);
        // Checks first that the walk got past the repeated elements to the image group.
        ASSERT_EQ(r.info.Columns, 16);
        auto shown = [&r](uint32_t tag) {
            const auto v = ShownText(r.info, tag);
            return v ? std::optional<std::string>(trimRight(*v)) : v;
        };
        EXPECT_EQ(shown(0x00080090u), "Иванов Петр");
        EXPECT_EQ(shown(0x00081030u), "Étude");
        EXPECT_EQ(shown(0x00100010u), "Müller Jürgen");  // as long as the one before
        EXPECT_EQ(shown(0x00100020u), "ID-ÄÖÜ-12345");    // longer than the one before
    }
}

TEST(ElementActions, StructuredReportStopsAtSeriesUidAndValueTextsNeedHeaderText) {
    const fs::path pd = testing::pydicomTestFiles();
    ReadResult r = readHeader(pd / "test-SR.dcm");
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_TRUE(r.info.IsStructuredReport);
    // Takes the first ten characters of the last line. The text ends in a carriage return, so the
    // search starts one before it and finds the end of the line above.
    EXPECT_EQ(r.headerText.substr(r.headerText.rfind('\r', r.headerText.size() - 2) + 1, 10), "0020,000E,");

    Flags quick;
    quick.makeHeaderText = false;
    r = readHeader(pd / "CT_small.dcm", quick);
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.headerText, "");
    // Modality is one of the value texts and stays empty without the header text; name and Rows
    // are filled either way.
    EXPECT_EQ(r.info.Modality, "");
    EXPECT_EQ(trimRight(r.info.PatientName), "CompressedSamples CT1");
    EXPECT_EQ(r.info.Rows, 128);
}

// What the reader tells the user, and whether the image is still usable.
TEST(ElementActions, MessagesForWhatTheReaderCannotUse) {
    testing::TempDir tmp("imageio-hdr");
    struct Row {
        std::string name;
        // Held by value: the loop adds the pixel data to the row's own copy.
        ImplicitWriter file;
        bool ok;
        std::vector<std::string> messages;
    };
    ImplicitWriter shortJpeg(true);
    // The UID stops after the JPEG branch number, 19 characters and a NUL to make 20. It names no
    // particular JPEG process.
    shortJpeg.bytes += ImplicitWriter::le16(2) + ImplicitWriter::le16(0x10) + "UI" + ImplicitWriter::le16(20) +
                       std::string("1.2.840.10008.1.2.4") + '\0';
    shortJpeg.bytes += smallImage(2, 2).bytes;
    ImplicitWriter sevenBits = smallImage(2, 2, 7);
    ImplicitWriter badNumbers = smallImage(2, 2);
    // E5 has an exponent without digits in front, and 1e one without digits behind.
    badNumbers.text(0x0018, 0x0060, "E5").text(0x0028, 0x0030, "0.5\\1e");
    std::vector<Row> rows = {
        {"short JPEG syntax", shortJpeg, false, {"Unknown Transfer Syntax: JPEG?"}},
        {"seven bits", sevenBits, false,
         {"This software only reads 1, 8, 12 and 16 bit DICOM files. This file allocates 7 bits per voxel."}},
        {"bad numbers", badNumbers, true,
         {"Unable to convert the string E5 with Length 2 to a real number",
          "Unable to convert the string 1e to a real number"}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Four bytes complete a 2 x 2 image of 8 bits, so a cut in the pixel data adds no message
        // of its own.
        row.file.raw(0x7FE0, 0x0010, 4, std::string(4, '\x01'));
        const ReadResult r = readHeader(row.file.save(tmp / (row.name + ".dcm")));
        EXPECT_TRUE(r.recognised);
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.messages, row.messages);
        if (row.name == "bad numbers") {
            EXPECT_FLOAT_EQ(r.info.KVP, 1.0f);
            // A spacing with a value that is no number is no spacing: pixels stay square.
            EXPECT_DOUBLE_EQ(r.info.PixelSpacingY, 1.0);
            EXPECT_DOUBLE_EQ(r.info.PixelSpacingX, 1.0);
            EXPECT_FALSE(r.info.HasPixelSpacing);
        }
    }
}

// Without the header text the Study Date's value text is empty, so a following Image Date takes
// its place together with its offset.
TEST(ElementActions, ImageDateOffsetWithoutHeaderText) {
    testing::TempDir tmp("imageio-hdr");
    ImplicitWriter w = smallImage(2, 2);
    w.text(0x0008, 0x0020, "20200101").text(0x0008, 0x0023, "20210202");
    w.raw(0x7FE0, 0x0010, 4, std::string(4, '\x01'));
    const fs::path f = w.save(tmp / "dates.dcm");
    const std::string b = readFile(f);
    Flags quick;
    quick.makeHeaderText = false;
    ReadResult r = readHeader(f, quick);
    ASSERT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.info.StudyDate, "20210202");
    // Text and offset both come from the Image Date now; in the second read below, with the header
    // text on, the offset stays with the Study Date.
    EXPECT_EQ(b.substr(static_cast<size_t>(r.info.StudyDateOffset), 8), "20210202");
    r = readHeader(f);
    EXPECT_EQ(r.info.StudyDate, "20210202");
    EXPECT_EQ(b.substr(static_cast<size_t>(r.info.StudyDateOffset), 8), "20200101");
}

// ---------------------------------------------------------------- header text

// "GGGG,EEEE,Name=value" and a carriage return per element, names from the reader's own table.
TEST(HeaderText, FixtureFileByteForByte) {
    // A fixed file rather than one made at test time, because the expected text contains lengths
    // and pads that depend on the exact bytes.
    const fs::path f = testing::sourceDir() / "imageio/tests/header/fixtures/small_explicit.dcm";
    const ReadResult r = readHeader(f);
    ASSERT_TRUE(r.ok && r.recognised);
    // Values keep their space pads ("120 ", "PRIVATE "), and the separator in Pixel Spacing is
    // shown as a space. The private element has "?" for a name. Pixel Data gives its length, 4 x 4
    // x 1 = 16, in place of its bytes.
    const std::string expected =
        "0002,0000,File Meta Elements Group Len=172\r"  // UL: the number, as the dump shows it
        "0002,0001,File Meta Info Version=00\\01\r"  // OB: bytes in hexadecimal
        "0002,0002,Media Storage SOP Class UID=1.2.840.10008.5.1.4.1.1.7\r"
        "0002,0003,Media Storage SOP Inst UID=1.2.826.0.1.3680043.2.1143.1\r"
        "0002,0010,Transfer Syntax UID=1.2.840.10008.1.2.1\r"  // without its NUL pad
        "0002,0012,Implementation Class UID=1.2.276.0.7230010.3.0.3.6.7\r"
        "0002,0013,Implementation Version Name=OFFIS_DCMTK_367 \r"
        "0008,0016,SOP Class UID=1.2.840.10008.5.1.4.1.1.7\r"
        "0008,0018,SOP Instance UID=1.2.826.0.1.3680043.2.1143.1\r"
        "0008,0060,Modality=OT\r"
        "0009,0010,?=PRIVATE \r"
        "0010,0010,Patient's Name=Test^Patient\r"
        "0010,0020,Patient ID=ID42\r"
        "0018,0060,KVP [Peak KV]=120 \r"
        "0020,000D,Study Instance UID=1.2.826.0.1.3680043.2.1143.2\r"
        "0020,000E,Series Instance UID=1.2.826.0.1.3680043.2.1143.3\r"
        "0028,0002,Samples Per Pixel=1\r"
        "0028,0004,Photometric Interpretation=MONOCHROME2\r"
        "0028,0010,Rows=4\r"
        "0028,0011,Columns=4\r"
        "0028,0030,Pixel Spacing=0.5 0.5 \r"
        "0028,0100,Bits Allocated=8\r"
        "0028,0101,Bits Stored=8\r"
        "0028,0102,High Bit=7\r"
        "0028,0103,Pixel Representation=0\r"
        "4000,0010,Text=ABCD\r"
        "7FE0,0010,Pixel Data=16\r";
    EXPECT_EQ(r.headerText, expected);
}

TEST(HeaderText, StopsGrowingAtFiftyThousandCharacters) {
    testing::TempDir tmp("imageio-hdr");
    ImplicitWriter w = smallImage(2, 2);
    // 600 comment lines of about 100 characters: 60000 characters of element lines.
    for (int i = 0; i < 600; ++i) w.text(0x0020, 0x4000, std::string(80, 'c'));
    w.raw(0x7FE0, 0x0010, 4, std::string(4, '\0'));
    const ReadResult r = readHeader(w.save(tmp / "big.dcm"));
    ASSERT_TRUE(r.ok && r.recognised);
    const std::string cap = "Only showing the first 50000 characters of this LARGE header";
    ASSERT_GE(r.headerText.size(), cap.size());
    EXPECT_EQ(r.headerText.substr(r.headerText.size() - cap.size()), cap);
    // The first match must also be the last thing in the text, so the notice appears once, at the
    // end.
    EXPECT_EQ(r.headerText.find(cap), r.headerText.size() - cap.size());
    // Leaves room for one line of up to 200 characters that crosses the 50000 mark.
    EXPECT_LE(r.headerText.size(), 50000u + 200u + cap.size());
}

// The text is built in a buffer the thread keeps from read to read: a long header read first
// leaves nothing in a short one read after it, and a read made from the notifier while the text
// of another read is being built (the message on pixels that end early comes before the text is
// handed out) gives each read its own text.
TEST(HeaderText, ReadsInARowAndAReadInsideARead) {
    testing::TempDir tmp("imageio-hdr");
    ImplicitWriter big = smallImage(2, 2);
    // About 30000 characters, long enough to leave traces but below the 50000 at which the text
    // stops.
    for (int i = 0; i < 300; ++i) big.text(0x0020, 0x4000, std::string(80, 'c'));
    big.raw(0x7FE0, 0x0010, 4, std::string(4, '\0'));
    const fs::path bigFile = big.save(tmp / "big.dcm");
    ImplicitWriter small = smallImage(2, 2);
    small.raw(0x7FE0, 0x0010, 4, std::string(4, '\0'));
    const fs::path smallFile = small.save(tmp / "small.dcm");
    // 32000000 bytes of pixels are announced and 16 written, which sets off the one message that
    // the nested read below depends on.
    ImplicitWriter cut = smallImage(4000, 4000, 16);
    cut.raw(0x7FE0, 0x0010, 16, std::string(16, '\0'));
    const fs::path cutFile = cut.save(tmp / "cut.dcm");

    const std::string smallText = readHeader(smallFile).headerText;
    ASSERT_NE(smallText.find("0010,0010,Patient's Name=Hostile^File\r"), std::string::npos);
    EXPECT_EQ(smallText.find("0020,4000"), std::string::npos);
    const std::string bigText = readHeader(bigFile).headerText;
    EXPECT_GT(bigText.size(), 300u * 80u);
    EXPECT_EQ(readHeader(smallFile).headerText, smallText);

    // The same reads with a read of the small file from inside the notifier.
    ReadResult outer, inner;
    outer.fileName = cutFile.string();
    int innerReads = 0;
    // Called directly, since readHeader brings its own notifier.
    ReadDicomHeader(true, true, true, false, true, true, true, outer.info, outer.recognised, outer.ok, outer.headerText,
                    outer.fileName, outer.tables, [&](const std::string&) {
                        // Runs while the outer read is still on the stack, so the two reads
                        // overlap on one thread.
                        ++innerReads;
                        inner = readHeader(smallFile);
                    });
    EXPECT_EQ(innerReads, 1);
    EXPECT_FALSE(outer.ok);
    EXPECT_EQ(inner.headerText, smallText);
    // The two lines in a row show that nothing of the inner read got between them.
    const std::string cutRows = "0028,0010,Rows=4000\r0028,0011,Columns=4000\r";
    EXPECT_NE(outer.headerText.find(cutRows), std::string::npos);
    EXPECT_EQ(outer.headerText.find("Rows=2\r"), std::string::npos);
    EXPECT_EQ(outer.headerText, readHeader(cutFile).headerText);
}

TEST(HeaderText, HeaderTreeReceivesEveryElement) {
    dicom::TdcmHdrObj tree;
    // A leftover of an earlier use; it must be gone at the end, so the reader has to clear the
    // tree before filling it.
    tree.AddTag(0x0099, 0x0001, "stale", "", "", "");
    DICOMdata d;
    ReaderTables t;
    bool rec = false, ok = false;
    std::string ht;
    std::string name = (testing::pydicomTestFiles() / "MR_small.dcm").string();
    ReadDicomHeader(true, true, true, false, true, true, true, d, rec, ok, ht, name, t, {}, &tree);
    ASSERT_TRUE(rec && ok);
    std::string v;
    // The tree holds the value as the file spells it, with the caret that PatientName shows as a
    // space.
    tree.GetValue(0x0010, 0x0010, v);
    EXPECT_EQ(trimRight(v), "CompressedSamples^MR1");
    v.clear();
    tree.GetValue(0x0028, 0x0010, v);
    EXPECT_EQ(v, "64");
    EXPECT_FALSE(tree.GetElement(0x0099, 0x0001));
}

// ---------------------------------------------------------------- opening

TEST(Opening, MissingEmptyAndTinyFilesAndTheByteOrderSwitch) {
    testing::TempDir tmp("imageio-hdr");
    {
        ReadResult r;
        // A marker: InitDICOMdata would turn it into "NO NAME", so finding it again shows that the
        // record was not even reset.
        r.info.PatientName = "kept";
        r.fileName = (tmp / "missing.dcm").string();
        ReadDicomHeader(true, true, true, false, true, true, true, r.info, r.recognised, r.ok, r.headerText, r.fileName,
                        r.tables);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.recognised);
        EXPECT_EQ(r.info.PatientName, "kept");
    }
    writeFile(tmp / "empty.dcm", "");
    EXPECT_FALSE(readHeader(tmp / "empty.dcm").ok);
    // A complete little data set of 300 bytes or less is not read as DICOM.
    ImplicitWriter tiny;
    tiny.text(0x0008, 0x0060, "OT").us(0x0028, 0x0010, 1).us(0x0028, 0x0011, 1).raw(0x7FE0, 0x0010, 2, "xx");
    ASSERT_LE(tiny.bytes.size(), 300u);
    const ReadResult t = readHeader(tiny.save(tmp / "tiny.dcm"));
    EXPECT_FALSE(t.ok);
    EXPECT_FALSE(t.recognised);

    // The first element's length reads 0x04000000 in big-endian order: the reader switches to
    // little endian once and reads the element again.
    ImplicitWriter w;
    // The explicit size 4 is needed because the literal begins with a NUL. The length bytes 04 00
    // 00 00 mean 67108864 in big endian order, far more than the file has, and 4 in little endian,
    // which fits ABCD.
    w.bytes = std::string("\x00\x08\x05\x00", 4) + ImplicitWriter::le32(4) + "ABCD";
    const ImplicitWriter rest = smallImage(4, 4);
    w.bytes += rest.bytes;
    w.raw(0x7FE0, 0x0010, 16, std::string(16, '\x01'));
    const ReadResult r = readHeader(w.save(tmp / "switch.dcm"));
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.messages, std::vector<std::string>{"Switching to little endian"});
    EXPECT_EQ(r.info.LittleEndian, 1);
    EXPECT_EQ(r.info.Rows, 4);
    EXPECT_EQ(r.info.PixelDataLength, 16);
}

// A file is read from disk in blocks, the first read telling the size of a file smaller than
// it; the same bytes read from memory are the judge. Cuts around the first block (4 KB) and the
// end of the header, a header that fits in the first block and one that does not.
TEST(Opening, FileReadsAgreeWithMemoryReadsAroundTheFirstBlock) {
    testing::TempDir tmp("imageio-hdr");
    // The memory variant takes no file name and has six flags instead of seven, set like the six
    // defaults of Flags.
    auto fromMemory = [](const std::string& b) {
        ReadResult r;
        ReadDicomHeaderFromMemory(reinterpret_cast<const uint8_t*>(b.data()), b.size(), true, true, true, true, true,
                                  true, r.info, r.recognised, r.ok, r.headerText, r.tables,
                                  [&r](const std::string& m) { r.messages.push_back(m); });
        return r;
    };
    // With 200 characters the header ends at 650 bytes and the file at 906; with 5000 they end at
    // 5450 and 5706, so that header runs past the first 4096-byte block.
    for (const size_t comment : {size_t{200}, size_t{5000}}) {
        ImplicitWriter w = smallImage(16, 16);
        w.text(0x0020, 0x4000, std::string(comment, 'c'));
        // The 8 bytes are tag and length of the pixel element, so this is where its value begins.
        const size_t headerEnd = w.bytes.size() + 8;
        w.raw(0x7FE0, 0x0010, 256, std::string(256, '\x05'));
        const std::string all = w.bytes;
        SCOPED_TRACE("header of " + std::to_string(headerEnd) + " bytes");
        for (const size_t n : {size_t{0}, size_t{1}, size_t{300}, size_t{301}, size_t{4095}, size_t{4096}, size_t{4097},
                               headerEnd - 1, headerEnd, headerEnd + 1, all.size() - 1, all.size()}) {
            // The short file is smaller than a block, so the sizes around 4096 apply to the long
            // one.
            if (n > all.size()) continue;
            const fs::path f = tmp / ("cut" + std::to_string(n) + ".dcm");
            writeFile(f, all.substr(0, n));
            const ReadResult disk = readHeader(f);
            const ReadResult mem = fromMemory(all.substr(0, n));
            EXPECT_EQ(disk.recognised, mem.recognised) << n;
            EXPECT_EQ(disk.ok, mem.ok) << n;
            EXPECT_EQ(disk.info.Rows, mem.info.Rows) << n;
            EXPECT_EQ(disk.info.ImageStart, mem.info.ImageStart) << n;
            // Compares the reason for a refusal too, since two reads could fail for different
            // causes.
            EXPECT_EQ(disk.info.Cause, mem.info.Cause) << n;
            EXPECT_EQ(disk.headerText, mem.headerText) << n;
            EXPECT_EQ(disk.messages, mem.messages) << n;
        }
        const ReadResult whole = readHeader(tmp / ("cut" + std::to_string(all.size()) + ".dcm"));
        EXPECT_TRUE(whole.recognised && whole.ok);
        EXPECT_EQ(whole.info.ImageStart, static_cast<int32_t>(headerEnd));
        // Asks for at most 4000 of the 5000 characters, so the check does not depend on a long
        // value being shown whole.
        EXPECT_NE(whole.headerText.find(std::string(comment > 4000 ? 4000 : comment, 'c')), std::string::npos);
        const ReadResult cut = readHeader(tmp / ("cut" + std::to_string(all.size() - 1) + ".dcm"));
        EXPECT_FALSE(cut.ok);
        // One pixel byte is missing, 255 of 256, and that is enough.
        EXPECT_EQ(cut.info.Cause, ReadCause::PixelsCut);
    }
    // What is not a file is refused and leaves the record as it was.
    fs::create_directory(tmp / "folder.dcm");
    // /dev/zero never ends, so a reader that tried to load it whole would not return.
    for (const fs::path& p : {tmp / "folder.dcm", fs::path("/dev/null"), fs::path("/dev/zero")}) {
        ReadResult r;
        r.info.PatientName = "kept";
        r.fileName = p.string();
        ReadDicomHeader(true, true, true, false, true, true, true, r.info, r.recognised, r.ok, r.headerText, r.fileName,
                        r.tables);
        EXPECT_FALSE(r.ok) << p;
        EXPECT_FALSE(r.recognised) << p;
        EXPECT_EQ(r.info.PatientName, "kept") << p;
    }
}

// A ".REC" file is read through its ".par" partner and a ".BRIK" file through its ".HEAD" one,
// when that partner exists; the caller learns the name that was read.
TEST(Opening, PartnerFilesReplaceRecAndBrik) {
    testing::TempDir tmp("imageio-hdr");
    ImplicitWriter image = smallImage(4, 4);
    image.raw(0x7FE0, 0x0010, 16, std::string(16, '\x01'));
    struct Row {
        std::string asked, partner;
        bool partnerExists;
    };
    const std::vector<Row> rows = {
        {"a.REC", "a.par", true}, {"b.rec", "b.par", true}, {"c.BRIK", "c.HEAD", true}, {"d.REC", "d.par", false}};
    Flags plain;
    plain.probe = false;
    plain.declineGenesis = false;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.asked);
        // Twelve bytes are too few to be read as DICOM, so a success can only come from the
        // partner.
        writeFile(tmp / r.asked, "not an image");
        if (r.partnerExists) image.save(tmp / r.partner);
        const ReadResult res = readHeader(tmp / r.asked, plain);
        if (r.partnerExists) {
            // .REC and .rec both lead to .par, and the name comes back through the fileName
            // argument.
            EXPECT_EQ(res.fileName, (tmp / r.partner).string());
            EXPECT_TRUE(res.ok && res.recognised);
            EXPECT_EQ(res.info.Rows, 4);
        } else {
            EXPECT_EQ(res.fileName, (tmp / r.asked).string());
            EXPECT_FALSE(res.ok);
        }
    }
}

// ---------------------------------------------------------------- files that lie

TEST(HostileFiles, SizesBeyondTheFileAreRefusedOrCut) {
    testing::TempDir tmp("imageio-hdr");
    {
        // 4000 x 4000 pixels announced, 16 bytes present.
        ImplicitWriter w = smallImage(4000, 4000, 16);
        w.raw(0x7FE0, 0x0010, 16, std::string(16, '\0'));
        const ReadResult r = readHeader(w.save(tmp / "short.dcm"));
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], "The pixel data of this file ends before its first image is complete.");
    }
    {
        // 1000 frames announced, two present.
        ImplicitWriter w = smallImage(16, 16);
        w.text(0x0028, 0x0008, "1000");
        w.raw(0x7FE0, 0x0010, 512, noise(512));
        const ReadResult r = readHeader(w.save(tmp / "frames.dcm"));
        EXPECT_TRUE(r.ok && r.recognised);
        // 512 bytes / (16 x 16) = 2 complete frames; the count is lowered and the file stays
        // usable, unlike the one above without a single complete image.
        EXPECT_EQ(r.info.FrameCount, 2);
    }
    {
        // A palette table longer than the file.
        ImplicitWriter w = smallImage(16, 16);
        // The length 0x7FFFFFF0 is just inside a signed 32-bit integer, so it passes as a positive
        // number and has to be compared with the file size.
        w.raw(0x0028, 0x1201, 0x7FFFFFF0, std::string(64, '\x10'));
        const ReadResult r = readHeader(w.save(tmp / "pal.dcm"));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(!r.tables.HasPalette());
    }
    {
        // Segmented palette data: its length is cut to what the file holds.
        ImplicitWriter w = smallImage(16, 16);
        w.raw(0x0028, 0x1221, 0x40000000, std::string(64, '\x10'));
        const ReadResult r = readHeader(w.save(tmp / "seg.dcm"));
        // Added in 64 bits, since the sum of two 32-bit values could overflow before it is
        // compared.
        EXPECT_LE(int64_t{r.info.PaletteOffsets[0]} + r.info.PaletteLengths[0],
                  static_cast<int64_t>(fs::file_size(tmp / "seg.dcm")));
    }
}

// Offsets and lengths beyond 2 GB do not fit the record's 32-bit fields: they are never handed
// on wrapped to negative numbers. The files are sparse, so they cost no disk space.
TEST(HostileFiles, OffsetsBeyondTwoGigabytesAreNotRecordedWrapped) {
    testing::TempDir tmp("imageio-hdr");
    auto ex = [](std::string& b, uint16_t g, uint16_t e, const char* vr, const std::string& v) {
        b += ImplicitWriter::le16(g) + ImplicitWriter::le16(e) + vr +
             ImplicitWriter::le16(static_cast<uint32_t>(v.size())) + v;
    };
    // One more than INT32_MAX, 2147483647: the smallest length that turns negative in a signed
    // 32-bit field.
    constexpr uint64_t kHuge = 0x80000000ull;  // 2 GiB
    {
        // JPEG lossless, two frames: the first fragment is 2 GiB long, the second lies behind it.
        ImplicitWriter w(true);
        ex(w.bytes, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.4.70");
        ex(w.bytes, 0x0008, 0x1030, "LO", std::string(200, 'd'));
        ex(w.bytes, 0x0028, 0x0008, "IS", "2 ");
        ex(w.bytes, 0x0028, 0x0010, "US", ImplicitWriter::le16(64));
        ex(w.bytes, 0x0028, 0x0011, "US", ImplicitWriter::le16(64));
        ex(w.bytes, 0x0028, 0x0100, "US", ImplicitWriter::le16(16));
        w.bytes += ImplicitWriter::le16(0x7FE0) + ImplicitWriter::le16(0x0010) + "OB" + std::string(2, '\0') +
                   ImplicitWriter::le32(0xFFFFFFFF);
        w.raw(0xFFFE, 0xE000, 0, "");
        // Only the item's header is written. Its 2 GiB value comes from the resize below, which
        // extends the file with zeros that read as fragment data.
        w.bytes += ImplicitWriter::le16(0xFFFE) + ImplicitWriter::le16(0xE000) + ImplicitWriter::le32(kHuge);
        const fs::path f = tmp / "huge.dcm";
        writeFile(f, w.bytes);
        fs::resize_file(f, w.bytes.size() + kHuge);
        ImplicitWriter tail;
        tail.raw(0xFFFE, 0xE000, 2000, "\xFF\xD8" + std::string(1998, 'x'));
        tail.raw(0xFFFE, 0xE0DD, 0, "");
        {
            // Opened for appending, because the default mode would empty the file and lose the
            // hole.
            std::ofstream out(f, std::ios::binary | std::ios::app);
            out.write(tail.bytes.data(), static_cast<std::streamsize>(tail.bytes.size()));
        }
        const ReadResult r = readHeader(f);
        EXPECT_FALSE(r.ok);
        EXPECT_GE(r.info.CompressedOffset, 0);
        EXPECT_GE(r.info.CompressedLength, 0);
        // Offset and end of the fragment must both fit the 32-bit fields; the sum is taken in 64
        // bits.
        EXPECT_LE(int64_t{r.info.CompressedOffset} + r.info.CompressedLength, int64_t{INT32_MAX});
        // Holds for an empty table as well: the test asks for no wrapped entries, not for a
        // certain number of them.
        for (size_t i = 0; i < r.tables.FragmentOffsets.size(); ++i) {
            EXPECT_GE(r.tables.FragmentOffsets[i], 0) << i;
            EXPECT_GE(r.tables.FragmentLengths[i], 0) << i;
        }
    }
    {
        // Uncompressed pixel data behind a 2 GiB private element.
        ImplicitWriter w = smallImage(4, 4);
        // 2 GiB is valid in the unsigned 32-bit length field, and it moves the pixel data behind
        // it beyond what a signed offset can express.
        w.bytes += ImplicitWriter::le16(0x0029) + ImplicitWriter::le16(0x1000) + ImplicitWriter::le32(kHuge);
        const fs::path f = tmp / "late.dcm";
        writeFile(f, w.bytes);
        fs::resize_file(f, w.bytes.size() + kHuge);
        ImplicitWriter tail;
        tail.raw(0x7FE0, 0x0010, 16, std::string(16, '\x01'));
        {
            std::ofstream out(f, std::ios::binary | std::ios::app);
            out.write(tail.bytes.data(), static_cast<std::streamsize>(tail.bytes.size()));
        }
        const ReadResult r = readHeader(f);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.recognised);
        // The 2 GiB value's text was cut, not read whole.
        const size_t line = r.headerText.find("0029,1000,");
        ASSERT_NE(line, std::string::npos);
        EXPECT_LE(r.headerText.find('\r', line) - line, 70000u);
        EXPECT_EQ(r.messages, std::vector<std::string>{"The pixel data of this file begins beyond 2 GB."});
    }
}

// Values of half a gigabyte in a (sparse) file: the reader takes what it needs of them, it does not
// hold them whole.
TEST(HostileFiles, HugeValuesAreNotHeldWhole) {
    testing::TempDir tmp("imageio-hdr");
    constexpr uint32_t kHalfGiB = 0x20000000u;  // 512 MiB each, so the pixel data stays below 2 GB
    const fs::path f = tmp / "huge_values.dcm";
    ImplicitWriter head = smallImage(4, 4);
    // Only the header of Image Type; the value is built in two parts, a hole of 512 MiB less 8
    // bytes and the text that ends it.
    head.bytes += ImplicitWriter::le16(0x0008) + ImplicitWriter::le16(0x0008) + ImplicitWriter::le32(kHalfGiB);
    writeFile(f, head.bytes);
    fs::resize_file(f, head.bytes.size() + kHalfGiB - 8);
    ImplicitWriter tail;
    tail.bytes = "\\MOSAIC ";  // the last 8 bytes of the Image Type value
    // The tail also carries the header of the next element, (0020,0013), whose value is the next
    // hole.
    tail.bytes += ImplicitWriter::le16(0x0020) + ImplicitWriter::le16(0x0013) + ImplicitWriter::le32(kHalfGiB);
    ImplicitWriter rest;
    // A red palette table of the same size. Its length is true, yet it must not be kept.
    rest.raw(0x0028, 0x1201, kHalfGiB, "");
    auto append = [&](const std::string& b) {
        // The stream closes at the end of the lambda, so the bytes are in the file before the next
        // resize_file measures it.
        std::ofstream out(f, std::ios::binary | std::ios::app);
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
    };
    append(tail.bytes);
    fs::resize_file(f, fs::file_size(f) + kHalfGiB);
    append(rest.bytes);
    fs::resize_file(f, fs::file_size(f) + kHalfGiB);
    ImplicitWriter pixels;
    pixels.raw(0x7FE0, 0x0010, 16, std::string(16, '\x01'));
    append(pixels.bytes);

    const ReadResult r = readHeader(f);
    EXPECT_TRUE(r.ok && r.recognised);
    EXPECT_EQ(r.info.Rows, 4);
    EXPECT_EQ(r.info.PixelDataLength, 16);
    EXPECT_TRUE(!r.tables.HasPalette());
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    // On Linux ru_maxrss counts in kB, so the bound is 256 MiB, half of a single one of these
    // values. It is the peak of the whole process: memory used by tests that ran earlier in it
    // counts too.
    EXPECT_LT(ru.ru_maxrss, 256L * 1024) << "kB at peak";
}

TEST(HostileFiles, EveryTruncationAndManyByteFlipsReadSafely) {
    testing::TempDir tmp("imageio-hdr");
    writeFile(tmp / "px.raw", noise(8 * 8 * 2));
    // Adds elements with parsing of their own, a mosaic, spacing and window, so cuts and flips
    // also hit those.
    std::string dump = imageDump(8, 8, (tmp / "px.raw").string(),
                                 "(0008,0008) CS [ORIGINAL\\PRIMARY\\MOSAIC]\n(0018,0089) IS [2]\n"
                                 "(0028,0030) DS [0.5\\0.5]\n(0028,1050) DS [40]\n");
    const fs::path f = makeDicom(tmp.path(), "t.dcm", dump);
    const std::string good = readFile(f);
    auto readBytes = [](const std::string& b) {
        DICOMdata d;
        ReaderTables t;
        bool rec = false, ok = false;
        std::string ht;
        ReadDicomHeaderFromMemory(reinterpret_cast<const uint8_t*>(b.data()), b.size(), true, true, true, true, true,
                                  true, d, rec, ok, ht, t, [](const std::string&) {});
        return std::make_pair(rec, ok);
    };
    // The untouched bytes must be read first; otherwise the failures expected below would prove
    // nothing.
    EXPECT_EQ(readBytes(good), std::make_pair(true, true));
    for (size_t n = 0; n < good.size(); ++n) {
        const auto res = readBytes(good.substr(0, n));
        // The last 8 x 8 x 2 = 128 bytes are the pixels. Cuts before them have to fail, while for
        // cuts inside them only a normal return is asked for.
        if (n < good.size() - 8 * 8 * 2) EXPECT_FALSE(res.second) << n;
    }
    uint32_t seed = 77;
    for (int i = 0; i < 3000; ++i) {
        std::string b = good;
        for (int k = 0; k < 4; ++k) {
            // Fixed seed and the same generator as noise, so a failing variant comes up again in
            // the next run.
            seed = seed * 1664525u + 1013904223u;
            // The position comes from the bits above the lowest eight, reduced to the size; the
            // new value is the top byte. Up to four bytes change, as two draws may hit the same
            // place.
            b[(seed >> 8) % b.size()] = static_cast<char>(seed >> 24);
        }
        // The result is not looked at: damaged bytes may or may not still be an image. The test
        // passes when the calls return without a crash.
        readBytes(b);
    }
}

}  // namespace
}  // namespace varkon::imageio::test
